// The text cart form: reader and writer.
#include "cart/text_cart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cart/cart.h"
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

    // The next line in `line`; false at the end of the data or past the byte cap.
    bool next() {
        length = 0;
        unended = false;
        nul = false;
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
        return !over;
    }
};

// "version %d": the number after the word and optional blanks; 0 when there is none. Values
// past the 32-bit range are held at its ends.
int32_t parse_version(const char *line) {
    if (!vemo_begins_with(line, "version")) return 0;
    const char *p = line + 7;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return 0;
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
    ruma7_cart *cart;
    int32_t version;
    section current = section::none;
    int row = 0;
    size_t code_length = 0;
    std::unique_ptr<char[]> glyphs = std::make_unique_for_overwrite<char[]>(TEXT_CART_LINE_MAX);
    vemo_file *meta = nullptr; // the meta section being filled
    bool meta_full = false;
    int left_out = 0; // what the record lacks of the file: VEMO_EMETA, else VEMO_ETEXT
    int32_t error = CART_LOAD_OK;

    void leave_out(int reason) {
        if (left_out != VEMO_EMETA) left_out = reason;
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
    bool content(const char *line, size_t length, bool unended) {
        switch (current) {
        case section::none:
        case section::skipped: break;
        case section::lua: return code_line(line);
        case section::gfx:
            if (row < 128)
                for (size_t x = 0; x < 128; x++) cart->gfx->pixels[row * 128 + int(x)] = uint8_t(digit_at(line, length, x));
            break;
        case section::label: label_line(line, length); break;
        case section::gff:
            if (row < 2)
                for (size_t i = 0; i < 128; i++) {
                    int v = version > 2 ? digit_at(line, length, 2 * i) * 16 + digit_at(line, length, 2 * i + 1)
                                        : digit_at(line, length, i);
                    cart->sprite_flags[row * 128 + int(i)] = v;
                }
            break;
        case section::map:
            if (row < 64)
                for (size_t x = 0; x < 128; x++)
                    cart->map->pixels[row * 128 + int(x)] =
                        uint8_t(digit_at(line, length, 2 * x) * 16 + digit_at(line, length, 2 * x + 1));
            break;
        case section::sfx:
            if (row < RUMA7_SFX_COUNT) sfx_line(line, length);
            break;
        case section::music:
            if (row < RUMA7_PATTERN_COUNT) music_line(line, length);
            break;
        case section::change_mask:
            if (row == 0) {
                // Only the bytes the line holds; a lone last digit is the high half of its byte.
                for (size_t i = 0; i < size_t(RUMA7_CHANGE_MASK_SIZE) && 2 * i < length; i++)
                    cart->change_mask[i] = uint8_t(digit_at(line, length, 2 * i) * 16 + digit_at(line, length, 2 * i + 1));
            }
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

    bool code_line(const char *line) {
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
        if (row >= 128) return;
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

// Writes to a file and remembers the first failure.
struct text_writer {
    vemo_file *file;
    bool failed = false;
    void put(const char *s, size_t n) {
        if (failed || n == 0) return;
        if (vemo_fwrite(s, 1, int(n), file) != int(n)) failed = true;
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

void write_code(text_writer &w, const char *code) {
    if (!code[0]) return;
    w.put("__lua__\n");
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

void write_map(text_writer &w, const vemo_bitmap *map) {
    int rows = 0;
    for (int i = 0; i < 128 * 32; i++)
        if (map->pixels[i]) rows = i / 128 + 1;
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

} // namespace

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

ruma7_cart *text_cart_read(vemo_file *file, int headerless, int32_t *error, int *left_out) {
    if (error) *error = CART_LOAD_OK;
    if (left_out) *left_out = 0;
    if (!file) return nullptr;
    line_reader in(file);
    if (!in.next()) return nullptr;

    int32_t version = RUMA7_CART_VERSION;
    bool first_is_content = false;
    bool version_nul = false;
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
        version = in.next() ? parse_version(in.line.get()) : 0;
        version_nul = in.nul;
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
    text_reader reader{cart, version};
    if (version_nul) reader.leave_out(VEMO_ETEXT);
    bool ok = true;
    bool have_line = first_is_content || in.next();
    while (have_line && ok) {
        const char *line = in.line.get();
        const bool end = vemo_begins_with(line, END_LINE);
        section kind = end ? section::none : section_of(line);
        // A NUL in a line the record keeps, or one that shapes it (a header, the end line), is said.
        if (in.nul && (end || kind != section::none || reader.takes_line())) reader.leave_out(VEMO_ETEXT);
        if (end) break;
        ok = kind != section::none ? reader.open(kind, line, in.length) : reader.content(line, in.length, in.unended);
        have_line = ok && in.next();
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
    if (left_out) *left_out = reader.left_out;
    return cart;
}

ruma7_cart *vemo_load_ruma7_cart_from_file(vemo_file *file, int headerless) {
    return text_cart_read(file, headerless, nullptr);
}

ruma7_cart *vemo_load_ruma7_cart(const char *path, int32_t *error, int *left_out) {
    if (error) *error = CART_LOAD_OK;
    if (left_out) *left_out = 0;
    vemo_file *f = vemo_fopen(path, "r");
    if (!f) return nullptr;
    ruma7_cart *cart = text_cart_read(f, 0, error, left_out);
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
    if (!no_header) {
        w.put(HEADER_LINE);
        w.format("version %d\n", RUMA7_CART_VERSION);
    }
    write_code(w, cart->code);
    write_gfx(w, cart->gfx);
    write_label(w, cart);
    write_flags(w, cart->sprite_flags);
    write_map(w, cart->map);
    write_sfx(w, *sound);
    write_music(w, *sound);
    write_change_mask(w, cart);
    for (int i = 0; i < cart->meta_count; i++) {
        const vemo_file *b = cart->meta_sections[i];
        const char *data = reinterpret_cast<const char *>(b->data);
        size_t header = std::strlen(data);
        w.put(data, header);
        w.put("\n");
        w.put(data + header + 1, size_t(b->size) - header - 1);
    }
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
