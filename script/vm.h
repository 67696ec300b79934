// The interpreter loop and the generic operations on values (indexing, assignment, arithmetic
// with coercion and metamethods, order, equality, concatenation, length, conversions) that the
// loop and the native function interface share.
#pragma once

#include "script/state.h"

// Indexing handlers followed before "loop in gettable" / "loop in settable".
#define MAXTAGLOOP 100

// Runs the current activation of L (a script function) and the script functions it calls, until
// a frame that this loop did not enter returns. Also returns early, with L->status LUA_YIELD,
// when a native function it called yielded without unwinding (see lua_yieldk).
void luaV_execute(lua_State *L);

// val = t[key] (val a stack slot, written last) / t[key] = val, with metamethods.
void luaV_gettable(lua_State *L, const lua_Value *t, const lua_Value *key, StkId val);
void luaV_settable(lua_State *L, const lua_Value *t, const lua_Value *key, const lua_Value *val);

// Slow path of the 20 arithmetic operations: ra = rb op rc, op the event TM_ADD .. TM_UNM.
void luaV_arith(lua_State *L, StkId ra, const lua_Value *rb, const lua_Value *rc, TMS op);

// Order: 1 or 0; may call "__lt" / "__le" or raise the order error.
int luaV_lessthan(lua_State *L, const lua_Value *l, const lua_Value *r);
int luaV_lessequal(lua_State *L, const lua_Value *l, const lua_Value *r);

// Equality of two values with equal tags; L null means raw equality (no "__eq").
int luaV_equalobj_(lua_State *L, const lua_Value *t1, const lua_Value *t2);
inline int luaV_rawequalobj(const lua_Value *t1, const lua_Value *t2) {
    return rttype(t1) == rttype(t2) && luaV_equalobj_(nullptr, t1, t2);
}
inline int equalobj(lua_State *L, const lua_Value *t1, const lua_Value *t2) {
    return rttype(t1) == rttype(t2) && luaV_equalobj_(L, t1, t2);
}

// Joins the total values at the top of the stack (total >= 2) into the lowest of them and lowers
// the top by total - 1. Charges one cycle per 32 bytes of each piece copied.
void luaV_concat(lua_State *L, int total);

// ra = #rb.
void luaV_objlen(lua_State *L, StkId ra, const lua_Value *rb);

// obj when it is a number; the number of a numeric string stored in n; else null.
const lua_Value *luaV_tonumber(const lua_Value *obj, lua_Value *n);
// A number in slot obj becomes its interned text: 1; anything else: 0 (strings are left alone
// and also give 1 through tostring below).
int luaV_tostring(lua_State *L, StkId obj);
inline int tostring(lua_State *L, StkId o) { return ttisstring(o) || luaV_tostring(L, o); }

// Completes the instruction of the current script frame that a yield inside a metamethod
// interrupted (resume machinery, before re-entering the loop).
void luaV_finishOp(lua_State *L);
