// The capture's development aids: the run-length code, the TGA frame dump and the measurements.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../support/tempdir.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/mem.h"
#include "framework/tga_bmp.h"
#include "tools/capture.h"
#include "tools/capture_dev.h"

namespace {

// Returns the bytes that rle_compress wrote, copied out before the buffer that holds them is
// destroyed; count, when given, receives the function's own return value, so a test can compare it
// with the size.
std::vector<uint8_t> rle(const std::vector<uint8_t> &in, int *count = nullptr) {
    vemo_file *b = vemo_create_buffer(16);
    const int n = rle_compress(in.data(), int(in.size()), b);
    if (count) *count = n;
    std::vector<uint8_t> out(b->data, b->data + b->size);
    vemo_destroy_buffer(b);
    return out;
}

TEST(CaptureDev, RunLengthCode) {
    int n = -1;
    EXPECT_TRUE(rle({}, &n).empty());
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rle({5, 5, 5, 7}, &n), (std::vector<uint8_t>{3, 5, 1, 7}));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(rle(std::vector<uint8_t>(127, 9)), (std::vector<uint8_t>{127, 9}));
    // From 128 on, a run's length takes two bytes: the length less 128, high byte first, with the
    // top bit of the first set. 1000 - 128 = 872 = 0x0368, stored as 0x83 0x68.
    EXPECT_EQ(rle(std::vector<uint8_t>(128, 9)), (std::vector<uint8_t>{0x80, 0, 9}));
    EXPECT_EQ(rle(std::vector<uint8_t>(1000, 2)), (std::vector<uint8_t>{0x83, 0x68, 2}));
    // Runs stop at 32512 bytes.
    EXPECT_EQ(rle(std::vector<uint8_t>(32513, 1), &n), (std::vector<uint8_t>{0xfe, 0x80, 1, 1, 1}));
    // Three bytes for the full run of 32512, two for the one byte left over.
    EXPECT_EQ(n, 5);
}

TEST(CaptureDev, FrameDumpAndMeasurements) {
    temp_dir dir;
    std::filesystem::create_directories(dir.file("vidout"));
    const std::string before = std::filesystem::current_path();
    // The dump is written to and read from the relative folder vidout, so the test runs inside its
    // temporary folder.
    std::filesystem::current_path(dir.path);

    vemo_bitmap_ptr frame(vemo_create_bitmap(128, 128, 8));
    for (int k = 0; k < 3; k++) {
        // Rows shift by one colour per frame, so a dump under the wrong number shows up; every
        // seventh pixel is above 127.
        for (int i = 0; i < 128 * 128; i++) frame->pixels[i] = uint8_t((i / 128 + k) % 16 + (i % 7 == 0 ? 128 : 0));
        record_video_frame(frame.get(), 16);
    }
    EXPECT_EQ(save_video(), 3);
    EXPECT_EQ(save_video(), 0); // once per run
    for (int k = 0; k < 3; k++) {
        char name[64];
        std::snprintf(name, sizeof name, "vidout/frame%03d.tga", k);
        vemo_bitmap_ptr back(vemo_load_tga(name));
        ASSERT_TRUE(back) << name;
        ASSERT_EQ(back->bits_per_pixel, 8);
        // Compared with the ring's slot, since frame itself holds only the last picture by now.
        EXPECT_EQ(std::memcmp(back->pixels, video_clip_frame(k)->pixels, 128 * 128), 0) << name;
    }
    capture_destroy();

    // A blank frame: one run of 16384 zeros.
    vemo_bitmap_ptr blank(vemo_create_bitmap(128, 128, 8));
    testing::internal::CaptureStdout();
    record_stream(blank.get());
    record_stream(frame.get());
    const std::string lines = testing::internal::GetCapturedStdout();
    // 16384 zeros fit one long run, hence exactly 3 bytes: 0xbf 0x80 0.
    EXPECT_TRUE(std::regex_match(lines, std::regex("lz4: +[0-9]+  rle:    3  r&l: +[0-9]+  diff: +[0-9]+\n"
                                                   "lz4: +[0-9]+  rle: +[0-9]+  r&l: +[0-9]+  diff: +[0-9]+\n")))
        << lines;

    testing::internal::CaptureStdout();
    // The first 59 calls print nothing; the sixtieth prints the rate.
    for (int i = 0; i < 59; i++) record_test_video(frame.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    record_test_video(frame.get());
    EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStdout(), std::regex("rle\\+lz4: +[0-9]+ k/s\n")));
    std::filesystem::current_path(before);
}

} // namespace
