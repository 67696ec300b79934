// Raising errors and protected execution.
#include "script/error.h"

#include <cstdlib>

#include "script/call.h"
#include "script/object.h"
#include "script/state.h"

int ruma7_runtime_line = 0;

void luaD_throw(lua_State *L, int errcode) {
    if (L->errorJmp != nullptr) {
        L->errorJmp->status = errcode;
        luai_throw(L, L->errorJmp);
    }
    global_State *g = G(L);
    L->status = lu_byte(errcode); // the thread is dead
    if (g->mainthread->errorJmp != nullptr) {
        setobjs2s(L, g->mainthread->top, L->top - 1); // the error goes to the main thread
        g->mainthread->top++;
        luaD_throw(g->mainthread, errcode);
    }
    if (g->panic) g->panic(L);
    std::abort();
}

int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud) {
    const uint16_t oldnCcalls = L->nCcalls;
    lua_longjmp lj;
    lj.status = LUA_OK;
    lj.previous = L->errorJmp;
    L->errorJmp = &lj;
    luai_try(L, &lj, f(L, ud));
    L->errorJmp = lj.previous;
    L->nCcalls = oldnCcalls;
    return lj.status;
}

namespace {
// Line of the instruction before the saved position of a script frame, 0 without line info.
int currentline(CallInfo *ci) {
    const Proto *p = clLvalue(ci->func)->p;
    const long pc = long(ci->u.l.savedpc - p->code) - 1;
    if (p->lineinfo == nullptr || pc < 0 || pc >= p->sizelineinfo) return 0;
    return p->lineinfo[pc];
}
} // namespace

void luaG_errormsg(lua_State *L) {
    if (L->errfunc != 0) { // the error handler turns the message into the error value
        StkId errfunc = restorestack(L, L->errfunc);
        if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
        setobjs2s(L, L->top, L->top - 1);  // the message moves up
        setobjs2s(L, L->top - 1, errfunc); // the handler goes below it
        incr_top(L);
        luaD_call(L, L->top - 2, 1, 0);
    }
    luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State *L, const char *fmt, ...) {
    CallInfo *ci = L->ci;
    va_list argp;
    va_start(argp, fmt);
    luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    if (ci != nullptr && isLua(ci)) ruma7_runtime_line = currentline(ci);
    luaG_errormsg(L);
}
