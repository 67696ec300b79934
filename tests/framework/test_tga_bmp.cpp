// TGA and BMP files: round trips, files read back by ImageMagick and written by it, refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/tga_bmp.h"
#include "tests/support/log_lines.h"
#include "tests/support/tempdir.h"

namespace {

// Debian's ImageMagick by its own path.
constexpr const char *CONVERT = "/usr/bin/convert";
constexpr const char *IDENTIFY = "/usr/bin/identify";

// Goes through the shell with stderr folded into stdout, so a warning from the tool ends up in the
// returned text and makes an exact comparison fail. Bytes are appended by count, which keeps the
// NULs of raw picture data.
std::string run(const std::string &cmd) {
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the command and gives its exit status. A bad status is a non-fatal failure
    // that shows the command and its output, and the caller still gets the text.
    EXPECT_EQ(pclose(p), 0) << cmd << "\n" << out;
    return out;
}

// RGBA bytes of a picture as ImageMagick decodes it. ImageMagick keeps a TGA file's rows in
// stored order and notes the file's orientation, which -auto-orient applies.
std::vector<uint8_t> magick_rgba(const std::string &path) {
    // "rgba:-" sends headerless pixels to stdout, four bytes each at depth 8, in the same layout
    // as rgba_of builds.
    const std::string raw = run(std::string(CONVERT) + " '" + path + "' -auto-orient -depth 8 rgba:-");
    return {raw.begin(), raw.end()};
}

// Goes row by row through vemo_row32 from row 0, so two bitmaps compare by their pixels, left to
// right. The bitmap must be a 32-bit one; indices_of does the same for 8 bits.
std::vector<uint32_t> words_of(const vemo_bitmap *b) {
    std::vector<uint32_t> out;
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) out.push_back(vemo_row32(b, y)[x]);
    return out;
}

std::vector<uint8_t> indices_of(const vemo_bitmap *b) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) out.push_back(vemo_row8(b, y)[x]);
    return out;
}

// 0xAARRGGBB words as RGBA bytes; with_alpha false gives 255 for every alpha (BMP).
std::vector<uint8_t> rgba_of(const std::vector<uint32_t> &words, bool with_alpha) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        // The casts keep the low byte of each shift: 0x40102030 becomes 10 20 30 40 in hex, alpha
        // moving from the front to the end.
        out.push_back(uint8_t(w >> 16));
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w));
        out.push_back(with_alpha ? uint8_t(w >> 24) : 255);
    }
    return out;
}

// Gives every channel its own pattern, so swapped channels, rows or columns show up. Pixel x = 1,
// y = 2 is 0x22d9bb43: alpha 0x11 * 2, red 37 + 180 = 217, green 200 - 13 = 187, blue 62 + 5 = 67.
// Alpha, green and blue are not wrapped, so they stay within their bytes only up to 15 columns and
// 9 rows.
vemo_bitmap_ptr sample32(int w, int h) {
    vemo_bitmap_ptr b(vemo_create_bitmap(w, h, 32));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            vemo_row32(b.get(), y)[x] = uint32_t(0x11 * (x + 1)) << 24 | uint32_t(37 * x + 90 * y) % 256 << 16 |
                                        uint32_t(200 - 13 * x) << 8 | uint32_t(31 * y + 5);
    return b;
}

// Points the global log and palette at the fixture's own for one test and puts the old ones back
// afterwards. It also checks that the count of created items returns to where it began, so
// whatever a test body makes must be freed by the end of that body.
struct TgaBmpTest : ::testing::Test {
    temp_dir dir;
    int items_before = 0;
    FILE *saved_log = nullptr;
    vemo_rgb_palette *saved_palette = nullptr;
    // vemo_palette points into this member while a test runs, so the old pointer has to be
    // restored before the fixture goes away.
    vemo_rgb_palette palette{};

    void SetUp() override {
        // The virtual disk is emptied before the count is taken, and again in TearDown before the
        // count is compared, so both counts are taken with the disk in the same state.
        vemo_vdisk_reset();
        items_before = vemo_items_created;
        saved_log = vemo_state.log_file;
        vemo_state.log_file = std::fopen(dir.file("log.txt").c_str(), "w");
        saved_palette = vemo_palette;
        for (int i = 0; i < 256; i++) {
            // The first component equals the index, so no two entries are alike. The third wraps
            // at 256: entry 40 is 40, 215, 24.
            palette.rgb[i][0] = uint8_t(i);
            palette.rgb[i][1] = uint8_t(255 - i);
            palette.rgb[i][2] = uint8_t(i * 7);
        }
        vemo_palette = &palette;
    }
    void TearDown() override {
        std::fclose(vemo_state.log_file);
        vemo_state.log_file = saved_log;
        vemo_palette = saved_palette;
        vemo_vdisk_reset();
        EXPECT_EQ(vemo_items_created, items_before);
    }
    // The file is read back by name while still open for writing, so buffered lines must be
    // flushed first or the newest would be missing. Callers that use back() need at least one
    // logged line.
    std::vector<std::string> log() {
        std::fflush(vemo_state.log_file);
        return log_lines(dir.read("log.txt"));
    }
    static bool have_magick() { return access(CONVERT, X_OK) == 0 && access(IDENTIFY, X_OK) == 0; }
};

TEST_F(TgaBmpTest, TrueColourFilesReadBackHereAndInImageMagick) {
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {5, 3}, {2, 7}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        vemo_bitmap_ptr b = sample32(w, h);
        const std::string tga = dir.file("p.tga"), bmp = dir.file("p.bmp");
        ASSERT_EQ(vemo_save_tga(tga.c_str(), b.get()), 0);
        ASSERT_EQ(vemo_save_bmp(bmp.c_str(), b.get()), 0);

        vemo_bitmap_ptr t(vemo_load_tga(tga.c_str()));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->bits_per_pixel, 32);
        EXPECT_EQ(words_of(t.get()), words_of(b.get()));
        // BMP keeps no alpha: every pixel comes back with alpha 0.
        vemo_bitmap_ptr m(vemo_load_bmp(bmp.c_str()));
        ASSERT_TRUE(m);
        std::vector<uint32_t> no_alpha = words_of(b.get());
        // sample32 gives every pixel a nonzero alpha, so this mask changes each word and a loader
        // that kept or made up an alpha would be caught.
        for (uint32_t &v : no_alpha) v &= 0xffffff;
        EXPECT_EQ(words_of(m.get()), no_alpha);

        // BMP rows are padded to a multiple of 4 bytes. For width 5, 15 + 3 = 18 rounds down to
        // 16, so the 5 x 3 file has 54 + 48 = 102 bytes. TGA rows have no padding: 18 + 60 = 78.
        const int64_t row = (int64_t(w) * 3 + 3) & ~3;
        EXPECT_EQ(int64_t(std::filesystem::file_size(bmp)), 54 + row * h);
        EXPECT_EQ(int64_t(std::filesystem::file_size(tga)), 18 + int64_t(w) * h * 4);

        // Skips just the ImageMagick half of this size; the round trips above still run for the
        // remaining sizes.
        if (!have_magick()) continue;
        const std::string size = std::to_string(w) + " " + std::to_string(h);
        EXPECT_EQ(run(std::string(IDENTIFY) + " -format '%w %h %m' " + tga), size + " TGA");
        EXPECT_EQ(run(std::string(IDENTIFY) + " -format '%w %h %m' " + bmp), size + " BMP3"); // 40-byte header
        EXPECT_EQ(magick_rgba(tga), rgba_of(words_of(b.get()), true));
        EXPECT_EQ(magick_rgba(bmp), rgba_of(words_of(b.get()), false));
    }
    // Each size overwrites the same two files, and loading the BMP is the last logged step of each
    // round.
    EXPECT_EQ(log().back(), "vemo_load_bmp " + dir.file("p.bmp") + " ok");
}

TEST_F(TgaBmpTest, ColourMappedTgaKeepsIndicesAndItsMap) {
    vemo_bitmap_ptr b(vemo_create_bitmap(7, 4, 8));
    // The values run from 1 to 244 in steps of 9, so none wraps and all 28 pixels differ.
    for (int i = 0; i < 28; i++) b->pixels[i] = uint8_t(i * 9 + 1);
    const std::string tga = dir.file("p8.tga");
    ASSERT_EQ(vemo_save_tga(tga.c_str(), b.get()), 0);
    // An 18-byte header, a map of 256 entries of 3 bytes, then one byte per pixel.
    EXPECT_EQ(std::filesystem::file_size(tga), 18u + 768u + 28u);

    // Cleared so that the palette comparison below can't pass on values left by an earlier load.
    tga_palette_0 = {};
    vemo_bitmap_ptr t(vemo_load_tga(tga.c_str()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->bits_per_pixel, 8);
    EXPECT_EQ(indices_of(t.get()), indices_of(b.get()));
    EXPECT_EQ(std::memcmp(get_tga_palette(), &palette, sizeof palette), 0);
    vemo_bitmap_ptr image(vemo_load_image(tga.c_str())); // the BMP reader refuses, the TGA one reads
    ASSERT_TRUE(image);
    EXPECT_EQ(indices_of(image.get()), indices_of(b.get()));

    // The skip comes after the checks that need no outside tool, so those have already run and can
    // still fail the test.
    if (!have_magick()) GTEST_SKIP() << "ImageMagick is not installed";
    std::vector<uint8_t> expected;
    // ImageMagick gives colours, not indices, so each index is looked up in the palette that was
    // saved: index 10 becomes 10, 245, 70, 255.
    for (uint8_t i : indices_of(b.get())) expected.insert(expected.end(), {palette.rgb[i][0], palette.rgb[i][1], palette.rgb[i][2], 255});
    EXPECT_EQ(magick_rgba(tga), expected);
}

TEST_F(TgaBmpTest, ReadsWhatImageMagickWrites) {
    if (!have_magick()) GTEST_SKIP() << "ImageMagick is not installed";
    // The source picture as a binary PPM, 4 x 3, every pixel different.
    std::string ppm = "P6\n4 3\n255\n";
    std::vector<uint32_t> words;
    for (int i = 0; i < 12; i++) {
        // With i up to 11 no channel leaves its byte. Pixel 5 is 100, 170, 25, kept as 0x64aa19
        // with alpha 0, which is what the BMP loader returns.
        const uint8_t r = uint8_t(20 * i), g = uint8_t(255 - 17 * i), bl = uint8_t(i * i);
        ppm += char(r);
        ppm += char(g);
        ppm += char(bl);
        words.push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | bl);
    }
    dir.write("in.ppm", ppm);
    const std::string in = dir.file("in.ppm");

    run(std::string(CONVERT) + " " + in + " -type TrueColor BMP3:" + dir.file("im.bmp"));
    vemo_bitmap_ptr bmp(vemo_load_bmp(dir.file("im.bmp").c_str()));
    ASSERT_TRUE(bmp);
    EXPECT_EQ(words_of(bmp.get()), words);

    // A true-colour TGA with alpha, from a picture with a translucent pixel. ImageMagick flags the
    // row order by the picture's orientation, unset for a PPM: it is given.
    run(std::string(CONVERT) + " " + in + " -alpha set -fill '#10203040' -draw 'color 1,2 point' -orient TopLeft " +
        dir.file("im32.tga"));
    vemo_bitmap_ptr t32(vemo_load_tga(dir.file("im32.tga").c_str()));
    ASSERT_TRUE(t32);
    std::vector<uint32_t> with_alpha = words;
    for (uint32_t &v : with_alpha) v |= 0xff000000;
    // The point 1,2 is column 1 of row 2 in a picture 4 wide, so word 9. ImageMagick writes the
    // colour as RRGGBBAA, hence the alpha 40 moves to the top.
    with_alpha[2 * 4 + 1] = 0x40102030;
    EXPECT_EQ(words_of(t32.get()), with_alpha);

    // A colour-mapped TGA: each index's map entry is the pixel's colour.
    run(std::string(CONVERT) + " " + in + " -type Palette -orient BottomLeft -flip " + dir.file("im8.tga"));
    // The picture was flipped and also flagged as bottom row first, so a reader that honours the
    // flag ends up with the source's row order.
    vemo_bitmap_ptr t8(vemo_load_tga(dir.file("im8.tga").c_str()));
    ASSERT_TRUE(t8);
    ASSERT_EQ(t8->bits_per_pixel, 8);
    std::vector<uint32_t> mapped;
    // ImageMagick chooses the numbering of the map itself, so the pixels are compared by colour
    // and not by index. The map is the one this last load left in tga_palette_0.
    for (uint8_t i : indices_of(t8.get()))
        mapped.push_back(uint32_t(tga_palette_0.rgb[i][0]) << 16 | uint32_t(tga_palette_0.rgb[i][1]) << 8 |
                         tga_palette_0.rgb[i][2]);
    EXPECT_EQ(mapped, words);
}

// Hand-made files: a TGA header with the given fields and pixel bytes.
std::string tga_file(int type, int width, int height, int depth, int descriptor, const std::string &pixels,
                     const std::string &id = "", int map_length = 0, int entry_size = 0, const std::string &map = "") {
    std::string f;
    auto u8 = [&](int v) { f += char(v); };
    // Low byte first, as TGA stores its numbers: 300 becomes 2c 01 in hex.
    auto u16 = [&](int v) { u8(v & 255); u8((v >> 8) & 255); };
    u8(int(id.size()));
    u8(map_length ? 1 : 0);
    u8(type);
    u16(0);
    u16(map_length);
    u8(entry_size);
    u16(0);
    u16(0);
    u16(width);
    u16(height);
    u8(depth);
    u8(descriptor);
    // Nothing checks the parts against the header, so a test can declare more pixels or map
    // entries than it supplies. The identifier's length is a single byte, so it can be 255
    // characters at most.
    return f + id + map + pixels;
}

// Writes a 14-byte file header and a 40-byte info header, which is why the pixels begin at 54.
// Pixel bytes go in as given, so the caller supplies the row padding. A negative height is stored
// as two's complement: -2 becomes 0xfffffffe.
std::string bmp_file(int width, int height, int bits, int compression, const std::string &pixels) {
    std::string f = "BM";
    auto u16 = [&](uint32_t v) { f += char(v & 255); f += char((v >> 8) & 255); };
    auto u32 = [&](uint32_t v) { u16(v & 0xffff); u16(v >> 16); };
    u32(54 + uint32_t(pixels.size()));
    u32(0);
    u32(54);
    u32(40);
    u32(uint32_t(width));
    u32(uint32_t(height));
    u16(1);
    u16(uint32_t(bits));
    u32(uint32_t(compression));
    u32(0);
    u32(2834);
    u32(2834);
    u32(0);
    u32(0);
    return f + pixels;
}

TEST_F(TgaBmpTest, RowOrderIdentifierAndMapOfHandMadeTgaFiles) {
    const std::string rows = std::string("\x01\x02\x03\x04", 4); // 2 x 2, 8 bits
    dir.write("bottom.tga", tga_file(1, 2, 2, 8, 0, rows, "hello"));
    dir.write("top.tga", tga_file(1, 2, 2, 8, 0x20, rows));
    vemo_bitmap_ptr bottom(vemo_load_tga(dir.file("bottom.tga").c_str()));
    vemo_bitmap_ptr top(vemo_load_tga(dir.file("top.tga").c_str()));
    ASSERT_TRUE(bottom && top);
    // Descriptor 0 means the bottom row is stored first, so 1 2 is the lower row. The five bytes
    // of "hello" lie before the pixels and would appear as indices if they weren't skipped.
    EXPECT_EQ(indices_of(bottom.get()), (std::vector<uint8_t>{3, 4, 1, 2}));
    EXPECT_EQ(indices_of(top.get()), (std::vector<uint8_t>{1, 2, 3, 4}));

    // 300 map entries: the first 256 are kept, the rest read and dropped.
    std::string map;
    // Map entries are stored blue, green, red. The third byte of entry 7, 255 - 7 = 248, therefore
    // comes back as red, and the first byte of entry 255 as blue.
    for (int k = 0; k < 300; k++) map += std::string{char(k), char(k >> 1), char(255 - k % 256)};
    dir.write("map.tga", tga_file(1, 1, 1, 8, 0, "\x07", "", 300, 24, map));
    vemo_bitmap_ptr mapped(vemo_load_tga(dir.file("map.tga").c_str()));
    ASSERT_TRUE(mapped);
    // The pixel follows all 900 map bytes. Had reading stopped after 256 entries, the pixel would
    // be the first byte of entry 256, which is 0.
    EXPECT_EQ(mapped->pixels[0], 7);
    EXPECT_EQ(tga_palette_0.rgb[7][0], 255 - 7);
    EXPECT_EQ(tga_palette_0.rgb[255][2], 255);
    // A map of another entry size is not read: the pixels start where it would.
    dir.write("map16.tga", tga_file(1, 1, 1, 8, 0, "\x09", "", 5, 16));
    // The file is 19 bytes long, with its one pixel right behind the header. Skipping the ten
    // bytes that five 16-bit entries would take would leave nothing to read.
    vemo_bitmap_ptr unmapped(vemo_load_tga(dir.file("map16.tga").c_str()));
    ASSERT_TRUE(unmapped);
    EXPECT_EQ(unmapped->pixels[0], 9);
}

TEST_F(TgaBmpTest, RefusedFilesAndNames) {
    struct refusal {
        const char *name;
        std::string bytes;
        const char *loader; // "tga" or "bmp"
        // The end of the log line after the path and a space. For TGA the first number in brackets
        // is the header's image type, logged even for the file cut off after 4 bytes.
        const char *log_tail;
    };
    // Enough data for 2 x 2 pixels at up to 32 bits, so the cases with a bad type, depth or
    // compression aren't refused for being short. The two "short" files lack exactly one byte: 15
    // of 16, and 23 of the 24 that two padded 12-byte rows need.
    const std::string px4(16, '\x10');
    const std::vector<refusal> cases = {
        {"rle.tga", tga_file(10, 2, 2, 32, 0, px4), "tga", "[10 0]failed"},
        {"grey.tga", tga_file(3, 2, 2, 8, 0, px4), "tga", "[3 0]failed"},
        {"d24.tga", tga_file(2, 2, 2, 24, 0, px4), "tga", "[2 0]failed"},
        {"d16.tga", tga_file(2, 2, 2, 16, 0, px4), "tga", "[2 0]failed"},
        {"zero.tga", tga_file(2, 0, 5, 32, 0, ""), "tga", "[2 0]failed"},
        // A header naming 65535 x 65535 pixels in a file of a few bytes: refused before any
        // bitmap is made for it.
        {"huge.tga", tga_file(2, 65535, 65535, 32, 0, px4), "tga", "[2 0]failed"},
        {"short.tga", tga_file(1, 4, 4, 8, 0, std::string(15, '\x01')), "tga", "[1 0]failed"},
        {"header.tga", std::string("\x00\x00\x02\x00", 4), "tga", "[2 0]failed"},
        {"d8.bmp", bmp_file(2, 2, 8, 0, px4), "bmp", "failed"},
        {"bitfields.bmp", bmp_file(2, 2, 24, 3, px4), "bmp", "failed"},
        {"sig.bmp", "BX" + bmp_file(1, 1, 24, 0, px4).substr(2), "bmp", "failed"},
        {"huge.bmp", bmp_file(0x7fffffff, 0x7fffffff, 24, 0, px4), "bmp", "failed"},
        {"short.bmp", bmp_file(3, 2, 24, 0, std::string(12 + 11, '\x01')), "bmp", "failed"},
        {"negative.bmp", bmp_file(2, -2, 24, 0, px4), "bmp", "failed"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.bytes);
        const std::string path = dir.file(c.name);
        const bool tga = std::string(c.loader) == "tga";
        EXPECT_EQ(tga ? vemo_load_tga(path.c_str()) : vemo_load_bmp(path.c_str()), nullptr);
        EXPECT_EQ(log().back(), std::string(tga ? "vemo_load_tga " : "vemo_load_bmp ") + path + " " + c.log_tail);
    }

    EXPECT_EQ(vemo_load_tga(dir.file("missing.tga").c_str()), nullptr);
    EXPECT_EQ(log().back(), "vemo_load_tga " + dir.file("missing.tga") + " not found");
    // The file exists and holds a valid 1 x 1 picture, so its name alone is the reason for the
    // refusal. "con" is a device name on Windows; the saves below refuse it too, in capitals and
    // with an extension.
    dir.write("con", tga_file(1, 1, 1, 8, 0, "\x01"));
    EXPECT_EQ(vemo_load_tga(dir.file("con").c_str()), nullptr);
    EXPECT_EQ(log().back(), "vemo_load_tga " + dir.file("con") + " not found");

    vemo_bitmap_ptr b32 = sample32(2, 2);
    vemo_bitmap_ptr b8(vemo_create_bitmap(2, 2, 8));
    EXPECT_EQ(vemo_save_tga(dir.file("CON.tga").c_str(), b32.get()), 1);
    EXPECT_EQ(vemo_save_bmp(dir.file("con").c_str(), b32.get()), 1);
    EXPECT_EQ(vemo_save_bmp(dir.file("x.bmp").c_str(), b8.get()), 1); // BMP takes 32-bit bitmaps only
    EXPECT_EQ(vemo_save_tga(dir.file("x.tga").c_str(), nullptr), 1);
    EXPECT_EQ(vemo_save_tga(dir.file("no/such/folder.tga").c_str(), b32.get()), 1);
    // The 8-bit bitmap is turned down without leaving an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.bmp")));
}

TEST_F(TgaBmpTest, SmallBmpLayoutAndTheVirtualDisk) {
    vemo_bitmap_ptr b(vemo_create_bitmap(3, 1, 32));
    vemo_row32(b.get(), 0)[0] = 0xff010203;
    vemo_row32(b.get(), 0)[1] = 0x00a0b0c0;
    vemo_row32(b.get(), 0)[2] = 0x12345678;
    ASSERT_EQ(vemo_save_bmp(dir.file("s.bmp").c_str(), b.get()), 0);
    const std::string bytes = dir.read("s.bmp");
    ASSERT_EQ(bytes.size(), 66u); // 54 header bytes, 9 pixel bytes, 3 pad bytes
    // The file size at offset 2, low byte first: 0x42 is 66.
    EXPECT_EQ(bytes.substr(2, 4), std::string("\x42\x00\x00\x00", 4));
    // Pixels are stored blue, green, red with the alpha dropped, so 0x12345678 becomes 78 56 34.
    // The pad bytes are zeros.
    EXPECT_EQ(bytes.substr(54), std::string("\x03\x02\x01\xc0\xb0\xa0\x78\x56\x34\x00\x00\x00", 12));

    // A name missing on the host is read from the virtual disk.
    vemo_file *v = vemo_fopen_vdisk("disk.bmp", "wb");
    ASSERT_TRUE(v);
    vemo_fwrite(bytes.data(), 1, int(bytes.size()), v);
    vemo_fclose(v);
    for (int pass = 0; pass < 2; pass++) { // the shared handle is read again from its start
        // The file was stored under its bare name but is asked for by a full host path, so the
        // fallback has to find it by the last part of the path.
        vemo_bitmap_ptr m(vemo_load_image(dir.file("disk.bmp").c_str()));
        ASSERT_TRUE(m);
        EXPECT_EQ(words_of(m.get()), (std::vector<uint32_t>{0x010203, 0xa0b0c0, 0x345678}));
    }
}

} // namespace
