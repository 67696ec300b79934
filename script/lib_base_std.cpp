// The rest of the base library, as Lua 5.2 has it with 16.16 numbers: print, pcall, xpcall,
// error, load, loadfile, dofile, tonumber, collectgarbage and the library table. No state of
// the player registers them; carts get the base functions of lib_base.cpp.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/standard_streams.h"
#include "script/auxlib.h"
#include "script/lualib.h"
#include "script/value.h"

namespace {

// Stack slot where load keeps the piece its reader function returned.
constexpr int RESERVEDSLOT = 5;

// lua_load calls this repeatedly for the next piece of source; a null pointer with size 0 ends the
// chunk. It relies on luaB_load having put the reader function in slot 1 and extended the stack to
// RESERVEDSLOT.
const char *generic_reader(lua_State *L, void *, size_t *size) {
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    // Parking the piece in a fixed slot keeps the string from being collected while the parser
    // still reads its bytes; the next piece replaces it.
    lua_replace(L, RESERVEDSLOT);
    return lua_tolstring(L, RESERVEDSLOT, size);
}

// The loaded function (with the value at envidx as its first upvalue when envidx is not 0), or
// nil and the message.
int load_aux(lua_State *L, int status, int envidx) {
    if (status == LUA_OK) {
        if (envidx != 0) {
            lua_pushvalue(L, envidx);
            // lua_setupvalue pops the value only when it succeeds. For a function without upvalues
            // the pop is done here, so that the function is on top again.
            if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
        }
        return 1;
    }
    lua_pushnil(L);
    // The error message is already on top, so the nil is moved beneath it to give the order nil,
    // message.
    lua_insert(L, -2);
    return 2;
}

// Slot 1 must be expendable: luaB_pcall reserves it with a nil and luaB_xpcall keeps its handler
// there. Overwriting it puts the boolean in front of the results, so a call that returned 7 leaves
// true, 7 and a count of 2.
int finishpcall(lua_State *L, int status) {
    if (!lua_checkstack(L, 1)) { // no room for the boolean
        lua_settop(L, 0);
        lua_pushboolean(L, 0);
        lua_pushstring(L, "stack overflow");
        return 2;
    }
    lua_pushboolean(L, status);
    lua_replace(L, 1); // the slot made for it
    return lua_gettop(L);
}

// Runs in place of the rest of luaB_pcall or luaB_xpcall when the called function yielded. The
// context status is then LUA_YIELD if the call finished normally and an error code if it failed,
// hence the comparison with LUA_YIELD rather than LUA_OK.
int pcallcont(lua_State *L) {
    const int status = lua_getctx(L, nullptr);
    return finishpcall(L, status == LUA_YIELD);
}

// Slot 1 holds the file name and everything above it is a result of the chunk. Used both directly
// and as the continuation after a yield.
int dofilecont(lua_State *L) { return lua_gettop(L) - 1; }

const luaL_Reg base_funcs[] = {
    {"assert", luaB_assert},
    {"collectgarbage", luaB_collectgarbage},
    {"dofile", luaB_dofile},
    {"error", luaB_error},
    {"getmetatable", luaB_getmetatable},
    {"ipairs", luaB_ipairs},
    {"loadfile", luaB_loadfile},
    {"load", luaB_load},
    {"next", luaB_next},
    {"pairs", luaB_pairs},
    {"pcall", luaB_pcall},
    {"print", luaB_print},
    {"rawequal", luaB_rawequal},
    {"rawlen", luaB_rawlen},
    {"rawget", luaB_rawget},
    {"rawset", luaB_rawset},
    {"select", luaB_select},
    {"setmetatable", luaB_setmetatable},
    {"tonumber", luaB_tonumber},
    {"tostring", luaB_tostring},
    {"type", luaB_type},
    {"xpcall", luaB_xpcall},
    {nullptr, nullptr},
};

} // namespace

int luaB_print(lua_State *L) {
    const int n = lua_gettop(L);
    // The global is looked up at each print, so a script that replaces tostring changes what is
    // printed.
    lua_getglobal(L, "tostring");
    std::string line;
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, -1); // tostring
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t l;
        const char *s = lua_tolstring(L, -1, &l);
        if (s == nullptr) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) line += '\t';
        // Appending by length keeps embedded zero bytes, and it happens before the pop because the
        // stack slot is what keeps the string alive.
        line.append(s, l);
        lua_pop(L, 1);
    }
    line += '\n';
    // The line is written in one piece at the end, so nothing is printed if converting an argument
    // raises an error.
    vemo_write_stdout(line.data(), line.size());
    return 0;
}

int luaB_pcall(lua_State *L) {
    luaL_checkany(L, 1);
    lua_pushnil(L);
    lua_insert(L, 1); // room for the status
    // The two slots subtracted are the status placeholder and the function: pcall(f, 1, 2) has
    // four slots here and passes 2 arguments.
    const int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, pcallcont);
    return finishpcall(L, status == LUA_OK);
}

int luaB_xpcall(lua_State *L) {
    const int n = lua_gettop(L);
    luaL_argcheck(L, n >= 2, 2, "value expected");
    // Reorders the stack from function, handler, arguments to handler, function, arguments. The
    // handler must lie below the function, at index 1, since the call consumes the function and
    // everything above it.
    lua_pushvalue(L, 1); // the function
    lua_copy(L, 2, 1);   // the handler below it
    lua_replace(L, 2);
    const int status = lua_pcallk(L, n - 2, LUA_MULTRET, 1, 0, pcallcont);
    return finishpcall(L, status == LUA_OK);
}

int luaB_error(lua_State *L) {
    const int level = luaL_optint(L, 2, 1);
    lua_settop(L, 1);
    // Only strings and numbers get a position prefix; other values, and calls with level 0, raise
    // the value unchanged.
    if (lua_isstring(L, 1) && level > 0) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int luaB_load(lua_State *L) {
    // Taken before lua_settop fills the missing slots with nil, so an environment passed as an
    // explicit nil still counts as given.
    const int top = lua_gettop(L);
    size_t l;
    const char *s = lua_tolstring(L, 1, &l);
    const char *mode = luaL_optstring(L, 3, "bt");
    int status;
    if (s != nullptr) {
        const char *chunkname = luaL_optstring(L, 2, s);
        status = luaL_loadbufferx(L, s, l, chunkname, mode);
    } else {
        const char *chunkname = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, RESERVEDSLOT);
        status = lua_load(L, generic_reader, nullptr, chunkname, mode);
    }
    return load_aux(L, status, top >= 4 ? 4 : 0);
}

int luaB_loadfile(lua_State *L) {
    const char *fname = luaL_optstring(L, 1, nullptr);
    const char *mode = luaL_optstring(L, 2, nullptr);
    // Only an absent argument means no environment; an explicit nil is installed as the function's
    // first upvalue.
    const int env = lua_isnone(L, 3) ? 0 : 3;
    const int status = luaL_loadfilex(L, fname, mode);
    return load_aux(L, status, env);
}

int luaB_dofile(lua_State *L) {
    const char *fname = luaL_optstring(L, 1, nullptr);
    // Makes slot 1 exist even when no name was passed, because dofilecont subtracts exactly one
    // slot.
    lua_settop(L, 1);
    if (luaL_loadfile(L, fname) != LUA_OK) return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, dofilecont);
    return dofilecont(L);
}

int luaB_tonumber(lua_State *L) {
    if (lua_isnoneornil(L, 2)) {
        luaL_checkany(L, 1);
        int isnum;
        // isnum separates a genuine 0 from a failed conversion, which also returns 0.
        const lua_Number n = lua_tonumberx(L, 1, &isnum);
        if (isnum)
            lua_pushnumber(L, n);
        else
            lua_pushnil(L);
        return 1;
    }
    const lua_Integer base = luaL_checkinteger(L, 2);
    luaL_checktype(L, 1, LUA_TSTRING);
    size_t l;
    const char *s = lua_tolstring(L, 1, &l);
    const char *end = s + l;
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    // The zero byte is excluded explicitly because strchr would match it against the terminator of
    // the list.
    auto space = [](char c) { return c != '\0' && std::strchr(" \f\n\r\t\v", c) != nullptr; };
    while (s < end && space(*s)) s++;
    bool neg = false;
    if (s < end && (*s == '-' || *s == '+')) neg = (*s++ == '-');
    uint32_t n = 0; // wraps like every integer that becomes a number
    bool digits = false;
    for (; s < end && std::isalnum(static_cast<unsigned char>(*s)); s++) {
        const int c = static_cast<unsigned char>(*s);
        const int digit = std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10;
        // A digit too large for the base stops the scan before the end, so "12" in base 2 gives
        // nil rather than 1.
        if (digit >= base) break;
        // For "ff" in base 16, n goes from 0 to 15 and then to 15 * 16 + 15 = 255.
        n = n * uint32_t(base) + uint32_t(digit);
        digits = true;
    }
    while (s < end && space(*s)) s++;
    // Requires at least one digit and nothing left over, so an empty string, a lone sign or
    // trailing text gives nil.
    if (digits && s == end) {
        lua_pushinteger(L, lua_Integer(neg ? 0u - n : n));
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

int luaB_collectgarbage(lua_State *L) {
    static const char *const opts[] = {"stop",       "restart",  "collect",   "count",        "step",
                                       "setpause",   "setstepmul", "setmajorinc", "isrunning", "generational",
                                       "incremental", nullptr};
    // Parallel to opts: the position of a name selects the code, so both lists must change
    // together.
    static const int optsnum[] = {LUA_GCSTOP,     LUA_GCRESTART,    LUA_GCCOLLECT,  LUA_GCCOUNT,
                                  LUA_GCSTEP,     LUA_GCSETPAUSE,   LUA_GCSETSTEPMUL, LUA_GCSETMAJORINC,
                                  LUA_GCISRUNNING, LUA_GCGEN,       LUA_GCINC};
    const int o = optsnum[luaL_checkoption(L, 1, "collect", opts)];
    const int ex = luaL_optint(L, 2, 0);
    const int res = lua_gc(L, o, ex);
    switch (o) {
    case LUA_GCCOUNT: {
        // The remainder is below 1024, so its share stays under 65536 and cannot carry into the
        // whole kilobytes. With 2 KB and 512 bytes the sum is 131072 + 32768 = 163840, which is
        // 2.5.
        const int b = lua_gc(L, LUA_GCCOUNTB, 0);
        // Kilobytes with the remainder as fraction: b / 1024 in 16.16 is b * 64.
        lua_pushnumber(L, lua_Number(uint32_t(ruma7_int2num(res)) + uint32_t(b) * 64u));
        lua_pushinteger(L, b);
        return 2;
    }
    case LUA_GCSTEP:
    case LUA_GCISRUNNING: lua_pushboolean(L, res); return 1;
    default: lua_pushinteger(L, res); return 1;
    }
}

// Fills the globals table itself instead of a new library table. The copy pushed first is consumed
// when _G is set to refer back to the table, which stays on top as the result.
int luaopen_base(lua_State *L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "_G");
    luaL_setfuncs(L, base_funcs, 0);
    lua_pushstring(L, LUA_VERSION);
    lua_setfield(L, -2, "_VERSION");
    return 1;
}
