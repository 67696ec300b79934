// Engine-internal helpers of the native function interface (script/lua.h has the interface).
#pragma once

#include "script/assert.h"
#include "script/state.h"

// The slot an interface index designates in the running native function's frame: positive
// indexes above the function slot (the shared none slot at or above the top), negative ones from
// the top, LUA_REGISTRYINDEX the registry, lower ones the running native closure's upvalues
// (none for light and fast native functions and past the upvalue count).
lua_Value *index2addr(lua_State *L, int idx);

// The shared read-only slot of an index that designates no slot (type LUA_TNONE).
inline bool isvalid(const lua_Value *o) { return o != luaO_nilobject; }

// Advances the top after a push. The interface checks no room (see lua_checkstack), but the
// top never passes the end of the stack.
inline void api_incr_top(lua_State *L) {
    L->top++;
    script_assert(L->top <= L->stack + L->stacksize);
}

// Raises the top of a call that wants all results to the stack top.
inline void adjustresults(lua_State *L, int nres) {
    if (nres == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top;
}
