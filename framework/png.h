// PNG pictures through LodePNG, its zlib-format compressor and decompressor, and the 6-bit
// character code.
//
// Pictures are decoded to 8-bit RGBA bytes (red, green, blue, alpha) and loaded as 32-bit
// bitmaps whose words are 0xAARRGGBB. Pixel and output blocks that these functions hand back
// were made by LodePNG with malloc: release them with free().
#pragma once

#include <cstddef>
#include <cstdint>

struct vemo_file;
struct vemo_bitmap;
struct LodePNGCompressSettings;

// Largest picture side loaded; a header naming more is refused before anything is decoded.
constexpr unsigned VEMO_PNG_MAX_SIDE = 16384;
// Largest decoded pixel block: a picture of the largest sides in 8-bit RGBA.
constexpr uint64_t VEMO_PNG_MAX_PIXEL_BYTES = uint64_t(VEMO_PNG_MAX_SIDE) * VEMO_PNG_MAX_SIDE * 4;
// Largest host file read for decoding.
constexpr int64_t VEMO_PNG_MAX_FILE_BYTES = 268435456;

// Results besides LodePNG's other error codes.
enum : unsigned {
    VEMO_PNG_BAD_COLOUR_MODE = 56, // LodePNG's code: a colour type and bit depth no PNG has
    VEMO_PNG_WRITE_FAILED = 79,    // LodePNG's code: the file cannot be opened or written whole
    VEMO_PNG_NO_MEMORY = 83,       // LodePNG's code: an allocation failed
    VEMO_PNG_NULL_HANDLE = 100,    // no handle (when saving: no bitmap or no path)
    VEMO_PNG_FILE_TOO_LONG = 333,  // a host file past VEMO_PNG_MAX_FILE_BYTES or of unknown length
    VEMO_PNG_TOO_LARGE = 334,      // a side of 0 or past VEMO_PNG_MAX_SIDE, or more than
                                   // VEMO_PNG_MAX_PIXEL_BYTES of decoded pixels
};

// Decodes the whole PNG held by h (host file or memory handle, whatever its position) into a
// new RGBA block. 0 on success, else one of the codes above or LodePNG's error code, and
// *pixels_out is null. A host stream is left at its end; a memory handle's pos is left at 0.
unsigned LodePNG_decode32_vemo_file(uint8_t **pixels_out, unsigned *width_out, unsigned *height_out,
                                    vemo_file *h);
// The same into LodePNG's colour type and bit depth given by the caller: grey 1, 2, 4, 8 or 16
// bits, palette 1, 2, 4 or 8, RGB, grey with alpha and RGBA 8 or 16.
unsigned LodePNG_decode_vemo_file(uint8_t **pixels_out, unsigned *width_out, unsigned *height_out,
                                  vemo_file *h, int colour_type, unsigned bit_depth);

// A new 32-bit bitmap from the PNG held by h, or null (no handle, undecodable, a side of 0 or
// past VEMO_PNG_MAX_SIDE, no memory).
vemo_bitmap *vemo_load_png_from_file(vemo_file *h);
// A new 32-bit bitmap from a PNG file on the host or else on the virtual disk, or null.
vemo_bitmap *vemo_load_png(const char *path);
// Writes an 8-bit bitmap (through the current palette) or a 32-bit one as a PNG file of colour
// type 6 (RGBA), 8 bits per channel, whatever colours the picture holds.
// 0 when the whole file was written; otherwise non-zero: LodePNG's encoder error,
// VEMO_PNG_WRITE_FAILED when the file cannot be opened or not all of it reached the disk,
// VEMO_PNG_NO_MEMORY, or VEMO_PNG_NULL_HANDLE for a missing bitmap or path. The result is logged
// either way; after a failed write errno is its reason (saying it is the caller's).
int vemo_save_png(const char *path, vemo_bitmap *bitmap);
// The same PNG in memory: *png_out a new block (free() it) of *size_out bytes; null and 0 after an
// error. 0 or the codes above.
int vemo_encode_png(vemo_bitmap *bitmap, uint8_t **png_out, size_t *size_out);

// Writes an 8-bit bitmap enlarged `scale` times (each pixel a scale x scale block) as an 8-bit
// palette PNG of the current palette, index 0 transparent as vemo_save_png makes it, without an
// enlarged or 32-bit copy of the picture. VEMO_PNG_TOO_LARGE for a side past VEMO_PNG_MAX_SIDE;
// otherwise results as vemo_save_png (VEMO_PNG_NULL_HANDLE also for a bitmap that is not 8-bit).
int vemo_save_png_scaled(const char *path, const vemo_bitmap *bitmap, int scale);

// zlib-format data: compression with vemo_zlib_settings, decompression with LodePNG's default
// settings. On success *output_out is a new block (free() it) and *output_length_out its
// length; after an error they are null and 0. The result is LodePNG's error code, 0 on
// success; VEMO_PNG_NULL_HANDLE for null output pointers.
unsigned vemo_compress(const uint8_t *input, size_t input_length, uint8_t **output_out,
                       size_t *output_length_out);
unsigned vemo_decompress(const uint8_t *input, size_t input_length, uint8_t **output_out,
                         size_t *output_length_out);
// Dynamic Huffman blocks, LZ77 on, window 512.
extern LodePNGCompressSettings vemo_zlib_settings;
// LodePNG wants a power of two up to 32768; another value makes vemo_compress fail.
void vemo_set_zlib_window_size(unsigned size);

// The 6-bit character code: 0 '.', 1-26 'A'-'Z', 27-31 '0'-'4', 32 '_', 33-58 'a'-'z',
// 59-63 '5'-'9'. Outside the code both give 0.
int vemo_int6_to_ascii(int code);
int vemo_ascii_to_int6(int character);
