// The editor's forms of the shapes. Midpoint circles step x = 0, y = r, d = 1 - r while y >= x,
// then d += 2x + 3 (d < 0) or d += 2(x - y) + 5 and y -= 1, then x += 1.
#include "hardware/gfx_editor.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "framework/bitmap.h"
#include "hardware/gfx.h"
#include "hardware/gfx_internal.h"

namespace {

// Plain pixels and spans at 64-bit coordinates: what lies beyond the int range is off any bitmap.
bool in_int(int64_t v) { return v >= INT_MIN && v <= INT_MAX; }
// The range test comes before the narrowing: a bare cast could wrap a far coordinate such as 2^32
// + 5 to a visible 5.
void plain_pixel(vemo_bitmap *t, int64_t x, int64_t y, int colour) {
    if (in_int(x) && in_int(y)) vemo_putpixel(t, int(x), int(y), colour);
}
// A row outside the int range is dropped, because clamping would move it. The ends can be clamped:
// a span from far left to x = 10 still has to paint its visible part.
void plain_span(vemo_bitmap *t, int64_t x0, int64_t x1, int64_t y, int colour) {
    if (!in_int(y)) return;
    vemo_hline(t, int(std::clamp<int64_t>(x0, INT_MIN, INT_MAX)), int(std::clamp<int64_t>(x1, INT_MIN, INT_MAX)),
               int(y), colour);
}

// Walks one eighth of the circle and leaves the mirroring to step, which receives d before it is
// updated. Radius 2 starts at (0, 2) with d = -1, goes on to (1, 2) with d = 2, and stops at x =
// 2, y = 1. Radius 0 gives one step, a negative radius none.
template <typename Step>
void midpoint_circle(int radius, Step step) {
    int64_t x = 0, y = std::min<int64_t>(radius, MAX_RADIUS), d = 1 - y;
    while (y >= x) {
        step(x, y, d);
        if (d < 0) {
            d += 2 * x + 3;
        } else {
            d += 2 * (x - y) + 5;
            y--;
        }
        x++;
    }
}

// The filled midpoint circle; span(x0, x1, y) for each span; half 1 shifts the right and lower
// halves by one.
template <typename Span>
void filled_circle(int radius, int64_t cx, int64_t cy, int64_t half, Span span) {
    midpoint_circle(radius, [&](int64_t x, int64_t y, int64_t d) {
        span(cx - y, cx + y + half, cy - x);
        span(cx - y, cx + y + half, cy + x + half);
        // While d < 0 the next step has the same y and a larger x, so the caps wait until y is
        // about to drop. For radius 2 they are drawn only at (1, 2), from cx - 1 to cx + 1.
        if (d >= 0) {
            span(cx - x, cx + x + half, cy - y);
            span(cx - x, cx + x + half, cy + y + half);
        }
    });
}

// Puts the corners in order and measures the box. w and h are distances between edges, one less
// than the pixel counts, and are 64-bit because the difference of two ints can overflow an int.
struct flat_box {
    int left, right, top, bottom;
    int64_t w, h;
    flat_box(int x0, int y0, int x1, int y1)
        : left(std::min(x0, x1)), right(std::max(x0, x1)), top(std::min(y0, y1)), bottom(std::max(y0, y1)),
          w(int64_t(right) - left), h(int64_t(bottom) - top) {}
    // At a distance of 1 or less, half of it rounds to 0 and leaves no radius, so callers draw
    // such boxes as lines.
    bool flat() const { return h <= 1 || w <= 1; }
    // The shift rounds down for negative sums too. For -3 to 0 the centre is -2; with radius 1 and
    // offset 1 the shape runs from -3 to 0 as required.
    int64_t cx() const { return (int64_t(left) + right) >> 1; }
    int64_t cy() const { return (int64_t(top) + bottom) >> 1; }
};

} // namespace

void draw_circle_even(vemo_bitmap *t, int cx, int cy, int r, int colour) {
    if (!gfx_drawable(t)) return;
    const gfx_clip c = gfx_clip_of(t);
    const pixel_rule rule = gfx_rule(colour);
    midpoint_circle(r, [&](int64_t x, int64_t y, int64_t) {
        for (const int64_t sy : {-1, 1})
            for (const int64_t sx : {-1, 1}) {
                // Only the positive side moves, so radius 2 spans cx - 2 to cx + 3, six pixels
                // instead of five.
                const int64_t shift_x = sx > 0 ? 1 : 0, shift_y = sy > 0 ? 1 : 0;
                gfx_plot(t, c, cx + sx * y + shift_x, cy + sy * x + shift_y, rule);
                gfx_plot(t, c, cx + sx * x + shift_x, cy + sy * y + shift_y, rule);
            }
    });
}

int draw_fillcircle(vemo_bitmap *t, int cx, int cy, int r, int colour) {
    if (!gfx_drawable(t)) return 0;
    const pixel_rule rule = gfx_rule(colour);
    // Sums the spans, not distinct pixels: at x = 0 the centre row is passed twice. Painting it
    // again changes nothing, since the write rule gives the same result the second time.
    int64_t count = 0;
    filled_circle(r, cx, cy, 0, [&](int64_t x0, int64_t x1, int64_t y) { count += gfx_hline(t, x0, x1, y, rule); });
    return gfx_count(count);
}

int draw_fillcircle_even(vemo_bitmap *t, int cx, int cy, int r, int colour) {
    if (!gfx_drawable(t)) return 0;
    const pixel_rule rule = gfx_rule(colour);
    int64_t count = 0;
    // With half = 1 the two spans at x = 0 fall on rows cy and cy + 1, which makes the height even
    // as well.
    filled_circle(r, cx, cy, 1, [&](int64_t x0, int64_t x1, int64_t y) { count += gfx_hline(t, x0, x1, y, rule); });
    return gfx_count(count);
}

int draw_ellipse_1_026b(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour) {
    if (!gfx_drawable(t)) return 0;
    const gfx_clip c = gfx_clip_of(t);
    const pixel_rule rule = gfx_rule(colour);
    // The false argument is what sets this outline apart from draw_ellipse_1_editor, which passes
    // true to the same walk.
    return gfx_count(ellipse_outline_points(cx, cy, rx, ry, ox, oy, false, [&](int64_t x, int64_t y) { gfx_plot(t, c, x, y, rule); }));
}

int draw_ellipse_1_editor(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour) {
    if (!t) return 0;
    return gfx_count(ellipse_outline_points(cx, cy, rx, ry, ox, oy, true, [&](int64_t x, int64_t y) { plain_pixel(t, x, y, colour); }));
}

int draw_oval_editor(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour) {
    if (!t) return 0;
    const flat_box o(x0, y0, x1, y1);
    // A tall box one or two pixels wide also counts as flat and gets a short horizontal line on
    // each row.
    if (o.flat()) {
        for (int y = o.top; y <= o.bottom; y++) draw_line_editor(t, o.left, y, o.right, y, colour);
        return 0;
    }
    // The odd remainder goes into the offset. For 10 to 15, w = 5 gives centre 12, radius 2 and
    // offset 1, so the outline runs from 12 - 2 = 10 to 12 + 2 + 1 = 15.
    return draw_ellipse_1_editor(t, int(o.cx()), int(o.cy()), int(o.w >> 1), int(o.h >> 1), int(o.w & 1),
                                 int(o.h & 1), colour);
}

int fill_ellipse_1_editor(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour) {
    if (!t) return 0;
    ellipse_walk e(rx, ry);
    const int64_t x_c = cx, y_c = cy;
    while (e.running()) {
        // Nothing is painted here because the row has not changed yet; painting waits for a pass
        // that also calls step_y.
        if (e.only_x()) {
            e.step_x();
        } else if (e.only_y()) {
            plain_span(t, x_c - e.x, x_c + ox + e.x, y_c - e.y, colour);
            // At e.y = 0 the lower mirror is left out: with oy = 0 it is the row just painted, and
            // otherwise the span after the loop covers y_c + 1.
            if (e.y != 0) plain_span(t, x_c - e.x, x_c + ox + e.x, y_c + oy + e.y, colour);
            e.step_y();
        } else {
            plain_span(t, x_c - e.x, x_c + ox + e.x, y_c - e.y, colour);
            plain_span(t, x_c - e.x, x_c + ox + e.x, y_c + oy + e.y, colour);
            e.step_x();
            e.step_y();
        }
    }
    if (oy != 0) plain_span(t, x_c - e.a, x_c + e.a + ox, y_c + 1, colour);
    if (e.b == 0) plain_span(t, x_c - e.a, x_c + e.a, y_c, colour);
    return 0;
}

void draw_filloval_editor(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour) {
    if (!t) return;
    const flat_box o(x0, y0, x1, y1);
    if (o.flat()) {
        for (int y = o.top; y <= o.bottom; y++) draw_line_editor(t, o.left, y, o.right, y, colour);
        return;
    }
    // Splits the box as draw_oval_editor does, so fill and outline share centre, radii and
    // offsets.
    fill_ellipse_1_editor(t, int(o.cx()), int(o.cy()), int(o.w >> 1), int(o.h >> 1), int(o.w & 1), int(o.h & 1),
                          colour);
}

void draw_line_editor(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour) {
    if (!t) return;
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    // The minimum of 1 avoids a division by zero when both ends are the same point; that pixel is
    // then simply plotted twice.
    const int64_t n = std::max<int64_t>(std::max(std::llabs(dx), std::llabs(dy)), 1);
    // From (0, 0) to (4, 2), n = 4, sx = 65536 and sy = 32768, which gives the rows 0, 1, 1, 2, 2.
    const int64_t sx = dx * 65536 / n, sy = dy * 65536 / n;
    // Starting half a pixel in absorbs the truncation of the steps, so lines of up to 32768 steps
    // still end on (x1, y1).
    int64_t X = int64_t(x0) * 65536 + 32768, Y = int64_t(y0) * 65536 + 32768;
    for (int64_t i = 0; i <= n; i++, X += sx, Y += sy) plain_pixel(t, X >> 16, Y >> 16, colour);
}

void draw_circle_editor(vemo_bitmap *t, int cx, int cy, int r, int colour) {
    if (!t) return;
    midpoint_circle(r, [&](int64_t x, int64_t y, int64_t) {
        for (const int64_t sy : {-1, 1})
            for (const int64_t sx : {-1, 1}) {
                // The two plots swap x and y, and the four sign pairs turn them into eight
                // mirrored points. Where some coincide, as at x = 0, the same colour is stored
                // again.
                plain_pixel(t, cx + sx * y, cy + sy * x, colour);
                plain_pixel(t, cx + sx * x, cy + sy * y, colour);
            }
    });
}

void draw_fillcircle_editor(vemo_bitmap *t, int cx, int cy, int r, int colour) {
    if (!t) return;
    filled_circle(r, cx, cy, 0, [&](int64_t x0, int64_t x1, int64_t y) { plain_span(t, x0, x1, y, colour); });
}
