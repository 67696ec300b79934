// The engine's library functions that carts get: base functions, list functions, coroutine
// functions and the traceback, each an ordinary native function, and the registration of the
// ones the console hands to a cart state under the console's names.
#pragma once

#include "script/lua.h"

// ---------------------------------------------------------------------------------------------
// Base functions (script name in the comment).
int luaB_next(lua_State *L);         // next(t [, k])
int ipairsaux(lua_State *L);         // inext(t [, i])
int luaB_pairs(lua_State *L);        // __pairs__(v)
int luaB_ipairs(lua_State *L);       // __ipairs__(v)
int luaB_select(lua_State *L);       // select(n, ...)
int luaB_type(lua_State *L);         // __type(v)
int luaB_tostring(lua_State *L);     // tostring(v)
int luaB_getmetatable(lua_State *L); // getmetatable(v)
int luaB_setmetatable(lua_State *L); // setmetatable(t, mt)
int luaB_rawequal(lua_State *L);     // rawequal(a, b)
int luaB_rawlen(lua_State *L);       // rawlen(v)
int luaB_rawget(lua_State *L);       // rawget(t, k)
int luaB_rawset(lua_State *L);       // rawset(t, k, v)
int luaB_assert(lua_State *L);       // assert(v [, message, ...])

// ---------------------------------------------------------------------------------------------
// List functions. Each charges its work through vemo_spend_cpu.
int tinsert(lua_State *L); // add(t, v [, i])
int tremove(lua_State *L); // deli(t [, i])
int tdel(lua_State *L);    // del(t, v)
int tcount(lua_State *L);  // count(t [, v])
int pack(lua_State *L);    // pack(...)
int unpack(lua_State *L);  // unpack(t [, i [, j]])

// ---------------------------------------------------------------------------------------------
// Coroutine functions. The runtime's own "coresume" entry calls luaB_coresume on its stack.
int luaB_cocreate(lua_State *L); // cocreate(f)
int luaB_coresume(lua_State *L); // coresume(co, ...) -> true, results | false, message
int luaB_costatus(lua_State *L); // costatus(co)

// ---------------------------------------------------------------------------------------------
// Debug functions.
int db_traceback(lua_State *L);  // trace([thread,] [message [, level]]), also "__trace"
int luaopen_debug(lua_State *L); // the debug library table (never opened for carts)

// ---------------------------------------------------------------------------------------------
// Registration. Each sets plain globals (closure count 0) of L.
//
// The engine's share of the console API, registered with every new cart state: "deli", "add",
// "del", "count", "__pairs__", "__ipairs__", "next", "inext", "setmetatable", "getmetatable",
// "rawequal", "rawlen", "rawget", "rawset", "assert", "cocreate", "costatus", "unpack", "pack",
// "select", "__trace" and "trace".
void ruma7_register_cart_functions(lua_State *L);
// The engine's share of the globals set again before every compile: "__pairs__", "__ipairs__",
// "__tostring__", "tostring", "__type" and "__select".
void ruma7_register_cart_system_functions(lua_State *L);

// One global of the registrations above.
struct ruma7_lib_entry {
    const char *name;
    lua_CFunction func;
};
// The rows of each registration, in registration order, and their counts.
extern const ruma7_lib_entry ruma7_cart_functions[];
extern const int ruma7_cart_functions_count;
extern const ruma7_lib_entry ruma7_cart_system_functions[];
extern const int ruma7_cart_system_functions_count;
