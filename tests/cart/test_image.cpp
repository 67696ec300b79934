// The 32 KB image, ROM files and the cart hash (checked against Python's hashlib).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/compress.h"
#include "cart/data_area.h"
#include "cart/image.h"
#include "cart/services.h"
#include "framework/bitmap.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"

#include <SDL.h>
#include "tests/cart/cart_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/tempdir.h"

namespace {

using bytes = std::vector<uint8_t>;

ruma7_cart_ptr new_cart() { return ruma7_cart_ptr(vemo_create_ruma7_cart()); }

// Text of `n` characters 1-255 with no order to compress: stored raw.
std::string noise_text(size_t n, uint32_t seed) {
    // The fixed seed makes the text the same on each run, and two calls with the same seed and
    // length give equal strings.
    std::mt19937 rng(seed);
    std::string s(n, ' ');
    for (char &ch : s)
        ch = char(1 + rng() % 255);
    return s;
}

// Builds the expected data area one byte at a time through ruma7_cart_peek, so the tests can hold
// a saved image or a loaded file against what the cart's own byte reads give.
bytes data_area(const ruma7_cart *c) {
    bytes d(RUMA7_DATA_AREA_SIZE);
    for (uint32_t a = 0; a < RUMA7_ADDR_DATA_END; a++)
        d[a] = uint8_t(ruma7_cart_peek(c, a));
    return d;
}

// Adds whole lines until there are at least `n` characters, then cuts the last one short. A
// shorter text is therefore a prefix of a longer one: lengths 2999 and 3000 differ by the last
// character alone.
std::string lua_like_text(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; i++)
        s += "function _draw() cls(" + std::to_string(i % 16) + ") spr(" + std::to_string(i) + ",x,y) end\n";
    s.resize(n);
    return s;
}

// Messages the cart library prints, caught for the length of a test.
struct printed_lines {
    // Static because the print service is a lambda without captures, which has no object to write
    // to. The list is thus shared by the whole program, so one printed_lines should live at a
    // time.
    static inline std::vector<std::pair<std::string, int>> lines;
    printed_lines() {
        // Drops what an earlier test left, since the destructor puts the default services back but
        // keeps the lines.
        lines.clear();
        cart_install_services(
            {.print = [](const char *text, int colour) { lines.emplace_back(text, colour); }});
    }
    ~printed_lines() { cart_install_services(cart_services_default); }
};

// The string is built from the iterator range, so zero bytes in `b` reach the file instead of
// ending the text.
std::string file_of(const temp_dir &dir, const std::string &name, const bytes &b) {
    dir.write(name, std::string(b.begin(), b.end()));
    return dir.file(name);
}

} // namespace

// Saves random carts to an image and loads each into a fresh cart, with code picked for the ways
// it can be stored: nothing, raw, compressed, the longest allowed, and raw text that fills the
// 15616-byte code area to its last byte.
TEST(Image, RandomCartsRoundTripThroughTheImage) {
    struct code_case {
        const char *what;
        std::string code;
    };
    const code_case cases[] = {
        {"empty", ""},
        {"two characters, stored raw", "ab"},
        {"compressible program", lua_like_text(40000)},
        {"longest code", lua_like_text(RUMA7_CODE_MAX)},
        {"raw text filling the code area", noise_text(CART_32K_CODE_SIZE, 3)},
    };
    uint32_t seed = 1;
    for (const code_case &k : cases) {
        SCOPED_TRACE(k.what);
        // A new seed per case gives each cart its own data area as well as its own code.
        ruma7_cart_ptr a = random_cart(seed++, k.code);
        cart_32k_image image;
        ASSERT_EQ(save_ruma7_cart_32k(a.get(), &image), 0);
        EXPECT_LE(last_save_ruma7_cart_32k_ex_comp_len, CART_32K_CODE_SIZE);
        // Checked before loading, so a save and a load that share the same layout mistake cannot
        // cancel each other out.
        EXPECT_EQ(bytes(image.bytes, image.bytes + RUMA7_DATA_AREA_SIZE), data_area(a.get()));
        ruma7_cart_ptr b = new_cart();
        ASSERT_EQ(load_ruma7_cart_32k(b.get(), &image), 0);
        expect_same_cart(a.get(), b.get());
    }
    // With no sprite source the sheet's bytes read as zero, as the byte reads give them.
    ruma7_cart_ptr blank = random_cart(8, "");
    blank->sprite_source = nullptr;
    cart_32k_image blank_image;
    ASSERT_EQ(save_ruma7_cart_32k(blank.get(), &blank_image), 0);
    EXPECT_EQ(bytes(blank_image.bytes, blank_image.bytes + RUMA7_DATA_AREA_SIZE), data_area(blank.get()));
    // Comparing with data_area alone would pass if both sides gave the same wrong bytes, so the
    // sheet, which lies below the map address, is also held against plain zeros.
    EXPECT_EQ(bytes(blank_image.bytes, blank_image.bytes + RUMA7_ADDR_MAP), bytes(RUMA7_ADDR_MAP, 0));
    // The raw text of exactly the area's size leaves no terminating zero in the image.
    ruma7_cart_ptr a = random_cart(9, noise_text(CART_32K_CODE_SIZE, 3));
    cart_32k_image image;
    ASSERT_EQ(save_ruma7_cart_32k(a.get(), &image), 0);
    EXPECT_EQ(last_save_ruma7_cart_32k_ex_comp_len, CART_32K_CODE_SIZE);
    // noise_text has no zero characters, so a nonzero last byte shows the text reaches the end of
    // the image. A reader has to stop at the area's size and cannot count on a terminator.
    EXPECT_NE(image.bytes[CART_32K_IMAGE_SIZE - 1], 0);
}

TEST(Image, CodeThatCannotBeStoredLeavesTheCodeAreaZero) {
    // Two different limits, each passed by one character: the first text does not compress and is
    // one byte larger than the code area, while the second compresses well but is longer than
    // RUMA7_CODE_MAX. The same texts at exactly the limit are stored in the test above.
    const std::string too_long[] = {noise_text(CART_32K_CODE_SIZE + 1, 4), lua_like_text(RUMA7_CODE_MAX + 1)};
    for (const std::string &code : too_long) {
        ruma7_cart_ptr c = random_cart(5, code);
        cart_32k_image image;
        // Filling the image with 0xee first means the zeros expected below must have been written
        // by the save and were not there by chance.
        std::memset(image.bytes, 0xee, sizeof image.bytes);
        EXPECT_EQ(save_ruma7_cart_32k(c.get(), &image), 1);
        // The failed save still writes the data area; the return value of 1 concerns the code.
        EXPECT_EQ(bytes(image.bytes, image.bytes + RUMA7_DATA_AREA_SIZE), data_area(c.get()));
        EXPECT_EQ(bytes(image.bytes + CART_32K_CODE_OFFSET, image.bytes + CART_32K_IMAGE_SIZE),
                  bytes(CART_32K_CODE_SIZE, 0));
    }
}

// The same include line is followed through three saves: the plain one stores it as text, the
// flattening one returns 2, and the ROM file save turns the refusal into its own result of 1.
TEST(Image, IncludeLinesAreResolvedOrRefused) {
    ruma7_cart_ptr c = new_cart();
    set_code(c.get(), "x=1\n#include other.lua\ny=2");
    cart_32k_image image;
    EXPECT_EQ(save_ruma7_cart_32k(c.get(), &image), 0); // no resolving: stored as it is
    EXPECT_EQ(save_ruma7_cart_32k_flattened(c.get(), &image), 2);
    EXPECT_EQ(image.bytes[CART_32K_CODE_OFFSET], 0);

    temp_dir dir;
    printed_lines printed;
    EXPECT_EQ(save_ruma7_cart_rom(c.get(), dir.file("inc.rk.rom").c_str()), 1);
    // A refused cart must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("inc.rk.rom")));
    ASSERT_FALSE(printed.lines.empty());
    // The message is the general one for code that cannot be stored, even though the cause here is
    // the include line. Colour 8 is part of the check.
    EXPECT_EQ(printed.lines.back(), std::make_pair(std::string("could not compress code\n"), 8));

    // What the resolver gives is what the image stores.
    set_code(c.get(), "a=1");
    // The resolver ignores the cart's text and writes its own, so "b=2" in the loaded cart shows
    // that the image was built from the resolver's output and not from "a=1". Returning 0 reports
    // success.
    ASSERT_EQ(save_ruma7_cart_32k_ex(c.get(), &image,
                                     [](const char *, char *out, size_t) {
                                         std::strcpy(out, "b=2");
                                         return 0;
                                     }),
              0);
    // A new cart, so the code compared below can have come from nowhere but the image.
    ruma7_cart_ptr d = new_cart();
    load_ruma7_cart_32k(d.get(), &image);
    EXPECT_STREQ(d->code, "b=2");
}

TEST(Rom, RandomCartsRoundTripThroughRomFiles) {
    temp_dir dir;
    printed_lines printed;
    for (uint32_t seed = 20; seed < 23; seed++) {
        // Seeds 20, 21 and 22 give code of 1000, 31000 and 61000 characters. The last two are
        // larger than the 15616-byte code area and fit only when compressed.
        ruma7_cart_ptr a = random_cart(seed, lua_like_text(1000 + (seed - 20) * 30000));
        // Each round writes to the same path, so a save must also replace the file of the round
        // before.
        const std::string path = dir.file("cart.rk.rom");
        ASSERT_EQ(save_ruma7_cart_rom(a.get(), path.c_str()), 0);
        // The full form has the same size however short the code is: 17152 bytes of data area and
        // 15616 of code area make 32768.
        EXPECT_EQ(std::filesystem::file_size(path), uint64_t(CART_32K_IMAGE_SIZE));
        ruma7_cart_ptr b(load_ruma7_cart_rom(path.c_str()));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->version, 43);
        expect_same_cart(a.get(), b.get());
    }
    EXPECT_EQ(printed.lines.back(), std::make_pair(std::string("writing 32768 bytes"), 6));

    // Code only: the stored code alone, which reads back as code with a zero data area.
    ruma7_cart_ptr a = random_cart(30, lua_like_text(5000));
    const std::string path = dir.file("code.rk.rom");
    ASSERT_EQ(save_ruma7_cart_rom_ex(a.get(), path.c_str(), 1), 0);
    // Copied at once because the next save overwrites this global.
    const int stored = last_save_ruma7_cart_32k_ex_comp_len;
    EXPECT_EQ(std::filesystem::file_size(path), uint64_t(stored));
    EXPECT_EQ(printed.lines.back().first, "writing " + std::to_string(stored) + " bytes (code only)");
    ruma7_cart_ptr b(load_ruma7_cart_rom(path.c_str()));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->code, a->code);
    EXPECT_EQ(data_area(b.get()), bytes(RUMA7_DATA_AREA_SIZE, 0));
}

// The loader has no other sign of the layout than the size. Up to 15616 bytes the file is code
// alone; from 15617 it is an image from its start, cut short or followed by extra bytes. The sizes
// sit on both sides of the code area, data area (0x4300) and image limits.
TEST(Rom, FileSizesDecideTheLayout) {
    temp_dir dir;
    // Bytes 'a'-'z' in a row: raw text wherever they land in the code area.
    for (size_t size : {size_t(1), size_t(15615), size_t(15616), size_t(15617), size_t(0x4300),
                        size_t(0x4301), size_t(32767), size_t(32768), size_t(40000)}) {
        SCOPED_TRACE(size);
        bytes file(size);
        // The letters also keep the code area from looking compressed: offset 17152 holds 's'
        // (17152 % 26 is 18), while the compressed headers used below begin with a zero byte or
        // ':'.
        for (size_t i = 0; i < size; i++)
            file[i] = uint8_t('a' + i % 26);
        ruma7_cart_ptr c(load_ruma7_cart_rom(file_of(dir, "sized.rk.rom", file).c_str()));
        ASSERT_NE(c, nullptr);
        if (size <= size_t(CART_32K_CODE_SIZE)) {
            EXPECT_EQ(data_area(c.get()), bytes(RUMA7_DATA_AREA_SIZE, 0));
            EXPECT_EQ(std::string(c->code), std::string(file.begin(), file.end()));
            continue;
        }
        bytes head(file.begin(), file.begin() + std::min(size, size_t(RUMA7_DATA_AREA_SIZE)));
        // A file that ends inside the data area leaves the rest zero: 15617 bytes are followed by
        // 1535 zeros.
        head.resize(RUMA7_DATA_AREA_SIZE);
        EXPECT_EQ(data_area(c.get()), head);
        // Bytes after the image are ignored, so of the 40000-byte file the last 7232 count for
        // nothing.
        const size_t code_end = std::min(size, size_t(CART_32K_IMAGE_SIZE));
        // Limiting the start to the end gives an empty range, and so empty code, for files that
        // stop before the code area. With 0x4301 bytes the code is one character, and with 32767
        // it is 15615.
        const size_t code_start = std::min(code_end, size_t(CART_32K_CODE_OFFSET));
        EXPECT_EQ(std::string(c->code), std::string(file.begin() + code_start, file.begin() + code_end));
    }
}

TEST(Rom, HostileFilesAreRefusedOrReadWithinBounds) {
    temp_dir dir;
    EXPECT_EQ(load_ruma7_cart_rom(dir.file("missing.rk.rom").c_str()), nullptr);
    EXPECT_EQ(load_ruma7_cart_rom(file_of(dir, "empty.rk.rom", {}).c_str()), nullptr);
    EXPECT_EQ(load_ruma7_cart_rom(dir.path.c_str()), nullptr); // a folder

    // Endless files: a device is no file the player reads on its own, and one the user names is
    // read only up to its bound, past which it is refused.
    EXPECT_EQ(load_ruma7_cart_rom("/dev/zero"), nullptr);
    // The name stays set until it is replaced, so it is cleared after the load to keep it from
    // affecting later tests.
    vemo_name_input("/dev/zero");
    EXPECT_EQ(load_ruma7_cart_rom("/dev/zero"), nullptr);
    vemo_name_input(nullptr);
    // Noise the size of an image and more: only the image's worth is read.
    std::mt19937 noise_bytes(5);
    bytes random(size_t(CART_32K_IMAGE_SIZE) * 3);
    for (uint8_t &b : random)
        b = uint8_t(noise_bytes());
    ruma7_cart_ptr noise(load_ruma7_cart_rom(file_of(dir, "noise.rk.rom", random).c_str()));
    ASSERT_NE(noise, nullptr);
    // strnlen stops at the buffer's size, so a missing terminator shows as a failed check and does
    // not make the test itself read past the buffer.
    EXPECT_LE(strnlen(noise->code, RUMA7_CODE_BUFFER_SIZE), size_t(RUMA7_CODE_MAX));

    // Code areas: the compressed headers with lengths far past the area, and noise after them.
    std::mt19937 rng(77);
    // Two header forms, each with four bytes after the mark. With both file layouts and three
    // fillings, the five headers give 30 files.
    const bytes headers[] = {
        {0x00, 't', 'q', 'z', 0xff, 0xff, 0xff, 0xff}, {0x00, 't', 'q', 'z', 0xff, 0xff, 0x3d, 0x01},
        {0x00, 't', 'q', 'z', 0x10, 0x00, 0x00, 0x09}, {':', 'c', ':', 0x00, 0xff, 0xff, 0x00, 0x00},
        {':', 'c', ':', 0x00, 0x80, 0x00, 0x00, 0x00},
    };
    for (const bytes &header : headers) {
        for (bool code_only : {false, true}) {
            // -1 stands for noise; the other two values fill the file with that byte. The
            // generator runs on between files, so the noise differs from file to file but is the
            // same on each run.
            for (int fill : {0x00, 0xff, -1}) {
                // Exactly the code area's size makes the loader take the file as code alone, so
                // the header goes at offset 0; in a full image it goes at the start of the code
                // area.
                bytes file(code_only ? size_t(CART_32K_CODE_SIZE) : size_t(CART_32K_IMAGE_SIZE));
                for (uint8_t &b : file)
                    b = uint8_t(fill < 0 ? rng() : uint32_t(fill));
                const size_t at = code_only ? 0 : size_t(CART_32K_CODE_OFFSET);
                // Copied after the filling, which would otherwise overwrite it.
                std::copy(header.begin(), header.end(), file.begin() + ptrdiff_t(at));
                ruma7_cart_ptr c(load_ruma7_cart_rom(file_of(dir, "hostile.rk.rom", file).c_str()));
                // Bad code does not make the load fail: a cart comes back, and its text must be
                // terminated within the allowed length.
                ASSERT_NE(c, nullptr);
                EXPECT_LE(strnlen(c->code, RUMA7_CODE_BUFFER_SIZE), size_t(RUMA7_CODE_MAX));
            }
        }
    }
}

TEST(Rom, FailedWritesAreFailures) {
    temp_dir dir;
    // Gives the "plain/x.rk.rom" target a parent that exists but cannot hold files.
    dir.write("plain", "a file, not a folder");
    ruma7_cart_ptr c = random_cart(40, lua_like_text(3000));
    printed_lines printed;
    // A full disk, a device (no file to write), a missing folder, a file as folder, a folder.
    const std::string full_disk = dir.file("full.rk.rom");
    const std::string targets[] = {full_disk, "/dev/full", dir.file("no/such/folder/x.rk.rom"),
                                   dir.file("plain/x.rk.rom"), dir.path};
    for (const std::string &path : targets) {
        SCOPED_TRACE(path);
        // The optional lives for one round of the loop, so the limit covers both saves to the
        // full-disk path and is gone before the next target.
        std::optional<file_size_limit> full;
        if (path == full_disk) full.emplace(0);
        // Both forms are tried on each target, because the 32768-byte image and the short
        // code-only file can fail at different moments: during the write or at the flush.
        EXPECT_EQ(save_ruma7_cart_rom(c.get(), path.c_str()), 1);
        // A few hundred bytes stay in the stream's buffer until it is flushed.
        EXPECT_EQ(save_ruma7_cart_rom_ex(c.get(), path.c_str(), 1), 1);
    }
    // A good save prints "writing ... bytes", so an empty list shows the message is held back
    // until the write has succeeded.
    EXPECT_TRUE(printed.lines.empty());
}

TEST(Rom, ClipboardTarget) {
    printed_lines printed;
    ruma7_cart_ptr c = new_cart();
    set_code(c.get(), "x=1");
    // Without a video subsystem the host has no clipboard: the target fails and writes nothing.
    EXPECT_EQ(save_ruma7_cart_rom(c.get(), "@clip"), 1);
    EXPECT_FALSE(std::filesystem::exists("@clip"));
    // With one, the stored code goes there as hex text and nothing is written to disk.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    EXPECT_EQ(save_ruma7_cart_rom(c.get(), "@clip"), 0);
    EXPECT_FALSE(std::filesystem::exists("@clip"));
    cart_32k_image image;
    // Saves the cart again to get the stored code and its length, from which the expected hex text
    // is built. The length must be read after this call, as the save sets it.
    ASSERT_EQ(save_ruma7_cart_32k(c.get(), &image), 0);
    const std::string expected = ruma7_rom_hexdump(
        {image.bytes + CART_32K_CODE_OFFSET, size_t(last_save_ruma7_cart_32k_ex_comp_len)});
    char *clip = vemo_get_clipboard_text();
    EXPECT_EQ(std::string(clip), expected);
    // The clipboard text belongs to the caller and is compared as a copy before it is released.
    vemo_free(clip);
    ASSERT_FALSE(printed.lines.empty());
    // The count is of stored bytes, not of the hex digits placed on the clipboard.
    EXPECT_EQ(printed.lines.back().first,
              "hexdump " + std::to_string(last_save_ruma7_cart_32k_ex_comp_len) + " bytes to clipboard");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);

    // One byte more than a row of 32. The values go up in steps of 8, so the 32nd is 0xf8 and the
    // 33rd wraps from 256 to 0, the "00" expected on the second row.
    bytes stored(33);
    for (size_t i = 0; i < stored.size(); i++)
        stored[i] = uint8_t(i * 8);
    const std::string row = "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8";
    EXPECT_EQ(ruma7_rom_hexdump(stored), row + "\n00");
    // The line break follows the 32nd byte itself, so a full last row ends with one, while 31
    // bytes give 62 digits and none.
    EXPECT_EQ(ruma7_rom_hexdump({stored.data(), 32}), row + "\n");
    EXPECT_EQ(ruma7_rom_hexdump({stored.data(), 31}), row.substr(0, 62));
    EXPECT_EQ(ruma7_rom_hexdump({}), "");
}

TEST(Rom, HexDataArea) {
    temp_dir dir;
    // The code is empty because the hex file carries the data area alone, and the whole cart is
    // compared after loading.
    ruma7_cart_ptr a = random_cart(50, "");
    std::string text;
    char pair[3];
    for (uint8_t b : data_area(a.get())) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    // The added words contain letters that are also hex digits, such as 'a' and 'd', so the loader
    // must stop after the data area's worth of pairs and not at the first odd character.
    dir.write("cart.hex", text + "trailing text is not read");
    ruma7_cart_ptr b(load_ruma7_cart_hex(dir.file("cart.hex").c_str()));
    ASSERT_NE(b, nullptr);
    expect_same_cart(a.get(), b.get());
    // Short text: what is missing is zero.
    dir.write("short.hex", "7g");
    // 'g' is no hex digit and counts as zero in the low half, so "7g" gives 0x70 as the first
    // byte.
    ruma7_cart_ptr s(load_ruma7_cart_hex(dir.file("short.hex").c_str()));
    ASSERT_NE(s, nullptr);
    bytes expected(RUMA7_DATA_AREA_SIZE, 0);
    expected[0] = 0x70;
    EXPECT_EQ(data_area(s.get()), expected);
    EXPECT_EQ(load_ruma7_cart_hex(dir.file("missing.hex").c_str()), nullptr);
}

namespace {

// The hashes of new carts changed by the given code and data bytes, one per case, built by Python
// from the image layout alone: the data area of a new record, then the SHA-1 of the code as text.
// A case is "<code in hex>" followed by " <address>:<byte>" pairs.
std::vector<std::string> python_hashes(const std::vector<std::string> &cases) {
    // The script uses double quotes throughout because the shell command wraps it in single
    // quotes. It starts from the bytes of a new cart: 0x41-0x44 in each of 64 patterns from
    // 0x3100, and at offset 65 of each 68-byte sfx from 0x3200 a speed of 1 for the first and 16
    // for the others. The 40 hex digits of the code's SHA-1 then go to 0x4300, and the whole image
    // is hashed.
    const char *script =
        "import hashlib, sys\n"
        "for case in sys.argv[1:]:\n"
        "    code, *pokes = case.split(\" \")\n"
        "    img = bytearray(32768)\n"
        "    for p in range(64): img[0x3100 + 4 * p:0x3104 + 4 * p] = bytes([0x41, 0x42, 0x43, 0x44])\n"
        "    for s in range(64): img[0x3200 + 68 * s + 65] = 1 if s == 0 else 16\n"
        "    for a in pokes:\n"
        "        k, v = a.split(\":\")\n"
        "        img[int(k, 16)] = int(v, 16)\n"
        "    img[0x4300:0x4328] = hashlib.sha1(bytes.fromhex(code)).hexdigest().encode()\n"
        "    print(hashlib.sha1(img).hexdigest())\n";
    std::string cmd = "python3 -c '" + std::string(script) + "'";
    // A case holds just hex digits, spaces and colons, so single quotes keep it as one argument
    // with nothing to escape.
    for (const std::string &c : cases)
        cmd += " '" + c + "'";
    std::vector<std::string> hashes;
    FILE *p = popen(cmd.c_str(), "r");
    // An empty list is enough to report the failure, since the caller checks the number of hashes
    // before using them.
    if (!p) return hashes;
    char line[128];
    while (fgets(line, sizeof line, p))
        hashes.push_back(std::string(line).substr(0, 40));
    pclose(p);
    return hashes;
}

// Writes one argument for the script: code "hi" with byte 0x70 at 0x41 becomes "6869 41:70". With
// empty code the text starts with the space, and the script's split still finds an empty first
// field there.
std::string python_case(const std::string &code, const std::vector<std::pair<int, int>> &pokes) {
    std::string text;
    char pair[16];
    // Unsigned, because a signed char of 0x80 would be widened to a negative int and print as
    // ffffff80.
    for (unsigned char ch : code) {
        std::snprintf(pair, sizeof pair, "%02x", ch);
        text += pair;
    }
    for (auto [a, v] : pokes) {
        std::snprintf(pair, sizeof pair, " %x:%x", a, v);
        text += pair;
    }
    return text;
}

} // namespace

TEST(Hash, MatchesTheLayoutComputedByPython) {
    struct hash_case {
        const char *what;
        std::string code;
        std::vector<std::pair<int, int>> pokes; // data-area bytes a cart change gives
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(ruma7_cart *);
    };
    // Each poke is the byte its change should give. Pixel 131 is column 3 of row 1; at two pixels
    // a byte that is byte 65 (0x41), and the odd pixel takes the high half, so 7 gives 0x70. The
    // loop flag sets the top bit of pattern 1's first byte, turning 0x41 into 0xc1. The speed of
    // sfx 63 lies at 0x3200 + 68 * 63 + 65, which is 0x42fd.
    const hash_case cases[] = {
        {"new cart", "", {}, [](ruma7_cart *) {}},
        {"code", "print(\"hi\")\n\x80\xff", {}, [](ruma7_cart *) {}},
        {"one character more", "print(\"hi\")\n\x80\xff!", {}, [](ruma7_cart *) {}},
        {"sprite pixel", "", {{0x0041, 0x70}}, [](ruma7_cart *c) { c->gfx->pixels[131] = 7; }},
        {"map cell",
         "",
         {{0x2000 + 5 * 128 + 9, 0xab}},
         [](ruma7_cart *c) { c->map->pixels[5 * 128 + 9] = 0xab; }},
        {"sprite flag", "", {{0x30ff, 0x81}}, [](ruma7_cart *c) { c->sprite_flags[255] = 0x81; }},
        {"music loop", "", {{0x3104, 0xc1}}, [](ruma7_cart *c) { c->pattern_flags[1] = 1; }},
        {"sfx speed", "", {{0x3200 + 68 * 63 + 65, 0x20}}, [](ruma7_cart *c) { c->sfx[63].speed = 0x20; }},
    };
    std::vector<std::string> python_cases;
    for (const hash_case &k : cases)
        python_cases.push_back(python_case(k.code, k.pokes));
    const std::vector<std::string> expected = python_hashes(python_cases);
    // Stops the test if python3 could not run or broke off early, before the loop indexes the
    // list.
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        const hash_case &k = cases[i];
        SCOPED_TRACE(k.what);
        ruma7_cart_ptr c = new_cart();
        set_code(c.get(), k.code);
        k.change(c.get());
        char hash[CART_HASH_SIZE];
        hash_cart(c.get(), hash);
        EXPECT_EQ(last_save_ruma7_cart_32k_ex_comp_len, 40); // the digest text is stored raw
        EXPECT_EQ(std::string(hash), expected[i]);
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(expected[j], expected[i]); // every change shows in the hash
    }
}

TEST(Hash, NullCartAndWhatDoesNotCount) {
    char hash[CART_HASH_SIZE];
    // Leaves no zero in the buffer, so the terminator that the comparison needs must come from
    // hash_cart.
    std::memset(hash, 'x', sizeof hash);
    hash_cart(nullptr, hash);
    EXPECT_EQ(std::string(hash), std::string(40, '0'));

    // The same seed and code must give equal carts; the changes to `b` below are then the only
    // differences between them.
    ruma7_cart_ptr a = random_cart(60, lua_like_text(2000));
    ruma7_cart_ptr b = random_cart(60, lua_like_text(2000));
    b->label = vemo_create_bitmap(128, 128, 8);
    b->label->pixels[0] = 9;
    b->sfx[3].extra[0] = 5; // not in console memory
    char ha[CART_HASH_SIZE], hb[CART_HASH_SIZE];
    hash_cart(a.get(), ha);
    hash_cart(b.get(), hb);
    EXPECT_STREQ(ha, hb);
    // Include lines are hashed as they are written.
    set_code(b.get(), "#include x.lua");
    // `b` still has the same data as `a`, so the new hash is due to the code text.
    hash_cart(b.get(), hb);
    EXPECT_STRNE(ha, hb);
}

// Carts hashed in turn, changed and changed back each hash as they would alone.
TEST(Hash, CartsHashedInTurnKeepTheirOwnHashes) {
    ruma7_cart_ptr a = random_cart(61, lua_like_text(3000));
    ruma7_cart_ptr b = random_cart(62, lua_like_text(3000)); // same code, other data
    const auto hash = [](const ruma7_cart *c) {
        char h[CART_HASH_SIZE];
        hash_cart(c, h);
        return std::string(h);
    };
    // The two carts are hashed in this order, so the next call returns to `a` after another cart
    // with the same code has been hashed.
    const std::string first_a = hash(a.get()), first_b = hash(b.get());
    EXPECT_NE(first_a, first_b);
    EXPECT_EQ(hash(a.get()), first_a);
    // Repeated with no other cart between, so an unchanged cart hashed twice in a row is covered
    // too.
    EXPECT_EQ(hash(a.get()), first_a);
    // One character less at the end, the smallest change that leaves the rest of the text as it
    // was.
    set_code(a.get(), lua_like_text(2999));
    const std::string shorter = hash(a.get());
    EXPECT_NE(shorter, first_a);
    // Hashing `a` with other code must not carry over to `b`, whose own code and data have not
    // changed.
    EXPECT_EQ(hash(b.get()), first_b);
    set_code(a.get(), lua_like_text(3000));
    EXPECT_EQ(hash(a.get()), first_a);
    // Written straight into the map with no call that could announce the change, so hash_cart has
    // to notice it from the data. Flipping a bit changes the cell whatever random value it held.
    a->map->pixels[7] ^= 1;
    EXPECT_NE(hash(a.get()), first_a);
}
