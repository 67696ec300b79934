// The debug library: "trace" (also "__trace"), which carts get, and the dormant debug table that
// nothing in the player opens. Built on the native interface alone.
#include <cstdio>
#include <cstring>

#include "framework/standard_streams.h"
#include "script/auxlib.h"
#include "script/libs.h"

namespace {

// Lets scripts inspect and alter stack levels, locals, upvalues, metatables and hooks through the
// native interface. Functions that accept an optional leading thread first call getthread, which
// yields the state to examine and an offset of 1 or 0, so later arguments are read at arg + 1
// onwards whether or not a thread was given. Values then travel between the examined stack L1 and
// the caller's stack L by lua_xmove, after checkstack has made room on L1. Arguments are checked
// on L, so errors are raised in the caller. Hook functions sit in one registry table that
// db_sethook fills and hookf and db_gethook read.
lua_State *getthread(lua_State *L, int *arg) {
    if (lua_isthread(L, 1)) {
        *arg = 1;
        return lua_tothread(L, 1);
    }
    *arg = 0;
    return L;
}

// Expects the result table on top of L; the pushed value moves it to -2, and lua_setfield pops the
// value again. A null v is pushed as nil, so the field is simply absent.
void settabss(lua_State *L, const char *i, const char *v) {
    lua_pushstring(L, v);
    lua_setfield(L, -2, i);
}

void settabsi(lua_State *L, const char *i, int v) {
    lua_pushinteger(L, v);
    lua_setfield(L, -2, i);
}

void settabsb(lua_State *L, const char *i, int v) {
    lua_pushboolean(L, v);
    lua_setfield(L, -2, i);
}

// Moves the value on top of L1 to L (or places it below the result table when L1 is L).
void treatstackoption(lua_State *L, lua_State *L1, const char *fname) {
    // On a shared stack the value lies just under the table: value, table becomes value, table,
    // value and then table, value, the layout lua_setfield needs.
    if (L == L1) {
        lua_pushvalue(L, -2);
        lua_remove(L, -3);
    } else {
        lua_xmove(L1, L, 1);
    }
    lua_setfield(L, -2, fname);
}

// A C function starts with spare slots on its own stack, but another thread's stack may be full,
// so only that one has to be grown before pushing to it.
void checkstack(lua_State *L, lua_State *L1, int n) {
    if (L != L1 && !lua_checkstack(L1, n)) luaL_error(L, "stack overflow");
}

int db_getregistry(lua_State *L) {
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    return 1;
}

int db_getmetatable(lua_State *L) {
    luaL_checkany(L, 1);
    // lua_getmetatable pushes nothing when there is no metatable; the nil keeps the result count
    // at one.
    if (!lua_getmetatable(L, 1)) lua_pushnil(L);
    return 1;
}

int db_setmetatable(lua_State *L) {
    const int t = lua_type(L, 2);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    // Drops extra arguments so that the metatable is on top; lua_setmetatable pops it and leaves
    // the first argument as the result.
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

int db_getuservalue(lua_State *L) {
    if (lua_type(L, 1) != LUA_TUSERDATA)
        lua_pushnil(L);
    else
        lua_getuservalue(L, 1);
    return 1;
}

int db_setuservalue(lua_State *L) {
    // Tested separately because both kinds of userdata share one type name, which would make the
    // ordinary type error confusing.
    if (lua_type(L, 1) == LUA_TLIGHTUSERDATA) luaL_argerror(L, 1, "full userdata expected, got light userdata");
    luaL_checktype(L, 1, LUA_TUSERDATA);
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TTABLE);
    // Pads a missing second argument with nil, which clears the user value.
    lua_settop(L, 2);
    lua_setuservalue(L, 1);
    return 1;
}

int db_getinfo(lua_State *L) {
    lua_Debug ar;
    int arg;
    lua_State *L1 = getthread(L, &arg);
    const char *options = luaL_optstring(L, arg + 2, "flnStu");
    checkstack(L, L1, 3);
    if (lua_isfunction(L, arg + 1)) {
        // A leading '>' tells lua_getinfo to take the function from the top of L1 instead of using
        // a stack level: "S" becomes ">S". The new string stays on L, which keeps options valid
        // for the tests below.
        options = lua_pushfstring(L, ">%s", options);
        lua_pushvalue(L, arg + 1);
        lua_xmove(L, L1, 1);
    } else if (!lua_getstack(L1, luaL_checkint(L, arg + 1), &ar)) {
        lua_pushnil(L); // level out of range
        return 1;
    }
    if (!lua_getinfo(L1, options, &ar)) luaL_argerror(L, arg + 2, "invalid option");
    // Created after lua_getinfo, so when L is L1 the values pushed for 'f' and 'L' lie beneath
    // this table, as treatstackoption expects.
    lua_createtable(L, 0, 2);
    if (std::strchr(options, 'S')) {
        settabss(L, "source", ar.source);
        settabss(L, "short_src", ar.short_src);
        settabsi(L, "linedefined", ar.linedefined);
        settabsi(L, "lastlinedefined", ar.lastlinedefined);
        settabss(L, "what", ar.what);
    }
    if (std::strchr(options, 'l')) settabsi(L, "currentline", ar.currentline);
    if (std::strchr(options, 'u')) {
        settabsi(L, "nups", ar.nups);
        settabsi(L, "nparams", ar.nparams);
        settabsb(L, "isvararg", ar.isvararg);
    }
    if (std::strchr(options, 'n')) {
        settabss(L, "name", ar.name);
        settabss(L, "namewhat", ar.namewhat);
    }
    if (std::strchr(options, 't')) settabsb(L, "istailcall", ar.istailcall);
    // lua_getinfo pushes the function first and the line table second, so the line table must be
    // taken off first.
    if (std::strchr(options, 'L')) treatstackoption(L, L1, "activelines");
    if (std::strchr(options, 'f')) treatstackoption(L, L1, "func");
    return 1;
}

int db_getlocal(lua_State *L) {
    int arg;
    lua_State *L1 = getthread(L, &arg);
    lua_Debug ar;
    const int nvar = luaL_checkint(L, arg + 2);
    if (lua_isfunction(L, arg + 1)) { // parameter names of a function
        lua_pushvalue(L, arg + 1);
        // With a null record lua_getlocal reads the function on top of the stack and gives only a
        // name; an index past the last parameter gives nil.
        lua_pushstring(L, lua_getlocal(L, nullptr, nvar));
        return 1;
    }
    if (!lua_getstack(L1, luaL_checkint(L, arg + 1), &ar)) luaL_argerror(L, arg + 1, "level out of range");
    checkstack(L, L1, 1);
    const char *name = lua_getlocal(L1, &ar, nvar);
    if (name == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    // The stack grows from value to value, name, value; the top two are returned as name and
    // value.
    lua_xmove(L1, L, 1);
    lua_pushstring(L, name);
    lua_pushvalue(L, -2);
    return 2;
}

int db_setlocal(lua_State *L) {
    int arg;
    lua_State *L1 = getthread(L, &arg);
    lua_Debug ar;
    if (!lua_getstack(L1, luaL_checkint(L, arg + 1), &ar)) luaL_argerror(L, arg + 1, "level out of range");
    luaL_checkany(L, arg + 3);
    // Puts the new value on top, where lua_xmove and then lua_setlocal look for it.
    lua_settop(L, arg + 3);
    checkstack(L, L1, 1);
    lua_xmove(L, L1, 1);
    lua_pushstring(L, lua_setlocal(L1, &ar, luaL_checkint(L, arg + 2)));
    return 1;
}

// For get = 1 the value is on top, and the name is inserted at -2 to return name, value. For get =
// 0 the value has been consumed, the insert at -1 changes nothing and only the name is returned.
// An index without an upvalue returns nothing.
int auxupvalue(lua_State *L, int get) {
    const int n = luaL_checkint(L, 2);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char *name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
    if (name == nullptr) return 0;
    lua_pushstring(L, name);
    lua_insert(L, -(get + 1));
    return get + 1;
}

int db_getupvalue(lua_State *L) { return auxupvalue(L, 1); }

int db_setupvalue(lua_State *L) {
    // lua_setupvalue takes whatever is on top, so a value must really have been passed; an
    // explicit nil is accepted.
    luaL_checkany(L, 3);
    return auxupvalue(L, 0);
}

// lua_getinfo pops the copied function, so the stack is left as it was and db_upvaluejoin can
// check both pairs by fixed indices. With two upvalues, 1 and 2 pass, 0 and 3 raise an error.
int checkupval(lua_State *L, int argf, int argnup) {
    lua_Debug ar;
    const int nup = luaL_checkint(L, argnup);
    luaL_checktype(L, argf, LUA_TFUNCTION);
    lua_pushvalue(L, argf);
    lua_getinfo(L, ">u", &ar);
    luaL_argcheck(L, 1 <= nup && nup <= ar.nups, argnup, "invalid upvalue index");
    return nup;
}

int db_upvalueid(lua_State *L) {
    const int n = checkupval(L, 1, 2);
    // The id serves only for comparison: Lua closures that share a variable give equal ids.
    lua_pushlightuserdata(L, lua_upvalueid(L, 1, n));
    return 1;
}

int db_upvaluejoin(lua_State *L) {
    const int n1 = checkupval(L, 1, 2);
    const int n2 = checkupval(L, 3, 4);
    // C functions hold their upvalues as plain values inside the closure, so there is no shared
    // variable to join.
    luaL_argcheck(L, !lua_iscfunction(L, 1), 1, "Lua function expected");
    luaL_argcheck(L, !lua_iscfunction(L, 3), 3, "Lua function expected");
    lua_upvaluejoin(L, 1, n1, 3, n2);
    return 0;
}

// Hooks are stored but never called; the hook table maps threads to script hook functions.
const char HOOKKEY = 'h';

void hookf(lua_State *L, lua_Debug *ar) {
    static const char *const hooknames[] = {"call", "return", "line", "count", "tail call"};
    lua_rawgetp(L, LUA_REGISTRYINDEX, &HOOKKEY);
    // The running thread is the key, matching the one db_sethook stores.
    lua_pushthread(L);
    lua_rawget(L, -2);
    if (lua_isfunction(L, -1)) {
        // The event number indexes hooknames, so the order of that array must follow the LUA_HOOK
        // constants.
        lua_pushstring(L, hooknames[ar->event]);
        if (ar->currentline >= 0)
            lua_pushinteger(L, ar->currentline);
        else
            lua_pushnil(L);
        lua_call(L, 2, 0);
    }
}

// Letters other than c, r and l are ignored, and a count of zero or less leaves the count event
// off.
int makemask(const char *smask, int count) {
    int mask = 0;
    if (std::strchr(smask, 'c')) mask |= LUA_MASKCALL;
    if (std::strchr(smask, 'r')) mask |= LUA_MASKRET;
    if (std::strchr(smask, 'l')) mask |= LUA_MASKLINE;
    if (count > 0) mask |= LUA_MASKCOUNT;
    return mask;
}

// Writes up to three letters and the terminator, so smask needs at least four characters. The
// order is fixed: a hook set with "lrc" reads back as "crl". The count event has no letter;
// db_gethook returns the count itself.
void unmakemask(int mask, char *smask) {
    int i = 0;
    if (mask & LUA_MASKCALL) smask[i++] = 'c';
    if (mask & LUA_MASKRET) smask[i++] = 'r';
    if (mask & LUA_MASKLINE) smask[i++] = 'l';
    smask[i] = '\0';
}

int db_sethook(lua_State *L) {
    int arg, mask, count;
    lua_Hook func;
    lua_State *L1 = getthread(L, &arg);
    if (lua_isnoneornil(L, arg + 1)) {
        // Guarantees a nil at arg + 1, which the rawset below stores to remove the thread's entry.
        lua_settop(L, arg + 1);
        func = nullptr;
        mask = 0;
        count = 0;
    } else {
        const char *smask = luaL_checkstring(L, arg + 2);
        luaL_checktype(L, arg + 1, LUA_TFUNCTION);
        count = luaL_optint(L, arg + 3, 0);
        func = hookf;
        mask = makemask(smask, count);
    }
    // Zero means the table was just created, so it is set up only once. It serves as its own
    // metatable, and the weak keys let threads with hooks be collected.
    if (luaL_getsubtable(L, LUA_REGISTRYINDEX, "_HKEY") == 0) {
        lua_pushstring(L, "k");
        lua_setfield(L, -2, "__mode"); // weak keys
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -2);
    }
    lua_pushvalue(L, -1);
    // The same table is also filed under the address of HOOKKEY, where hookf and db_gethook look
    // it up.
    lua_rawsetp(L, LUA_REGISTRYINDEX, &HOOKKEY);
    checkstack(L, L1, 1);
    // lua_pushthread can only push a state onto its own stack, hence the move to L.
    lua_pushthread(L1);
    lua_xmove(L1, L, 1);
    lua_pushvalue(L, arg + 1);
    lua_rawset(L, -3);
    lua_sethook(L1, func, mask, count);
    return 0;
}

int db_gethook(lua_State *L) {
    int arg;
    lua_State *L1 = getthread(L, &arg);
    char buff[5];
    const int mask = lua_gethookmask(L1);
    lua_Hook hook = lua_gethook(L1);
    if (hook == nullptr) {
        lua_pushnil(L);
    } else if (hook != hookf) {
        lua_pushstring(L, "external hook");
    } else {
        lua_rawgetp(L, LUA_REGISTRYINDEX, &HOOKKEY);
        checkstack(L, L1, 1);
        lua_pushthread(L1);
        lua_xmove(L1, L, 1);
        lua_rawget(L, -2);
        // Removes the hook table from under the function so that exactly three results remain on
        // top.
        lua_remove(L, -2);
    }
    unmakemask(mask, buff);
    lua_pushstring(L, buff);
    lua_pushinteger(L, lua_gethookcount(L1));
    return 3;
}

int db_debug(lua_State *L) {
    for (;;) {
        char buffer[250];
        vemo_printf_stderr("lua_debug> ");
        // The comparison includes the newline, so "cont" must be the whole line. Input beyond 249
        // characters is read, and run, as a further chunk.
        if (std::fgets(buffer, sizeof(buffer), stdin) == nullptr || std::strcmp(buffer, "cont\n") == 0) return 0;
        if (luaL_loadbuffer(L, buffer, std::strlen(buffer), "=(debug command)") || lua_pcall(L, 0, 0, 0)) {
            vemo_printf_stderr("%s\n", lua_tostring(L, -1));
        }
        // Discards the error message, if there was one, before the next command.
        lua_settop(L, 0);
    }
}

} // namespace

int db_traceback(lua_State *L) {
    int arg;
    lua_State *L1 = getthread(L, &arg);
    const char *msg = lua_tostring(L, arg + 1);
    if (msg == nullptr && !lua_isnoneornil(L, arg + 1)) { // not text: returned untouched
        lua_pushvalue(L, arg + 1);
    } else {
        // Level 1 leaves this function out of its own trace; another thread's stack does not
        // contain it, so that trace starts at 0.
        const int level = luaL_optint(L, arg + 2, (L == L1) ? 1 : 0);
        luaL_traceback(L, L1, msg, level);
    }
    return 1;
}

int luaopen_debug(lua_State *L) {
    static const luaL_Reg dblib[] = {
        {"debug", db_debug},
        {"getuservalue", db_getuservalue},
        {"gethook", db_gethook},
        {"getinfo", db_getinfo},
        {"getlocal", db_getlocal},
        {"getregistry", db_getregistry},
        {"getmetatable", db_getmetatable},
        {"getupvalue", db_getupvalue},
        {"upvaluejoin", db_upvaluejoin},
        {"upvalueid", db_upvalueid},
        {"setuservalue", db_setuservalue},
        {"sethook", db_sethook},
        {"setlocal", db_setlocal},
        {"setmetatable", db_setmetatable},
        {"setupvalue", db_setupvalue},
        {"traceback", db_traceback},
        {nullptr, nullptr},
    };
    luaL_newlib(L, dblib);
    return 1;
}
