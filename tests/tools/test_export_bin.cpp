// The binary exporter's parts: the command's words, the icon from sprites and its shadow, the
// ICNS file, the icon put into a Windows program (the stand-in's placeholder), and zip archives
// written into an opened folder (read back by Python's zipfile).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/mem.h"
#include "tests/support/tempdir.h"
#include "tools/export_bin.h"
#include "tools/zip_writer.h"

namespace {

TEST(ExportBin, CommandWords) {
    param_list_ptr p = extract_parameters("mygame.bin -i 3 -s 2,other.rk  -w -e notes.txt -c -1 third -p 12abc");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->count, 3);
    EXPECT_STREQ(p->names[0], "mygame.bin");
    EXPECT_STREQ(p->names[1], "other.rk");
    EXPECT_STREQ(p->names[2], "third");
    EXPECT_EQ(p->option['i'], 3);
    EXPECT_EQ(p->option['s'], 2);
    EXPECT_EQ(p->option['w'], 1); // a flag takes no value
    EXPECT_EQ(p->option['c'], -1);
    EXPECT_EQ(p->option['e'], 0);
    EXPECT_STREQ(p->e_text, "notes.txt");
    EXPECT_EQ(p->option['p'], 12);
    EXPECT_STREQ(p->p_text, "12abc");
    EXPECT_EQ(p->option['x'], -1);
    for (const char *bad : {"out -I 3", "out -", "out -3"})
        EXPECT_FALSE(extract_parameters(bad)) << bad;
    // Names past 64 are dropped.
    std::string many;
    for (int i = 0; i < 70; i++)
        many += "c" + std::to_string(i) + " ";
    EXPECT_EQ(extract_parameters(many.c_str())->count, 64);
}

struct icon_env {
    ruma7_cart_ptr cart{vemo_create_ruma7_cart()};
    vemo_rgb_palette palette{};
    vemo_bitmap_ptr icon{vemo_create_bitmap(128, 128, 32)};
    icon_env() {
        for (int c = 0; c < 256; c++)
            palette.rgb[c][0] = uint8_t(c * 10), palette.rgb[c][1] = uint8_t(c), palette.rgb[c][2] = 200;
    }
    uint32_t colour(int c) const {
        return 0xff000000u | uint32_t(palette.rgb[c][0]) << 16 | uint32_t(palette.rgb[c][1]) << 8 | palette.rgb[c][2];
    }
    uint32_t at(int x, int y) const { return vemo_row32(icon.get(), y)[x]; }
};

TEST(ExportBin, IconFromTwoByTwoSprites) {
    icon_env e;
    vemo_rectfill(e.cart->gfx, 24, 0, 31, 7, 8);  // sprite 3
    vemo_rectfill(e.cart->gfx, 32, 0, 39, 7, 9);  // sprite 4
    vemo_rectfill(e.cart->gfx, 24, 8, 31, 15, 10); // sprite 19; sprite 20 stays colour 0
    make_export_icon(*extract_parameters("mygame.bin -i 3 -s 2"), e.cart.get(), &e.palette, e.icon.get());
    // 16 x 16 pixels scaled to 112 x 112 at 8, 8: each quarter 56 pixels wide.
    EXPECT_EQ(e.at(8, 8), e.colour(8));
    EXPECT_EQ(e.at(63, 63), e.colour(8));
    EXPECT_EQ(e.at(64, 8), e.colour(9));
    EXPECT_EQ(e.at(119, 63), e.colour(9));
    EXPECT_EQ(e.at(8, 119), e.colour(10));
    // Colour 0 is see-through: there, and around the picture, only the shadow.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{90, 90}, {119, 119}, {120, 120}, {7, 7}, {127, 0}})
        EXPECT_LE(e.at(x, y) >> 24, 80u) << x << "," << y;
    // The shadow falls below and to the right of the shape, not above it.
    EXPECT_GT(e.at(122, 30) >> 24, 0u);
    EXPECT_EQ(e.at(0, 0) >> 24, 0u);
    EXPECT_EQ(e.at(122, 30) & 0x00ffffffu, 0u); // old colour 0 masked
}

TEST(ExportBin, IconFromTheLabelWithATransparentColour) {
    icon_env e;
    e.cart->label = vemo_create_bitmap(128, 128, 8);
    vemo_rectfill(e.cart->label, 0, 0, 127, 127, 5);
    vemo_rectfill(e.cart->label, 0, 0, 63, 127, 12);
    make_export_icon(*extract_parameters("out -c 12"), e.cart.get(), &e.palette, e.icon.get());
    EXPECT_EQ(e.at(100, 50), e.colour(5));
    EXPECT_LE(e.at(20, 50) >> 24, 80u);
}

TEST(ExportBin, IcnsFileLayout) {
    temp_dir dir;
    icon_env e;
    vemo_rectfill(e.icon.get(), 0, 0, 127, 127, int(0xff102030));
    vemo_rectfill(e.icon.get(), 0, 0, 0, 0, 0);
    const std::string path = dir.file("a.icns");
    ASSERT_EQ(save_icns(e.icon.get(), path.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(b.size(), size_t(ICNS_FILE_SIZE));
    auto be32 = [&](size_t at) { return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]; };
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "icns");
    EXPECT_EQ(be32(4), 65948u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "it32");
    EXPECT_EQ(be32(12), 49548u);
    EXPECT_EQ(be32(16), 0u);
    EXPECT_EQ(b[20], 127);
    EXPECT_EQ(b[22], 0x10);                  // red of pixel (1, 0)
    EXPECT_EQ(b[20 + 128 * 129 + 2], 0x20);  // green
    EXPECT_EQ(b[20 + 256 * 129 + 2], 0x30);  // blue
    EXPECT_EQ(std::string(b.begin() + 49556, b.begin() + 49560), "t8mk");
    EXPECT_EQ(be32(49560), 16392u);
    EXPECT_EQ(b[49564], 0);   // pixel (0, 0) is transparent
    EXPECT_EQ(b[49565], 255);
    EXPECT_EQ(save_icns(e.icon.get(), dir.file("no/such/folder.icns").c_str()), 1);
}

// A stand-in program as the template bundle holds it: a header, then the placeholder icon's
// pixel block with the marker inside it.
std::vector<uint8_t> stand_in(int header) {
    std::vector<uint8_t> bytes(size_t(header), 'h');
    std::vector<uint8_t> block(size_t(WINDOWS_ICON_BYTES), 0);
    std::copy(std::begin(WINDOWS_ICON_MARKER), std::end(WINDOWS_ICON_MARKER), block.begin() + WINDOWS_ICON_BEFORE_MARKER);
    bytes.insert(bytes.end(), block.begin(), block.end());
    bytes.insert(bytes.end(), 40, 't');
    return bytes;
}

vemo_file *buffer_of(const std::vector<uint8_t> &bytes) {
    vemo_file *f = vemo_create_buffer(int(bytes.size()));
    cbuffer_add_data(f, bytes.data(), int(bytes.size()));
    return f;
}

TEST(ExportBin, WindowsIconGoesIntoThePlaceholder) {
    icon_env e;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++)
            vemo_row32(e.icon.get(), y)[x] = uint32_t(x | y << 8 | (x ^ y) << 16 | 0x80000000u);
    const std::vector<uint8_t> before = stand_in(512);
    vemo_file *program = buffer_of(before);
    inject_windows_icon(e.icon.get(), program);
    // Bottom row first, each pixel blue, green, red, alpha; the header and tail untouched.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 127}, {5, 127}, {0, 0}, {127, 0}, {77, 40}}) {
        const size_t at = 512 + size_t(((127 - y) * 128 + x) * 4);
        const uint32_t v = vemo_row32(e.icon.get(), y)[x];
        EXPECT_EQ(program->data[at], uint8_t(v)) << x << "," << y;
        EXPECT_EQ(program->data[at + 1], uint8_t(v >> 8));
        EXPECT_EQ(program->data[at + 2], uint8_t(v >> 16));
        EXPECT_EQ(program->data[at + 3], uint8_t(v >> 24));
    }
    EXPECT_EQ(0, std::memcmp(program->data, before.data(), 512));
    EXPECT_EQ(0, std::memcmp(program->data + 512 + WINDOWS_ICON_BYTES, before.data() + 512 + WINDOWS_ICON_BYTES, 40));
    vemo_destroy_buffer(program);

    // No marker, or a marker whose block would start before the program or end after it: the
    // bytes stay as they were.
    std::vector<uint8_t> cases[] = {std::vector<uint8_t>(70000, 7), stand_in(0), stand_in(512)};
    cases[1].erase(cases[1].begin(), cases[1].begin() + 100);
    cases[2].resize(512 + WINDOWS_ICON_BYTES - 1);
    for (const auto &c : cases) {
        vemo_file *f = buffer_of(c);
        inject_windows_icon(e.icon.get(), f);
        EXPECT_EQ(0, std::memcmp(f->data, c.data(), c.size()));
        vemo_destroy_buffer(f);
    }
}

// The entries of zip files as Python's zipfile reads them: for each file a line of "mode:name"
// words, the Unix mode in octal; "bad" when it is no archive.
std::string zip_entries(const std::vector<std::string> &paths) {
    std::string command = "python3 -c 'import sys, zipfile\nfor p in sys.argv[1:]:\n try:\n"
                          "  z = zipfile.ZipFile(p)\n"
                          "  print(\" \".join(\"%o:%s\" % (i.external_attr >> 16, i.filename) for i in z.infolist()))\n"
                          " except Exception:\n  print(\"bad\")'";
    for (const std::string &path : paths)
        command += " '" + path + "'";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return "";
    std::string out;
    char block[4096];
    while (size_t n = std::fread(block, 1, sizeof block, p))
        out.append(block, n);
    pclose(p);
    return out;
}

TEST(ExportBin, ZipArchivesInAnOpenedFolder) {
    temp_dir dir;
    dir.write("outside.txt", "keep");
    const int folder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    auto add = [&](const char *archive, const char *name, const std::string &data) {
        return zip_add_mem_to_archive_file_in_place(folder, archive, name, data.data(), data.size(), "", 9);
    };
    // In place: each add keeps the entries before it; the marks apply to the next add only.
    mz_set_force_create_new_file();
    ASSERT_EQ(add("a.zip", "one", "1"), 0);
    mz_set_executable_bit_on_next_file();
    ASSERT_EQ(add("a.zip", "two", std::string(5000, 'x')), 0);
    ASSERT_EQ(add("a.zip", "dir/", ""), 0);
    ASSERT_EQ(add("a.zip", "three.png", "3"), 0);
    std::filesystem::copy_file(dir.file("a.zip"), dir.file("first.zip"));
    mz_set_force_create_new_file();
    ASSERT_EQ(add("a.zip", "new", "n"), 0);

    // A link at the archive's name is neither read nor written through, with or without the mark.
    ASSERT_EQ(symlink(dir.file("outside.txt").c_str(), dir.file("b.zip").c_str()), 0);
    EXPECT_EQ(add("b.zip", "x", "x"), 1);
    mz_set_force_create_new_file();
    EXPECT_EQ(add("b.zip", "x", "x"), 1);
    EXPECT_EQ(dir.read("outside.txt"), "keep");
    // Something there that is no archive is kept.
    dir.write("c.zip", "not a zip");
    EXPECT_EQ(add("c.zip", "x", "x"), 1);
    EXPECT_EQ(dir.read("c.zip"), "not a zip");

    // An archive of no entries is still a valid archive; no temporary stays behind.
    mz_set_force_create_new_file();
    zip_archive *empty = zip_archive_open(folder, "empty.zip");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(zip_archive_close(empty), 0);
    EXPECT_EQ(zip_entries({dir.file("first.zip"), dir.file("a.zip"), dir.file("empty.zip")}),
              "100644:one 100775:two 40775:dir/ 100644:three.png\n100644:new\n\n");
    EXPECT_EQ(std::system(("test -z \"$(find '" + dir.path + "' -name '*.tmp')\"").c_str()), 0);
    close(folder);
}

} // namespace
