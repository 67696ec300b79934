// What a text cart written from a cart file lost of that file, judged from the raw bytes of both
// alone. It shares no code with the player: the line splitter, the byte-order marks, the UTF-16
// and UTF-32 decoder and the text form's sections are its own, and no character is converted.
// Used by tests/support/cstore_readback.h (so by the cstore property table of
// tests/cart_storage/test_cstore.cpp and by tests/fuzz/fuzz_cstore.cpp); tested on its own by
// tests/cart_storage/test_readers_oracle.cpp.
//
//     readers_oracle_judge(original, original_name, written, options) -> verdict (what was lost)
//
// The original is a text cart when its first line begins with "ruma-7 cartridge" (after a UTF-8
// byte-order mark), else a plain script when its name holds ".lua" (and not ".rom", and its bytes
// are no PNG picture); any other form (a PNG cart, a ROM file) is not judged here: its caller
// compares what the player reads back. Lines end at LF, CR LF or CR alone. A text cart's second
// line is its version line when it reads "version N", else a line like any other. Every line of
// the original that the form assigns to a section is compared with the written text cart:
// - code lines ("__lua__", or a plain script's lines: UTF-8 or any bytes as they are, UTF-16 and
//   UTF-32 after their byte-order mark decoded to UTF-8) byte for byte, in order (a script's empty
//   last lines aside: the text form ends its code with a line break of its own);
// - meta sections ("__meta:NAME" and its lines) byte for byte, in order;
// - data rows by the values their digits stand for, case aside, a short row read as a new cart's
//   values past its end, as is a row the written file lacks (map rows 32-63 may come back as the
//   sprite rows 64-127 that hold the same bytes); a row holding characters that are not its
//   digits (a comment line in "__gfx__") byte for byte. Data rows are compared only when both
//   files have the same version line: an old cart written as the current version is not;
// - section header lines holding more than their marker, byte for byte.
// Written back over the file read, a row holding other characters and a non-blank line the form
// gives no place (before the first section, past a section's rows, after the end line) must be
// given back; a copy into another file may drop them (readers_oracle_mode::copy). The header line,
// the version line and the end line are the form's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class readers_oracle_mode {
    write_back, // over the file read: every byte given back
    copy,       // into another file: rows held other than as written and unplaced lines may go
};

// A data row: its section's name ("gfx", "label", "gff", "map", "sfx", "music", "change_mask")
// and its index in the section.
using readers_oracle_row = std::pair<std::string, int>;

struct readers_oracle_options {
    readers_oracle_mode mode = readers_oracle_mode::write_back;
    // Text a writer may put in front of the code (the old-version helpers a load adds), whole lines.
    std::string_view code_prefix;
    // Rows the write itself changed (readers_oracle_rows_of_memory): not compared.
    std::set<readers_oracle_row> changed;
};

struct readers_oracle_verdict {
    bool judged = false;      // the original is a text cart or a plain script
    bool data_judged = false; // false: its data rows were not compared (another version line)
    std::vector<std::string> lost; // what the written file lost, one line each; empty when nothing
};

namespace readers_oracle_detail {

struct line {
    std::string bytes;
    size_t number; // in the file, from 1
};

inline bool begins(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// LF, CR LF and CR alone each end a line; a last line without an end counts when it is not empty.
inline std::vector<line> split(std::string_view b) {
    std::vector<line> lines;
    size_t start = 0;
    for (size_t i = 0; i < b.size(); i++) {
        if (b[i] != '\n' && b[i] != '\r') continue;
        lines.push_back({std::string(b.substr(start, i - start)), lines.size() + 1});
        if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') i++;
        start = i + 1;
    }
    if (start < b.size()) lines.push_back({std::string(b.substr(start)), lines.size() + 1});
    return lines;
}

inline bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

constexpr std::string_view UTF8_MARK = "\xef\xbb\xbf";
constexpr std::string_view HEADER = "ruma-7 cartridge";
constexpr std::string_view END_LINE = "##end_rk";
constexpr std::string_view META = "__meta:";

// The data sections and the rows each takes; the code and meta sections take any number of lines.
struct section_form {
    std::string_view name;
    int rows;
};
constexpr section_form SECTIONS[] = {{"lua", 0},   {"gfx", 128},   {"label", 128}, {"gff", 2},
                                     {"map", 64},  {"sfx", 64},    {"music", 64},  {"change_mask", 1}};

// The section a line opens ("meta" for a meta section), or "" for any other line.
inline std::string opened_by(std::string_view s) {
    if (begins(s, META)) return "meta";
    if (!begins(s, "__")) return "";
    for (const section_form &f : SECTIONS)
        if (begins(s.substr(2), f.name) && begins(s.substr(2 + f.name.size()), "__")) return std::string(f.name);
    return "";
}

inline int rows_of(std::string_view section) {
    for (const section_form &f : SECTIONS)
        if (f.name == section) return f.rows;
    return 0;
}

// "version N": the word, blanks, an optional sign and at least one digit; none for another line.
inline std::optional<long long> version_of(std::string_view s) {
    if (!begins(s, "version")) return std::nullopt;
    size_t i = 7;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\v' || s[i] == '\f')) i++;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) v = std::min(v * 10 + (s[i] - '0'), 1LL << 40);
    return negative ? -v : v;
}

struct cart {
    bool known = false;                       // a text cart or a plain script
    bool script = false;                      // a plain script
    std::optional<long long> version;         // the version line's number
    std::vector<line> code;                   // every code line, in order
    std::vector<std::vector<line>> meta;      // each meta section: its header line, then its lines
    std::map<readers_oracle_row, std::vector<line>> rows; // the lines given each data row
    std::vector<line> headers;                // section header lines holding more than their marker
    std::vector<line> unplaced;               // non-blank lines the form gives no place
    std::vector<line> lines;                  // every line of the file
    std::string undecodable;                  // a plain script's bytes that decode to no text: where
};

inline cart read_text(std::string_view b) {
    cart c;
    if (begins(b, UTF8_MARK)) b.remove_prefix(UTF8_MARK.size());
    c.lines = split(b);
    if (c.lines.empty() || !begins(c.lines[0].bytes, HEADER)) return c;
    c.known = true;
    size_t i = 1;
    // A second line that is no version line is read as any other.
    if (i < c.lines.size() && (c.version = version_of(c.lines[i].bytes))) i++;
    std::string section;
    int row = 0;
    bool ended = false;
    for (; i < c.lines.size(); i++) {
        const line &l = c.lines[i];
        const std::string opened = ended ? "" : opened_by(l.bytes);
        if (!ended && begins(l.bytes, END_LINE)) {
            ended = true;
        } else if (!opened.empty()) {
            section = opened;
            row = 0;
            if (section == "meta") c.meta.push_back({l});
            else if (l.bytes.size() > section.size() + 4) c.headers.push_back(l);
        } else if (ended || section.empty() || (section != "lua" && section != "meta" && row >= rows_of(section))) {
            if (!blank(l.bytes)) c.unplaced.push_back(l);
        } else if (section == "lua") {
            c.code.push_back(l);
        } else if (section == "meta") {
            c.meta.back().push_back(l);
        } else {
            c.rows[{section, row++}].push_back(l);
        }
    }
    return c;
}

inline void put_utf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | c >> 6);
        out += char(0x80 | (c & 63));
    } else if (c < 0x10000) {
        out += char(0xe0 | c >> 12);
        out += char(0x80 | (c >> 6 & 63));
        out += char(0x80 | (c & 63));
    } else {
        out += char(0xf0 | c >> 18);
        out += char(0x80 | (c >> 12 & 63));
        out += char(0x80 | (c >> 6 & 63));
        out += char(0x80 | (c & 63));
    }
}

// A plain script: after a UTF-32 or UTF-16 byte-order mark its units decoded to UTF-8 (surrogate
// pairs joined), else its bytes as they are (a UTF-8 mark left out). Units that are no character
// (a lone surrogate, a value past U+10FFFF, a last unit cut short) leave the script undecodable.
inline cart read_script(std::string_view b) {
    cart c;
    c.known = c.script = true;
    const auto at = [&](size_t i) { return i < b.size() ? unsigned(uint8_t(b[i])) : 0x100u; };
    size_t unit = 1, skip = 0;
    bool little = true;
    if (at(0) == 0xef && at(1) == 0xbb && at(2) == 0xbf) skip = 3;
    else if (at(0) == 0 && at(1) == 0 && at(2) == 0xfe && at(3) == 0xff) unit = 4, skip = 4, little = false;
    else if (at(0) == 0xff && at(1) == 0xfe && at(2) == 0 && at(3) == 0) unit = 4, skip = 4;
    else if (at(0) == 0xfe && at(1) == 0xff) unit = 2, skip = 2, little = false;
    else if (at(0) == 0xff && at(1) == 0xfe) unit = 2, skip = 2;
    if (unit == 1) {
        c.lines = c.code = split(b.substr(skip));
        return c;
    }
    std::string text;
    const auto value = [&](size_t i) {
        uint32_t v = 0;
        for (size_t k = 0; k < unit; k++) v |= uint32_t(at(i + k)) << (8 * (little ? k : unit - 1 - k));
        return v;
    };
    for (size_t i = skip; i < b.size(); i += unit) {
        if (i + unit > b.size()) {
            c.undecodable = "a last character cut short at byte " + std::to_string(i);
            break;
        }
        uint32_t v = value(i);
        if (unit == 2 && v >= 0xd800 && v < 0xdc00 && i + 4 <= b.size() && value(i + 2) >= 0xdc00 &&
            value(i + 2) < 0xe000) {
            v = 0x10000 + ((v - 0xd800) << 10) + (value(i + 2) - 0xdc00);
            i += 2;
        } else if (v > 0x10ffff || (v >= 0xd800 && v < 0xe000)) {
            c.undecodable = "no character at byte " + std::to_string(i);
            break;
        }
        put_utf8(text, v);
    }
    c.lines = c.code = split(text);
    return c;
}

// The original as the oracle reads it (see the top of this file).
inline cart read_original(std::string_view bytes, std::string_view name) {
    cart c = read_text(bytes);
    if (c.known || begins(bytes, "\x89PNG")) return c;
    std::string own(name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1));
    for (char &ch : own)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
    if (own.find(".rom") != std::string::npos || own.find(".lua") == std::string::npos) return c;
    return read_script(bytes);
}

// A digit's value, case aside, when it is one of base; else -1.
inline int digit(char c, int base) {
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'z' ? c - 'a' + 10
                  : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                         : 99;
    return v < base ? v : -1;
}

// The digits of a data row in lower case, completed to the section's width with a new cart's
// values; none when it holds a character that is not its digit, more than the width, or stops
// inside a field (a sound effect's or a pattern's value of two digits): *odd then says which.
inline std::optional<std::string> row_values(std::string_view section, int row, std::string_view s, long long version,
                                             std::string *odd = nullptr) {
    std::string full;              // a new cart's row
    std::vector<size_t> field_end; // where a row may stop; empty: after any digit
    int base = 16;
    if (section == "gfx") full.assign(128, '0');
    else if (section == "label") full.assign(128, '0'), base = 32;
    else if (section == "gff") full.assign(version > 2 ? 256 : 128, '0');
    else if (section == "map") full.assign(256, '0');
    else if (section == "change_mask") full.assign(2 * 2144, 'f');
    else if (section == "sfx") {
        full = std::string("00") + (row == 0 ? "01" : "10") + "0000" + std::string(160, '0');
        field_end = {0, 2, 4, 6, 8};
        for (size_t n = 0; n < 32; n++)
            for (size_t end : {2, 3, 4, 5}) field_end.push_back(8 + 5 * n + end);
    } else if (section == "music") {
        full = version >= 3 ? "00 41424344" : "41424344";
        field_end = version >= 3 ? std::vector<size_t>{0, 2, 3, 5, 7, 9, 11} : std::vector<size_t>{0, 2, 4, 6, 8};
    } else {
        return std::nullopt;
    }
    std::string ignored;
    std::string &why = odd ? *odd : ignored;
    for (size_t i = 0; i < s.size() && i < full.size(); i++) {
        const bool separator = section == "music" && version >= 3 && i == 2;
        if (separator ? s[i] != ' ' : digit(s[i], base) < 0)
            return why = "byte " + std::to_string(i + 1) + " is no digit", std::nullopt;
        full[i] = s[i] >= 'A' && s[i] <= 'Z' ? char(s[i] + 32) : s[i];
    }
    if (s.size() > full.size()) return why = "past the row's " + std::to_string(full.size()) + " bytes", std::nullopt;
    if (!field_end.empty() && std::find(field_end.begin(), field_end.end(), s.size()) == field_end.end())
        return why = "it stops inside a field", std::nullopt;
    // A lone last digit of the change mask is the high half of its byte.
    if (section == "change_mask" && s.size() % 2 == 1) full[s.size()] = '0';
    // Before version 4 a pattern's channel 00 is channel 41.
    if (section == "music" && version <= 3)
        for (size_t at = full.size() - 8; at < full.size(); at += 2)
            if (full.compare(at, 2, "00") == 0) full.replace(at, 2, "41");
    return full;
}

// A map row of the shared half (32-63) as the two sprite rows that hold its bytes, or back: each
// byte's two digits change places (a map cell is high digit first, a sprite byte left pixel first).
inline std::string swap_pairs(std::string s) {
    for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    return s;
}

inline std::string where(const line &l) { return " (line " + std::to_string(l.number) + ")"; }

inline std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s.substr(0, 40)) {
        static const char HEX[] = "0123456789abcdef";
        if (c >= 0x20 && c < 0x7f) out += char(c);
        else out += std::string("\\x") + HEX[c >> 4] + HEX[c & 15];
    }
    return s.size() > 40 ? out + "..." : out;
}

// The first line of want that has does not give at the same place (has's first skip lines aside);
// want.size() when has holds more lines.
inline std::optional<size_t> first_difference(const std::vector<line> &want, const std::vector<line> &has,
                                              size_t skip) {
    for (size_t i = 0; i < want.size(); i++)
        if (skip + i >= has.size() || has[skip + i].bytes != want[i].bytes) return i;
    if (skip + want.size() < has.size()) return want.size();
    return std::nullopt;
}

inline std::vector<line> without_empty_end(std::vector<line> lines) {
    while (!lines.empty() && lines.back().bytes.empty()) lines.pop_back();
    return lines;
}

// A plain script's last line break ends its last line, where the text form's ends the code: the
// empty lines at the end of a script's code are not compared.
inline void compare_code(const cart &o, const cart &w, std::string_view prefix, std::vector<std::string> &lost) {
    const std::vector<line> o_code = o.script ? without_empty_end(o.code) : o.code;
    const std::vector<line> w_code = o.script ? without_empty_end(w.code) : w.code;
    const std::optional<size_t> plain = first_difference(o_code, w_code, 0);
    if (!plain) return;
    // Or the code after the whole lines of the prefix.
    const std::vector<line> before = split(prefix);
    const bool prefixed = !before.empty() && w_code.size() >= before.size() &&
                          std::equal(before.begin(), before.end(), w_code.begin(),
                                     [](const line &a, const line &b) { return a.bytes == b.bytes; });
    if (prefixed && !first_difference(o_code, w_code, before.size())) return;
    const size_t i = *plain;
    if (i < o_code.size())
        lost.push_back("code line " + std::to_string(i + 1) + where(o_code[i]) + " \"" + shown(o_code[i].bytes) +
                       "\"");
    else
        lost.push_back("the code's end: written with more lines, from \"" + shown(w_code[i].bytes) + "\"");
}

inline void compare_meta(const cart &o, const cart &w, std::vector<std::string> &lost) {
    for (size_t s = 0; s < o.meta.size(); s++) {
        const std::string name = "meta section " + std::to_string(s + 1) + " (" + shown(o.meta[s][0].bytes) + ")";
        if (s >= w.meta.size()) {
            lost.push_back(name);
            continue;
        }
        if (const std::optional<size_t> i = first_difference(o.meta[s], w.meta[s], 0))
            lost.push_back(name + (*i < o.meta[s].size() ? " at" + where(o.meta[s][*i]) : " written with more lines"));
    }
}

// The values the written file gives a row (a new cart's when it has no line for it); none when
// its line holds other characters.
inline std::optional<std::string> written_values(const cart &w, const readers_oracle_row &key, long long version) {
    const auto found = w.rows.find(key);
    return row_values(key.first, key.second, found == w.rows.end() ? "" : found->second.back().bytes, version);
}

inline bool row_kept(const cart &w, const readers_oracle_row &key, const std::string &values, long long version) {
    if (written_values(w, key, version) == values) return true;
    // The shared half: map rows 32-63 and sprite rows 64-127 are the same bytes, and a writer may
    // give them in either section.
    if (key.first == "map" && key.second >= 32) {
        const int sprite = 64 + 2 * (key.second - 32);
        const auto a = written_values(w, {"gfx", sprite}, version);
        const auto b = written_values(w, {"gfx", sprite + 1}, version);
        return a && b && swap_pairs(*a + *b) == values;
    }
    if (key.first == "gfx" && key.second >= 64) {
        const auto m = written_values(w, {"map", 32 + (key.second - 64) / 2}, version);
        return m && swap_pairs(m->substr(size_t(key.second % 2) * 128, 128)) == values;
    }
    return false;
}

inline void compare_rows(const cart &o, const cart &w, const readers_oracle_options &options,
                         std::vector<std::string> &lost) {
    const long long version = o.version.value_or(0);
    for (const auto &[key, lines] : o.rows) {
        if (options.changed.count(key)) continue;
        for (const line &l : lines) {
            const std::string name = "__" + key.first + "__ row " + std::to_string(key.second) + where(l);
            std::string odd;
            if (const std::optional<std::string> values = row_values(key.first, key.second, l.bytes, version, &odd)) {
                // A row given again later in the file (a section given twice) holds only the last values.
                if (&l != &lines.back()) continue;
                if (!row_kept(w, key, *values, version)) lost.push_back(name + ": written with other values");
                continue;
            }
            if (options.mode == readers_oracle_mode::copy) continue;
            const auto found = w.rows.find(key);
            if (found == w.rows.end() || std::none_of(found->second.begin(), found->second.end(),
                                                      [&](const line &x) { return x.bytes == l.bytes; }))
                lost.push_back(name + ", which holds other characters (" + odd + "): \"" + shown(l.bytes) + "\"");
        }
    }
}

} // namespace readers_oracle_detail

// Whether bytes are a text cart: the first line begins with the header, after a UTF-8 mark.
inline bool readers_oracle_is_text_cart(std::string_view bytes) {
    return readers_oracle_detail::read_text(bytes).known;
}

// What written lost of original (whose name tells a plain script), as the top of this file says.
// The same bytes lose nothing.
inline readers_oracle_verdict readers_oracle_judge(std::string_view original, std::string_view name,
                                                   std::string_view written,
                                                   const readers_oracle_options &options = {}) {
    using namespace readers_oracle_detail;
    readers_oracle_verdict verdict;
    const cart o = read_original(original, name);
    verdict.judged = o.known;
    if (!o.known) return verdict;
    if (original == written) {
        verdict.data_judged = true;
        return verdict;
    }
    std::vector<std::string> &lost = verdict.lost;
    const cart w = read_text(written);
    if (!w.known) {
        lost.push_back("everything: what was written is no text cart");
        return verdict;
    }
    if (!o.undecodable.empty()) lost.push_back("the script's text: " + o.undecodable + " decodes to no text");
    compare_code(o, w, options.code_prefix, lost);
    compare_meta(o, w, lost);
    for (const line &h : o.headers)
        if (std::none_of(w.headers.begin(), w.headers.end(), [&](const line &x) { return x.bytes == h.bytes; }))
            lost.push_back("the section header" + where(h) + " \"" + shown(h.bytes) + "\"");
    // Data rows are read by the version; an old cart written as the current one is not compared.
    verdict.data_judged = o.version == w.version || o.rows.empty();
    if (verdict.data_judged) compare_rows(o, w, options, lost);
    if (options.mode == readers_oracle_mode::write_back) {
        // Lines the form gives no place are given back, in order, or the write is refused.
        size_t at = 0;
        for (const line &u : o.unplaced) {
            while (at < w.lines.size() && w.lines[at].bytes != u.bytes) at++;
            if (at == w.lines.size()) {
                lost.push_back("line " + std::to_string(u.number) + ", which the form gives no place: \"" +
                               shown(u.bytes) + "\"");
                break;
            }
            at++;
        }
    }
    return verdict;
}

// The data rows that console memory from..from+count-1 (within 0x0000-0x42ff) is read from: sprite
// rows 0-127 (0x0000, 64 bytes each; 0x1000-0x1fff also map rows 32-63), map rows 0-31 (0x2000,
// 128 bytes), sprite flags (0x3000, 128 a row), patterns (0x3100, 4 bytes), sound effects
// (0x3200, 68 bytes).
inline std::set<readers_oracle_row> readers_oracle_rows_of_memory(int from, int count) {
    std::set<readers_oracle_row> rows;
    for (int a = std::max(from, 0); a < from + count && a < 0x4300; a++) {
        if (a < 0x2000) rows.insert({"gfx", a >> 6});
        if (a >= 0x1000 && a < 0x2000) rows.insert({"map", 32 + ((a - 0x1000) >> 7)});
        else if (a >= 0x2000 && a < 0x3000) rows.insert({"map", (a - 0x2000) >> 7});
        else if (a >= 0x3000 && a < 0x3100) rows.insert({"gff", (a - 0x3000) >> 7});
        else if (a >= 0x3100 && a < 0x3200) rows.insert({"music", (a - 0x3100) >> 2});
        else if (a >= 0x3200) rows.insert({"sfx", (a - 0x3200) / 68});
    }
    return rows;
}

// For a write that was refused: "" when after holds before's bytes, else where they part.
inline std::string readers_oracle_change(std::string_view before, std::string_view after) {
    if (before == after) return "";
    size_t at = 0;
    while (at < before.size() && at < after.size() && before[at] == after[at]) at++;
    return "the file changed from byte " + std::to_string(at) + " (" + std::to_string(before.size()) +
           " bytes before, " + std::to_string(after.size()) + " after)";
}
