/*
 * Brings old or foreign material into the form the console uses. Carts of early versions are
 * adjusted in place, in their music, notes and code, once per record and by version number. Plain
 * script files are read whole, decoded to UTF-8 by their byte-order mark, converted to console
 * characters and put into a new cart, with the original text kept aside when some line would not
 * survive the way back. Two further converters turn a binary file into bracketed hexadecimal text
 * and such text back into a file.
 */
#include "cart/legacy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "cart/services.h"
#include "cart/text_cart.h"
#include "framework/charset.h"
#include "framework/file.h"

namespace {

constexpr int WARNING_MS = 3000;

// Version 0.1.1 collection helpers. Tables carry their own bookkeeping: _num entries, _max the
// highest used index, _min the lowest index that may be free, _ci the entry being visited.
constexpr const char PRELUDE[] = R"(--------------------------------
-- legacy 0.1.1 api injected
--------------------------------
function _validate(c)
 if c._num==nil then
  local i=0
  while c[i+1]~=nil do i=i+1 end
  c._num=i c._max=i c._min=i+1 c._ci=i
 end
end
function foreach(c,f)
 if c==nil then return end
 _validate(c)
 for i=1,c._max do
  if c[i]~=nil then c._ci=i f(c[i]) end
 end
end
function all(c)
 if c==nil then return function() end end
 _validate(c)
 local i=0
 return function()
  while i<c._max do
   i=i+1
   if c[i]~=nil then c._ci=i return c[i] end
  end
 end
end
function add(c,v)
 if c==nil then return end
 _validate(c)
 local i=c._min
 while c[i]~=nil and i<=c._max do i=i+1 end
 c[i]=v
 if i>c._max then c._max=i end
 c._min=i+1
 c._num=c._num+1
 return v
end
function count(c)
 if c==nil then return 0 end
 _validate(c)
 return c._num
end
function _delat(c,i)
 c[i]=nil
 if i<c._min then c._min=i end
 c._num=c._num-1
end
function del(c,v)
 if c==nil or v==nil then return end
 _validate(c)
 if c._ci>=1 and c[c._ci]==v then _delat(c,c._ci) return end
 for i=1,c._max do
  if c[i]==v then _delat(c,i) return end
 end
 while c._max>1 and c[c._max]==nil do c._max=c._max-1 end
end
nd=0
--------------------------------
)";

void say(const char *text) { cart_service.print(text, COLOUR_TEXT); }

// Doubles as the bounds check for cart->sfx: a channel value outside 0-63 is silent and must not
// be used as an index.
bool channel_on(int32_t value) { return value >= 0 && value <= 63; }
bool sfx_loops(const sfx_record &s) { return s.loop_start < s.loop_end; }
// 32 notes of speed ticks each, with a speed below 1 counted as 1: speed 16 gives 512, speed 0
// gives 32.
int sfx_duration(const sfx_record &s) { return std::max(s.speed, 1) * 32; }

// Old players timed a pattern by its leftmost non-looping channel; later ones by the longest.
// Moving the longest non-looping channel to channel 0 keeps the old timing.
void legacy_fix_pattern_lengths(ruma7_cart *cart) {
    for (int p = 0; p < RUMA7_PATTERN_COUNT; p++) {
        int32_t *chan = cart->music[p];
        int leftmost = -1;
        int longest = 0;
        for (int c = 0; c < 4; c++) {
            if (!channel_on(chan[c])) continue;
            const sfx_record &s = cart->sfx[chan[c]];
            // Looping channels count towards the longest too. When only a looping channel has that
            // length, the search below finds no partner and the pattern stays as it is.
            longest = std::max(longest, sfx_duration(s));
            if (leftmost < 0 && !sfx_loops(s)) leftmost = c;
        }
        // Nothing to do when every sounding channel loops, or when the leftmost non-looping one is
        // already as long as any.
        if (leftmost < 0 || sfx_duration(cart->sfx[chan[leftmost]]) == longest) continue;
        for (int c = 0; c < 4; c++) {
            if (!channel_on(chan[c])) continue;
            const sfx_record &s = cart->sfx[chan[c]];
            if (sfx_loops(s) || sfx_duration(s) != longest) continue;
            // With speed 8 on channel 0 (256) and speed 16 on channel 2 (512), both without loops,
            // the two trade places. c cannot be 0 here: a non-looping channel 0 of the longest
            // duration would have been the leftmost and skipped above.
            std::swap(chan[0], chan[c]);
            char line[64];
            std::snprintf(line, sizeof line, "legacy: pat %d swap chan: %d %d", p, 0, c);
            say(line);
            break;
        }
    }
}

template <typename F> void legacy_each_note(ruma7_cart *cart, F f) {
    for (sfx_record &s : cart->sfx)
        for (sfx_note &n : s.notes)
            f(n);
}

void legacy_prepend_prelude(ruma7_cart *cart) {
    const size_t prelude_length = sizeof PRELUDE - 1;
    const size_t code_length = std::strlen(cart->code);
    // Prelude and kept code together stay within RUMA7_CODE_MAX; what no longer fits is dropped
    // from the end of the cart's own code.
    const size_t keep =
        std::min(code_length, RUMA7_CODE_MAX - std::min<size_t>(prelude_length, RUMA7_CODE_MAX));
    // The old code moves up before the prelude is written over its place; the ranges overlap,
    // hence memmove.
    std::memmove(cart->code + prelude_length, cart->code, keep);
    std::memcpy(cart->code, PRELUDE, prelude_length);
    cart->code[prelude_length + keep] = 0;
}

} // namespace

const char *const LEGACY_PRELUDE = PRELUDE;

// Runs its changes at most once per record. The flag is set before any of them, so a second call
// can neither inject the prelude again nor alter the sound data further.
void apply_legacy_changes(ruma7_cart *cart) {
    if (!cart || cart->legacy_applied) return;
    cart->legacy_applied = 1;
    const int version = cart->version;
    const char *code = cart->code ? cart->code : "";

    // A plain text search, so "@@" inside a string or comment also warns. The code is not changed.
    if (version >= 19 && version <= 23 && std::strstr(code, "@@"))
        cart_service.show_message("warning: possible deprecated @@", WARNING_MS);

    if (version <= 4) {
        legacy_fix_pattern_lengths(cart);
        legacy_each_note(cart, [](sfx_note &n) {
            // Caps waveform 6 at volume 5: a 7 becomes 5, while 5 and below stay.
            if (n.waveform == 6 && n.volume > 5) ruma7_shared_store(n.volume, 5);
        });
        // The prelude goes only to code holding exactly this call, not to every cart of these
        // versions.
        if (cart->code && std::strstr(cart->code, "print(\"vandrel\",98,34,7)")) {
            legacy_prepend_prelude(cart);
            say("legacy: 0.1.1 api injected");
        }
    }
    if (version > 10) return;

    // Carts that use long loops or custom instruments were written with effect 1 meant as such.
    int modern = 0;
    for (const sfx_record &s : cart->sfx)
        if (s.loop_end > 63 || s.loop_start > 63) modern++;
    legacy_each_note(cart, [&](sfx_note &n) { modern += n.custom != 0; });
    if (modern == 0)
        legacy_each_note(cart, [](sfx_note &n) {
            // Clears effect 1 on silent notes only. A single long loop or custom instrument
            // anywhere in the cart keeps this from running for all its notes.
            if (n.effect == 1 && n.volume == 0) ruma7_shared_store(n.effect, 0);
        });
}

namespace {

struct lua_encoding {
    int skip;       // bytes of the byte-order mark
    int unit;       // bytes per character
    bool low_first; // little-endian
};

// Order matters, as the UTF-16 little-endian mark ff fe also begins the UTF-32 one: ff fe 00 00 is
// four-byte units, ff fe 41 00 is two-byte units starting with "A". Without a known mark nothing
// is skipped and bytes are taken singly.
lua_encoding lua_detect_encoding(const uint8_t *b, int n) {
    if (n >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf) return {3, 1, true};
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xfe && b[3] == 0xff) return {4, 4, false};
    if (n >= 2 && b[0] == 0xfe && b[1] == 0xff && !(n >= 4 && b[2] == 0 && b[3] == 0)) return {2, 2, false};
    if (n >= 2 && b[0] == 0xff && b[1] == 0xfe) {
        if (n >= 4 && b[2] == 0 && b[3] == 0) return {4, 4, true};
        return {2, 2, true};
    }
    return {0, 1, true};
}

// Expects c to be at most 0x10ffff and no surrogate, which the caller has sorted out. U+00E9 takes
// the second branch: 0xc0 | 3 and 0x80 | 0x29 give c3 a9.
void put_utf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | c >> 6);
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3f));
        out += char(0x80 | (c >> 6 & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// The file's text as UTF-8: UTF-8 as it is, UTF-16 and UTF-32 decoded; CR LF and CR alone end a
// line as LF does. A NUL character, a broken one (an unpaired surrogate, a value past U+10FFFF)
// and the bytes of a last unit cut short are left out, and *bad says so.
std::string lua_decode_units(const std::vector<uint8_t> &file, bool *bad) {
    const uint8_t *b = file.data();
    const size_t n = file.size();
    const lua_encoding enc = lua_detect_encoding(b, int(std::min<size_t>(n, 4)));
    const size_t unit = size_t(enc.unit);
    std::string out;
    out.reserve(n + 2);
    *bad = (n - std::min<size_t>(n, size_t(enc.skip))) % unit != 0;
    // Assembles one unit in the file's byte order: 41 00 little-endian and 00 41 big-endian both
    // give 0x41. The caller makes sure a whole unit is left at this offset.
    auto unit_at = [&](size_t at) {
        uint32_t v = 0;
        for (size_t k = 0; k < unit; k++) v |= uint32_t(b[at + k]) << (8 * (enc.low_first ? k : unit - 1 - k));
        return v;
    };
    bool after_cr = false;
    for (size_t at = size_t(enc.skip); at + unit <= n; at += unit) {
        uint32_t c = unit_at(at);
        if (unit == 2 && c >= 0xd800 && c < 0xdc00 && at + 2 * unit <= n) {
            const uint32_t low = unit_at(at + unit);
            if (low >= 0xdc00 && low < 0xe000) {
                // The pair d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. The extra
                // step over the low half keeps it from being read again as an unpaired one.
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                at += unit;
            }
        }
        // A character no UTF-16 or UTF-32 text can hold (an unpaired surrogate, a value past
        // U+10FFFF) is broken: left out, as a NUL is.
        if (unit > 1 && ((c >= 0xd800 && c < 0xe000) || c > 0x10ffff)) {
            *bad = true;
            // A dropped character still separates: CR, broken character, LF makes two line ends,
            // not one.
            after_cr = false;
            continue;
        }
        // The CR has already written its newline, so the LF right after it adds nothing: "a\r\nb"
        // becomes "a\nb", while CR CR LF gives two line ends.
        const bool lf_after_cr = after_cr && c == '\n';
        after_cr = c == '\r';
        if (lf_after_cr) continue;
        if (c == '\r') c = '\n';
        if (c == 0) {
            *bad = true;
            continue;
        }
        // Single-byte input is copied without checking that it is well-formed UTF-8; apart from
        // NULs and line ends, its bytes pass unchanged.
        if (unit == 1) out += char(c);
        else put_utf8(out, c);
    }
    return out;
}

} // namespace

ruma7_script_encoding ruma7_script_encoding_of(std::span<const uint8_t> bytes) {
    const lua_encoding e = lua_detect_encoding(bytes.data(), int(std::min<size_t>(bytes.size(), 4)));
    return {e.skip, e.unit};
}

// Builds a cart from script bytes; the caller owns it, and null means no record could be made. The
// optional results are zeroed first, so they are valid on each return.
ruma7_cart *ruma7_cart_from_script(std::span<const uint8_t> file, int *left_out, int *held, int *held_line) {
    if (left_out) *left_out = 0;
    if (held) *held = 0;
    if (held_line) *held_line = 0;
    bool bad = false;
    std::string text = lua_decode_units(std::vector<uint8_t>(file.begin(), file.end()), &bad);
    text += '\n';
    // Room for the text at its present length plus the zero, so the conversion must not make it
    // longer.
    std::vector<char> glyphs(text.size() + 1);
    convert_escaped_to_glyphs(text.c_str(), glyphs.data());

    ruma7_cart *cart = vemo_create_ruma7_cart();
    if (!cart) return nullptr;
    // The code limit counts console characters, after the decoding.
    const size_t length = std::min<size_t>(std::strlen(glyphs.data()), RUMA7_CODE_MAX - 1);
    // Cut when more than line breaks is left out.
    const char *rest = glyphs.data() + length;
    // The newline added above must not count as lost code: a script of exactly RUMA7_CODE_MAX - 1
    // console characters leaves just "\n" over and is not cut.
    const bool cut = std::strspn(rest, "\n") < std::strlen(rest);
    // A cut outranks undecodable characters when both happen, as one value is reported.
    if (left_out) *left_out = cut ? VEMO_ECODE : bad ? VEMO_ETEXT : 0;
    std::memcpy(cart->code, glyphs.data(), length);
    // length is at most RUMA7_CODE_MAX - 1, so the newline still falls within the limit and the
    // zero lands at index RUMA7_CODE_MAX at the latest.
    cart->code[length] = '\n';
    cart->code[length + 1] = 0;
    // Lines whose text the console cannot give back are kept as read, for the writers.
    int first = 0, number = 1;
    for (size_t at = 0; !first && at < text.size(); number++) {
        const size_t end = std::min(text.find('\n', at), text.size());
        // Lines are numbered from 1, which leaves 0 to mean that none was found; the loop ends at
        // the first hit.
        if (!charset_gives_back(text.data() + at, end - at)) first = number;
        at = end + 1;
    }
    // A cut cart keeps no text as read, since that text would hold more than the code does.
    if (first && !cut) {
        if (held) *held = TEXT_HELD_GLYPH;
        if (held_line) *held_line = first;
        text += '\n'; // as the code ends
        ruma7_cart_note_code_as_read(cart, std::move(text));
    }
    return cart;
}

// Null with *refused set to EFBIG means too large. When the file cannot be opened *refused is not
// written, so the caller has to initialise it.
ruma7_cart *load_ruma7_cart_lua(const char *path, int *left_out, int *held, int *refused) {
    if (left_out) *left_out = 0;
    if (held) *held = 0;
    // The file's bytes, to its end: one over TEXT_CART_MAX_BYTES is refused, as a text cart is.
    vemo_file *f = vemo_fopen(path, "rb");
    if (!f) return nullptr;
    std::vector<uint8_t> bytes;
    constexpr size_t CHUNK = 1 << 16;
    // Going on while the size is at or below the limit lets one chunk pass it, which is enough to
    // tell a file that is too long without reading the rest.
    while (bytes.size() <= size_t(TEXT_CART_MAX_BYTES)) {
        const size_t at = bytes.size();
        bytes.resize(at + CHUNK);
        const int got = vemo_fread(bytes.data() + at, 1, int(CHUNK), f);
        // Shrinks the buffer to what arrived; the clamp turns a negative result into 0 bytes.
        bytes.resize(at + size_t(std::clamp(got, 0, int(CHUNK))));
        if (got <= 0) break;
    }
    vemo_fclose(f);
    if (bytes.size() > size_t(TEXT_CART_MAX_BYTES)) {
        errno = EFBIG;
        if (refused) *refused = EFBIG;
        return nullptr;
    }
    return ruma7_cart_from_script(bytes, left_out, held);
}

// Writes "[cart]", two lower-case digits per byte and "[/cart]" without line breaks. Returns 1
// when the source cannot be opened and 2 when the target cannot be created or fully written. At
// most LEGACY_HEX_SOURCE_MAX bytes are taken.
int convert_binary_file_to_hex(const char *source, const char *target) {
    vemo_file *in = vemo_fopen(source, "rb");
    if (!in) return 1;
    std::vector<uint8_t> bytes(LEGACY_HEX_SOURCE_MAX);
    const int n =
        std::clamp(vemo_fread(bytes.data(), 1, LEGACY_HEX_SOURCE_MAX, in), 0, LEGACY_HEX_SOURCE_MAX);
    vemo_fclose(in);
    vemo_file *out = vemo_fopen(target, "wb");
    if (!out) return 2;
    static const char HEX[] = "0123456789abcdef";
    std::vector<char> text;
    // The 13 is the 6 characters of the opening tag and the 7 of the closing one.
    text.reserve(2 * static_cast<size_t>(n) + 13);
    for (char c : std::string_view("[cart]"))
        text.push_back(c);
    for (int i = 0; i < n; i++) {
        text.push_back(HEX[bytes[i] >> 4]);
        text.push_back(HEX[bytes[i] & 15]);
    }
    for (char c : std::string_view("[/cart]"))
        text.push_back(c);
    if (vemo_fwrite(text.data(), 1, static_cast<int>(text.size()), out) != int(text.size())) {
        vemo_fdiscard(out); // the old file stays
        return 2;
    }
    return vemo_fclose(out) >= 0 ? 0 : 2;
}

int convert_hex_to_binary_file(const char *text, const char *path) {
    vemo_file *out = vemo_fopen(path, "wb");
    if (!out) return 1;
    const char *p = text ? text : "";
    // Steps over the opening tag by length, without comparing it; shorter text ends at its zero.
    for (int i = 0; i < 6 && *p; i++)
        p++;
    std::vector<uint8_t> bytes;
    // Ends at the closing bracket, at the end of the text or at a digit without a partner: "3c7["
    // gives the byte 3c and drops the 7. Separators are not skipped, so digits must follow each
    // other directly.
    while (p[0] && p[0] != '[' && p[1] && p[1] != '[') {
        bytes.push_back(static_cast<uint8_t>(ruma7_hex_digit(p[0]) * 16 + ruma7_hex_digit(p[1])));
        p += 2;
    }
    // Text without any pair skips the write and leaves an empty file, which counts as success.
    if (!bytes.empty() && vemo_fwrite(bytes.data(), 1, static_cast<int>(bytes.size()), out) != int(bytes.size())) {
        vemo_fdiscard(out); // the old file stays
        return 1;
    }
    return vemo_fclose(out) >= 0 ? 0 : 1;
}
