// TGA and BMP picture files in small uncompressed subsets, to and from bitmaps.
//
// TGA: image type 1 (colour-mapped, 8 bits per pixel) or 2 (true colour, 32 bits: blue, green,
// red, alpha), an 18-byte header, the identifier, a colour map of 24-bit entries (blue, green,
// red) and the rows, bottom first unless bit 5 of the descriptor is set. The writer writes 8-bit
// bitmaps with the 256 colours of vemo_palette as their map, 32-bit bitmaps as their words.
// BMP: "BM", a 40-byte information header, 24 bits per pixel (blue, green, red), no compression,
// rows bottom first, each padded to a multiple of 4 bytes; read into 32-bit bitmaps with alpha 0.
//
// Readers take the host file, else the virtual-disk file of that name, and refuse reserved
// device names. A header that names more pixels than the rest of the file holds is refused
// before any bitmap is made. Each reader logs its path and then "ok", "failed" (format refused)
// or "not found" (name refused or no file).
#pragma once

#include "framework/bitmap.h"

// The colour map of the last TGA file read (entries beyond 256 are dropped).
extern vemo_rgb_palette tga_palette_0;
vemo_rgb_palette *get_tga_palette();

// A new bitmap (8 or 32 bits) or null.
vemo_bitmap *vemo_load_tga(const char *path);
// A new 32-bit bitmap or null.
vemo_bitmap *vemo_load_bmp(const char *path);
// The BMP reader, and when it gives null the TGA reader.
vemo_bitmap *vemo_load_image(const char *path);

// 0 when the whole file was written; 1 for a null bitmap, a depth the format does not take
// (TGA 8 or 32, BMP 32), a reserved name, or a file that cannot be created or written whole.
int vemo_save_tga(const char *path, const vemo_bitmap *bitmap);
// The alpha byte of each pixel is dropped.
int vemo_save_bmp(const char *path, const vemo_bitmap *bitmap);
