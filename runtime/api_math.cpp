// Memory, maths and string bindings.
#include "runtime/bindings.h"
#include "runtime/runtime.h"

#include <cstdio>

#include "hardware/console_state.h"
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
            if (lua_type(L, 2) == LUA_TBOOLEAN) flags = lua_toboolean(L, 2) ? 1 : 0;
            else flags = int(uint32_t(lua_tonumber(L, 2)) >> 16);
        }
        if ((flags & 3) == 3) std::snprintf(text, sizeof text, "0x%08x", raw);
        else if (flags & 1) std::snprintf(text, sizeof text, "0x%04x.%04x", raw >> 16, raw & 0xffff);
        else if (flags & 2) std::snprintf(text, sizeof text, "%d", int32_t(raw));
        else ruma7_fixed_to_string(text, lua_Number(raw));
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

// Not built yet: each does nothing (a fast call still gives its single number, 0).
int rk_tonum(lua_State *) { return 0; }
int rk_memcpy(lua_State *) { return 0; }
int rk_memset(lua_State *) { return 0; }
int rk_rnd(lua_State *) { return 0; }
int rkf_srand(lua_State *) { return 0; }
int rkf_ceil(lua_State *) { return 0; }
int rkf_sgn(lua_State *) { return 0; }
int rkf_abs(lua_State *) { return 0; }
int rkf_mid(lua_State *) { return 0; }
int rkf_cos(lua_State *) { return 0; }
int rkf_sin(lua_State *) { return 0; }
int rkf_sqrt(lua_State *) { return 0; }
int rkf_atan2(lua_State *) { return 0; }
int rkf_bnot(lua_State *) { return 0; }
int rkf_flr(lua_State *) { return 0; }
int rkf_band(lua_State *) { return 0; }
int rkf_bor(lua_State *) { return 0; }
int rkf_bxor(lua_State *) { return 0; }
int rkf_shl(lua_State *) { return 0; }
int rkf_shr(lua_State *) { return 0; }
int rkf_lshr(lua_State *) { return 0; }
int rkf_rotl(lua_State *) { return 0; }
int rkf_rotr(lua_State *) { return 0; }
int rkf_min(lua_State *) { return 0; }
int rkf_max(lua_State *) { return 0; }
int rk_peek_multiple(lua_State *) { return 0; }
int rk_peek2_multiple(lua_State *) { return 0; }
int rk_peek4_multiple(lua_State *) { return 0; }
int rkf_poke(lua_State *) { return 0; }
int rkf_poke2(lua_State *) { return 0; }
int rkf_poke4(lua_State *) { return 0; }
int rk_dget(lua_State *) { return 0; }
int rk_dset(lua_State *) { return 0; }
int rk_sub(lua_State *) { return 0; }
int rk_chr(lua_State *) { return 0; }
int rk_ord(lua_State *) { return 0; }
int rk_split(lua_State *) { return 0; }
