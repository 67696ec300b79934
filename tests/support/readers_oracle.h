// What a cart file written from another lost of it, judged from the raw bytes of both alone. It
// shares no code with the player: the line splitter, the byte-order marks, the UTF-16 and UTF-32
// decoder, the text form's sections and digits, the load fix-ups of old versions and the console
// memory layout of a cart's data are its own, and no character is converted. Used by
// tests/support/cstore_readback.h (so by the cstore property table of
// tests/cart_storage/test_cstore.cpp and by tests/fuzz/fuzz_cstore.cpp) and by the judge program
// tests/support/oracle_judge.cpp (the shell tests of cartconv and save()); tested on its own by
// tests/cart_storage/test_readers_oracle.cpp.
//
//     readers_oracle_judge(original, original_name, written, options) -> verdict (what was lost)
//     readers_oracle_data_area(original, original_name) -> console memory 0x0000-0x42ff as loaded
//
// The original is a text cart when its first line begins with "ruma-7 cartridge" (after a UTF-8
// byte-order mark), else a plain script when its name holds ".lua" in any case (and not ".rom",
// and its bytes are no PNG picture); any other form is not judged here. Lines end at LF, CR LF or
// CR alone; the file's line end is that of its first line (LF when it has none). A text cart's
// second line is its version line when it reads "version N" (no version line: version 0), else a
// line like any other.
//
// Read by value as a load reads it: a data row by its section's digits ('0'-'9', 'a'-'f'; capitals
// too in __label__, __sfx__ and __music__; 'g'-'v' in __label__), another character and a missing
// one as 0; a sound or music row by its fields of whole digits, the first field that is not ending
// the row (it and the fields after it keep what they held); a row given twice at its last values.
// Version 2 and below: one digit per sprite flag, music rows without the flags field; version 3 and
// below: a channel 00 is 41. Then the load fix-ups: version 4 and below swap channel 0 of a pattern
// with its first non-looping channel of the longest duration where its leftmost non-looping one is
// shorter, clamp waveform-6 notes to volume 5 and put the old-API helpers before code that calls
// print("vandrel",98,34,7); version 10 and below turn effect 1 at volume 0 into effect 0 where no
// sound effect loops past 63 and no note is a custom instrument. Map rows 32-63 and sprite rows
// 64-127 are one area, given by the map where any of its cells there is set.
//
// Written back over the file read (readers_oracle_mode::write_back), the written text cart:
// 1. gives back line 1 byte for byte, its line end included;
// 2. keeps the version line byte for byte, or, for an original of version 10 or below or with none,
//    holds "version 43" and the file's line end there (it is then written as version 43);
// 3. gives back every other line byte for byte with its line end, in order, new lines between
//    them allowed; except the rows the write changed (options.changed) and, written as version 43,
//    the rows whose values read as version 43 differ from the original's after its fix-ups, and the
//    code lines where those fix-ups put the helpers before them. A last line that had no line end
//    may gain the file's where lines now follow it;
// 4. ends every line written anew with the file's line end;
// 5. holds the code lines (after the helpers where the original's fix-ups add them and its own do
//    not), the meta sections, and every data row but the changed ones by value as loaded.
// A plain script: the written text cart holds the script's lines as read (a UTF-8 mark left out,
// UTF-16 and UTF-32 decoded; its empty last lines aside, as the text form ends its code with a line
// break of its own) and the data of a new cart; written back with nothing changed it is the
// script's own bytes. A copy into another file (readers_oracle_mode::copy) is a text cart of
// version 43 holding the code, the meta sections and the data rows as in 5; rows holding other
// characters than their digits, and the lines the form gives no place, may go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

enum class readers_oracle_mode {
    write_back, // over the file read
    copy,       // into another file
};

// A data row: its section's name ("gfx", "label", "gff", "map", "sfx", "music", "change_mask")
// and its index in the section.
using readers_oracle_row = std::pair<std::string, int>;

struct readers_oracle_options {
    readers_oracle_mode mode = readers_oracle_mode::write_back;
    // Rows the write itself changed (readers_oracle_rows_of_memory): the caller judges them.
    std::set<readers_oracle_row> changed;
};

struct readers_oracle_verdict {
    bool judged = false;           // the original is a text cart or a plain script
    std::vector<std::string> lost; // what the written file lost, one line each; empty when nothing
};

// Console memory 0x0000-0x42ff: the data area of a cart.
constexpr int READERS_ORACLE_DATA_AREA = 0x4300;

namespace readers_oracle_detail {

struct line {
    std::string bytes;
    std::string end; // "\n", "\r\n", "\r", or "" for a last line without one
    size_t number;   // in the file, from 1
};

inline bool begins(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

inline std::vector<line> split(std::string_view b) {
    std::vector<line> lines;
    size_t start = 0;
    for (size_t i = 0; i < b.size(); i++) {
        if (b[i] != '\n' && b[i] != '\r') continue;
        const size_t end = b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n' ? 2 : 1;
        lines.push_back({std::string(b.substr(start, i - start)), std::string(b.substr(i, end)), lines.size() + 1});
        i += end - 1;
        start = i + 1;
    }
    if (start < b.size()) lines.push_back({std::string(b.substr(start)), "", lines.size() + 1});
    return lines;
}

constexpr std::string_view UTF8_MARK = "\xef\xbb\xbf";
constexpr std::string_view HEADER = "ruma-7 cartridge";
constexpr std::string_view END_LINE = "##end_rk";
constexpr std::string_view META = "__meta:";
constexpr std::string_view HELPERS_CALL = "print(\"vandrel\",98,34,7)";
constexpr std::string_view HELPERS_TITLE = "-- legacy 0.1.1 api injected";
constexpr std::string_view DASHES = "--------------------------------";
constexpr int SFX_NOTES = 32;
constexpr int SFX_VALUES = 4 + 5 * SFX_NOTES; // flags, speed, loop start, loop end; per note 5
constexpr int MASK_BYTES = 2144;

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
    bool known = false;                  // a text cart or a plain script
    bool script = false;                 // a plain script
    std::optional<long long> version;    // the version line's number
    std::vector<line> lines;             // every line of the file (a text cart's first with its mark)
    std::vector<std::string> role;       // what each line is to the text form
    std::vector<line> code;              // every code line, in order
    std::vector<std::vector<line>> meta; // each meta section: its header line, then its lines
    std::map<readers_oracle_row, std::vector<size_t>> rows; // the lines given each data row, in order
    std::string undecodable; // a plain script's bytes that decode to no text: where
    long long loaded_version() const { return version.value_or(0); }
    std::string code_text() const {
        std::string text;
        for (const line &l : code) text += l.bytes + "\n";
        return text;
    }
};

inline std::string row_name(const readers_oracle_row &key) {
    return "__" + key.first + "__ row " + std::to_string(key.second);
}

inline cart read_text(std::string_view b) {
    cart c;
    c.lines = split(b);
    std::string_view first = c.lines.empty() ? std::string_view() : std::string_view(c.lines[0].bytes);
    if (begins(first, UTF8_MARK)) first.remove_prefix(UTF8_MARK.size());
    if (!begins(first, HEADER)) return c;
    c.known = true;
    c.role.assign(c.lines.size(), "a line the form gives no place");
    c.role[0] = "the header line";
    size_t i = 1;
    // A second line that is no version line is read as any other.
    if (i < c.lines.size() && (c.version = version_of(c.lines[i].bytes))) c.role[i++] = "the version line";
    std::string section;
    int row = 0;
    bool ended = false;
    for (; i < c.lines.size(); i++) {
        const line &l = c.lines[i];
        const std::string opened = ended ? "" : opened_by(l.bytes);
        if (!ended && begins(l.bytes, END_LINE)) {
            ended = true;
            c.role[i] = "the end line";
        } else if (!opened.empty()) {
            section = opened;
            row = 0;
            c.role[i] = "a section header";
            if (section == "meta") c.meta.push_back({l});
        } else if (ended || section.empty() || (section != "lua" && section != "meta" && row >= rows_of(section))) {
            // No place: the role set above.
        } else if (section == "lua") {
            c.code.push_back(l);
            c.role[i] = "a code line";
        } else if (section == "meta") {
            c.meta.back().push_back(l);
            c.role[i] = "a line of meta section " + std::to_string(c.meta.size());
        } else {
            c.role[i] = row_name({section, row});
            c.rows[{section, row++}].push_back(i);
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

// ---- Values: every data row of a cart as its record holds it.
//   gfx, label, gff, map: 128 values (pixels, label pixels, flags, cells)
//   sfx: flags byte, speed, loop start, loop end, then per note pitch, waveform, volume, effect and
//        the custom-instrument flag (0 or 128)
//   music: the flags byte, then the four channel values
//   change_mask: its 2144 bytes
using values = std::map<std::string, std::vector<std::vector<int>>, std::less<>>; // by section, then row

inline std::vector<int> new_row(std::string_view section, int row) {
    if (section == "sfx") {
        std::vector<int> v(SFX_VALUES, 0);
        v[1] = row == 0 ? 1 : 16;
        return v;
    }
    if (section == "music") return {0, 0x41, 0x42, 0x43, 0x44};
    if (section == "change_mask") return std::vector<int>(MASK_BYTES, 0xff);
    return std::vector<int>(128, 0);
}

inline values new_values() {
    values v;
    for (const section_form &f : SECTIONS)
        for (int r = 0; r < f.rows; r++) v[std::string(f.name)].push_back(new_row(f.name, r));
    return v;
}

// A digit's value: '0'-'9', 'a'-'f', with capitals where capitals count; -1 for another character.
inline int hex_digit(char c, bool capitals) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (capitals && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A label digit: 0-15 as hex, 'g'-'v' 128-143, capitals alike; -1 for another character.
inline int label_digit(char c) {
    const char lower = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    if (lower >= 'g' && lower <= 'v') return 128 + lower - 'g';
    return hex_digit(lower, false);
}

// Sound and music rows: fields of whole digits, capitals too. The first field that is not ends
// the row; it and the fields after it keep what they held. A music row's blank between its flags
// and its channels is taken whatever it is.
inline std::string read_fields(std::string_view section, std::string_view s, long long version, std::vector<int> &v) {
    std::vector<int> widths; // 0: the music row's blank
    if (section == "sfx") {
        widths = {2, 2, 2, 2};
        for (int n = 0; n < SFX_NOTES; n++) widths.insert(widths.end(), {2, 1, 1, 1});
    } else {
        widths = version >= 3 ? std::vector<int>{2, 0, 2, 2, 2, 2} : std::vector<int>{2, 2, 2, 2};
    }
    std::string odd;
    size_t at = 0;
    int channel = 0;
    for (size_t k = 0; k < widths.size() && at < s.size(); k++) {
        const size_t w = size_t(widths[k]);
        if (w == 0) {
            if (s[at] != ' ') odd = "byte " + std::to_string(at + 1) + " is no blank";
            at++;
            continue;
        }
        if (at + w > s.size()) return "it stops inside a field";
        int value = 0;
        for (size_t i = at; i < at + w; i++) {
            const int d = hex_digit(s[i], true);
            if (d < 0) return "byte " + std::to_string(i + 1) + " is no digit";
            value = value * 16 + d;
        }
        at += w;
        if (section == "music" && version >= 3 && k == 0) {
            v[0] = value;
        } else if (section == "music") {
            v[size_t(1 + channel++)] = value == 0 && version <= 3 ? 0x41 : value;
        } else if (k < 4) {
            v[k] = value;
        } else {
            const size_t note = 4 + 5 * ((k - 4) / 4);
            switch ((k - 4) % 4) {
            case 0: v[note] = value & 63; break;
            case 1: v[note + 1] = value & 7, v[note + 4] = value & 8 ? 128 : 0; break;
            case 2: v[note + 2] = value & 7; break;
            default: v[note + 3] = value & 7, v[note + 4] |= value & 8 ? 128 : 0; break;
            }
        }
    }
    if (at < s.size()) return "past the row's " + std::to_string(at) + " bytes";
    return odd;
}

// Reads one line s given data row key into v (what the row held before). Returns why the line
// holds other characters than its digits (or more of them than the row takes), or "".
inline std::string read_row(const readers_oracle_row &key, std::string_view s, long long version, std::vector<int> &v) {
    const std::string &section = key.first;
    if (section == "sfx" || section == "music") return read_fields(section, s, version, v);
    // One digit a value, or two (the high half first); a missing one is 0.
    const size_t per = section == "map" || section == "change_mask" || (section == "gff" && version > 2) ? 2 : 1;
    const size_t width = per * (section == "change_mask" ? size_t(MASK_BYTES) : 128);
    v = new_row(section, key.second);
    std::string odd;
    for (size_t i = 0; i < s.size() && i < width; i++) {
        int d = section == "label" ? label_digit(s[i]) : hex_digit(s[i], false);
        if (d < 0) {
            if (odd.empty()) odd = "byte " + std::to_string(i + 1) + " is no digit";
            d = 0;
        }
        if (per == 1) v[i] = d;
        else if (i % 2 == 0) v[i / 2] = d << 4;
        else v[i / 2] |= d;
    }
    if (s.size() > width) odd = "past the row's " + std::to_string(width) + " bytes";
    return odd;
}

struct reading {
    values v;
    std::map<readers_oracle_row, std::string> odd; // rows with a line holding other characters: why
    bool helpers = false;                          // the fix-ups put the helpers before the code
    bool shared_from_map = false;                  // map rows 32-63 give the shared half
};

// The load fix-ups of a cart of the given version (see the top of this file). Returns whether
// the helpers go before the code.
inline bool fix_up(values &v, long long version, std::string_view code) {
    bool helpers = false;
    std::vector<std::vector<int>> &sfx = v["sfx"];
    const auto each_note = [&](auto &&f) {
        for (std::vector<int> &s : sfx)
            for (int n = 0; n < SFX_NOTES; n++) f(&s[size_t(4 + 5 * n)]);
    };
    if (version <= 4) {
        for (std::vector<int> &m : v["music"]) {
            const auto enabled = [&](int c) { return m[size_t(1 + c)] <= 63; };
            const auto sound = [&](int c) -> const std::vector<int> & { return sfx[size_t(m[size_t(1 + c)])]; };
            const auto looping = [&](int c) { return sound(c)[2] < sound(c)[3]; };
            const auto duration = [&](int c) { return std::max(sound(c)[1], 1) * 32; };
            int leftmost = -1, longest = 0;
            for (int c = 0; c < 4; c++) {
                if (!enabled(c)) continue;
                longest = std::max(longest, duration(c));
                if (leftmost < 0 && !looping(c)) leftmost = c;
            }
            if (leftmost < 0 || duration(leftmost) == longest) continue;
            for (int c = 0; c < 4; c++)
                if (enabled(c) && !looping(c) && duration(c) == longest) {
                    std::swap(m[1], m[size_t(1 + c)]);
                    break;
                }
        }
        each_note([](int *note) {
            if (note[1] == 6 && note[2] > 5) note[2] = 5;
        });
        helpers = code.find(HELPERS_CALL) != std::string_view::npos;
    }
    if (version <= 10) {
        int custom = 0;
        for (const std::vector<int> &x : sfx) custom += x[2] > 63 || x[3] > 63;
        each_note([&](int *note) { custom += note[4] != 0; });
        if (custom == 0)
            each_note([](int *note) {
                if (note[3] == 1 && note[2] == 0) note[3] = 0;
            });
    }
    return helpers;
}

// Map rows 32-63 and sprite rows 64-127 made one: by the map when any of its cells there is set,
// else by the sprites. A map cell's low digit is the left pixel.
inline bool share_half(values &v) {
    std::vector<std::vector<int>> &map = v["map"], &gfx = v["gfx"];
    bool from_map = false;
    for (int r = 32; r < 64 && !from_map; r++)
        for (int cell : map[size_t(r)]) from_map = from_map || cell != 0;
    for (int r = 32; r < 64; r++) {
        std::vector<int> &cells = map[size_t(r)];
        for (int c = 0; c < 128; c++) {
            std::vector<int> &pixels = gfx[size_t(2 * r + c / 64)];
            int *pair = &pixels[size_t(2 * (c % 64))];
            if (from_map) pair[0] = cells[size_t(c)] & 15, pair[1] = cells[size_t(c)] >> 4 & 15;
            else cells[size_t(c)] = pair[0] + 16 * pair[1];
        }
    }
    return from_map;
}

// Every data row of c read under version, then taken through the fix-ups of that version.
inline reading read_values(const cart &c, long long version, bool fixed) {
    reading r;
    r.v = new_values();
    for (const auto &[key, at] : c.rows)
        for (size_t i : at) {
            const std::string why = read_row(key, c.lines[i].bytes, version, r.v[key.first][size_t(key.second)]);
            if (!why.empty()) r.odd[key] = why;
        }
    if (fixed) r.helpers = fix_up(r.v, version, c.code_text());
    return r;
}

inline reading loaded(const cart &c) {
    reading r = read_values(c, c.loaded_version(), true);
    r.shared_from_map = share_half(r.v);
    return r;
}

inline std::vector<uint8_t> data_area(const values &v) {
    std::vector<uint8_t> a(READERS_ORACLE_DATA_AREA);
    const auto &gfx = v.find("gfx")->second, &map = v.find("map")->second, &gff = v.find("gff")->second;
    const auto &music = v.find("music")->second, &sfx = v.find("sfx")->second;
    for (size_t i = 0; i < 0x2000; i++) {
        const std::vector<int> &pixels = gfx[i >> 6];
        a[i] = uint8_t(pixels[2 * (i & 63)] | pixels[2 * (i & 63) + 1] << 4);
    }
    for (size_t i = 0; i < 0x1000; i++) a[0x2000 + i] = uint8_t(map[i >> 7][i & 127]);
    for (size_t i = 0; i < 0x100; i++) a[0x3000 + i] = uint8_t(gff[i >> 7][i & 127]);
    for (size_t i = 0; i < 0x100; i++) {
        const std::vector<int> &m = music[i >> 2];
        a[0x3100 + i] = uint8_t((m[1 + (i & 3)] & 0x7f) | ((m[0] >> (i & 3)) & 1) << 7);
    }
    for (size_t i = 0; i < 64 * 68; i++) {
        const std::vector<int> &s = sfx[i / 68];
        const size_t j = i % 68;
        const int *note = s.data() + 4 + 5 * (j / 2 % 32);
        int byte = j == 64 ? s[0] : j == 65 ? s[1] : j == 66 ? s[2] : s[3];
        if (j < 64 && j % 2 == 0) byte = note[0] | note[1] << 6;
        if (j < 64 && j % 2 == 1) byte = (note[1] >> 2 & 1) | note[2] << 1 | note[3] << 4 | (note[4] & 0x80);
        a[0x3200 + i] = uint8_t(byte);
    }
    return a;
}

inline std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s.substr(0, 40)) {
        static const char HEX[] = "0123456789abcdef";
        if (c >= 0x20 && c < 0x7f) out += char(c);
        else out += std::string("\\x") + HEX[c >> 4] + HEX[c & 15];
    }
    return s.size() > 40 ? out + "..." : out;
}

inline std::string end_name(std::string_view end) {
    return end == "\n" ? "LF" : end == "\r\n" ? "CR LF" : end == "\r" ? "CR" : "no line end";
}

// The number of code lines that are the old-API helpers at the start of code, or none: their three
// title lines, then up to the closing line of dashes after "nd=0".
inline std::optional<size_t> helper_lines(const std::vector<line> &code) {
    if (code.size() < 4 || code[0].bytes != DASHES || code[1].bytes != HELPERS_TITLE || code[2].bytes != DASHES)
        return std::nullopt;
    for (size_t i = 4; i < code.size(); i++)
        if (code[i].bytes == DASHES) {
            if (code[i - 1].bytes.find("nd=0") == std::string::npos) return std::nullopt;
            return i + 1;
        }
    return std::nullopt;
}

inline std::vector<line> without_empty_end(std::vector<line> lines) {
    while (!lines.empty() && lines.back().bytes.empty()) lines.pop_back();
    return lines;
}

inline std::string where(const line &l) { return " (line " + std::to_string(l.number) + ")"; }

// The code as loaded: written's code lines hold the original's, after the helpers where the
// original's load adds them and written's does not.
inline void compare_code(const cart &o, const reading &ov, const cart &w, const reading &wv,
                         std::vector<std::string> &lost) {
    // A plain script's last line break ends its last line, where the text form's ends the code.
    const std::vector<line> o_code = o.script ? without_empty_end(o.code) : o.code;
    const std::vector<line> w_code = o.script ? without_empty_end(w.code) : w.code;
    size_t skip = 0;
    if (ov.helpers && !wv.helpers) {
        if (const std::optional<size_t> n = helper_lines(w_code)) skip = *n;
        else lost.push_back("the code: written without the old-API helpers its load puts before it");
    }
    for (size_t i = 0; i < o_code.size(); i++)
        if (skip + i >= w_code.size() || w_code[skip + i].bytes != o_code[i].bytes) {
            lost.push_back("code line " + std::to_string(i + 1) + where(o_code[i]) + " \"" + shown(o_code[i].bytes) +
                           "\"");
            return;
        }
    if (skip + o_code.size() < w_code.size())
        lost.push_back("the code's end: written with more lines, from \"" + shown(w_code[skip + o_code.size()].bytes) +
                       "\"");
}

inline void compare_meta(const cart &o, const cart &w, std::vector<std::string> &lost) {
    for (size_t s = 0; s < o.meta.size(); s++) {
        const std::string name = "meta section " + std::to_string(s + 1) + " (" + shown(o.meta[s][0].bytes) + ")";
        if (s >= w.meta.size()) {
            lost.push_back(name);
            continue;
        }
        const std::vector<line> &a = o.meta[s], &b = w.meta[s];
        for (size_t i = 0; i < a.size() || i < b.size(); i++)
            if (i >= a.size() || i >= b.size() || a[i].bytes != b[i].bytes) {
                lost.push_back(name + (i < a.size() ? " at" + where(a[i]) : " written with more lines"));
                break;
            }
    }
}

// Every data row but the changed ones, by value as loaded; in a copy, rows holding other
// characters may go. The shared half is compared as sprite rows, named as the original gives it.
inline void compare_rows(const cart &o, const reading &ov, const reading &wv, const readers_oracle_options &options,
                         std::vector<std::string> &lost) {
    std::set<std::string> said;
    for (const auto &[section, rows] : ov.v)
        for (size_t r = 0; r < rows.size(); r++) {
            const readers_oracle_row key{section, int(r)};
            if (options.changed.count(key) || (section == "map" && r >= 32)) continue;
            const readers_oracle_row from =
                section == "gfx" && r >= 64 && ov.shared_from_map ? readers_oracle_row{"map", int(r / 2)} : key;
            if (options.mode == readers_oracle_mode::copy && ov.odd.count(from)) continue;
            if (wv.v.find(section)->second[r] == rows[r]) continue;
            const auto at = o.rows.find(from);
            const std::string name =
                row_name(from) + (at == o.rows.end() ? " (no line)" : where(o.lines[at->second.back()]));
            if (said.insert(name).second) lost.push_back(name + ": written with other values");
        }
}

// Rules 1-4 of a write-back over a text cart (see the top of this file); the rows exempt from
// rule 3 are given.
inline void compare_lines(const cart &o, const cart &w, bool as_43, const std::set<readers_oracle_row> &exempt,
                          bool code_exempt, std::vector<std::string> &lost) {
    const std::string file_end = o.lines[0].end.empty() ? "\n" : o.lines[0].end;
    std::vector<bool> exempt_line(o.lines.size(), false), matched(w.lines.size(), false);
    for (const auto &[key, at] : o.rows)
        if (exempt.count(key))
            for (size_t i : at) exempt_line[i] = true;
    if (code_exempt)
        for (size_t i = 0; i < o.lines.size(); i++) exempt_line[i] = exempt_line[i] || o.role[i] == "a code line";
    // Where a written line of these bytes and line end stands, in order.
    std::unordered_map<std::string, std::vector<size_t>> at_bytes, at_line;
    for (size_t j = 0; j < w.lines.size(); j++) {
        at_bytes[w.lines[j].bytes].push_back(j);
        at_line[w.lines[j].bytes + '\0' + w.lines[j].end].push_back(j);
    }
    const auto first_from = [](const std::unordered_map<std::string, std::vector<size_t>> &index,
                               const std::string &key, size_t from) -> std::optional<size_t> {
        const auto found = index.find(key);
        if (found == index.end()) return std::nullopt;
        const auto it = std::lower_bound(found->second.begin(), found->second.end(), from);
        if (it == found->second.end()) return std::nullopt;
        return *it;
    };
    // The written line that gives back original line i, from written line `from` on: the same bytes
    // and line end; a last line without one may gain the file's where lines follow it.
    const auto find = [&](size_t i, size_t from) -> std::optional<size_t> {
        const line &l = o.lines[i];
        std::optional<size_t> j = first_from(at_line, l.bytes + '\0' + l.end, from);
        if (l.end.empty()) {
            const std::optional<size_t> gained = first_from(at_line, l.bytes + '\0' + file_end, from);
            if (gained && *gained + 1 < w.lines.size() && (!j || *gained < *j)) j = gained;
        }
        return j;
    };
    const auto given_back = [&](size_t i, size_t j) {
        if (j >= w.lines.size()) return false;
        const std::optional<size_t> k = find(i, j);
        return k && *k == j;
    };
    const auto say = [&](size_t i, size_t from) {
        const line &l = o.lines[i];
        const std::string what = "line " + std::to_string(l.number) + ", " + o.role[i] + ": \"" + shown(l.bytes) + "\"";
        lost.push_back(what + (first_from(at_bytes, l.bytes, from) ? ", given back with another line end" : ""));
    };
    // 1. The header line, and 2. the version line.
    if (given_back(0, 0)) matched[0] = true;
    else say(0, 0);
    size_t from = 1, i = 1;
    if (o.version) {
        if (given_back(1, 1)) matched[1] = true, from = 2;
        else if (!as_43) say(1, 1);
        i = 2;
    }
    if (as_43) {
        matched[1] = true, from = 2;
        if (w.lines[1].end != file_end)
            lost.push_back("the version line written as version 43 ends with " + end_name(w.lines[1].end) +
                           ", not the file's " + end_name(file_end));
    } else if (!o.version && w.version) {
        lost.push_back("line 2: a version line \"" + shown(w.lines[1].bytes) + "\" written where the file had none");
    }
    // 3. Every other line, in order.
    for (; i < o.lines.size(); i++) {
        if (exempt_line[i]) continue;
        if (const std::optional<size_t> j = find(i, from)) {
            matched[*j] = true;
            from = *j + 1;
        } else {
            say(i, from);
        }
    }
    // A line the write could change but gave back as it was (a row given twice, its first line) is
    // not written anew.
    std::map<std::string, int> kept_exempt;
    for (size_t k = 1; k < o.lines.size(); k++)
        if (exempt_line[k]) kept_exempt[o.lines[k].bytes + '\0' + o.lines[k].end]++;
    for (size_t j = 1; j < w.lines.size(); j++) {
        const auto same = kept_exempt.find(w.lines[j].bytes + '\0' + w.lines[j].end);
        if (!matched[j] && same != kept_exempt.end() && same->second > 0) matched[j] = true, same->second--;
    }
    // 4. Lines written anew end as the file's lines do: said once a run of lines ending alike.
    for (size_t j = 1; j < w.lines.size(); j++) {
        if (matched[j] || w.lines[j].end == file_end) continue;
        size_t last = j;
        while (last + 1 < w.lines.size() && !matched[last + 1] && w.lines[last + 1].end == w.lines[j].end) last++;
        const std::string lines = last == j ? "line " + std::to_string(j + 1)
                                            : "lines " + std::to_string(j + 1) + "-" + std::to_string(last + 1);
        lost.push_back(lines + " of what was written, written anew, " + (last == j ? "ends" : "end") + " with " +
                       end_name(w.lines[j].end) + ", not the file's " + end_name(file_end));
        j = last;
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
    if (!o.known || original == written) return verdict;
    std::vector<std::string> &lost = verdict.lost;
    const bool back = options.mode == readers_oracle_mode::write_back;
    if (o.script && back && options.changed.empty()) {
        lost.push_back("the script's bytes: written anew, though nothing changed");
        return verdict;
    }
    const cart w = read_text(written);
    if (!w.known) {
        lost.push_back("everything: what was written is no text cart");
        return verdict;
    }
    if (!o.undecodable.empty()) lost.push_back("the script's text: " + o.undecodable + " decodes to no text");
    const reading ov = loaded(o), wv = loaded(w);
    if (!back && w.loaded_version() != 43)
        lost.push_back("the version line: the copy is read as version " + std::to_string(w.loaded_version()) +
                       ", not 43");
    if (back && !o.script) {
        // Written as version 43: allowed over a file of version 10 or below, or with none.
        const bool as_43 = o.loaded_version() <= 10 && w.version && w.lines[1].bytes == "version 43";
        std::set<readers_oracle_row> exempt = options.changed;
        if (as_43) {
            // The rows read otherwise as version 43 than after the fix-ups are written anew.
            const reading as_read = read_values(o, 43, false);
            reading fixed = read_values(o, o.loaded_version(), true);
            for (const auto &[key, at] : o.rows)
                if (as_read.v.at(key.first)[size_t(key.second)] != fixed.v.at(key.first)[size_t(key.second)])
                    exempt.insert(key);
        }
        compare_lines(o, w, as_43, exempt, as_43 && ov.helpers, lost);
    }
    compare_code(o, ov, w, wv, lost);
    compare_meta(o, w, lost);
    compare_rows(o, ov, wv, options, lost);
    return verdict;
}

// Console memory 0x0000-0x42ff as the load of original gives it (its rows read, taken through the
// fix-ups, the shared half made one); none for a form the oracle does not read.
inline std::optional<std::vector<uint8_t>> readers_oracle_data_area(std::string_view original, std::string_view name) {
    using namespace readers_oracle_detail;
    const cart o = read_original(original, name);
    if (!o.known) return std::nullopt;
    reading r = loaded(o);
    return data_area(r.v);
}

// The data rows that console memory from..from+count-1 (within 0x0000-0x42ff) is read from: sprite
// rows 0-127 (0x0000, 64 bytes each; 0x1000-0x1fff also map rows 32-63), map rows 0-31 (0x2000,
// 128 bytes), sprite flags (0x3000, 128 a row), patterns (0x3100, 4 bytes), sound effects
// (0x3200, 68 bytes).
inline std::set<readers_oracle_row> readers_oracle_rows_of_memory(int from, int count) {
    std::set<readers_oracle_row> rows;
    for (int a = std::max(from, 0); a < from + count && a < READERS_ORACLE_DATA_AREA; a++) {
        if (a < 0x2000) rows.insert({"gfx", a >> 6});
        if (a >= 0x1000 && a < 0x2000) rows.insert({"map", 32 + ((a - 0x1000) >> 7)});
        else if (a >= 0x2000 && a < 0x3000) rows.insert({"map", (a - 0x2000) >> 7});
        else if (a >= 0x3000 && a < 0x3100) rows.insert({"gff", (a - 0x3000) >> 7});
        else if (a >= 0x3100 && a < 0x3200) rows.insert({"music", (a - 0x3100) >> 2});
        else if (a >= 0x3200) rows.insert({"sfx", (a - 0x3200) / 68});
    }
    return rows;
}

// Where console memory has (0x4300 bytes) differs from want, one line a row, the bytes of the rows
// in skip aside.
inline std::vector<std::string> readers_oracle_memory_lost(const std::vector<uint8_t> &want, const uint8_t *has,
                                                           const std::set<readers_oracle_row> &skip = {}) {
    std::vector<std::string> lost;
    std::set<readers_oracle_row> said;
    for (int a = 0; a < READERS_ORACLE_DATA_AREA && a < int(want.size()); a++) {
        if (want[size_t(a)] == has[a]) continue;
        const std::set<readers_oracle_row> rows = readers_oracle_rows_of_memory(a, 1);
        if (std::any_of(rows.begin(), rows.end(), [&](const readers_oracle_row &r) { return skip.count(r); }) ||
            !said.insert(*rows.begin()).second)
            continue;
        static const char HEX[] = "0123456789abcdef";
        const auto byte = [](int v) { return std::string("0x") + HEX[v >> 4 & 15] + HEX[v & 15]; };
        lost.push_back("console memory " + std::to_string(a) + " (" +
                       readers_oracle_detail::row_name(*rows.begin()) + "): " + byte(has[a]) + ", not " +
                       byte(want[size_t(a)]));
    }
    return lost;
}

// For a write that was refused: "" when after holds before's bytes, else where they part.
inline std::string readers_oracle_change(std::string_view before, std::string_view after) {
    if (before == after) return "";
    size_t at = 0;
    while (at < before.size() && at < after.size() && before[at] == after[at]) at++;
    return "the file changed from byte " + std::to_string(at) + " (" + std::to_string(before.size()) +
           " bytes before, " + std::to_string(after.size()) + " after)";
}
