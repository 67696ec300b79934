// The text cart form: reader, writer, and the write-back over a file read.
#include "cart/text_cart.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cart/cart.h"
#include "cart/data_area.h"
#include "framework/bitmap.h"
#include "framework/charset.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/mem.h"

namespace {

constexpr char HEADER_MARKER[] = "ruma-7 cartridge";
constexpr char HEADER_LINE[] = "ruma-7 cartridge // https://ruma7.example.org";
constexpr char END_LINE[] = "##end_rk";
constexpr char META_PREFIX[] = "__meta:";
constexpr char HEX[] = "0123456789abcdef";

// The longest code line the writer produces fits one reader line.
static_assert(int64_t(RUMA7_CODE_MAX) * int64_t(CHARSET_MAX_ESCAPED_LENGTH) < TEXT_CART_LINE_MAX);
// The largest file the writer produces reads back whole: meta sections of at most
// TEXT_CART_META_BYTES each (header line included), the code escaped with its line ends, and
// under 64 KB for the header and the data sections.
static_assert(int64_t(TEXT_CART_META_MAX) * TEXT_CART_META_BYTES +
                  int64_t(RUMA7_CODE_MAX) * int64_t(CHARSET_MAX_ESCAPED_LENGTH) + 0x10000 <
              TEXT_CART_MAX_BYTES);

enum class section : uint8_t { none, lua, gfx, gff, map, sfx, music, label, change_mask, meta, skipped };

struct section_name {
    const char *prefix;
    section kind;
};
constexpr section_name section_names[] = {
    {"__lua__", section::lua},     {"__gfx__", section::gfx},     {"__gff__", section::gff},
    {"__map__", section::map},     {"__sfx__", section::sfx},     {"__music__", section::music},
    {"__label__", section::label}, {"__change_mask__", section::change_mask}, {META_PREFIX, section::meta},
};

// The section a line opens, or none for a content line.
section section_of(const char *line) {
    for (const section_name &s : section_names)
        if (vemo_begins_with(line, s.prefix)) return s.kind;
    return section::none;
}

const char *name_of(section kind) {
    for (const section_name &s : section_names)
        if (s.kind == kind) return s.prefix;
    return "";
}

// A line the reader would not keep as content: a section header or the end line.
bool is_control_line(const char *line) { return section_of(line) != section::none || vemo_begins_with(line, END_LINE); }

int hex_any_case(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The data sections (rows of digits), in the order the writer gives them, and the rows each takes.
constexpr section data_sections[] = {section::gfx, section::label, section::gff, section::map,
                                     section::sfx, section::music, section::change_mask};
constexpr int DATA_SECTIONS = int(std::size(data_sections));
constexpr int ROWS_MAX = 128;

int data_index(section kind) {
    for (int i = 0; i < DATA_SECTIONS; i++)
        if (data_sections[i] == kind) return i;
    return -1;
}

int rows_of(section kind) {
    switch (kind) {
    case section::gfx:
    case section::label: return 128;
    case section::gff: return 2;
    case section::map: return 64;
    case section::sfx: return RUMA7_SFX_COUNT;
    case section::music: return RUMA7_PATTERN_COUNT;
    case section::change_mask: return 1;
    default: return 0;
    }
}

// Where a line of a text cart file stands in the form.
enum class line_place : uint8_t {
    header,  // the first line
    version, // the "version N" line
    outside, // a line the form gives no place: before the first section, past a section's rows,
             // in a meta section left out, the end line and after it
    name,    // a section's name line
    row,     // a data row taken (kind, row)
    code,    // a code line
    meta,    // a meta section's content line
    end,     // the end line
};

// One line as the reader split it: its text at [begin, text_end), its line break up to end (none
// for the last line without one, or a long line going on as the next).
struct line_span {
    int64_t begin, text_end, end;
};

// Lines of a file where they stand in the form, in as few records as a write-back needs: a run of
// consecutive lines that a write-back gives back or writes anew together (outside lines, meta
// lines, code lines alike in what they hold) is one part; a header, version, name, row or end line
// is a part of its own. A text cart's offsets fit 32 bits (TEXT_CART_MAX_BYTES).
struct file_part {
    uint32_t begin;    // its first line's first byte
    uint32_t text_end; // where its last line's text ends
    uint32_t end;      // past its last line's break
    int32_t first;     // its first line's number, from 0
    int32_t count;     // its lines
    line_place place;
    section kind;  // the section it stands in
    uint8_t row;   // a row's number in its section
    uint8_t held;  // TEXT_HELD_ bits of its lines
};
static_assert(TEXT_CART_MAX_BYTES <= INT32_MAX && ROWS_MAX <= 256);

// Notes a line in parts, in the part before it when it goes on that part's run.
void add_line(std::vector<file_part> &parts, const line_span &l, int32_t number, line_place place, section kind,
              int row, int held) {
    const bool run = place == line_place::outside || place == line_place::code || place == line_place::meta;
    if (run && !parts.empty()) {
        file_part &last = parts.back();
        // Outside lines are only given back: what they hold does not part them.
        if (last.place == place && last.kind == kind && (place == line_place::outside || last.held == held)) {
            last.text_end = uint32_t(l.text_end);
            last.end = uint32_t(l.end);
            last.count++;
            last.held = uint8_t(last.held | held);
            return;
        }
    }
    parts.push_back({uint32_t(l.begin), uint32_t(l.text_end), uint32_t(l.end), number, 1, place, kind, uint8_t(row),
                     uint8_t(held)});
}

// Lines of a file: LF, CR and CR LF end a line; a line that reaches TEXT_CART_LINE_MAX - 1 bytes
// goes on as the next line. NUL bytes are left out of the line, and nul says so. Only the end of
// the data ends the reading, so a file with and without a final line break reads alike, on host
// files and memory files alike. Counts the bytes taken and stops past TEXT_CART_MAX_BYTES.
struct line_reader {
    static constexpr int CHUNK = 65536;
    vemo_file *file;
    std::unique_ptr<uint8_t[]> chunk = std::make_unique_for_overwrite<uint8_t[]>(CHUNK);
    std::unique_ptr<char[]> line = std::make_unique_for_overwrite<char[]>(TEXT_CART_LINE_MAX);
    int at = 0, have = 0;
    int64_t total = 0;
    bool over = false, drained = false;
    size_t length = 0;     // of line
    bool unended = false;  // the line ran into the end of the data without a line break
    bool nul = false;      // NUL bytes were left out of the line
    size_t before_nul = 0; // bytes of line before its first NUL (length when none)
    int64_t begin = 0, text_end = 0, end = 0; // the line's bytes in the data: its text, then its break

    explicit line_reader(vemo_file *f) : file(f) {}

    int get() {
        if (at == have) {
            if (drained) return -1;
            int64_t want = TEXT_CART_MAX_BYTES + 1 - total;
            int n = vemo_fread(chunk.get(), 1, int(want < CHUNK ? want : CHUNK), file);
            at = have = 0;
            if (n <= 0) {
                drained = true;
                return -1;
            }
            total += n;
            if (total > TEXT_CART_MAX_BYTES) {
                over = drained = true;
                return -1;
            }
            have = n;
        }
        return chunk[at++];
    }

    // Bytes of the data taken so far.
    int64_t position() const { return total - (have - at); }

    // The next line in `line`; false at the end of the data or past the byte cap.
    bool next() {
        length = 0;
        unended = false;
        nul = false;
        begin = text_end = end = position();
        int c = get();
        if (c < 0) return false;
        size_t n = 0;
        for (;;) {
            if (c == '\n') {
                text_end = position() - 1;
                break;
            }
            if (c == '\r') {
                text_end = position() - 1;
                int d = get();
                if (d >= 0 && d != '\n') at--; // still in the chunk: it was just read
                break;
            }
            if (c == 0 && !nul) before_nul = n;
            if (c == 0) nul = true;
            else line[n++] = char(c);
            if (n == size_t(TEXT_CART_LINE_MAX - 1)) {
                text_end = position();
                break;
            }
            c = get();
            if (c < 0) {
                unended = true;
                text_end = position();
                break;
            }
        }
        line[n] = 0;
        length = n;
        if (!nul) before_nul = n;
        end = position();
        return !over;
    }
};

// Whether a line holds more than spaces and tabs (a plain loop: most such lines are short, where
// strspn's setup costs more than the line).
bool more_than_blanks(const char *line, size_t length) {
    for (size_t i = 0; i < length; i++)
        if (line[i] != ' ' && line[i] != '\t') return true;
    return false;
}

// Where the number of a "version N" line starts: after the word, optional blanks and a sign; null
// for a line that is no version line.
const char *version_digits(const char *line) {
    if (!vemo_begins_with(line, "version")) return nullptr;
    const char *p = line + 7;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    if (*p == '-' || *p == '+') p++;
    return *p >= '0' && *p <= '9' ? p : nullptr;
}

// "version %d": the number after the word and optional blanks; 0 when there is none. Values
// past the 32-bit range are held at its ends.
int32_t parse_version(const char *line) {
    const char *p = version_digits(line);
    if (!p) return 0;
    const bool negative = p[-1] == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (v < INT32_MAX) v = v * 10 + (*p - '0');
    if (v > INT32_MAX) v = INT32_MAX;
    return int32_t(negative ? -v : v);
}

// Fixed-width hex fields of "__sfx__" and "__music__" lines, read in order; the first field that
// is missing or not all hex digits stops the line, and it and the fields after it keep their
// previous values.
struct field_reader {
    const char *line;
    size_t length;
    size_t pos = 0;
    bool stopped = false;
    bool read(int digits, int32_t *out) {
        if (stopped || pos + size_t(digits) > length) return stopped = true, false;
        int v = 0;
        for (int i = 0; i < digits; i++) {
            int d = hex_any_case(uint8_t(line[pos + size_t(i)]));
            if (d < 0) return stopped = true, false;
            v = v * 16 + d;
        }
        pos += size_t(digits);
        *out = v;
        return true;
    }
};

// The digit at i of a line, 0 past its end.
int digit_at(const char *line, size_t length, size_t i) { return i < length ? hexchar2int(uint8_t(line[i])) : 0; }

// ---- Sound, as the rows give it -------------------------------------------------------------

// The sound records as the writers take them: a copy made under the audio lock for a record the
// mixer may be playing, or a record's own fields for one it does not know (a record being read).
struct sound_copy {
    sfx_record sfx[RUMA7_SFX_COUNT];
    int32_t music[RUMA7_PATTERN_COUNT][4];
    int32_t pattern_flags[RUMA7_PATTERN_COUNT];
};
struct sound_view {
    const sfx_record *sfx;
    const int32_t (*music)[4];
    const int32_t *pattern_flags;
};
sound_view view_of(const sound_copy &s) { return {s.sfx, s.music, s.pattern_flags}; }
sound_view own_view(const ruma7_cart *cart) { return {cart->sfx, cart->music, cart->pattern_flags}; }

void copy_sound(const ruma7_cart *cart, sound_copy &out) {
    vemo_audio_lock_scope lock; // the mixer plays from these records
    for (int i = 0; i < RUMA7_SFX_COUNT; i++) {
        const sfx_record &s = cart->sfx[i];
        sfx_record &d = out.sfx[i];
        d.filters = ruma7_shared_load(s.filters);
        d.editor = ruma7_shared_load(s.editor);
        d.speed = ruma7_shared_load(s.speed);
        d.loop_start = ruma7_shared_load(s.loop_start);
        d.loop_end = ruma7_shared_load(s.loop_end);
        for (int k = 0; k < RUMA7_SFX_NOTES; k++) {
            d.notes[k].pitch = ruma7_shared_load(s.notes[k].pitch);
            d.notes[k].waveform = ruma7_shared_load(s.notes[k].waveform);
            d.notes[k].volume = ruma7_shared_load(s.notes[k].volume);
            d.notes[k].effect = ruma7_shared_load(s.notes[k].effect);
            d.notes[k].custom = ruma7_shared_load(s.notes[k].custom);
        }
        for (int k = 0; k < 5; k++) d.extra[k] = 0;
    }
    for (int p = 0; p < RUMA7_PATTERN_COUNT; p++) {
        for (int c = 0; c < 4; c++) out.music[p][c] = ruma7_shared_load(cart->music[p][c]);
        out.pattern_flags[p] = ruma7_shared_load(cart->pattern_flags[p]);
    }
}

std::unique_ptr<sound_copy> sound_of(const ruma7_cart *cart) {
    auto s = std::make_unique<sound_copy>();
    copy_sound(cart, *s);
    return s;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- Rows: the one description of each data row's text -----------------------------------

void put_hex2(std::string &s, uint32_t v) {
    s += HEX[(v >> 4) & 15];
    s += HEX[v & 15];
}

// The text of row `row` of a data section as the writer gives it in a file of the version (its
// line break aside). The reader takes it back as the same values; it also tells the reader
// whether a row holds only what its values give back.
void row_text(std::string &s, section kind, const ruma7_cart *cart, const sound_view &sound, int row, int version) {
    s.clear();
    switch (kind) {
    case section::gfx:
        for (int x = 0; x < 128; x++) {
            const uint8_t p = cart->gfx->pixels[row * 128 + x];
            s += HEX[p > 15 ? 15 : p];
        }
        break;
    case section::label: {
        const bool has = ruma7_cart_has_label(cart);
        for (int x = 0; x < 128; x++) s += char(int2base32char(has ? cart->label->pixels[row * 128 + x] : 0));
        break;
    }
    case section::gff:
        // One digit a flag up to version 2, two since.
        for (int i = 0; i < 128; i++) {
            const uint32_t v = uint32_t(cart->sprite_flags[row * 128 + i]) & 0xff;
            if (version > 2) put_hex2(s, v);
            else s += HEX[v & 15];
        }
        break;
    case section::map:
        for (int x = 0; x < 128; x++) put_hex2(s, cart->map->pixels[row * 128 + x]);
        break;
    case section::sfx: {
        const sfx_record &e = sound.sfx[row];
        put_hex2(s, uint32_t((e.filters & 0xfe) | (e.editor & 1)));
        put_hex2(s, uint32_t(clamp(e.speed, 0, 255)));
        put_hex2(s, uint32_t(clamp(e.loop_start, 0, 255)));
        put_hex2(s, uint32_t(clamp(e.loop_end, 0, 255)));
        for (const sfx_note &n : e.notes) {
            put_hex2(s, uint32_t(clamp(n.pitch, 0, 63)));
            s += HEX[clamp(n.waveform, 0, 7) + (n.custom ? 8 : 0)];
            s += HEX[clamp(n.volume, 0, 7)];
            s += HEX[clamp(n.effect, 0, 7)];
        }
        break;
    }
    case section::music:
        // The flags field since version 3; up to version 3 a channel off (0x41) is "00".
        if (version >= 3) {
            put_hex2(s, uint32_t(sound.pattern_flags[row]) & 0xff);
            s += ' ';
        }
        for (int c = 0; c < 4; c++) {
            const uint32_t v = uint32_t(sound.music[row][c]) & 0xff;
            put_hex2(s, version <= 3 && v == 0x41 ? 0 : v);
        }
        break;
    case section::change_mask:
        for (uint8_t m : cart->change_mask) put_hex2(s, m);
        break;
    default: break;
    }
}

// Whether a row's bytes hold nothing but what the writer gives for its values: its text (digit
// case aside), or the beginning of it (a short row reads the rest as a new cart's values).
bool row_gives_back(const char *line, size_t length, const std::string &text) {
    if (length > text.size()) return false;
    for (size_t i = 0; i < length; i++) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != text[i]) return false;
    }
    return true;
}

// ---- Reading -------------------------------------------------------------------------------

struct read_options {
    int force_version = -1;                  // read the rows as this version's (-1: the file's own)
    std::vector<file_part> *parts = nullptr; // the lines, where they stand
    void (*each_line)(void *to, const line_span &line) = nullptr; // told every line as split
    void *to = nullptr;
};

struct text_reader {
    ruma7_cart *cart = nullptr;
    int32_t version = 0;
    section current = section::none;
    int row = 0;
    size_t code_length = 0;
    std::unique_ptr<char[]> glyphs = std::make_unique_for_overwrite<char[]>(TEXT_CART_LINE_MAX);
    vemo_file *meta = nullptr; // the meta section being filled
    bool meta_full = false;
    int left_out = 0; // what the record lacks of the file: VEMO_EMETA, else VEMO_ETEXT
    int32_t error = CART_LOAD_OK;
    int held = 0;      // TEXT_HELD_ bits
    int held_line = 0; // the first line holding what a writer cannot give back, from 1
    int line_held = 0; // of the line being read
    std::string code_text; // the code lines as read
    std::string text;      // a row's text as the writer gives it

    void leave_out(int reason) {
        if (left_out != VEMO_EMETA) left_out = reason;
    }

    void hold(int bits) { line_held |= bits; }

    // Whether the next content line is taken into the record (not skipped as the form says).
    bool takes_line() const {
        switch (current) {
        case section::none:
        case section::skipped: return false;
        case section::lua: return true;
        case section::meta: return !meta_full;
        default: return row < rows_of(current);
        }
    }

    // False when the line fails the read (error says why).
    // A content line: taken as the section's next row when the section takes it (takes_line).
    bool content(const char *line, size_t length, bool unended) {
        if (!takes_line()) return true;
        switch (current) {
        case section::none:
        case section::skipped: break;
        case section::lua: return code_line(line, length);
        case section::gfx:
            for (size_t x = 0; x < 128; x++) cart->gfx->pixels[row * 128 + int(x)] = uint8_t(digit_at(line, length, x));
            break;
        case section::label: label_line(line, length); break;
        case section::gff:
            for (size_t i = 0; i < 128; i++) {
                int v = version > 2 ? digit_at(line, length, 2 * i) * 16 + digit_at(line, length, 2 * i + 1)
                                    : digit_at(line, length, i);
                cart->sprite_flags[row * 128 + int(i)] = v;
            }
            break;
        case section::map:
            for (size_t x = 0; x < 128; x++)
                cart->map->pixels[row * 128 + int(x)] =
                    uint8_t(digit_at(line, length, 2 * x) * 16 + digit_at(line, length, 2 * x + 1));
            break;
        case section::sfx: sfx_line(line, length); break;
        case section::music: music_line(line, length); break;
        case section::change_mask:
            // Only the bytes the line holds; a lone last digit is the high half of its byte.
            for (size_t i = 0; i < size_t(RUMA7_CHANGE_MASK_SIZE) && 2 * i < length; i++)
                cart->change_mask[i] = uint8_t(digit_at(line, length, 2 * i) * 16 + digit_at(line, length, 2 * i + 1));
            break;
        case section::meta:
            // Whole lines while they fit; the section ends at the first that does not.
            if (!meta_full && int64_t(meta->size) + int64_t(length) < TEXT_CART_META_BYTES) {
                cbuffer_add_data(meta, line, int(length));
                if (!unended) cbuffer_add_uint8(meta, '\n');
            } else {
                meta_full = true;
                leave_out(VEMO_EMETA);
            }
            break;
        }
        // A data row holds only its digits when its bytes are what the writer gives for the
        // values they gave.
        if (data_index(current) >= 0) {
            row_text(text, current, cart, own_view(cart), row, version);
            if (!row_gives_back(line, length, text)) hold(TEXT_HELD_DIGITS);
        }
        row++;
        return true;
    }

    bool code_line(const char *line, size_t length) {
        if (!charset_gives_back(line, length)) hold(TEXT_HELD_GLYPH);
        code_text.append(line, length);
        code_text += '\n';
        size_t n = convert_escaped_to_glyphs_n(line, glyphs.get(), TEXT_CART_LINE_MAX, 1);
        if (code_length + n > size_t(RUMA7_CODE_MAX)) {
            error = CART_LOAD_CODE_TOO_LONG;
            return false;
        }
        // At most RUMA7_CODE_MAX characters, the line break and the zero: within the block.
        std::memcpy(cart->code + code_length, glyphs.get(), n);
        code_length += n;
        cart->code[code_length++] = '\n';
        cart->code[code_length] = 0;
        return true;
    }

    void label_line(const char *line, size_t length) {
        if (!cart->label) cart->label = vemo_create_bitmap(128, 128, 8);
        if (!cart->label) return;
        for (size_t x = 0; x < 128; x++)
            cart->label->pixels[row * 128 + int(x)] = uint8_t(x < length ? base32char2int(uint8_t(line[x])) : 0);
    }

    void sfx_line(const char *line, size_t length) {
        sfx_record &s = cart->sfx[row];
        field_reader f{line, length};
        int32_t v;
        if (f.read(2, &v)) {
            ruma7_shared_store(s.editor, v & 1);
            ruma7_shared_store(s.filters, v & 0xfe);
        }
        if (f.read(2, &v)) ruma7_shared_store(s.speed, v);
        if (f.read(2, &v)) ruma7_shared_store(s.loop_start, v);
        if (f.read(2, &v)) ruma7_shared_store(s.loop_end, v);
        for (sfx_note &n : s.notes) {
            if (f.read(2, &v)) ruma7_shared_store(n.pitch, v & 63);
            if (f.read(1, &v)) {
                ruma7_shared_store(n.waveform, v & 7);
                ruma7_shared_store(n.custom, v & 8 ? 128 : 0);
            }
            if (f.read(1, &v)) ruma7_shared_store(n.volume, v & 7);
            if (f.read(1, &v)) {
                ruma7_shared_store(n.effect, v & 7);
                if (v & 8) ruma7_shared_store(n.custom, 128);
            }
        }
    }

    void music_line(const char *line, size_t length) {
        field_reader f{line, length};
        int32_t v;
        if (version >= 3) {
            if (f.read(2, &v)) cart->pattern_flags[row] = v;
            if (f.pos + 1 > length) f.stopped = true; // the blank after the flags
            f.pos++;
        }
        for (int c = 0; c < 4; c++)
            if (f.read(2, &v)) ruma7_shared_store(cart->music[row][c], v == 0 && version <= 3 ? 0x41 : v);
    }

    // Opens the section a header line names.
    bool open(section kind, const char *line, size_t length) {
        current = kind;
        row = 0;
        meta = nullptr;
        meta_full = false;
        if (kind != section::meta) return true;
        // Past the cap, or a header that leaves no room for content: skipped with its content.
        if (cart->meta_count >= TEXT_CART_META_MAX || length >= size_t(TEXT_CART_META_BYTES)) {
            current = section::skipped;
            leave_out(VEMO_EMETA);
            return true;
        }
        auto **grown = static_cast<vemo_file **>(
            vemo_realloc(cart->meta_sections, sizeof(vemo_file *) * size_t(cart->meta_count + 1)));
        if (!grown) return false;
        cart->meta_sections = grown;
        meta = vemo_create_buffer(256);
        if (!meta) return false;
        cbuffer_add_data(meta, line, int(length + 1));
        cart->meta_sections[cart->meta_count++] = meta;
        return true;
    }
};

ruma7_cart *read_text(vemo_file *file, int headerless, int32_t *error, int *left_out, int *held, int *held_line,
                      const read_options &options) {
    if (error) *error = CART_LOAD_OK;
    if (left_out) *left_out = 0;
    if (held) *held = 0;
    if (held_line) *held_line = 0;
    if (options.parts) options.parts->clear();
    if (!file) return nullptr;
    line_reader in(file);
    if (!in.next()) return nullptr;
    int32_t noted = 0;
    auto note = [&](line_place place, section kind, int row, int bits) {
        const line_span l{in.begin, in.text_end, in.end};
        if (options.parts) add_line(*options.parts, l, noted, place, kind, row, bits);
        if (options.each_line) options.each_line(options.to, l);
        noted++;
    };

    int number = 0; // lines read so far
    int32_t version = RUMA7_CART_VERSION;
    bool first_is_content = false;
    bool version_nul = false;
    bool no_version = false;
    // The header stands at the start of the first line, after a UTF-8 byte-order mark if any,
    // with no NUL before its end.
    const char *first = in.line.get();
    if (vemo_begins_with(first, "\xef\xbb\xbf")) first += 3;
    const bool header = vemo_begins_with(first, HEADER_MARKER) &&
                        size_t(first - in.line.get()) + sizeof HEADER_MARKER - 1 <= in.before_nul;
    if (headerless && !header) {
        first_is_content = true;
    } else {
        if (!header) return nullptr;
        note(line_place::header, section::none, 0, 0);
        number = 1;
        // The second line gives the version. Any other line is no version line: it is read as the
        // content it is, and the cart is one of the earliest version.
        version = 0;
        if (in.next()) {
            if (version_digits(in.line.get())) {
                version = parse_version(in.line.get());
                version_nul = in.nul;
                note(line_place::version, section::none, 0, 0);
                number = 2;
            } else {
                first_is_content = no_version = true;
            }
        }
        if (in.over) {
            if (error) *error = CART_LOAD_TOO_LARGE;
            return nullptr;
        }
        if (version > RUMA7_CART_VERSION && !cconfig.accept_future) {
            if (error) *error = CART_LOAD_FUTURE_VERSION;
            return nullptr;
        }
    }

    ruma7_cart *cart = vemo_create_ruma7_cart();
    if (!cart) return nullptr;
    cart->version = version;
    text_reader reader;
    reader.cart = cart;
    reader.version = options.force_version >= 0 ? options.force_version : version;
    if (version_nul) reader.leave_out(VEMO_ETEXT);
    if (no_version) reader.held |= TEXT_HELD_NO_VERSION;
    // Every line's bits go to the whole; the first that a writer cannot give back is named.
    auto done = [&](line_place place, section kind, int row) {
        number++;
        reader.held |= reader.line_held;
        if ((reader.line_held & TEXT_HELD_WRITTEN) && !reader.held_line) reader.held_line = number;
        note(place, kind, row, reader.line_held);
        reader.line_held = 0;
    };
    bool ok = true;
    bool ended = false;
    bool have_line = first_is_content || in.next();
    while (have_line && ok) {
        const char *line = in.line.get();
        const bool end = vemo_begins_with(line, END_LINE);
        section kind = end ? section::none : section_of(line);
        // A NUL in a line the record keeps, or one that shapes it (a header, the end line), is said.
        if (in.nul && (end || kind != section::none || reader.takes_line())) reader.leave_out(VEMO_ETEXT);
        if (end) {
            done(line_place::end, section::none, 0);
            ended = true;
            break;
        }
        if (kind != section::none) {
            // A section's name line is written as its name alone (a meta section's whole).
            if (kind != section::meta && in.length != std::strlen(name_of(kind))) reader.hold(TEXT_HELD_PLACE);
            ok = reader.open(kind, line, in.length);
            done(line_place::name, kind, 0);
        } else {
            const bool taken = reader.takes_line();
            const section at = reader.current;
            const int row = reader.row;
            if (!taken && more_than_blanks(line, in.length)) reader.hold(TEXT_HELD_PLACE);
            ok = reader.content(line, in.length, in.unended);
            const line_place place = !taken                  ? line_place::outside
                                     : at == section::lua    ? line_place::code
                                     : at == section::meta   ? line_place::meta
                                                             : line_place::row;
            done(place, at, row);
        }
        have_line = ok && in.next();
    }
    // What follows the end line is no part of the cart; a line there with more than blanks is said.
    while (ended && ok && in.next()) {
        if (more_than_blanks(in.line.get(), in.length)) reader.hold(TEXT_HELD_PLACE);
        done(line_place::outside, section::none, 0);
    }
    if (in.over) {
        ok = false;
        reader.error = CART_LOAD_TOO_LARGE;
    }
    if (!ok) {
        if (error) *error = reader.error;
        vemo_destroy_ruma7_cart(cart);
        return nullptr;
    }
    if (reader.code_length > 0) cart->code[--reader.code_length] = 0;
    if (reader.held & TEXT_HELD_GLYPH) {
        if (!reader.code_text.empty()) reader.code_text.pop_back();
        ruma7_cart_note_code_as_read(cart, std::move(reader.code_text));
    }
    if (left_out) *left_out = reader.left_out;
    if (held) *held = reader.held;
    if (held_line) *held_line = reader.held_line;
    return cart;
}

// ---- Writing -------------------------------------------------------------------------------

// Writes to a file (or to a string, with to set) and remembers the first failure. Every line it
// ends takes eol, the line break of the file it writes (LF for a new one).
struct text_writer {
    vemo_file *file;
    bool failed = false;
    std::string *to = nullptr;
    std::string_view eol = "\n";
    void put(const char *s, size_t n) {
        if (failed || n == 0) return;
        if (to) to->append(s, n);
        else if (vemo_fwrite(s, 1, int(n), file) != int(n)) failed = true;
    }
    void put(std::string_view s) { put(s.data(), s.size()); }
    void line(std::string_view s) {
        put(s);
        put(eol);
    }
    // Text whose lines are joined by '\n', each break given as the writer's.
    void text(std::string_view t) {
        for (size_t nl; (nl = t.find('\n')) != std::string_view::npos; t.remove_prefix(nl + 1)) line(t.substr(0, nl));
        put(t);
    }
};

// A sound effect as a new record holds it (ruma7_reset_sfx): every byte of it in console memory
// is the default one.
bool sfx_is_default(const sfx_record &s, int index) {
    if (s.filters || s.editor || s.loop_start || s.loop_end || s.speed != (index == 0 ? 1 : 16)) return false;
    for (const sfx_note &n : s.notes)
        if (n.pitch || n.waveform || n.volume || n.effect || n.custom) return false;
    return true;
}

bool pattern_is_default(const sound_view &s, int p) {
    if (s.pattern_flags[p]) return false;
    for (int c = 0; c < 4; c++)
        if (s.music[p][c] != 0x41 + c) return false;
    return true;
}

// The rows the writer gives of a data section: from row 0 to the last one holding more than a new
// cart's values (none for a section holding only those). The map's rows 32-63 are the sprite
// sheet's lower half, given there; a label is written whole.
int rows_written(section kind, const ruma7_cart *cart, const sound_view &sound) {
    int rows = 0;
    switch (kind) {
    case section::gfx:
        for (int i = 0; i < 128 * 128; i++)
            if (cart->gfx->pixels[i]) rows = i / 128 + 1;
        return rows;
    case section::label: return ruma7_cart_has_label(cart) ? 128 : 0;
    case section::gff:
        for (int i = 0; i < RUMA7_SPRITE_COUNT; i++)
            if (cart->sprite_flags[i] & 0xff) return 2;
        return 0;
    case section::map:
        for (int i = 0; i < 128 * 32; i++)
            if (cart->map->pixels[i]) rows = i / 128 + 1;
        return rows;
    case section::sfx:
        for (int i = 0; i < RUMA7_SFX_COUNT; i++)
            if (!sfx_is_default(sound.sfx[i], i)) rows = i + 1;
        return rows;
    case section::music:
        for (int p = 0; p < RUMA7_PATTERN_COUNT; p++)
            if (!pattern_is_default(sound, p)) rows = p + 1;
        return rows;
    case section::change_mask: return ruma7_cart_has_change_mask(cart) ? 1 : 0;
    default: return 0;
    }
}

// The label and the music end with an empty line.
bool ends_with_empty_line(section kind) { return kind == section::label || kind == section::music; }

// The code's lines: the lines as read while the record's code is still what was read of them
// (text the console has no glyph for given back), else the code escaped.
bool write_code_lines(text_writer &w, const ruma7_cart *cart) {
    if (const std::string *as_read = ruma7_cart_code_text_as_read(cart)) {
        w.text(*as_read);
        w.put(w.eol);
        return true;
    }
    char *escaped = convert_glyphs_to_escaped(cart->code, nullptr);
    if (!escaped) return false;
    w.text(escaped);
    w.put(w.eol);
    vemo_free(escaped);
    return true;
}

// The meta sections: each header line, then the content as stored (whole lines, the last one
// without its break where the file ended so).
void write_meta(text_writer &w, const ruma7_cart *cart) {
    for (int i = 0; i < cart->meta_count; i++) {
        const vemo_file *b = cart->meta_sections[i];
        const char *data = reinterpret_cast<const char *>(b->data);
        const size_t header = std::strlen(data);
        w.line({data, header});
        w.text({data + header + 1, size_t(b->size) - header - 1});
    }
}

// One section of the record as the writer gives it, for a file of the version (nothing for one
// holding only a new cart's values).
void write_section(text_writer &w, const ruma7_cart *cart, section kind, const sound_view &sound, int version) {
    if (kind == section::lua) {
        if (!cart->code[0]) return;
        w.line("__lua__");
        if (!write_code_lines(w, cart)) w.failed = true;
        return;
    }
    if (kind == section::meta) return write_meta(w, cart);
    const int rows = rows_written(kind, cart, sound);
    if (!rows) return;
    w.line(name_of(kind));
    std::string text;
    for (int r = 0; r < rows; r++) {
        row_text(text, kind, cart, sound, r, version);
        w.line(text);
    }
    if (ends_with_empty_line(kind)) w.line("");
}

// The sections in the order the writer gives them.
constexpr section all_sections[] = {section::lua, section::gfx,   section::label,       section::gff, section::map,
                                    section::sfx, section::music, section::change_mask, section::meta};

// The whole file: the header line given (the writer's own when empty), the current version, every
// section.
void write_whole(text_writer &w, const ruma7_cart *cart, const sound_view &sound, bool no_header,
                 std::string_view header = HEADER_LINE) {
    if (!no_header) {
        w.line(header);
        w.line("version " + std::to_string(RUMA7_CART_VERSION));
    }
    for (section k : all_sections) write_section(w, cart, k, sound, RUMA7_CART_VERSION);
}

// Whether meta section i reads back as stored when written where it is.
bool meta_is_carried(const ruma7_cart *cart, int i) {
    const vemo_file *b = cart->meta_sections ? cart->meta_sections[i] : nullptr;
    if (!b || !b->data || b->size < 1) return false;
    const char *data = reinterpret_cast<const char *>(b->data);
    size_t size = size_t(b->size);
    const void *zero = std::memchr(data, 0, size);
    if (!zero) return false;
    size_t header_length = size_t(static_cast<const char *>(zero) - data);
    if (!vemo_begins_with(data, META_PREFIX) || header_length >= size_t(TEXT_CART_META_BYTES)) return false;
    if (std::memchr(data, '\n', header_length) || std::memchr(data, '\r', header_length)) return false;
    // The content, line by line, as the reader will keep it.
    size_t kept = header_length + 1;
    const char *p = data + kept, *end = data + size;
    if (std::memchr(p, 0, size_t(end - p)) || std::memchr(p, '\r', size_t(end - p))) return false;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        size_t length = size_t((nl ? nl : end) - p);
        std::string line(p, length);
        if (is_control_line(line.c_str())) return false;
        if (kept + length >= size_t(TEXT_CART_META_BYTES)) return false;
        // A last line without its line break reads back so only at the end of the file.
        if (!nl && i != cart->meta_count - 1) return false;
        kept += length + (nl ? 1 : 0);
        p += length + (nl ? 1 : 0);
    }
    return true;
}

// ---- Writing back over a file read ---------------------------------------------------------

// A text cart file read from its bytes: the record (no load steps taken) and, when asked for,
// where its lines stand.
struct read_file {
    ruma7_cart_ptr cart;
    std::vector<file_part> parts;
    int left_out = 0;
};

bool read_bytes(std::string_view raw, read_file &out, int force_version = -1, bool parts = true) {
    vemo_file *f = vemo_fopen_memory(const_cast<char *>(raw.data()), int(raw.size()));
    if (!f) return false;
    int32_t error = CART_LOAD_OK;
    read_options options;
    options.force_version = force_version;
    options.parts = parts ? &out.parts : nullptr;
    out.cart.reset(read_text(f, 0, &error, &out.left_out, nullptr, nullptr, options));
    vemo_fclose(f);
    return out.cart != nullptr;
}

// Tells f each line of bytes, split as the reader splits them (offsets from the start of bytes).
template <class F> void each_line_of(std::string_view bytes, F f) {
    vemo_file *file = vemo_fopen_memory(const_cast<char *>(bytes.data()), int(bytes.size()));
    if (!file) return;
    line_reader in(file);
    while (in.next()) f(line_span{in.begin, in.text_end, in.end});
    vemo_fclose(file);
}

std::string_view text_of(std::string_view bytes, const line_span &l) {
    return bytes.substr(size_t(l.begin), size_t(l.text_end - l.begin));
}

std::string_view break_of(std::string_view bytes, const line_span &l) {
    return bytes.substr(size_t(l.text_end), size_t(l.end - l.text_end));
}

std::string_view bytes_of(std::string_view raw, const file_part &p) { return raw.substr(p.begin, p.end - p.begin); }

// The break of a part's last line.
std::string_view break_of(std::string_view raw, const file_part &p) {
    return raw.substr(p.text_end, p.end - p.text_end);
}

// Tells f each line of a part of raw (offsets in raw) and its number, from 0.
template <class F> void each_line_in(std::string_view raw, const file_part &p, F f) {
    int32_t number = p.first;
    each_line_of(bytes_of(raw, p), [&](const line_span &l) {
        f(line_span{l.begin + p.begin, l.text_end + p.begin, l.end + p.begin}, number++);
    });
}

bool is_code(const file_part &p) { return p.place == line_place::code; }
bool is_meta(const file_part &p) {
    return p.place == line_place::meta || (p.place == line_place::name && p.kind == section::meta);
}

// Tells f each line (offsets in raw) of the parts that in() takes, in order; a run of such parts
// is split as one.
template <class F>
void each_line_of_parts(std::string_view raw, const std::vector<file_part> &parts, bool (*in)(const file_part &), F f) {
    for (size_t i = 0; i < parts.size(); i++) {
        if (!in(parts[i])) continue;
        size_t last = i;
        while (last + 1 < parts.size() && in(parts[last + 1])) last++;
        const uint32_t begin = parts[i].begin;
        each_line_of(raw.substr(begin, parts[last].end - begin), [&](const line_span &l) {
            f(line_span{l.begin + begin, l.text_end + begin, l.end + begin});
        });
        i = last;
    }
}

// The breaks of the lines of the parts that in() takes, in order.
std::vector<std::string_view> breaks_of(std::string_view raw, const std::vector<file_part> &parts,
                                        bool (*in)(const file_part &)) {
    std::vector<std::string_view> breaks;
    each_line_of_parts(raw, parts, in, [&](const line_span &l) { breaks.push_back(break_of(raw, l)); });
    return breaks;
}

// A refusal: the line (from 1) the write would not give back, and why.
struct refusal {
    int reason = 0;
    int line = 0;
};

// The line a refusal about the code names: the first code line, else the __lua__ line; 0 for none.
int code_line(const std::vector<file_part> &parts) {
    for (const file_part &p : parts)
        if (is_code(p)) return p.first + 1;
    for (const file_part &p : parts)
        if (p.place == line_place::name && p.kind == section::lua) return p.first + 1;
    return 0;
}

// One way of writing a record over a file: the file's lines, each given back or written anew.
struct merge_plan {
    std::string_view raw;
    const std::vector<file_part> &parts;
    const ruma7_cart *cart;  // what is written
    const sound_view &sound; // its sound
    const ruma7_cart *base;  // what the file's rows stand for, as the rows are compared
    const ruma7_cart *file;  // the file's own values as this version reads them, no load steps
    int version;             // the rows' form
    bool new_version;        // the version line written anew as the current version's
};

// What of the record differs from what the file stands for: the rows whose values change, the
// code, the meta data. The sprite sheet's lower half and the map's rows 32-63 are the same bytes:
// the map carries them where its rows there hold anything (and still will), else the sprite sheet
// does; the other is left as the file has it, or cleared where the map gives them up.
struct changes {
    bool rows[DATA_SECTIONS][ROWS_MAX] = {};
    bool code = false, meta = false;
    bool map_keeps = false;                 // the map carries the shared rows
    std::unique_ptr<sound_copy> file_sound; // of the file's own values
};

// The text of a row written over the file, in the form of the version.
void target_row(std::string &s, const merge_plan &p, const changes &c, section k, int row, int version) {
    if (k == section::map && row >= 32 && !c.map_keeps) return s.assign(256, '0'), void();
    if (k == section::gfx && row >= 64 && c.map_keeps)
        return row_text(s, k, p.file, view_of(*c.file_sound), row, version);
    row_text(s, k, p.cart, p.sound, row, version);
}

changes find_changes(const merge_plan &p) {
    changes c;
    c.file_sound = sound_of(p.file);
    const auto base_sound = sound_of(p.base);
    const sound_view base_view = view_of(*base_sound), file_view = view_of(*c.file_sound);
    bool map_had = false;
    for (int i = 128 * 32; i < 128 * 64; i++) map_had |= p.file->map->pixels[i] != 0;
    for (int i = 128 * 32; i < 128 * 64 && map_had; i++) c.map_keeps |= p.cart->map->pixels[i] != 0;
    std::string was, now;
    for (int d = 0; d < DATA_SECTIONS; d++) {
        const section k = data_sections[d];
        for (int row = 0; row < rows_of(k); row++) {
            const bool shared = (k == section::map && row >= 32) || (k == section::gfx && row >= 64);
            if (shared) row_text(was, k, p.file, file_view, row, RUMA7_CART_VERSION);
            else row_text(was, k, p.base, base_view, row, RUMA7_CART_VERSION);
            target_row(now, p, c, k, row, RUMA7_CART_VERSION);
            c.rows[d][row] = was != now;
        }
    }
    // A music row's text holds bits console memory has no place for (bit 7 of a channel, the
    // flags' upper bits): a row whose console bytes stay is no change.
    const int music = data_index(section::music);
    for (int row = 0; row < RUMA7_PATTERN_COUNT; row++) {
        bool same = true;
        for (uint32_t a = RUMA7_ADDR_MUSIC + uint32_t(row) * 4, i = 0; i < 4; i++)
            same &= ruma7_cart_peek(p.base, a + i) == ruma7_cart_peek(p.cart, a + i);
        if (same) c.rows[music][row] = false;
    }
    c.code = std::strcmp(p.base->code, p.cart->code) != 0;
    c.meta = !ruma7_cart_same_meta(p.base, p.cart);
    return c;
}

// Where the file's rows stand: each row's last line (where it is written anew when it changes),
// and the part after which a section's missing rows go: the last row (or name) line of the
// section's part that reaches furthest.
struct row_places {
    int32_t last[DATA_SECTIONS][ROWS_MAX]; // part index; -1: not in the file
    int covered[DATA_SECTIONS] = {};       // the rows the file holds of each section
    int anchor[DATA_SECTIONS];             // -1: the file lacks the section
    int reach[DATA_SECTIONS];              // the rows it must hold: to its last row written anew
    bool has_lua = false, has_meta = false;
};

row_places find_places(const std::vector<file_part> &parts, const changes &c) {
    row_places at;
    std::fill(&at.last[0][0], &at.last[0][0] + DATA_SECTIONS * ROWS_MAX, -1);
    std::fill(std::begin(at.anchor), std::end(at.anchor), -1);
    int d = -1, rows = 0;
    for (size_t i = 0; i < parts.size(); i++) {
        const file_part &l = parts[i];
        if (l.place == line_place::name) {
            d = data_index(l.kind);
            rows = 0;
            at.has_lua |= l.kind == section::lua;
            at.has_meta |= l.kind == section::meta;
        } else if (l.place == line_place::row && d >= 0) {
            at.last[d][l.row] = int32_t(i);
            rows = l.row + 1;
        } else {
            continue;
        }
        if (d >= 0 && rows >= at.covered[d]) at.covered[d] = rows, at.anchor[d] = int(i);
    }
    for (int k = 0; k < DATA_SECTIONS; k++) {
        at.reach[k] = at.covered[k];
        for (int row = at.covered[k]; row < rows_of(data_sections[k]); row++)
            if (c.rows[k][row]) at.reach[k] = row + 1;
    }
    return at;
}

// The bytes written over a file, line by line: parts of the file given back as they stand (where
// each went is noted), lines written anew with the break each takes.
struct out_text {
    std::string bytes;
    std::vector<int64_t> placed;        // per part: where it was given back; -1 for one written anew
    std::string_view last_break = "\n"; // the break of the last line ended (LF before any)
    bool open = false;                  // bytes end in the file's last line, which had no break

    // A last line without a break takes the break of the line before it once a line follows.
    void end_open() {
        if (open) bytes += last_break;
        open = false;
    }

    void give_back(std::string_view raw, const std::vector<file_part> &parts, size_t i) {
        const file_part &p = parts[i];
        end_open();
        placed[i] = int64_t(bytes.size());
        bytes += bytes_of(raw, p);
        if (p.end > p.text_end) last_break = break_of(raw, p);
        else open = p.end == raw.size(); // else a long line, going on as the next
    }

    // A line written anew, with the break given; none for the file's last line, which had none.
    void line(std::string_view text, std::string_view brk) {
        end_open();
        if (brk.empty() && text.empty()) brk = last_break;
        // A bare CR ending the line before and an empty line ending in LF would read as one CR
        // LF: that line ends in CR LF.
        if (text.empty() && brk == "\n" && !bytes.empty() && bytes.back() == '\r') brk = "\r\n";
        bytes += text;
        bytes += brk;
        if (brk.empty()) open = true;
        else last_break = brk;
    }

    // Lines joined by '\n' written anew (the last without a break where text does not end in
    // one): line k in place of the line whose break is breaks[k], taking it; lines past those
    // take the break of the line before them.
    void lines(std::string_view text, const std::vector<std::string_view> &breaks = {}) {
        for (size_t k = 0; !text.empty(); k++) {
            const size_t nl = text.find('\n');
            const std::string_view brk = k < breaks.size() ? breaks[k] : last_break;
            line(text.substr(0, nl), nl == std::string_view::npos ? std::string_view() : brk);
            text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        }
    }
};

// Whether part i of the file is one a write over it puts anew, as the changes and the rows'
// places say (the version line, changed rows at their last line, the code and the meta data when
// they change): every other part must be given back. Merge writes by it; the check holds the
// written bytes to it, whatever merge's own loop did.
bool written_anew(const merge_plan &p, const changes &c, const row_places &at, size_t i) {
    const file_part &l = p.parts[i];
    switch (l.place) {
    case line_place::version: return p.new_version;
    case line_place::name: return l.kind == section::meta && c.meta;
    case line_place::code: return c.code;
    case line_place::meta: return c.meta;
    case line_place::row: {
        const int d = data_index(l.kind);
        return d >= 0 && c.rows[d][l.row] && at.last[d][l.row] == int32_t(i);
    }
    default: return false;
    }
}

struct merge_result {
    changes c;
    row_places at;
    out_text out;
    refusal refused; // a line written anew would lose what it holds
    void refuse(int reason, int line) {
        if (!refused.reason) refused = {reason, line};
    }
};

// The rows from..to-1 of data section d, as new lines.
void write_rows(out_text &o, const merge_plan &p, const changes &c, int d, int from, int to) {
    std::string text;
    for (int row = from; row < to; row++) {
        target_row(text, p, c, data_sections[d], row, p.version);
        o.line(text, o.last_break);
    }
}

// The sections the file lacks that now hold anything, in the writer's order, as new lines.
void write_new_sections(merge_result &r, const merge_plan &p, const changes &c, const row_places &at) {
    std::string text, row;
    text_writer w{nullptr};
    w.to = &text;
    if (!at.has_lua && c.code) write_section(w, p.cart, section::lua, p.sound, p.version);
    for (int d = 0; d < DATA_SECTIONS; d++) {
        if (at.anchor[d] >= 0 || at.reach[d] == 0) continue;
        w.line(name_of(data_sections[d]));
        for (int k = 0; k < at.reach[d]; k++) {
            target_row(row, p, c, data_sections[d], k, p.version);
            w.line(row);
        }
        if (ends_with_empty_line(data_sections[d])) w.line("");
    }
    if (!at.has_meta && c.meta) write_meta(w, p.cart);
    if (w.failed) r.refuse(ENOMEM, 0);
    r.out.lines(text);
}

// Writes the record over the file's parts in turn: each given back as it was, but the rows whose
// values change (each written anew where its last line stood), the rows the file lacks (after the
// rows of their section, or in sections of their own before the meta data or the end line), the
// code and the meta data when they change (where they first stood), and the version line when it
// is written anew.
merge_result merge(const merge_plan &p) {
    merge_result r;
    r.c = find_changes(p);
    const changes &c = r.c;
    r.at = find_places(p.parts, c);
    const row_places &at = r.at;
    out_text &o = r.out;
    o.bytes.reserve(p.raw.size() + 0x10000);
    o.placed.assign(p.parts.size(), -1);
    std::string text;
    text_writer w{nullptr};
    w.to = &text;
    bool code_written = false, meta_written = false, added = false;
    for (size_t i = 0; i < p.parts.size(); i++) {
        const file_part &l = p.parts[i];
        const int line = l.first + 1;
        text.clear();
        if (!added && ((l.place == line_place::name && l.kind == section::meta) || l.place == line_place::end))
            write_new_sections(r, p, c, at), added = true;
        const bool anew = written_anew(p, c, at, i);
        if (!anew) o.give_back(p.raw, p.parts, i);
        switch (l.place) {
        case line_place::header:
            // The current version's line, in place of the file's or after the header.
            if (p.new_version) {
                const bool replaces = i + 1 < p.parts.size() && p.parts[i + 1].place == line_place::version;
                o.line("version " + std::to_string(RUMA7_CART_VERSION),
                       replaces ? break_of(p.raw, p.parts[i + 1]) : o.last_break);
            }
            break;
        case line_place::name:
            // The meta data written anew where its first section stood; the code after its name.
            if (anew && !meta_written) write_meta(w, p.cart), o.lines(text, breaks_of(p.raw, p.parts, is_meta));
            meta_written |= anew;
            if (l.kind == section::lua && c.code && !code_written) {
                if (!write_code_lines(w, p.cart)) r.refuse(ENOMEM, line);
                o.lines(text, breaks_of(p.raw, p.parts, is_code));
                code_written = true;
            }
            break;
        case line_place::code:
            // The code written anew holds none of the text the console has no glyph for.
            if (anew && (l.held & TEXT_HELD_GLYPH)) r.refuse(VEMO_EGLYPH, line);
            break;
        case line_place::row:
            if (!anew) break;
            // Written anew, ending as the line it replaces: nothing but its values may be lost.
            if (l.held & TEXT_HELD_WRITTEN) r.refuse(text_held_reason(l.held & TEXT_HELD_WRITTEN), line);
            target_row(text, p, c, l.kind, l.row, p.version);
            o.line(text, break_of(p.raw, l));
            break;
        default: break;
        }
        // A section's missing rows after the part of it that reaches furthest.
        for (int d = 0; d < DATA_SECTIONS; d++)
            if (at.anchor[d] == int(i)) write_rows(o, p, c, d, at.covered[d], at.reach[d]);
    }
    if (!added) write_new_sections(r, p, c, at);
    return r;
}

// Whether each part of the file given back stands in out where it was put, in order, byte for byte
// and on lines of its own as the reader splits out (a last line without a break may have gained
// one): told out's lines in turn. The first part that does not is refused, with its line.
struct given_back_check {
    std::string_view raw, out;
    const std::vector<file_part> &parts;
    const std::vector<int64_t> &placed;
    const std::vector<bool> &anew; // per part: one the write may put anew (written_anew)
    size_t next = 0;      // the part looked for
    bool started = false; // its first line was found
    refusal refused;

    void fail(int32_t line) {
        if (!refused.reason) refused = {VEMO_EKEPT, line + 1};
        next = parts.size();
    }

    // The first line of part i whose bytes out does not hold where it was put.
    int32_t first_unlike(size_t i) const {
        const file_part &p = parts[i];
        int32_t unlike = -1;
        each_line_in(raw, p, [&](const line_span &l, int32_t number) {
            const int64_t at = placed[i] + (l.begin - p.begin), n = l.end - l.begin;
            const std::string_view want = raw.substr(size_t(l.begin), size_t(n));
            if (unlike < 0 && (at + n > int64_t(out.size()) || out.substr(size_t(at), size_t(n)) != want))
                unlike = number;
        });
        return unlike < 0 ? p.first : unlike;
    }

    // Past the parts not given back: only those the write puts anew may be missing.
    void skip() {
        for (; next < parts.size() && placed[next] < 0; next++)
            if (!anew[next]) return fail(parts[next].first);
    }

    void line(const line_span &l) {
        for (skip(); next < parts.size(); skip()) {
            const file_part &p = parts[next];
            const int64_t start = placed[next], end = start + (p.end - p.begin);
            if (!started) {
                if (start >= l.end) return;
                if (start != l.begin) return fail(p.first);
                if (end > int64_t(out.size()) || out.substr(size_t(start), p.end - p.begin) != bytes_of(raw, p))
                    return fail(first_unlike(next));
                started = true;
            }
            if (end > l.end) return;
            if ((p.end == p.text_end ? l.text_end : l.end) != end) return fail(p.first + p.count - 1);
            started = false;
            next++;
        }
    }

    void finish() {
        skip();
        if (next < parts.size()) fail(parts[next].first);
    }
};

// Whether the bytes a write-back would write keep its promises, judged on one read of them: they
// read (through the load steps) as the record, and every line of the file that the changes do not
// put anew is in them as it was (given_back_check).
refusal check_written(const merge_plan &p, const merge_result &m, void (*load_steps)(ruma7_cart *)) {
    const out_text &o = m.out;
    std::vector<bool> anew(p.parts.size());
    for (size_t i = 0; i < p.parts.size(); i++) anew[i] = written_anew(p, m.c, m.at, i);
    given_back_check given{p.raw, o.bytes, p.parts, o.placed, anew, 0, false, {}};
    read_options options;
    options.each_line = [](void *to, const line_span &l) { static_cast<given_back_check *>(to)->line(l); };
    options.to = &given;
    vemo_file *f = vemo_fopen_memory(const_cast<char *>(o.bytes.data()), int(o.bytes.size()));
    if (!f) return {ENOMEM, 0};
    int32_t error = CART_LOAD_OK;
    int left_out = 0;
    ruma7_cart_ptr back(read_text(f, 0, &error, &left_out, nullptr, nullptr, options));
    vemo_fclose(f);
    if (!back || left_out) return {VEMO_EREREAD, 0};
    if (load_steps) load_steps(back.get());
    if (!ruma7_cart_same(back.get(), p.cart)) return {VEMO_EREREAD, 0};
    given.finish();
    return given.refused;
}

// What the text writer makes of a record in a file whose lines end so.
std::string whole_file(const ruma7_cart *cart, std::string_view eol) {
    std::string out;
    auto sound = sound_of(cart);
    text_writer w{nullptr};
    w.to = &out;
    w.eol = eol;
    write_whole(w, cart, view_of(*sound), false);
    return w.failed ? std::string() : out;
}

} // namespace

int text_held_reason(int held) {
    if (held & TEXT_HELD_GLYPH) return VEMO_EGLYPH;
    if (held & TEXT_HELD_DIGITS) return VEMO_EDIGITS;
    if (held & TEXT_HELD_PLACE) return VEMO_EPLACE;
    if (held & TEXT_HELD_NO_VERSION) return VEMO_ENOVERSION;
    return 0;
}

std::string text_held_words(int held) {
    std::string words;
    for (int bit = 1; bit <= TEXT_HELD_NO_VERSION; bit <<= 1)
        if (held & bit) {
            if (!words.empty()) words += "; ";
            words += vemo_strerror(text_held_reason(bit));
        }
    return words;
}

void (*text_cart_write_back_hook)(std::string *bytes, std::vector<int64_t> *placed) = nullptr;

int text_cart_write_back(const ruma7_cart *cart, std::string_view raw, void (*load_steps)(ruma7_cart *),
                         std::string *out, int *line) {
    out->clear();
    if (line) *line = 0;
    if (!cart || text_cart_check(cart) != CART_SAVE_OK) return VEMO_EFORM;
    if (raw.size() > size_t(TEXT_CART_MAX_BYTES)) return EFBIG;
    // The file, read once: its record and where its lines stand.
    read_file file;
    if (!read_bytes(raw, file)) return VEMO_ENOTCART;
    if (file.left_out) return file.left_out;
    // What the file stands for: as the player reads it.
    ruma7_cart_ptr was(ruma7_cart_copy(file.cart.get()));
    if (!was) return ENOMEM;
    if (load_steps) load_steps(was.get());
    // Nothing changed: the file as it is.
    if (ruma7_cart_same(was.get(), cart)) {
        out->assign(raw);
        return 0;
    }
    auto sound = sound_of(cart);
    const int version = file.cart->version;
    // Code the load steps put in the record is none of the file's own: no write puts it in the
    // file, nor makes it a version whose load would not add it.
    const bool load_added = std::strcmp(was->code, file.cart->code) != 0;
    // A try is taken when it reads as the record and gives back every line it did not write anew.
    // The refusal said is the first that names a line, else the first.
    refusal first;
    auto attempt = [&](const ruma7_cart *base, const ruma7_cart *values, int rows_version, bool new_version) {
        refusal r;
        if (load_added && (new_version || std::strcmp(base->code, cart->code) != 0))
            r = {VEMO_EADDED, code_line(file.parts)};
        if (!r.reason) {
            const merge_plan plan{raw, file.parts, cart, view_of(*sound), base, values, rows_version, new_version};
            merge_result m = merge(plan);
            r = m.refused;
            if (!r.reason && text_cart_write_back_hook) text_cart_write_back_hook(&m.out.bytes, &m.out.placed);
            if (!r.reason) r = check_written(plan, m, load_steps);
            if (!r.reason) *out = std::move(m.out.bytes);
        }
        if (!first.reason || (!first.line && r.line)) first = r;
        return r.reason == 0;
    };
    // The file keeps its version where the parts written anew read back under it; where they
    // cannot (sound or music the load steps of an earlier version change), it becomes one of the
    // current version, every row that reads otherwise under it written anew. Only that try reads
    // the file again, for its rows as the current version reads them.
    if (attempt(was.get(), file.cart.get(), version, false)) return 0;
    if (version != RUMA7_CART_VERSION) {
        read_file current;
        const bool rows = load_added || read_bytes(raw, current, RUMA7_CART_VERSION, false);
        const ruma7_cart *as_current = current.cart ? current.cart.get() : was.get();
        if (rows && attempt(as_current, as_current, RUMA7_CART_VERSION, true)) return 0;
    }
    if (line) *line = first.line;
    return first.reason;
}

int text_cart_write_over_script(const ruma7_cart *cart, const ruma7_cart *was, std::string_view script,
                                std::string *out, int *line) {
    out->clear();
    if (line) *line = 0;
    if (!cart || text_cart_check(cart) != CART_SAVE_OK) return VEMO_EFORM;
    std::vector<line_span> lines;
    each_line_of(script, [&](const line_span &l) { lines.push_back(l); });
    const std::string_view first_break = lines.empty() ? "" : break_of(script, lines[0]);
    std::string written = whole_file(cart, first_break.empty() ? "\n" : first_break);
    if (written.empty()) return VEMO_EFORM;
    // The script's lines are the code lines of the file written, byte for byte, but where the code
    // itself changed; its empty last lines aside (the text form ends the code with a break).
    read_file back;
    if (!read_bytes(written, back)) return VEMO_EFORM;
    std::vector<std::string_view> code;
    each_line_of_parts(written, back.parts, is_code, [&](const line_span &l) { code.push_back(text_of(written, l)); });
    while (!code.empty() && code.back().empty()) code.pop_back();
    size_t count = lines.size();
    while (count > 0 && lines[count - 1].text_end == lines[count - 1].begin) count--;
    const bool code_changed = was && std::strcmp(was->code, cart->code) != 0;
    for (size_t i = 0; i < count; i++) {
        const std::string_view want = text_of(script, lines[i]);
        if (code_changed ? charset_gives_back(want.data(), want.size()) : i < code.size() && code[i] == want) continue;
        if (line) *line = int(i) + 1;
        return charset_gives_back(want.data(), want.size()) ? VEMO_EKEPT : VEMO_EGLYPH;
    }
    if (!code_changed && code.size() != count) {
        if (line) *line = int(count) + 1;
        return VEMO_EKEPT;
    }
    *out = std::move(written);
    return 0;
}

int hexchar2int(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

int int2base32char(int v) { return (v & 128 ? "ghijklmnopqrstuv" : HEX)[v & 15]; }

int base32char2int(int c) {
    int d = hex_any_case(c);
    if (d >= 0) return d;
    if (c >= 'g' && c <= 'v') return 128 + c - 'g';
    if (c >= 'G' && c <= 'V') return 128 + c - 'G';
    return 0;
}

ruma7_cart *text_cart_read(vemo_file *file, int headerless, int32_t *error, int *left_out, int *held, int *held_line) {
    return read_text(file, headerless, error, left_out, held, held_line, {});
}

ruma7_cart *vemo_load_ruma7_cart_from_file(vemo_file *file, int headerless) {
    return text_cart_read(file, headerless, nullptr);
}

ruma7_cart *vemo_load_ruma7_cart(const char *path, int32_t *error, int *left_out, int *held) {
    if (error) *error = CART_LOAD_OK;
    if (left_out) *left_out = 0;
    if (held) *held = 0;
    vemo_file *f = vemo_fopen(path, "r");
    if (!f) return nullptr;
    ruma7_cart *cart = text_cart_read(f, 0, error, left_out, held);
    vemo_fclose(f);
    return cart;
}

int text_cart_check(const ruma7_cart *cart) {
    if (!cart || !cart->code || !cart->gfx || !cart->map) return CART_SAVE_NOT_CARRIED;
    const size_t length = strnlen(cart->code, size_t(RUMA7_CODE_BUFFER_SIZE));
    if (length > size_t(RUMA7_CODE_MAX) || std::memchr(cart->code, '\r', length)) return CART_SAVE_NOT_CARRIED;
    for (const char *p = cart->code; p && *p;) {
        if (is_control_line(p)) return CART_SAVE_NOT_CARRIED;
        p = std::strchr(p, '\n');
        if (p) p++;
    }
    if (cart->meta_count < 0 || cart->meta_count > TEXT_CART_META_MAX) return CART_SAVE_NOT_CARRIED;
    for (int i = 0; i < cart->meta_count; i++)
        if (!meta_is_carried(cart, i)) return CART_SAVE_NOT_CARRIED;
    return CART_SAVE_OK;
}

int vemo_save_ruma7_cart_to_file(const ruma7_cart *cart, vemo_file *file, int no_header) {
    if (!file) return CART_SAVE_CANNOT_OPEN;
    if (text_cart_check(cart) != CART_SAVE_OK) return CART_SAVE_NOT_CARRIED;
    auto sound = sound_of(cart);
    text_writer w{file};
    write_whole(w, cart, view_of(*sound), no_header);
    // A host stream keeps what it was given in its buffer: a full disk shows at the flush.
    if (!w.failed && file->kind == VEMO_FILE_HOST && file->stream)
        w.failed = std::fflush(file->stream) != 0 || std::ferror(file->stream);
    return w.failed ? CART_SAVE_WRITE_FAILED : CART_SAVE_OK;
}

int vemo_save_ruma7_cart(const ruma7_cart *cart, const char *path) {
    // Checked before the file is opened, so that an existing file is left as it was.
    if (text_cart_check(cart) != CART_SAVE_OK) {
        errno = VEMO_EFORM;
        return CART_SAVE_NOT_CARRIED;
    }
    vemo_file *f = vemo_fopen(path, "wb");
    if (!f) return CART_SAVE_CANNOT_OPEN;
    const int result = vemo_save_ruma7_cart_to_file(cart, f, 0);
    // A write that failed half-way never lands: the old file stays.
    if (result != CART_SAVE_OK) {
        vemo_fdiscard(f);
        return result;
    }
    // Closing can still fail to write (what the stream buffered, or a late network file system).
    return vemo_fclose(f) < 0 ? CART_SAVE_WRITE_FAILED : CART_SAVE_OK;
}

int ruma7_cart_add_meta(ruma7_cart *cart, const char *header, const char *content, int length) {
    if (!cart || !header || !vemo_begins_with(header, META_PREFIX) || length < 0 || (length > 0 && !content)) return 1;
    if (cart->meta_count >= TEXT_CART_META_MAX) return 1;
    auto **grown = static_cast<vemo_file **>(
        vemo_realloc(cart->meta_sections, sizeof(vemo_file *) * size_t(cart->meta_count + 1)));
    if (!grown) return 1;
    cart->meta_sections = grown;
    vemo_file *b = vemo_create_buffer(256);
    if (!b) return 1;
    cbuffer_add_string(b, header);
    if (length > 0) cbuffer_add_data(b, content, length);
    cart->meta_sections[cart->meta_count++] = b;
    return 0;
}

const char *ruma7_cart_meta_header(const ruma7_cart *cart, int i) {
    if (!cart || i < 0 || i >= cart->meta_count) return nullptr;
    return reinterpret_cast<const char *>(cart->meta_sections[i]->data);
}

const char *ruma7_cart_meta_content(const ruma7_cart *cart, int i, int *length) {
    const char *header = ruma7_cart_meta_header(cart, i);
    if (!header) return nullptr;
    int skip = int(std::strlen(header)) + 1;
    if (length) *length = cart->meta_sections[i]->size - skip;
    return header + skip;
}

int vemo_determine_cart_version(const ruma7_cart *cart) {
    if (!cart || !cart->code) return 8;
    const std::string_view code(cart->code);
    for (size_t at = code.find("[["); at != std::string_view::npos; at = code.find("[[", at + 1))
        if (at == 0 || code[at - 1] != '-') return 9;
    constexpr std::string_view PRINTH = "printh";
    for (size_t at = code.find(PRINTH); at != std::string_view::npos; at = code.find(PRINTH, at + 1)) {
        size_t p = at + PRINTH.size();
        for (; p < code.size() && code[p] != '('; p++)
            if (code[p] != ' ' && code[p] != '\n') return 10;
        if (p >= code.size()) continue;
        // The call's arguments: a ',' at depth 1 means more than one.
        int depth = 1;
        for (p++; p < code.size() && depth > 0; p++) {
            const char c = code[p];
            if (c == '(') depth++;
            else if (c == ')') depth--;
            else if (c == ',' && depth == 1) return 10;
        }
    }
    return 8;
}
