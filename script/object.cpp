// Values and numbers: character classes, number text in both directions, the operator codes,
// formatted messages, short source names and the small encodings.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/services.h"
#include "script/error.h"
#include "script/gc.h"
#include "script/object.h"
#include "script/state.h"
#include "script/strings.h"

// Computes with script numbers, held as 32-bit 16.16 patterns, and turns them into text and back.
// The shared data is constant: a character-class table that steers the number reader and a
// bit-length table behind the logarithm. Reading picks hexadecimal, binary or decimal by the
// letters found in the text and keeps the low 32 bits of the scaled value. Writing fills a
// caller's buffer; the message formatter uses it for %d and %f, then pushes one finished string on
// the Lua stack. No state is kept here between calls.
const lua_Value luaO_nilobject_ = {0};

// ---------------------------------------------------------------------------------------------
// Character classes.
namespace {
constexpr std::array<lu_byte, 257> make_ctype() {
    std::array<lu_byte, 257> t{};
    for (int c = 0; c < 256; c++) {
        lu_byte m = 0;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') m |= LUA_CT_ALPHA;
        if (c >= '0' && c <= '9') m |= LUA_CT_DIGIT | LUA_CT_XDIGIT;
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) m |= LUA_CT_XDIGIT;
        if (c >= 0x20 && c <= 0x7E) m |= LUA_CT_PRINT;
        if ((c >= 0x09 && c <= 0x0D) || c == 0x20) m |= LUA_CT_SPACE;
        // The shift by one leaves entry 0 at zero, so lisctype(-1, mask) is false without a
        // separate test for end of stream.
        t[size_t(c) + 1] = m;
    }
    return t;
}
constexpr auto ctype_table = make_ctype();
} // namespace

extern const lu_byte luai_ctype_[257];
// A built-in array cannot be initialised from a std::array, so the macros spell out each element:
// 4 x 64 + 1 = 257. The elements are constants, so the table is ready before any dynamic
// initialiser runs.
const lu_byte luai_ctype_[257] = {
#define C(i) ctype_table[i]
#define C8(i) C(i), C(i + 1), C(i + 2), C(i + 3), C(i + 4), C(i + 5), C(i + 6), C(i + 7)
#define C64(i) C8(i), C8(i + 8), C8(i + 16), C8(i + 24), C8(i + 32), C8(i + 40), C8(i + 48), C8(i + 56)
    C64(0), C64(64), C64(128), C64(192), C(256)
#undef C64
#undef C8
#undef C
};

// ---------------------------------------------------------------------------------------------
// Small encodings.

int luaO_int2fb(unsigned int x) {
    if (x < 8) return int(x);
    int e = 0;
    // Each halving rounds up, so the decoded size is never below x. For 100 the steps are 50, 25,
    // 13 with e = 3; the result is (4 << 3) | 5 = 37, which luaO_fb2int turns into 13 << 3 = 104.
    while (x >= 16) {
        x = (x + 1) >> 1;
        e++;
    }
    // The exponent is stored plus one, since 0 marks a plain value below 8. The leading 1 of the
    // four-bit mantissa is implied, which is why 8 is subtracted here and added back when
    // decoding.
    return ((e + 1) << 3) | int(x - 8);
}

int luaO_fb2int(int x) {
    int e = (x >> 3) & 0x1F;
    if (e == 0) return x;
    // The largest encodings do not fit an int; they are far beyond any table limit anyway.
    uint64_t v = uint64_t((x & 7) + 8) << (e - 1);
    return v > uint64_t(MAX_INT) ? MAX_INT : int(v);
}

namespace {
// Bit length of each byte value: the ceiling of log2(i + 1).
constexpr std::array<lu_byte, 256> make_log2() {
    std::array<lu_byte, 256> t{};
    for (int i = 0; i < 256; i++) {
        int n = 0;
        while ((i >> n) != 0) n++;
        t[size_t(i)] = lu_byte(n);
    }
    return t;
}
constexpr auto log_2 = make_log2();
} // namespace

int luaO_ceillog2(unsigned int x) {
    int l = 0;
    // Exact powers of two need the decrement: 1024 becomes 1023 and gives 8 + log_2[3] = 10, while
    // 1025 stays at 1024 and gives 8 + log_2[4] = 11.
    x--;
    while (x >= 256) {
        l += 8;
        x >>= 8;
    }
    return l + log_2[x];
}

int luaO_hexavalue(int c) {
    if (lisdigit(c)) return c - '0';
    // Setting bit 0x20 folds upper case into lower, and 'a' is 97, so it yields 10. Nothing is
    // checked: the caller must have tested the character as a digit first.
    return (c | 0x20) - 87;
}

// ---------------------------------------------------------------------------------------------
// Operators.

lua_Number luaO_arith(int op, lua_Number v1, lua_Number v2) {
    // Unsigned copies make addition, subtraction and negation wrap modulo 2^32, where signed
    // overflow would be undefined. Both operands share one scale, so the raw patterns add
    // directly.
    const uint32_t a = uint32_t(v1), b = uint32_t(v2);
    switch (op) {
    case LUA_OPADD: return lua_Number(a + b);
    case LUA_OPSUB: return lua_Number(a - b);
    case LUA_OPMUL: return rk_fmul(v1, v2);
    case LUA_OPDIV: return rk_fdiv(v1, v2);
    case LUA_OPMOD: return rk_fmod(v1, v2);
    case LUA_OPPOW: return rk_fpow(v1, v2);
    case LUA_OPBAND: return lua_Number(a & b);
    case LUA_OPBOR: return lua_Number(a | b);
    case LUA_OPBXOR: return lua_Number(a ^ b);
    case LUA_OPSHL: return ruma7_shl(v1, v2);
    case LUA_OPSHR: return ruma7_ashr(v1, v2);
    case LUA_OPLSHR: return ruma7_lshr(v1, v2);
    case LUA_OPROTL: return ruma7_rotl(v1, v2);
    case LUA_OPROTR: return ruma7_rotr(v1, v2);
    // The fraction bits flip too: the complement of 0 is the pattern 0xFFFFFFFF, which is -1/65536
    // and not -1.
    case LUA_OPBNOT: return lua_Number(~a);
    case LUA_OPIDIV: return luaO_idiv(v1, v2);
    case LUA_OPPEEK: return script_service.peek_1(v1);
    case LUA_OPPEEK2: return script_service.peek_2(v1);
    case LUA_OPPEEK4: return script_service.peek_4(v1);
    case LUA_OPUNM: return lua_Number(0u - a);
    default: return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Text to number.

namespace {

bool has_char(const char *s, size_t len, char a, char b) {
    return std::memchr(s, a, len) != nullptr || std::memchr(s, b, len) != nullptr;
}

// The "0x" (radix 16) and "0b" (radix 2) forms: whole part keeps its low 16 bits, the fraction
// takes its first 4 hex or 16 binary digits.
int read_radix(const char *s, size_t len, lua_Number *result, int radix) {
    const char *p = s;
    const char *const e = s + len;
    const char mark = radix == 16 ? 'x' : 'b';
    const int bits = radix == 16 ? 4 : 1;
    const int frac_digits = 16 / bits;
    auto is_digit = [radix](char c) {
        return radix == 16 ? lisxdigit(static_cast<unsigned char>(c)) : (c == '0' || c == '1');
    };
    while (p < e && lisspace(static_cast<unsigned char>(*p))) p++;
    bool neg = false;
    if (p < e && (*p == '-' || *p == '+')) neg = *p++ == '-';
    // The length test comes first so that p[1] is not read beyond the text. Setting 0x20 accepts
    // "0X" and "0B" as well.
    if (e - p < 2 || p[0] != '0' || (p[1] | 0x20) != mark) return 0;
    p += 2;
    uint32_t whole = 0, frac = 0;
    bool any = false;
    for (; p < e && is_digit(*p); p++) {
        whole = whole * uint32_t(radix) + uint32_t(luaO_hexavalue(static_cast<unsigned char>(*p)));
        any = true;
    }
    if (p < e && *p == '.') {
        p++;
        int used = 0;
        for (; p < e && is_digit(*p); p++) {
            // Digits beyond the precision are still consumed, so they are dropped instead of
            // making the text invalid.
            if (used < frac_digits) {
                frac = frac * uint32_t(radix) + uint32_t(luaO_hexavalue(static_cast<unsigned char>(*p)));
                used++;
            }
            any = true;
        }
        // Moves a short fraction up to the top of its 16 bits: in "0x1.8" one digit was used, so 8
        // << 12 = 0x8000 and the value is 0x18000, or 1.5.
        frac <<= bits * (frac_digits - used);
    }
    // At least one digit is needed on either side of the point: "0x.8" passes, "0x" and "0x." do
    // not.
    if (!any) return 0;
    if (p < e && (*p == 'p' || *p == 'P')) return 0;
    while (p < e && lisspace(static_cast<unsigned char>(*p))) p++;
    if (p != e) return 0;
    // The fraction has at most 16 bits, so the sum cannot carry into the whole part. The sign is
    // applied afterwards to the complete pattern.
    uint32_t v = (whole << 16) + frac;
    if (neg) v = 0u - v;
    *result = lua_Number(v);
    return 1;
}

} // namespace

int luaO_str2d(const char *s, size_t len, lua_Number *result) {
    if (has_char(s, len, 'n', 'N')) return 0; // no inf, nan
    // Hexadecimal must be tested before binary, because b is also a hexadecimal digit: "0x1b"
    // contains both letters.
    if (has_char(s, len, 'x', 'X')) return read_radix(s, len, result, 16);
    if (has_char(s, len, 'b', 'B')) return read_radix(s, len, result, 2);
    char *end = nullptr;
    const double d = std::strtod(s, &end);
    if (end == s) return 0;
    // d x 65536 truncated to 64 bits (clamped to that range), then its low 32 bits.
    const double x = d * 65536.0;
    // The clamps below keep the double-to-integer cast defined. Values beyond the 16.16 range
    // wrap: 65537 scales to 0x100010000 and keeps 0x00010000, which is 1.
    int64_t i;
    if (x >= 9223372036854775808.0)
        i = INT64_MAX;
    else if (x < -9223372036854775808.0)
        i = INT64_MIN;
    else
        i = static_cast<int64_t>(x);
    *result = lua_Number(static_cast<uint32_t>(static_cast<uint64_t>(i)));
    while (lisspace(static_cast<unsigned char>(*end))) end++;
    // Trailing text or an embedded zero byte stops short of the end and gives 0. The result has
    // been written by then, so callers must go by the return value.
    return end == s + len;
}

// ---------------------------------------------------------------------------------------------
// Number to text.

int ruma7_fixed_to_string(char *buff, lua_Number v) {
    const double x = v / 65536.0;
    char t[64];
    std::snprintf(t, sizeof t, "%0.5f", x);
    // Within 0.0001 of a whole number: print the whole number.
    if (std::strstr(t, ".9999") || std::strstr(t, ".0000"))
        std::snprintf(t, sizeof t, "%0.3f", x);
    else
        std::snprintf(t, sizeof t, "%0.4f", x);
    size_t n = std::strlen(t);
    while (n > 0 && t[n - 1] == '0') n--;
    // The point also stops the zero trimming above: 10 is printed as "10.000", shrinks to "10."
    // and ends as "10", keeping its own zero.
    if (n > 0 && t[n - 1] == '.') n--;
    t[n] = '\0';
    std::memcpy(buff, t, n + 1);
    return int(n);
}

// ---------------------------------------------------------------------------------------------
// Formatted messages.

const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
    std::string out;
    for (;;) {
        const char *e = std::strchr(fmt, '%');
        if (e == nullptr) break;
        out.append(fmt, size_t(e - fmt));
        switch (e[1]) {
        case 's': {
            const char *s = va_arg(argp, const char *);
            out += s ? s : "(null)";
            break;
        }
        case 'c': out += char(va_arg(argp, int)); break;
        case 'd':
        case 'f': {
            char buff[RUMA7_NUMBER_TEXT_SIZE];
            // The argument is a raw 16.16 pattern: 3 << 16 prints as "3", whereas a plain 3 would
            // print as "0". Plain integers belong to %i.
            ruma7_fixed_to_string(buff, lua_Number(va_arg(argp, int)));
            out += buff;
            break;
        }
        case 'i': {
            char buff[16];
            std::snprintf(buff, sizeof buff, "%d", va_arg(argp, int));
            out += buff;
            break;
        }
        case 'p': {
            // The whole address: two live objects never print alike.
            char buff[32];
            const uintptr_t p = reinterpret_cast<uintptr_t>(va_arg(argp, void *));
            std::snprintf(buff, sizeof buff, "0x%llx", static_cast<unsigned long long>(p));
            out += buff;
            break;
        }
        case '%': out += '%'; break;
        // A lone percent sign at the end of the format also lands here, with the terminator as its
        // character, so the step of two below does not run past the end.
        default: luaG_runerror(L, "invalid option '%%%c' to 'lua_pushfstring'", e[1]);
        }
        fmt = e + 2;
    }
    out += fmt;
    TString *ts = luaS_newlstr(L, out.data(), out.size());
    setsvalue2s(L, L->top, ts);
    incr_top(L);
    // The text belongs to the string object, so the pointer is good only while that string stays
    // reachable, at first through its stack slot.
    return getstr(ts);
}

const char *luaO_pushfstring(lua_State *L, const char *fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char *msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return msg;
}

// ---------------------------------------------------------------------------------------------
// Short source names.

void luaO_chunkid(char *out, const char *source, size_t bufflen) {
    // Without this test bufflen - 1 would wrap to a huge size in the copies below.
    if (bufflen == 0) return;
    const size_t l = std::strlen(source);
    if (*source == '=') {
        // Here an overlong name loses its end; the '@' form below loses its beginning.
        const size_t n = std::min(l - 1, bufflen - 1);
        std::memcpy(out, source + 1, n);
        out[n] = '\0';
    } else if (*source == '@') {
        if (l - 1 <= bufflen - 1) {
            std::memcpy(out, source + 1, l);
        } else if (bufflen >= 4) {
            std::memcpy(out, "...", 3);
            // Three dots and the terminator take 4 bytes. With bufflen 10, "@carts/demo.lua" keeps
            // 6 characters and becomes "...mo.lua".
            const size_t keep = bufflen - 4;
            std::memcpy(out + 3, source + l - keep, keep + 1);
        } else {
            out[0] = '\0';
        }
    } else {
        static const char pre[] = "[string \"";
        static const char post[] = "\"]";
        static const char dots[] = "...";
        if (bufflen < 16) { // no room for the frame
            out[0] = '\0';
            return;
        }
        // The frame costs 9 bytes before the text, 3 for the dots, 2 after it and 1 for the
        // terminator, 15 in all. A buffer of 60 therefore leaves 45 for the source.
        const size_t room = bufflen - 15;
        const char *nl = std::strchr(source, '\n');
        std::string t = pre;
        if (l < room && nl == nullptr) {
            t.append(source, l);
        } else {
            // Only the first line is shown, and a cut at a newline gets dots even when the text
            // would fit: "x=1\ny=2" becomes [string "x=1..."].
            size_t n = nl ? size_t(nl - source) : l;
            if (n > room) n = room;
            t.append(source, n);
            t += dots;
        }
        t += post;
        std::memcpy(out, t.c_str(), t.size() + 1);
    }
}
