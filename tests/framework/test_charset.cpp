// Console character set <-> UTF-8.
#include "framework/charset.h"
#include "framework/mem.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The buffer takes the largest written size of each character plus the terminator, so three
// characters get 3 * 7 + 1 = 22 bytes. Both the input and the result are handled as C strings, so
// a zero byte inside the text would end it early.
std::string to_utf8(const std::string &glyphs, int keep_capitals) {
    std::vector<char> buf(glyphs.size() * CHARSET_MAX_ESCAPED_LENGTH + 1);
    convert_glyphs_to_escaped_ex(glyphs.c_str(), buf.data(), keep_capitals);
    return buf.data();
}

// Reading never makes text longer, which a later test asserts, so the input length plus a
// terminator is room enough.
std::string to_glyphs(const std::string &utf8, int keep_capitals) {
    std::vector<char> buf(utf8.size() + 1);
    convert_escaped_to_glyphs_ex(utf8.c_str(), buf.data(), keep_capitals);
    return buf.data();
}

// Taking ints lets codes above 127 be listed without narrowing errors, whether or not char is
// signed.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

// UTF-8 of a list of code points, encoded by the C library rather than by our tables.
std::string encode_with_iconv(const std::u32string &cps) {
    std::string in;
    // Each code point is laid out lowest byte first to match the UTF-32LE named below, whatever
    // the byte order of the host: 0x1F431 becomes 31 F4 01 00.
    for (char32_t cp : cps)
        for (int i = 0; i < 4; i++) in += char((cp >> (8 * i)) & 0xFF);
    iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
    EXPECT_NE(cd, (iconv_t)-1);
    // A code point takes 4 bytes here and at most 4 in UTF-8, so twice the input size cannot run
    // out.
    std::string out(in.size() * 2 + 8, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1);
    iconv_close(cd);
    // iconv lowers ol by what it writes. For U+25CB the buffer is 4 * 2 + 8 = 16 bytes and 13 are
    // left, so 3 are kept.
    out.resize(out.size() - ol);
    return out;
}

// The code points each console character stands for, as the character set defines them.
std::u32string code_points_of(int c, int keep_capitals) {
    // The zeros at 9, 10 and 13 are never returned, because those codes leave the function before
    // the table is used; index 0 is not asked for, since the tests count from 1.
    static const char32_t superscript[16] = {0,      0xB9,   0xB2,   0xB3,   0x2074, 0x2075,
                                             0x2076, 0x2077, 0x2078, 0,      0,      0x1D47,
                                             0x1D9C, 0,      0x1D49, 0x1DA0};
    static const char32_t low_glyphs[16] = {0x25AE, 0x25A0, 0x25A1, 0x2059, 0x2058, 0x2016,
                                            0x25C0, 0x25B6, 0x300C, 0x300D, 0x00A5, 0x2022,
                                            0x3001, 0x3002, 0x309B, 0x309C};
    // These are strings rather than single code points because some glyphs need U+FE0F after them.
    // Code 131 has index 3 and gives U+2B07 U+FE0F.
    static const std::u32string high_glyphs[26] = {
        U"\u2588", U"\u2592", U"\U0001F431", U"\u2B07\uFE0F", U"\u2591", U"\u273D", U"\u25CF",
        U"\u2665", U"\u2609", U"\uC6C3", U"\u2302", U"\u2B05\uFE0F", U"\U0001F610", U"\u266A",
        U"\U0001F17E\uFE0F", U"\u25C6", U"\u2026", U"\u27A1\uFE0F", U"\u2605", U"\u29D7",
        U"\u2B06\uFE0F", U"\u02C7", U"\u2227", U"\u274E", U"\u25A4", U"\u25A5"};
    static const std::u32string hiragana =
        U"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんっゃゅょ";
    static const std::u32string katakana =
        U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲンッャュョ";
    // Tab, line feed and carriage return stand for themselves. This must come before the test for
    // codes below 16, whose table holds 0 for them.
    if (c == 9 || c == 10 || c == 13) return {char32_t(c)};
    if (c < 16) return {superscript[c]};
    if (c < 32) return {low_glyphs[c - 16]};
    // With the flag clear, capitals move to a separate run of small letters: 65 gives U+1D622 and
    // 90 gives U+1D63B. That keeps them distinct from the ASCII small letters, so they can be read
    // back as capitals. It has to precede the plain ASCII case, which would otherwise take them.
    if (c >= 65 && c <= 90 && !keep_capitals) return {char32_t(0x1D622 + c - 65)};
    if (c < 127) return {char32_t(c)};
    if (c == 127) return {0x25CB};
    if (c < 154) return high_glyphs[c - 128];
    // Each kana table has 50 entries, so hiragana covers 154 to 203 and katakana 204 to 253.
    if (c < 204) return {hiragana[c - 154]};
    if (c < 254) return {katakana[c - 204]};
    return {char32_t(c == 254 ? 0x25DC : 0x25DD)};
}

TEST(Charset, EveryCodeIsWrittenAsItsCodePointsAndReadBack) {
    for (int keep = 0; keep < 2; keep++) {
        // Code 0 is left out because it ends the string.
        for (int c = 1; c < 256; c++) {
            SCOPED_TRACE(testing::Message() << "code " << c << " keep_capitals " << keep);
            std::string one(1, char(c));
            std::string utf8 = to_utf8(one, keep);
            EXPECT_EQ(utf8, encode_with_iconv(code_points_of(c, keep)));
            EXPECT_LE(utf8.size(), CHARSET_MAX_ESCAPED_LENGTH);
            // A carriage return is written out like other codes but dropped on reading, so 13
            // alone comes back as nothing.
            EXPECT_EQ(to_glyphs(utf8, keep), c == 13 ? std::string() : one);
        }
    }
    // Code 142 is U+1F17E (4 bytes) with U+FE0F (3 bytes), so it reaches the limit of 7 exactly
    // and shows that the constant is no larger than needed.
    EXPECT_EQ(to_utf8(std::string(1, char(142)), 1).size(), CHARSET_MAX_ESCAPED_LENGTH);
}

// Each pair of neighbours must come back unchanged: no character's form may run into the
// next one's when read.
TEST(Charset, EveryPairOfCodesRoundTrips) {
    for (int keep = 0; keep < 2; keep++) {
        std::string all;
        for (int a = 1; a < 256; a++) {
            // Reading drops 13, so no pair that holds it could come back unchanged.
            if (a == 13) continue;
            all += char(a);
            for (int b = 1; b < 256; b++) {
                if (b == 13) continue;
                std::string pair{char(a), char(b)};
                // FAIL ends the test at the first bad pair, which keeps one fault from printing
                // many of the 254 * 254 pairs tried for each flag value.
                if (to_glyphs(to_utf8(pair, keep), keep) != pair)
                    FAIL() << "codes " << a << ", " << b << " keep_capitals " << keep;
            }
        }
        EXPECT_EQ(to_glyphs(to_utf8(all, keep), keep), all);
    }
}

TEST(Charset, ReadingOutsideText) {
    struct Case {
        const char *what;
        std::string utf8;
        int keep_capitals;
        std::string glyphs;
    };
    // Only a complete known sequence becomes a glyph; other bytes are kept one by one as codes.
    // The down arrow needs all six of its bytes, so E2 AC 87 alone stays 226, 172, 135. With the
    // flag clear, ASCII capitals read as small letters, since the capital codes belong to the
    // U+1D622 run.
    const Case cases[] = {
        {"lone carriage return", "\r", 1, ""},
        {"crlf line ends", "a\r\nb\r\n", 1, "a\nb\n"},
        {"ascii capitals kept", "Az", 1, "Az"},
        {"ascii capitals lowered", "AZz", 0, "azz"},
        {"small letter a, flag clear", "\xF0\x9D\x98\xA2", 0, "A"},
        {"small letter z, flag set", "\xF0\x9D\x98\xBB", 1, "Z"},
        {"superscript 0 unread", "\xE2\x81\xB0", 1, bytes({0xE2, 0x81, 0xB0})},
        {"superscript 9 unread", "\xE2\x81\xB9", 1, bytes({0xE2, 0x81, 0xB9})},
        {"superscript a unread", "\xE1\xB5\x83", 1, bytes({0xE1, 0xB5, 0x83})},
        {"superscript d unread", "\xE1\xB5\x88", 1, bytes({0xE1, 0xB5, 0x88})},
        {"superscript 1", "\xC2\xB9", 1, bytes({1})},
        {"down arrow without FE0F", "\xE2\xAC\x87", 1, bytes({226, 172, 135})},
        {"down arrow then x", "\xE2\xAC\x87x", 1, bytes({226, 172, 135, 'x'})},
        {"down arrow with FE0F", "\xE2\xAC\x87\xEF\xB8\x8F", 1, bytes({131})},
        {"open circle", "\xE2\x97\x8B", 1, bytes({127})},
        {"hiragana then katakana", "\xE3\x81\x82\xE3\x82\xA2", 1, bytes({154, 204})},
        {"cut kana at the end", "\xE3\x81", 1, bytes({0xE3, 0x81})},
        {"lone kana lead", "\xE3", 1, bytes({0xE3})},
        {"cut 7-byte glyph", "\xF0\x9F\x85\xBE\xEF\xB8", 1, bytes({0xF0, 0x9F, 0x85, 0xBE, 0xEF, 0xB8})},
        {"unknown letter passes through", "caf\xC3\xA9", 1, bytes({'c', 'a', 'f', 0xC3, 0xA9})},
        {"stray continuation bytes", "\x80\xBF", 1, bytes({0x80, 0xBF})},
        {"empty", "", 0, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(to_glyphs(c.utf8, c.keep_capitals), c.glyphs) << c.what;

    EXPECT_EQ(to_utf8(bytes({154, 204}), 1), "\xE3\x81\x82\xE3\x82\xA2");
    // The literal is split because b is a hex digit and would otherwise be taken into the escape
    // before it.
    EXPECT_EQ(to_utf8("Ab", 0), "\xF0\x9D\x98\xA2" "b");
    EXPECT_EQ(to_utf8("Ab", 1), "Ab");
}

// Any bytes read in give console text that then survives the trip out and back, and the
// reading never lengthens the text.
TEST(Charset, ArbitraryBytesReachAStableForm) {
    // The fixed seed makes each run try the same inputs, so a reported round can be repeated.
    std::mt19937 rng(1234);
    // Bias toward lead and trail bytes of the known sequences, so near misses are frequent.
    const uint8_t pool[] = {0xE2, 0xE3, 0xF0, 0xEF, 0xC2, 0xE1, 0x9D, 0x98, 0x81, 0x82, 0x97,
                            0xAC, 0x87, 0xB8, 0x8F, 0xA2, 0x8B, 0xB9, '\r', '\n', 'A', 'a'};
    for (int round = 0; round < 3000; round++) {
        std::string in;
        int length = int(rng() % 24);
        for (int i = 0; i < length; i++) {
            // About two bytes in three come from the pool. The others run from 1 to 255, never 0,
            // which would cut the input short.
            uint8_t b = rng() % 3 ? pool[rng() % sizeof pool] : uint8_t(1 + rng() % 255);
            in += char(b);
        }
        for (int keep = 0; keep < 2; keep++) {
            std::string glyphs = to_glyphs(in, keep);
            ASSERT_LE(glyphs.size(), in.size());
            // The comparison is with the first reading, not with the raw input, which may hold
            // carriage returns or ASCII capitals that reading changes.
            ASSERT_EQ(to_glyphs(to_utf8(glyphs, keep), keep), glyphs) << "round " << round;
        }
    }
}

TEST(Charset, NewBlocksFromTheAllocator) {
    // The 13 in the middle is written but not read back, so five codes go out and four return.
    std::string glyphs = bytes({142, 'A', 154, 13, 1});
    char *utf8 = convert_glyphs_to_escaped_ex(glyphs.c_str(), nullptr, 0);
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(std::string(utf8), to_utf8(glyphs, 0));
    char *back = convert_escaped_to_glyphs_ex(utf8, nullptr, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), bytes({142, 'A', 154, 1}));
    vemo_free(back);
    vemo_free(utf8);

    // The form without a flag is expected to leave the capital H as ASCII here.
    char *plain = convert_glyphs_to_escaped("Hi", nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "Hi");
    char *read = convert_escaped_to_glyphs("Hi\r\n", nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read, "Hi\n");
    vemo_free(read);
    vemo_free(plain);

    // Null text gives an allocated empty string rather than null, and the caller still has to free
    // it.
    char *empty = convert_glyphs_to_escaped(nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    vemo_free(empty);
}

// A caller's buffer sized by the rule (7 per character + 1, or length + 1) is enough for the
// worst input; an exact heap allocation lets the sanitizer catch any write past it.
TEST(Charset, CallerBuffersOfTheStatedSizeSuffice) {
    std::string worst(300, char(142));
    std::vector<char> out(worst.size() * CHARSET_MAX_ESCAPED_LENGTH + 1);
    EXPECT_EQ(convert_glyphs_to_escaped(worst.c_str(), out.data()), out.data());
    // The 300 glyphs fill all 2100 bytes before the terminator, so this input leaves no slack in
    // the buffer.
    EXPECT_EQ(std::strlen(out.data()), out.size() - 1);

    std::string ascii(300, 'x');
    std::vector<char> back(ascii.size() + 1);
    convert_escaped_to_glyphs(ascii.c_str(), back.data());
    EXPECT_EQ(std::string(back.data()), ascii);
}

TEST(Charset, BoundedFormsStopBeforeAPartialCharacter) {
    const std::string glyphs = bytes({142, 'a', 154});
    struct Case {
        size_t size;
        std::string out;
    };
    // The size includes the terminator. The first glyph needs 7 + 1 = 8 bytes, so size 7 gives an
    // empty string rather than part of it; the whole text needs 7 + 1 + 3 + 1 = 12, so size 11
    // stops after the a.
    const Case escaped_cases[] = {
        {1, ""},
        {7, ""},
        {8, "\xF0\x9F\x85\xBE\xEF\xB8\x8F"},
        {9, "\xF0\x9F\x85\xBE\xEF\xB8\x8F" "a"},
        {11, "\xF0\x9F\x85\xBE\xEF\xB8\x8F" "a"},
        {12, "\xF0\x9F\x85\xBE\xEF\xB8\x8F" "a\xE3\x81\x82"},
    };
    for (const Case &c : escaped_cases) {
        // Four guard bytes follow the stated size, and a write past it would change them.
        std::vector<char> buf(c.size + 4, '#');
        size_t n = convert_glyphs_to_escaped_n(glyphs.c_str(), buf.data(), c.size, 1);
        // The return value counts the bytes written without the terminator, not the length the
        // full text would need.
        EXPECT_EQ(n, c.out.size()) << "size " << c.size;
        EXPECT_EQ(std::string(buf.data()), c.out) << "size " << c.size;
        EXPECT_EQ(std::string(buf.data() + c.size, 4), "####") << "size " << c.size;
    }

    // The kana reads as one code, the carriage return vanishes and A is lowered, so nine bytes
    // become four codes and fit in size 5 with the terminator.
    const std::string utf8 = "\xE3\x81\x82\r\nAb";
    const Case glyph_cases[] = {
        {1, ""}, {2, bytes({154})}, {3, bytes({154, '\n'})}, {5, bytes({154, '\n', 'a', 'b'})},
    };
    for (const Case &c : glyph_cases) {
        std::vector<char> buf(c.size + 4, '#');
        size_t n = convert_escaped_to_glyphs_n(utf8.c_str(), buf.data(), c.size, 0);
        EXPECT_EQ(n, c.out.size()) << "size " << c.size;
        EXPECT_EQ(std::string(buf.data()), c.out) << "size " << c.size;
        EXPECT_EQ(std::string(buf.data() + c.size, 4), "####") << "size " << c.size;
    }

    // With size 0 there is no room even for a terminator, so nothing may be written and one char
    // is enough to show it.
    char untouched = '#';
    EXPECT_EQ(convert_glyphs_to_escaped_n("abc", &untouched, 0, 1), 0u);
    EXPECT_EQ(convert_escaped_to_glyphs_n("abc", &untouched, 0, 1), 0u);
    EXPECT_EQ(untouched, '#');
}

} // namespace
