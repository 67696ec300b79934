// Draw state as drawing reads it: the fill-pattern field, the bitplane masks, the colour byte,
// and the pixel write rule that every pattern-aware primitive applies.
//
// The colour byte: the low nibble is drawn where the fill-pattern bit is 0, the high nibble where
// it is 1. The pixel write rule for pixel (x, y) of a target:
//   1. only inside the target's clip rectangle;
//   2. pattern bit b = bit (3 - (y & 3)) * 4 + (3 - (x & 3)) of the pattern (target coordinates);
//   3. b = 1 with the transparency flag set leaves the pixel alone;
//   4. n = the colour byte's nibble for b;
//   5. pixel = ((n & read mask & write mask) | (old & ~write mask)) & 15.
#pragma once

#include <cstdint>

#include "framework/bitmap.h"

struct vemo_rgb_palette;

// Flags above the 16 pattern bits of the fill-pattern field (0x5f33 shifted left by 16).
constexpr uint32_t FILLP_TRANSPARENT = 1u << 16; // pattern bits 1 leave pixels unchanged
constexpr uint32_t FILLP_SPRITE = 1u << 17;      // sprites, map tiles and textured lines use the pattern
constexpr uint32_t FILLP_SECONDARY = 1u << 18;   // pen colours go through the secondary palette

// The pattern bit of target pixel (x, y); bit 15 belongs to the top-left pixel of each 4x4 tile.
inline uint32_t fill_pattern_bit(uint32_t pattern, int64_t x, int64_t y) {
    return pattern >> ((3 - (y & 3)) * 4 + (3 - (x & 3))) & 1;
}

// A target's clip rectangle cut to the bitmap, so that no value set in the record directly can
// lead a write outside the pixels. x1 and y1 are exclusive; empty when x1 <= x0 or y1 <= y0.
struct gfx_clip {
    int x0, y0, x1, y1;
    bool holds(int64_t x, int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
gfx_clip gfx_clip_of(const vemo_bitmap *b);

// An 8-bit bitmap with a row table: the only kind the console primitives draw on.
inline bool gfx_drawable(const vemo_bitmap *b) { return b && b->bits_per_pixel == 8 && b->rows; }

// The bitplane masks of 0x5f5e as one pixel store: new = (n & rw) | (old & keep).
struct pixel_masks {
    uint8_t rw;   // read mask & write mask
    uint8_t keep; // bits the write mask leaves: ~write mask & 15
    uint8_t apply(uint8_t old, uint32_t n) const { return uint8_t((n & rw) | (old & keep)); }
};
pixel_masks pixel_masks_now(); // from pstate

// Steps 2-5 of the rule for one colour byte and fill-pattern field (the clip is the caller's).
struct pixel_rule {
    uint32_t pattern; // bits 0-15 the 4x4 pattern, FILLP_* flags above
    uint8_t lo, hi;   // the colour byte's nibbles
    pixel_masks masks;
    void write(uint8_t *p, int64_t x, int64_t y) const {
        const uint32_t b = fill_pattern_bit(pattern, x, y);
        if (b && (pattern & FILLP_TRANSPARENT)) return;
        *p = masks.apply(*p, b ? hi : lo);
    }
};
// For a colour byte and a fill-pattern field, with the masks of pstate.
pixel_rule pixel_rule_for(int colour, uint32_t pattern);

// A colour byte from a pen colour p (0-255) through the draw palette:
// (draw pal[p & 15] & 15) | (draw pal[p >> 4] & 15) << 4; with FILLP_SECONDARY set,
// the secondary palette entry of draw pal[p & 15] & 15.
int ruma7_colour_byte(int pen);

// Converters of whole bitmaps. Both do nothing unless the two have the same width and height;
// the same depth on both sides is a plain vemo_blit.
// 32 to 8 bits: each pixel becomes the index k, 0-15, whose colour (palette entry of
// display palette[k] & 0x8f) is nearest (sum of squared channel differences, first k wins).
void ruma7_convert_bitmap_to_screen_pal(vemo_bitmap *src, vemo_bitmap *dst, const vemo_rgb_palette *palette);
// 8 to 32 bits: opaque palette colours, with index 0 given alpha 0. 32 to 8 bits: the nearest
// of palette entries 0-15 and 128-143 to the pixel with its two low bits of every channel dropped.
void ruma7_convert_bitmap(vemo_bitmap *src, vemo_bitmap *dst, const vemo_rgb_palette *palette);

// The console's part of the run-time reset before every program run: registers 0x5f00-0x5f7f
// cleared (the print cursor row, both random-generator words and 0x5f37 kept), the sprite sheet,
// screen and map windows and the map width set, the upper banks back to byte storage, and the
// draw state at its start values (palettes, clip, pen colour 6, bitplane masks, tline precision).
void ruma7_reset_registers();
