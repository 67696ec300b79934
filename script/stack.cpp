// Stack sizing of threads: reallocation with pointer correction, growth and shrinking.
#include "script/error.h"
#include "script/memory.h"
#include "script/state.h"

namespace {

// Moves a pointer into the old stack to the same slot of the new one.
inline StkId moved(StkId p, uintptr_t oldbase, StkId newbase) {
    // Only the distance is taken from the old address, as integers, since the old block may be
    // gone: a pointer three slots above oldbase becomes newbase + 3.
    return newbase + (reinterpret_cast<uintptr_t>(p) - oldbase) / sizeof(lua_Value);
}

// Runs after L->stack is replaced, since it reads the new base from there.
void correctstack(lua_State *L, uintptr_t oldbase) {
    L->top = moved(L->top, oldbase, L->stack);
    for (GCObject *up = L->openupval; up != nullptr; up = up->next)
        gco2uv(up)->v = moved(gco2uv(up)->v, oldbase, L->stack);
    for (CallInfo *ci = L->ci; ci != nullptr; ci = ci->previous) {
        ci->top = moved(ci->top, oldbase, L->stack);
        ci->func = moved(ci->func, oldbase, L->stack);
        // base shares its bytes with the native-call fields of the union, so only script calls may
        // be adjusted.
        if (isLua(ci)) ci->u.l.base = moved(ci->u.l.base, oldbase, L->stack);
    }
}

// A frame can reserve slots above the current top, so the highest ci->top counts too.
int stackinuse(lua_State *L) {
    StkId lim = L->top;
    for (CallInfo *ci = L->ci; ci != nullptr; ci = ci->previous)
        if (lim < ci->top) lim = ci->top;
    return int(lim - L->stack) + 1;
}

} // namespace

void luaD_reallocstack(lua_State *L, int newsize) {
    const uintptr_t oldbase = reinterpret_cast<uintptr_t>(L->stack);
    int lim = L->stacksize;
    luaM_reallocvector(L, L->stack, size_t(L->stacksize), size_t(newsize));
    for (; lim < newsize; lim++) setnilvalue(L->stack + lim);
    L->stacksize = newsize;
    L->stack_last = L->stack + newsize - EXTRA_STACK;
    correctstack(L, oldbase);
}

void luaD_growstack(lua_State *L, int n) {
    const int size = L->stacksize;
    if (size > LUAI_MAXSTACK) luaD_throw(L, LUA_ERRERR); // overflow while reporting an overflow
    const int needed = int(L->top - L->stack) + n + EXTRA_STACK;
    int newsize = 2 * size;
    if (newsize > LUAI_MAXSTACK) newsize = LUAI_MAXSTACK;
    // Doubling can be too little: size 40, top at 38 and n = 50 need 93 slots, not 80.
    if (newsize < needed) newsize = needed;
    if (newsize > LUAI_MAXSTACK) {
        // A size above LUAI_MAXSTACK gives the error report room and makes any further growth take
        // the LUA_ERRERR exit.
        luaD_reallocstack(L, ERRORSTACKSIZE);
        luaG_runerror(L, "stack overflow");
    }
    luaD_reallocstack(L, newsize);
}

void luaD_shrinkstack(lua_State *L) {
    const int inuse = stackinuse(L);
    // 80 slots in use give 80 + 10 + 10 = 100.
    int goodsize = inuse + inuse / 8 + 2 * EXTRA_STACK;
    if (goodsize > LUAI_MAXSTACK) goodsize = LUAI_MAXSTACK;
    if (inuse <= LUAI_MAXSTACK && goodsize < L->stacksize) luaD_reallocstack(L, goodsize);
}
