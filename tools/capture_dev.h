// Development aids of the screen capture: a frame dump as TGA files and measurements of how well
// the console's frames compress. No path of the player calls them.
#pragma once

#include <cstdint>

struct vemo_bitmap;
struct vemo_file;

// Appends the run-length code of n bytes to out: runs of one byte value, each at most 32512
// long; a run of n < 128 bytes v as the bytes n, v, a longer one as 0x80 | ((n - 128) >> 8),
// (n - 128) & 0xff, v. Returns the number of bytes appended.
int rle_compress(const uint8_t *src, int n, vemo_file *out);
// Once per run: every frame of the capture ring, oldest first, as "vidout/frame000.tga",
// "vidout/frame001.tga", ... in the working folder. Returns the number of files written (0 on
// every later call).
int save_video();
// Prints the compressed sizes of a 128x128 8-bit display image and of its difference from the
// previous call's image: "lz4: %4d  rle: %4d  r&l: %4d  diff: %4d".
void record_stream(const vemo_bitmap *display);
// Collects the top-left 128x128 pixels of 60 calls' pictures; every 60th call prints the
// run-length and LZ4 size of the collection in k per second ("rle+lz4: %5d k/s"), the rows
// interleaved across the frames first while the left Shift key is held.
void record_test_video(const vemo_bitmap *picture);
