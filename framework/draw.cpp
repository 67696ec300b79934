// Pixels, spans, rectangles and lines.
#include <algorithm>
#include <cstring>

#include "framework/bitmap.h"
#include "framework/bitmap_internal.h"
#include "framework/wide.h"

using namespace vemo_raster;

namespace {

// Columns a..b (both included, a <= b, already inside the bitmap) of row y.
void fill_span(vemo_bitmap *b, int a, int c, int y, int colour) {
    if (b->bits_per_pixel == 8) {
        std::memset(b->rows[y] + a, uint8_t(colour), size_t(c - a + 1));
    } else {
        uint32_t *p = vemo_row32(b, y);
        std::fill(p + a, p + c + 1, uint32_t(colour));
    }
}

// Span ends are taken in 64 bits so that callers may pass x + 1 of any int.
void hspan(vemo_bitmap *b, int64_t x0, int64_t x1, int64_t y, int colour) {
    if (!drawable(b)) return;
    box k = clip_box(b);
    if (y < k.y0 || y >= k.y1) return;
    int64_t a = std::max<int64_t>(std::min(x0, x1), k.x0);
    int64_t c = std::min<int64_t>(std::max(x0, x1), int64_t(k.x1) - 1);
    if (a > c) return;
    fill_span(b, int(a), int(c), int(y), colour);
}

void vspan(vemo_bitmap *b, int64_t x, int64_t y0, int64_t y1, int colour) {
    if (!drawable(b)) return;
    box k = clip_box(b);
    if (x < k.x0 || x >= k.x1) return;
    int64_t a = std::max<int64_t>(std::min(y0, y1), k.y0);
    int64_t c = std::min<int64_t>(std::max(y0, y1), int64_t(k.y1) - 1);
    for (int64_t y = a; y <= c; y++) store(b, int(x), int(y), colour);
}

int outcode(const box &k, int64_t x, int64_t y) {
    int code = 0;
    if (x < k.x0) code |= 1;
    if (y < k.y0) code |= 2;
    if (x >= k.x1) code |= 4;
    if (y >= k.y1) code |= 8;
    return code;
}

// (t x q + (65536 - t) x p) >> 16. In the expected coordinate range this equals the 32-bit
// form. The y step of the line clipping can extrapolate (t outside 0..65536) and feed its
// result into the next pass, so the products are taken in 128 bits and the result is held
// within +-2^40, which keeps every later product of the clipping inside 64 bits.
int64_t lerp16(int64_t t, int64_t p, int64_t q) {
    constexpr int64_t limit = int64_t(1) << 40;
    return wide_clamp(wide_shr16(wide_add(wide_mul(t, q), wide_mul(65536 - t, p))), limit);
}

// floor(a / b) for b > 0.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Steps i (0..n) at which position v0 + i x step can lie in [lo, hi) (16.16 values); a range
// one step wider than exact, since every pixel is tested again anyway.
void step_range(int64_t v0, int64_t step, int64_t lo, int64_t hi, int64_t &first, int64_t &last) {
    if (step == 0) {
        if (v0 < lo || v0 >= hi) last = -1;
        return;
    }
    if (step < 0) {
        v0 = -v0;
        step = -step;
        int64_t t = lo;
        lo = -hi + 1;
        hi = -t + 1;
    }
    first = std::max(first, floor_div(lo - v0, step) - 1);
    last = std::min(last, floor_div(hi - v0, step) + 1);
}

// The line by 16.16 steps; every pixel tested against the clip on its own.
void line_steps(vemo_bitmap *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int colour) {
    if (!drawable(b)) return;
    box k = clip_box(b);
    int64_t dx = x1 - x0, dy = y1 - y0;
    int64_t n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    int64_t sx = 0, sy = 0;
    if (n == 0)
        n = 1;
    else {
        sx = dx * 65536 / n; // truncates toward zero
        sy = dy * 65536 / n;
    }
    int64_t X0 = x0 * 65536 + 0x8000, Y0 = y0 * 65536 + 0x8000;
    // Skip the steps that cannot reach the clip rectangle, so that far-off ends cost nothing.
    int64_t first = 0, last = n;
    step_range(X0, sx, int64_t(k.x0) * 65536, int64_t(k.x1) * 65536, first, last);
    step_range(Y0, sy, int64_t(k.y0) * 65536, int64_t(k.y1) * 65536, first, last);
    for (int64_t i = first; i <= last; i++) {
        int64_t px = (X0 + i * sx) >> 16, py = (Y0 + i * sy) >> 16;
        if (px >= k.x0 && px < k.x1 && py >= k.y0 && py < k.y1) store(b, int(px), int(py), colour);
    }
}

// The clipping below is meant for coordinates -16384..16383, where its 16.16 products fit
// 32 bits. An end outside that range (widened to hold the clip rectangle of a very large
// bitmap) is first moved along the line onto the edge of that square, exactly and rounded to
// the nearest pixel, so far-off ends draw the same line as near ones. False when the line
// misses the square.
bool fit_line(int64_t &px, int64_t &py, int64_t &qx, int64_t &qy, const box &k) {
    constexpr int64_t lo = -16384;
    const int64_t hi = std::max({int64_t(16383), int64_t(k.x1), int64_t(k.y1)});
    auto code = [hi](int64_t x, int64_t y) {
        return (x < lo ? 1 : 0) | (y < lo ? 2 : 0) | (x > hi ? 4 : 0) | (y > hi ? 8 : 0);
    };
    // a + (b - a) x num / den rounded to nearest, with 0 <= num / den <= 1.
    auto along = [](int64_t a, int64_t b, int64_t num, int64_t den) {
        if (den < 0) {
            num = -num;
            den = -den;
        }
        // Half away from zero: |v| + den / 2 divided, the sign put back.
        const wide v = wide_mul(b - a, num);
        const bool negative = wide_negative(v);
        const uint64_t q =
            wide_divide(wide_add(negative ? wide_negate(v) : v, wide_from(den / 2)), uint64_t(den));
        return a + int64_t(negative ? 0 - q : q);
    };
    for (int pass = 0; pass < 8; pass++) {
        int cp = code(px, py), cq = code(qx, qy);
        if (!cp && !cq) return true;
        if (cp & cq) return false;
        bool first = cp != 0;
        int64_t &x = first ? px : qx, &y = first ? py : qy;
        int64_t ox = first ? qx : px, oy = first ? qy : py;
        int c = first ? cp : cq;
        if (c & 5) {
            int64_t edge = c & 1 ? lo : hi;
            y = along(y, oy, edge - x, ox - x);
            x = edge;
        } else {
            int64_t edge = c & 2 ? lo : hi;
            x = along(x, ox, edge - y, oy - y);
            y = edge;
        }
    }
    return false;
}

} // namespace

void vemo_putpixel(vemo_bitmap *b, int x, int y, int colour) {
    if (!drawable(b)) return;
    if (clip_box(b).holds(x, y)) store(b, x, y, colour);
}

void vemo_put_pixel(vemo_bitmap *b, int x, int y, int colour) { vemo_putpixel(b, x, y, colour); }

int vemo_getpixel(const vemo_bitmap *b, int x, int y) {
    if (!drawable(b) || !clip_box(b).holds(x, y)) return 0;
    if (b->bits_per_pixel == 8) return b->rows[y][x];
    return int(vemo_row32(b, y)[x]);
}

int code_point(const vemo_bitmap *b, int x, int y) { return outcode(clip_box(b), x, y); }

void vemo_hline(vemo_bitmap *b, int x0, int x1, int y, int colour) { hspan(b, x0, x1, y, colour); }

void vemo_vline(vemo_bitmap *b, int x, int y0, int y1, int colour) { vspan(b, x, y0, y1, colour); }

void vemo_rect(vemo_bitmap *b, int x0, int y0, int x1, int y1, int colour) {
    if (!drawable(b)) return;
    vspan(b, x0, y0, y1, colour);
    vspan(b, x1, y0, y1, colour);
    hspan(b, x0, x1, y0, colour);
    hspan(b, x0, x1, y1, colour);
}

void vemo_rectfill(vemo_bitmap *b, int x0, int y0, int x1, int y1, int colour) {
    if (!drawable(b)) return;
    box k = clip_box(b);
    int ya = std::max(std::min(y0, y1), k.y0), yb = std::min(std::max(y0, y1), k.y1 - 1);
    int xa = std::max(std::min(x0, x1), k.x0), xb = std::min(std::max(x0, x1), k.x1 - 1);
    if (xa > xb) return;
    for (int y = ya; y <= yb; y++) fill_span(b, xa, xb, y, colour);
}

void vemo_rect_lit(vemo_bitmap *b, int x0, int y0, int x1, int y1, int shade, int fill, int light) {
    if (!drawable(b)) return;
    vemo_rectfill(b, x0, y0, x1, y1, fill);
    hspan(b, int64_t(x0) + 1, x1, y0, light);
    vspan(b, x1, y0, int64_t(y1) - 1, light);
    hspan(b, x0, int64_t(x1) - 1, y1, shade);
    vspan(b, x0, int64_t(y0) + 1, y1, shade);
}

void vemo_line_noclip(vemo_bitmap *b, int x0, int y0, int x1, int y1, int colour) {
    line_steps(b, x0, y0, x1, y1, colour);
}

void vemo_line(vemo_bitmap *b, int x0, int y0, int x1, int y1, int colour) {
    if (!drawable(b)) return;
    if (x0 == x1) return vspan(b, x0, y0, y1, colour);
    if (y0 == y1) return hspan(b, x0, x1, y0, colour);
    box k = clip_box(b);
    int64_t px = x0, py = y0, qx = x1, qy = y1;
    if (!fit_line(px, py, qx, qy, k)) return;
    // Each pass clips one end and then swaps them. The clipped end always lands on the
    // rectangle's edge, so a few passes settle any line; the bound only guards the loop.
    for (int pass = 0; pass < 16; pass++) {
        int cp = outcode(k, px, py), cq = outcode(k, qx, qy);
        if (cp == 0 && cq == 0) return line_steps(b, px, py, qx, qy, colour);
        if (cp & cq) return;
        // In x.
        int64_t ax = px, ay = py;
        if (cp & 1) {
            int64_t t = (int64_t(k.x0) - px) * 65536 / (qx - px);
            ax = std::max(lerp16(t, px, qx), int64_t(k.x0));
            ay = lerp16(t, py, qy);
        } else if (cp & 4) {
            int64_t t = (int64_t(k.x1) - 1 - px) * 65536 / (qx - px);
            ax = std::min(lerp16(t, px, qx), int64_t(k.x1) - 1);
            ay = lerp16(t, py, qy);
        }
        // In y, by the outcode P had before the x step.
        int64_t bx = ax, by = ay;
        if (cp & 2) {
            if (ay == qy) return;
            int64_t t = (int64_t(k.y0) - ay) * 65536 / (qy - ay);
            by = std::max(lerp16(t, ay, qy), int64_t(k.y0));
            bx = lerp16(t, ax, qx);
        } else if (cp & 8) {
            if (ay == qy) return;
            int64_t t = (int64_t(k.y1) - 1 - ay) * 65536 / (qy - ay);
            by = std::min(lerp16(t, ay, qy), int64_t(k.y1) - 1);
            bx = lerp16(t, ax, qx);
        }
        if (bx == qx) return vspan(b, bx, qy, by, colour);
        if (by == qy) return hspan(b, qx, bx, qy, colour);
        px = qx;
        py = qy;
        qx = bx;
        qy = by;
    }
}
