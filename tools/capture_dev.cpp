// Development aids of the screen capture: the frame dump and the compression measurements.
#include "tools/capture_dev.h"

#include <lz4hc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/input.h"
#include "framework/mem.h"
#include "framework/standard_streams.h"
#include "framework/tga_bmp.h"
#include "tools/capture.h"

namespace {

// The longest run leaves 32512 - 128 = 32384 = 0x7e80, whose high byte 0x7e fits in the seven bits
// beside the 0x80 mark.
constexpr int RUN_MAX = 32512;
constexpr int SIDE = 128;
constexpr int TEST_FRAMES = 60;
// Lies outside the display colours (0-15 and 128-143), so it cannot be mistaken for a pixel.
constexpr uint8_t UNCHANGED = 77;

// The LZ4 high-compression size of n bytes (0 when they cannot be compressed).
int lz4_size(const uint8_t *src, int n) {
    std::vector<char> dst(size_t(LZ4_compressBound(n)));
    return LZ4_compress_HC(reinterpret_cast<const char *>(src), dst.data(), n, int(dst.size()), LZ4HC_CLEVEL_DEFAULT);
}

// The top-left 128x128 pixels of a picture (0 where it has none).
void grab(const vemo_bitmap *b, uint8_t *out) {
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) out[y * SIDE + x] = b ? uint8_t(vemo_getpixel(b, x, y)) : 0;
}

// The previous image and the latest difference. The first call compares with all zeros, so its
// pixels of colour 0 count as unchanged.
std::array<uint8_t, VIDEO_FRAME_BYTES> stream_f0{}, stream_f1{};
std::vector<uint8_t> test_frames;
int test_calls = 0;
bool video_saved = false;

} // namespace

int rle_compress(const uint8_t *src, int n, vemo_file *out) {
    int written = 0;
    for (int i = 0; i < n;) {
        const uint8_t v = src[i];
        int run = 1;
        while (i + run < n && run < RUN_MAX && src[i + run] == v) run++;
        if (run < 128) {
            cbuffer_add_uint8(out, uint8_t(run));
            written += 2;
        } else {
            // The set top bit tells a long run from a short one. A run of 1000 leaves 872 = 0x368
            // and is written 0x83, 0x68, v.
            cbuffer_add_uint8(out, uint8_t(0x80 | ((run - 128) >> 8)));
            cbuffer_add_uint8(out, uint8_t((run - 128) & 0xff));
            written += 3;
        }
        cbuffer_add_uint8(out, v);
        i += run;
    }
    return written;
}

int save_video() {
    if (video_saved) return 0;
    // Set before the loop, so a call that finds the ring empty or fails to write still uses up the
    // one dump.
    video_saved = true;
    int written = 0;
    for (int i = 0; i < video_clip_frames(); i++) {
        char name[64];
        std::snprintf(name, sizeof name, "vidout/frame%03d.tga", i);
        if (vemo_save_tga(name, video_clip_frame(i)) == 0) written++;
    }
    return written;
}

void record_stream(const vemo_bitmap *display) {
    std::array<uint8_t, VIDEO_FRAME_BYTES> now{};
    grab(display, now.data());
    // Must come before stream_f0 is replaced, or every pixel would read as unchanged.
    for (int i = 0; i < VIDEO_FRAME_BYTES; i++) stream_f1[size_t(i)] = now[size_t(i)] == stream_f0[size_t(i)] ? UNCHANGED : now[size_t(i)];
    stream_f0 = now;

    // The worst case is no two neighbours equal: each byte becomes a run of 1, coded in two bytes.
    vemo_file *rle = vemo_create_buffer(2 * VIDEO_FRAME_BYTES);
    const int rle_bytes = rle_compress(now.data(), VIDEO_FRAME_BYTES, rle);
    vemo_printf_stdout("lz4: %4d  rle: %4d  r&l: %4d  diff: %4d\n", lz4_size(now.data(), VIDEO_FRAME_BYTES),
                       rle_bytes, lz4_size(rle->data, rle->size), lz4_size(stream_f1.data(), VIDEO_FRAME_BYTES));
    vemo_destroy_buffer(rle);
}

void record_test_video(const vemo_bitmap *picture) {
    test_frames.resize(size_t(VIDEO_FRAME_BYTES) * TEST_FRAMES);
    const int frame = test_calls % TEST_FRAMES;
    grab(picture, test_frames.data() + size_t(frame) * VIDEO_FRAME_BYTES);
    test_calls++;
    if (frame != TEST_FRAMES - 1) return;

    // A copy, because the interleaving below must read rows that it has not already overwritten.
    std::vector<uint8_t> collected = test_frames;
    if (vemo_get_key_state(VEMO_KEY_LSHIFT)) {
        // Output row i is row i / 60 of frame i mod 60.
        for (int i = 0; i < SIDE * TEST_FRAMES; i++) {
            // For i = 61 this is frame 1, row 1. The same row of successive frames ends up
            // adjacent, so still areas form repeats.
            const size_t from = size_t(i % TEST_FRAMES) * VIDEO_FRAME_BYTES + size_t(i / TEST_FRAMES) * SIDE;
            std::copy_n(test_frames.begin() + std::ptrdiff_t(from), SIDE, collected.begin() + std::ptrdiff_t(i) * SIDE);
        }
    }
    vemo_file *rle = vemo_create_buffer(2 * VIDEO_FRAME_BYTES);
    rle_compress(collected.data(), int(collected.size()), rle);
    // 60 frames are two seconds at 30 fps, so bytes / 2 / 1024 gives k per second.
    vemo_printf_stdout("rle+lz4: %5d k/s\n", lz4_size(rle->data, rle->size) / 2048);
    vemo_destroy_buffer(rle);
}
