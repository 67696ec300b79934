// Displays, video banks and the window registers.
#include "hardware/video_banks.h"

#include "cart/cart.h"
#include "framework/bitmap.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "hardware/registers.h"
#include "hardware/services.h"
#include "framework/services.h"

// Keeps the surfaces that drawing reads and writes. Once they exist, the window registers pick a
// sprite source and a draw target, switching on a video bank when a register names one. A bank's
// contents live either in RAM, two pixels a byte, or in its bitmap, one pixel a byte, and
// bank_flag tells which; a switch converts them and refreshes the memory section formats.
int ruma7_create_console_surfaces() {
    bool ok = true;
    for (int i = 0; i < 4; i++) {
        pstate.display[i] = vemo_create_bitmap(128, 128, 8);
        pstate.video_bank[i] = vemo_create_bitmap(128, 128, 8);
        ok = ok && pstate.display[i] && pstate.video_bank[i];
    }
    if (!ok) {
        ruma7_destroy_console_surfaces();
        return -1;
    }
    pstate.draw_target = pstate.display[0];
    return 0;
}

void ruma7_destroy_console_surfaces() {
    for (int i = 0; i < 4; i++) {
        pstate.display[i] = vemo_destroy_bitmap(pstate.display[i]);
        pstate.video_bank[i] = vemo_destroy_bitmap(pstate.video_bank[i]);
        pstate.bank_flag[i] = 0;
    }
    pstate.draw_target = nullptr;
    // The sprite source may point at a display or bank bitmap just destroyed, so it goes back to
    // the cart's own sheet.
    if (pstate.ram_cart) pstate.ram_cart->sprite_source = pstate.ram_cart->gfx;
    update_mem_section_formats();
}

int set_high_vidmem_mode(int bank, int mode) {
    if (bank < 0 || bank > 3) return 0;
    vemo_bitmap *b = pstate.video_bank[bank];
    int m = mode != 0 && b;
    // A map start in upper memory keeps every bank from it upward as bytes.
    const uint32_t map_start = uint32_t(pstate.ram[REG_MAP_ADDR]) << 8;
    const uint32_t bank_last = RUMA7_ADDR_UPPER + RUMA7_BANK_BYTES * uint32_t(bank + 1) - 1;
    // Testing the bank's last byte means a map that starts in the middle of a bank keeps that
    // whole bank as bytes.
    if (map_start >= RUMA7_ADDR_UPPER && bank_last >= map_start) m = 0;

    const int flag = pstate.bank_flag[bank] != 0;
    uint8_t *ram = pstate.ram + RUMA7_ADDR_UPPER + RUMA7_BANK_BYTES * uint32_t(bank);
    // The low nibble is the left pixel: byte 0x3a becomes pixels 10 and 3, and the other branch
    // packs them back the same way.
    if (m && !flag) {
        for (int i = 0; i < 0x2000; i++) {
            b->pixels[2 * i] = ram[i] & 15;
            b->pixels[2 * i + 1] = ram[i] >> 4;
        }
    } else if (!m && flag && b) {
        for (int i = 0; i < 0x2000; i++)
            ram[i] = uint8_t((b->pixels[2 * i] & 15) | b->pixels[2 * i + 1] << 4);
    }
    if (m != flag) {
        pstate.bank_flag[bank] = m;
        update_mem_section_formats();
        vemo_spend_cpu(1024);
    }
    return m;
}

void update_gfx_clipping() {
    if (pstate.ram_cart && pstate.ram_cart->gfx) vemo_reset_clip(pstate.ram_cart->gfx);
    if (vemo_bitmap *t = pstate.draw_target) {
        vemo_reset_clip(t);
        vemo_set_clip(t, pstate.clip_x0, pstate.clip_y0, pstate.clip_x1, pstate.clip_y1);
    }
}

int get_number_of_displays() {
    if (console_service.tv_frame()) return 1;
    const vemo_bitmap *page = console_service.back_page();
    if (!page) return 1;
    // Whole 128-pixel tiles count: a 300x256 page gives 2 * 2 = 4.
    const int n = (page->width / 128) * (page->height / 128);
    return n < 1 ? 1 : n > 4 ? 4 : n;
}

namespace {
// 0x80, 0xa0, 0xc0, 0xe0 name a video bank; -1 for every other window byte.
int window_bank(int w) { return (w & ~0x60) == 0x80 ? (w - 0x80) >> 5 : -1; }
} // namespace

vemo_bitmap *set_draw_display(int n) {
    n = n < 0 ? 0 : n > 3 ? 3 : n;
    pstate.current_display = n;
    ruma7_cart *cart = pstate.ram_cart;
    vemo_bitmap *sheet = cart ? cart->gfx : nullptr;
    vemo_bitmap *display = pstate.display[n];

    const int sw = pstate.ram[REG_SPRITE_WINDOW];
    vemo_bitmap *source = sheet;
    // Window byte 0xa0 names bank 1, as (0xa0 - 0x80) >> 5 = 1. If the map keeps that bank as
    // bytes, the sheet stays the source.
    if (sw == 0x60 && display)
        source = display;
    else if (const int k = window_bank(sw); k >= 0 && set_high_vidmem_mode(k, 1))
        source = pstate.video_bank[k];
    if (cart) cart->sprite_source = source;

    const int tw = pstate.ram[REG_SCREEN_WINDOW];
    vemo_bitmap *target = display;
    if (tw == 0 && sheet)
        target = sheet;
    else if (const int k = window_bank(tw); k >= 0 && set_high_vidmem_mode(k, 1))
        target = pstate.video_bank[k];
    pstate.draw_target = target;

    // Must follow the assignment of draw_target, whose clip it sets. When the sheet is the target,
    // its full clip is replaced by the draw clip.
    update_gfx_clipping();
    return target;
}

vemo_bitmap *select_video_memory(int window, vemo_bitmap *fallback) {
    if (window == 0) return pstate.ram_cart ? pstate.ram_cart->gfx : fallback;
    if (window == 0x60) return pstate.display[pstate.current_display & 3];
    if (const int k = window_bank(window); k >= 0 && set_high_vidmem_mode(k, 1)) return pstate.video_bank[k];
    return fallback;
}
