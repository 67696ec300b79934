// Base functions that carts reach, and the registration of the engine's cart globals.
#include "script/auxlib.h"
#include "script/services.h"
#include "script/libs.h"
#include "script/state.h"
#include "script/table.h"

// lua_next swaps the key on top of the stack for the following key and its value, but leaves
// nothing there once the traversal is over, so the final nil is pushed by hand.
int luaB_next(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2); // a missing key starts the traversal
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

// inext(t [, i]): i + 1 and t[i + 1], or a single nil at the first nil element. Only a number
// counts as a start index; the index wraps at 16 bits. The iterator of every ipairs loop, so it
// reads its arguments and the table directly.
int ipairsaux(lua_State *L) {
    const StkId args = L->ci->func + 1;
    const ptrdiff_t nargs = L->top - args;
    int32_t i = 0;
    if (nargs >= 2 && ttisnumber(args + 1)) i = ruma7_num2int(nvalue(args + 1));
    if (nargs < 1 || !ttistable(args)) luaL_checktype(L, 1, LUA_TTABLE); // raises
    // The sum is done unsigned and then cut to 16 bits, which avoids signed overflow: the index
    // after 32767 is -32768.
    const int32_t j = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(i) + 1));
    const lua_Value *v = luaH_getint(hvalue(args), j);
    setnvalue(L->top, ruma7_int2num(j));
    setobj2s(L, L->top + 1, v);
    L->top += 2; // a native function has room for 20 values
    // Results are taken from the top of the stack, so a count of 1 hands back just the nil and
    // leaves out the index below it.
    return ttisnil(v) ? 1 : 2;
}

// Calls the metamethod event of argument 1 with it and keeps three results; 0 when there is none.
static int pairs_meta(lua_State *L, const char *event) {
    if (!luaL_getmetafield(L, 1, event)) return 0;
    lua_pushvalue(L, 1);
    lua_call(L, 1, 3);
    return 1;
}

// The metamethod is tried before the type check, so a value that is not a table can still be
// traversed if it has __pairs.
int luaB_pairs(lua_State *L) {
    if (pairs_meta(L, "__pairs")) return 3;
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushcfunction(L, luaB_next);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

int luaB_ipairs(lua_State *L) {
    if (pairs_meta(L, "__ipairs")) return 3;
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushcfunction(L, ipairsaux);
    lua_pushvalue(L, 1);
    // The control value starts at 0 because ipairsaux adds one before it reads, making 1 the first
    // index visited.
    lua_pushnumber(L, 0);
    return 3;
}

// The selected values already sit at the top of the stack, so returning a count is enough. n
// includes the selector itself: select(2, a, b, c) has n = 4 and returns 4 - 2 = 2 values, b and
// c.
int luaB_select(lua_State *L) {
    const int n = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
        lua_pushinteger(L, n - 1);
        return 1;
    }
    int i = luaL_checkinteger(L, 1);
    // A negative index counts from the end: select(-1, a, b) gives 3 - 1 = 2 and returns only b.
    // An index past the end is clamped to n, which yields no values instead of an error, while 0
    // or a negative index reaching too far fails the check below.
    if (i < 0)
        i = n + i;
    else if (i > n)
        i = n;
    luaL_argcheck(L, 1 <= i, 1, "index out of range");
    return n - i;
}

int luaB_type(lua_State *L) {
    // Tells a missing argument, which raises, from an explicit nil, which has the type name "nil".
    luaL_checkany(L, 1);
    lua_pushstring(L, lua_typename(L, lua_type(L, 1)));
    return 1;
}

int luaB_tostring(lua_State *L) {
    luaL_checkany(L, 1);
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

int luaB_getmetatable(lua_State *L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    // Whichever value ends up on top is the result: the __metatable field if there is one,
    // otherwise the metatable itself.
    luaL_getmetafield(L, 1, "__metatable"); // pushed above the metatable when present
    return 1;
}

int luaB_setmetatable(lua_State *L) {
    // A missing second argument has a type of its own, neither nil nor table, so removing a
    // metatable takes an explicit nil.
    const int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
    // Drops extra arguments so that the new metatable is on top, where lua_setmetatable pops it;
    // the table left in slot 1 is the result.
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

int luaB_rawequal(lua_State *L) {
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

int luaB_rawlen(lua_State *L) {
    const int t = lua_type(L, 1);
    luaL_argcheck(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string expected");
    lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, 1)));
    return 1;
}

int luaB_rawget(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    // The key has to be on top, because lua_rawget replaces it with the value found.
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

int luaB_rawset(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    // Key and value must be the top two slots; lua_rawset pops both, which leaves the table as the
    // result.
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

// A failed assert records its message for the runtime's error report before raising it.
int luaB_assert(lua_State *L) {
    // On success every argument is returned, not just the first, so a call can be wrapped in
    // assert without losing results.
    if (lua_toboolean(L, 1)) return lua_gettop(L);
    if (lua_gettop(L) >= 2) {
        const int t = lua_type(L, 2);
        script_service.assert_message(t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, 2) : nullptr);
    } else {
        script_service.assert_message("");
    }
    return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
}

// ---------------------------------------------------------------------------------------------
// Registration.

const ruma7_lib_entry ruma7_cart_functions[] = {
    {"deli", tremove},
    {"add", tinsert},
    {"del", tdel},
    {"count", tcount},
    {"__pairs__", luaB_pairs},
    {"__ipairs__", luaB_ipairs},
    {"next", luaB_next},
    {"inext", ipairsaux},
    {"setmetatable", luaB_setmetatable},
    {"getmetatable", luaB_getmetatable},
    {"rawequal", luaB_rawequal},
    {"rawlen", luaB_rawlen},
    {"rawget", luaB_rawget},
    {"rawset", luaB_rawset},
    {"assert", luaB_assert},
    {"cocreate", luaB_cocreate},
    {"costatus", luaB_costatus},
    {"unpack", unpack},
    {"pack", pack},
    {"select", luaB_select},
    {"__trace", db_traceback},
    {"trace", db_traceback},
};
const int ruma7_cart_functions_count = sizeof(ruma7_cart_functions) / sizeof(ruma7_cart_functions[0]);

const ruma7_lib_entry ruma7_cart_system_functions[] = {
    {"__pairs__", luaB_pairs},   {"__ipairs__", luaB_ipairs}, {"__tostring__", luaB_tostring},
    {"tostring", luaB_tostring}, {"__type", luaB_type},       {"__select", luaB_select},
};
const int ruma7_cart_system_functions_count =
    sizeof(ruma7_cart_system_functions) / sizeof(ruma7_cart_system_functions[0]);

// lua_setglobal pops the function just pushed, so the stack is level after each row. A name that
// already exists is overwritten.
static void register_all(lua_State *L, const ruma7_lib_entry *rows, int count) {
    for (int i = 0; i < count; i++) {
        lua_pushcclosure(L, rows[i].func, 0);
        lua_setglobal(L, rows[i].name);
    }
}

void ruma7_register_cart_functions(lua_State *L) {
    register_all(L, ruma7_cart_functions, ruma7_cart_functions_count);
}

// The names this table shares with the cart functions map to the same C++ functions, so
// registering both sets in one state gives the same globals in either order.
void ruma7_register_cart_system_functions(lua_State *L) {
    register_all(L, ruma7_cart_system_functions, ruma7_cart_system_functions_count);
}
