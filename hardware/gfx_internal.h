// Span and pixel helpers shared by the drawing sources. Coordinates are 64-bit so that shapes
// computed from any int arguments pass them on without overflow; the clip decides what is drawn.
#pragma once

#include <algorithm>
#include <cstdint>

#include "hardware/draw_state.h"

// draw_hline, draw_hline_inv and draw_rectfill with a prepared rule.
int64_t gfx_hline(vemo_bitmap *t, int64_t x0, int64_t x1, int64_t y, const pixel_rule &r);
int64_t gfx_hline_inv(vemo_bitmap *t, int64_t x0, int64_t x1, int64_t y, const pixel_rule &r);
int64_t gfx_rectfill(vemo_bitmap *t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, const pixel_rule &r);
// One pixel when the clip holds it (t drawable, c its clip).
void gfx_plot(vemo_bitmap *t, const gfx_clip &c, int64_t x, int64_t y, const pixel_rule &r);
// The rule of a colour byte with the fill pattern of pstate.
pixel_rule gfx_rule(int colour);
// A 64-bit count as an int result, held at the int range.
int gfx_count(int64_t n);

// ---- McIlroy's integer ellipse, shared by the shapes and their editor variants.

// Radii above this (more than 16-bit coordinates can give) are held here, so that no product
// of the stepping leaves 64 bits.
constexpr int64_t MAX_RADIUS = 32767;

// The stepping state of McIlroy's ellipse.
struct ellipse_walk {
    int64_t a, b, a2, b2, crit1, crit2, crit3, x, y, t, dxt, dyt, d2xt, d2yt;

    ellipse_walk(int64_t ra, int64_t rb) {
        a = std::min(ra, MAX_RADIUS);
        b = std::min(rb, MAX_RADIUS);
        // A negative radius takes no step; its products would be unused, and for radii far
        // below zero they would leave 64 bits, so they are taken of 0 instead.
        const int64_t pa = std::max<int64_t>(a, 0), pb = std::max<int64_t>(b, 0);
        a2 = pa * pa;
        b2 = pb * pb;
        crit1 = -(a2 / 4 + pa % 2 + b2);
        crit2 = -(b2 / 4 + pb % 2 + a2);
        crit3 = -(b2 / 4 + pb % 2);
        x = 0;
        y = b;
        t = -a2 * pb;
        dxt = 0;
        dyt = -2 * a2 * pb;
        d2xt = 2 * b2;
        d2yt = 2 * a2;
    }
    bool running() const { return y >= 0 && x <= a; }
    bool only_x() const { return t + b2 * x <= crit1 || t + a2 * y <= crit3; }
    bool only_y() const { return t - a2 * y > crit2; }
    void step_x() {
        x++;
        dxt += d2xt;
        t += dxt;
    }
    void step_y() {
        y--;
        dyt += d2yt;
        t += dyt;
    }
};

// McIlroy's outline: plot(x, y) for each point, the mirrored halves drawn when the offset point
// lies past the centre (sum_test: x + ox > 0, y + oy > 0) or, without sum_test, when either is
// not 0. Returns the points plotted.
template <typename Plot>
int64_t ellipse_outline_points(int64_t cx, int64_t cy, int64_t ra, int64_t rb, int64_t ox, int64_t oy, bool sum_test, Plot plot) {
    ellipse_walk e(ra, rb);
    int64_t count = 0;
    while (e.running()) {
        const int64_t x = e.x, y = e.y;
        const bool lower = sum_test ? y + oy > 0 : (y != 0 || oy != 0);
        const bool right = sum_test ? x + ox > 0 : (x != 0 || ox != 0);
        plot(cx + ox + x, cy + oy + y);
        if (lower) {
            if (right) plot(cx - x, cy - y);
            plot(cx + ox + x, cy - y);
        }
        if (right) plot(cx - x, cy + oy + y);
        count += 2 + (lower && right) + lower + right;
        if (e.only_x()) {
            e.step_x();
        } else if (e.only_y()) {
            e.step_y();
        } else {
            e.step_x();
            e.step_y();
        }
    }
    return count;
}
