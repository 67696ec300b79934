// The console character set to and from UTF-8, by fixed tables.
#include "framework/charset.h"

#include "framework/mem.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Glyphs with a UTF-8 form of their own, zero-padded to 7 bytes. The order is also the search
// order when reading UTF-8.
constexpr int GLYPH_ENTRIES = 70;
constexpr uint8_t unicode_glyph[GLYPH_ENTRIES][7] = {
    {0xE2, 0x96, 0x88},                   //  0: code 128, U+2588 █
    {0xE2, 0x96, 0x92},                   //  1: code 129, U+2592 ▒
    {0xF0, 0x9F, 0x90, 0xB1},             //  2: code 130, U+1F431 🐱
    {0xE2, 0xAC, 0x87, 0xEF, 0xB8, 0x8F}, //  3: code 131, U+2B07 U+FE0F ⬇️
    {0xE2, 0x96, 0x91},                   //  4: code 132, U+2591 ░
    {0xE2, 0x9C, 0xBD},                   //  5: code 133, U+273D ✽
    {0xE2, 0x97, 0x8F},                   //  6: code 134, U+25CF ●
    {0xE2, 0x99, 0xA5},                   //  7: code 135, U+2665 ♥
    {0xE2, 0x98, 0x89},                   //  8: code 136, U+2609 ☉
    {0xEC, 0x9B, 0x83},                   //  9: code 137, U+C6C3 웃
    {0xE2, 0x8C, 0x82},                   // 10: code 138, U+2302 ⌂
    {0xE2, 0xAC, 0x85, 0xEF, 0xB8, 0x8F}, // 11: code 139, U+2B05 U+FE0F ⬅️
    {0xF0, 0x9F, 0x98, 0x90},             // 12: code 140, U+1F610 😐
    {0xE2, 0x99, 0xAA},                   // 13: code 141, U+266A ♪
    {0xF0, 0x9F, 0x85, 0xBE, 0xEF, 0xB8, 0x8F}, // 14: code 142, U+1F17E U+FE0F 🅾️
    {0xE2, 0x97, 0x86},                   // 15: code 143, U+25C6 ◆
    {0xE2, 0x80, 0xA6},                   // 16: code 144, U+2026 …
    {0xE2, 0x9E, 0xA1, 0xEF, 0xB8, 0x8F}, // 17: code 145, U+27A1 U+FE0F ➡️
    {0xE2, 0x98, 0x85},                   // 18: code 146, U+2605 ★
    {0xE2, 0xA7, 0x97},                   // 19: code 147, U+29D7 ⧗
    {0xE2, 0xAC, 0x86, 0xEF, 0xB8, 0x8F}, // 20: code 148, U+2B06 U+FE0F ⬆️
    {0xCB, 0x87},                         // 21: code 149, U+02C7 ˇ
    {0xE2, 0x88, 0xA7},                   // 22: code 150, U+2227 ∧
    {0xE2, 0x9D, 0x8E},                   // 23: code 151, U+274E ❎
    {0xE2, 0x96, 0xA4},                   // 24: code 152, U+25A4 ▤
    {0xE2, 0x96, 0xA5},                   // 25: code 153, U+25A5 ▥
    {0xE2, 0x96, 0xAE},                   // 26: code  16, U+25AE ▮
    {0xE2, 0x96, 0xA0},                   // 27: code  17, U+25A0 ■
    {0xE2, 0x96, 0xA1},                   // 28: code  18, U+25A1 □
    {0xE2, 0x81, 0x99},                   // 29: code  19, U+2059 ⁙
    {0xE2, 0x81, 0x98},                   // 30: code  20, U+2058 ⁘
    {0xE2, 0x80, 0x96},                   // 31: code  21, U+2016 ‖
    {0xE2, 0x97, 0x80},                   // 32: code  22, U+25C0 ◀
    {0xE2, 0x96, 0xB6},                   // 33: code  23, U+25B6 ▶
    {0xE3, 0x80, 0x8C},                   // 34: code  24, U+300C 「
    {0xE3, 0x80, 0x8D},                   // 35: code  25, U+300D 」
    {0xC2, 0xA5},                         // 36: code  26, U+00A5 ¥
    {0xE2, 0x80, 0xA2},                   // 37: code  27, U+2022 •
    {0xE3, 0x80, 0x81},                   // 38: code  28, U+3001 、
    {0xE3, 0x80, 0x82},                   // 39: code  29, U+3002 。
    {0xE3, 0x82, 0x9B},                   // 40: code  30, U+309B ゛
    {0xE3, 0x82, 0x9C},                   // 41: code  31, U+309C ゜
    {0xE2, 0x97, 0x9C},                   // 42: code 254, U+25DC ◜
    {0xE2, 0x97, 0x9D},                   // 43: code 255, U+25DD ◝
    {0xF0, 0x9D, 0x98, 0xA2},             // 44: code  65, U+1D622 𝘢
    {0xF0, 0x9D, 0x98, 0xA3},             // 45: code  66, U+1D623 𝘣
    {0xF0, 0x9D, 0x98, 0xA4},             // 46: code  67, U+1D624 𝘤
    {0xF0, 0x9D, 0x98, 0xA5},             // 47: code  68, U+1D625 𝘥
    {0xF0, 0x9D, 0x98, 0xA6},             // 48: code  69, U+1D626 𝘦
    {0xF0, 0x9D, 0x98, 0xA7},             // 49: code  70, U+1D627 𝘧
    {0xF0, 0x9D, 0x98, 0xA8},             // 50: code  71, U+1D628 𝘨
    {0xF0, 0x9D, 0x98, 0xA9},             // 51: code  72, U+1D629 𝘩
    {0xF0, 0x9D, 0x98, 0xAA},             // 52: code  73, U+1D62A 𝘪
    {0xF0, 0x9D, 0x98, 0xAB},             // 53: code  74, U+1D62B 𝘫
    {0xF0, 0x9D, 0x98, 0xAC},             // 54: code  75, U+1D62C 𝘬
    {0xF0, 0x9D, 0x98, 0xAD},             // 55: code  76, U+1D62D 𝘭
    {0xF0, 0x9D, 0x98, 0xAE},             // 56: code  77, U+1D62E 𝘮
    {0xF0, 0x9D, 0x98, 0xAF},             // 57: code  78, U+1D62F 𝘯
    {0xF0, 0x9D, 0x98, 0xB0},             // 58: code  79, U+1D630 𝘰
    {0xF0, 0x9D, 0x98, 0xB1},             // 59: code  80, U+1D631 𝘱
    {0xF0, 0x9D, 0x98, 0xB2},             // 60: code  81, U+1D632 𝘲
    {0xF0, 0x9D, 0x98, 0xB3},             // 61: code  82, U+1D633 𝘳
    {0xF0, 0x9D, 0x98, 0xB4},             // 62: code  83, U+1D634 𝘴
    {0xF0, 0x9D, 0x98, 0xB5},             // 63: code  84, U+1D635 𝘵
    {0xF0, 0x9D, 0x98, 0xB6},             // 64: code  85, U+1D636 𝘶
    {0xF0, 0x9D, 0x98, 0xB7},             // 65: code  86, U+1D637 𝘷
    {0xF0, 0x9D, 0x98, 0xB8},             // 66: code  87, U+1D638 𝘸
    {0xF0, 0x9D, 0x98, 0xB9},             // 67: code  88, U+1D639 𝘹
    {0xF0, 0x9D, 0x98, 0xBA},             // 68: code  89, U+1D63A 𝘺
    {0xF0, 0x9D, 0x98, 0xBB},             // 69: code  90, U+1D63B 𝘻
};

// Codes 0-15, zero-padded to 3 bytes. 0, 9, 10 and 13 are never written or read by this form.
constexpr uint8_t unicode_superscript[16][3] = {
    {0xE2, 0x81, 0xB0}, //  0: U+2070 ⁰
    {0xC2, 0xB9},       //  1: U+00B9 ¹
    {0xC2, 0xB2},       //  2: U+00B2 ²
    {0xC2, 0xB3},       //  3: U+00B3 ³
    {0xE2, 0x81, 0xB4}, //  4: U+2074 ⁴
    {0xE2, 0x81, 0xB5}, //  5: U+2075 ⁵
    {0xE2, 0x81, 0xB6}, //  6: U+2076 ⁶
    {0xE2, 0x81, 0xB7}, //  7: U+2077 ⁷
    {0xE2, 0x81, 0xB8}, //  8: U+2078 ⁸
    {0xE2, 0x81, 0xB9}, //  9: U+2079 ⁹
    {0xE1, 0xB5, 0x83}, // 10: U+1D43 ᵃ
    {0xE1, 0xB5, 0x87}, // 11: U+1D47 ᵇ
    {0xE1, 0xB6, 0x9C}, // 12: U+1D9C ᶜ
    {0xE1, 0xB5, 0x88}, // 13: U+1D48 ᵈ
    {0xE1, 0xB5, 0x89}, // 14: U+1D49 ᵉ
    {0xE1, 0xB6, 0xA0}, // 15: U+1DA0 ᶠ
};

// Kana: each is E3 followed by the two bytes held here. Codes 154-203 and 204-253.
constexpr int KANA_ENTRIES = 50;
constexpr uint8_t unicode_hiragana[KANA_ENTRIES][2] = {
    {0x81, 0x82}, {0x81, 0x84}, {0x81, 0x86}, {0x81, 0x88}, {0x81, 0x8A}, // あいうえお
    {0x81, 0x8B}, {0x81, 0x8D}, {0x81, 0x8F}, {0x81, 0x91}, {0x81, 0x93}, // かきくけこ
    {0x81, 0x95}, {0x81, 0x97}, {0x81, 0x99}, {0x81, 0x9B}, {0x81, 0x9D}, // さしすせそ
    {0x81, 0x9F}, {0x81, 0xA1}, {0x81, 0xA4}, {0x81, 0xA6}, {0x81, 0xA8}, // たちつてと
    {0x81, 0xAA}, {0x81, 0xAB}, {0x81, 0xAC}, {0x81, 0xAD}, {0x81, 0xAE}, // なにぬねの
    {0x81, 0xAF}, {0x81, 0xB2}, {0x81, 0xB5}, {0x81, 0xB8}, {0x81, 0xBB}, // はひふへほ
    {0x81, 0xBE}, {0x81, 0xBF}, {0x82, 0x80}, {0x82, 0x81}, {0x82, 0x82}, // まみむめも
    {0x82, 0x84}, {0x82, 0x86}, {0x82, 0x88}, {0x82, 0x89}, {0x82, 0x8A}, // やゆよらり
    {0x82, 0x8B}, {0x82, 0x8C}, {0x82, 0x8D}, {0x82, 0x8F}, {0x82, 0x92}, // るれろわを
    {0x82, 0x93}, {0x81, 0xA3}, {0x82, 0x83}, {0x82, 0x85}, {0x82, 0x87}, // んっゃゅょ
};
constexpr uint8_t unicode_katakana[KANA_ENTRIES][2] = {
    {0x82, 0xA2}, {0x82, 0xA4}, {0x82, 0xA6}, {0x82, 0xA8}, {0x82, 0xAA}, // アイウエオ
    {0x82, 0xAB}, {0x82, 0xAD}, {0x82, 0xAF}, {0x82, 0xB1}, {0x82, 0xB3}, // カキクケコ
    {0x82, 0xB5}, {0x82, 0xB7}, {0x82, 0xB9}, {0x82, 0xBB}, {0x82, 0xBD}, // サシスセソ
    {0x82, 0xBF}, {0x83, 0x81}, {0x83, 0x84}, {0x83, 0x86}, {0x83, 0x88}, // タチツテト
    {0x83, 0x8A}, {0x83, 0x8B}, {0x83, 0x8C}, {0x83, 0x8D}, {0x83, 0x8E}, // ナニヌネノ
    {0x83, 0x8F}, {0x83, 0x92}, {0x83, 0x95}, {0x83, 0x98}, {0x83, 0x9B}, // ハヒフヘホ
    {0x83, 0x9E}, {0x83, 0x9F}, {0x83, 0xA0}, {0x83, 0xA1}, {0x83, 0xA2}, // マミムメモ
    {0x83, 0xA4}, {0x83, 0xA6}, {0x83, 0xA8}, {0x83, 0xA9}, {0x83, 0xAA}, // ヤユヨラリ
    {0x83, 0xAB}, {0x83, 0xAC}, {0x83, 0xAD}, {0x83, 0xAF}, {0x83, 0xB2}, // ルレロワヲ
    {0x83, 0xB3}, {0x83, 0x83}, {0x83, 0xA3}, {0x83, 0xA5}, {0x83, 0xA7}, // ンッャュョ
};

constexpr uint8_t KANA_LEAD = 0xE3;
constexpr uint8_t open_circle[3] = {0xE2, 0x97, 0x8B}; // code 127, U+25CB ○

// Each katakana is its hiragana raised by 0x60 code points (E3 xx yy, six bits in yy).
constexpr bool katakana_follow_hiragana() {
    for (int k = 0; k < KANA_ENTRIES; k++) {
        int h = (unicode_hiragana[k][0] & 0x3F) << 6 | (unicode_hiragana[k][1] & 0x3F);
        int t = (unicode_katakana[k][0] & 0x3F) << 6 | (unicode_katakana[k][1] & 0x3F);
        if (t != h + 0x60) return false;
    }
    return true;
}
static_assert(katakana_follow_hiragana());

constexpr bool small_letters_in_step() {
    for (int k = 0; k < 26; k++) {
        const uint8_t *e = unicode_glyph[44 + k];
        if (e[0] != 0xF0 || e[1] != 0x9D || e[2] != 0x98 || e[3] != 0xA2 + k || e[4] != 0) return false;
    }
    return true;
}
static_assert(small_letters_in_step());

// The UTF-8 form of each code, derived once from the tables above.
struct escaped_form {
    uint8_t length;
    uint8_t bytes[CHARSET_MAX_ESCAPED_LENGTH];
};

constexpr escaped_form form_of(const uint8_t *seq, int max) {
    escaped_form f{};
    while (f.length < max && seq[f.length]) {
        f.bytes[f.length] = seq[f.length];
        f.length++;
    }
    return f;
}

constexpr escaped_form form_of_code(int c, bool keep_capitals) {
    if (c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126 && !(c >= 65 && c <= 90 && !keep_capitals))) {
        escaped_form f{};
        f.length = 1;
        f.bytes[0] = uint8_t(c);
        return f;
    }
    if (c == 0) return escaped_form{};
    if (c < 16) return form_of(unicode_superscript[c], 3);
    if (c < 32) return form_of(unicode_glyph[c + 10], 7);
    if (c <= 90) return form_of(unicode_glyph[c - 21], 7); // 65-90 with the flag clear
    if (c == 127) return form_of(open_circle, 3);
    if (c < 154) return form_of(unicode_glyph[c - 128], 7);
    if (c < 254) {
        const uint8_t *k = c < 204 ? unicode_hiragana[c - 154] : unicode_katakana[c - 204];
        escaped_form f{};
        f.length = 3;
        f.bytes[0] = KANA_LEAD;
        f.bytes[1] = k[0];
        f.bytes[2] = k[1];
        return f;
    }
    return form_of(unicode_glyph[c - 212], 7);
}

struct escaped_forms_table {
    escaped_form by_code[2][256]; // [keep_capitals][code]
};

constexpr escaped_forms_table build_escaped_forms() {
    escaped_forms_table t{};
    for (int keep = 0; keep < 2; keep++)
        for (int c = 0; c < 256; c++) t.by_code[keep][c] = form_of_code(c, keep != 0);
    return t;
}

constexpr escaped_forms_table escaped_forms = build_escaped_forms();
static_assert(escaped_forms.by_code[1][142].length == CHARSET_MAX_ESCAPED_LENGTH);

// Length of seq (at most max bytes, ending at its first zero) when the input starts with it,
// else 0. Stops at the first differing byte, so it never reads past the input's terminator.
inline size_t match(const uint8_t *in, const uint8_t *seq, size_t max) {
    size_t i = 0;
    for (; i < max && seq[i]; i++)
        if (in[i] != seq[i]) return 0;
    return i;
}

// Reads one character at in: stores its code (or -1 for a dropped byte) and returns the
// number of input bytes taken.
inline size_t read_escaped(const uint8_t *in, int keep_capitals, int *code) {
    uint8_t b = in[0];
    if (b >= 0x80) {
        for (int e = 0; e < GLYPH_ENTRIES; e++) {
            if (unicode_glyph[e][0] != b) continue;
            size_t n = match(in, unicode_glyph[e], 7);
            if (!n) continue;
            if (e < 26) *code = 128 + e;
            else if (e < 42) *code = e - 10;
            else if (e < 44) *code = e + 212;
            else *code = e + 21;
            return n;
        }
        if (b == KANA_LEAD) {
            for (int k = 0; k < KANA_ENTRIES; k++)
                if (in[1] == unicode_hiragana[k][0] && in[2] == unicode_hiragana[k][1]) {
                    *code = 154 + k;
                    return 3;
                }
            for (int k = 0; k < KANA_ENTRIES; k++)
                if (in[1] == unicode_katakana[k][0] && in[2] == unicode_katakana[k][1]) {
                    *code = 204 + k;
                    return 3;
                }
        }
        if (match(in, open_circle, 3)) {
            *code = 127;
            return 3;
        }
        for (int s = 1; s < 16; s++) {
            if (s == 9 || s == 10 || s == 13) continue;
            size_t n = match(in, unicode_superscript[s], 3);
            if (n) {
                *code = s;
                return n;
            }
        }
    }
    if (b == '\r') *code = -1;
    else if (b >= 'A' && b <= 'Z' && !keep_capitals) *code = b + ('a' - 'A');
    else *code = b;
    return 1;
}

size_t glyphs_to_escaped(const uint8_t *src, uint8_t *dst, size_t dst_size, int keep_capitals) {
    if (dst_size == 0) return 0;
    const escaped_form *forms = escaped_forms.by_code[keep_capitals ? 1 : 0];
    size_t room = dst_size - 1, n = 0;
    for (; *src; src++) {
        const escaped_form &f = forms[*src];
        if (f.length > room - n) break;
        std::memcpy(dst + n, f.bytes, f.length);
        n += f.length;
    }
    dst[n] = 0;
    return n;
}

size_t escaped_to_glyphs(const uint8_t *src, uint8_t *dst, size_t dst_size, int keep_capitals) {
    if (dst_size == 0) return 0;
    size_t room = dst_size - 1, n = 0;
    while (*src) {
        int code;
        size_t taken = read_escaped(src, keep_capitals, &code);
        if (code >= 0) {
            if (n == room) break;
            dst[n++] = uint8_t(code);
        }
        src += taken;
    }
    dst[n] = 0;
    return n;
}

const uint8_t *bytes_of(const char *s) {
    return reinterpret_cast<const uint8_t *>(s ? s : "");
}

// Largest block the allocator hands out.
constexpr size_t MAX_BLOCK = 0x3FFFFFF0;

} // namespace

char *convert_glyphs_to_escaped_ex(const char *src, char *dst, int keep_capitals) {
    const uint8_t *s = bytes_of(src);
    size_t size = SIZE_MAX;
    if (!dst) {
        size_t length = std::strlen(reinterpret_cast<const char *>(s));
        if (length > (MAX_BLOCK - 1) / CHARSET_MAX_ESCAPED_LENGTH) return nullptr;
        size = CHARSET_MAX_ESCAPED_LENGTH * length + 1;
        dst = static_cast<char *>(vemo_malloc(size));
        if (!dst) return nullptr;
    }
    glyphs_to_escaped(s, reinterpret_cast<uint8_t *>(dst), size, keep_capitals);
    return dst;
}

char *convert_glyphs_to_escaped(const char *src, char *dst) {
    return convert_glyphs_to_escaped_ex(src, dst, 1);
}

char *convert_escaped_to_glyphs_ex(const char *src, char *dst, int keep_capitals) {
    const uint8_t *s = bytes_of(src);
    size_t size = SIZE_MAX;
    if (!dst) {
        size_t length = std::strlen(reinterpret_cast<const char *>(s));
        if (length > MAX_BLOCK - 1) return nullptr;
        size = length + 1;
        dst = static_cast<char *>(vemo_malloc(size));
        if (!dst) return nullptr;
    }
    escaped_to_glyphs(s, reinterpret_cast<uint8_t *>(dst), size, keep_capitals);
    return dst;
}

char *convert_escaped_to_glyphs(const char *src, char *dst) {
    return convert_escaped_to_glyphs_ex(src, dst, 1);
}

size_t convert_glyphs_to_escaped_n(const char *src, char *dst, size_t dst_size, int keep_capitals) {
    if (!dst) return 0;
    return glyphs_to_escaped(bytes_of(src), reinterpret_cast<uint8_t *>(dst), dst_size, keep_capitals);
}

size_t convert_escaped_to_glyphs_n(const char *src, char *dst, size_t dst_size, int keep_capitals) {
    if (!dst) return 0;
    return escaped_to_glyphs(bytes_of(src), reinterpret_cast<uint8_t *>(dst), dst_size, keep_capitals);
}

bool charset_gives_back(const char *text, size_t length) {
    // Plain ASCII goes both ways unchanged; only the rest needs the round trip.
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; i++) ascii = uint8_t(text[i]) >= 32 && uint8_t(text[i]) < 127;
    if (ascii) return true;
    std::string in(text, length);
    std::string glyphs(length + 1, '\0');
    const size_t n = convert_escaped_to_glyphs_n(in.c_str(), glyphs.data(), glyphs.size(), 1);
    glyphs.resize(n);
    std::string back(CHARSET_MAX_ESCAPED_LENGTH * n + 1, '\0');
    back.resize(convert_glyphs_to_escaped_n(glyphs.c_str(), back.data(), back.size(), 1));
    return back == in;
}
