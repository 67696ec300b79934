// PNG load and save through LodePNG, its zlib wrappers and the 6-bit character code.
#include "framework/log.h"
#include "framework/png.h"

#include <lodepng.h>

#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/mem.h"

namespace {

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using lode_block = std::unique_ptr<uint8_t, free_deleter>;

struct vemo_deleter {
    void operator()(void *p) const { vemo_free(p); }
};

// The bytes of the PNG a handle holds: the whole host file or the memory handle's data.
struct png_bytes {
    std::unique_ptr<uint8_t, vemo_deleter> owned; // host files only
    const uint8_t *data = nullptr;
    size_t size = 0;
};

unsigned read_handle(vemo_file *h, png_bytes &out) {
    if (!h) return VEMO_PNG_NULL_HANDLE;
    if (h->kind == VEMO_FILE_MEMORY) {
        h->pos = 0;
        out.data = h->data;
        out.size = h->data && h->size > 0 ? size_t(h->size) : 0;
        return 0;
    }
    if (h->kind != VEMO_FILE_HOST) return VEMO_PNG_NULL_HANDLE;
    FILE *s = h->stream;
    if (!s || fseeko(s, 0, SEEK_END) != 0) return VEMO_PNG_FILE_TOO_LONG;
    off_t length = ftello(s);
    if (length < 0 || length > VEMO_PNG_MAX_FILE_BYTES) return VEMO_PNG_FILE_TOO_LONG;
    rewind(s);
    if (length > 0) {
        out.owned.reset(static_cast<uint8_t *>(vemo_malloc_(size_t(length))));
        if (!out.owned) return VEMO_PNG_NO_MEMORY;
        out.data = out.owned.get();
        out.size = std::fread(out.owned.get(), 1, size_t(length), s); // a shorter file decodes what is there
    }
    return 0;
}

// Bytes of the zlib stream a picture of this header needs: a filter byte and the packed
// samples of each row, per Adam7 pass when interlaced. Decompression stops past it.
uint64_t idat_bytes(uint64_t w, uint64_t h, uint64_t bpp, unsigned interlace) {
    auto rows = [bpp](uint64_t pw, uint64_t ph) { return pw && ph ? ph * (1 + (pw * bpp + 7) / 8) : 0; };
    if (interlace == 0) return rows(w, h);
    static constexpr unsigned ix[7] = {0, 4, 0, 2, 0, 1, 0}, iy[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr unsigned dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; p++) total += rows((w + dx[p] - ix[p] - 1) / dx[p], (h + dy[p] - iy[p] - 1) / dy[p]);
    return total;
}

// Colour types and bit depths that a PNG may have; LodePNG is handed no other form to decode to
// (it would size its output for one form and write another).
bool valid_colour_mode(unsigned colour_type, unsigned bit_depth) {
    switch (colour_type) {
    case LCT_GREY: return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 || bit_depth == 16;
    case LCT_PALETTE: return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8;
    case LCT_RGB:
    case LCT_GREY_ALPHA:
    case LCT_RGBA: return bit_depth == 8 || bit_depth == 16;
    default: return false;
    }
}

// Decodes a PNG held in memory. The header is read first and a side of 0 or past the limit is
// refused before anything is allocated for pixels; `accept(w, h)` may refuse it too.
template <typename Accept>
unsigned decode_bytes(const png_bytes &in, LodePNGColorType colour_type, unsigned bit_depth, lode_block &pixels,
                      unsigned &w, unsigned &h, Accept accept) {
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = colour_type;
    state.info_raw.bitdepth = bit_depth;
    unsigned error = valid_colour_mode(colour_type, bit_depth) ? 0u : unsigned(VEMO_PNG_BAD_COLOUR_MODE);
    if (!error) error = lodepng_inspect(&w, &h, &state, in.data, in.size);
    if (!error && (w < 1 || w > VEMO_PNG_MAX_SIDE || h < 1 || h > VEMO_PNG_MAX_SIDE)) error = VEMO_PNG_TOO_LARGE;
    if (!error && (uint64_t(w) * lodepng_get_bpp(&state.info_raw) + 7) / 8 * h > VEMO_PNG_MAX_PIXEL_BYTES)
        error = VEMO_PNG_TOO_LARGE;
    if (!error && !accept(w, h)) error = VEMO_PNG_NO_MEMORY;
    if (!error) {
        state.decoder.zlibsettings.max_output_size =
            size_t(idat_bytes(w, h, lodepng_get_bpp(&state.info_png.color), state.info_png.interlace_method));
        uint8_t *out = nullptr;
        error = lodepng_decode(&out, &w, &h, &state, in.data, in.size);
        pixels.reset(out); // LodePNG may hand back a block even with an error
        if (error) pixels.reset();
    }
    lodepng_state_cleanup(&state);
    return error;
}

template <typename Accept>
unsigned decode_handle(uint8_t **pixels_out, unsigned *width_out, unsigned *height_out, vemo_file *h,
                       LodePNGColorType colour_type, unsigned bit_depth, Accept accept) {
    if (pixels_out) *pixels_out = nullptr;
    png_bytes bytes;
    unsigned error = read_handle(h, bytes);
    lode_block pixels;
    unsigned w = 0, hh = 0;
    if (!error) error = decode_bytes(bytes, colour_type, bit_depth, pixels, w, hh, accept);
    if (error) return error;
    if (width_out) *width_out = w;
    if (height_out) *height_out = hh;
    if (pixels_out) *pixels_out = pixels.release();
    return 0;
}

// Writes the whole block as the host file, whole or not at all; false when it failed.
bool write_file(const char *path, const uint8_t *data, size_t size) {
    return vemo_replace_file(path, data, size) == 0;
}

// A failed zlib call may leave part of an output block behind: release it, so that the caller
// holds a block only on success.
unsigned drop_on_error(unsigned error, uint8_t **output, size_t *length) {
    if (error) {
        std::free(*output);
        *output = nullptr;
        *length = 0;
    }
    return error;
}

LodePNGCompressSettings make_zlib_settings() {
    LodePNGCompressSettings s;
    lodepng_compress_settings_init(&s);
    s.btype = 2;
    s.use_lz77 = 1;
    s.windowsize = 512;
    return s;
}

constexpr std::array<char, 64> int6_to_ascii = [] {
    std::array<char, 64> t{};
    t[0] = '.';
    for (int i = 0; i < 26; i++) t[size_t(1 + i)] = char('A' + i);
    for (int i = 0; i < 5; i++) t[size_t(27 + i)] = char('0' + i);
    t[32] = '_';
    for (int i = 0; i < 26; i++) t[size_t(33 + i)] = char('a' + i);
    for (int i = 0; i < 5; i++) t[size_t(59 + i)] = char('5' + i);
    return t;
}();

constexpr std::array<uint8_t, 128> ascii_to_int6 = [] {
    std::array<uint8_t, 128> t{};
    for (size_t code = 0; code < 64; code++) t[size_t(int6_to_ascii[code])] = uint8_t(code);
    return t;
}();

} // namespace

LodePNGCompressSettings vemo_zlib_settings = make_zlib_settings();

unsigned LodePNG_decode_vemo_file(uint8_t **pixels_out, unsigned *width_out, unsigned *height_out, vemo_file *h,
                                  int colour_type, unsigned bit_depth) {
    return decode_handle(pixels_out, width_out, height_out, h, LodePNGColorType(colour_type), bit_depth,
                         [](unsigned, unsigned) { return true; });
}

unsigned LodePNG_decode32_vemo_file(uint8_t **pixels_out, unsigned *width_out, unsigned *height_out, vemo_file *h) {
    return LodePNG_decode_vemo_file(pixels_out, width_out, height_out, h, LCT_RGBA, 8);
}

vemo_bitmap *vemo_load_png_from_file(vemo_file *h) {
    // The bitmap is made from the header, before decoding, so a picture it cannot hold is
    // never decoded.
    vemo_bitmap *b = nullptr;
    uint8_t *raw = nullptr;
    unsigned w = 0, hh = 0;
    unsigned error = decode_handle(&raw, &w, &hh, h, LCT_RGBA, 8, [&b](unsigned width, unsigned height) {
        b = vemo_create_bitmap(int(width), int(height), 32);
        return b != nullptr;
    });
    lode_block pixels(raw);
    if (error || !b || b->width != int(w) || b->height != int(hh)) return vemo_destroy_bitmap(b);
    const uint8_t *src = pixels.get();
    for (unsigned y = 0; y < hh; y++) {
        uint32_t *row = vemo_row32(b, int(y));
        for (unsigned x = 0; x < w; x++, src += 4)
            row[x] = uint32_t(src[3]) << 24 | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
    }
    return b;
}

vemo_bitmap *vemo_load_png(const char *path) {
    vemo_file *h = vemo_fopen(path, "rb"); // refuses reserved names, falls back to the virtual disk
    if (!h) return nullptr;
    vemo_bitmap *b = vemo_load_png_from_file(h);
    vemo_fclose(h); // a virtual-disk file stays open and untouched
    return b;
}

int vemo_encode_png(vemo_bitmap *bitmap, uint8_t **png_out, size_t *size_out) {
    if (!png_out || !size_out) return VEMO_PNG_NULL_HANDLE;
    *png_out = nullptr;
    *size_out = 0;
    if (!bitmap) return VEMO_PNG_NULL_HANDLE;
    vemo_bitmap *rgba = vemo_create_bitmap(bitmap->width, bitmap->height, 32);
    if (!rgba) return VEMO_PNG_NO_MEMORY;
    if (bitmap->bits_per_pixel == 32) {
        vemo_blit(bitmap, rgba, 0, 0, 0, 0, bitmap->width, bitmap->height);
    } else if (bitmap->bits_per_pixel == 8) {
        static const vemo_rgb_palette black{};
        vemo_convert_bitmap(bitmap, rgba, vemo_palette ? vemo_palette : &black);
    }
    // 0xAARRGGBB words are the bytes blue, green, red, alpha: swap the first and third.
    uint8_t *p = rgba->pixels;
    const uint8_t *end = p + vemo_bitmap_pixel_bytes(rgba);
    for (; p < end; p += 4) std::swap(p[0], p[2]);

    uint8_t *png = nullptr;
    size_t png_size = 0;
    // Always 8-bit RGBA: LodePNG's automatic choice would store a picture of few colours as a
    // palette or grey PNG, and a PNG cart's low bits must stay in four 8-bit channels.
    LodePNGState state;
    lodepng_state_init(&state);
    state.encoder.auto_convert = 0;
    state.info_raw.colortype = state.info_png.color.colortype = LCT_RGBA;
    state.info_raw.bitdepth = state.info_png.color.bitdepth = 8;
    const unsigned result =
        lodepng_encode(&png, &png_size, rgba->pixels, unsigned(rgba->width), unsigned(rgba->height), &state);
    lodepng_state_cleanup(&state);
    vemo_destroy_bitmap(rgba);
    lode_block owned(png);
    if (result) return int(result);
    *png_out = owned.release();
    *size_out = png_size;
    return 0;
}

int vemo_save_png(const char *path, vemo_bitmap *bitmap) {
    uint8_t *png = nullptr;
    size_t png_size = 0;
    unsigned result = path ? unsigned(vemo_encode_png(bitmap, &png, &png_size)) : VEMO_PNG_NULL_HANDLE;
    lode_block owned(png);
    if (!result && !write_file(path, png, png_size)) result = VEMO_PNG_WRITE_FAILED;
    const int error = errno; // a failed write's reason, kept past the log line
    vemo_debugf("vemo_save_png result: %d  file: %s\n", int(result), path ? path : "");
    errno = error;
    return int(result);
}

int vemo_save_png_scaled(const char *path, const vemo_bitmap *bitmap, int scale) {
    if (!path || !bitmap || bitmap->bits_per_pixel != 8 || !bitmap->pixels || scale < 1) return VEMO_PNG_NULL_HANDLE;
    const uint64_t w = uint64_t(bitmap->width) * uint64_t(scale), h = uint64_t(bitmap->height) * uint64_t(scale);
    if (w == 0 || h == 0 || w > VEMO_PNG_MAX_SIDE || h > VEMO_PNG_MAX_SIDE) return VEMO_PNG_TOO_LARGE;
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[w * h]);
    if (!raw) return VEMO_PNG_NO_MEMORY;
    // Each source row becomes one enlarged row, copied whole for the rest of its block.
    const size_t s = size_t(scale);
    for (int y = 0; y < bitmap->height; y++) {
        const uint8_t *src = vemo_row8(bitmap, y);
        uint8_t *row = raw.get() + uint64_t(y) * s * w;
        for (int x = 0; x < bitmap->width; x++)
            std::memset(row + size_t(x) * s, src[x], s);
        for (size_t k = 1; k < s; k++)
            std::memcpy(row + k * w, row, size_t(w));
    }

    static const vemo_rgb_palette black{};
    const vemo_rgb_palette &palette = vemo_palette ? *vemo_palette : black;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned result = 0;
    for (int i = 0; i < 256 && !result; i++) {
        const uint8_t *e = palette.rgb[i];
        const uint8_t alpha = i == 0 ? 0 : 255; // as vemo_save_png: index 0 is transparent
        result = lodepng_palette_add(&state.info_raw, e[0], e[1], e[2], alpha);
        if (!result) result = lodepng_palette_add(&state.info_png.color, e[0], e[1], e[2], alpha);
    }
    state.info_raw.colortype = state.info_png.color.colortype = LCT_PALETTE;
    state.info_raw.bitdepth = state.info_png.color.bitdepth = 8;
    state.encoder.auto_convert = 0;
    // The first row of each block unfiltered, the copies below it by the row above ("up"): they
    // become runs of zeros, which the compressor passes over quickly.
    std::unique_ptr<uint8_t[]> filters(new (std::nothrow) uint8_t[h]);
    if (!filters) result = VEMO_PNG_NO_MEMORY;
    for (uint64_t y = 0; filters && y < h; y++)
        filters[y] = y % s == 0 ? 0 : 2;
    state.encoder.filter_palette_zero = 0;
    state.encoder.filter_strategy = LFS_PREDEFINED;
    state.encoder.predefined_filters = filters.get();
    uint8_t *png = nullptr;
    size_t png_size = 0;
    if (!result) result = lodepng_encode(&png, &png_size, raw.get(), unsigned(w), unsigned(h), &state);
    lode_block owned(png);
    lodepng_state_cleanup(&state);
    raw.reset();
    if (!result && !write_file(path, png, png_size)) result = VEMO_PNG_WRITE_FAILED;
    const int error = errno; // a failed write's reason, kept past the log line
    vemo_debugf("vemo_save_png result: %d  file: %s\n", int(result), path);
    errno = error;
    return int(result);
}

unsigned vemo_compress(const uint8_t *input, size_t input_length, uint8_t **output_out, size_t *output_length_out) {
    if (!output_out || !output_length_out) return VEMO_PNG_NULL_HANDLE;
    *output_out = nullptr;
    *output_length_out = 0;
    return drop_on_error(lodepng_zlib_compress(output_out, output_length_out, input, input ? input_length : 0,
                                               &vemo_zlib_settings),
                         output_out, output_length_out);
}

unsigned vemo_decompress(const uint8_t *input, size_t input_length, uint8_t **output_out, size_t *output_length_out) {
    if (!output_out || !output_length_out) return VEMO_PNG_NULL_HANDLE;
    *output_out = nullptr;
    *output_length_out = 0;
    return drop_on_error(lodepng_zlib_decompress(output_out, output_length_out, input, input ? input_length : 0,
                                                 &lodepng_default_decompress_settings),
                         output_out, output_length_out);
}

void vemo_set_zlib_window_size(unsigned size) { vemo_zlib_settings.windowsize = size; }

int vemo_int6_to_ascii(int code) { return code >= 0 && code < 64 ? int6_to_ascii[size_t(code)] : 0; }

int vemo_ascii_to_int6(int character) {
    return character >= 0 && character < 128 ? ascii_to_int6[size_t(character)] : 0;
}
