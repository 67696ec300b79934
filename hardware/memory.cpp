// Console memory byte by byte: where each address is stored and what writing it sets off.
#include "hardware/memory.h"

#include "cart/cart.h"
#include "framework/bitmap.h"
#include "hardware/console_state.h"
#include "hardware/video_banks.h"
#include "script/console_hooks.h"

console_state pstate;
console_runtime_hooks console_hooks;

namespace {

constexpr std::array<uint8_t, 256> initial_page_formats() {
    std::array<uint8_t, 256> f{};
    for (int p = 0; p < 256; p++) {
        if (p < 0x20)
            f[p] = 1;
        else if (p < 0x30)
            f[p] = 8;
        else if (p < 0x43)
            f[p] = 0;
        else if (p < 0x5e)
            f[p] = 9;
        else if (p < 0x60)
            f[p] = 0;
        else if (p < 0x80)
            f[p] = 2;
        else
            f[p] = 10;
    }
    return f;
}

// A destroyed RAM-side cart must not stay reachable from the console. The draw target may be
// its sprite sheet (screen window 0): fall back to the current display then.
void forget_ram_cart(ruma7_cart *cart) {
    if (!cart || pstate.ram_cart != cart) return;
    pstate.ram_cart = nullptr;
    if (pstate.draw_target == cart->gfx) pstate.draw_target = pstate.display[pstate.current_display & 3];
}

struct forget_hook_installer {
    forget_hook_installer() { ruma7_cart_forget_hook = forget_ram_cart; }
} install_forget_hook;

inline uint8_t pair_to_byte_sprite(const uint8_t *p) { return uint8_t(p[0] + p[1] * 16); }
inline uint8_t pair_to_byte_screen(const uint8_t *p) { return uint8_t((p[0] & 15) | (p[1] & 15) << 4); }
inline void byte_to_pair(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v & 15);
    p[1] = uint8_t(v >> 4);
}

// Byte j of a 32-bit field (little-endian), and the field with that byte replaced.
inline int field_byte(int32_t field, int j) { return int((uint32_t(field) >> (8 * j)) & 0xff); }
inline int32_t with_field_byte(int32_t field, int j, uint32_t v) {
    const uint32_t shift = 8u * uint32_t(j);
    return int32_t((uint32_t(field) & ~(0xffu << shift)) | v << shift);
}
// A signed 16-bit pair register (camera, line end): the low byte keeps the upper bits; the high
// byte is sign-extended and keeps the low byte.
inline int32_t with_low_byte(int32_t field, uint32_t v) { return with_field_byte(field, 0, v); }
inline int32_t with_high_byte(int32_t field, uint32_t v) {
    return int32_t(int8_t(uint8_t(v))) * 256 + int32_t(uint32_t(field) & 0xff);
}

// ---- The cart's data area, 0x0000-0x42ff.

int peek_cart(const ruma7_cart *cart, uint32_t a) {
    if (a < 0x2000) {
        const vemo_bitmap *src = cart->sprite_source;
        return src ? pair_to_byte_sprite(src->pixels + a * 2) : 0;
    }
    if (a < 0x3000) return cart->map->pixels[a - 0x2000];
    if (a < 0x3100) return cart->sprite_flags[a - 0x3000] & 0xff;
    if (a < 0x3200) {
        const uint32_t i = (a - 0x3100) >> 2, c = a & 3;
        return (cart->music[i][c] & 0x7f) | ((cart->pattern_flags[i] >> c & 1) << 7);
    }
    const sfx_record &s = cart->sfx[(a - 0x3200) / 68];
    const uint32_t j = (a - 0x3200) % 68;
    if (j < 64) {
        const sfx_note &n = s.notes[j / 2];
        if ((j & 1) == 0) return int((uint32_t(n.pitch) | uint32_t(n.waveform) << 6) & 0xff);
        return ((n.waveform & 4) >> 2) | (n.volume & 7) << 1 | (n.effect & 7) << 4 | (n.custom & 0x80);
    }
    if (j == 64) return (s.filters & 0xfe) | (s.editor & 1);
    if (j == 65) return s.speed & 0xff;
    if (j == 66) return s.loop_start & 0xff;
    return s.loop_end & 0xff;
}

void poke_cart(ruma7_cart *cart, uint32_t a, uint32_t v) {
    if (a < 0x2000) {
        if (vemo_bitmap *src = cart->sprite_source) byte_to_pair(src->pixels + a * 2, v);
        // The shared half: console byte 0x1000 + i is map cell 4096 + i.
        if (a >= 0x1000) cart->map->pixels[a] = uint8_t(v);
        return;
    }
    if (a < 0x3000) {
        cart->map->pixels[a - 0x2000] = uint8_t(v);
        return;
    }
    if (a < 0x3100) {
        cart->sprite_flags[a - 0x3000] = int32_t(v);
        return;
    }
    // Sound data: the mixer reads these fields while we write them.
    if (a < 0x3200) {
        const uint32_t i = (a - 0x3100) >> 2, c = a & 3;
        ruma7_shared_store(cart->music[i][c], int32_t(v & 0x7f));
        const uint32_t flags = (uint32_t(cart->pattern_flags[i]) & ~(1u << c)) | (v >> 7) << c;
        ruma7_shared_store(cart->pattern_flags[i], int32_t(flags));
        return;
    }
    sfx_record &s = cart->sfx[(a - 0x3200) / 68];
    const uint32_t j = (a - 0x3200) % 68;
    if (j < 64) {
        sfx_note &n = s.notes[j / 2];
        if ((j & 1) == 0) {
            ruma7_shared_store(n.pitch, int32_t(v & 0x3f));
            ruma7_shared_store(n.waveform, int32_t((n.waveform & 4) | v >> 6));
        } else {
            ruma7_shared_store(n.waveform, int32_t((n.waveform & 3) | (v & 1) << 2));
            ruma7_shared_store(n.volume, int32_t((v >> 1) & 7));
            ruma7_shared_store(n.effect, int32_t((v >> 4) & 7));
            ruma7_shared_store(n.custom, int32_t(v & 0x80));
        }
    } else if (j == 64) {
        ruma7_shared_store(s.filters, int32_t(v & 0xfe));
        ruma7_shared_store(s.editor, int32_t(v & 1));
    } else if (j == 65) {
        ruma7_shared_store(s.speed, int32_t(v));
    } else if (j == 66) {
        ruma7_shared_store(s.loop_start, int32_t(v));
    } else {
        ruma7_shared_store(s.loop_end, int32_t(v));
    }
}

// ---- Registers 0x5f00-0x5f7f. Registers without a field are their RAM-image byte.

int peek_register(const console_state *s, uint32_t a) {
    const uint32_t r = a - 0x5f00;
    if (r < 0x10) return s->draw_pal[r] & 0xff;
    if (r < 0x20) return s->display_pal[r - 0x10] & 0xff;
    if (r >= 0x60 && r < 0x70) return s->secondary_pal[r - 0x60] & 0xff;
    if (r >= 0x20 && r < 0x24) {
        const int32_t clip[4] = {s->clip_x0, s->clip_y0, s->clip_x1, s->clip_y1};
        return clip[r - 0x20] & 0xff;
    }
    if (r >= 0x40 && r < 0x44) return s->audio_fx[r - 0x40] & 0xff;
    if (r >= 0x44 && r < 0x4c) return int((get_rand_seed(r >= 0x48) >> (8 * (r & 3))) & 0xff);
    if (r >= 0x4c && r < 0x54) {
        const int32_t *held = s->btn_current[r - 0x4c];
        int bits = s->ram[a] & 0xc0;
        for (int b = 0; b < RUMA7_BUTTONS; b++)
            if (held[b]) bits |= 1 << b;
        return bits;
    }
    switch (r) {
    case 0x24:
        return s->print_home_x & 0xff;
    case 0x25:
        return s->pen_colour & 0xff;
    case 0x26:
        return s->cursor_x & 0xff;
    case 0x27:
        return s->cursor_y & 0xff;
    case 0x28:
        return field_byte(s->camera_x, 0);
    case 0x29:
        return field_byte(s->camera_x, 1);
    case 0x2a:
        return field_byte(s->camera_y, 0);
    case 0x2b:
        return field_byte(s->camera_y, 1);
    case 0x2c:
        return s->screen_mode & 0xff;
    case 0x31:
        return field_byte(s->fill_pattern, 0);
    case 0x32:
        return field_byte(s->fill_pattern, 1);
    case 0x33:
        return field_byte(s->fill_pattern, 2);
    case 0x35:
        return s->line_start & 0xff;
    case 0x3c:
        return field_byte(s->line_x, 0);
    case 0x3d:
        return field_byte(s->line_x, 1);
    case 0x3e:
        return field_byte(s->line_y, 0);
    case 0x3f:
        return field_byte(s->line_y, 1);
    case 0x5e:
        return s->bitplane & 0xff;
    default:
        return s->ram[a];
    }
}

void poke_register(console_state *s, uint32_t a, uint32_t v) {
    const uint32_t r = a - 0x5f00;
    const int32_t iv = int32_t(v);
    if (r < 0x10) {
        s->draw_pal[r] = iv;
        return;
    }
    if (r < 0x20) {
        s->display_pal[r - 0x10] = iv;
        if ((v & 0x80) && console_hooks.activate_extpal_glitch) console_hooks.activate_extpal_glitch();
        return;
    }
    if (r >= 0x60 && r < 0x70) {
        s->secondary_pal[r - 0x60] = iv;
        return;
    }
    if (r >= 0x20 && r < 0x24) {
        int32_t *clip[4] = {&s->clip_x0, &s->clip_y0, &s->clip_x1, &s->clip_y1};
        *clip[r - 0x20] = iv;
        update_gfx_clipping();
        return;
    }
    if (r >= 0x40 && r < 0x44) {
        ruma7_shared_store(s->audio_fx[r - 0x40], iv); // the mixer reads it
        return;
    }
    if (r >= 0x44 && r < 0x4c) {
        // One byte of the random generator's high (0x5f44) or low (0x5f48) word.
        const int word = r >= 0x48;
        set_rand_seed(word, uint32_t(with_field_byte(int32_t(get_rand_seed(word)), int(r & 3), v)));
        return;
    }
    if (r >= 0x4c && r < 0x54) {
        int32_t *held = s->btn_current[r - 0x4c];
        for (int b = 0; b < 6; b++)
            held[b] = int32_t(v >> b & 1);
        return;
    }
    switch (r) {
    case 0x24:
        s->print_home_x = iv;
        break;
    case 0x25:
        s->pen_colour = iv;
        break;
    case 0x26:
        s->cursor_x = iv;
        break;
    case 0x27:
        s->cursor_y = iv;
        break;
    case 0x28:
        s->camera_x = with_low_byte(s->camera_x, v);
        break;
    case 0x29:
        s->camera_x = with_high_byte(s->camera_x, v);
        break;
    case 0x2a:
        s->camera_y = with_low_byte(s->camera_y, v);
        break;
    case 0x2b:
        s->camera_y = with_high_byte(s->camera_y, v);
        break;
    case 0x2c:
        s->screen_mode = iv;
        break;
    case 0x31:
    case 0x32:
    case 0x33:
        s->fill_pattern = with_field_byte(s->fill_pattern, int(r - 0x31), v);
        break;
    case 0x34:
        s->colour_mode = iv;
        break;
    case 0x35:
        s->line_start = iv;
        break;
    case 0x3c:
        s->line_x = with_low_byte(s->line_x, v);
        break;
    case 0x3d:
        s->line_x = with_high_byte(s->line_x, v);
        break;
    case 0x3e:
        s->line_y = with_low_byte(s->line_y, v);
        break;
    case 0x3f:
        s->line_y = with_high_byte(s->line_y, v);
        break;
    case 0x54:
    case 0x55:
        set_draw_display(s->current_display);
        break;
    case 0x56:
    case 0x57:
        update_map_mapping();
        break;
    case 0x5e:
        s->bitplane = iv;
        s->write_mask = iv & 15;
        s->read_mask = iv >> 4;
        break;
    default:
        break; // the RAM-image byte is the register
    }
}

} // namespace

std::array<uint8_t, 256> mem_section = initial_page_formats();

void update_mem_section_formats() {
    for (int k = 0; k < 4; k++) {
        const uint8_t format = pstate.bank_flag[k] ? uint8_t(4 + k) : uint8_t(10);
        for (int p = 0x80 + 32 * k; p < 0xa0 + 32 * k; p++)
            mem_section[p] = format;
    }
}

uint8_t *get_memcpy_byte(console_state *state, ruma7_cart *cart, int format, int address) {
    const uint32_t a = uint32_t(address) & 0xffff;
    vemo_bitmap *b = nullptr;
    switch (format) {
    case 1:
        b = cart ? cart->sprite_source : nullptr;
        return b ? b->pixels + (a & 0x1fff) * 2 : nullptr;
    case 2:
        b = state ? state->draw_target : nullptr;
        return b ? b->pixels + ((a - 0x6000) & 0x1fff) * 2 : nullptr;
    case 4:
    case 5:
    case 6:
    case 7:
        b = state ? state->video_bank[format - 4] : nullptr;
        return b ? b->pixels + (a & 0x1fff) * 2 : nullptr;
    case 8:
        return cart ? cart->map->pixels + ((a - 0x2000) & 0xfff) : nullptr;
    default:
        return state ? state->ram + a : nullptr;
    }
}

int ruma7_peek(console_state *state, const ruma7_cart *cart, int address) {
    const uint32_t a = uint32_t(address) & 0xffff;
    if (a < 0x4300) {
        if (cart) return peek_cart(cart, a);
        return state ? state->ram[a] : 0; // no cart record: the RAM image stands in
    }
    if (!state) return 0;
    if (a < 0x5e00) return state->ram[a];
    if (a < 0x5f00) return field_byte(state->cdata[(a - 0x5e00) >> 2], int(a & 3));
    if (a < 0x5f80) return peek_register(state, a);
    if (a < 0x6000) return state->ram[a]; // GPIO pins are their RAM-image bytes
    if (a < 0x8000) {
        const vemo_bitmap *t = state->draw_target;
        return t ? pair_to_byte_screen(t->pixels + (a - 0x6000) * 2) : state->ram[a];
    }
    const uint32_t k = (a - 0x8000) >> 13;
    const vemo_bitmap *bank = state->video_bank[k];
    if (state->bank_flag[k] && bank) return pair_to_byte_screen(bank->pixels + (a & 0x1fff) * 2);
    return state->ram[a];
}

void ruma7_poke(console_state *state, ruma7_cart *cart, int address, int value) {
    const uint32_t a = uint32_t(address) & 0xffff;
    const uint32_t v = uint32_t(value) & 0xff;
    if (state) {
        if (state->reset_glitch_frames > 0 && a >= 0x4300 && a < 0x5f00) return;
        state->ram[a] = uint8_t(v);
    }
    if (a < 0x4300) {
        if (cart) poke_cart(cart, a, v);
        return;
    }
    if (!state || a < 0x5e00) return; // general RAM: the RAM image is the storage
    if (a < 0x5f00) {
        int32_t &value32 = state->cdata[(a - 0x5e00) >> 2];
        const int32_t changed = with_field_byte(value32, int(a & 3), v);
        if (changed != value32) {
            value32 = changed;
            state->cdata_dirty = 1;
        }
        return;
    }
    if (a < 0x5f80) {
        poke_register(state, a, v);
        return;
    }
    if (a < 0x6000) return; // GPIO pins: stored above
    if (a < 0x8000) {
        if (vemo_bitmap *t = state->draw_target) byte_to_pair(t->pixels + (a - 0x6000) * 2, v);
        return;
    }
    const uint32_t k = (a - 0x8000) >> 13;
    vemo_bitmap *bank = state->video_bank[k];
    if (state->bank_flag[k] && bank) byte_to_pair(bank->pixels + (a & 0x1fff) * 2, v);
}

fix16 ruma7_peek_1(fix16 address) {
    const uint32_t a = uint32_t(address) >> 16;
    return fix16(uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int(a))) << 16);
}

fix16 ruma7_peek_2(fix16 address) {
    const uint32_t a = uint32_t(address) >> 16;
    const uint32_t b0 = uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int(a)));
    const uint32_t b1 = uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int((a + 1) & 0xffff)));
    return fix16((b0 | b1 << 8) << 16);
}

fix16 ruma7_peek_4(fix16 address) {
    const uint32_t a = uint32_t(address) >> 16;
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; i++)
        v |= uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int((a + i) & 0xffff))) << (8 * i);
    return fix16(v);
}

void ruma7_install_script_hooks() {
    hook_ruma7_peek_1 = ruma7_peek_1;
    hook_ruma7_peek_2 = ruma7_peek_2;
    hook_ruma7_peek_4 = ruma7_peek_4;
}
