// A cart's data area in console-memory layout, 0x0000-0x42ff: the byte form of the sprite sheet,
// map, sprite flags, music and sound effects that console memory, the 32 KB image and the cart
// formats share.
//
//   0x0000-0x1fff  sprite sheet pixels, two per byte (low nibble = left pixel)
//   0x1000-0x1fff  also map rows 32-63 (the shared half): byte 0x1000 + i is map cell 4096 + i
//   0x2000-0x2fff  map rows 0-31, one byte per cell
//   0x3000-0x30ff  sprite flags
//   0x3100-0x31ff  music: 64 patterns of 4 channel bytes (bit 7 of channel c: pattern flag c)
//   0x3200-0x42ff  sound effects: 64 of 68 bytes
#pragma once

#include <cstdint>

#include "cart/cart.h"

constexpr uint32_t RUMA7_ADDR_SPRITES = 0x0000;
constexpr uint32_t RUMA7_ADDR_SHARED_MAP = 0x1000;
constexpr uint32_t RUMA7_ADDR_MAP = 0x2000;
constexpr uint32_t RUMA7_ADDR_SPRITE_FLAGS = 0x3000;
constexpr uint32_t RUMA7_ADDR_MUSIC = 0x3100;
constexpr uint32_t RUMA7_ADDR_SFX = 0x3200;
constexpr uint32_t RUMA7_SFX_BYTES = 68;
constexpr uint32_t RUMA7_ADDR_DATA_END = 0x4300;

static_assert(RUMA7_ADDR_DATA_END == RUMA7_DATA_AREA_SIZE);
static_assert(RUMA7_ADDR_MAP - RUMA7_ADDR_SPRITES == 128 * 128 / 2);
static_assert(RUMA7_ADDR_SPRITE_FLAGS - RUMA7_ADDR_MAP == 128 * 32);
static_assert(RUMA7_ADDR_MUSIC - RUMA7_ADDR_SPRITE_FLAGS == RUMA7_SPRITE_COUNT);
static_assert(RUMA7_ADDR_SFX - RUMA7_ADDR_MUSIC == 4 * RUMA7_PATTERN_COUNT);
static_assert(RUMA7_ADDR_DATA_END - RUMA7_ADDR_SFX == RUMA7_SFX_BYTES * RUMA7_SFX_COUNT);
static_assert(RUMA7_SFX_BYTES == 2 * RUMA7_SFX_NOTES + 4);

// Two 4-bit pixels and their byte, left pixel in the low nibble. Sprite-sheet pixels are kept
// below 16, so their pair is added without masking.
inline uint8_t ruma7_sprite_pair_to_byte(const uint8_t *p) { return uint8_t(p[0] + p[1] * 16); }
inline uint8_t ruma7_pixel_pair_to_byte(const uint8_t *p) { return uint8_t((p[0] & 15) | (p[1] & 15) << 4); }
inline void ruma7_byte_to_pixel_pair(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v & 15);
    p[1] = uint8_t(v >> 4);
}

// The byte at address a (below RUMA7_ADDR_DATA_END) of the cart's data area.
int ruma7_cart_peek(const ruma7_cart *cart, uint32_t a);
// The whole data area (RUMA7_ADDR_DATA_END bytes) into out, as ruma7_cart_peek gives each byte;
// the sprite sheet, map and flags in runs rather than byte by byte.
void ruma7_cart_read_data_area(const ruma7_cart *cart, uint8_t *out);
// Writes byte v (0-255) at address a (below RUMA7_ADDR_DATA_END) into the record's fields. Sound
// fields are stored one atomic field at a time: the mixer may be reading them.
void ruma7_cart_poke(ruma7_cart *cart, uint32_t a, uint32_t v);
