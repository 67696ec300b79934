// The pixel write rule's inputs, the colour byte, and the palette converters.
#include "hardware/draw_state.h"

#include <algorithm>

#include "framework/fixmath.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "hardware/registers.h"
#include "hardware/video_banks.h"

// Clamping never swaps the order of two edges, so an empty rectangle (x1 <= x0) stays empty. On a
// 128-wide bitmap a clip of -5 to 200 becomes 0 to 128. The bitmap must not be null.
gfx_clip gfx_clip_of(const vemo_bitmap *b) {
    gfx_clip c;
    c.x0 = std::clamp(b->clip_x0, 0, b->width);
    c.x1 = std::clamp(b->clip_x1, 0, b->width);
    c.y0 = std::clamp(b->clip_y0, 0, b->height);
    c.y1 = std::clamp(b->clip_y1, 0, b->height);
    return c;
}

// The fields are 32-bit integers, so each is cut to its nibble first. A write mask of 3 with a
// read mask of 15 gives rw = 3 and keep = 12: bits 0-1 come from the new colour, bits 2-3 from the
// old pixel.
pixel_masks pixel_masks_now() {
    const uint32_t w = uint32_t(pstate.write_mask) & 15, r = uint32_t(pstate.read_mask) & 15;
    return {uint8_t(r & w), uint8_t(~w & 15)};
}

// Colour 0x1c gives lo = 12 and hi = 1. The masks are copied here, so a later change in pstate
// does not reach a rule already built.
pixel_rule pixel_rule_for(int colour, uint32_t pattern) {
    return {pattern, uint8_t(colour & 15), uint8_t((colour >> 4) & 15), pixel_masks_now()};
}

// Only the low byte of the pen counts. With pal[6] = 6 and pal[0] = 0x10, pen 6 gives lo = 6, and
// 0x10 << 4 loses its set bit in the & 0xff, so the result is 0x06.
int ruma7_colour_byte(int pen) {
    const uint32_t p = uint32_t(pen) & 0xff;
    const uint32_t lo = uint32_t(pstate.draw_pal[p & 15]) & 15;
    if (uint32_t(pstate.fill_pattern) & FILLP_SECONDARY)
        return int(uint32_t(pstate.secondary_pal[lo]) & 0xff);
    return int(lo | (uint32_t(pstate.draw_pal[p >> 4]) << 4 & 0xff));
}

namespace {

bool same_size(const vemo_bitmap *a, const vemo_bitmap *b) {
    return a && b && a->rows && b->rows && a->width == b->width && a->height == b->height;
}

// Bits 24-31 of the pixel are ignored. The largest sum is 3 * 255 * 255 = 195075, well within an
// int.
uint32_t distance(uint32_t pixel, const uint8_t *rgb) {
    const int dr = int(pixel >> 16 & 0xff) - rgb[0];
    const int dg = int(pixel >> 8 & 0xff) - rgb[1];
    const int db = int(pixel & 0xff) - rgb[2];
    return uint32_t(dr * dr + dg * dg + db * db);
}

} // namespace

void ruma7_convert_bitmap_to_screen_pal(vemo_bitmap *src, vemo_bitmap *dst, const vemo_rgb_palette *palette) {
    if (!same_size(src, dst) || !palette) return;
    if (src->bits_per_pixel == dst->bits_per_pixel) {
        vemo_blit(src, dst, 0, 0, 0, 0, src->width, src->height);
        return;
    }
    if (src->bits_per_pixel != 32 || dst->bits_per_pixel != 8) return;
    // The 16 candidate colours are looked up once, before the pixel loops. The mask 0x8f keeps bit
    // 7 and the low nibble, so a display palette value selects entry 0-15 or 128-143.
    const uint8_t *entry[16];
    for (int k = 0; k < 16; k++)
        entry[k] = palette->rgb[uint32_t(pstate.display_pal[k]) & 0x8f];
    for (int y = 0; y < src->height; y++) {
        const uint32_t *s = vemo_row32(src, y);
        uint8_t *d = vemo_row8(dst, y);
        for (int x = 0; x < src->width; x++) {
            int best = 0;
            uint32_t best_d = distance(s[x], entry[0]);
            for (int k = 1; k < 16; k++)
                if (const uint32_t dk = distance(s[x], entry[k]); dk < best_d) best = k, best_d = dk;
            d[x] = uint8_t(best);
        }
    }
}

void ruma7_convert_bitmap(vemo_bitmap *src, vemo_bitmap *dst, const vemo_rgb_palette *palette) {
    if (!same_size(src, dst) || !palette) return;
    const int from = src->bits_per_pixel, to = dst->bits_per_pixel;
    if (from == to) {
        vemo_blit(src, dst, 0, 0, 0, 0, src->width, src->height);
        return;
    }
    if (from == 8 && to == 32) {
        for (int y = 0; y < src->height; y++) {
            const uint8_t *s = vemo_row8(src, y);
            uint32_t *d = vemo_row32(dst, y);
            for (int x = 0; x < src->width; x++) {
                // The source byte is used unmasked, so the palette needs a colour for every value
                // the bitmap holds.
                const uint8_t *e = palette->rgb[s[x]];
                const uint32_t rgb = uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
                // Index 0 keeps its palette colour in the low 24 bits; only its alpha differs.
                d[x] = s[x] ? 0xff000000u | rgb : rgb;
            }
        }
        return;
    }
    if (from != 32 || to != 8) return;
    // Pictures have long runs of one colour: the search is skipped while the reduced colour
    // repeats, across rows too; the first pixel compares with colour 0 and index 0.
    uint32_t last = 0;
    uint8_t index = 0;
    for (int y = 0; y < src->height; y++) {
        const uint32_t *s = vemo_row32(src, y);
        uint8_t *d = vemo_row8(dst, y);
        for (int x = 0; x < src->width; x++) {
            // The mask also covers alpha, so 0xff1d2b53 becomes 0xfc1c2850. Opaque black becomes
            // 0xfc000000, which differs from the initial 0 and is therefore searched; a pixel of 0
            // takes index 0 without a search.
            const uint32_t g = s[x] & 0xfcfcfcfcu;
            if (g != last) {
                last = g;
                uint32_t best_d = UINT32_MAX;
                for (int i = 0; i < 32; i++) {
                    // Steps 0-15 map to themselves and 16-31 to 128-143. On a tie the strict
                    // comparison keeps the earlier entry.
                    const int k = i < 16 ? i : 128 + i - 16;
                    if (const uint32_t dk = distance(g, palette->rgb[k]); dk < best_d)
                        index = uint8_t(k), best_d = dk;
                }
            }
            d[x] = index;
        }
    }
}

void ruma7_reset_registers() {
    static constexpr int32_t secondary[16] = {0x00, 0x01, 0x12, 0x13, 0x24, 0x15, 0xd6, 0x67,
                                              0x48, 0x49, 0x9a, 0x3b, 0xdc, 0x5d, 0x8e, 0xef};
    console_state &s = pstate;
    // These values lie in the range cleared below, so they must be read before the memset and put
    // back after it.
    const int32_t cursor_y = s.cursor_y;
    const uint32_t seed_hi = get_rand_seed(0), seed_lo = get_rand_seed(1);
    const uint8_t kept = s.ram[REG_RESET_KEPT];

    // Clearing through the memory operation keeps the RAM image and the decoded fields in step. It
    // has to precede the field assignments further down, which it would otherwise undo.
    ruma7_memset(&s, s.ram_cart, RUMA7_ADDR_REGISTERS, 0, 0x80);
    ruma7_poke(&s, s.ram_cart, REG_SPRITE_WINDOW, 0x00); // sprite sheet at 0x0000
    ruma7_poke(&s, s.ram_cart, REG_SCREEN_WINDOW, 0x60); // screen at 0x6000
    ruma7_poke(&s, s.ram_cart, REG_MAP_ADDR, 0x20);      // map at 0x2000
    ruma7_poke(&s, s.ram_cart, REG_MAP_WIDTH, 0x80);     // map width 128
    for (int k = 0; k < 4; k++)
        set_high_vidmem_mode(k, 0);
    update_mem_section_formats();

    s.cursor_y = cursor_y;
    set_rand_seed(0, seed_hi);
    set_rand_seed(1, seed_lo);
    s.ram[REG_RESET_KEPT] = kept;

    for (int i = 0; i < 16; i++) {
        s.draw_pal[i] = s.display_pal[i] = i;
        s.secondary_pal[i] = secondary[i];
    }
    // Bit 4 makes map tile copies skip colour 0 when they use this palette, while
    // ruma7_colour_byte masks it off and still draws colour 0.
    s.draw_pal[0] = 0x10;
    s.clip_x0 = s.clip_y0 = 0;
    // The right and lower edges are exclusive, so 128 takes in the last column and row, 127.
    s.clip_x1 = s.clip_y1 = 128;
    s.pen_colour = 6;
    s.cursor_x = s.print_home_x = 0;
    s.camera_x = s.camera_y = 0;
    s.screen_mode = 0;
    s.bitplane = 0xff;
    // With both masks at 15, pixel_masks_now gives rw = 15 and keep = 0: a write replaces the
    // whole nibble.
    s.write_mask = s.read_mask = 15;
    s.fill_pattern = 0;
    s.line_start = 0;
    s.tline_precision = 13;
    // This comes last, when the clip fields hold their new values.
    update_gfx_clipping();
}
