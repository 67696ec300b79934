// Console memory: the 64 KB address map, byte reads and writes with their side effects, block
// copies and fills, and the map's place in memory.
//
// Address map (every address is masked to 16 bits first):
//   0x0000-0x42ff  the RAM-side cart's data area (cart/data_area.h); the sprite pixels come
//                  from its sprite source
//   0x4300-0x5dff  general RAM
//   0x5e00-0x5eff  persistent cart data: 64 little-endian 32-bit values
//   0x5f00-0x5f7f  draw-state and hardware registers
//   0x5f80-0x5fff  GPIO pins
//   0x6000-0x7fff  draw target pixels, two per byte
//   0x8000-0xffff  upper memory: four 8 KB banks, plain RAM or video-bank pixels
//
// Functions taking a state take pstate (or null where noted) and its RAM-side cart.
#pragma once

#include <array>
#include <cstdint>

#include "cart/data_area.h"
#include "framework/fixmath.h"

struct console_state;

// ---- The regions above the cart's data area (0x0000-0x42ff, cart/data_area.h).
constexpr uint32_t RUMA7_ADDR_GENERAL_RAM = RUMA7_ADDR_DATA_END;
constexpr uint32_t RUMA7_ADDR_CART_DATA = 0x5e00;
constexpr uint32_t RUMA7_ADDR_REGISTERS = 0x5f00;
constexpr uint32_t RUMA7_ADDR_GPIO = 0x5f80;
constexpr uint32_t RUMA7_ADDR_SCREEN = 0x6000;
constexpr uint32_t RUMA7_ADDR_UPPER = 0x8000;
constexpr uint32_t RUMA7_BANK_BYTES = 0x2000;
static_assert(RUMA7_ADDR_REGISTERS - RUMA7_ADDR_CART_DATA == 64 * 4);
static_assert(RUMA7_ADDR_UPPER - RUMA7_ADDR_SCREEN == 128 * 128 / 2);
static_assert(RUMA7_ADDR_UPPER + 4 * RUMA7_BANK_BYTES == 0x10000);

// ---- Page formats: how each 256-byte page is stored. Bit 3 marks byte storage; the pixel
// formats hold two pixels per byte. Only the pages of upper memory change, with the bank flags.
enum mem_page_format : uint8_t {
    PAGE_MIXED = 0,       // only peek and poke know
    PAGE_SPRITES = 1,     // sprite-source pixels
    PAGE_SCREEN = 2,      // draw-target pixels
    PAGE_BANK0 = 4,       // 4-7: pixels of video bank 0-3
    PAGE_MAP = 8,         // map rows 0-31
    PAGE_RAM = 9,         // RAM-image bytes below 0x8000
    PAGE_UPPER_RAM = 10,  // RAM-image bytes of upper memory
};
extern std::array<uint8_t, 256> mem_section;
constexpr bool mem_format_is_bytes(int format) { return (format & 8) != 0; }
static_assert(!mem_format_is_bytes(PAGE_SPRITES) && !mem_format_is_bytes(PAGE_SCREEN) &&
              !mem_format_is_bytes(PAGE_BANK0 + 3));
static_assert(mem_format_is_bytes(PAGE_MAP) && mem_format_is_bytes(PAGE_RAM) && mem_format_is_bytes(PAGE_UPPER_RAM));

// Pages 0x80-0xff follow the bank flags of pstate: PAGE_BANK0 + k for a video bank k, else
// PAGE_UPPER_RAM.
void update_mem_section_formats();
// Where the byte at address is stored for a page of the given format (1 to 10): the first of the
// two pixel bytes for pixel formats, the one byte for byte formats. The following bytes of the
// page are stored right after it. Null when the bitmap behind the format does not exist.
uint8_t *get_memcpy_byte(console_state *state, ruma7_cart *cart, int format, int address);

// ---- One byte.
// With a null state, 0x0000-0x42ff decode the given cart and every higher address reads 0.
int ruma7_peek(console_state *state, const ruma7_cart *cart, int address);
// With a null state only 0x0000-0x42ff of the given cart are written; higher addresses are
// ignored. While the reset glitch runs, writes to 0x4300-0x5eff are dropped.
void ruma7_poke(console_state *state, ruma7_cart *cart, int address, int value);

// The script engine's memory-read operators (@, %, $): the integer part of a 16.16 address,
// read from pstate and its RAM-side cart.
fix16 ruma7_peek_1(fix16 address); // the byte, as a whole number
fix16 ruma7_peek_2(fix16 address); // little-endian 16 bits as a whole number (signed)
fix16 ruma7_peek_4(fix16 address); // little-endian 32 bits as a raw 16.16 value

// A destroyed RAM-side cart must not stay reachable from the console: drops it from pstate (the
// draw target may be its sprite sheet, screen window 0: the current display then). Other carts:
// nothing. The runtime makes this the cart record's forget service.
void ruma7_forget_cart(ruma7_cart *cart);

// ---- Blocks. Each behaves as if done byte by byte through peek and poke, copies in memmove
// order, with every side effect; plain pages and pixel pages are handled a page at a time.
// Exceptions, as in the byte forms' descriptions: the page paths ignore the reset glitch's
// protection of 0x4300-0x5eff (reload honours it), and copy pixel values between pixel pages
// without masking them to 4 bits.
void ruma7_memcpy(console_state *state, ruma7_cart *cart, int dest, int src, int len);
// One piece; len of 0x8000 or more does nothing.
void ruma7_memcpy_segment(console_state *state, ruma7_cart *cart, int dest, int src, int len);
void ruma7_memset(console_state *state, ruma7_cart *cart, int dest, int value, int len);
// Copies from the working cart's data area (console_service.working_cart) into console memory;
// len of 0x8000 or more does nothing. Then, even for len <= 0, a set last-touched file name is
// cleared and the cart-access indicator started.
void ruma7_reload(console_state *state, ruma7_cart *cart, int dest, int src, int len);
// Strictly byte by byte (reference forms).
void ruma7_memcpy_simple(console_state *state, ruma7_cart *cart, int dest, int src, int len);
void ruma7_memset_simple(console_state *state, ruma7_cart *cart, int dest, int value, int len);

// ---- The map: registers 0x5f56 (start address / 256) and 0x5f57 (width, 0 = 256).
// Cell (x, y) is the byte at map_addr + y x map_w + x. Below 0x8000 the cells are the RAM-side
// cart's 8192 map bytes (index i = console 0x2000 + i, from 0x1000 on the shared half); from
// 0x8000 on they are RAM-image bytes of upper memory.
extern int32_t map_addr;
extern int32_t map_w; // 1-256
extern int32_t map_h;
// Recomputes the three values from the registers, then re-applies the banks' modes and windows.
void update_map_mapping();
// Outside the map: 0, or the byte at 0x5f5a when bit 4 of 0x5f36 is set.
int map_getpixel(int x, int y);
// Outside the map: nothing. Cells of the shared half also update the sprite sheet.
void map_putpixel(int x, int y, int v);
