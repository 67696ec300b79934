// Pixels, spans, filled rectangles and sprite blits.
#include <algorithm>
#include <cstring>

#include "framework/bitmap.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "hardware/gfx.h"
#include "hardware/gfx_internal.h"

namespace {

// Pixels s..e of row y, all inside the clip rectangle.
void write_span(vemo_bitmap *t, int s, int e, int y, const pixel_rule &r) {
    uint8_t *row = t->rows[y];
    // A word store rewrites four columns at once and cannot leave some of them alone, so a
    // transparent pattern goes pixel by pixel.
    if (r.pattern & FILLP_TRANSPARENT) {
        for (int x = s; x <= e; x++)
            r.write(row + x, x, y);
        return;
    }
    // Four pixels a word from the first column with x & 3 = 0: byte j of the word holds the
    // colour of columns with x & 3 = j; the masks repeat in every byte.
    int x = s;
    // Single pixels up to the first column that is a multiple of 4: a span from 5 writes 5, 6 and
    // 7 here and starts its words at 8.
    for (; x <= e && (x & 3); x++)
        r.write(row + x, x, y);
    // Four whole columns must remain, x to x + 3; with x = 8 and e = 10 the span is left to the
    // last loop.
    if (e - x >= 3) {
        uint8_t bytes[4];
        // The row is fixed, so one set of four colours serves the whole span, provided the pattern
        // repeats every 4 columns.
        for (int j = 0; j < 4; j++)
            bytes[j] = fill_pattern_bit(r.pattern, j, y) ? r.hi : r.lo;
        uint32_t colour, old;
        // Copying through memcpy keeps the word access free of alignment and aliasing rules, and
        // the host's byte order does not matter because pixels are loaded and stored the same way.
        std::memcpy(&colour, bytes, 4);
        const uint32_t rw = r.masks.rw * 0x01010101u, keep = r.masks.keep * 0x01010101u;
        colour &= rw;
        for (; e - x >= 3; x += 4) {
            std::memcpy(&old, row + x, 4);
            old = (colour | (old & keep)) & 0x0f0f0f0fu;
            std::memcpy(row + x, &old, 4);
        }
    }
    for (; x <= e; x++)
        r.write(row + x, x, y);
}

} // namespace

// Both ends are inclusive and may come in either order, while the clip's right edge is exclusive.
// With a clip of 0 to 128, the ends 130 and -5 become s = 0 and e = 127, and the result is 128.
// The result counts clipped columns, whatever the pattern does with them.
int64_t gfx_hline(vemo_bitmap *t, int64_t x0, int64_t x1, int64_t y, const pixel_rule &r) {
    if (!gfx_drawable(t)) return 0;
    const gfx_clip c = gfx_clip_of(t);
    if (y < c.y0 || y >= c.y1) return 0;
    const int64_t s = std::max<int64_t>(std::min(x0, x1), c.x0);
    if (s >= c.x1) return 0;
    const int64_t e = std::min<int64_t>(std::max(x0, x1), c.x1 - 1);
    if (e < s) return 0;
    // Narrowing to int is only valid here, after s, e and y have been brought inside the clip.
    write_span(t, int(s), int(e), int(y), r);
    return e - s + 1;
}

// Fills the part of the clipped row outside the interval, as a left span and a right span. With a
// clip of 0 to 128, the interval 10 to 20 gives 0 to 9 and 21 to 127, so 117 pixels. An interval
// wholly beside the clip leaves the full row to one of the two spans.
int64_t gfx_hline_inv(vemo_bitmap *t, int64_t x0, int64_t x1, int64_t y, const pixel_rule &r) {
    if (!gfx_drawable(t)) return 0;
    const gfx_clip c = gfx_clip_of(t);
    if (y < c.y0 || y >= c.y1) return 0;
    int64_t count = 0;
    const int64_t left_end = std::min<int64_t>(std::min(x0, x1) - 1, c.x1 - 1);
    if (left_end >= c.x0) {
        write_span(t, c.x0, int(left_end), int(y), r);
        count += left_end - c.x0 + 1;
    }
    // Then from after the interval to the right edge (nothing when it starts past the edge).
    if (const int64_t right_start = std::max(x0, x1) + 1; right_start < c.x1)
        count += gfx_hline(t, right_start, c.x1, y, r);
    return count;
}

int64_t gfx_rectfill(vemo_bitmap *t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, const pixel_rule &r) {
    if (!gfx_drawable(t)) return 0;
    const gfx_clip c = gfx_clip_of(t);
    // Rows outside the clip add nothing, so only the clipped rows are visited.
    const int64_t top = std::max<int64_t>(std::min(y0, y1), c.y0);
    // A rectangle wholly above or below the clip ends with bottom less than top, so the loop does
    // not run and the count stays 0.
    const int64_t bottom = std::min<int64_t>(std::max(y0, y1), c.y1 - 1);
    int64_t count = 0;
    for (int64_t y = top; y <= bottom; y++)
        count += gfx_hline(t, x0, x1, y, r);
    return count;
}

void gfx_plot(vemo_bitmap *t, const gfx_clip &c, int64_t x, int64_t y, const pixel_rule &r) {
    // The coordinates may be far outside the bitmap, so the clip test has to come before the row
    // is looked up.
    if (c.holds(x, y)) r.write(t->rows[y] + x, x, y);
}

// Clamped rather than cast, so that a count of 3000000000 becomes 2147483647 instead of wrapping
// to a negative number.
int gfx_count(int64_t n) { return int(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX)); }

pixel_rule gfx_rule(int colour) { return pixel_rule_for(colour, uint32_t(pstate.fill_pattern)); }

// Takes its pattern from the argument, where gfx_rule reads the one in pstate.
void putpixel(vemo_bitmap *t, int x, int y, int colour, uint32_t pattern) {
    if (!gfx_drawable(t)) return;
    gfx_plot(t, gfx_clip_of(t), x, y, pixel_rule_for(colour, pattern));
}

void putpixel_noclip(vemo_bitmap *t, int x, int y, int colour, uint32_t pattern) {
    // The clip rectangle is ignored here, but the bitmap's own size still bounds the write.
    if (!gfx_drawable(t) || x < 0 || y < 0 || x >= t->width || y >= t->height) return;
    pixel_rule_for(colour, pattern).write(t->rows[y] + x, x, y);
}

int draw_hline(vemo_bitmap *t, int x0, int x1, int y, int colour) {
    return gfx_count(gfx_hline(t, x0, x1, y, gfx_rule(colour)));
}

// The ends are widened to 64 bits before the call, since gfx_hline_inv steps one past each of them
// and an int at its limit would overflow.
int draw_hline_inv(vemo_bitmap *t, int x0, int x1, int y, int colour) {
    return gfx_count(gfx_hline_inv(t, x0, x1, y, gfx_rule(colour)));
}

int draw_vline(vemo_bitmap *t, int x, int y0, int y1, int colour) {
    if (!gfx_drawable(t)) return 0;
    const gfx_clip c = gfx_clip_of(t);
    if (x < c.x0 || x >= c.x1) return 0;
    const int s = std::max(std::min(y0, y1), c.y0);
    if (s >= c.y1) return 0;
    // Rows are clamped like the columns of gfx_hline: with a clip of 0 to 128, y0 = 140 and y1 =
    // 100 give rows 100 to 127, a count of 28.
    const int e = std::min(std::max(y0, y1), c.y1 - 1);
    if (e < s) return 0;
    const pixel_rule r = gfx_rule(colour);
    for (int y = s; y <= e; y++)
        r.write(t->rows[y] + x, x, y);
    return e - s + 1;
}

int draw_rectfill(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour) {
    return gfx_count(gfx_rectfill(t, x0, y0, x1, y1, gfx_rule(colour)));
}

// ---- Sprite copies.

namespace {

bool clip_copy(vemo_bitmap *src, vemo_bitmap *dst, int &sx, int &sy, int &dx, int &dy, int &w, int &h) {
    if (!gfx_drawable(src) || !gfx_drawable(dst)) return false;
    // Position and size are updated in place. The callers then index rows with no further checks,
    // so they must use these values and stop when the result is false.
    vemo_clip(src, dst, &sx, &sy, &dx, &dy, &w, &h);
    return w > 0 && h > 0;
}

// A sprite pixel of value v (0-15) at destination (x, y): through the masks, or with the sprite
// pattern as the colour pair secondary palette[v] under the fill pattern.
struct sprite_writer {
    uint32_t pattern;
    bool use_pattern;
    pixel_masks masks;

    // Pattern and masks are read once, so a writer is built for each copy and must not be kept
    // across a change of pstate.
    sprite_writer() {
        pattern = uint32_t(pstate.fill_pattern);
        use_pattern = (pattern & FILLP_SPRITE) != 0;
        masks = pixel_masks_now();
    }
    void write(uint8_t *p, uint32_t v, int x, int y) const {
        if (!use_pattern) {
            *p = masks.apply(*p, v);
            return;
        }
        // The low four bits are the colour where the pattern bit is clear, the next four where it
        // is set: a pair of 0x5c gives 12 or 5.
        const uint32_t pair = uint32_t(pstate.secondary_pal[v & 15]);
        const uint32_t b = fill_pattern_bit(pattern, x, y);
        if (b && (pattern & FILLP_TRANSPARENT)) return;
        *p = masks.apply(*p, (pair >> (4 * b)) & 15);
    }
};

} // namespace

void ruma7_blit(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h, bool flip_x,
                bool flip_y, const int32_t *palette) {
    if (!palette || !clip_copy(src, dst, sx, sy, dx, dy, w, h)) return;
    for (int r = 0; r < h; r++) {
        // A flip changes only which source row or column is read: with h = 8, destination row 0
        // takes source row sy + 7.
        const uint8_t *s = src->rows[flip_y ? sy + h - 1 - r : sy + r] + sx;
        uint8_t *d = dst->rows[dy + r] + dx;
        for (int c = 0; c < w; c++)
            d[c] = uint8_t(palette[s[flip_x ? w - 1 - c : c] & 15]);
    }
}

void ruma7_draw_sprite(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
    if (!clip_copy(src, dst, sx, sy, dx, dy, w, h)) return;
    const sprite_writer out;
    for (int r = 0; r < h; r++) {
        const uint8_t *s = src->rows[sy + r] + sx;
        uint8_t *d = dst->rows[dy + r] + dx;
        // Source values of 16 and above are transparent; the test also keeps v within the range
        // the writer expects.
        for (int c = 0; c < w; c++)
            if (s[c] < 16) out.write(d + c, s[c], dx + c, dy + r);
    }
}

void ruma7_draw_sprite_pal(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                           const int32_t *palette) {
    if (!palette || !clip_copy(src, dst, sx, sy, dx, dy, w, h)) return;
    const sprite_writer out;
    for (int r = 0; r < h; r++) {
        const uint8_t *s = src->rows[sy + r] + sx;
        uint8_t *d = dst->rows[dy + r] + dx;
        for (int c = 0; c < w; c++) {
            // Transparency comes from the palette entry, not from the source pixel: an entry of
            // 0x13 is skipped, while 0x03 draws colour 3.
            const uint32_t v = uint32_t(palette[s[c] & 15]);
            if (!(v & 0xf0)) out.write(d + c, v & 15, dx + c, dy + r);
        }
    }
}

void ruma7_stretch_blit(vemo_bitmap *src, vemo_bitmap *dst, int dx, int dy, int dw, int dh) {
    if (!gfx_drawable(src) || !gfx_drawable(dst) || dw <= 0 || dh <= 0) return;
    // At equal size no scaling is needed, so the plain sprite copy does the work with the same
    // transparency and pattern rules.
    if (dw == src->width && dh == src->height) {
        ruma7_draw_sprite(src, dst, 0, 0, dx, dy, dw, dh);
        return;
    }
    // 64-bit positions: far off-screen destinations skip many steps.
    const vemo_stretch_place p = vemo_stretch_placement(src, dst, dx, dy, dw, dh);
    const int64_t x = p.x, y = p.y, columns = p.columns, rows = p.rows, fx0 = p.u0, step_x = p.step_x,
                  step_y = p.step_y;
    int64_t fy = p.v0;
    const sprite_writer out;
    for (int64_t r = 0; r < rows; r++, fy += step_y) {
        // Source positions are 16.16 fixed point: a step of 32768 from 0 reads source rows 0, 0,
        // 1, 1 and so doubles the height.
        const int64_t sy = fy >> 16;
        if (sy >= src->height) break; // cannot happen: the steps stay inside the source
        const uint8_t *s = src->rows[sy];
        uint8_t *d = dst->rows[y + r];
        for (int64_t i = 0; i < columns; i++) {
            const int64_t sx = (fx0 + i * step_x) >> 16;
            if (sx >= src->width) break;
            if (s[sx] < 16) out.write(d + x + i, s[sx], int(x + i), int(y + r));
        }
    }
}
