// PNG carts (".rk.png"): a 160x205 picture of a cartridge whose pixels also carry the cart. Pixel
// i holds byte i of a 32800-byte block in the two low bits of each channel (blue bits 0-1, green
// 2-3, red 4-5, alpha 6-7); the upper six bits of every channel are the picture.
//
//   0x0000-0x7fff  the 32 KB cart image (cart/image.h)
//   0x8000         format version, 43
//   0x8001-0x8003  runtime version: the player's three numbers (cart/version.h)
//   0x8004         platform letter 'r'
//   0x8005         0
//   0x8006-0x8019  SHA-1 digest bytes of 0x0000-0x7fff (all zero: not checked)
//   0x801a-0x801f  0
#pragma once

#include <cstdint>

#include "cart/image.h"

struct cpod;
struct vemo_bitmap;
struct vemo_file;
struct vemo_rgb_palette;

constexpr int PNG_CART_WIDTH = 160;
constexpr int PNG_CART_HEIGHT = 205;
constexpr int PNG_CART_BLOCK_SIZE = 32800;
constexpr int PNG_CART_META_OFFSET = CART_32K_IMAGE_SIZE;
constexpr int PNG_CART_HASH_OFFSET = PNG_CART_META_OFFSET + 6;
constexpr int PNG_CART_VERSION = 43;
constexpr uint8_t PNG_CART_PLATFORM_CHAR = 'r';
// The most bytes a PNG cart read takes from its file; longer files are refused unread. A cart
// picture is about 130 KB even stored without compression.
constexpr int PNG_CART_MAX_FILE_BYTES = 1 << 20;

static_assert(PNG_CART_BLOCK_SIZE <= PNG_CART_WIDTH * PNG_CART_HEIGHT);

// Why a PNG cart read failed (PNG_CART_OK after a success).
enum : int {
    PNG_CART_OK = 0,
    PNG_CART_UNREADABLE = 1, // not a readable PNG (or longer than PNG_CART_MAX_FILE_BYTES)
    PNG_CART_NO_FILE = 2,
    PNG_CART_FUTURE = 3,     // version newer than PNG_CART_VERSION and accept_future off
    PNG_CART_CORRUPTED = 4,  // the stored hash does not match, or a cart picture does not decode
    PNG_CART_WRONG_SIZE = 5, // the picture is not 160x205
};

// The art a written cart is drawn with. Any of them may be null: no template gives a transparent
// black picture, no font draws no text, no palette draws the label in grey levels.
//   template_picture: 160x205, 32-bit, copied whole (the resource pod's cartridge template).
//   font: a font pod (framework/text.h), drawn in one colour.
//   palette: colours of the label's indices (the current palette).
struct png_cart_art {
    const vemo_bitmap *template_picture = nullptr;
    cpod *font = nullptr;
    const vemo_rgb_palette *palette = nullptr;
};
// What the writers use when they are given no art: the player sets it once data.pod is loaded
// (and clears it at shutdown), cartconv from the data.pod beside it.
inline png_cart_art png_cart_art_installed;

// Writes a PNG cart. 0 when the whole file was written; 1 when the file could not be created or
// written whole; 2 when the 32 KB image cannot be built ("could not compress code" is printed in
// colour 8 and nothing is written; errno VEMO_ECODE when the code does not fit). Null art:
// png_cart_art_installed.
int save_ruma7_cart_png_ex(const ruma7_cart *cart, const char *path, ruma7_flatten_fn flatten,
                           const png_cart_art *art = nullptr);
// Include lines stored unchanged.
int save_ruma7_cart_png(const ruma7_cart *cart, const char *path, const png_cart_art *art = nullptr);
// Include lines resolved by ruma7_flatten_includes.
int save_ruma7_cart_png_flattened(const ruma7_cart *cart, const char *path, const png_cart_art *art = nullptr);

// The cart picture alone (a new 160x205 32-bit bitmap with the block in its low bits), or null
// when the image cannot be built (message printed) or memory runs out.
vemo_bitmap *png_cart_create_picture(const ruma7_cart *cart, ruma7_flatten_fn flatten, const png_cart_art *art);

// The picture of a PNG cart: a new 160x205 32-bit bitmap decoded from an open file (read from
// its start, at most PNG_CART_MAX_FILE_BYTES; the size is checked from the PNG header before
// anything is decoded), or null with *error (when given) set to PNG_CART_NO_FILE,
// PNG_CART_UNREADABLE (no PNG), PNG_CART_WRONG_SIZE (a PNG of another size) or PNG_CART_CORRUPTED
// (the header gives a cart picture's size, but the picture does not decode). Such a picture is a
// cart the reader refuses: *refused (when given, and left as it is otherwise) gets VEMO_ENOTCART.
vemo_bitmap *png_cart_read_picture(vemo_file *file, int *error, int *refused = nullptr);
// A new record from the picture of a PNG cart (160x205, 32-bit), or null; *error (when given)
// gets PNG_CART_OK, PNG_CART_FUTURE, PNG_CART_CORRUPTED or PNG_CART_UNREADABLE. The two refusals
// set *refused (when given, and left as it is otherwise) to their reason: VEMO_ELATER for a later
// version, VEMO_ENOTCART for a cart whose digest does not match. The label stays in the picture:
// cutting it out takes the console's colours (cart_service.label_from_picture).
ruma7_cart *png_cart_from_picture(const vemo_bitmap *picture, int *error = nullptr, int *refused = nullptr);
// A new record from an open file (host or memory handle, read from its start) holding a PNG cart,
// or null; *error (when given) gets a PNG_CART_ code either way. A null file gives
// PNG_CART_NO_FILE. The picture is read as png_cart_read_picture reads it.
ruma7_cart *load_ruma7_cart_png_from_file(vemo_file *file, int *error = nullptr);
// Opens the path ("rb"), reads as above and closes it.
ruma7_cart *load_ruma7_cart_png(const char *path, int *error = nullptr);

// Draws one comment line as the writer does: characters in the art's font in the colour, left
// edge at x, top at y.
void draw_cart_comment(vemo_bitmap *picture, const char *text, int x, int y, const png_cart_art *art = nullptr,
                       uint32_t colour = 0xfffff8f0u);
