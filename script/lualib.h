// The engine's standard library tables and their opener. None of them is opened for carts: a
// cart state gets single functions registered by the runtime (libs.h); luaL_openlibs opens no
// library. They serve native code that asks for them (the script runner's --libs).
#pragma once

#include "script/libs.h"

#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_IOLIBNAME "io"
#define LUA_OSLIBNAME "os"
#define LUA_STRLIBNAME "string"
#define LUA_BITLIBNAME "bit32"
#define LUA_MATHLIBNAME "math"
#define LUA_DBLIBNAME "debug"
#define LUA_LOADLIBNAME "package"

// Each returns 1 with its library table on the stack (luaopen_io: 0, there is no io table).
int luaopen_base(lua_State *L);
int luaopen_coroutine(lua_State *L);
int luaopen_table(lua_State *L);
int luaopen_io(lua_State *L);
int luaopen_os(lua_State *L);
int luaopen_string(lua_State *L);
int luaopen_bit32(lua_State *L);
int luaopen_math(lua_State *L);
int luaopen_package(lua_State *L);

// Makes sure that the registry field "_PRELOAD" holds a table; opens no library.
void luaL_openlibs(lua_State *L);

// Dormant base functions (the script names of luaopen_base).
int luaB_print(lua_State *L);
int luaB_pcall(lua_State *L);
int luaB_xpcall(lua_State *L);
int luaB_error(lua_State *L);
int luaB_load(lua_State *L);
int luaB_loadfile(lua_State *L);
int luaB_dofile(lua_State *L);
int luaB_tonumber(lua_State *L);
int luaB_collectgarbage(lua_State *L);

// Dormant coroutine functions.
int luaB_yield(lua_State *L);
int luaB_cowrap(lua_State *L);
int luaB_corunning(lua_State *L);

// Dormant table functions.
int tconcat(lua_State *L);
int sort(lua_State *L);
