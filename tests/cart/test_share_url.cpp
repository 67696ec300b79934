// base64 in both alphabets (checked against Python's), the sprite sheet's run-length code, and the
// share URL built from and read into a cart record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cart/base64.h"
#include "cart/cart.h"
#include "cart/compress.h"
#include "cart/share_url.h"
#include "framework/bitmap.h"

namespace {

using bytes = std::vector<uint8_t>;

// Gives two lower-case digits a byte, the form that Python's bytes.fromhex reads and .hex()
// prints, so both directions can be compared as text.
std::string hex(const bytes &b) {
    std::string s;
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (uint8_t v : b) {
        snprintf(pair, sizeof pair, "%02x", v);
        s += pair;
    }
    return s;
}

// One line of output of a Python script per argument.
std::vector<std::string> python_lines(const std::string &script, const std::vector<std::string> &args) {
    // The script and the arguments go to the shell inside single quotes, so neither may contain a
    // single quote. The quotes also keep an empty argument as an argument, which gives an empty
    // output line and keeps the lines in step with the inputs.
    std::string cmd = "python3 -c '" + script + "'";
    for (const std::string &a : args)
        cmd += " '" + a + "'";
    std::vector<std::string> lines;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return lines;
    std::string line;
    // c is an int so that EOF stays distinct from a byte of 0xff. A line counts when its '\n'
    // arrives; text after the last one is dropped.
    for (int c; (c = fgetc(p)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += char(c);
        }
    }
    pclose(p);
    return lines;
}

std::string encode(const bytes &b) { return base64_encode(b); }

// Covers the empty input and all three remainders modulo 3, since the remainder decides the
// padding. The fixed seed gives the same bytes on every call, so a failing input number can be
// found again.
std::vector<bytes> sample_inputs() {
    std::vector<bytes> inputs = {{},
                                 {0x00},
                                 {0xff},
                                 {0x66, 0x6f},
                                 {0x66, 0x6f, 0x6f},
                                 {1, 2, 3, 4},
                                 {0xfb, 0xff, 0xbf}, // the two top values of the alphabet
                                 {0xde, 0xad, 0xbe, 0xef, 0x01}};
    bytes all(256);
    for (int i = 0; i < 256; i++)
        all[i] = uint8_t(i);
    inputs.push_back(all);
    inputs.push_back(bytes(all.begin() + 1, all.end())); // 255: one byte short of a group
    std::mt19937 rng(7);
    // 1001 is 3 * 333 + 2, so this long input ends in a group with a single '='.
    bytes random(1001);
    for (uint8_t &v : random)
        v = uint8_t(rng());
    inputs.push_back(random);
    return inputs;
}

// What decoding adds after the data for the padding: '=' counts as 63.
bytes padding_bytes(size_t length) {
    if (length % 3 == 1) return {0x0f, 0xff};
    if (length % 3 == 2) return {0x3f};
    return {};
}

} // namespace

TEST(Base64, StandardAlphabetAgreesWithPython) {
    const std::vector<bytes> inputs = sample_inputs();
    std::vector<std::string> args;
    for (const bytes &in : inputs)
        args.push_back(hex(in));
    const std::vector<std::string> expected = python_lines(
        "import base64,sys; [print(base64.b64encode(bytes.fromhex(a)).decode()) for a in sys.argv[1:]]",
        args);
    // Fatal, because the loop below indexes expected by input number.
    ASSERT_EQ(expected.size(), inputs.size());
    std::vector<std::string> ours;
    for (size_t i = 0; i < inputs.size(); i++) {
        ours.push_back(encode(inputs[i]));
        EXPECT_EQ(ours[i], expected[i]) << "input " << i << " of " << inputs[i].size() << " bytes";
        // Decoding gives the data back, followed by the bytes that the padding decodes to.
        bytes back = base64_decode(ours[i]);
        // For the input ff the text is "/w==", and the decoder returns ff 0f ff: the data byte,
        // then the two bytes from padding_bytes.
        bytes want = inputs[i];
        for (uint8_t v : padding_bytes(inputs[i].size()))
            want.push_back(v);
        EXPECT_EQ(back, want) << "input " << i;
    }
    // Python decodes our text to the same data.
    const std::vector<std::string> decoded =
        python_lines("import base64,sys; [print(base64.b64decode(a).hex()) for a in sys.argv[1:]]", ours);
    ASSERT_EQ(decoded.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++)
        EXPECT_EQ(decoded[i], hex(inputs[i])) << "input " << i;
}

TEST(Base64, CharactersOutsideTheAlphabetCountAs63) {
    // Python agrees once each outsider is replaced by '/', the standard alphabet's 63.
    const std::vector<std::string> texts = {"AA==", "Zm8=", "ab\ncd\n==", "*#$%", "QUJD\r\nREVGSA", "-_-_"};
    std::vector<std::string> replaced;
    // t is a copy, so texts keeps the outsiders for our own decoder below.
    for (std::string t : texts) {
        for (char &c : t)
            if (base64_decode_value(c) < 0) c = '/';
        replaced.push_back(t);
    }
    const std::vector<std::string> expected =
        python_lines("import base64,sys; [print(base64.b64decode(a).hex()) for a in sys.argv[1:]]", replaced);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); i++)
        EXPECT_EQ(hex(base64_decode(texts[i])), expected[i]) << texts[i];
    // A text that stops inside a group keeps only its whole bytes.
    EXPECT_EQ(base64_decode("QUJDRA"), (bytes{'A', 'B', 'C', 'D'}));
    EXPECT_EQ(base64_decode("Q"), bytes{});
}

// Cuts random data at random places and carries the state across the cuts. The joined output must
// equal that of the one-call functions, wherever a cut falls inside a group.
TEST(Base64, BlocksFedPiecewiseEqualOneCall) {
    std::mt19937 rng(11);
    for (int round = 0; round < 50; round++) {
        bytes data(rng() % 200);
        for (uint8_t &v : data)
            v = uint8_t(rng());
        const std::string whole = encode(data);

        std::string text;
        base64_encodestate es;
        base64_init_encodestate(&es);
        for (size_t at = 0; at < data.size();) {
            // Pieces have 0 to 4 bytes. An empty piece leaves at where it was and must not disturb
            // the state; the loop goes on with the next draw.
            size_t n = std::min<size_t>(rng() % 5, data.size() - at);
            // '?' is in neither alphabet, so a returned count larger than what was really written
            // would put a '?' in text and fail the comparison with whole.
            std::string out(base64_encode_block_bound(n), '?');
            size_t written = base64_encode_block(data.data() + at, n, out.data(), &es);
            ASSERT_LE(written, base64_encode_block_bound(n));
            text += out.substr(0, written);
            at += n;
        }
        char end[4];
        // blockend writes out the bytes still held in the state, with their padding. Its call is
        // an argument of the constructor, so end is filled before the string copies from it.
        text += std::string(end, base64_encode_blockend(end, &es));
        ASSERT_EQ(text, whole);

        bytes back;
        base64_decodestate ds;
        base64_init_decodestate(&ds);
        for (size_t at = 0; at < text.size();) {
            size_t n = std::min<size_t>(rng() % 6, text.size() - at);
            bytes out(base64_decode_block_bound(n));
            size_t written = base64_decode_block(text.data() + at, n, out.data(), &ds);
            ASSERT_LE(written, out.size());
            back.insert(back.end(), out.begin(), out.begin() + long(written));
            at += n;
        }
        // Compared with the one-call decoder and not with data, because both append the same
        // padding bytes.
        ASSERT_EQ(back, base64_decode(whole));
    }
}

TEST(Base64, UrlAlphabet) {
    // The bits are 111110 111111 111110 111111. In URL mode 62 is '_' and 63 is '-', the reverse
    // of the common URL-safe base64, so a stock decoder would swap the two values.
    const bytes top = {0xfb, 0xff, 0xbf}; // values 62, 63, 62, 63
    EXPECT_EQ(encode(top), "+/+/");
    EXPECT_EQ(base64_encode_value(64), '=');
    EXPECT_EQ(base64_decode_value('-'), -1);
    {
        // The mode is a global that the scope object sets for its lifetime. The decoder and the
        // encoder both follow it, so '+' and '/' become outsiders inside this block.
        base64_url_scope url;
        EXPECT_EQ(encode(top), "_-_-");
        EXPECT_EQ(base64_encode_value(62), '_');
        EXPECT_EQ(base64_decode_value('_'), 62);
        EXPECT_EQ(base64_decode_value('+'), -1);
        EXPECT_EQ(base64_decode_value('/'), -1);
        EXPECT_EQ(base64_decode("+/+/"), (bytes{0xff, 0xff, 0xff})); // outsiders are 63
        for (const bytes &in : sample_inputs()) {
            const std::string text = encode(in);
            EXPECT_EQ(text.find_first_of("+/"), std::string::npos);
            bytes back = base64_decode(text);
            // Cuts off the bytes that the padding decoded to; the decoded text does not tell its
            // own data length.
            back.resize(in.size());
            EXPECT_EQ(back, in);
        }
        { base64_url_scope nested; }
        EXPECT_EQ(base64_url_mode, 1);
    }
    EXPECT_EQ(base64_url_mode, 0);
    EXPECT_EQ(base64_decode_value('+'), 62);
}

namespace {

// Owns a 128 by 128 bitmap, one byte a pixel, indexed as one row after another without a bounds
// check. Pass it by reference, as a copy would destroy the same bitmap twice. The tests count on a
// new bitmap being all zero.
struct sheet {
    vemo_bitmap *b = vemo_create_bitmap(128, 128, 8);
    ~sheet() { vemo_destroy_bitmap(b); }
    uint8_t &operator[](int i) { return b->pixels[i]; }
};

// Runs of random colours and lengths, long ones included, up to a random end.
void fill_random_runs(sheet &s, std::mt19937 &rng) {
    const int end = int(rng() % (SHARE_GFX_PIXELS + 1));
    for (int at = 0; at < end;) {
        const int colour = int(rng() % 16);
        // A quarter of the draws give 1 to 300 pixels, the others 1 to 5. This reaches
        // one-character runs, two-character runs and runs over 67 pixels, which have to be split.
        const int length = rng() % 4 == 0 ? int(rng() % 300) + 1 : int(rng() % 5) + 1;
        for (int k = 0; k < length && at < end; k++)
            s[at++] = uint8_t(colour | (rng() % 16) << 4); // the high bits are not part of the code
    }
}

} // namespace

// A character's value holds the colour in its low 4 bits and the length above them: 0, 1 and 2
// mean 1, 2 and 3 pixels, and 3 means that the next character's value plus 4 is the length. So
// "x-h" is 49, 63, 33: colour 1 for 63 + 4 = 67 pixels, then colour 1 for 3 more, 70 in all.
TEST(ShareGfx, KnownCodes) {
    struct {
        const char *name;
        std::vector<std::pair<int, int>> runs; // colour, length from pixel 0
        const char *code;
    } cases[] = {
        {"blank sheet", {}, ""},
        {"pixel 0 colour 5", {{5, 1}}, "F"},
        {"70 pixels of colour 1", {{1, 70}}, "x-h"},
        {"runs of 1 to 4", {{2, 1}, {3, 2}, {4, 3}, {5, 4}}, "CTk1A"},
        {"a zero run before a pixel", {{0, 4}, {9, 1}}, "wAJ"},
        {"67 and 68", {{7, 67}, {8, 68}}, "3-4-I"},
        {"high bits ignored", {{0x35, 2}}, "V"},
        {"trailing zeros not written", {{6, 1}, {0, 100}}, "G"},
    };
    for (const auto &c : cases) {
        sheet s;
        int at = 0;
        for (auto [colour, length] : c.runs)
            for (int k = 0; k < length; k++)
                s[at++] = uint8_t(colour);
        EXPECT_EQ(share_gfx_encode(s.b), c.code) << c.name;
    }
    // The last pixel alone: 16383 zero pixels in runs of 67 and the rest, then one character.
    sheet last;
    last[SHARE_GFX_PIXELS - 1] = 12;
    const std::string code = share_gfx_encode(last.b);
    // 16383 is 244 * 67 + 35, so there are 245 runs of two characters and one character for the
    // last pixel, 491 in all.
    EXPECT_EQ(code.size(), 2 * (16383 / 67 + 1) + 1);
    EXPECT_EQ(code.substr(code.size() - 3), "wfM"); // run of 35 zeros, then colour 12
}

TEST(ShareGfx, RandomSheetsRoundTrip) {
    std::mt19937 rng(3);
    for (int round = 0; round < 40; round++) {
        sheet s;
        fill_random_runs(s, rng);
        const std::string code = share_gfx_encode(s.b);
        // The code goes into the URL unescaped, so it must keep to these 64 characters. No
        // base64_url_scope is open here: the sprite code does not depend on the mode.
        for (char ch : code)
            ASSERT_NE(
                std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-").find(ch),
                std::string::npos);
        // Into a sheet of 7s: the code's pixels arrive, the rest keep their 7s.
        sheet t;
        for (int i = 0; i < SHARE_GFX_PIXELS; i++)
            t[i] = 7;
        const int written = share_gfx_decode(t.b, code);
        // last becomes one past the last pixel whose colour is not 0. A pixel with nothing but
        // high bits set counts as 0, as it does for the encoder.
        int last = SHARE_GFX_PIXELS;
        while (last > 0 && (s[last - 1] & 15) == 0)
            last--;
        ASSERT_EQ(written, last);
        for (int i = 0; i < SHARE_GFX_PIXELS; i++)
            ASSERT_EQ(t[i], i < last ? s[i] & 15 : 7) << "round " << round << " pixel " << i;
    }
}

// An outsider counts as 63, which is colour 15 with a length character to follow. When the code
// ends before that character the length is 4. Runs that would pass the last pixel are cut there,
// and the returned count never exceeds the sheet.
TEST(ShareGfx, HostileCodesStayInTheSheet) {
    struct {
        const char *name;
        std::string code;
        int pixels; // written
        int colour; // of every written pixel
    } cases[] = {
        {"outsider alone: colour 15, run of 4", "*", 4, 15},
        {"outsider then a length", "=A", 4, 15},
        {"outsider as the length: 63 + 4", "x*", 67, 1},
        {"two-character run cut short", "x", 4, 1},
        {"runs past the sheet", std::string(1000, '-'), SHARE_GFX_PIXELS, 15},
        {"one run per pixel past the sheet", std::string(20000, 'B'), SHARE_GFX_PIXELS, 1},
    };
    for (const auto &c : cases) {
        sheet s;
        EXPECT_EQ(share_gfx_decode(s.b, c.code), c.pixels) << c.name;
        for (int i = 0; i < SHARE_GFX_PIXELS; i++)
            ASSERT_EQ(s[i], i < c.pixels ? c.colour : 0) << c.name << " pixel " << i;
    }
    // Arbitrary bytes, a megabyte of them: colours 0-15 only.
    std::mt19937 rng(5);
    // Each code gives at least one pixel and a two-character code at least 4, so this is far more
    // than enough to fill the sheet.
    std::string noise(1 << 20, '\0');
    for (char &ch : noise)
        ch = char(rng());
    sheet s;
    EXPECT_EQ(share_gfx_decode(s.b, noise), SHARE_GFX_PIXELS);
    for (int i = 0; i < SHARE_GFX_PIXELS; i++)
        ASSERT_LT(s[i], 16);
    // Not a sprite sheet: nothing read or written.
    vemo_bitmap *small = vemo_create_bitmap(128, 64, 8);
    EXPECT_EQ(share_gfx_decode(small, "-----"), 0);
    EXPECT_EQ(share_gfx_encode(small), "");
    vemo_destroy_bitmap(small);
    EXPECT_EQ(share_gfx_decode(nullptr, "F"), 0);
}

namespace {

struct cart_record {
    ruma7_cart *c = vemo_create_ruma7_cart();
    ~cart_record() { vemo_destroy_ruma7_cart(c); }
};

// The bytes that stand for the code in a cart: compress_mini returns how many it wrote, and the
// buffer is cut to that. Short code can come out as raw text.
bytes stored_form(const std::string &code) {
    bytes out(COMPRESS_MINI_OUT_SIZE);
    out.resize(size_t(compress_mini(code.c_str(), out.data(), int(code.size()))));
    return out;
}

// The two parameters of a URL.
std::pair<std::string, std::string> url_parameters(const std::string &url) {
    const size_t c = url.find("?c=") + 3, g = url.find("&g=");
    if (g == std::string::npos) return {url.substr(c), ""};
    return {url.substr(c, g - c), url.substr(g + 3)};
}

} // namespace

TEST(ShareUrl, BuildsAddressCodeAndSprites) {
    sheet blank, dot;
    dot[0] = 5;
    EXPECT_EQ(share_url_build("https://x", bytes{'a'}, blank.b), "https://x?c=YQ==");
    EXPECT_EQ(share_url_build("https://x", bytes{0xfb, 0xff, 0xbf, 0}, dot.b), "https://x?c=_-_-AA==&g=F");
    EXPECT_EQ(base64_url_mode, 0);
    // Real code: the parameter is the padded base64 of exactly the stored form.
    std::string code;
    char line[40];
    // Only 17 different lines in 200, so the text is repetitive enough to be stored compressed,
    // which the header check below requires.
    for (int i = 0; i < 200; i++) {
        snprintf(line, sizeof line, "print(\"line %d\")\n", i % 17);
        code += line;
    }
    const bytes stored = stored_form(code);
    ASSERT_EQ(is_compressed_format_header(stored.data()), 2);
    const std::string url = share_url_build(SHARE_URL_ADDRESS, stored, blank.b);
    EXPECT_EQ(url.rfind(std::string(SHARE_URL_ADDRESS) + "?c=", 0), 0u);
    // 3 is for "?c=". Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 *
    // 4 = 8. A blank sheet adds no "&g=" part.
    EXPECT_EQ(url.size(), SHARE_URL_ADDRESS.size() + 3 + (stored.size() + 2) / 3 * 4);
}

TEST(ShareUrl, LoadRoundTripsCodeAndSprites) {
    std::mt19937 rng(9);
    std::string long_code;
    char line[40];
    for (int i = 0; i < 300; i++) {
        snprintf(line, sizeof line, "x%u=spr(%d)\n", unsigned(rng() % 50), i);
        long_code += line;
    }
    // The two short texts have 3 and 18 characters, whole base64 groups, so even when stored raw
    // they pick up no padding bytes.
    const std::string codes[] = {long_code, "abc", "cls()\nprint(\"hi\")\n"};
    for (const std::string &code : codes) {
        sheet s;
        fill_random_runs(s, rng);
        const auto [code_param, gfx_param] = url_parameters(share_url_build("u", stored_form(code), s.b));
        cart_record r;
        share_url_load(r.c, code_param.c_str(), gfx_param.c_str());
        EXPECT_EQ(std::string(r.c->code), code);
        for (int i = 0; i < SHARE_GFX_PIXELS; i++)
            ASSERT_EQ(r.c->gfx->pixels[i], s[i] & 15) << i;
        // The lower half of the sheet is also the lower half of the map.
        for (int i = 0; i < 4096; i++)
            ASSERT_EQ(r.c->map->pixels[4096 + i], (s[8192 + 2 * i] & 15) | (s[8193 + 2 * i] & 15) << 4) << i;
        EXPECT_EQ(base64_url_mode, 0);
    }
    // Raw stored code has no length of its own: the padding's bytes ('?' is 0x3f) come along.
    cart_record r;
    // "ab" travels as "YWI=", which decodes to 61 62 3f. The null bitmap leaves the sprite part
    // out of the URL.
    share_url_load(r.c, url_parameters(share_url_build("u", stored_form("ab"), nullptr)).first.c_str(),
                   nullptr);
    EXPECT_EQ(std::string(r.c->code), "ab?");
}

TEST(ShareUrl, AbsentParametersLeaveTheCartAlone) {
    cart_record r;
    strcpy(r.c->code, "keep");
    for (int i = 0; i < SHARE_GFX_PIXELS; i++)
        r.c->gfx->pixels[i] = 9;
    share_url_load(r.c, nullptr, nullptr);
    share_url_load(r.c, "", "");
    EXPECT_STREQ(r.c->code, "keep");
    share_url_load(r.c, nullptr, "F"); // one pixel; the rest keep theirs
    EXPECT_STREQ(r.c->code, "keep");
    EXPECT_EQ(r.c->gfx->pixels[0], 5);
    EXPECT_EQ(r.c->gfx->pixels[1], 9);
    // The test fills gfx alone, so the 0x99 in the map shows that loading copies the sheet's lower
    // half there, including pixels that the code did not touch.
    EXPECT_EQ(r.c->map->pixels[4096], 0x99);
}

TEST(ShareUrl, HostileCodeStaysInTheBuffers) {
    auto url_base64 = [](const bytes &b) {
        // The scope lasts until the result has been computed, so the text is in the URL alphabet
        // and the mode is back afterwards.
        base64_url_scope url;
        return base64_encode(b);
    };
    bytes huge_tqz = {0, 't', 'q', 'z', 0xff, 0xff, 0xff, 0xff};
    bytes huge_old = {':', 'c', ':', 0, 0xff, 0xff, 0, 0};
    std::mt19937 rng(13);
    for (int i = 0; i < 3000; i++) {
        huge_tqz.push_back(uint8_t(rng()));
        huge_old.push_back(uint8_t(rng()));
    }
    std::string noise(100000, '\0'); // past the code buffer, and no zero byte for a raw text to end on
    for (char &ch : noise)
        ch = "AB_-+/=\n"[rng() % 8];
    const std::string cases[] = {url_base64(huge_tqz), url_base64(huge_old), noise, std::string(30000, '-'),
                                 "="};
    for (const std::string &code : cases) {
        cart_record r;
        share_url_load(r.c, code.c_str(), nullptr);
        // A result equal to the buffer size would mean that no terminating zero was found inside
        // it. strnlen also keeps this check from reading past the buffer in that case.
        EXPECT_LT(strnlen(r.c->code, RUMA7_CODE_BUFFER_SIZE), size_t(RUMA7_CODE_BUFFER_SIZE))
            << code.substr(0, 20);
    }
}
