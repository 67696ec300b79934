// The 32 KB cart image (the cartridge ROM), ".rk.rom" files and the cart hash.
//
//   0x0000-0x42ff  the data area in console-memory layout (cart/data_area.h)
//   0x4300-0x7fff  the code in stored form (cart/compress.h), zero-padded; raw code of exactly
//                  0x3d00 bytes has no terminating zero inside the image
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cart/cart.h"

constexpr int CART_32K_IMAGE_SIZE = 0x8000;
constexpr int CART_32K_CODE_OFFSET = RUMA7_DATA_AREA_SIZE;
constexpr int CART_32K_CODE_SIZE = CART_32K_IMAGE_SIZE - CART_32K_CODE_OFFSET; // 15616
// Text buffers of include resolving and compression.
constexpr int CART_32K_WORK_SIZE = 0x40000;
// 40 lower-case hexadecimal digits and a terminating zero.
constexpr int CART_HASH_SIZE = 41;

static_assert(CART_32K_CODE_SIZE == 0x3d00);

struct cart_32k_image {
    uint8_t bytes[CART_32K_IMAGE_SIZE];
};

// The stored code size of the last image built (hash_cart sets it too): the ROM writer, the share
// URL and the save messages read it right after building one.
extern int last_save_ruma7_cart_32k_ex_comp_len;

// Resolves include lines of `code` into `out` (capacity bytes): 0 done, non-zero refused.
// ruma7_flatten_includes (cart/include.h) is the one the console uses.
using ruma7_flatten_fn = int (*)(const char *code, char *out, size_t out_capacity);

// Fills the image from the cart. With `flatten` the code goes through it first. 0 done; 1 when
// the code is longer than RUMA7_CODE_MAX or its stored form does not fit the code area (the code
// area then stays zero; errno VEMO_ECODE); 2 when `flatten` refuses the code. The data area is
// filled in every case.
int save_ruma7_cart_32k_ex(const ruma7_cart *cart, cart_32k_image *image, ruma7_flatten_fn flatten);
// Without include resolving.
int save_ruma7_cart_32k(const ruma7_cart *cart, cart_32k_image *image);
// With include lines resolved by ruma7_flatten_includes.
int save_ruma7_cart_32k_flattened(const ruma7_cart *cart, cart_32k_image *image);

// Fills an existing record from an image: the data area through ruma7_cart_poke, the code decoded
// (at most RUMA7_CODE_MAX characters). Gives the record a code buffer when it has none. 0 done; 1
// when that buffer cannot be allocated (the data area is filled all the same).
int load_ruma7_cart_32k(ruma7_cart *cart, const cart_32k_image *image);

// Writes the cart's image (include lines resolved) to a ROM file: 32768 bytes, or with
// `code_only` the stored code alone. 0 done; 1 when the code cannot be stored, the file cannot be
// created, or not every byte reached the file (errno the reason). A path containing "@clip" puts
// the stored code on the host clipboard as ruma7_rom_hexdump text instead (1, errno VEMO_ENOCLIP,
// when the host has no clipboard).
int save_ruma7_cart_rom_ex(const ruma7_cart *cart, const char *path, int code_only);
int save_ruma7_cart_rom(const ruma7_cart *cart, const char *path);

// The most bytes a ROM file read takes from its file.
constexpr int CART_ROM_READ_MAX = CART_32K_IMAGE_SIZE;
// A new record from a ROM file (host file, else virtual disk), version 43; the caller owns it.
// Reads at most CART_ROM_READ_MAX bytes; *cut (when given) says whether the file holds more. Null
// when the file cannot be opened or read, or is empty.
ruma7_cart *load_ruma7_cart_rom(const char *path, bool *cut = nullptr);
// The same from the bytes of a ROM file: a file shorter than the image is zero-padded, one of at
// most CART_32K_CODE_SIZE bytes is code only (it goes to the code area, the data area stays
// zero), bytes past the image are ignored. Null for no bytes or when memory runs out.
ruma7_cart *ruma7_cart_from_rom_bytes(std::span<const uint8_t> bytes);

// A new record whose data area comes from text of two hexadecimal digits per byte, 0x4300 pairs
// without separators; missing or invalid digits count as 0. The code stays empty. Null when the
// file cannot be opened.
ruma7_cart *load_ruma7_cart_hex(const char *path);

// The clipboard form of stored code: lower-case hex pairs, a newline after every 32 bytes and
// none after the last byte unless it closes a row.
std::string ruma7_rom_hexdump(std::span<const uint8_t> stored);

// The cart hash into out (CART_HASH_SIZE bytes): SHA-1 of the cart's image with the SHA-1 of its
// code text (40 hex digits) in place of the code. Forty '0' digits for a null cart. Two carts hash
// alike exactly when their data areas and code texts are equal; label and meta data do not count.
void hash_cart(const ruma7_cart *cart, char *out);
