// Shared helpers of the drawing code (not for use outside the bitmap sources).
#pragma once

#include <algorithm>
#include <cstdint>

#include "framework/bitmap.h"

namespace vemo_raster {

// A clip rectangle cut to the bitmap itself, so that no clip value set directly in a record
// can lead a write outside the pixel block. All four values lie in 0..width or 0..height.
struct box {
    int x0, x1, y0, y1;
    bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

inline box clip_box(const vemo_bitmap *b) {
    box r;
    r.x0 = std::clamp(b->clip_x0, 0, b->width);
    r.x1 = std::clamp(b->clip_x1, 0, b->width);
    r.y0 = std::clamp(b->clip_y0, 0, b->height);
    r.y1 = std::clamp(b->clip_y1, 0, b->height);
    return r;
}

// A record pixel primitives may write to: not null, not the screen descriptor, with rows, and
// of depth 8 or 32.
inline bool drawable(const vemo_bitmap *b) {
    return b && b != vemo_screen && b->rows && (b->bits_per_pixel == 8 || b->bits_per_pixel == 32);
}

inline void store(vemo_bitmap *b, int x, int y, int colour) {
    if (b->bits_per_pixel == 8)
        b->rows[y][x] = uint8_t(colour);
    else
        vemo_row32(b, y)[x] = uint32_t(colour);
}

// Clips a copy rectangle as vemo_clip does and tells whether anything is left.
inline bool clip_rect(const vemo_bitmap *src, const vemo_bitmap *dst, int &sx, int &sy, int &dx,
                      int &dy, int &w, int &h) {
    vemo_clip(src, dst, &sx, &sy, &dx, &dy, &w, &h);
    return w > 0 && h > 0;
}

} // namespace vemo_raster
