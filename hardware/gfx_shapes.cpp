// Lines, ellipse outlines and fills, rounded-rectangle corners, circles and the menu backdrop.
//
// Ellipses use McIlroy's integer stepping with two offsets: the right half is drawn shifted right
// by ox and the lower half down by oy, which gives boxes of even size and, with larger offsets,
// the four corners of a rounded rectangle. All arithmetic is 64-bit.
#include <algorithm>
#include <cstdlib>

#include "framework/bitmap.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "hardware/gfx.h"
#include "hardware/gfx_internal.h"
#include "hardware/services.h"

// ---- Lines.

bool clip_line_steps(const vemo_bitmap *t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t sx,
                     int64_t sy, line_steps *out) {
    const gfx_clip c = gfx_clip_of(t);
    // Needs y0 <= y1, because only y1 is tested against the top and only y0 against the bottom;
    // callers swap the ends first. The x ends may come in either order.
    if (y1 < c.y0 || y0 >= c.y1 || (x0 < c.x0 && x1 < c.x0) || (x0 >= c.x1 && x1 >= c.x1)) return false;
    // Half a pixel is added so that stepping starts at the pixel centre: x0 = 3 gives 229376,
    // which shifts back down to 3.
    const int64_t X = x0 * 65536 + 32768, Y = y0 * 65536 + 32768;
    // f and l are the first and last step to draw, at first the whole line; the tests below only
    // raise f or lower l.
    int64_t f = 0, l = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
    // Each quotient is floor((v << 16) / s) >> 16 of positive values, that is v / s. An edge the
    // start lies beyond must be crossed by a step of at least 1; a step of 0 (only possible
    // for coordinates past the 16-bit range) never crosses it.
    if (y0 < c.y0) {
        if (sy <= 0) return false;
        // With y0 = -2, a top edge of 0 and sy = 65536, Y is -98304 and f becomes 98304 / 65536 +
        // 1 = 2, the step that lands on row 0.
        f = std::max(f, (c.y0 * int64_t(65536) - Y) / sy + 1);
    }
    // The 1 subtracted keeps the last position short of the exclusive edge: from y0 = 120 with an
    // edge of 128, l is 491519 / 65536 = 7, which is row 127.
    if (y1 >= c.y1 && sy > 0) l = std::min(l, (c.y1 * int64_t(65536) - Y - 1) / sy);
    if (x0 < c.x0) {
        if (sx <= 0) return false;
        f = std::max(f, (c.x0 * int64_t(65536) - X) / sx + 1);
    }
    if (x0 >= c.x1) {
        if (sx >= 0) return false;
        // The line runs leftwards here, so the distance and the step are both negated to keep the
        // quotient positive.
        f = std::max(f, (X - c.x1 * int64_t(65536)) / -sx + 1);
    }
    if (x1 < c.x0 && sx < 0) l = std::min(l, (X - c.x0 * int64_t(65536) - 1) / -sx);
    if (x1 >= c.x1 && sx > 0) l = std::min(l, (c.x1 * int64_t(65536) - X - 1) / sx);
    *out = {X, Y, f, l};
    // True does not promise a step to draw: a line passing a corner of the clip can end with l
    // below f, so callers must compare the two.
    return true;
}

int draw_line(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour) {
    if (!gfx_drawable(t)) return 0;
    // clip_line_steps relies on the upper end coming first; x is swapped along with y to keep the
    // points paired.
    if (y1 < y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    int64_t sx = dx, sy = dy;
    // The longer axis moves one pixel a step. From (0, 0) to (4, 2), n = 4, sx = 65536 and sy =
    // 32768, so the rows are 0, 1, 1, 2, 2. A single point has n = 0 and must skip the division.
    if (n >= 1) {
        sx = dx * 65536 / n;
        sy = dy * 65536 / n;
    }
    line_steps s;
    if (!clip_line_steps(t, x0, y0, x1, y1, sx, sy, &s)) return 0;
    const int64_t k = s.last - s.first;
    if (k < 0) return gfx_count(k + 1);
    const gfx_clip c = gfx_clip_of(t);
    const pixel_rule r = gfx_rule(colour);
    // Jumping straight to the first visible step keeps lines that start far off the clip cheap,
    // and gives the same positions as stepping there.
    int64_t X = s.X + s.first * sx, Y = s.Y + s.first * sy;
    for (int64_t i = 0; i <= k; i++, X += sx, Y += sy)
        gfx_plot(t, c, X >> 16, Y >> 16, r);
    return gfx_count(k + 1);
}

// ---- Ellipses.

namespace {

int64_t ellipse_outline(vemo_bitmap *t, int64_t cx, int64_t cy, int64_t ra, int64_t rb, int64_t ox,
                        int64_t oy, int colour) {
    if (!gfx_drawable(t)) return 0;
    const gfx_clip c = gfx_clip_of(t);
    const pixel_rule r = gfx_rule(colour);
    // The count is of points generated, including those that gfx_plot then drops outside the clip.
    return ellipse_outline_points(cx, cy, ra, rb, ox, oy, true,
                                  [&](int64_t x, int64_t y) { gfx_plot(t, c, x, y, r); });
}

// Rows first..last of a span, visiting only rows the clip holds (the others count 0).
int64_t fill_rows(vemo_bitmap *t, int64_t x0, int64_t x1, int64_t first, int64_t last, const pixel_rule &r) {
    if (!gfx_drawable(t)) return 0;
    const gfx_clip c = gfx_clip_of(t);
    // Clamping both ends first keeps the loop within the clip's height however far apart first and
    // last are; an empty range returns 0.
    first = std::max<int64_t>(first, c.y0);
    last = std::min<int64_t>(last, c.y1 - 1);
    int64_t count = 0;
    for (int64_t y = first; y <= last; y++)
        count += gfx_hline(t, x0, x1, y, r);
    return count;
}

int64_t ellipse_fill_64(vemo_bitmap *t, int64_t cx, int64_t cy, int64_t ra, int64_t rb, int64_t ox,
                        int64_t oy, int colour) {
    const bool inverted = pstate.inverted_fill != 0;
    // Inverted filling swaps the row routine, so the same walk paints what lies outside each span
    // instead of inside it.
    const auto row = inverted ? gfx_hline_inv : gfx_hline;
    const pixel_rule r = gfx_rule(colour);
    ellipse_walk e(ra, rb);
    int64_t count = 0;
    while (e.running()) {
        // Each step adds a fixed 8 on top of the pixels, so the result is not a pixel count.
        count += 8;
        // While only x moves, the row would just be widened, so drawing waits until y is about to
        // change and the span is at its widest.
        if (e.only_x()) {
            e.step_x();
            continue;
        }
        count += row(t, cx - e.x, cx + ox + e.x, cy - e.y, r);
        // With y = 0 and oy = 0 both halves fall on the same row, which the line above has already
        // drawn and counted.
        if (e.y + oy >= 1) count += row(t, cx - e.x, cx + ox + e.x, cy + oy + e.y, r);
        if (e.only_y()) {
            e.step_y();
        } else {
            e.step_x();
            e.step_y();
        }
    }
    // The walk reaches only rows the ellipse spans, so the rows above and below are filled whole.
    // With cy = 64, radius 10 and oy = 1 these are the rows up to 53 and from 76 on.
    if (inverted) {
        count += fill_rows(t, 0, 127, -1, cy - e.b - 1, r);
        count += fill_rows(t, 0, 127, cy + e.b + oy + 1, 128, r);
    }
    return count;
}

int64_t ellipse_fill_32(vemo_bitmap *t, int64_t cx, int64_t cy, int64_t ra, int64_t rb, int64_t ox,
                        int64_t oy, int colour) {
    // This variant does not read inverted_fill; draw_filloval picks it only when inversion is off.
    const pixel_rule r = gfx_rule(colour);
    ellipse_walk e(ra, rb);
    int64_t count = 0;
    while (e.running()) {
        count += 8;
        if (e.only_x()) {
            e.step_x();
        } else if (e.only_y()) {
            count += gfx_hline(t, cx - e.x, cx + ox + e.x, cy - e.y, r);
            // At y = 0 the lower row is left out even when oy is 1; the row at cy + 1 is then
            // drawn after the loop at full width.
            if (e.y != 0) count += gfx_hline(t, cx - e.x, cx + ox + e.x, cy + oy + e.y, r);
            e.step_y();
        } else {
            count += gfx_hline(t, cx - e.x, cx + ox + e.x, cy - e.y, r);
            count += gfx_hline(t, cx - e.x, cx + ox + e.x, cy + oy + e.y, r);
            e.step_x();
            e.step_y();
        }
    }
    if (oy != 0) count += gfx_hline(t, cx - e.a, cx + e.a + ox, cy + 1, r);
    // With a vertical radius of 0, t stays 0 and only_x holds at each step, so the loop draws no
    // row and the single line has to be added here.
    if (e.b == 0) count += gfx_hline(t, cx - e.a, cx + e.a, cy, r);
    return count;
}

// A box's corners in order and its centre and radii.
struct oval_box {
    int64_t left, right, top, bottom, w, h, cx, cy, a, b;
    oval_box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        left = std::min(x0, x1);
        right = std::max(x0, x1);
        top = std::min(y0, y1);
        bottom = std::max(y0, y1);
        // w and h are distances between corners, one less than the pixels covered. A box from 0 to
        // 7 has w = 7, cx = 3 and a = 3; an ox of w & 1 = 1 then makes the columns run from 0 to
        // 7.
        w = right - left;
        h = bottom - top;
        // The shift rounds down for negative sums too, where a division would round towards zero.
        // For -3 to 0 the centre is -2, and with a = 1 and ox = 1 the columns are -3 to 0 as
        // wanted.
        cx = (left + right) >> 1;
        cy = (top + bottom) >> 1;
        a = w >> 1;
        b = h >> 1;
    }
    // Boxes of at most two columns or two rows have no curve to step, so callers fill them as
    // rectangles.
    bool flat() const { return h <= 1 || w <= 1; }
    // The clip rectangle lies inside the ellipse (its 0.7 inner box).
    bool covers(const gfx_clip &c) const {
        // A corner at 0.7 of both radii is inside the ellipse, since 0.49 + 0.49 is below 1. With
        // a clip of 0 to 128, cx = 64 and a = 100 give -6 and 134, which pass in x.
        return c.x1 - c.x0 < w && cx - (7 * a) / 10 < c.x0 && cx + (7 * a) / 10 >= c.x1 &&
               cy - (7 * b) / 10 < c.y0 && cy + (7 * b) / 10 >= c.y1;
    }
};

} // namespace

int draw_ellipse_1(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour) {
    return gfx_count(ellipse_outline(t, cx, cy, rx, ry, ox, oy, colour));
}

int fill_ellipse_1_64bit(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour) {
    return gfx_count(ellipse_fill_64(t, cx, cy, rx, ry, ox, oy, colour));
}

int fill_ellipse_1_32bit(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour) {
    return gfx_count(ellipse_fill_32(t, cx, cy, rx, ry, ox, oy, colour));
}

int draw_oval(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour) {
    if (!gfx_drawable(t)) return 0;
    const oval_box o(x0, y0, x1, y1);
    if (o.flat()) return gfx_count(fill_rows(t, o.left, o.right, o.top, o.bottom, gfx_rule(colour)));
    const gfx_clip c = gfx_clip_of(t);
    // When the clip lies wholly inside the ellipse, no part of the outline can show.
    if (o.covers(c)) return 0;
    if (o.left >= c.x1 || o.right < c.x0 || o.top >= c.y1 || o.bottom < c.y0) return 0;
    return gfx_count(ellipse_outline(t, o.cx, o.cy, o.a, o.b, o.w & 1, o.h & 1, colour));
}

int draw_rrect(vemo_bitmap *t, int x0, int y0, int x1, int y1, int ox, int oy, int colour) {
    if (!gfx_drawable(t)) return 0;
    const oval_box o(x0, y0, x1, y1);
    if (o.flat()) return gfx_count(fill_rows(t, o.left, o.right, o.top, o.bottom, gfx_rule(colour)));
    const gfx_clip c = gfx_clip_of(t);
    // The right and lower halves are shifted by ox and oy, so the far edges are tested with the
    // offsets added.
    if (o.left >= c.x1 || o.right + ox < c.x0 || o.top >= c.y1 || o.bottom + oy < c.y0) return 0;
    return gfx_count(ellipse_outline(t, o.cx, o.cy, o.a, o.b, ox, oy, colour));
}

int draw_filloval(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour) {
    if (!gfx_drawable(t)) return 0;
    const oval_box o(x0, y0, x1, y1);
    const bool inverted = pstate.inverted_fill != 0;
    const pixel_rule r = gfx_rule(colour);
    if (o.flat()) {
        if (!inverted) return gfx_count(fill_rows(t, o.left, o.right, o.top, o.bottom, r));
        // Inverted, the surroundings are filled in four bands. The side bands cover only the box's
        // own rows, so they do not repeat pixels of the bands above and below.
        int64_t count = fill_rows(t, -1, 128, -1, o.top - 1, r);
        count += fill_rows(t, -1, 128, o.bottom + 1, 128, r);
        count += fill_rows(t, -1, o.left - 1, o.top, o.bottom, r);
        count += fill_rows(t, o.right + 1, 128, o.top, o.bottom, r);
        return gfx_count(count);
    }
    const gfx_clip c = gfx_clip_of(t);
    // The clip's exclusive ends can be passed as they are, because gfx_rectfill clips them again.
    if (o.covers(c)) return inverted ? 0 : gfx_count(gfx_rectfill(t, c.x0, c.y0, c.x1, c.y1, r));
    if (o.right < c.x0 || o.left >= c.x1 || o.top >= c.y1 || o.bottom < c.y0)
        return inverted ? gfx_count(fill_rows(t, c.x0, c.x1, c.y0, c.y1, r)) : 0;
    // Inversion needs the 64-bit variant, the one that paints outside the spans; boxes wider or
    // taller than 127 use it as well.
    if (o.w <= 127 && o.h <= 127 && !inverted)
        return gfx_count(ellipse_fill_32(t, o.cx, o.cy, o.a, o.b, o.w & 1, o.h & 1, colour));
    return gfx_count(ellipse_fill_64(t, o.cx, o.cy, o.a, o.b, o.w & 1, o.h & 1, colour));
}

int draw_rrectfill(vemo_bitmap *t, int x0, int y0, int x1, int y1, int ox, int oy, int colour) {
    if (!gfx_drawable(t)) return 0;
    const pixel_rule r = gfx_rule(colour);
    const int64_t w = int64_t(x1) - x0, h = int64_t(y1) - y0;
    // The differences are signed, so corners given in reverse order also land here and are filled
    // as a plain rectangle.
    if (h <= 1 || w <= 1) return gfx_count(fill_rows(t, x0, x1, std::min(y0, y1), std::max(y0, y1), r));
    const oval_box o(x0, y0, x1, y1); // already ordered: the same centre and radii
    const gfx_clip c = gfx_clip_of(t);
    const bool inverted = pstate.inverted_fill != 0;
    if (o.covers(c)) return inverted ? 0 : gfx_count(gfx_rectfill(t, c.x0, c.y0, c.x1, c.y1, r));
    // An inverted shape beyond the clip must not stop here: its outside is visible, and
    // ellipse_fill_64 paints it.
    if (!inverted && (x0 >= c.x1 || int64_t(x1) + ox < c.x0 || y0 >= c.y1 || int64_t(y1) + oy < c.y0))
        return 0;
    return gfx_count(ellipse_fill_64(t, o.cx, o.cy, o.a, o.b, ox, oy, colour));
}

void draw_circle(vemo_bitmap *t, int cx, int cy, int radius, int colour) {
    if (!gfx_drawable(t)) return;
    const gfx_clip c = gfx_clip_of(t);
    const pixel_rule r = gfx_rule(colour);
    // d decides whether y drops along with x. Radius 3 visits (0, 3), (1, 3) and (2, 2), then
    // stops as x passes y; a negative radius draws nothing.
    int64_t x = 0, y = std::min<int64_t>(radius, MAX_RADIUS), d = 1 - y;
    while (y >= x) {
        for (const int64_t sy : {-1, 1})
            for (const int64_t sx : {-1, 1}) {
                // Swapping x and y and mirroring both signs turns one eighth of the circle into
                // all of it.
                gfx_plot(t, c, cx + sx * y, cy + sy * x, r);
                gfx_plot(t, c, cx + sx * x, cy + sy * y, r);
            }
        if (d < 0) {
            d += 2 * x + 3;
        } else {
            // d must be updated from the old x and y, before either of them moves.
            d += 2 * (x - y) + 5;
            y--;
        }
        x++;
    }
}

// ---- Menu backdrop.

void draw_tinted_rect_adaptive(vemo_bitmap *b, int x0, int y0, int x1, int y1, int mode) {
    if (!gfx_drawable(b)) return;
    // The caller's rectangle is cut to the bitmap.
    const int left = std::max(std::min(x0, x1), 0), right = std::min(std::max(x0, x1), b->width - 1);
    const int top = std::max(std::min(y0, y1), 0), bottom = std::min(std::max(y0, y1), b->height - 1);
    // Past this test the area is at least one pixel.
    if (left > right || top > bottom) return;

    // Brightness rank of each colour, darkest 0.
    static constexpr uint8_t col_to_b[16] = {0, 1, 3, 5, 4, 2, 11, 15, 7, 12, 13, 9, 8, 6, 10, 14};
    static constexpr uint8_t shifted_map[16] = {0, 0, 1, 1, 0, 0, 1, 5, 1, 5, 5, 5, 1, 1, 1, 5};
    uint8_t map[16];
    if (mode != 1) {
        for (int c = 0; c < 16; c++)
            map[c] = c >= 6;
    } else if (console_service.key_state(225)) {
        std::copy(shifted_map, shifted_map + 16, map);
    } else {
        // The threshold rank whose cumulative count is nearest two thirds of the area.
        int64_t per_rank[16] = {};
        for (int y = top; y <= bottom; y++)
            for (int x = left; x <= right; x++)
                per_rank[col_to_b[b->rows[y][x] & 15]]++;
        const int64_t area = int64_t(right - left + 1) * (bottom - top + 1);
        // With 90 pixels the target is 60. If ranks 0, 1 and 3 hold 30, 20 and 40, the running
        // count is 50 at rank 1 and 90 at rank 3, so best is 1.
        const int64_t target = 2 * area / 3;
        int64_t cumulative = per_rank[0], best_diff = -1;
        int best = 1;
        for (int k = 1; k <= 14; k++) {
            cumulative += per_rank[k];
            const int64_t diff = std::llabs(cumulative - target);
            // The strict comparison keeps the lowest rank on a tie; -1 marks that no rank has been
            // tried yet.
            if (best_diff < 0 || diff < best_diff) best = k, best_diff = diff;
        }
        // best is between 1 and 14, so ranks 0 and 1 always map to 0 and rank 15 always maps to 1.
        for (int c = 0; c < 16; c++)
            map[c] = col_to_b[c] >= best + 1;
    }
    // The pixels are rewritten in place, so this has to follow the counting pass. Values are
    // stored directly, without draw masks or pattern.
    for (int y = top; y <= bottom; y++)
        for (int x = left; x <= right; x++)
            b->rows[y][x] = map[b->rows[y][x] & 15];
}
