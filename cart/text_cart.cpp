// The text cart form: reader and writer.
#include "cart/text_cart.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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
constexpr char HEADER_LINE[] = "ruma-7 cartridge // https://ruma7.example.org\n";
constexpr char END_LINE[] = "##end_rk";
constexpr char META_PREFIX[] = "__meta:";

// The longest code line the writer produces fits one reader line.
static_assert(int64_t(RUMA7_CODE_MAX) * int64_t(CHARSET_MAX_ESCAPED_LENGTH) < TEXT_CART_LINE_MAX);
// The largest file the writer produces reads back whole: meta sections of at most
// TEXT_CART_META_BYTES each (header line included), the code escaped with its line ends, and
// under 64 KB for the header and the data sections.
static_assert(int64_t(TEXT_CART_META_MAX) * TEXT_CART_META_BYTES +
                  int64_t(RUMA7_CODE_MAX) * int64_t(CHARSET_MAX_ESCAPED_LENGTH) + 0x10000 <
              TEXT_CART_MAX_BYTES);

enum class section { none, lua, gfx, gff, map, sfx, music, label, change_mask, meta, skipped };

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

// A line the reader would not keep as content: a section header or the end line.
bool is_control_line(const char *line) { return section_of(line) != section::none || vemo_begins_with(line, END_LINE); }

int hex_any_case(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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
    size_t length = 0; // of line
    bool unended = false; // the line ran into the end of the data without a line break
    bool nul = false;     // NUL bytes were left out of the line
    size_t before_nul = 0; // bytes of line before its first NUL (length when none)
    int64_t begin = 0, end = 0; // the line's bytes in the data, its line break included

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
        begin = end = position();
        int c = get();
        if (c < 0) return false;
        size_t n = 0;
        for (;;) {
            if (c == '\n') break;
            if (c == '\r') {
                int d = get();
                if (d >= 0 && d != '\n') at--; // still in the chunk: it was just read
                break;
            }
            if (c == 0 && !nul) before_nul = n;
            if (c == 0) nul = true;
            else line[n++] = char(c);
            if (n == size_t(TEXT_CART_LINE_MAX - 1)) break;
            c = get();
            if (c < 0) {
                unended = true;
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
    int held = 0;                         // TEXT_HELD_ bits
    text_cart_layout *layout = nullptr;   // the parts of the file, when asked for
    std::string code_text;                // the code lines as read

    void leave_out(int reason) {
        if (left_out != VEMO_EMETA) left_out = reason;
    }

    void hold(int bits) {
        held |= bits;
        if (layout && !layout->spans.empty()) layout->spans.back().held |= bits;
    }

    // A part of the file begins at byte begin (the previous one ends there).
    void begin_span(int kind, int64_t begin) {
        if (!layout) return;
        if (!layout->spans.empty()) layout->spans.back().end = begin;
        layout->spans.push_back({kind, begin, begin, 0, 0});
    }

    // Whether a sound effect row's fields are whole and hold only what the record keeps of them: a
    // pitch within 0-63, a volume and an effect digit within 0-7 (the effect's high bit is the
    // custom flag, which the writer gives with the waveform).
    static bool sfx_row_as_written(const char *line, size_t length) {
        if (length < 8) return length % 2 == 0;
        const size_t at = (length - 8) % 5;
        if (at == 1) return false;
        for (size_t n = 8; n + 2 <= length; n += 5) {
            if (hex_any_case(uint8_t(line[n])) * 16 + hex_any_case(uint8_t(line[n + 1])) > 63) return false;
            for (size_t k = n + 3; k < n + 5 && k < length; k++)
                if (hex_any_case(uint8_t(line[k])) > 7) return false;
        }
        return true;
    }

    // Whether a content line the section takes holds only what the writer gives back for its
    // values: its digits, no more of them than a row has. Shorter rows read as their defaults.
    bool row_as_written(const char *line, size_t length) const {
        auto all = [&](size_t most, auto digit) {
            if (length > most) return false;
            for (size_t i = 0; i < length; i++)
                if (!digit(uint8_t(line[i]), i)) return false;
            return true;
        };
        auto lower_hex = [](int c, size_t) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
        auto any_hex = [](int c, size_t) { return hex_any_case(c) >= 0; };
        switch (current) {
        case section::gfx: return all(128, lower_hex);
        case section::map: return all(256, lower_hex);
        case section::gff: return all(version > 2 ? 256 : 128, lower_hex);
        case section::change_mask: return all(2 * size_t(RUMA7_CHANGE_MASK_SIZE), lower_hex);
        case section::label:
            return all(128, [](int c, size_t) { return hex_any_case(c) >= 0 || (c >= 'g' && c <= 'v') || (c >= 'G' && c <= 'V'); });
        case section::sfx: return all(size_t(8 + 5 * RUMA7_SFX_NOTES), any_hex) && sfx_row_as_written(line, length);
        case section::music:
            // Whole fields only: a row that stops inside one reads as if it stopped before it.
            if (version < 3) return all(8, any_hex) && length % 2 == 0;
            return all(11, [](int c, size_t i) { return i == 2 ? c == ' ' : hex_any_case(c) >= 0; }) &&
                   length != 1 && (length < 3 || length % 2 == 1);
        default: return true;
        }
    }

    // Whether the next content line is taken into the record (not skipped as the form says).
    bool takes_line() const {
        switch (current) {
        case section::none:
        case section::skipped: return false;
        case section::lua: return true;
        case section::gfx:
        case section::label: return row < 128;
        case section::gff: return row < 2;
        case section::map: return row < 64;
        case section::sfx: return row < RUMA7_SFX_COUNT;
        case section::music: return row < RUMA7_PATTERN_COUNT;
        case section::change_mask: return row == 0;
        case section::meta: return !meta_full;
        }
        return false;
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

// Writes to a file (or to a string, with to set) and remembers the first failure.
struct text_writer {
    vemo_file *file;
    bool failed = false;
    std::string *to = nullptr;
    void put(const char *s, size_t n) {
        if (failed || n == 0) return;
        if (to) to->append(s, n);
        else if (vemo_fwrite(s, 1, int(n), file) != int(n)) failed = true;
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    template <typename... T> void format(const char *f, T... values) {
        char text[64];
        int n = std::snprintf(text, sizeof text, f, values...);
        put(text, size_t(n));
    }
};


struct sound_copy {
    sfx_record sfx[RUMA7_SFX_COUNT];
    int32_t music[RUMA7_PATTERN_COUNT][4];
    int32_t pattern_flags[RUMA7_PATTERN_COUNT];
};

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
    }
    for (int p = 0; p < RUMA7_PATTERN_COUNT; p++) {
        for (int c = 0; c < 4; c++) out.music[p][c] = ruma7_shared_load(cart->music[p][c]);
        out.pattern_flags[p] = ruma7_shared_load(cart->pattern_flags[p]);
    }
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A sound effect as a new record holds it (ruma7_reset_sfx): every byte of it in console memory
// is the default one.
bool sfx_is_default(const sfx_record &s, int index) {
    if (s.filters || s.editor || s.loop_start || s.loop_end || s.speed != (index == 0 ? 1 : 16)) return false;
    for (const sfx_note &n : s.notes)
        if (n.pitch || n.waveform || n.volume || n.effect || n.custom) return false;
    return true;
}

bool pattern_is_default(const sound_copy &s, int p) {
    if (s.pattern_flags[p]) return false;
    for (int c = 0; c < 4; c++)
        if (s.music[p][c] != 0x41 + c) return false;
    return true;
}

constexpr char HEX[] = "0123456789abcdef";

void write_code(text_writer &w, const ruma7_cart *cart) {
    const char *code = cart->code;
    if (!code[0]) return;
    w.put("__lua__\n");
    // Lines as read give back text the console has no glyph for.
    if (const std::string *as_read = ruma7_cart_code_text_as_read(cart)) {
        w.put(as_read->data(), as_read->size());
        w.put("\n");
        return;
    }
    char *escaped = convert_glyphs_to_escaped(code, nullptr);
    if (!escaped) {
        w.failed = true;
        return;
    }
    w.put(escaped);
    w.put("\n");
    vemo_free(escaped);
}

void write_gfx(text_writer &w, const vemo_bitmap *gfx) {
    int rows = 0;
    for (int i = 0; i < 128 * 128; i++)
        if (gfx->pixels[i]) rows = i / 128 + 1;
    if (!rows) return;
    w.put("__gfx__\n");
    char line[129];
    line[128] = '\n';
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < 128; x++) {
            uint8_t p = gfx->pixels[y * 128 + x];
            line[x] = HEX[p > 15 ? 15 : p];
        }
        w.put(line, 129);
    }
}

void write_label(text_writer &w, const ruma7_cart *cart) {
    if (!ruma7_cart_has_label(cart)) return;
    const vemo_bitmap *label = cart->label;
    w.put("__label__\n");
    char line[129];
    line[128] = '\n';
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) line[x] = char(int2base32char(label->pixels[y * 128 + x]));
        w.put(line, 129);
    }
    w.put("\n");
}

void write_flags(text_writer &w, const int32_t *flags) {
    bool any = false;
    for (int i = 0; i < RUMA7_SPRITE_COUNT; i++) any |= (flags[i] & 0xff) != 0;
    if (!any) return;
    w.put("__gff__\n");
    char line[257];
    line[256] = '\n';
    for (int half = 0; half < 2; half++) {
        for (int i = 0; i < 128; i++) {
            uint32_t v = uint32_t(flags[half * 128 + i]) & 0xff;
            line[2 * i] = HEX[v >> 4];
            line[2 * i + 1] = HEX[v & 15];
        }
        w.put(line, 257);
    }
}

// Rows 0-31, and as many rows as at_least asks for (a file's own rows 32-63 written anew).
void write_map(text_writer &w, const vemo_bitmap *map, int at_least = 0) {
    int rows = 0;
    for (int i = 0; i < 128 * 32; i++)
        if (map->pixels[i]) rows = i / 128 + 1;
    if (at_least > rows) rows = at_least > 64 ? 64 : at_least;
    if (!rows) return;
    w.put("__map__\n");
    char line[257];
    line[256] = '\n';
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < 128; x++) {
            uint8_t v = map->pixels[y * 128 + x];
            line[2 * x] = HEX[v >> 4];
            line[2 * x + 1] = HEX[v & 15];
        }
        w.put(line, 257);
    }
}

void write_sfx(text_writer &w, const sound_copy &s) {
    int count = 0;
    for (int i = 0; i < RUMA7_SFX_COUNT; i++)
        if (!sfx_is_default(s.sfx[i], i)) count = i + 1;
    if (!count) return;
    w.put("__sfx__\n");
    for (int i = 0; i < count; i++) {
        const sfx_record &e = s.sfx[i];
        w.format("%02x%02x%02x%02x", (e.filters & 0xfe) | (e.editor & 1), clamp(e.speed, 0, 255),
                 clamp(e.loop_start, 0, 255), clamp(e.loop_end, 0, 255));
        for (const sfx_note &n : e.notes)
            w.format("%02x%x%x%x", clamp(n.pitch, 0, 63), clamp(n.waveform, 0, 7) + (n.custom ? 8 : 0),
                     clamp(n.volume, 0, 7), clamp(n.effect, 0, 7));
        w.put("\n");
    }
}

void write_music(text_writer &w, const sound_copy &s) {
    int count = 0;
    for (int p = 0; p < RUMA7_PATTERN_COUNT; p++)
        if (!pattern_is_default(s, p)) count = p + 1;
    if (!count) return;
    w.put("__music__\n");
    for (int p = 0; p < count; p++)
        w.format("%02x %02x%02x%02x%02x\n", s.pattern_flags[p] & 0xff, s.music[p][0] & 0xff, s.music[p][1] & 0xff,
                 s.music[p][2] & 0xff, s.music[p][3] & 0xff);
    w.put("\n");
}

void write_change_mask(text_writer &w, const ruma7_cart *cart) {
    if (!ruma7_cart_has_change_mask(cart)) return;
    const uint8_t *mask = cart->change_mask;
    w.put("__change_mask__\n");
    char line[2 * RUMA7_CHANGE_MASK_SIZE + 1];
    for (int i = 0; i < RUMA7_CHANGE_MASK_SIZE; i++) {
        line[2 * i] = HEX[mask[i] >> 4];
        line[2 * i + 1] = HEX[mask[i] & 15];
    }
    line[2 * RUMA7_CHANGE_MASK_SIZE] = '\n';
    w.put(line, sizeof line);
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

void write_meta(text_writer &w, const ruma7_cart *cart) {
    for (int i = 0; i < cart->meta_count; i++) {
        const vemo_file *b = cart->meta_sections[i];
        const char *data = reinterpret_cast<const char *>(b->data);
        size_t header = std::strlen(data);
        w.put(data, header);
        w.put("\n");
        w.put(data + header + 1, size_t(b->size) - header - 1);
    }
}

// One section of the record as the writer gives it (nothing for one holding only defaults).
void write_section(text_writer &w, const ruma7_cart *cart, section kind, const sound_copy &sound, int map_rows) {
    switch (kind) {
    case section::lua: write_code(w, cart); break;
    case section::gfx: write_gfx(w, cart->gfx); break;
    case section::label: write_label(w, cart); break;
    case section::gff: write_flags(w, cart->sprite_flags); break;
    case section::map: write_map(w, cart->map, map_rows); break;
    case section::sfx: write_sfx(w, sound); break;
    case section::music: write_music(w, sound); break;
    case section::change_mask: write_change_mask(w, cart); break;
    case section::meta: write_meta(w, cart); break;
    case section::none:
    case section::skipped: break;
    }
}

bool same_sfx(const sfx_record &a, const sfx_record &b) {
    if (a.filters != b.filters || a.editor != b.editor || a.speed != b.speed || a.loop_start != b.loop_start ||
        a.loop_end != b.loop_end)
        return false;
    for (int k = 0; k < RUMA7_SFX_NOTES; k++) {
        const sfx_note &m = a.notes[k], &n = b.notes[k];
        if (m.pitch != n.pitch || m.waveform != n.waveform || m.volume != n.volume || m.effect != n.effect ||
            m.custom != n.custom)
            return false;
    }
    return true;
}

bool same_buffer(const vemo_file *a, const vemo_file *b) {
    return a && b && a->size == b->size && (a->size <= 0 || std::memcmp(a->data, b->data, size_t(a->size)) == 0);
}

bool same_label(const ruma7_cart *a, const ruma7_cart *b) {
    const bool la = ruma7_cart_has_label(a), lb = ruma7_cart_has_label(b);
    return la == lb && (!la || std::memcmp(a->label->pixels, b->label->pixels, 128 * 128) == 0);
}

bool same_meta(const ruma7_cart *a, const ruma7_cart *b) {
    if (a->meta_count != b->meta_count) return false;
    for (int i = 0; i < a->meta_count; i++)
        if (!same_buffer(a->meta_sections[i], b->meta_sections[i])) return false;
    return true;
}

// Whether a section of two records holds the same.
bool same_section(section kind, const ruma7_cart *a, const ruma7_cart *b, const sound_copy &sa, const sound_copy &sb) {
    switch (kind) {
    case section::lua: return std::strcmp(a->code, b->code) == 0;
    case section::gfx: return std::memcmp(a->gfx->pixels, b->gfx->pixels, 128 * 128) == 0;
    case section::label: return same_label(a, b);
    case section::gff:
        for (int i = 0; i < RUMA7_SPRITE_COUNT; i++)
            if ((a->sprite_flags[i] & 0xff) != (b->sprite_flags[i] & 0xff)) return false;
        return true;
    case section::map: return std::memcmp(a->map->pixels, b->map->pixels, 128 * 64) == 0;
    case section::sfx:
        for (int i = 0; i < RUMA7_SFX_COUNT; i++)
            if (!same_sfx(sa.sfx[i], sb.sfx[i])) return false;
        return true;
    case section::music:
        return std::memcmp(sa.music, sb.music, sizeof sa.music) == 0 &&
               std::memcmp(sa.pattern_flags, sb.pattern_flags, sizeof sa.pattern_flags) == 0;
    case section::change_mask: return std::memcmp(a->change_mask, b->change_mask, sizeof a->change_mask) == 0;
    case section::meta: return same_meta(a, b);
    case section::none:
    case section::skipped: return true;
    }
    return true;
}

// Whether two records read the same: code, console data, label, change mask and meta data.
bool same_cart(const ruma7_cart *a, const ruma7_cart *b) {
    if (std::strcmp(a->code, b->code) != 0 || !same_label(a, b) || !same_meta(a, b) ||
        std::memcmp(a->change_mask, b->change_mask, sizeof a->change_mask) != 0)
        return false;
    auto da = std::make_unique<uint8_t[]>(RUMA7_ADDR_DATA_END), db = std::make_unique<uint8_t[]>(RUMA7_ADDR_DATA_END);
    ruma7_cart_read_data_area(a, da.get());
    ruma7_cart_read_data_area(b, db.get());
    return std::memcmp(da.get(), db.get(), RUMA7_ADDR_DATA_END) == 0;
}

// Reads a text cart from bytes and takes it through the load steps.
ruma7_cart_ptr read_bytes(std::string_view raw, void (*load_steps)(ruma7_cart *), text_cart_layout *layout,
                          int *left_out) {
    vemo_file *f = vemo_fopen_memory(const_cast<char *>(raw.data()), int(raw.size()));
    if (!f) return nullptr;
    int32_t error = CART_LOAD_OK;
    ruma7_cart_ptr cart(text_cart_read(f, 0, &error, left_out, nullptr, layout));
    vemo_fclose(f);
    if (cart && load_steps) load_steps(cart.get());
    return cart;
}

// The sections in the order the writer gives them.
constexpr section all_sections[] = {section::lua, section::gfx,   section::label,       section::gff, section::map,
                                    section::sfx, section::music, section::change_mask, section::meta};

void write_whole(text_writer &w, const ruma7_cart *cart, const sound_copy &sound, bool no_header) {
    if (!no_header) {
        w.put(HEADER_LINE);
        w.format("version %d\n", RUMA7_CART_VERSION);
    }
    for (section k : all_sections) write_section(w, cart, k, sound, 0);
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

int text_cart_write_back(const ruma7_cart *cart, std::string_view raw, void (*load_steps)(ruma7_cart *),
                         std::string *out) {
    out->clear();
    if (!cart || text_cart_check(cart) != CART_SAVE_OK) return VEMO_EFORM;
    if (raw.size() > size_t(TEXT_CART_MAX_BYTES)) return EFBIG;
    text_cart_layout layout;
    int left_out = 0;
    ruma7_cart_ptr was = read_bytes(raw, load_steps, &layout, &left_out);
    if (!was) return VEMO_ENOTCART;
    if (left_out) return left_out;
    auto sound_now = std::make_unique<sound_copy>(), sound_was = std::make_unique<sound_copy>();
    copy_sound(cart, *sound_now);
    copy_sound(was.get(), *sound_was);
    auto changed = [&](section k) { return !same_section(k, cart, was.get(), *sound_now, *sound_was); };

    text_writer w{nullptr};
    w.to = out;
    // A file of an earlier version holds its parts as that version writes them, and the load
    // steps change what they read as: a change is written anew whole, as the current version.
    bool any_changed = false;
    for (section k : all_sections) any_changed |= changed(k);
    if (was->version != RUMA7_CART_VERSION && any_changed) {
        if (layout.held & TEXT_HELD_WRITTEN) return text_held_reason(layout.held & TEXT_HELD_WRITTEN);
        write_whole(w, cart, *sound_now, false);
        return 0;
    }
    bool written[std::size(all_sections) + 1] = {};
    auto index = [](section k) { return size_t(std::find(std::begin(all_sections), std::end(all_sections), k) - all_sections); };
    // The sections the file lacks that the record now holds, before the end line.
    auto write_new = [&] {
        for (section k : all_sections) {
            if (written[index(k)] || !changed(k)) continue;
            bool present = false;
            for (const text_cart_span &s : layout.spans) present |= s.kind == int(k);
            if (!present) write_section(w, cart, k, *sound_now, 0), written[index(k)] = true;
        }
    };
    // Raw bytes end with a line break wherever more follows.
    auto put_raw = [&](const text_cart_span &s) {
        if (!out->empty() && out->back() != '\n' && out->back() != '\r') w.put("\n");
        w.put(raw.data() + s.begin, size_t(s.end - s.begin));
    };
    int refused = 0;
    for (const text_cart_span &s : layout.spans) {
        if (s.kind < 0) {
            if (s.kind == -2) write_new();
            put_raw(s);
            continue;
        }
        const section k = section(s.kind);
        if (!changed(k)) {
            put_raw(s);
            continue;
        }
        // A changed section is written anew, once, where it first stood: its lines the record
        // does not give back would be lost.
        if (s.held & TEXT_HELD_WRITTEN) refused = refused ? refused : text_held_reason(s.held & TEXT_HELD_WRITTEN);
        if (written[index(k)]) continue;
        if (!out->empty() && out->back() != '\n' && out->back() != '\r') w.put("\n");
        write_section(w, cart, k, *sound_now, k == section::map ? s.rows : 0);
        written[index(k)] = true;
    }
    if (layout.spans.empty() || layout.spans.back().kind != -2) write_new();
    if (refused) return refused;

    // The file must read as the record: where its parts cannot be given back so (a file of an
    // earlier version, rows shared between sections), it is written anew whole, unless that loses
    // lines the record does not give back.
    int reread_left_out = 0;
    ruma7_cart_ptr back = read_bytes(*out, load_steps, nullptr, &reread_left_out);
    if (back && !reread_left_out && same_cart(back.get(), cart)) return 0;
    if (layout.held & TEXT_HELD_WRITTEN) return text_held_reason(layout.held & TEXT_HELD_WRITTEN);
    out->clear();
    write_whole(w, cart, *sound_now, false);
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

ruma7_cart *text_cart_read(vemo_file *file, int headerless, int32_t *error, int *left_out, int *held,
                           text_cart_layout *layout) {
    if (error) *error = CART_LOAD_OK;
    if (left_out) *left_out = 0;
    if (held) *held = 0;
    if (layout) *layout = {};
    if (!file) return nullptr;
    line_reader in(file);
    if (!in.next()) return nullptr;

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
        // The second line gives the version. Any other line is no version line: it is read as the
        // content it is, and the cart is one of the earliest version.
        version = 0;
        if (in.next()) {
            if (version_digits(in.line.get())) {
                version = parse_version(in.line.get());
                version_nul = in.nul;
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
    reader.version = version;
    reader.layout = layout;
    reader.begin_span(-1, 0);
    if (version_nul) reader.leave_out(VEMO_ETEXT);
    if (no_version) reader.held |= TEXT_HELD_NO_VERSION;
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
            reader.begin_span(-2, in.begin);
            ended = true;
            break;
        }
        if (kind != section::none) {
            reader.begin_span(int(kind), in.begin);
            // A section's name line is written as its name alone (a meta section's whole).
            if (kind != section::meta) {
                for (const section_name &n : section_names)
                    if (n.kind == kind && in.length != std::strlen(n.prefix)) reader.hold(TEXT_HELD_PLACE);
            }
            ok = reader.open(kind, line, in.length);
        } else {
            const bool taken = reader.takes_line();
            if (!taken && std::strspn(line, " \t") < in.length) reader.hold(TEXT_HELD_PLACE);
            else if (taken && reader.current != section::lua && reader.current != section::meta &&
                     !reader.row_as_written(line, in.length))
                reader.hold(TEXT_HELD_DIGITS);
            if (taken && layout) layout->spans.back().rows++;
            ok = reader.content(line, in.length, in.unended);
        }
        have_line = ok && in.next();
    }
    // What follows the end line is no part of the cart; a line there with more than blanks is said.
    while (ended && ok && in.next())
        if (std::strspn(in.line.get(), " \t") < in.length) reader.hold(TEXT_HELD_PLACE);
    if (in.over) {
        ok = false;
        reader.error = CART_LOAD_TOO_LARGE;
    }
    if (!ok) {
        if (error) *error = reader.error;
        vemo_destroy_ruma7_cart(cart);
        return nullptr;
    }
    if (layout) {
        layout->spans.back().end = in.position();
        layout->held = reader.held;
    }
    if (reader.code_length > 0) cart->code[--reader.code_length] = 0;
    if (reader.held & TEXT_HELD_GLYPH) {
        if (!reader.code_text.empty()) reader.code_text.pop_back();
        ruma7_cart_note_code_as_read(cart, std::move(reader.code_text));
    }
    if (left_out) *left_out = reader.left_out;
    if (held) *held = reader.held;
    return cart;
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
    auto sound = std::make_unique<sound_copy>();
    copy_sound(cart, *sound);

    text_writer w{file};
    write_whole(w, cart, *sound, no_header);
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
