// Memory, maths and string bindings.
#include "runtime/api.h"
#include "runtime/bindings.h"
#include "runtime/errors.h"
#include "runtime/slice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cart/data_area.h"
#include "framework/bitmap.h"
#include "framework/fixmath.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "script/lua.h"
#include "script/object.h"
#include "script/state.h"

// "tostr": text of a value; a number's second argument picks hexadecimal or raw forms.
int rk_tostr(lua_State *L) {
    spend_cpu(2);
    const int n = lua_gettop(L);
    if (n < 1) {
        lua_pushstring(L, "");
        return 1;
    }
    char text[64];
    switch (lua_type(L, 1)) {
    case LUA_TSTRING:
        lua_pushvalue(L, 1);
        return 1;
    case LUA_TNUMBER: {
        const uint32_t raw = uint32_t(lua_tonumber(L, 1));
        int flags = 0;
        if (n >= 2) {
            if (lua_type(L, 2) == LUA_TBOOLEAN)
                flags = lua_toboolean(L, 2) ? 1 : 0;
            else
                flags = int(uint32_t(lua_tonumber(L, 2)) >> 16);
        }
        if ((flags & 3) == 3)
            std::snprintf(text, sizeof text, "0x%08x", raw);
        else if (flags & 1)
            std::snprintf(text, sizeof text, "0x%04x.%04x", raw >> 16, raw & 0xffff);
        else if (flags & 2)
            std::snprintf(text, sizeof text, "%d", int32_t(raw));
        else
            ruma7_fixed_to_string(text, lua_Number(raw));
        break;
    }
    case LUA_TBOOLEAN:
        std::snprintf(text, sizeof text, "%s", lua_toboolean(L, 1) ? "true" : "false");
        break;
    default:
        std::snprintf(text, sizeof text, "[%s]", lua_typename(L, lua_type(L, 1)));
        break;
    }
    lua_pushstring(L, text);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Argument helpers.

namespace {

// Integer part of a 16.16 value (toward minus infinity).
constexpr int32_t int_part(fix16 v) { return v >> 16; }
// A whole number as a 16.16 value; outside -32768..32767 only its low 16 bits arrive.
constexpr fix16 from_int(int32_t n) { return fix16(uint32_t(n) << 16); }

// Gives cycles back to the current slice (no check, as the cycle counter allows).
void give_back_cycles(int32_t n) { cpu_cycles_slice = int32_t(uint32_t(cpu_cycles_slice) - uint32_t(n)); }

fix16 arg_number(lua_State *L, int i) { return lua_tonumber(L, i); }
int32_t arg_int(lua_State *L, int i) { return int_part(lua_tonumber(L, i)); }
int32_t fast_int(lua_State *L, int k) { return int_part(api_fast_arg(L, k)); }

// The fast-call form of a two-operand function that gives back its argument count.
template <fix16 (*op)(fix16, fix16)> int fast_binary_refund(lua_State *L) {
    give_back_cycles(L->nargs);
    return op(api_fast_arg(L, 1), api_fast_arg(L, 2));
}

constexpr fix16 raw_and(fix16 a, fix16 b) { return fix16(uint32_t(a) & uint32_t(b)); }
constexpr fix16 raw_or(fix16 a, fix16 b) { return fix16(uint32_t(a) | uint32_t(b)); }
constexpr fix16 raw_xor(fix16 a, fix16 b) { return fix16(uint32_t(a) ^ uint32_t(b)); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Memory.

namespace {

// peek, peek2, peek4: n values of 1, 2 or 4 bytes from addr on, every address wrapping at 16 bits.
int peek_multiple(lua_State *L, int stride) {
    const int given = lua_gettop(L);
    if (given >= 1) give_back_cycles(2);
    int32_t n = 1;
    if (given >= 2) {
        const fix16 count = arg_number(L, 2);
        if (count < 0) return 0;
        n = std::min(int_part(count), int32_t(0x7fff));
        if (n == 0) return 0;
    }
    if (!lua_checkstack(L, n)) {
        ruma7_runtime_error("too many peek results");
        return 0;
    }
    const uint32_t addr = uint32_t(arg_int(L, 1));
    for (int32_t k = 0; k < n; k++) {
        const uint32_t a = addr + uint32_t(k * stride);
        uint32_t v = 0;
        for (int b = 0; b < stride; b++)
            v |= uint32_t(ruma7_peek(&pstate, pstate.ram_cart, int((a + uint32_t(b)) & 0xffff))) << (8 * b);
        if (stride == 1)
            lua_pushnumber(L, from_int(int32_t(v)));
        else if (stride == 2)
            lua_pushnumber(L, from_int(int16_t(v)));
        else
            lua_pushnumber(L, fix16(v));
    }
    spend_cpu(n - 1);
    return n;
}

// One byte of a poke: straight into the screen's pixels when the whole value lies in screen
// memory (screen is then set), else through the general write path.
void poke_byte(uint32_t address, uint32_t value, bool screen) {
    vemo_bitmap *target = pstate.draw_target;
    if (screen && target) {
        const uint32_t a = address & 0xffff;
        pstate.ram[a] = uint8_t(value);
        ruma7_byte_to_pixel_pair(target->pixels + (a - RUMA7_ADDR_SCREEN) * 2, value & 0xff);
        return;
    }
    ruma7_poke(&pstate, pstate.ram_cart, int(address & 0xffff), int(value & 0xff));
}

// poke, poke2, poke4: values from argument 2 on written stride bytes apart, low byte first.
int poke_multiple(lua_State *L, int stride) {
    const int32_t addr = int16_t(uint16_t(fast_int(L, 1)));
    const int given = L->nargs;
    int32_t count = 1;
    if (given >= 2) {
        give_back_cycles(2);
        count = std::min(given - 1, 0x7fff);
    }
    for (int32_t k = 0; k < count; k++) {
        const fix16 v = api_fast_arg(L, k + 2);
        uint32_t bytes;
        if (stride == 1)
            bytes = uint32_t(int_part(v)) & 0xff;
        else if (stride == 2)
            bytes = uint32_t(int_part(v)) & 0xffff;
        else
            bytes = uint32_t(v);
        const int32_t a = addr + k * stride; // before wrapping
        const bool screen = a >= int32_t(RUMA7_ADDR_SCREEN) && a + stride - 1 < int32_t(RUMA7_ADDR_UPPER);
        for (int b = 0; b < stride; b++)
            poke_byte(uint32_t(a + b), bytes >> (8 * b), screen);
    }
    spend_cpu(count - 1);
    return 0;
}

} // namespace

int rk_peek_multiple(lua_State *L) { return peek_multiple(L, 1); }
int rk_peek2_multiple(lua_State *L) { return peek_multiple(L, 2); }
int rk_peek4_multiple(lua_State *L) { return peek_multiple(L, 4); }
int rkf_poke(lua_State *L) { return poke_multiple(L, 1); }
int rkf_poke2(lua_State *L) { return poke_multiple(L, 2); }
int rkf_poke4(lua_State *L) { return poke_multiple(L, 4); }

// "memcpy": dst, src, len; nothing when the addresses are equal or len is below 1.
int rk_memcpy(lua_State *L) {
    const int32_t dst = arg_int(L, 1), src = arg_int(L, 2), len = arg_int(L, 3);
    if (dst == src || len < 1) return 0;
    ruma7_memcpy(&pstate, pstate.ram_cart, dst, src, len);
    spend_cpu((len + 1) / 4);
    return 0;
}

// "memset": dst, value, len; nothing when len is below 1.
int rk_memset(lua_State *L) {
    const int32_t dst = arg_int(L, 1), value = arg_int(L, 2), len = arg_int(L, 3);
    if (len < 1) return 0;
    ruma7_memset(&pstate, pstate.ram_cart, dst, value, len);
    spend_cpu((len + 1) / 4);
    return 0;
}

// "dget": slot i's raw value (0 outside 0..63); an error before cartdata().
int rk_dget(lua_State *L) {
    if (pstate.cart_data_id[0] == 0) {
        ruma7_runtime_error("dget called before cartdata()");
        return 0;
    }
    const int32_t i = arg_int(L, 1);
    lua_pushnumber(L, i >= 0 && i < 64 ? pstate.cart_data_values[i] : 0);
    return 1;
}

// "dset": stores v's raw value into slot i (0..63), the same storage as 0x5e00 + 4 i.
int rk_dset(lua_State *L) {
    if (pstate.cart_data_id[0] == 0) {
        ruma7_runtime_error("dset called before cartdata()");
        return 0;
    }
    const int32_t i = arg_int(L, 1);
    const fix16 v = arg_number(L, 2);
    if (i < 0 || i >= 64) return 0;
    if (pstate.cart_data_values[i] != v) {
        pstate.cart_data_values[i] = v;
        pstate.cart_data_changed = 1;
    }
    for (int b = 0; b < 4; b++) // the RAM image stays in step, as poke4 keeps it
        pstate.ram[RUMA7_ADDR_CART_DATA + 4 * uint32_t(i) + uint32_t(b)] = uint8_t(uint32_t(v) >> (8 * b));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Maths. Fast calls: a missing operand reads 0.

int rkf_flr(lua_State *L) {
    give_back_cycles(L->nargs);
    return fix16(uint32_t(api_fast_arg(L, 1)) & 0xffff0000u);
}

int rkf_ceil(lua_State *L) {
    give_back_cycles(L->nargs);
    return fix16((uint32_t(api_fast_arg(L, 1)) + 0xffffu) & 0xffff0000u);
}

int rkf_sgn(lua_State *L) { return api_fast_arg(L, 1) < 0 ? from_int(-1) : from_int(1); }

int rkf_abs(lua_State *L) {
    const fix16 v = api_fast_arg(L, 1);
    if (v >= 0) return v;
    return v == INT32_MIN ? INT32_MAX : fix16(0u - uint32_t(v));
}

int rkf_min(lua_State *L) {
    const fix16 a = api_fast_arg(L, 1), b = api_fast_arg(L, 2);
    return a < b ? a : b;
}

int rkf_max(lua_State *L) {
    const fix16 a = api_fast_arg(L, 1), b = api_fast_arg(L, 2);
    return b >= a ? b : a;
}

int rkf_mid(lua_State *L) {
    const fix16 a = api_fast_arg(L, 1), b = api_fast_arg(L, 2), c = api_fast_arg(L, 3);
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

int rkf_sqrt(lua_State *L) {
    spend_cpu(6);
    return rk_fsqrt(api_fast_arg(L, 1));
}

int rkf_cos(lua_State *L) { return fcos(api_fast_arg(L, 1)); }
int rkf_sin(lua_State *L) { return fsin(api_fast_arg(L, 1)); }
int rkf_atan2(lua_State *L) { return fatan2(api_fast_arg(L, 1), api_fast_arg(L, 2)); }

int rkf_band(lua_State *L) { return fast_binary_refund<raw_and>(L); }
int rkf_bor(lua_State *L) { return fast_binary_refund<raw_or>(L); }
int rkf_bxor(lua_State *L) { return fast_binary_refund<raw_xor>(L); }
int rkf_shl(lua_State *L) { return fast_binary_refund<ruma7_shl>(L); }
int rkf_shr(lua_State *L) { return fast_binary_refund<ruma7_ashr>(L); }
int rkf_lshr(lua_State *L) { return fast_binary_refund<ruma7_lshr>(L); }
int rkf_rotl(lua_State *L) { return fast_binary_refund<ruma7_rotl>(L); }
int rkf_rotr(lua_State *L) { return fast_binary_refund<ruma7_rotr>(L); }

int rkf_bnot(lua_State *L) {
    give_back_cycles(L->nargs);
    return fix16(~uint32_t(api_fast_arg(L, 1)));
}

int rkf_srand(lua_State *L) {
    ruma7_srand(uint32_t(api_fast_arg(L, 1)) & 0x7fffffffu);
    return 0;
}

// "rnd": a random element of a table, or a number in [0, limit) with limit 1.0 by default.
int rk_rnd(lua_State *L) {
    spend_cpu(4);
    if (lua_type(L, 1) == LUA_TTABLE) {
        const uint32_t len = uint32_t(lua_rawlen(L, 1));
        const uint32_t k = ruma7_random(len << 8) >> 8;
        lua_rawgeti(L, 1, int(k + 1));
        return 1;
    }
    const fix16 limit = lua_gettop(L) >= 1 ? arg_number(L, 1) : from_int(1);
    lua_pushnumber(L, fix16(ruma7_random(uint32_t(limit))));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Strings.

namespace {

// The engine's number reader on len bytes of text (copied so the reader stops at its end).
bool read_number(const char *s, size_t len, fix16 *out) {
    const std::string text(s, len);
    return luaO_str2d(text.c_str(), len, out) != 0;
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

} // namespace

// "tonum": a number from a string (decimal, hexadecimal or raw forms by format bits), a
// boolean, or a number unchanged; nothing for other values or unreadable text.
int rk_tonum(lua_State *L) {
    const int32_t format = lua_gettop(L) >= 2 ? arg_int(L, 2) : 0;
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
        lua_pushvalue(L, 1);
        return 1;
    case LUA_TBOOLEAN:
        lua_pushnumber(L, !lua_toboolean(L, 1) ? 0 : (format & 2) ? 1 : from_int(1));
        return 1;
    case LUA_TSTRING:
        break;
    default:
        return 0;
    }
    spend_cpu(2);
    size_t len = 0;
    const char *s = lua_tolstring(L, 1, &len);
    switch (format & 3) {
    case 1:
    case 3: {
        // Each digit shifts the earlier ones 4 bits up, so only the last eight can stay in the 32
        // bits: reading from there gives the same value in constant time whatever the length.
        uint32_t v = 0;
        for (size_t i = len > 8 ? len - 8 : 0; i < len; i++)
            v = (v << 4) + uint32_t(hex_digit(static_cast<unsigned char>(s[i])));
        lua_pushnumber(L, fix16((format & 3) == 1 ? v << 16 : v));
        return 1;
    }
    case 2: {
        // A decimal whole number as the raw value; no leading number reads 0. Its low 32 bits.
        const long n = std::strtol(s, nullptr, 10);
        lua_pushnumber(L, fix16(uint32_t(static_cast<unsigned long>(n))));
        return 1;
    }
    default: {
        // The engine's reader on the whole string as it is (ends with a zero byte): no copy.
        fix16 v = 0;
        if (luaO_str2d(s, len, &v)) {
            lua_pushnumber(L, v);
            return 1;
        }
        if (format & 4) {
            lua_pushnumber(L, 0);
            return 1;
        }
        return 0;
    }
    }
}

// "chr": one byte per argument (low 8 bits of its integer part).
int rk_chr(lua_State *L) {
    const int n = lua_gettop(L);
    std::string text(size_t(n), '\0');
    for (int i = 1; i <= n; i++)
        text[size_t(i - 1)] = char(uint8_t(arg_int(L, i)));
    spend_cpu(n);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// "ord": n character codes of s from position i (1-based); nil outside the string.
int rk_ord(lua_State *L) {
    const int given = lua_gettop(L);
    size_t len = 0;
    const char *s = given >= 1 ? lua_tolstring(L, 1, &len) : nullptr;
    const int32_t i = given >= 2 ? arg_int(L, 2) : 1;
    int32_t n = 1;
    if (given >= 3) {
        const fix16 count = arg_number(L, 3);
        if (count < from_int(1)) return 0;
        n = int_part(count);
    }
    if (!lua_checkstack(L, n)) {
        ruma7_runtime_error("too many ord results");
        return 0;
    }
    spend_cpu(n);
    for (int32_t k = 0; k < n; k++) {
        const int64_t pos = int64_t(i) + k;
        if (s && pos >= 1 && pos <= int64_t(len))
            lua_pushnumber(L, from_int(static_cast<unsigned char>(s[pos - 1])));
        else
            lua_pushnil(L);
    }
    return n;
}

// "sub": characters start..end of s (1-based, inclusive, negative counting from the end).
int rk_sub(lua_State *L) {
    const int given = lua_gettop(L);
    size_t size = 0;
    const char *s = given >= 1 ? lua_tolstring(L, 1, &size) : nullptr;
    if (!s) return 0;
    const int64_t len = int64_t(size);
    int64_t start = given >= 2 ? arg_int(L, 2) : 1;
    if (start < 0) start += len + 1;
    int64_t end = len;
    if (given >= 3 && lua_type(L, 3) == LUA_TNUMBER) {
        end = arg_int(L, 3);
        if (end < 0) end += len + 1;
    }
    if (start > len || end < start || end <= 0) {
        lua_pushstring(L, "");
        return 1;
    }
    start = std::clamp<int64_t>(start, 1, len);
    end = std::min(end, len);
    const size_t n = size_t(end - start + 1);
    spend_cpu(int(n / 2));
    lua_pushlstring(L, s + (start - 1), n);
    return 1;
}

// "split": a table of the pieces of s, cut at a separator character or into pieces of a size;
// pieces that read as numbers become numbers unless convert is false.
int rk_split(lua_State *L) {
    const int given = lua_gettop(L);
    size_t size = 0;
    const char *s = given >= 1 ? lua_tolstring(L, 1, &size) : nullptr;
    if (!s) return 0;
    const bool convert = given < 3 || lua_toboolean(L, 3);
    spend_cpu(int(std::min<size_t>(size, INT32_MAX)));
    lua_newtable(L);
    const int table = lua_gettop(L);
    int index = 1;
    if (given >= 2 && lua_type(L, 2) == LUA_TNUMBER) {
        const size_t piece = size_t(std::max<int64_t>(std::min<int64_t>(arg_int(L, 2), int64_t(size)), 1));
        for (size_t at = 0; at < size; at += piece) {
            const size_t n = std::min(piece, size - at);
            const std::string text(s + at, n);
            fix16 v = 0;
            if (convert && luaO_str2d(text.c_str(), std::strlen(text.c_str()), &v))
                lua_pushnumber(L, v);
            else
                lua_pushlstring(L, text.data(), n);
            lua_rawseti(L, table, index++);
        }
        return 1;
    }
    size_t sep_len = 0;
    const char *sep_text = given >= 2 ? lua_tolstring(L, 2, &sep_len) : nullptr;
    if (sep_text && sep_len == 0) {
        for (size_t at = 0; at < size; at++) {
            const char c = s[at];
            if (convert && c >= '0' && c <= '9')
                lua_pushnumber(L, from_int(c - '0'));
            else
                lua_pushlstring(L, s + at, 1);
            lua_rawseti(L, table, index++);
        }
        return 1;
    }
    const char sep = sep_text && sep_len <= 256 ? sep_text[0] : ',';
    size_t from = 0;
    for (;;) {
        size_t to = from;
        while (to < size && s[to] != sep)
            to++;
        fix16 v = 0;
        if (convert && read_number(s + from, to - from, &v))
            lua_pushnumber(L, v);
        else
            lua_pushlstring(L, s + from, to - from);
        lua_rawseti(L, table, index++);
        if (to >= size) break;
        from = to + 1;
    }
    return 1;
}
