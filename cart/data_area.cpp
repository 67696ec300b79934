// The cart's data area over the record's fields: byte by byte, and whole for the image.
#include "cart/data_area.h"

#include <cstring>

#include "framework/bitmap.h"

// Presents the record's separate fields as one run of 0x4300 bytes. A read finds the region
// through ascending address tests, each relying on those before it, and packs the fields into a
// byte; a write walks the same ladder and unpacks it. The whole-area read copies the simpler
// regions directly and uses the single-byte read for music and sound effects. Addresses must stay
// below 0x4300, because the last branch indexes the sound effects without another test.
int ruma7_cart_peek(const ruma7_cart *cart, uint32_t a) {
    if (a < RUMA7_ADDR_MAP) {
        const vemo_bitmap *src = cart->sprite_source;
        return src ? ruma7_sprite_pair_to_byte(src->pixels + a * 2) : 0;
    }
    if (a < RUMA7_ADDR_SPRITE_FLAGS) return cart->map->pixels[a - RUMA7_ADDR_MAP];
    if (a < RUMA7_ADDR_MUSIC) return cart->sprite_flags[a - RUMA7_ADDR_SPRITE_FLAGS] & 0xff;
    if (a < RUMA7_ADDR_SFX) {
        const uint32_t i = (a - RUMA7_ADDR_MUSIC) >> 2, c = a & 3;
        return (cart->music[i][c] & 0x7f) | ((cart->pattern_flags[i] >> c & 1) << 7);
    }
    const sfx_record &s = cart->sfx[(a - RUMA7_ADDR_SFX) / RUMA7_SFX_BYTES];
    const uint32_t j = (a - RUMA7_ADDR_SFX) % RUMA7_SFX_BYTES;
    if (j < 64) {
        const sfx_note &n = s.notes[j / 2];
        // The mask keeps only the waveform's low two bits here; its bit 2 travels in the second
        // byte. Pitch 12, waveform 5, volume 5, effect 3 give 0x4c, then 0x3b.
        if ((j & 1) == 0) return int((uint32_t(n.pitch) | uint32_t(n.waveform) << 6) & 0xff);
        return ((n.waveform & 4) >> 2) | (n.volume & 7) << 1 | (n.effect & 7) << 4 | (n.custom & 0x80);
    }
    if (j == 64) return (s.filters & 0xfe) | (s.editor & 1);
    if (j == 65) return s.speed & 0xff;
    if (j == 66) return s.loop_start & 0xff;
    return s.loop_end & 0xff;
}

void ruma7_cart_read_data_area(const ruma7_cart *cart, uint8_t *out) {
    if (const vemo_bitmap *src = cart->sprite_source)
        for (uint32_t a = RUMA7_ADDR_SPRITES; a < RUMA7_ADDR_MAP; a++) out[a] = ruma7_sprite_pair_to_byte(src->pixels + a * 2);
    else
        std::memset(out, 0, RUMA7_ADDR_MAP);
    // Covers map rows 0-31 only; rows 32-63 are already in the image as sprite bytes.
    std::memcpy(out + RUMA7_ADDR_MAP, cart->map->pixels, RUMA7_ADDR_SPRITE_FLAGS - RUMA7_ADDR_MAP);
    for (uint32_t a = RUMA7_ADDR_SPRITE_FLAGS; a < RUMA7_ADDR_MUSIC; a++)
        out[a] = uint8_t(cart->sprite_flags[a - RUMA7_ADDR_SPRITE_FLAGS]);
    for (uint32_t a = RUMA7_ADDR_MUSIC; a < RUMA7_ADDR_DATA_END; a++) out[a] = uint8_t(ruma7_cart_peek(cart, a));
}

// Expects v in 0-255: the shifts and the plain stores below do not mask higher bits away.
void ruma7_cart_poke(ruma7_cart *cart, uint32_t a, uint32_t v) {
    if (a < RUMA7_ADDR_MAP) {
        if (vemo_bitmap *src = cart->sprite_source) ruma7_byte_to_pixel_pair(src->pixels + a * 2, v);
        // The shared half: byte 0x1000 + i is map cell 4096 + i.
        if (a >= RUMA7_ADDR_SHARED_MAP) cart->map->pixels[a] = uint8_t(v);
        return;
    }
    if (a < RUMA7_ADDR_SPRITE_FLAGS) {
        cart->map->pixels[a - RUMA7_ADDR_MAP] = uint8_t(v);
        return;
    }
    if (a < RUMA7_ADDR_MUSIC) {
        cart->sprite_flags[a - RUMA7_ADDR_SPRITE_FLAGS] = int32_t(v);
        return;
    }
    // Sound data: the mixer reads these fields while we write them.
    if (a < RUMA7_ADDR_SFX) {
        const uint32_t i = (a - RUMA7_ADDR_MUSIC) >> 2, c = a & 3;
        ruma7_shared_store(cart->music[i][c], int32_t(v & 0x7f));
        // Replaces only channel c's bit, as the word is shared by four channels. Writing 0xc1 to
        // channel 2 stores 0x41 and sets bit 2.
        const uint32_t flags = (uint32_t(cart->pattern_flags[i]) & ~(1u << c)) | (v >> 7) << c;
        ruma7_shared_store(cart->pattern_flags[i], int32_t(flags));
        return;
    }
    sfx_record &s = cart->sfx[(a - RUMA7_ADDR_SFX) / RUMA7_SFX_BYTES];
    const uint32_t j = (a - RUMA7_ADDR_SFX) % RUMA7_SFX_BYTES;
    if (j < 64) {
        sfx_note &n = s.notes[j / 2];
        if ((j & 1) == 0) {
            ruma7_shared_store(n.pitch, int32_t(v & 0x3f));
            // Keeps bit 2, which belongs to the other byte. Going from waveform 0 to 5 passes
            // through 1 until the second byte is written, and the mixer may see that.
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
