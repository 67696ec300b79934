// Console memory byte by byte: where each address is stored and what writing it sets off.
#include "hardware/memory.h"

#include "cart/cart.h"
#include "cart/data_area.h"
#include "framework/bitmap.h"
#include "hardware/console_state.h"
#include "hardware/registers.h"
#include "hardware/serial.h"
#include "hardware/video_banks.h"
#include "hardware/services.h"

// Maps a 16-bit address to whatever holds its byte: cart data, a bitmap's pixel pairs, a field of
// the state, or the RAM image. ruma7_peek and ruma7_poke test the regions from low to high, so
// each test relies on the ones before it having failed. A poke stores the RAM-image byte first and
// then updates the real storage, because register side effects such as update_map_mapping read
// that image. The page table and get_memcpy_byte give block copies a direct pointer to the same
// storage, so both routes must agree.
console_state pstate;

static_assert(REG_DRAW_PAL == RUMA7_ADDR_REGISTERS && REG_ROW_BITS + 16 == RUMA7_ADDR_GPIO);

namespace {

// A page gets a storage format only if its 256 bytes are all stored alike; PAGE_MIXED makes block
// copies go byte by byte. Upper memory starts as plain RAM until update_mem_section_formats sees a
// bank flag.
constexpr std::array<uint8_t, 256> initial_page_formats() {
    std::array<uint8_t, 256> f{};
    for (uint32_t p = 0; p < 256; p++) {
        const uint32_t a = p << 8;
        if (a < RUMA7_ADDR_MAP)
            f[p] = PAGE_SPRITES;
        else if (a < RUMA7_ADDR_SPRITE_FLAGS)
            f[p] = PAGE_MAP;
        else if (a < RUMA7_ADDR_GENERAL_RAM)
            f[p] = PAGE_MIXED;
        else if (a < RUMA7_ADDR_CART_DATA)
            f[p] = PAGE_RAM;
        else if (a < RUMA7_ADDR_SCREEN)
            f[p] = PAGE_MIXED;
        else if (a < RUMA7_ADDR_UPPER)
            f[p] = PAGE_SCREEN;
        else
            f[p] = PAGE_UPPER_RAM;
    }
    return f;
}

// Byte j of a 32-bit field (little-endian), and the field with that byte replaced.
inline int field_byte(int32_t field, int j) { return int((uint32_t(field) >> (8 * j)) & 0xff); }
// v must already be 0-255, since higher bits would spill into the next byte. Field 0x1234 with j =
// 1 and v = 0xab becomes 0xab34.
inline int32_t with_field_byte(int32_t field, int j, uint32_t v) {
    const uint32_t shift = 8u * uint32_t(j);
    return int32_t((uint32_t(field) & ~(0xffu << shift)) | v << shift);
}
// A signed 16-bit pair register (camera, line end): the low byte keeps the upper bits; the high
// byte is sign-extended and keeps the low byte.
inline int32_t with_low_byte(int32_t field, uint32_t v) { return with_field_byte(field, 0, v); }
// Field 5 with v = 0xff gives -256 + 5 = -251. The low byte is untouched, so the two halves may be
// poked in either order.
inline int32_t with_high_byte(int32_t field, uint32_t v) {
    return int32_t(int8_t(uint8_t(v))) * 256 + int32_t(uint32_t(field) & 0xff);
}

// ---- Registers 0x5f00-0x5f7f (hardware/registers.h). Registers without a field are their
// RAM-image byte.

// Whether address a is one of the n registers from reg on.
constexpr bool in_registers(uint32_t a, uint32_t reg, uint32_t n) { return a - reg < n; }

// Fields are wider than a byte, so reads cut them to 8 bits. Reading the field instead of the RAM
// image also shows changes made without a poke.
int peek_register(const console_state *s, uint32_t a) {
    if (in_registers(a, REG_DRAW_PAL, 16)) return s->draw_pal[a - REG_DRAW_PAL] & 0xff;
    if (in_registers(a, REG_DISPLAY_PAL, 16)) return s->display_pal[a - REG_DISPLAY_PAL] & 0xff;
    if (in_registers(a, REG_SECONDARY_PAL, 16)) return s->secondary_pal[a - REG_SECONDARY_PAL] & 0xff;
    if (in_registers(a, REG_CLIP, 4)) {
        const int32_t clip[4] = {s->clip_x0, s->clip_y0, s->clip_x1, s->clip_y1};
        return clip[a - REG_CLIP] & 0xff;
    }
    if (in_registers(a, REG_AUDIO_SPEED, 4)) return s->audio_fx[a - REG_AUDIO_SPEED] & 0xff;
    // a & 3 is the byte number only while both words start at a multiple of four. The comparison
    // picks word 0 (high) or 1 (low).
    if (in_registers(a, REG_RAND_HIGH, 8))
        return int((get_rand_seed(a >= REG_RAND_LOW) >> (8 * (a & 3))) & 0xff);
    if (in_registers(a, REG_BUTTONS, RUMA7_PLAYERS)) {
        const int32_t *held = s->btn_current[a - REG_BUTTONS];
        // The top two bits come from the stored byte; button bits are gathered from the live
        // state, so held buttons 0 and 4 alone add 0x11.
        int bits = s->ram[a] & 0xc0;
        for (int b = 0; b < RUMA7_BUTTONS; b++)
            if (held[b]) bits |= 1 << b;
        return bits;
    }
    switch (a) {
    case REG_PRINT_HOME_X:
        return s->print_home_x & 0xff;
    case REG_PEN_COLOUR:
        return s->pen_colour & 0xff;
    case REG_CURSOR_X:
        return s->cursor_x & 0xff;
    case REG_CURSOR_Y:
        return s->cursor_y & 0xff;
    case REG_CAMERA_X:
        return field_byte(s->camera_x, 0);
    case REG_CAMERA_X + 1:
        return field_byte(s->camera_x, 1);
    case REG_CAMERA_Y:
        return field_byte(s->camera_y, 0);
    case REG_CAMERA_Y + 1:
        return field_byte(s->camera_y, 1);
    case REG_SCREEN_MODE:
        return s->screen_mode & 0xff;
    case REG_FILL_PATTERN:
        return field_byte(s->fill_pattern, 0);
    case REG_FILL_PATTERN + 1:
        return field_byte(s->fill_pattern, 1);
    case REG_FILL_FLAGS:
        return field_byte(s->fill_pattern, 2);
    case REG_LINE_START:
        return s->line_start & 0xff;
    case REG_LINE_X:
        return field_byte(s->line_x, 0);
    case REG_LINE_X + 1:
        return field_byte(s->line_x, 1);
    case REG_LINE_Y:
        return field_byte(s->line_y, 0);
    case REG_LINE_Y + 1:
        return field_byte(s->line_y, 1);
    case REG_BITPLANE:
        return s->bitplane & 0xff;
    default:
        return s->ram[a];
    }
}

// Expects v already cut to 0-255 and the RAM-image byte already written, as ruma7_poke does.
// Fields therefore take v directly, and cases that only trigger a recalculation need not pass the
// value on.
void poke_register(console_state *s, uint32_t a, uint32_t v) {
    const int32_t iv = int32_t(v);
    if (in_registers(a, REG_DRAW_PAL, 16)) {
        s->draw_pal[a - REG_DRAW_PAL] = iv;
        return;
    }
    if (in_registers(a, REG_DISPLAY_PAL, 16)) {
        s->display_pal[a - REG_DISPLAY_PAL] = iv;
        if (v & 0x80) console_service.activate_extpal_glitch();
        return;
    }
    if (in_registers(a, REG_SECONDARY_PAL, 16)) {
        s->secondary_pal[a - REG_SECONDARY_PAL] = iv;
        return;
    }
    if (in_registers(a, REG_CLIP, 4)) {
        int32_t *clip[4] = {&s->clip_x0, &s->clip_y0, &s->clip_x1, &s->clip_y1};
        *clip[a - REG_CLIP] = iv;
        // Takes no value, so the new edge has to be in the state before the call.
        update_gfx_clipping();
        return;
    }
    if (in_registers(a, REG_AUDIO_SPEED, 4)) {
        ruma7_shared_store(s->audio_fx[a - REG_AUDIO_SPEED], iv); // the mixer reads it
        return;
    }
    if (in_registers(a, REG_RAND_HIGH, 8)) {
        // One byte of the random generator's high or low word.
        const int word = a >= REG_RAND_LOW;
        set_rand_seed(word, uint32_t(with_field_byte(int32_t(get_rand_seed(word)), int(a & 3), v)));
        return;
    }
    if (in_registers(a, REG_BUTTONS, RUMA7_PLAYERS)) {
        int32_t *held = s->btn_current[a - REG_BUTTONS];
        // Each button becomes exactly 0 or 1. Bits 6 and 7 are not copied here and stay in the RAM
        // image, where peek_register finds them.
        for (int b = 0; b < 6; b++)
            held[b] = int32_t(v >> b & 1);
        return;
    }
    switch (a) {
    case REG_PRINT_HOME_X:
        s->print_home_x = iv;
        break;
    case REG_PEN_COLOUR:
        s->pen_colour = iv;
        break;
    case REG_CURSOR_X:
        s->cursor_x = iv;
        break;
    case REG_CURSOR_Y:
        s->cursor_y = iv;
        break;
    case REG_CAMERA_X:
        s->camera_x = with_low_byte(s->camera_x, v);
        break;
    case REG_CAMERA_X + 1:
        s->camera_x = with_high_byte(s->camera_x, v);
        break;
    case REG_CAMERA_Y:
        s->camera_y = with_low_byte(s->camera_y, v);
        break;
    case REG_CAMERA_Y + 1:
        s->camera_y = with_high_byte(s->camera_y, v);
        break;
    case REG_SCREEN_MODE:
        s->screen_mode = iv;
        break;
    case REG_FILL_PATTERN:
    case REG_FILL_PATTERN + 1:
    case REG_FILL_FLAGS:
        // The three registers must be consecutive, because their distance from the first is the
        // byte number: pattern in bytes 0 and 1, flags in byte 2.
        s->fill_pattern = with_field_byte(s->fill_pattern, int(a - REG_FILL_PATTERN), v);
        break;
    case REG_COLOUR_MODE:
        s->colour_mode = iv;
        break;
    case REG_LINE_START:
        s->line_start = iv;
        break;
    case REG_LINE_X:
        s->line_x = with_low_byte(s->line_x, v);
        break;
    case REG_LINE_X + 1:
        s->line_x = with_high_byte(s->line_x, v);
        break;
    case REG_LINE_Y:
        s->line_y = with_low_byte(s->line_y, v);
        break;
    case REG_LINE_Y + 1:
        s->line_y = with_high_byte(s->line_y, v);
        break;
    case REG_SPRITE_WINDOW:
    case REG_SCREEN_WINDOW:
        // The window byte is already in the RAM image; selecting the same display again re-applies
        // the windows.
        set_draw_display(s->current_display);
        break;
    case REG_MAP_ADDR:
    case REG_MAP_WIDTH:
        update_map_mapping();
        break;
    case REG_COMPAT:
        // The mixer decides the serial sound stream's smoothing from this copy while it mixes.
        ruma7_shared_store(serial_hw.sound_compat, int32_t(v & 0xff));
        break;
    case REG_BITPLANE:
        s->bitplane = iv;
        // One byte carries both masks: 0x21 gives write mask 1 and read mask 2.
        s->write_mask = iv & 15;
        s->read_mask = iv >> 4;
        break;
    default:
        break; // the RAM-image byte is the register
    }
}

} // namespace

std::array<uint8_t, 256> mem_section = initial_page_formats();

// Call after a bank flag changes, or block copies would go to the wrong storage. Bank 2, for
// example, covers pages 0xc0-0xdf.
void update_mem_section_formats() {
    for (int k = 0; k < 4; k++) {
        const uint8_t format = pstate.bank_flag[k] ? uint8_t(PAGE_BANK0 + k) : uint8_t(PAGE_UPPER_RAM);
        for (int p = 0x80 + 32 * k; p < 0xa0 + 32 * k; p++)
            mem_section[p] = format;
    }
}

// Offsets are wrapped within the region and doubled for pixel formats: screen address 0x6041 leads
// to pixel bytes 130 and 131. Callers must not pass PAGE_MIXED, which would fall into the default
// case and get a RAM-image pointer, skipping cart data and register effects. On null they fall
// back to ruma7_peek and ruma7_poke.
uint8_t *get_memcpy_byte(console_state *state, ruma7_cart *cart, int format, int address) {
    const uint32_t a = uint32_t(address) & 0xffff;
    vemo_bitmap *b = nullptr;
    switch (format) {
    case PAGE_SPRITES:
        b = cart ? cart->sprite_source : nullptr;
        return b ? b->pixels + (a & 0x1fff) * 2 : nullptr;
    case PAGE_SCREEN:
        b = state ? state->draw_target : nullptr;
        return b ? b->pixels + ((a - RUMA7_ADDR_SCREEN) & 0x1fff) * 2 : nullptr;
    case PAGE_BANK0:
    case PAGE_BANK0 + 1:
    case PAGE_BANK0 + 2:
    case PAGE_BANK0 + 3:
        b = state ? state->video_bank[format - PAGE_BANK0] : nullptr;
        return b ? b->pixels + (a & 0x1fff) * 2 : nullptr;
    case PAGE_MAP:
        return cart ? cart->map->pixels + ((a - RUMA7_ADDR_MAP) & 0xfff) : nullptr;
    default:
        return state ? state->ram + a : nullptr;
    }
}

int ruma7_peek(console_state *state, const ruma7_cart *cart, int address) {
    const uint32_t a = uint32_t(address) & 0xffff;
    if (a < RUMA7_ADDR_DATA_END) {
        if (cart) return ruma7_cart_peek(cart, a);
        return state ? state->ram[a] : 0; // no cart record: the RAM image stands in
    }
    if (!state) return 0;
    if (a < RUMA7_ADDR_CART_DATA) return state->ram[a];
    // Four addresses share one value: 0x5e05 is byte 1 of value 1.
    if (a < RUMA7_ADDR_REGISTERS) return field_byte(state->cart_data_values[(a - RUMA7_ADDR_CART_DATA) >> 2], int(a & 3));
    if (a < RUMA7_ADDR_GPIO) return peek_register(state, a);
    if (a < RUMA7_ADDR_SCREEN) return state->ram[a]; // GPIO pins are their RAM-image bytes
    if (a < RUMA7_ADDR_UPPER) {
        const vemo_bitmap *t = state->draw_target;
        return t ? ruma7_pixel_pair_to_byte(t->pixels + (a - RUMA7_ADDR_SCREEN) * 2) : state->ram[a];
    }
    const uint32_t k = (a - RUMA7_ADDR_UPPER) / RUMA7_BANK_BYTES;
    const vemo_bitmap *bank = state->video_bank[k];
    // Address 0xa010 is bank 1, offset 0x10, so its pixels start at byte 32. A flagged bank
    // without a bitmap reads the RAM image.
    if (state->bank_flag[k] && bank) return ruma7_pixel_pair_to_byte(bank->pixels + (a & 0x1fff) * 2);
    return state->ram[a];
}

void ruma7_poke(console_state *state, ruma7_cart *cart, int address, int value) {
    const uint32_t a = uint32_t(address) & 0xffff;
    const uint32_t v = uint32_t(value) & 0xff;
    if (state) {
        // Must come before the store below, or a dropped write would still change the RAM image.
        if (state->reset_glitch_frames > 0 && a >= RUMA7_ADDR_GENERAL_RAM && a < RUMA7_ADDR_REGISTERS) return;
        state->ram[a] = uint8_t(v);
    }
    if (a < RUMA7_ADDR_DATA_END) {
        if (cart) ruma7_cart_poke(cart, a, v);
        return;
    }
    if (!state || a < RUMA7_ADDR_CART_DATA) return; // general RAM: the RAM image is the storage
    if (a < RUMA7_ADDR_REGISTERS) {
        int32_t &value32 = state->cart_data_values[(a - RUMA7_ADDR_CART_DATA) >> 2];
        const int32_t changed = with_field_byte(value32, int(a & 3), v);
        // Only a real change raises the flag, so rewriting the same value does not mark the data
        // as changed.
        if (changed != value32) {
            value32 = changed;
            state->cart_data_changed = 1;
        }
        return;
    }
    if (a < RUMA7_ADDR_GPIO) {
        poke_register(state, a, v);
        return;
    }
    if (a < RUMA7_ADDR_SCREEN) return; // GPIO pins: stored above
    if (a < RUMA7_ADDR_UPPER) {
        if (vemo_bitmap *t = state->draw_target) ruma7_byte_to_pixel_pair(t->pixels + (a - RUMA7_ADDR_SCREEN) * 2, v);
        return;
    }
    const uint32_t k = (a - RUMA7_ADDR_UPPER) / RUMA7_BANK_BYTES;
    vemo_bitmap *bank = state->video_bank[k];
    if (state->bank_flag[k] && bank) ruma7_byte_to_pixel_pair(bank->pixels + (a & 0x1fff) * 2, v);
}

// The address's fraction is dropped and a negative one wraps: -1.0 reads 0xffff. A byte of 200
// comes back as 200.0.
fix16 ruma7_peek_1(fix16 address) {
    const uint32_t a = uint32_t(address) >> 16;
    return fix16(uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int(a))) << 16);
}

// The second byte's address wraps from 0xffff to 0. Bytes 0xff, 0xff give 0xffff0000, which is
// -1.0.
fix16 ruma7_peek_2(fix16 address) {
    const uint32_t a = uint32_t(address) >> 16;
    const uint32_t b0 = uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int(a)));
    const uint32_t b1 = uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int((a + 1) & 0xffff)));
    return fix16((b0 | b1 << 8) << 16);
}

// Bytes 0x00, 0x80, 0x01, 0x00 combine to 0x00018000, which is 1.5, so fraction and whole part
// both come from memory.
fix16 ruma7_peek_4(fix16 address) {
    const uint32_t a = uint32_t(address) >> 16;
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; i++)
        v |= uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int((a + i) & 0xffff))) << (8 * i);
    return fix16(v);
}

// Reads cart->gfx, so call it while the record still exists. A draw target that is not this sheet
// is kept, and & 3 holds the display index in 0-3.
void ruma7_forget_cart(ruma7_cart *cart) {
    if (!cart || pstate.ram_cart != cart) return;
    pstate.ram_cart = nullptr;
    if (pstate.draw_target == cart->gfx) pstate.draw_target = pstate.display[pstate.current_display & 3];
}
