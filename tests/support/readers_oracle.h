// What a written copy of a cart file lost of the original, judged from the original's raw bytes
// without the player's readers: a line splitter, a byte-order mark and unit decoder and the text
// form's sections of its own. Only the character set's conversion is shared with the player.
// For the writers back (cstore, save, cartconv, mkdatapod, rkexport):
//
//     readers_oracle_lost(original_bytes, original_name, written_bytes) -> what was lost
//
// (readers_oracle_compare takes what a written form the oracle does not read holds instead.)
//
// The original is a text cart when its first line begins with the header (after a UTF-8
// byte-order mark), else a plain script when its name holds ".lua" (and not ".rom", and the bytes
// are no PNG picture); the oracle reads no other
// form (a PNG cart, a ROM file) and finds nothing lost of one. What it compares:
// - the code: a plain script's whole decoded text, or the text cart's "__lua__" lines, as
//   console characters (trailing line breaks aside); a NUL or a cut last character counts as a
//   character no written code can hold;
// - each meta section: its header and every line, byte for byte;
// - each data entry the form assigns a line to (a sprite row, a sound effect, a pattern, ...) that
//   differs from a new cart's: the written copy must still give that entry a line.
// Lines the form gives no place (outside any section, past a section's rows, after the end line)
// are not part of the cart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/charset.h"

struct readers_oracle_cart {
    bool known = false;             // a plain script or a text cart
    bool has_rows = false;          // rows below were read (a text cart)
    std::string code;               // console characters, trailing line breaks dropped
    std::vector<std::vector<std::string>> meta; // each section: header line, then its lines
    std::map<std::pair<std::string, int>, bool> rows; // (section, row) given a line; true: not default
};

namespace readers_oracle_detail {

// Lines ended by LF, CR or CR LF; a last line without an end counts too.
inline std::vector<std::string> split_lines(std::string_view b) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < b.size(); i++) {
        if (b[i] == '\n' || b[i] == '\r') {
            if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') i++;
            lines.push_back(line);
            line.clear();
        } else {
            line += b[i];
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Escaped text (UTF-8 or any bytes) as console characters, capitals kept; a NUL stays a NUL.
inline std::string glyphs(const std::string &escaped) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t nul = escaped.find('\0', start);
        const std::string piece = escaped.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        std::vector<char> buffer(piece.size() + 1);
        convert_escaped_to_glyphs_n(piece.c_str(), buffer.data(), buffer.size(), 1);
        out += buffer.data();
        if (nul == std::string::npos) return out;
        out += '\0';
        start = nul + 1;
    }
}

inline std::string without_trailing_breaks(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

inline bool begins(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

inline int hex(char c, bool any_case) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (any_case && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fields of a sound or music line, in order; the first that is short or not hex stops the line.
struct fields {
    const std::string &line;
    size_t at = 0;
    bool stopped = false;
    int next(int digits) {
        if (stopped || at + size_t(digits) > line.size()) return stopped = true, -1;
        int v = 0;
        for (int i = 0; i < digits; i++) {
            const int d = hex(line[at + size_t(i)], true);
            if (d < 0) return stopped = true, -1;
            v = v * 16 + d;
        }
        at += size_t(digits);
        return v;
    }
};

inline bool sfx_differs(const std::string &line, int index) {
    fields f{line};
    int v = f.next(2);
    if (v > 0) return true; // editor bit and filters
    v = f.next(2);
    if (v >= 0 && v != (index == 0 ? 1 : 16)) return true;
    if (f.next(2) > 0 || f.next(2) > 0) return true;
    for (int n = 0; n < 32; n++) {
        if ((v = f.next(2)) > 0 && (v & 63)) return true; // pitch
        if (f.next(1) > 0) return true;                    // waveform and custom bit
        if ((v = f.next(1)) > 0 && (v & 7)) return true;   // volume
        if (f.next(1) > 0) return true;                    // effect and custom bit
    }
    return false;
}

inline bool pattern_differs(const std::string &line, int version) {
    fields f{line};
    if (version >= 3) {
        if (f.next(2) > 0) return true;
        if (f.at + 1 > line.size()) return false;
        f.at++;
    }
    for (int c = 0; c < 4; c++) {
        int v = f.next(2);
        if (v == 0 && version <= 3) v = 0x41;
        if (v >= 0 && v != 0x41 + c) return true;
    }
    return false;
}

inline bool row_differs(const std::string &section, int row, const std::string &line, int version) {
    if (section == "sfx") return sfx_differs(line, row);
    if (section == "music") return pattern_differs(line, version);
    if (section == "change_mask") {
        // Bytes of two digits (a lone last one is the high half); 0xff is a new cart's.
        const size_t n = std::min(line.size(), size_t(2 * 2144));
        for (size_t i = 0; i < n; i++)
            if (line[i] != 'f') return true;
        return n % 2 == 1;
    }
    for (size_t i = 0; i < line.size() && i < 256; i++) {
        if (section == "label") {
            if (hex(line[i], true) > 0 || (line[i] >= 'g' && line[i] <= 'v') || (line[i] >= 'G' && line[i] <= 'V'))
                return true;
            continue;
        }
        const size_t width = section == "gfx" ? 128 : section == "gff" && version <= 2 ? 128 : 256;
        if (i < width && hex(line[i], false) > 0) return true;
    }
    return false;
}

// Rows a section takes, by its name; 0 for a name the form does not know.
inline int section_rows(const std::string &name) {
    if (name == "gfx" || name == "label") return 128;
    if (name == "gff") return 2;
    if (name == "map" || name == "sfx" || name == "music") return 64;
    if (name == "change_mask") return 1;
    return 0;
}

} // namespace readers_oracle_detail

// A plain script file's text, decoded here: byte-order mark (UTF-8, UTF-16, UTF-32), carriage
// returns dropped, characters above 255 as "_x" and their bytes in hex.
inline readers_oracle_cart readers_oracle_read_script(std::string_view b) {
    using namespace readers_oracle_detail;
    static const char HEX[] = "0123456789abcdef";
    const auto at = [&](size_t i) { return i < b.size() ? uint8_t(b[i]) : 0x100; };
    size_t skip = 0, unit = 1;
    bool low_first = true;
    if (at(0) == 0xef && at(1) == 0xbb && at(2) == 0xbf) skip = 3;
    else if (at(0) == 0 && at(1) == 0 && at(2) == 0xfe && at(3) == 0xff) skip = 4, unit = 4, low_first = false;
    else if (at(0) == 0xff && at(1) == 0xfe && at(2) == 0 && at(3) == 0) skip = 4, unit = 4;
    else if (at(0) == 0xfe && at(1) == 0xff && !(at(2) == 0 && at(3) == 0)) skip = 2, unit = 2, low_first = false;
    else if (at(0) == 0xff && at(1) == 0xfe) skip = 2, unit = 2;
    std::string text;
    size_t i = skip;
    for (; i + unit <= b.size(); i += unit) {
        const size_t low = low_first ? 0 : unit - 1;
        bool narrow = true;
        for (size_t k = 0; k < unit; k++)
            if (k != low && b[i + k] != 0) narrow = false;
        if (narrow) {
            if (b[i + low] != '\r') text += b[i + low];
            continue;
        }
        text += "_x";
        for (size_t k = 0; k < unit; k++) {
            text += HEX[uint8_t(b[i + k]) >> 4];
            text += HEX[uint8_t(b[i + k]) & 15];
        }
    }
    if (i < b.size()) text += '\0'; // a last character cut short
    readers_oracle_cart cart;
    cart.known = true;
    cart.code = without_trailing_breaks(glyphs(text));
    return cart;
}

// A text cart, read here: known only when its first line begins with the header.
inline readers_oracle_cart readers_oracle_read_text(std::string_view b) {
    using namespace readers_oracle_detail;
    readers_oracle_cart cart;
    if (begins(b, "\xef\xbb\xbf")) b.remove_prefix(3);
    const std::vector<std::string> lines = split_lines(b);
    if (lines.empty() || !begins(lines[0], "ruma-7 cartridge")) return cart;
    cart.known = cart.has_rows = true;
    int version = 0;
    if (lines.size() > 1 && begins(lines[1], "version")) version = std::atoi(lines[1].c_str() + 7);
    static const char *const NAMES[] = {"lua", "gfx", "gff", "map", "sfx", "music", "label", "change_mask"};
    std::string section, code;
    int row = 0;
    for (size_t i = 2; i < lines.size(); i++) {
        const std::string &line = lines[i];
        if (begins(line, "##end_rk")) break;
        std::string opened;
        for (const char *name : NAMES)
            if (begins(line, "__" + std::string(name) + "__")) opened = name;
        if (begins(line, "__meta:")) opened = "meta";
        if (!opened.empty()) {
            section = opened;
            row = 0;
            if (section == "meta") cart.meta.push_back({line});
            continue;
        }
        if (section == "lua") code += glyphs(line) + "\n";
        else if (section == "meta") cart.meta.back().push_back(line);
        else if (row < section_rows(section)) cart.rows[{section, row}] = row_differs(section, row, line, version);
        row++;
    }
    cart.code = without_trailing_breaks(code);
    return cart;
}

// The original as the oracle reads it (see the top of this file).
inline readers_oracle_cart readers_oracle_read_original(std::string_view bytes, std::string_view name) {
    readers_oracle_cart cart = readers_oracle_read_text(bytes);
    const size_t slash = name.rfind('/');
    const std::string_view own = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // A name that holds ".rom" is a ROM file's first; a PNG's bytes are a picture's.
    if (!cart.known && own.find(".lua") != std::string_view::npos && own.find(".rom") == std::string_view::npos &&
        !readers_oracle_detail::begins(bytes, "\x89PNG"))
        cart = readers_oracle_read_script(bytes);
    return cart;
}

// What written lacks of original, one line each; empty when nothing was lost. code_prefix: text
// a writer may put in front of the whole code (the old-version helpers a load adds).
inline std::vector<std::string> readers_oracle_compare(const readers_oracle_cart &original,
                                                       const readers_oracle_cart &written,
                                                       std::string_view code_prefix = {}) {
    std::vector<std::string> lost;
    if (!original.known) return lost;
    if (!written.known) return {"what was written is no cart the oracle reads"};
    const bool prefixed = !code_prefix.empty() && written.code.size() == code_prefix.size() + original.code.size() &&
                          readers_oracle_detail::begins(written.code, code_prefix) &&
                          written.code.compare(code_prefix.size(), std::string::npos, original.code) == 0;
    if (original.code != written.code && !prefixed) {
        size_t at = 0;
        while (at < original.code.size() && at < written.code.size() && original.code[at] == written.code[at]) at++;
        lost.push_back("the code from character " + std::to_string(at) + " of " + std::to_string(original.code.size()));
    }
    for (size_t i = 0; i < original.meta.size(); i++)
        if (i >= written.meta.size() || written.meta[i] != original.meta[i])
            lost.push_back("meta section " + std::to_string(i) + " (" + original.meta[i][0] + ")");
    if (written.has_rows)
        for (const auto &[key, differs] : original.rows) {
            if (!differs) continue;
            // Map rows 32-63 may come back as sprite rows 64-127, the memory they share (two
            // sprite rows a map row; the writer gives every row up to the last it needs).
            const bool shared = key.first == "map" && key.second >= 32 &&
                                written.rows.count({"gfx", 64 + 2 * (key.second - 32)});
            if (!written.rows.count(key) && !shared)
                lost.push_back("__" + key.first + "__ row " + std::to_string(key.second));
        }
    return lost;
}

// Given the original file's bytes (and its name, which tells a plain script) and the bytes
// written at its place: what was lost. The same bytes lose nothing.
inline std::vector<std::string> readers_oracle_lost(std::string_view original, std::string_view name,
                                                    std::string_view written, std::string_view code_prefix = {}) {
    if (original == written) return {};
    return readers_oracle_compare(readers_oracle_read_original(original, name), readers_oracle_read_text(written),
                                  code_prefix);
}
