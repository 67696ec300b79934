// PNG carts: round trips, the picture, damaged and hostile files, and the block as an
// independent Python reader (zlib and PNG filters from the standard library) sees it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/image.h"
#include "cart/png_cart.h"
#include "cart/services.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/png.h"
#include "framework/pod.h"
#include "framework/sha1.h"
#include "tests/cart/cart_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/tempdir.h"

namespace {

struct pod_deleter {
    void operator()(cpod *p) const { vemo_destroy_pod(p); }
};

constexpr uint32_t TEMPLATE_COLOUR = 0xff3050d0u;
constexpr uint32_t INK = 0xfffff8f0u & 0xfcfcfcfcu;
// Glyphs of 3x5 pixels, advanced by their width and the framework's spacing of 1.
constexpr int GLYPH_W = 4;

// A plain template, a font pod whose glyphs (except the blank) are solid blocks, and a palette
// of distinct colours.
struct test_art {
    vemo_bitmap_ptr tpl{vemo_create_bitmap(PNG_CART_WIDTH, PNG_CART_HEIGHT, 32)};
    std::unique_ptr<cpod, pod_deleter> font{vemo_create_pod(256)};
    vemo_rgb_palette palette{};
    png_cart_art art;
    test_art() {
        for (int y = 0; y < PNG_CART_HEIGHT; y++)
            for (int x = 0; x < PNG_CART_WIDTH; x++)
                vemo_row32(tpl.get(), y)[x] = TEMPLATE_COLOUR;
        for (int c = 0; c < 256; c++) {
            vemo_bitmap *g = vemo_create_bitmap(GLYPH_W - 1, 5, 8);
            std::memset(g->pixels, c == ' ' ? 0 : 1, size_t(vemo_bitmap_pixel_bytes(g)));
            cpod_add_item(font.get(), CPOD_BITMAP, g);
        }
        for (int i = 0; i < 256; i++)
            palette.rgb[i][0] = uint8_t(i * 16), palette.rgb[i][1] = uint8_t(255 - i * 8), palette.rgb[i][2] = uint8_t(i);
        art = {tpl.get(), font.get(), &palette};
    }
};

// Console messages of the cart library, captured.
std::vector<std::string> messages;
struct capture_messages {
    capture_messages() {
        messages.clear();
        cart_install_services({.print = [](const char *text, int) { messages.emplace_back(text); }});
    }
    ~capture_messages() { cart_install_services(cart_services_default); }
};

// Loads a written PNG, lets `edit` change its pixels, and writes it back.
template <typename F> void edit_png(const std::string &path, F edit) {
    vemo_bitmap_ptr b(vemo_load_png(path.c_str()));
    ASSERT_TRUE(b);
    edit(b.get());
    ASSERT_EQ(vemo_save_png(path.c_str(), b.get()), 0);
}
uint32_t &pixel(vemo_bitmap *b, int i) { return vemo_row32(b, i / PNG_CART_WIDTH)[i % PNG_CART_WIDTH]; }
// Writes block byte i's value into its pixel's low bits.
void put_block_byte(vemo_bitmap *b, int i, uint32_t v) {
    uint32_t &px = pixel(b, i);
    px = (px & 0xfcfcfcfcu) | (v & 3u) | (v >> 2 & 3u) << 8 | (v >> 4 & 3u) << 16 | (v >> 6 & 3u) << 24;
}

std::string python_output(const std::string &script, const std::string &png) {
    temp_dir dir;
    dir.write("read.py", script);
    std::string cmd = "python3 '" + dir.file("read.py") + "' '" + png + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

// Rebuilds the block from the file alone and prints the meta bytes 0x8000-0x8005 in hex, the
// stored hash, the SHA-1 of the image part, and the alpha range of the label area.
const char *PY_READER = R"PY(
import sys, zlib, struct, hashlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, w, h = 8, b'', 0, 0
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b'IHDR':
        w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
        assert depth == 8 and ctype == 6 and body[12] == 0
    elif kind == b'IDAT':
        idat += body
    pos += n + 12
raw = zlib.decompress(idat)
stride = w * 4
rows, prev, at = [], bytearray(stride), 0
for y in range(h):
    f = raw[at]; line = bytearray(raw[at + 1:at + 1 + stride]); at += 1 + stride
    for i in range(stride):
        a = line[i - 4] if i >= 4 else 0
        b = prev[i]
        c = prev[i - 4] if i >= 4 else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line); prev = line
block = bytearray()
for i in range(32800):
    r, g, b, al = rows[i // w][(i % w) * 4:(i % w) * 4 + 4]
    block.append((b & 3) | (g & 3) << 2 | (r & 3) << 4 | (al & 3) << 6)
print(w, h)
print(block[0x8000:0x8006].hex())
print(block[0x8006:0x801a].hex(), hashlib.sha1(bytes(block[:0x8000])).hexdigest())
print(block[0x801a:0x8020].hex())
alphas = [rows[y][x * 4 + 3] for y in range(24, 152) for x in range(16, 144)]
print(min(alphas), max(alphas))
)PY";

} // namespace

TEST(PngCart, RandomCartsRoundTrip) {
    test_art t;
    temp_dir dir;
    const std::string codes[] = {
        "",
        "-- demo\n-- by someone\nprint(\"hi\")\n",
        std::string(3000, 'a') + "\nx=1\n",
        [] {
            std::mt19937 rng(7);
            std::string s(9000, ' ');
            for (char &ch : s)
                ch = char(32 + rng() % 90);
            return s;
        }(),
    };
    for (uint32_t seed = 0; seed < 4; seed++) {
        SCOPED_TRACE(seed);
        ruma7_cart_ptr c = random_cart(seed * 31 + 5, codes[seed]);
        if (seed % 2) {
            c->label = vemo_create_bitmap(128, 128, 8);
            for (int i = 0; i < 128 * 128; i++)
                c->label->pixels[i] = uint8_t((i * 7 + seed) % 16);
        }
        std::string name = "c";
        name += std::to_string(seed) + ".png";
        std::string path = dir.file(name);
        ASSERT_EQ(save_ruma7_cart_png(c.get(), path.c_str(), &t.art), 0);
        int error = -1;
        ruma7_cart_ptr back(load_ruma7_cart_png(path.c_str(), &error));
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(error, PNG_CART_OK);
        EXPECT_EQ(back->version, PNG_CART_VERSION);
        expect_same_cart(c.get(), back.get());
        char h1[CART_HASH_SIZE], h2[CART_HASH_SIZE];
        hash_cart(c.get(), h1);
        hash_cart(back.get(), h2);
        EXPECT_STREQ(h1, h2);

        // The same through a memory handle, read from its start whatever its position.
        std::string bytes = dir.read(name);
        vemo_file *mem = vemo_fopen_memory(bytes.data(), int(bytes.size()));
        mem->pos = int(bytes.size() / 2);
        ruma7_cart_ptr again(load_ruma7_cart_png_from_file(mem));
        vemo_fclose(mem);
        ASSERT_TRUE(again);
        expect_same_cart(c.get(), again.get());
    }
}

TEST(PngCart, PythonReaderSeesBlockMetaAndHash) {
    test_art t;
    temp_dir dir;
    ruma7_cart_ptr c = random_cart(99, "-- python\nx=1\n");
    c->label = vemo_create_bitmap(128, 128, 8); // index 0 everywhere: still opaque
    std::string path = dir.file("p.rk.png");
    ASSERT_EQ(save_ruma7_cart_png(c.get(), path.c_str(), &t.art), 0);
    std::string out = python_output(PY_READER, path);
    cart_32k_image image;
    ASSERT_EQ(save_ruma7_cart_32k(c.get(), &image), 0);
    char hex[CART_HASH_SIZE];
    vemo_sha1(image.bytes, CART_32K_IMAGE_SIZE, hex);
    // Version 43, runtime 0.2.7, 'r', 0; stored hash = hash of our own image = Python's.
    std::string expect = "160 205\n2b0002077200\n" + std::string(hex) + " " + hex + "\n000000000000\n252 255\n";
    EXPECT_EQ(out, expect);
}

TEST(PngCart, PictureKeepsTemplateDrawsLabelAndComments) {
    test_art t;
    struct row_case {
        const char *code;
        std::string line0, line1; // ink (#) and blank (.) cells of the two comment rows
    };
    const row_case cases[] = {
        {"x=1\n-- second\n", "", "######"},                                            // line 2 drawn alone
        {"--first\n", "#####", ""},                                                    // no blank after "--"
        {"-- 0123456789012345678901234567890123456789\ny\n", std::string(31, '#'), ""}, // cut at 31
        {"--  two\n--\n", ".###", ""},                                                 // one blank skipped only
    };
    for (const row_case &rc : cases) {
        SCOPED_TRACE(rc.code);
        ruma7_cart_ptr c(vemo_create_ruma7_cart());
        set_code(c.get(), rc.code);
        vemo_bitmap_ptr pic(png_cart_create_picture(c.get(), nullptr, &t.art));
        ASSERT_TRUE(pic);
        // Cells from x = 18 on row y: '#' in the colour, '.' otherwise, trailing blanks cut.
        auto cells = [&](int y, uint32_t colour) {
            std::string s;
            for (int x = 18; x + GLYPH_W <= PNG_CART_WIDTH; x += GLYPH_W)
                s += (vemo_row32(pic.get(), y + 1)[x + 1] & 0xfcfcfcfcu) == (colour & 0xfcfcfcfcu) ? '#' : '.';
            return s.substr(0, s.find_last_of('#') + 1);
        };
        EXPECT_EQ(cells(167, INK), rc.line0);
        EXPECT_EQ(cells(175, INK), rc.line1);
        EXPECT_EQ(cells(187, 0xffa0a0a0u), "######.#########"); // "ruma-7 cartridge" (font blanks only ' ')
        // No label: the template's label area is untouched in its upper bits.
        EXPECT_EQ(vemo_row32(pic.get(), 80)[80] & 0xfcfcfcfcu, TEMPLATE_COLOUR & 0xfcfcfcfcu);
    }
    // A label through the palette, opaque whatever its index.
    ruma7_cart_ptr c(vemo_create_ruma7_cart());
    c->label = vemo_create_bitmap(128, 128, 8);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++)
            vemo_row8(c->label, y)[x] = uint8_t((x + y) % 16);
    vemo_bitmap_ptr pic(png_cart_create_picture(c.get(), nullptr, &t.art));
    ASSERT_TRUE(pic);
    for (int y = 0; y < 128; y += 9)
        for (int x = 0; x < 128; x += 7) {
            int i = (x + y) % 16;
            uint32_t want = 0xff000000u | uint32_t(t.palette.rgb[i][0]) << 16 | uint32_t(t.palette.rgb[i][1]) << 8 |
                            t.palette.rgb[i][2];
            EXPECT_EQ(vemo_row32(pic.get(), 24 + y)[16 + x] & 0xfcfcfcfcu, want & 0xfcfcfcfcu) << x << "," << y;
        }
}

TEST(PngCart, EditedPicturesAndVersions) {
    test_art t;
    temp_dir dir;
    capture_messages capture;
    ruma7_cart_ptr c = random_cart(3, "-- edits\nprint(1)\n");
    std::string path = dir.file("e.rk.png");
    auto fresh = [&] { ASSERT_EQ(save_ruma7_cart_png(c.get(), path.c_str(), &t.art), 0); };

    // Upper bits repainted: loads unchanged.
    fresh();
    edit_png(path, [](vemo_bitmap *b) {
        for (int i = 0; i < PNG_CART_WIDTH * PNG_CART_HEIGHT; i++)
            pixel(b, i) ^= 0xa4b8c0fcu;
    });
    ruma7_cart_ptr back(load_ruma7_cart_png(path.c_str()));
    ASSERT_TRUE(back);
    expect_same_cart(c.get(), back.get());

    // One low bit flipped in the data area: corrupted; with the hash zeroed: accepted.
    fresh();
    edit_png(path, [](vemo_bitmap *b) { pixel(b, 0x1234) ^= 0x00010000u; });
    messages.clear();
    int error = -1;
    EXPECT_FALSE(ruma7_cart_ptr(load_ruma7_cart_png(path.c_str(), &error)));
    EXPECT_EQ(error, PNG_CART_CORRUPTED);
    EXPECT_EQ(messages, std::vector<std::string>{"cartridge data is corrupted"});
    edit_png(path, [](vemo_bitmap *b) {
        for (int i = 0; i < 20; i++)
            put_block_byte(b, PNG_CART_HASH_OFFSET + i, 0);
    });
    back.reset(load_ruma7_cart_png(path.c_str()));
    ASSERT_TRUE(back);
    // Byte 0x1234 bit 4: bit 0 of the right pixel of that sprite-sheet pair.
    EXPECT_EQ(back->gfx->pixels[2 * 0x1234 + 1] ^ c->gfx->pixels[2 * 0x1234 + 1], 1);
    // Version 44: refused unless future versions are accepted; the record keeps the version.
    fresh();
    edit_png(path, [](vemo_bitmap *b) { put_block_byte(b, PNG_CART_META_OFFSET, 44); });
    messages.clear();
    int saved = cconfig.accept_future;
    cconfig.accept_future = 0;
    EXPECT_FALSE(ruma7_cart_ptr(load_ruma7_cart_png(path.c_str(), &error)));
    EXPECT_EQ(error, PNG_CART_FUTURE);
    EXPECT_EQ(messages, std::vector<std::string>{"future version: 44"});
    cconfig.accept_future = 1;
    back.reset(load_ruma7_cart_png(path.c_str()));
    cconfig.accept_future = saved;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, 44);
    expect_same_cart(c.get(), back.get());
}

TEST(PngCart, WriteFailures) {
    test_art t;
    temp_dir dir;
    capture_messages capture;
    ruma7_cart_ptr c = random_cart(4, "x=1\n");
    EXPECT_EQ(save_ruma7_cart_png(c.get(), "/dev/full", &t.art), 1); // a device: no file to write
    {
        file_size_limit full(0);
        EXPECT_EQ(save_ruma7_cart_png(c.get(), dir.file("full.rk.png").c_str(), &t.art), 1);
    }
    EXPECT_EQ(save_ruma7_cart_png(c.get(), dir.file("none/x.rk.png").c_str(), &t.art), 1);
    // Code whose stored form cannot fit: message, code 2, no file.
    std::mt19937 rng(1);
    std::string noise(40000, ' ');
    for (char &ch : noise)
        ch = char(1 + rng() % 255);
    set_code(c.get(), noise);
    std::string path = dir.file("big.rk.png");
    EXPECT_EQ(save_ruma7_cart_png(c.get(), path.c_str(), &t.art), 2);
    EXPECT_EQ(messages, std::vector<std::string>{"could not compress code\n"});
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(PngCart, HostileFilesAreRefusedOrReadWithinBounds) {
    test_art t;
    temp_dir dir;
    capture_messages capture;
    ruma7_cart_ptr c = random_cart(8, "-- ok\n");
    std::string good_path = dir.file("good.png");
    ASSERT_EQ(save_ruma7_cart_png(c.get(), good_path.c_str(), &t.art), 0);
    const std::string good = dir.read("good.png");

    // A PNG header naming other sides, with the chunk's CRC left as is: the size is refused
    // from the header, before any decoding.
    auto with_sides = [&](uint32_t w, uint32_t h) {
        std::string s = good;
        for (int i = 0; i < 4; i++) {
            s[16 + i] = char(w >> (24 - 8 * i));
            s[20 + i] = char(h >> (24 - 8 * i));
        }
        return s;
    };
    vemo_bitmap_ptr small(vemo_create_bitmap(160, 204, 32));
    ASSERT_EQ(vemo_save_png(dir.file("small.png").c_str(), small.get()), 0);
    struct file_case {
        std::string name, bytes;
        int error;
    };
    const file_case cases[] = {
        {"160x204", dir.read("small.png"), PNG_CART_WRONG_SIZE},
        {"text", "-- not a picture\nprint(1)\n", PNG_CART_UNREADABLE},
        {"empty", "", PNG_CART_UNREADABLE},
        {"huge header", with_sides(0x7fffffff, 0x7fffffff), PNG_CART_WRONG_SIZE},
        {"wide header", with_sides(160, 1u << 30), PNG_CART_WRONG_SIZE},
        // The header gives a cart picture's size, but its data does not decode: a damaged cart.
        {"truncated", good.substr(0, good.size() / 2), PNG_CART_CORRUPTED},
        {"header only", good.substr(0, 33), PNG_CART_CORRUPTED},
        {"oversized", good + std::string(PNG_CART_MAX_FILE_BYTES, '\0'), PNG_CART_UNREADABLE},
    };
    int error = -1;
    for (const file_case &fc : cases) {
        SCOPED_TRACE(fc.name);
        dir.write("h.png", fc.bytes);
        EXPECT_FALSE(ruma7_cart_ptr(load_ruma7_cart_png(dir.file("h.png").c_str(), &error)));
        EXPECT_EQ(error, fc.error);
    }
    EXPECT_FALSE(ruma7_cart_ptr(load_ruma7_cart_png(dir.file("missing.png").c_str(), &error)));
    EXPECT_EQ(error, PNG_CART_NO_FILE);
    EXPECT_FALSE(ruma7_cart_ptr(load_ruma7_cart_png_from_file(nullptr, &error)));
    EXPECT_EQ(error, PNG_CART_NO_FILE);

    // Valid pictures with random low bits: refused by the hash, or (hash zeroed, version kept
    // low) read into a record whose code stays within its bounds.
    int saved = cconfig.accept_future;
    cconfig.accept_future = 1;
    for (uint32_t seed = 0; seed < 6; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        vemo_bitmap_ptr b(vemo_create_bitmap(PNG_CART_WIDTH, PNG_CART_HEIGHT, 32));
        for (int i = 0; i < PNG_CART_WIDTH * PNG_CART_HEIGHT; i++)
            pixel(b.get(), i) = rng();
        if (seed % 2)
            for (int i = 0; i < 20; i++)
                put_block_byte(b.get(), PNG_CART_HASH_OFFSET + i, 0);
        ASSERT_EQ(vemo_save_png(dir.file("r.png").c_str(), b.get()), 0);
        ruma7_cart_ptr r(load_ruma7_cart_png(dir.file("r.png").c_str(), &error));
        if (seed % 2) {
            ASSERT_TRUE(r);
            EXPECT_LE(std::strlen(r->code), size_t(RUMA7_CODE_MAX));
            const uint8_t *v = &b->pixels[4 * PNG_CART_META_OFFSET]; // blue, green, red, alpha
            EXPECT_EQ(r->version, (v[0] & 3) | (v[1] & 3) << 2 | (v[2] & 3) << 4 | (v[3] & 3) << 6);
        } else {
            EXPECT_FALSE(r);
            EXPECT_EQ(error, PNG_CART_CORRUPTED);
        }
    }
    cconfig.accept_future = saved;
}
