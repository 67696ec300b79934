// Palettes: conversion between pixel depths, nearest colours and palette mixing.
#include <algorithm>
#include <cstring>

#include "framework/bitmap.h"
#include "framework/bitmap_internal.h"

using namespace vemo_raster;

vemo_rgb_palette *vemo_palette;

namespace {

int distance(const uint8_t *entry, int r, int g, int b) {
    int dr = r - entry[0], dg = g - entry[1], db = b - entry[2];
    return dr * dr + dg * dg + db * db;
}

// First entry closer than `near_enough`, else the first of the smallest distance.
int nearest(const vemo_rgb_palette *p, int r, int g, int b, int near_enough) {
    int best = 0, best_d = INT32_MAX;
    for (int i = 0; i < 256; i++) {
        int d = distance(p->rgb[i], r, g, b);
        if (d < near_enough) return i;
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

} // namespace

void vemo_set_palette(const vemo_rgb_palette *palette) {
    if (!palette || !vemo_palette || palette == vemo_palette) return;
    std::memcpy(vemo_palette, palette, sizeof(vemo_rgb_palette));
}

void vemo_convert_bitmap(vemo_bitmap *src, vemo_bitmap *dst, const vemo_rgb_palette *palette) {
    if (!src || !dst || src->width != dst->width || src->height != dst->height) return;
    if (src->bits_per_pixel == dst->bits_per_pixel) {
        vemo_blit(src, dst, 0, 0, 0, 0, src->width, src->height);
        return;
    }
    if (!palette || !drawable(src) || !drawable(dst)) return;
    if (src->bits_per_pixel == 8) {
        // 8 to 32 bits: the whole bitmap; index 0 keeps its colour bytes but gets alpha 0.
        for (int y = 0; y < src->height; y++) {
            const uint8_t *s = src->rows[y];
            uint32_t *d = vemo_row32(dst, y);
            for (int x = 0; x < src->width; x++) {
                const uint8_t *e = palette->rgb[s[x]];
                uint32_t rgb = uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
                d[x] = (s[x] ? 0xFF000000u : 0) | rgb;
            }
        }
        return;
    }
    // 32 to 8 bits, pixel by pixel through both clip rectangles; alpha is ignored.
    for (int y = 0; y < src->height; y++)
        for (int x = 0; x < src->width; x++) {
            uint32_t c = uint32_t(vemo_getpixel(src, x, y));
            int i = nearest(palette, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 27);
            vemo_putpixel(dst, x, y, i);
        }
}

int vemo_find_colour(int red, int green, int blue, const vemo_rgb_palette *palette) {
    if (!palette) return 0;
    // Clamped so that squares of far-off values cannot overflow.
    red = std::clamp(red, -1024, 1024);
    green = std::clamp(green, -1024, 1024);
    blue = std::clamp(blue, -1024, 1024);
    return nearest(palette, red, green, blue, 1);
}

void vemo_fade_palette_moment(const vemo_rgb_palette *a, const vemo_rgb_palette *b, int t) {
    if (!a || !b || !vemo_palette) return;
    t = std::clamp(t, 0, 256);
    auto *pa = reinterpret_cast<const uint8_t *>(a), *pb = reinterpret_cast<const uint8_t *>(b);
    auto *out = reinterpret_cast<uint8_t *>(vemo_palette);
    for (int i = 0; i < 768; i++) out[i] = uint8_t(((256 - t) * pa[i] >> 8) + (t * pb[i] >> 8));
    vemo_set_palette(vemo_palette);
}

void vemo_draw_texture(...) {}
