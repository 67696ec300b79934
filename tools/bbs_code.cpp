// The "[sfx]" and "[gfx]" clipboard texts.
#include "tools/bbs_code.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/data_area.h"
#include "framework/bitmap.h"
#include "framework/host.h"

namespace {

constexpr char HEX[] = "0123456789abcdef";

// A text under construction that never passes the buffer's size.
struct text_out {
    std::string s;
    // Two digits, high one first; only the low 8 bits count, so 75 gives "4b" and -1 gives "ff".
    void byte(int v) {
        s += HEX[(v >> 4) & 15];
        s += HEX[v & 15];
    }
    void digit(int v) { s += HEX[v & 15]; }
};

// Copies the text into the caller's buffer, or hands it to the host clipboard.
int deliver(const std::string &text, char *buffer, int preemptive) {
    // The limit leaves room for the terminating zero: 65535 characters still fit. A picture of
    // 255x255 makes 65025 + 15 = 65040.
    if (int(text.size()) >= BBS_CODE_BUFFER_SIZE) return -1;
    if (buffer) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    } else if (preemptive) {
        vemo_set_clipboard_text_preemptive(text.c_str());
    } else {
        vemo_set_clipboard_text(text.c_str());
    }
    return int(text.size());
}

// One entry takes 2 + 2 * 68 = 138 characters. The index goes along because
// convert_patterns_to_bbs_code lists effects out of order.
void write_sfx(text_out &out, const ruma7_cart *cart, int index) {
    out.byte(index);
    const uint32_t base = RUMA7_ADDR_SFX + RUMA7_SFX_BYTES * uint32_t(index);
    for (uint32_t j = 0; j < RUMA7_SFX_BYTES; j++)
        out.byte(ruma7_cart_peek(cart, base + j));
}

int clamp_count(int n, int most) { return n < 0 ? 0 : n > most ? most : n; }

// Reads the text from a position, never past its end.
struct text_in {
    const char *p;
    size_t left;
    bool has(size_t n) const { return left >= n; }
    // No check here: the callers ask has(n) first, since left is unsigned and would wrap.
    void skip(size_t n) {
        p += n;
        left -= n;
    }
    static bool is_hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    // The pair at offset k: 0 unless both characters are hex digits.
    int pair(size_t k) const {
        if (!is_hex(p[k]) || !is_hex(p[k + 1])) return 0;
        return ruma7_hex_digit(p[k]) * 16 + ruma7_hex_digit(p[k + 1]);
    }
    int digit(size_t k) const { return is_hex(p[k]) ? ruma7_hex_digit(p[k]) : 0; }
};

} // namespace

int convert_sfxes_to_bbs_code(const ruma7_cart *cart, int n, char *buffer, int preemptive) {
    if (!cart) return -1;
    n = clamp_count(n, RUMA7_SFX_COUNT);
    text_out out;
    out.s = "[sfx]";
    out.byte(n);
    out.byte(0);
    for (int k = 0; k < n; k++)
        write_sfx(out, cart, k);
    out.s += "[/sfx]";
    return deliver(out.s, buffer, preemptive);
}

// With one pattern playing 10, 64, 12 and 10, where effect 10 has a note with custom instrument 3,
// the list is 3, 10, 12 and the header reads "0301".
int convert_patterns_to_bbs_code(const ruma7_cart *cart, int m, char *buffer, int preemptive) {
    if (!cart) return -1;
    m = clamp_count(m, RUMA7_PATTERN_COUNT);
    // The effects to carry, each once: first the custom instruments of the played effects, then
    // the played effects themselves, both in pattern and channel order.
    std::vector<int> list;
    auto add = [&](int k) {
        for (int have : list)
            if (have == k) return;
        list.push_back(k);
    };
    for (int i = 0; i < m; i++)
        for (int c = 0; c < 4; c++) {
            const int v = cart->music[i][c];
            // Values outside 0-63 name no effect and must not index cart->sfx; they are still
            // written into the pattern's text below.
            if (v < 0 || v > 63) continue;
            for (const sfx_note &note : cart->sfx[v].notes)
                if (note.custom) add(note.waveform & 7);
        }
    for (int i = 0; i < m; i++)
        for (int c = 0; c < 4; c++) {
            const int v = cart->music[i][c];
            if (v >= 0 && v <= 63) add(v);
        }
    text_out out;
    out.s = "[sfx]";
    out.byte(int(list.size()));
    out.byte(m);
    for (int k : list)
        write_sfx(out, cart, k);
    for (int i = 0; i < m; i++) {
        for (int c = 0; c < 4; c++)
            out.byte(cart->music[i][c]);
        out.digit(cart->pattern_flags[i]);
    }
    out.s += "[/sfx]";
    return deliver(out.s, buffer, preemptive);
}

int convert_bmp_to_bbs_code(const vemo_bitmap *bitmap, char *buffer, int preemptive) {
    if (!bitmap || bitmap->bits_per_pixel != 8) return -1;
    // byte() keeps only the low 8 bits, so a width of 256 would read back as 0.
    if (bitmap->width > BBS_CODE_MAX_SIDE || bitmap->height > BBS_CODE_MAX_SIDE) return -1;
    text_out out;
    out.s.reserve(size_t(bitmap->width) * size_t(bitmap->height) + 16);
    out.s = "[gfx]";
    out.byte(bitmap->width);
    out.byte(bitmap->height);
    for (int y = 0; y < bitmap->height; y++) {
        const uint8_t *row = vemo_row8(bitmap, y);
        // One digit holds the low four bits: colour 131 goes out as 3.
        for (int x = 0; x < bitmap->width; x++)
            out.digit(row[x]);
    }
    out.s += "[/gfx]";
    return deliver(out.s, buffer, preemptive);
}

// Reads the header counts, then the effects, then the patterns, each loop stopping when less than
// a whole entry is left. A text too short for the header gives a record with both counts 0.
ruma7_cart *convert_bbs_code_to_song(const char *text) {
    if (!text) return nullptr;
    const char *tag = std::strstr(text, "[sfx]");
    if (!tag) return nullptr;
    ruma7_cart *cart = vemo_create_ruma7_cart();
    if (!cart) return nullptr;
    text_in in{tag + 5, std::strlen(tag + 5)};
    int effects = 0, patterns = 0, m = 0;
    if (in.has(4)) {
        const int n = in.pair(0);
        m = in.pair(2);
        in.skip(4);
        constexpr size_t SFX_CHARS = 2 + 2 * RUMA7_SFX_BYTES; // 138
        for (int k = 0; k < n && in.has(SFX_CHARS); k++, effects++) {
            // The mask keeps the address inside the 64 effects; an index that comes twice
            // overwrites the earlier bytes.
            const uint32_t index = uint32_t(in.pair(0)) & 63;
            for (uint32_t j = 0; j < RUMA7_SFX_BYTES; j++)
                ruma7_cart_poke(cart, RUMA7_ADDR_SFX + RUMA7_SFX_BYTES * index + j, uint32_t(in.pair(2 + 2 * j)));
            in.skip(SFX_CHARS);
        }
        // Patterns past the bank's 64 are not kept.
        for (int i = 0; i < m && i < RUMA7_PATTERN_COUNT && in.has(9); i++, patterns++) {
            // The top bit is dropped: "ff" becomes 127, which still names no effect.
            for (int c = 0; c < 4; c++)
                cart->music[i][c] = in.pair(2 * size_t(c)) & 0x7f;
            cart->pattern_flags[i] = in.digit(8);
            in.skip(9);
        }
    }
    // With patterns the effects may sit at scattered indices, so the whole bank of 64 is reported
    // instead of the number read.
    cart->sprite_flags[0] = m != 0 ? RUMA7_SFX_COUNT : effects;
    cart->sprite_flags[1] = patterns;
    return cart;
}

vemo_bitmap *convert_bbs_code_to_bmp(const char *text) {
    if (!text) return nullptr;
    const char *tag = std::strstr(text, "[gfx]");
    if (!tag) return nullptr;
    text_in in{tag + 5, std::strlen(tag + 5)};
    if (!in.has(4)) return nullptr;
    const int w = in.pair(0), h = in.pair(2);
    in.skip(4);
    // A side of 0 gives null here, which also keeps k % w and k / w below from dividing by zero.
    vemo_bitmap *b = vemo_create_bitmap(w, h, 8);
    if (!b) return nullptr;
    // Each character up to the closing tag's '[' takes one pixel, even a line break, which reads
    // as 0. With w = 8, k = 19 lands at x 3, y 2; rows past the height are dropped.
    for (long k = 0; in.has(1) && *in.p != '['; k++, in.skip(1)) {
        const long x = k % w, y = k / w;
        if (y < h) vemo_row8(b, int(y))[x] = uint8_t(in.digit(0));
    }
    return b;
}
