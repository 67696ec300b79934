/*
 * Hides a cart in the two low bits of each channel of a 160x205 picture and reads it back. Writing
 * turns the record into a block, draws template, label and text, and puts the block into the
 * finished pixels before the PNG is saved. Reading goes the other way in two steps:
 * png_cart_read_picture checks and decodes the file, then png_cart_from_picture gathers the block,
 * checks version and digest and fills a new record. Writers given no art share
 * png_cart_art_installed, so what is installed at that moment decides the look.
 */
#include "cart/png_cart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cart/include.h"
#include "cart/services.h"
#include "cart/version.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/png.h"
#include "framework/sha1.h"
#include "framework/text.h"

namespace {

constexpr int LABEL_X = 16, LABEL_Y = 24, LABEL_SIZE = 128;
constexpr int COMMENT_X = 18, COMMENT_Y0 = 167, COMMENT_Y1 = 175, CAPTION_Y = 187;
constexpr int COMMENT_MAX = 31;
constexpr uint32_t CAPTION_COLOUR = 0xffa0a0a0u;

const png_cart_art &art_or_installed(const png_cart_art *art) { return art ? *art : png_cart_art_installed; }

// The 20 digest bytes of the image part of the block.
void block_digest(const uint8_t *block, uint8_t out[20]) {
    // The hash arrives as hex text, so two digits make one byte: "a7" gives 0xa7. Only the image
    // is hashed; the meta bytes, version included, can change without a mismatch.
    char hex[CART_HASH_SIZE];
    vemo_sha1(block, CART_32K_IMAGE_SIZE, hex);
    for (int i = 0; i < 20; i++)
        out[i] = uint8_t(ruma7_hex_digit(hex[2 * i]) << 4 | ruma7_hex_digit(hex[2 * i + 1]));
}

// Line `index` (0 or 1) of the code when it begins with "--": the rest after "--" and one
// optional blank, at most COMMENT_MAX characters. Empty otherwise.
std::string comment_line(const char *code, int index) {
    if (!code) return {};
    const char *p = code;
    // Moves past one line break per index; code with too few lines gives an empty text. For "--
    // title\n--by me", index 1 gives "by me".
    for (int i = 0; i < index; i++) {
        p = std::strchr(p, '\n');
        if (!p) return {};
        p++;
    }
    if (p[0] != '-' || p[1] != '-') return {};
    p += 2;
    if (*p == ' ') p++;
    std::string text;
    while (*p && *p != '\n' && text.size() < COMMENT_MAX)
        text.push_back(*p++);
    return text;
}

// Colour of one label pixel, with alpha forced to 0xff in each branch. Without a palette the index
// is repeated in every hex digit, so 5 becomes the grey 0x555555 and 15 becomes white.
uint32_t label_colour(const vemo_bitmap *label, int x, int y, const vemo_rgb_palette *palette) {
    if (label->bits_per_pixel == 32) return vemo_row32(label, y)[x] | 0xff000000u;
    uint8_t index = vemo_row8(label, y)[x];
    if (!palette) return 0xff000000u | uint32_t(index) * 0x111111u;
    const uint8_t *rgb = palette->rgb[index];
    return 0xff000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// Builds the block: image, then the meta bytes. False when the image cannot be built.
bool build_block(const ruma7_cart *cart, ruma7_flatten_fn flatten, uint8_t *block) {
    // Clearing first leaves the meta bytes that are not set below at 0.
    std::memset(block, 0, PNG_CART_BLOCK_SIZE);
    auto image = std::make_unique<cart_32k_image>();
    if (save_ruma7_cart_32k_ex(cart, image.get(), flatten) != 0) return false;
    std::memcpy(block, image->bytes, CART_32K_IMAGE_SIZE);
    uint8_t *meta = block + PNG_CART_META_OFFSET;
    meta[0] = PNG_CART_VERSION;
    meta[1] = uint8_t(RUMA7_VERSION_MAJOR);
    meta[2] = uint8_t(RUMA7_VERSION_MINOR);
    meta[3] = uint8_t(RUMA7_VERSION_PATCH);
    meta[4] = PNG_CART_PLATFORM_CHAR;
    // Needs the image already copied into the block, since the digest is taken from there.
    block_digest(block, block + PNG_CART_HASH_OFFSET);
    return true;
}

} // namespace

void draw_cart_comment(vemo_bitmap *picture, const char *text, int x, int y, const png_cart_art *art,
                       uint32_t colour) {
    if (!picture || !text) return;
    vemo_draw_text_ex(picture, text, art_or_installed(art).font, x, y, VEMO_TEXT_ONE_COLOUR, int(colour));
}

vemo_bitmap *png_cart_create_picture(const ruma7_cart *cart, ruma7_flatten_fn flatten, const png_cart_art *art) {
    const png_cart_art &a = art_or_installed(art);
    std::vector<uint8_t> block(PNG_CART_BLOCK_SIZE);
    // A null cart is reported with the same message as an image that cannot be built.
    if (!cart || !build_block(cart, flatten, block.data())) {
        cart_service.print("could not compress code\n", COLOUR_ERROR);
        return nullptr;
    }
    vemo_bitmap_ptr pic(vemo_create_bitmap(PNG_CART_WIDTH, PNG_CART_HEIGHT, 32));
    if (!pic) return nullptr;
    const vemo_bitmap *tpl = a.template_picture;
    // A template of another depth is ignored, and a smaller one fills only the top left part it
    // covers.
    if (tpl && tpl->bits_per_pixel == 32)
        for (int y = 0; y < PNG_CART_HEIGHT && y < tpl->height; y++)
            std::memcpy(vemo_row32(pic.get(), y), vemo_row32(tpl, y),
                        size_t(std::min(PNG_CART_WIDTH, int(tpl->width))) * 4);
    // The label is drawn opaque: tools that clear the colour of transparent pixels would erase
    // the data hidden in them.
    const vemo_bitmap *label = cart->label;
    // Labels of other depths are skipped and larger ones cropped to 128x128, so drawing stays
    // within columns 16-143 and rows 24-151.
    if (label && (label->bits_per_pixel == 8 || label->bits_per_pixel == 32))
        for (int y = 0; y < LABEL_SIZE && y < label->height; y++)
            for (int x = 0; x < LABEL_SIZE && x < label->width; x++)
                vemo_row32(pic.get(), LABEL_Y + y)[LABEL_X + x] = label_colour(label, x, y, a.palette);
    draw_cart_comment(pic.get(), comment_line(cart->code, 0).c_str(), COMMENT_X, COMMENT_Y0, &a);
    draw_cart_comment(pic.get(), comment_line(cart->code, 1).c_str(), COMMENT_X, COMMENT_Y1, &a);
    draw_cart_comment(pic.get(), "ruma-7 cartridge", COMMENT_X, CAPTION_Y, &a, CAPTION_COLOUR);
    // Block byte i into pixel i: two bits per channel, blue lowest.
    for (int i = 0; i < PNG_CART_BLOCK_SIZE; i++) {
        // The block goes in last because the template, label and text write whole pixels and would
        // overwrite it. The 32800 bytes fill the 160x205 pixels exactly: byte 161 lands in row 1,
        // column 1.
        uint32_t &px = vemo_row32(pic.get(), i / PNG_CART_WIDTH)[i % PNG_CART_WIDTH];
        uint32_t b = block[size_t(i)];
        // Byte 0xb4 splits into blue 0, green 1, red 3 and alpha 2, giving 0x02030100. Over the
        // pixel 0xffa0a0a0 the result is 0xfea3a1a0, a change of at most 3 per channel.
        uint32_t bits = (b & 3u) | (b >> 2 & 3u) << 8 | (b >> 4 & 3u) << 16 | (b >> 6 & 3u) << 24;
        px = (px & 0xfcfcfcfcu) | bits;
    }
    return pic.release();
}

int save_ruma7_cart_png_ex(const ruma7_cart *cart, const char *path, ruma7_flatten_fn flatten,
                           const png_cart_art *art) {
    vemo_bitmap_ptr pic(png_cart_create_picture(cart, flatten, art));
    // Code 2 also covers a picture bitmap that could not be created.
    if (!pic) return 2;
    return vemo_save_png(path, pic.get()) == 0 ? 0 : 1;
}

int save_ruma7_cart_png(const ruma7_cart *cart, const char *path, const png_cart_art *art) {
    return save_ruma7_cart_png_ex(cart, path, nullptr, art);
}

int save_ruma7_cart_png_flattened(const ruma7_cart *cart, const char *path, const png_cart_art *art) {
    return save_ruma7_cart_png_ex(cart, path, ruma7_flatten_includes, art);
}

vemo_bitmap *png_cart_read_picture(vemo_file *file, int *error, int *refused) {
    int ignored;
    // Binding to a local when the caller passes null lets the code below set err without checking.
    int &err = error ? *error : ignored;
    err = PNG_CART_OK;
    if (!file) {
        err = PNG_CART_NO_FILE;
        return nullptr;
    }
    // Whole file into memory, one byte past the limit so that a longer file shows.
    std::vector<uint8_t> bytes;
    if (file->kind == VEMO_FILE_MEMORY) file->pos = 0;
    else if (file->stream) std::fseek(file->stream, 0, SEEK_SET); // pipes just read on
    uint8_t chunk[16384];
    // The limit is 64 full chunks, so a file of exactly that size is read once more; anything that
    // read returns pushes the size over the limit and the file is refused below.
    while (bytes.size() <= size_t(PNG_CART_MAX_FILE_BYTES)) {
        int n = vemo_fread(chunk, 1, int(sizeof chunk), file);
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // A memory handle is left at its start again; a stream stays where reading stopped.
    if (file->kind == VEMO_FILE_MEMORY) file->pos = 0;
    // 24 bytes are the signature (8), the chunk's length and type (4 each) and the width and
    // height (4 each), so the fixed offsets used below stay inside the data.
    if (bytes.size() > size_t(PNG_CART_MAX_FILE_BYTES) || bytes.size() < 24) {
        err = PNG_CART_UNREADABLE;
        return nullptr;
    }
    // Signature and the header chunk: the size is checked before any decoding.
    static constexpr uint8_t signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    if (std::memcmp(bytes.data(), signature, 8) != 0 || std::memcmp(&bytes[12], "IHDR", 4) != 0) {
        err = PNG_CART_UNREADABLE;
        return nullptr;
    }
    // PNG stores its numbers with the highest byte first: 0, 0, 0, 160 reads as 160.
    auto be32 = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    if (be32(16) != uint32_t(PNG_CART_WIDTH) || be32(20) != uint32_t(PNG_CART_HEIGHT)) {
        err = PNG_CART_WRONG_SIZE;
        return nullptr;
    }
    vemo_file *mem = vemo_fopen_memory(bytes.data(), int(bytes.size()));
    if (!mem) {
        err = PNG_CART_UNREADABLE;
        return nullptr;
    }
    vemo_bitmap_ptr pic(vemo_load_png_from_file(mem));
    // Closed before the result is looked at, so both outcomes release the handle while bytes is
    // still alive.
    vemo_fclose(mem);
    // The header says it is a cart picture, but its data does not decode: a damaged cart.
    if (!pic) {
        err = PNG_CART_CORRUPTED;
        if (refused) *refused = VEMO_ENOTCART;
        return nullptr;
    }
    if (pic->width != PNG_CART_WIDTH || pic->height != PNG_CART_HEIGHT) {
        err = PNG_CART_WRONG_SIZE;
        return nullptr;
    }
    return pic.release();
}

ruma7_cart *png_cart_from_picture(const vemo_bitmap *pic, int *error, int *refused) {
    int ignored;
    int &err = error ? *error : ignored;
    err = PNG_CART_OK;
    // The loop below indexes 32-bit rows by the fixed width and height, so any other picture has
    // to be turned away here.
    if (!pic || pic->width != PNG_CART_WIDTH || pic->height != PNG_CART_HEIGHT || pic->bits_per_pixel != 32) {
        err = PNG_CART_UNREADABLE;
        return nullptr;
    }
    std::vector<uint8_t> block(PNG_CART_BLOCK_SIZE);
    for (int i = 0; i < PNG_CART_BLOCK_SIZE; i++) {
        uint32_t px = vemo_row32(pic, i / PNG_CART_WIDTH)[i % PNG_CART_WIDTH];
        // Inverse of the packing in png_cart_create_picture: channel bits blue 0, green 1, red 3
        // and alpha 2 give 0xb4 again.
        block[size_t(i)] = uint8_t((px & 3u) | (px >> 8 & 3u) << 2 | (px >> 16 & 3u) << 4 | (px >> 24 & 3u) << 6);
    }
    int version = block[PNG_CART_META_OFFSET];
    // Tested before the image is loaded, so a refused version is never unpacked. Version 44 stops
    // here unless accept_future is on; 43 and lower go on.
    if (version > PNG_CART_VERSION && !cconfig.accept_future) {
        char text[64];
        std::snprintf(text, sizeof text, "future version: %d", version);
        cart_service.print(text, COLOUR_TEXT);
        err = PNG_CART_FUTURE;
        if (refused) *refused = VEMO_ELATER;
        return nullptr;
    }
    ruma7_cart_ptr cart(vemo_create_ruma7_cart());
    auto image = std::make_unique<cart_32k_image>();
    std::memcpy(image->bytes, block.data(), CART_32K_IMAGE_SIZE);
    if (!cart || load_ruma7_cart_32k(cart.get(), image.get()) != 0) {
        err = PNG_CART_UNREADABLE;
        return nullptr;
    }
    cart->version = version;
    const uint8_t *stored = &block[PNG_CART_HASH_OFFSET];
    // A single non-zero byte in the stored digest is enough to turn the check on.
    bool any = false;
    for (int i = 0; i < 20; i++)
        any = any || stored[i] != 0;
    uint8_t digest[20];
    // Hashes the bytes taken from the pixels, not the loaded record. On a mismatch the record is
    // already filled, and ruma7_cart_ptr frees it on return.
    block_digest(block.data(), digest);
    if (any && std::memcmp(digest, stored, 20) != 0) {
        cart_service.print("cartridge data is corrupted", COLOUR_ERROR);
        err = PNG_CART_CORRUPTED;
        if (refused) *refused = VEMO_ENOTCART;
        return nullptr;
    }
    return cart.release();
}

ruma7_cart *load_ruma7_cart_png_from_file(vemo_file *file, int *error) {
    int ignored;
    int &err = error ? *error : ignored;
    // err carries the reading step's code when there is no picture; otherwise
    // png_cart_from_picture sets it anew.
    vemo_bitmap_ptr pic(png_cart_read_picture(file, &err));
    return pic ? png_cart_from_picture(pic.get(), &err) : nullptr;
}

ruma7_cart *load_ruma7_cart_png(const char *path, int *error) {
    // A null path and a failed open both pass a null file on, which is reported as
    // PNG_CART_NO_FILE.
    vemo_file *file = path ? vemo_fopen(path, "rb") : nullptr;
    ruma7_cart *cart = load_ruma7_cart_png_from_file(file, error);
    if (file) vemo_fclose(file);
    return cart;
}
