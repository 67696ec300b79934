// PNG load and save, the zlib wrappers and the 6-bit character code.
#include <gtest/gtest.h>

#include <lodepng.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/png.h"
#include "tests/support/log_lines.h"
#include "tests/support/tempdir.h"

namespace {

// Fixtures written with Python's zlib (independent of LodePNG).
// 2 x 2 RGBA: (17,34,51,255) (0,0,0,0) / (255,128,1,77) (9,8,7,6).
const std::string rgba_2x2(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02"
    "\x08\x06\x00\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x17\x49\x44\x41\x54\x78\xda\x63\x10\x54\x32\xfe"
    "\xcf\x00\x02\xff\x1b\x18\x7d\x39\x39\xd8\xd9\x00\x21\x91\x03\x51\xe3\x21\x6b\x7e\x00\x00\x00\x00"
    "\x49\x45\x4e\x44\xae\x42\x60\x82",
    80);
// 3 x 1 with an 8-bit palette (10,20,30) (40,50,60) (70,80,90) and alphas 0, 128 (255 for the third).
const std::string palette_3x1(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x01"
    "\x08\x03\x00\x00\x00\x2c\x3e\xe4\x86\x00\x00\x00\x09\x50\x4c\x54\x45\x0a\x14\x1e\x28\x32\x3c\x46"
    "\x50\x5a\x16\xac\x84\x74\x00\x00\x00\x02\x74\x52\x4e\x53\x00\x80\x9b\x2b\x4e\x18\x00\x00\x00\x0c"
    "\x49\x44\x41\x54\x78\xda\x63\x60\x60\x64\x02\x00\x00\x08\x00\x04\x08\x1d\x63\x0a\x00\x00\x00\x00"
    "\x49\x45\x4e\x44\xae\x42\x60\x82",
    104);
// 1 x 1 RGBA with 16-bit samples 0x1234 0x5678 0x9abc 0xffff.
const std::string rgba16_1x1(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x10\x06\x00\x00\x00\x4f\x85\x18\xca\x00\x00\x00\x11\x49\x44\x41\x54\x78\xda\x63\x10\x32\x09\xab"
    "\x98\xb5\xe7\xff\x7f\x00\x0d\xfa\x04\x69\xa5\xc5\x2a\x3d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
    "\x60\x82",
    74);

// A PNG with any header and the given scanline bytes (filter bytes included).
std::string make_png(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour_type, const std::string &scanlines,
                     uint8_t interlace = 0) {
    // Header and scanlines are not checked against each other, so a test can pair a huge size with
    // a few bytes of data. The signature, chunk lengths and checksums are still right, so a
    // refusal comes from the header or the scanlines.
    unsigned char *out = nullptr;
    size_t size = 0;
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The block must come from malloc, because lodepng_chunk_create grows it with realloc. It may
    // move, which is why &out is passed each time.
    out = static_cast<unsigned char *>(std::malloc(8));
    std::memcpy(out, signature, 8);
    size = 8;
    // PNG stores sizes with the highest byte first: a width of 16385 (0x4001) becomes 0, 0, 0x40,
    // 1. The two zeros before interlace are the compression and filter methods, the only values
    // PNG defines.
    unsigned char ihdr[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                              uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                              depth,            colour_type,      0,               0,
                              interlace};
    EXPECT_EQ(lodepng_chunk_create(&out, &size, 13, "IHDR", ihdr), 0u);
    uint8_t *z = nullptr;
    size_t zn = 0;
    EXPECT_EQ(vemo_compress(reinterpret_cast<const uint8_t *>(scanlines.data()), scanlines.size(), &z, &zn), 0u);
    // The chunk gets its own copy of the compressed data, so z is still this function's to free.
    EXPECT_EQ(lodepng_chunk_create(&out, &size, unsigned(zn), "IDAT", z), 0u);
    EXPECT_EQ(lodepng_chunk_create(&out, &size, 0, "IEND", nullptr), 0u);
    std::string png(reinterpret_cast<char *>(out), size);
    std::free(z);
    std::free(out);
    return png;
}

// The Debian interpreter (the python3 package), not whatever else is first on the path.
constexpr const char *python = "/usr/bin/python3";

// Decodes a PNG file with Python's zlib and a few lines of unfiltering, not with LodePNG.
// Gives "width height colour-type depth" and the RGBA bytes in hex.
const char *const python_png_reader = R"PY(
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, plte, trns = 8, b'', b'', b''
while True:
    n, t = struct.unpack('>I4s', d[pos:pos + 8])
    body = d[pos + 8:pos + 8 + n]
    assert zlib.crc32(t + body) == struct.unpack('>I', d[pos + 8 + n:pos + 12 + n])[0], t
    pos += 12 + n
    if t == b'IHDR': w, h, depth, ct, _, _, interlace = struct.unpack('>IIBBBBB', body)
    elif t == b'PLTE': plte = body
    elif t == b'tRNS': trns = body
    elif t == b'IDAT': idat += body
    elif t == b'IEND': break
assert interlace == 0 and depth <= 8 and pos == len(d)
ch = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ct]
stride, step = (w * ch * depth + 7) // 8, max(1, ch * depth // 8)
raw, prev, out, i = zlib.decompress(idat), bytearray(stride), bytearray(), 0
for y in range(h):
    f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
    i += 1 + stride
    for x in range(stride):
        a = line[x - step] if x >= step else 0
        b = prev[x]
        c = prev[x - step] if x >= step else 0
        p = a + b - c
        pred = [0, a, b, (a + b) // 2, a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c][f]
        line[x] = (line[x] + pred) & 255
    prev = line
    for x in range(w):
        s = []
        for k in range(ch):
            bit = (x * ch + k) * depth
            s.append((line[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1))
        key = trns and ct in (0, 2) and s == [int.from_bytes(trns[j:j + 2], 'big') for j in range(0, len(trns), 2)]
        if ct != 3: s = [v * 255 // ((1 << depth) - 1) for v in s]
        if ct == 3: rgba = list(plte[3 * s[0]:3 * s[0] + 3]) + [trns[s[0]] if s[0] < len(trns) else 255]
        elif ct == 0: rgba = s * 3 + [0 if key else 255]
        elif ct == 2: rgba = s + [0 if key else 255]
        elif ct == 4: rgba = [s[0]] * 3 + [s[1]]
        else: rgba = s
        out += bytes(rgba)
assert i == len(raw)
print(w, h, ct, depth, out.hex())
)PY";

// The pixels lie row by row from the top, four bytes each in red, green, blue, alpha order.
struct decoded_png {
    unsigned width = 0, height = 0;
    unsigned colour_type = 0, depth = 0; // from the file's header
    std::vector<uint8_t> rgba;
};

// What the interpreter prints for these arguments; a failed run fails the test.
std::string run_python(const std::string &args) {
    // The -I option keeps the interpreter from reading PYTHON variables and the user's own
    // packages. Error output is joined to the text so that a traceback shows in the failure
    // message. The shell splits args, so paths in it must hold no spaces.
    std::string cmd = std::string(python) + " -I " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // The output has been read to its end before this, so the child cannot be stuck on a full pipe
    // while pclose waits. A failed assert in the script makes the status nonzero.
    EXPECT_EQ(pclose(p), 0) << text;
    return text;
}

// The script is written into the test's own folder on each call, then run on path. Its one line of
// output has four numbers and the hex text, separated by spaces, so the stream operators can take
// it apart.
decoded_png python_decode(const temp_dir &dir, const std::string &path) {
    dir.write("read_png.py", python_png_reader);
    std::string text = run_python(dir.file("read_png.py") + " " + path);
    decoded_png out;
    std::istringstream in(text);
    std::string hex;
    in >> out.width >> out.height >> out.colour_type >> out.depth >> hex;
    // Two hex digits make one byte, so "ff" becomes 255. The test on i + 1 also covers empty text,
    // where size() - 1 would wrap round.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.rgba.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Reads whole 32-bit words through vemo_row32, so the bitmap must be 32 bits deep. Pixel (x, y)
// lands at index y * width + x.
std::vector<uint32_t> words_of(const vemo_bitmap *b) {
    std::vector<uint32_t> out;
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) out.push_back(vemo_row32(b, y)[x]);
    return out;
}

// The memory handle works on the local copy, which must outlive it; both end here. The loader
// leaves closing the handle to its caller. The bitmap, or null after a failure, belongs to whoever
// called this.
vemo_bitmap *load_bytes(const std::string &png) {
    std::string copy = png;
    vemo_file *h = vemo_fopen_memory(copy.data(), int(copy.size()));
    vemo_bitmap *b = vemo_load_png_from_file(h);
    vemo_fclose(h);
    return b;
}

unsigned decode_bytes(const std::string &png) {
    std::string copy = png;
    vemo_file *h = vemo_fopen_memory(copy.data(), int(copy.size()));
    // A pointer that is neither null nor real, so that the check below proves the decoder itself
    // stored null on an error. It also has to be replaced before free sees it.
    uint8_t *pixels = reinterpret_cast<uint8_t *>(1);
    unsigned w = 0, hh = 0;
    unsigned error = LodePNG_decode32_vemo_file(&pixels, &w, &hh, h);
    if (error) {
        EXPECT_EQ(pixels, nullptr);
    }
    std::free(pixels);
    vemo_fclose(h);
    return error;
}

// Each test gets an empty virtual disk, a log file of its own and a check that it leaves as many
// items as it found. Tests may change vemo_palette freely, because TearDown puts it back.
struct PngTest : ::testing::Test {
    temp_dir dir;
    int items_before = 0;
    FILE *saved_log = nullptr;
    vemo_rgb_palette *saved_palette = nullptr;

    void SetUp() override {
        vemo_vdisk_reset();
        // Counted after the disk is reset, so files left there by an earlier test do not enter the
        // starting number.
        items_before = vemo_items_created;
        saved_log = vemo_state.log_file;
        vemo_state.log_file = std::fopen(dir.file("log.txt").c_str(), "w");
        saved_palette = vemo_palette;
    }
    void TearDown() override {
        // The log is closed while its folder still exists: dir is a member and is removed only
        // after TearDown has run.
        std::fclose(vemo_state.log_file);
        vemo_state.log_file = saved_log;
        vemo_palette = saved_palette;
        // The disk is emptied before the count is compared, since a test may leave a file on it on
        // purpose, as the virtual-disk test does.
        vemo_vdisk_reset();
        EXPECT_EQ(vemo_items_created, items_before);
    }
    std::vector<std::string> log() {
        // Lines may still be in the stream's buffer. Without the flush the file read next could
        // lack the latest ones.
        std::fflush(vemo_state.log_file);
        return log_lines(dir.read("log.txt"));
    }
};

TEST_F(PngTest, LoadsKnownPixelsOfEveryColourForm) {
    struct fixture {
        const char *name;
        const std::string &png;
        int width, height;
        std::vector<uint32_t> words;
    };
    // A word is alpha, red, green, blue from the top byte down: (17,34,51,255) is 0xFF112233. A
    // pixel with alpha 0 keeps its colour, as 0x000A141E shows. Of a 16-bit sample only the high
    // byte stays, so 0x1234 gives 0x12.
    const fixture fixtures[] = {
        {"rgba", rgba_2x2, 2, 2, {0xFF112233, 0x00000000, 0x4DFF8001, 0x06090807}},
        {"palette", palette_3x1, 3, 1, {0x000A141E, 0x8028323C, 0xFF46505A}},
        {"16-bit samples", rgba16_1x1, 1, 1, {0xFF12569A}},
    };
    for (const fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        vemo_bitmap *b = load_bytes(f.png);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bits_per_pixel, 32);
        EXPECT_EQ(b->width, f.width);
        EXPECT_EQ(b->height, f.height);
        EXPECT_EQ(words_of(b), f.words);
        vemo_destroy_bitmap(b);
    }
}

TEST_F(PngTest, HandlesDecodeFromTheStartWhateverTheirPosition) {
    // Memory handle: pos in the middle, decoded from the start, left at 0.
    std::string copy = rgba_2x2;
    vemo_file *m = vemo_fopen_memory(copy.data(), int(copy.size()));
    // The position is set by hand to a place inside the data; a decoder that began there would not
    // find the PNG signature.
    m->pos = 37;
    uint8_t *pixels = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(LodePNG_decode32_vemo_file(&pixels, &w, &h, m), 0u);
    EXPECT_EQ(m->pos, 0);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
    // The decoder gives bytes in red, green, blue, alpha order. Only the bitmap loader packs them
    // into words with alpha on top.
    const uint8_t first[4] = {17, 34, 51, 255};
    EXPECT_EQ(std::memcmp(pixels, first, 4), 0);
    std::free(pixels);
    vemo_fclose(m);

    // Host file handle: read part-way first, left at its end afterwards.
    dir.write("pic.png", palette_3x1);
    vemo_file *f = vemo_fopen(dir.file("pic.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Moves the stream past the first signature byte. It also shows that a byte above 127 comes
    // back as a positive number.
    EXPECT_EQ(vemo_fgetc(f), 0x89);
    vemo_bitmap *b = vemo_load_png_from_file(f);
    ASSERT_NE(b, nullptr);
    // vemo_getpixel returns an int, so a word with a high alpha is negative. The cast makes both
    // sides the same type and value.
    EXPECT_EQ(vemo_getpixel(b, 2, 0), int(0xFF46505A));
    EXPECT_EQ(std::ftell(f->stream), long(palette_3x1.size()));
    vemo_destroy_bitmap(b);
    vemo_fclose(f);

    EXPECT_EQ(LodePNG_decode32_vemo_file(&pixels, &w, &h, nullptr), unsigned(VEMO_PNG_NULL_HANDLE));
    EXPECT_EQ(vemo_load_png_from_file(nullptr), nullptr);
}

TEST_F(PngTest, CallerChosenColourModes) {
    struct mode_case {
        // An int and not LodePNG's enum, so that the table can hold 7, which is none of its colour
        // types.
        int colour_type;
        unsigned depth;
        unsigned error;
        std::vector<uint8_t> first_pixel;
    };
    // Going from 8 to 16 bits repeats each sample: 17 becomes the bytes 17, 17, which is 0x1111.
    // That way 255 becomes the full 0xFFFF.
    const mode_case cases[] = {
        {LCT_RGB, 8, 0, {17, 34, 51}},
        {LCT_RGBA, 16, 0, {17, 17, 34, 34, 51, 51, 255, 255}},
        // Forms no PNG has: LodePNG would size its output for one and write another.
        {LCT_RGBA, 3, VEMO_PNG_BAD_COLOUR_MODE, {}},
        {LCT_RGB, 32, VEMO_PNG_BAD_COLOUR_MODE, {}},
        {LCT_PALETTE, 16, VEMO_PNG_BAD_COLOUR_MODE, {}},
        {7, 8, VEMO_PNG_BAD_COLOUR_MODE, {}},
    };
    for (const mode_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.colour_type << "/" << c.depth);
        std::string copy = rgba_2x2;
        vemo_file *h = vemo_fopen_memory(copy.data(), int(copy.size()));
        uint8_t *pixels = nullptr;
        unsigned w = 0, hh = 0;
        EXPECT_EQ(LodePNG_decode_vemo_file(&pixels, &w, &hh, h, c.colour_type, c.depth), c.error);
        if (c.error == 0) {
            ASSERT_NE(pixels, nullptr);
            // Only the first pixel is compared, and the length of the expected list says how many
            // bytes that is: three for 8-bit RGB, eight for 16-bit RGBA.
            EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + c.first_pixel.size()), c.first_pixel);
        } else {
            EXPECT_EQ(pixels, nullptr);
        }
        std::free(pixels);
        vemo_fclose(h);
    }
}

TEST_F(PngTest, LoadsFromHostOrVirtualDisk) {
    dir.write("host.png", rgba_2x2);
    vemo_bitmap *b = vemo_load_png(dir.file("host.png").c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(vemo_getpixel(b, 0, 1), int(0x4DFF8001));
    vemo_destroy_bitmap(b);

    // Missing on the host: the virtual-disk file of that name, which stays in place.
    vemo_file *v = vemo_fopen_vdisk("label.png", "w");
    vemo_fwrite(palette_3x1.data(), 1, int(palette_3x1.size()), v);
    // The second pass shows that the first load neither used up nor changed the disk's file. The
    // path given has the host folder in front, while the disk knows the file by "label.png" alone.
    for (int pass = 0; pass < 2; pass++) {
        b = vemo_load_png(dir.file("label.png").c_str());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, 3);
        EXPECT_EQ(vemo_getpixel(b, 1, 0), int(0x8028323C));
        vemo_destroy_bitmap(b);
        EXPECT_EQ(vdisk_files, 1);
        EXPECT_EQ(vdisk_file[0], v);
        EXPECT_EQ(v->size, int(palette_3x1.size()));
    }

    // Missing everywhere, and reserved device names even when a file of that name exists.
    dir.write("con.png", rgba_2x2);
    EXPECT_EQ(vemo_load_png(dir.file("missing.png").c_str()), nullptr);
    // The file exists and holds a good picture, so the null can only come from its name.
    EXPECT_EQ(vemo_load_png(dir.file("con.png").c_str()), nullptr);
    EXPECT_EQ(vemo_load_png(nullptr), nullptr);
}

TEST_F(PngTest, SavedPixelsReadBackByAnotherDecoder) {
    // Every file is 8-bit RGBA (colour type 6), however few colours the picture has.
    auto expect_rgba8 = [](const decoded_png &d) {
        EXPECT_EQ(d.colour_type, 6u);
        EXPECT_EQ(d.depth, 8u);
    };
    // 32 bits: the bytes of each pixel in red, green, blue, alpha order, alpha kept.
    vemo_bitmap *b = vemo_create_bitmap(3, 2, 32);
    // The alphas run from 0 to 255 with values between, and some colours are pure, so a swapped
    // channel or a colour multiplied by its alpha would show.
    const uint32_t words[6] = {0xFF112233, 0x00000000, 0x80FF0000, 0x0100FF00, 0xFE0000FF, 0x7F010203};
    // The index runs along the rows: i = 4 is x = 1, y = 1.
    for (int i = 0; i < 6; i++) vemo_putpixel(b, i % 3, i / 3, int(words[i]));
    std::string path = dir.file("out32.png");
    ASSERT_EQ(vemo_save_png(path.c_str(), b), 0);
    decoded_png d = python_decode(dir, path);
    expect_rgba8(d);
    expect_rgba8(d);
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    std::vector<uint8_t> expected;
    // Takes each word apart into file order: 0x80FF0000 becomes FF 00 00 80.
    for (uint32_t w : words) expected.insert(expected.end(), {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(w >> 24)});
    EXPECT_EQ(d.rgba, expected);
    // And back through the loader, word for word.
    vemo_bitmap *again = vemo_load_png(path.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(words_of(again), words_of(b));
    vemo_destroy_bitmap(again);
    vemo_destroy_bitmap(b);

    // 8 bits: the colours of the current palette; index 0 is transparent.
    vemo_rgb_palette *pal = vemo_create_palette();
    // The three channels follow different rules so that mixing them up is seen. The blue one wraps
    // at 8 bits: entry 255 has 1785, which is stored as 249.
    for (int i = 0; i < 256; i++) pal->rgb[i][0] = uint8_t(i), pal->rgb[i][1] = uint8_t(255 - i), pal->rgb[i][2] = uint8_t(i * 7);
    // An 8-bit bitmap holds indices alone, so the palette must be in place before the save looks
    // up the colours.
    vemo_palette = pal;
    b = vemo_create_bitmap(4, 1, 8);
    const int indices[4] = {0, 1, 17, 255};
    for (int x = 0; x < 4; x++) vemo_putpixel(b, x, 0, indices[x]);
    path = dir.file("out8.png");
    ASSERT_EQ(vemo_save_png(path.c_str(), b), 0);
    d = python_decode(dir, path);
    expect_rgba8(d);
    expected.clear();
    // Only the alpha of index 0 is zero; its colour is still written. Entry 0 therefore gives 0,
    // 255, 0, 0 and entry 17 gives 17, 238, 119, 255.
    for (int i : indices) expected.insert(expected.end(), {pal->rgb[i][0], pal->rgb[i][1], pal->rgb[i][2], uint8_t(i ? 255 : 0)});
    EXPECT_EQ(d.width, 4u);
    EXPECT_EQ(d.rgba, expected);
    vemo_destroy_bitmap(b);
    vemo_destroy_palette(pal);

    // Another depth: a fully transparent black picture of the same size.
    b = vemo_create_bitmap(2, 1, 16);
    path = dir.file("out16.png");
    ASSERT_EQ(vemo_save_png(path.c_str(), b), 0);
    d = python_decode(dir, path);
    expect_rgba8(d);
    // Two pixels of four bytes each, all zero.
    EXPECT_EQ(d.rgba, std::vector<uint8_t>(8, 0));
    vemo_destroy_bitmap(b);

    // One line for each save, in the order of the calls. The load between the first two saves adds
    // none.
    EXPECT_EQ(log(), (std::vector<std::string>{"vemo_save_png result: 0  file: " + dir.file("out32.png"),
                                               "vemo_save_png result: 0  file: " + dir.file("out8.png"),
                                               "vemo_save_png result: 0  file: " + dir.file("out16.png")}));
}

TEST_F(PngTest, SaveReportsFilesNotWrittenWhole) {
    vemo_bitmap *b = vemo_create_bitmap(8, 8, 32);
    // Each with the reason the file could not be written in errno, for the caller to say (the log
    // has the result alone); a reserved name is refused as one.
    const std::pair<std::string, int> paths[] = {
        {dir.file("no/such/folder/x.png"), ENOENT},
        {dir.file("con.png"), VEMO_ERESERVED},
        {dir.path, EISDIR},
        {"/dev/full", ENXIO}, // a device: no file to write, refused
    };
    std::vector<std::string> expected;
    for (const auto &[p, reason] : paths) {
        // Cleared before each call, so a value left by the row before cannot pass for this one's
        // reason.
        errno = 0;
        EXPECT_EQ(vemo_save_png(p.c_str(), b), int(VEMO_PNG_WRITE_FAILED)) << p;
        EXPECT_EQ(errno, reason) << p;
        // The log shows the number of the code returned above, so VEMO_PNG_WRITE_FAILED must stay
        // 79 for these lines to match.
        expected.push_back("vemo_save_png result: 79  file: " + p);
    }
    EXPECT_EQ(vemo_save_png(dir.file("x.png").c_str(), nullptr), int(VEMO_PNG_NULL_HANDLE));
    // A null path is logged as an empty name. Both null cases give 100 and, like the failed
    // writes, still add a line to the log.
    EXPECT_EQ(vemo_save_png(nullptr, b), int(VEMO_PNG_NULL_HANDLE));
    expected.push_back("vemo_save_png result: 100  file: " + dir.file("x.png"));
    expected.push_back("vemo_save_png result: 100  file: ");
    EXPECT_EQ(log(), expected);
    vemo_destroy_bitmap(b);
}

TEST_F(PngTest, SideLimitsAreCheckedBeforeDecoding) {
    // Builds unpacked scanlines: a filter byte of 0, then w * 4 bytes of 0x7f, repeated h times.
    // One row 16384 wide takes 65537 bytes.
    auto rows = [](uint32_t w, uint32_t h) {
        std::string line(1 + size_t(w) * 4, '\x7f');
        line[0] = 0;
        std::string all;
        for (uint32_t y = 0; y < h; y++) all += line;
        return all;
    };
    // Complete pictures: only the side decides.
    vemo_bitmap *wide = load_bytes(make_png(16384, 1, 8, 6, rows(16384, 1)));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->width, 16384);
    EXPECT_EQ(vemo_getpixel(wide, 16383, 0), 0x7F7F7F7F);
    vemo_destroy_bitmap(wide);
    // One pixel more is refused. Width and height are tried one at a time, since each must be
    // checked by itself.
    EXPECT_EQ(decode_bytes(make_png(16385, 1, 8, 6, rows(16385, 1))), unsigned(VEMO_PNG_TOO_LARGE));
    EXPECT_EQ(decode_bytes(make_png(1, 16385, 8, 6, rows(1, 16385))), unsigned(VEMO_PNG_TOO_LARGE));
    EXPECT_EQ(load_bytes(make_png(16385, 1, 8, 6, rows(16385, 1))), nullptr);

    // Headers naming huge pictures over a few bytes of data: refused without allocating them.
    const std::string tiny = rows(1, 1);
    // The five bytes of a 1 x 1 picture stand behind these headers, far less than any of them
    // calls for.
    EXPECT_EQ(decode_bytes(make_png(65535, 65535, 8, 6, tiny)), unsigned(VEMO_PNG_TOO_LARGE));
    EXPECT_EQ(decode_bytes(make_png(0x7FFFFFFF, 0x7FFFFFFF, 16, 6, tiny)), unsigned(VEMO_PNG_TOO_LARGE));
    // Each side is within the limit here, so the sides alone do not rule it out. The header calls
    // for 16384 rows of 65537 bytes and the data has five bytes in all.
    EXPECT_EQ(load_bytes(make_png(16384, 16384, 8, 6, tiny)), nullptr);
    // Only some error is asked for in this line and the next, not a certain code, because it does
    // not matter which check turns down a zero or an overlarge width.
    EXPECT_NE(decode_bytes(make_png(0, 5, 8, 6, tiny)), 0u);
    EXPECT_NE(decode_bytes(make_png(0xFFFFFFFF, 1, 8, 6, tiny)), 0u);
}

TEST_F(PngTest, HostileFilesGiveNull) {
    struct hostile {
        const char *name;
        std::string png;
    };
    // The leading zero is the filter byte. It is added as a counted string because a literal
    // starting with a zero byte would be taken as empty.
    const std::string one_pixel = std::string(1, '\0') + "\x11\x22\x33\xff";
    // Apart from the last two, each case is a well-formed chunk sequence with one thing wrong in
    // its header, its scanlines or its missing palette. The last two do not even have the
    // signature.
    const hostile cases[] = {
        {"bit depth 4 with alpha", make_png(1, 1, 4, 6, one_pixel)},
        {"bit depth 3", make_png(1, 1, 3, 0, one_pixel)},
        {"palette of 16 bits", make_png(1, 1, 16, 3, one_pixel)},
        {"colour type 5", make_png(1, 1, 8, 5, one_pixel)},
        {"interlace method 2", make_png(1, 1, 8, 6, one_pixel, 2)},
        {"palette picture without a palette", make_png(1, 1, 8, 3, std::string(2, '\0'))},
        {"too few scanline bytes", make_png(4, 4, 8, 6, one_pixel)},
        {"unknown filter type", make_png(1, 1, 8, 6, "\x09\x11\x22\x33\xff")},
        {"not a png", "GIF89a, not a PNG at all"},
        {"empty", ""},
    };
    for (const hostile &c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways in are tried: the plain decoder must report an error and store null, and the
        // loader must turn that into a null bitmap.
        EXPECT_NE(decode_bytes(c.png), 0u);
        EXPECT_EQ(load_bytes(c.png), nullptr);
    }

    // A tiny picture whose data inflates to 8 MB: decompression stops at the size the header
    // allows (LodePNG's code 109) instead of inflating it all.
    EXPECT_EQ(decode_bytes(make_png(1, 1, 8, 6, std::string(8 << 20, '\0'))), 109u);

    // Every truncation of valid files, and every single flipped byte.
    for (const std::string *png : {&rgba_2x2, &palette_3x1, &rgba16_1x1}) {
        // The longest prefix lacks only the last byte of the end chunk's checksum and must still
        // be refused, although all the pixel data is there.
        for (size_t n = 0; n < png->size(); n++) EXPECT_EQ(load_bytes(png->substr(0, n)), nullptr) << n;
        for (size_t i = 0; i < png->size(); i++) {
            std::string bad = *png;
            // An XOR with a value other than zero changes every byte it is applied to, so no round
            // tests the intact file by accident.
            bad[i] = char(bad[i] ^ 0x5A);
            // The result is null whenever the load fails, so vemo_destroy_bitmap is relied on to
            // accept null. Bitmaps that do load are released, which the item count in TearDown
            // needs.
            vemo_destroy_bitmap(load_bytes(bad)); // may or may not load; must stay in bounds
        }
    }

    // A host file longer than the limit is refused before anything is read.
    std::string big = dir.file("big.png");
    dir.write("big.png", rgba_2x2);
    // The file still begins with a complete, valid picture and is only made longer, by zeros, to
    // one byte over the limit. Its length is thus the only reason to refuse it.
    ASSERT_EQ(truncate(big.c_str(), VEMO_PNG_MAX_FILE_BYTES + 1), 0); // sparse: no disk space used
    vemo_file *h = vemo_fopen(big.c_str(), "rb");
    uint8_t *pixels = nullptr;
    unsigned w, hh;
    EXPECT_EQ(LodePNG_decode32_vemo_file(&pixels, &w, &hh, h), unsigned(VEMO_PNG_FILE_TOO_LONG));
    EXPECT_EQ(pixels, nullptr);
    vemo_fclose(h);
    EXPECT_EQ(vemo_load_png(big.c_str()), nullptr);
}

TEST_F(PngTest, InterlacedPicturesOfAwkwardSizesLoad) {
    // Adam7 passes with empty and partial columns and rows: the decompression limit must allow
    // exactly what each needs.
    const unsigned sizes[][2] = {{1, 1}, {2, 3}, {5, 1}, {13, 7}, {17, 9}, {64, 33}};
    // In a 5 x 1 picture passes 1, 2 and 4 hold one pixel each, pass 6 holds two and the other
    // three are empty. An empty pass has no filter bytes either, so counting one for it would give
    // a wrong size.
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        std::vector<uint8_t> rgba(size_t(s[0]) * s[1] * 4);
        // Wraps at 8 bits and varies from byte to byte, so a pixel put in the wrong place by the
        // interlacing is noticed.
        for (size_t i = 0; i < rgba.size(); i++) rgba[i] = uint8_t(i * 37 + i / 7);
        LodePNGState state;
        lodepng_state_init(&state);
        state.info_png.interlace_method = 1;
        // Without this LodePNG may choose a smaller colour form for some pictures. Turned off,
        // every size is written as 8-bit RGBA.
        state.encoder.auto_convert = 0;
        unsigned char *out = nullptr;
        size_t size = 0;
        ASSERT_EQ(lodepng_encode(&out, &size, rgba.data(), s[0], s[1], &state), 0u);
        lodepng_state_cleanup(&state);
        vemo_bitmap *b = load_bytes(std::string(reinterpret_cast<char *>(out), size));
        // load_bytes was given a string with its own copy, so the encoder's block can go before
        // the result is checked.
        std::free(out);
        ASSERT_NE(b, nullptr);
        for (size_t i = 0; i < size_t(s[0]) * s[1]; i++) {
            // Packs four bytes into the loader's word order. The pixel index gives the place: at a
            // width of 13, i = 15 is x = 2 in row 1.
            uint32_t want = uint32_t(rgba[4 * i + 3]) << 24 | rgba[4 * i] << 16 | rgba[4 * i + 1] << 8 | rgba[4 * i + 2];
            // An ASSERT, so that a broken picture stops at its first wrong pixel and does not
            // report up to 2112 of them.
            ASSERT_EQ(vemo_row32(b, int(i / s[0]))[i % s[0]], want) << i;
        }
        vemo_destroy_bitmap(b);
    }
}

TEST_F(PngTest, ZlibWrappers) {
    // A stream from Python's zlib.
    const uint8_t from_python[] = {0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x27,
                                   0x01, 0x68, 0x03, 0x08, 0xb1};
    uint8_t *out = nullptr;
    size_t n = 0;
    ASSERT_EQ(vemo_decompress(from_python, sizeof from_python, &out, &n), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "hello hello hello hello");
    std::free(out);

    // A damaged checksum is an error and leaves no block behind.
    uint8_t damaged[sizeof from_python];
    std::memcpy(damaged, from_python, sizeof damaged);
    // The last four bytes of a zlib stream are the Adler-32 checksum of the unpacked data. The
    // compressed data itself stays whole, so only the comparison at the end can fail.
    damaged[sizeof damaged - 1] ^= 1;
    // out and n still hold the values of the call before, so the null and the zero below must have
    // been stored by this one.
    EXPECT_NE(vemo_decompress(damaged, sizeof damaged, &out, &n), 0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);

    // Round trip, and Python reads what the compressor wrote.
    std::string text;
    // The text uses only ten digits and a comma. Eleven symbols need about 3.5 bits each, so
    // Huffman coding alone can bring it below half its size, as checked next.
    for (int i = 0; i < 3000; i++) text += std::to_string(i * i % 977) + ",";
    ASSERT_EQ(vemo_compress(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &out, &n), 0u);
    EXPECT_LT(n, text.size() / 2);
    dir.write("z.bin", std::string(reinterpret_cast<char *>(out), n));
    uint8_t *back = nullptr;
    size_t back_n = 0;
    ASSERT_EQ(vemo_decompress(out, n, &back, &back_n), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), back_n), text);
    std::free(back);
    std::free(out);
    // The script writes with sys.stdout.write because print would add a line end and the
    // comparison is exact. The quotes keep the shell from splitting the script, and the file comes
    // in as sys.argv[1].
    EXPECT_EQ(run_python("-c \"import sys, zlib; sys.stdout.write(zlib.decompress(open(sys.argv[1], 'rb').read()).decode())\" " +
                         dir.file("z.bin")),
              text);

    // The settings, and a window size LodePNG cannot use.
    EXPECT_EQ(vemo_zlib_settings.btype, 2u);
    EXPECT_EQ(vemo_zlib_settings.use_lz77, 1u);
    EXPECT_EQ(vemo_zlib_settings.windowsize, 512u);
    // LodePNG takes only powers of two as a window size, and 1000 is not one. The setter accepts
    // it; the error comes from the next compression, which must leave out null.
    vemo_set_zlib_window_size(1000);
    EXPECT_NE(vemo_compress(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &out, &n), 0u);
    EXPECT_EQ(out, nullptr);
    // The setting is shared by the whole program, so the usual size has to be put back or later
    // compressions would fail too.
    vemo_set_zlib_window_size(512);
    EXPECT_EQ(vemo_compress(nullptr, 0, nullptr, &n), unsigned(VEMO_PNG_NULL_HANDLE));
}

TEST(Int6Code, TableAndEdges) {
    // The place of a character in this string is its code: '.' is 0, 'A' to 'Z' are 1 to 26, '0'
    // to '4' are 27 to 31, '_' is 32, 'a' to 'z' are 33 to 58 and '5' to '9' are 59 to 63. The
    // digits are in two groups, so a digit's code cannot be had by one subtraction.
    const std::string all = ".ABCDEFGHIJKLMNOPQRSTUVWXYZ01234_abcdefghijklmnopqrstuvwxyz56789";
    for (int code = 0; code < 64; code++) {
        EXPECT_EQ(vemo_int6_to_ascii(code), all[size_t(code)]);
        EXPECT_EQ(vemo_ascii_to_int6(all[size_t(code)]), code);
    }
    EXPECT_EQ(vemo_ascii_to_int6('z'), 58);
    EXPECT_EQ(vemo_ascii_to_int6('5'), 59);
    // A character outside the code gives 0, the same as '.', so it turns into a '.' when converted
    // back. The caller cannot tell the two apart from the result.
    EXPECT_EQ(vemo_ascii_to_int6('-'), 0);
    EXPECT_EQ(vemo_ascii_to_int6(200), 0);
    // Negative values must be handled as well as large ones: a char above 127 arrives as a
    // negative int where char is signed.
    EXPECT_EQ(vemo_ascii_to_int6(-1), 0);
    EXPECT_EQ(vemo_int6_to_ascii(0), '.');
    // Codes outside 0 to 63 give the zero character, which none of the valid codes gives.
    EXPECT_EQ(vemo_int6_to_ascii(64), 0);
    EXPECT_EQ(vemo_int6_to_ascii(-1), 0);
}

} // namespace
