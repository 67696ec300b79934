// Prototypes, closures and upvalues.
#pragma once

#include "script/object.h"

inline bool isLfunction(const lua_Value *o) { return ttisLclosure(o); }

Proto *luaF_newproto(lua_State *L);
void luaF_freeproto(lua_State *L, Proto *f);
CClosure *luaF_newCclosure(lua_State *L, int nelems);
LClosure *luaF_newLclosure(lua_State *L, int nelems);
// A new closed upvalue holding nil.
UpVal *luaF_newupval(lua_State *L);
void luaF_freeupval(lua_State *L, UpVal *uv);
// The open upvalue of a stack slot (created when missing).
UpVal *luaF_findupval(lua_State *L, StkId level);
// Closes every open upvalue at or above level.
void luaF_close(lua_State *L, StkId level);
// Name of the local_number-th local variable active at instruction pc, or null.
const char *luaF_getlocalname(const Proto *func, int local_number, int pc);
