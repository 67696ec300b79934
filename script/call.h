// The call machinery: entering and leaving script, native and fast native functions, protected
// calls, coroutine resume and yield, and the protected compile step.
//
// Also defined here (declared in lua.h): lua_resume, lua_yieldk, lua_reset_call_state_ruma7.
// The cycle-budget functions of lua.h are in cpu.cpp; luaD_throw, luaD_rawrunprotected,
// luaG_errormsg (which calls the error handler) and luaG_runerror are in error.cpp.
//
// Yields. lua_yieldk from a native function either unwinds to the resume with the engine
// exception, or, when the native was called directly by the interpreter loop that the resume
// itself runs (the common "yield" of a script), records the yield and returns a negative value
// without unwinding. A native function must therefore return lua_yieldk's result at once:
//     return lua_yieldk(L, n, 0, nullptr);
// The interpreter's own budget yield (a script frame is current) never unwinds here: lua_yieldk
// records it and returns negative when that loop is the resume's, so the loop returns, else 0,
// and the loop throws.
#pragma once

#include "script/assert.h"
#include "script/gc.h"
#include "script/state.h"
#include "script/zio.h"

// Prepares the call of the value in slot func with the arguments above it (up to the top).
// Returns 0 when a script function's frame was entered (the caller then runs luaV_execute), 1
// when a native or fast native function has already run and its results are in place (or it
// yielded without unwinding: L->status is then LUA_YIELD). Values that are not functions go
// through "__call"; none raises the type error "call".
int luaD_precall(lua_State *L, StkId func, int nresults);
// Ends the current call: moves the results starting at firstResult to the function slot, pads
// with nil to the wanted count, sets the top, makes the caller current. Returns wanted + 1 (0
// when all results were wanted).
inline int luaD_poscall(lua_State *L, StkId firstResult) {
    CallInfo *ci = L->ci;
    StkId res = ci->func;
    const int wanted = ci->nresults;
    L->ci = ci->previous;
    int i = wanted;
    for (; i != 0 && firstResult < L->top; i--)
        setobjs2s(L, res++, firstResult++);
    while (i-- > 0)
        setnilvalue(res++);
    L->top = res;
    return wanted - LUA_MULTRET;
}

// Moves the fixed parameters of a vararg call above its actual arguments; returns the new base.
StkId luaD_adjust_varargs(lua_State *L, Proto *p, int actual);

// luaD_precall for a script closure in slot func: enters its frame (also used directly by the
// interpreter's calls).
inline void luaD_precall_script(lua_State *L, StkId func, int nresults) {
    Proto *p = clLvalue(func)->p;
    if (L->stack_last - L->top <= p->maxstacksize) [[unlikely]] {
        const ptrdiff_t funcr = savestack(L, func);
        luaD_growstack(L, p->maxstacksize);
        func = restorestack(L, funcr);
    }
    int n = int(L->top - func) - 1; // actual arguments
    for (; n < p->numparams; n++)
        setnilvalue(L->top++);
    StkId base;
    if (!p->is_vararg) {
        base = func + 1;
    } else {
        const ptrdiff_t funcr = savestack(L, func);
        base = luaD_adjust_varargs(L, p, n);
        func = restorestack(L, funcr);
    }
    CallInfo *ci = next_ci(L);
    L->ci = ci;
    ci->nresults = int16_t(nresults);
    ci->func = func;
    ci->u.l.base = base;
    ci->top = base + p->maxstacksize;
    script_assert(ci->top <= L->stack_last); // the frame fits below the extra slots
    ci->u.l.savedpc = p->code;
    ci->callstatus = CIST_LUA;
    L->top = ci->top;
    luaC_checkGC(L);
}
// Calls the value in slot func with the arguments above it, with the native-depth check
// ("C stack overflow" at 200 nested calls). allowyield 0 makes the call non-yieldable.
void luaD_call(lua_State *L, StkId func, int nresults, int allowyield);
// luaD_call(L, func, nresults, 1) where func is the engine's next, func + 1 a table and the top
// func + 3 (the iterator call of a pairs loop): the same results, errors, stack growth, call
// records and collector steps, without the generic dispatch and the interface calls of next's
// body; in place, without entering a call record, when none of those needs one.
void luaD_call_next(lua_State *L, StkId func, int nresults);
inline void luaD_callnoyield(lua_State *L, StkId func, int nresults) { luaD_call(L, func, nresults, 0); }

// Runs func(L, u) protected with error handler ef (a byte offset of the stack, 0 for none). On
// error closes upvalues down to oldtop (a byte offset), puts the error object there, restores
// the call record, allowhook and nny, and shrinks the stack. errfunc is restored in every case.
int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t oldtop, ptrdiff_t ef);
// Puts the error object of errcode at oldtop ("not enough memory", "error in error handling",
// else the value on top) and sets the top just above it.
void seterrorobj(lua_State *L, int errcode, StkId oldtop);

// Compiles the text (or, when it is one, loads the binary chunk) read from z into a closure on
// the top of the stack, protected; mode (null for any) must allow the kind ('t' text, 'b'
// binary). Returns the status; on error the message is on the top.
int luaD_protectedparser(lua_State *L, ZIO *z, const char *name, const char *mode);

// b - a. Nothing calls it.
int32_t distance(int32_t a, int32_t b);
