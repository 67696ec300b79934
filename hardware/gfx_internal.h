// Span and pixel helpers shared by the drawing sources. Coordinates are 64-bit so that shapes
// computed from any int arguments pass them on without overflow; the clip decides what is drawn.
#pragma once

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
