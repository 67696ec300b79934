// Console memory: the 64 KB address map, byte reads and writes with their side effects, block
// copies and fills, and the map's place in memory.
//
// Address map (every address is masked to 16 bits first):
//   0x0000-0x1fff  sprite source pixels, two per byte (low nibble = left pixel)
//   0x1000-0x1fff  also map rows 32-63 (the shared half): byte 0x1000 + i is map cell 4096 + i
//   0x2000-0x2fff  map rows 0-31, one byte per cell
//   0x3000-0x30ff  sprite flags
//   0x3100-0x31ff  music: 64 patterns of 4 channel bytes
//   0x3200-0x42ff  sound effects: 64 of 68 bytes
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

#include "framework/fixmath.h"

struct console_state;
struct ruma7_cart;

// ---- Page formats: how each 256-byte page is stored.
//   0 mixed (only peek and poke know), 1 sprite-source pixels, 2 draw-target pixels,
//   4-7 pixels of video bank 0-3, 8 map rows 0-31, 9 and 10 plain RAM-image bytes.
// Bit 3 marks byte storage; 1, 2 and 4-7 hold two pixels per byte. Only the pages of upper
// memory change, with the bank flags.
extern std::array<uint8_t, 256> mem_section;
constexpr bool mem_format_is_bytes(int format) { return (format & 8) != 0; }

// Pages 0x80-0xff follow the bank flags of pstate: 4 + k for a video bank k, else 10.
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

// Points the script engine's memory-read operators at the three functions above.
void ruma7_install_script_hooks();

// ---- Blocks. Each behaves as if done byte by byte through peek and poke, copies in memmove
// order, with every side effect; plain pages and pixel pages are handled a page at a time.
// Exceptions, as in the byte forms' descriptions: the page paths ignore the reset glitch's
// protection of 0x4300-0x5eff (reload honours it), and copy pixel values between pixel pages
// without masking them to 4 bits.
void ruma7_memcpy(console_state *state, ruma7_cart *cart, int dest, int src, int len);
// One piece; len of 0x8000 or more does nothing.
void ruma7_memcpy_segment(console_state *state, ruma7_cart *cart, int dest, int src, int len);
void ruma7_memset(console_state *state, ruma7_cart *cart, int dest, int value, int len);
// Copies from the working cart's data area (console_hooks.working_cart) into console memory;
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
