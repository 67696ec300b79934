// Opaque and scaled rectangle copies.
#include <algorithm>
#include <cstring>

#include "framework/bitmap.h"
#include "framework/bitmap_internal.h"
#include "framework/video.h"

using namespace vemo_raster;

namespace {

// Copies rectangles between bitmaps, unscaled or stretched, and turns palette indices into opaque
// 32-bit words when an unscaled copy goes from 8 to 32 bits. Both paths clip before they touch a
// pixel. A stretch whose size equals the source is handed to the unscaled routines; otherwise
// vemo_stretch_placement yields the clipped target and the 16.16 source steps that the loops walk.
uint32_t palette_word(const vemo_rgb_palette *p, int i) {
    return 0xFF000000u | uint32_t(p->rgb[i][0]) << 16 | uint32_t(p->rgb[i][1]) << 8 | p->rgb[i][2];
}

} // namespace

void vemo_blit(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
    if (!src || !dst || dst->bits_per_pixel < src->bits_per_pixel || src == vemo_screen || !src->rows)
        return;
    if (!clip_rect(src, dst, sx, sy, dx, dy, w, h)) return;
    // Has to come before the drawable test, which rejects the screen descriptor.
    if (dst == vemo_screen) {
        vemo_present_page(src, dst, sx, sy, dx, dy, w, h, 0);
        return;
    }
    if (!drawable(dst) || !drawable(src)) return;
    if (src->bits_per_pixel == dst->bits_per_pixel) {
        size_t bytes = size_t(w) * size_t(src->bits_per_pixel / 8);
        size_t offset = size_t(sx) * size_t(src->bits_per_pixel / 8);
        size_t doffset = size_t(dx) * size_t(dst->bits_per_pixel / 8);
        for (int r = 0; r < h; r++)
            std::memmove(dst->rows[dy + r] + doffset, src->rows[sy + r] + offset, bytes);
        return;
    }
    // 8 bits to 32 through the current palette.
    if (!vemo_palette) return;
    // Index 0 is written like the others here, so nothing in the rectangle stays see-through.
    for (int r = 0; r < h; r++) {
        const uint8_t *s = src->rows[sy + r] + sx;
        uint32_t *d = vemo_row32(dst, dy + r) + dx;
        for (int i = 0; i < w; i++) d[i] = palette_word(vemo_palette, s[i]);
    }
}

vemo_stretch_place vemo_stretch_placement(const vemo_bitmap *src, const vemo_bitmap *dst, int x, int y, int w,
                                          int h) {
    vemo_stretch_place p;
    p.step_x = (int64_t(src->width) << 16) / w;
    p.step_y = (int64_t(src->height) << 16) / h;
    // Half a step centres the first sample: 8 columns shrunk to 4 give a step of 131072 and a
    // start of 65536, so columns 1, 3, 5 and 7 are read.
    p.u0 = p.step_x / 2;
    p.v0 = p.step_y / 2;
    p.x = x;
    p.y = y;
    int64_t width = w, height = h;
    const box k = clip_box(dst);
    if (p.y < k.y0) {
        p.v0 += p.step_y * (k.y0 - p.y);
        height -= k.y0 - p.y;
        p.y = k.y0;
    }
    // Cut-off columns advance the source as well, and p.x moves last because both lines before
    // need its old value. With 8 columns shrunk to 4 at x = -1 and the clip at 0, u0 becomes
    // 196608: 3 columns remain, starting at source column 3.
    if (p.x < k.x0) {
        p.u0 += p.step_x * (k.x0 - p.x);
        width -= k.x0 - p.x;
        p.x = k.x0;
    }
    p.columns = std::min<int64_t>(width, k.x1 - p.x);
    p.rows = std::min<int64_t>(height, k.y1 - p.y);
    return p;
}

void vemo_stretch_blit(vemo_bitmap *src, vemo_bitmap *dst, int x, int y, int w, int h, int flags) {
    if (!src || !dst || w == 0 || h == 0) return;
    bool transparent = flags & 1;
    // Only this unscaled route can reach the screen descriptor or change depth; the check after it
    // stops both.
    if (w == src->width && h == src->height) {
        if (transparent)
            vemo_draw_sprite(src, dst, 0, 0, x, y, w, h);
        else
            vemo_blit(src, dst, 0, 0, x, y, w, h);
        return;
    }
    if (src->bits_per_pixel != dst->bits_per_pixel || !drawable(dst) || !drawable(src)) return;
    if (w < 0 || h < 0) return;

    const vemo_stretch_place p = vemo_stretch_placement(src, dst, x, y, w, h);
    const int64_t X = p.x, Y = p.y, W = p.columns, H = p.rows, U = p.u0, V = p.v0, xs = p.step_x,
                  ys = p.step_y;
    if (W <= 0 || H <= 0) return;

    for (int64_t r = 0; r < H; r++) {
        int srow = int((V + r * ys) >> 16);
        int drow = int(Y + r);
        if (src->bits_per_pixel == 8) {
            const uint8_t *s = src->rows[srow];
            uint8_t *d = dst->rows[drow] + X;
            for (int64_t i = 0; i < W; i++) {
                uint8_t c = s[(U + i * xs) >> 16];
                if (c || !transparent) d[i] = c;
            }
        } else {
            const uint32_t *s = vemo_row32(src, srow);
            uint32_t *d = vemo_row32(dst, drow) + X;
            for (int64_t i = 0; i < W; i++) {
                uint32_t c = s[(U + i * xs) >> 16];
                if (!transparent) {
                    d[i] = c;
                    continue;
                }
                uint32_t a = c >> 24;
                if (a == 0) continue;
                // The destination keeps its own alpha byte. Drawing 0x80FF0000 over 0xFF000000
                // gives red 255 x 128 / 255 = 128, so 0xFF800000 is stored.
                d[i] = (d[i] & 0xFF000000) | (a == 255 ? c & 0xFFFFFF : vemo_blend32(d[i], c, int(a)));
            }
        }
    }
}
