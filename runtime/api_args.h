// Arguments and results of the bindings as console integers.
#pragma once

#include "script/lua.h"

#include <cstdint>

// The integer part of argument i: the arithmetic shift of its 16.16 value, as lua_tointeger
// gives it (-0.5 gives -1; absent or not a number: 0).
inline int int_arg(lua_State *L, int i) { return lua_tonumber(L, i) >> 16; }
// An integer as a 16.16 result (outside -32768..32767 only its low 16 bits survive).
inline void push_int(lua_State *L, int v) { lua_pushnumber(L, fix16(uint32_t(v) << 16)); }
