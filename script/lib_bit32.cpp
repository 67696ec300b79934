// The bit32 library (never opened for carts). Operands are the integer parts of numbers taken
// as unsigned 32-bit values; results are whole numbers, so only their low 16 bits survive.
#include "script/auxlib.h"
#include "script/lualib.h"

namespace {

constexpr int LUA_NBITS = 32;
constexpr uint32_t ALLONES = 0xFFFFFFFFu;

// The low n bits set (1 <= n <= 32).
constexpr uint32_t mask(int n) { return ~((ALLONES << (n - 1)) << 1); }

int pushresult(lua_State *L, uint32_t r) {
    lua_pushunsigned(L, r);
    return 1;
}

uint32_t andaux(lua_State *L) {
    const int n = lua_gettop(L);
    uint32_t r = ALLONES;
    for (int i = 1; i <= n; i++) r &= luaL_checkunsigned(L, i);
    return r;
}

int b_and(lua_State *L) { return pushresult(L, andaux(L)); }

int b_test(lua_State *L) {
    lua_pushboolean(L, andaux(L) != 0);
    return 1;
}

int b_or(lua_State *L) {
    const int n = lua_gettop(L);
    uint32_t r = 0;
    for (int i = 1; i <= n; i++) r |= luaL_checkunsigned(L, i);
    return pushresult(L, r);
}

int b_xor(lua_State *L) {
    const int n = lua_gettop(L);
    uint32_t r = 0;
    for (int i = 1; i <= n; i++) r ^= luaL_checkunsigned(L, i);
    return pushresult(L, r);
}

int b_not(lua_State *L) { return pushresult(L, ~luaL_checkunsigned(L, 1)); }

// Shifts left for a positive displacement, right for a negative one; 32 or more gives 0.
int shift(lua_State *L, uint32_t r, lua_Integer i) {
    if (i < 0) {
        i = -i;
        r = (i >= LUA_NBITS) ? 0 : r >> i;
    } else {
        r = (i >= LUA_NBITS) ? 0 : r << i;
    }
    return pushresult(L, r);
}

int b_lshift(lua_State *L) { return shift(L, luaL_checkunsigned(L, 1), luaL_checkinteger(L, 2)); }
int b_rshift(lua_State *L) { return shift(L, luaL_checkunsigned(L, 1), -luaL_checkinteger(L, 2)); }

int b_arshift(lua_State *L) {
    const uint32_t r = luaL_checkunsigned(L, 1);
    const lua_Integer i = luaL_checkinteger(L, 2);
    if (i < 0 || !(r & 0x80000000u)) return shift(L, r, -i);
    if (i >= LUA_NBITS) return pushresult(L, ALLONES);
    return pushresult(L, (r >> i) | ~(ALLONES >> i)); // the sign bit fills in
}

int rotate(lua_State *L, lua_Integer i) {
    const uint32_t r = luaL_checkunsigned(L, 1);
    const int n = int(uint32_t(i) & (LUA_NBITS - 1));
    return pushresult(L, n == 0 ? r : (r << n) | (r >> (LUA_NBITS - n)));
}

int b_lrot(lua_State *L) { return rotate(L, luaL_checkinteger(L, 2)); }
int b_rrot(lua_State *L) { return rotate(L, -luaL_checkinteger(L, 2)); }

// The field and width arguments at farg and farg + 1; returns the field, the width in *width.
int fieldargs(lua_State *L, int farg, int *width) {
    const lua_Integer f = luaL_checkinteger(L, farg);
    const lua_Integer w = luaL_optinteger(L, farg + 1, 1);
    luaL_argcheck(L, 0 <= f, farg, "field cannot be negative");
    luaL_argcheck(L, 0 < w, farg + 1, "width must be positive");
    if (f + w > LUA_NBITS) luaL_error(L, "trying to access non-existent bits");
    *width = int(w);
    return int(f);
}

int b_extract(lua_State *L) {
    const uint32_t r = luaL_checkunsigned(L, 1);
    int w;
    const int f = fieldargs(L, 2, &w);
    return pushresult(L, (r >> f) & mask(w));
}

int b_replace(lua_State *L) {
    const uint32_t r = luaL_checkunsigned(L, 1);
    uint32_t v = luaL_checkunsigned(L, 2);
    int w;
    const int f = fieldargs(L, 3, &w);
    const uint32_t m = mask(w);
    v &= m;
    return pushresult(L, (r & ~(m << f)) | (v << f));
}

const luaL_Reg bitlib[] = {
    {"arshift", b_arshift}, {"band", b_and},       {"bnot", b_not},       {"bor", b_or},
    {"bxor", b_xor},       {"btest", b_test},     {"extract", b_extract}, {"lrotate", b_lrot},
    {"lshift", b_lshift},  {"replace", b_replace}, {"rrotate", b_rrot},   {"rshift", b_rshift},
    {nullptr, nullptr},
};

} // namespace

int luaopen_bit32(lua_State *L) {
    luaL_newlib(L, bitlib);
    return 1;
}
