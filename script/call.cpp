// Calls and returns, protected calls, coroutine resume and yield, the protected compile.
#include "script/call.h"

#include <cstring>

#include "script/debug.h"
#include "script/func.h"
#include "script/gc.h"
#include "script/libs.h"
#include "script/memory.h"
#include "script/parser.h"
#include "script/strings.h"
#include "script/table.h"
#include "script/undump.h"
#include "script/vm.h"

namespace {

// The resume in progress: its thread, which is the running thread (every script runs inside a
// resume, or in a protected call made while none is in progress), and that thread's native-call
// depth while the resume's own interpreter loop runs. A native function called at exactly that
// depth was called by that loop (or by the resume itself), so its yield can return instead of
// unwinding. lua_resume restores the outer resume on every way out.
struct ResumeBase {
    lua_State *L = nullptr;
    uint16_t nCcalls = 0;
};
ResumeBase resume_base;

// A value called that is not a function: its "__call" handler takes its place, with the value
// as first argument.
StkId tryfuncTM(lua_State *L, StkId func) {
    const lua_Value *tm = luaT_gettmbyobj(L, func, TM_CALL);
    if (!ttisfunction(tm)) luaG_typeerror(L, func, "call");
    const ptrdiff_t funcr = savestack(L, func);
    const lua_Value handler = *tm; // the stack may move
    luaD_checkstack(L, 1);
    func = restorestack(L, funcr);
    for (StkId p = L->top; p > func; p--)
        setobjs2s(L, p, p - 1);
    L->top++;
    setobj2s(L, func, &handler);
    return func;
}

} // namespace

StkId luaD_adjust_varargs(lua_State *L, Proto *p, int actual) {
    const int nfixargs = p->numparams;
    luaD_checkstack(L, p->maxstacksize); // the frame now starts higher
    StkId fixed = L->top - actual;       // first fixed argument
    StkId base = L->top;
    for (int i = 0; i < nfixargs; i++) {
        setobjs2s(L, L->top++, fixed + i);
        setnilvalue(fixed + i);
    }
    return base;
}

// ---------------------------------------------------------------------------------------------
// Calling.

namespace {

// The frame of a native function in slot func with the arguments above it, made current: the
// argument count, room for LUA_MINSTACK values, and then a collector step when one is due.
inline CallInfo *enter_native_frame(lua_State *L, StkId func, int nresults) {
    const ptrdiff_t funcr = savestack(L, func);
    L->nargs = int32_t(L->top - func - 1);
    luaD_checkstack(L, LUA_MINSTACK);
    CallInfo *ci = next_ci(L);
    L->ci = ci;
    ci->nresults = int16_t(nresults);
    ci->func = restorestack(L, funcr);
    ci->top = L->top + LUA_MINSTACK;
    script_assert(ci->top <= L->stack_last);
    ci->callstatus = 0;
    luaC_checkGC(L);
    return ci;
}

} // namespace

int luaD_precall(lua_State *L, StkId func, int nresults) {
    for (;;) {
        switch (rttype(func)) {
        case LUA_TFASTCF: {
            // In place: no call record, no stack check, no collector step.
            L->nargs = int32_t(L->top - func - 1);
            const lua_Number r = lua_Number(fvalue(func)(L));
            setnvalue(func, r);
            L->top = func + 1;
            if (nresults > 1) { // fixed counts get nil for the rest
                for (int n = 1; n < nresults; n++)
                    setnilvalue(L->top++);
            } else if (nresults == 0) {
                L->top = func;
            }
            return 1;
        }
        case LUA_TLCF:
        case ctb(LUA_TCCL): {
            const lua_CFunction f = ttislcf(func) ? fvalue(func) : clCvalue(func)->f;
            enter_native_frame(L, func, nresults);
            const int n = f(L);
            if (L->status == LUA_YIELD) return 1; // yielded without unwinding (see lua_yieldk)
            luaD_poscall(L, L->top - n);
            return 1;
        }
        case ctb(LUA_TLCL):
            luaD_precall_script(L, func, nresults);
            return 0;
        default:
            func = tryfuncTM(L, func);
            break; // then dispatch again
        }
    }
}

void luaD_call(lua_State *L, StkId func, int nresults, int allowyield) {
    if (++L->nCcalls >= LUAI_MAXCCALLS) {
        if (L->nCcalls == LUAI_MAXCCALLS)
            luaG_runerror(L, "C stack overflow");
        else if (L->nCcalls >= LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3))
            luaD_throw(L, LUA_ERRERR); // an overflow while reporting one
    }
    if (!allowyield) L->nny++;
    if (ttisLclosure(func)) {
        luaD_precall_script(L, func, nresults);
        luaV_execute(L);
    } else if (!luaD_precall(L, func, nresults)) {
        luaV_execute(L);
    }
    if (!allowyield) L->nny--;
    L->nCcalls--;
}

void luaD_call_next(lua_State *L, StkId func, int nresults) {
    script_assert(ttislcf(func) && fvalue(func) == luaB_next && ttistable(func + 1) && L->top == func + 3);
    script_assert(nresults >= 1);
    if (L->nCcalls + 1 >= LUAI_MAXCCALLS) return luaD_call(L, func, nresults, 1); // raises as it does
    // next(t, k): the following key and its value, or a single nil.
    Table *t = hvalue(func + 1);
    StkId key = func + 2;
    // With a call record ready for reuse, room on the stack and no collector step due, the call
    // record would change nothing but what it leaves behind: the call runs in place. A record's
    // first use (it is allocated), the stack's growth, a collector step and the error of an
    // unknown key take the call below.
    if (L->ci->next != nullptr && L->stack_last - L->top > LUA_MINSTACK && G(L)->GCdebt <= 0 && !G(L)->gcstress) {
        if (const int at = luaH_keyindex(t, key); at != -2) [[likely]] {
            L->nargs = 2;
            int n = 2;
            if (!luaH_next_after(L, t, at, key)) {
                setnilvalue(key);
                n = 1;
            }
            // As luaD_poscall moves them into the function's slot.
            StkId res = func;
            int i = nresults;
            for (int j = 0; i != 0 && j < n; i--, j++)
                setobjs2s(L, res++, key + j);
            while (i-- > 0)
                setnilvalue(res++);
            L->top = res;
            return;
        }
    }
    L->nCcalls++;
    CallInfo *ci = enter_native_frame(L, func, nresults);
    key = ci->func + 2;
    if (luaH_next(L, hvalue(ci->func + 1), key)) {
        L->top = key + 2;
    } else {
        setnilvalue(key);
        L->top = key + 1;
    }
    luaD_poscall(L, key);
    L->nCcalls--;
}

// ---------------------------------------------------------------------------------------------
// Protected calls.

void seterrorobj(lua_State *L, int errcode, StkId oldtop) {
    switch (errcode) {
    case LUA_ERRMEM:
        setsvalue2s(L, oldtop, G(L)->memerrmsg);
        break;
    case LUA_ERRERR:
        setsvalue2s(L, oldtop, luaS_newliteral(L, "error in error handling"));
        break;
    default:
        setobjs2s(L, oldtop, L->top - 1);
        break;
    }
    L->top = oldtop + 1;
}

int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t old_top, ptrdiff_t ef) {
    CallInfo *old_ci = L->ci;
    const lu_byte old_allowhook = L->allowhook;
    const uint16_t old_nny = L->nny;
    const ptrdiff_t old_errfunc = L->errfunc;
    L->errfunc = ef;
    const int status = luaD_rawrunprotected(L, func, u);
    if (status != LUA_OK) {
        StkId oldtop = restorestack(L, old_top);
        luaF_close(L, oldtop);
        seterrorobj(L, status, oldtop);
        L->ci = old_ci;
        L->allowhook = old_allowhook;
        L->nny = old_nny;
        luaD_shrinkstack(L);
    }
    L->errfunc = old_errfunc;
    return status;
}

// ---------------------------------------------------------------------------------------------
// Coroutines.

namespace {

inline bool errorstatus(int s) { return s > LUA_YIELD; }

// Ends a native frame that a yield interrupted: its continuation runs and its results go to
// its caller.
void finishCcall(lua_State *L) {
    CallInfo *ci = L->ci;
    if (ci->callstatus & CIST_YPCALL) { // inside a yieldable protected call
        ci->callstatus &= lu_byte(~CIST_YPCALL);
        L->errfunc = ci->u.c.old_errfunc;
    }
    if (ci->nresults == LUA_MULTRET && ci->top < L->top) ci->top = L->top;
    if (!(ci->callstatus & CIST_STAT)) ci->u.c.status = LUA_YIELD;
    ci->callstatus = lu_byte((ci->callstatus & ~(CIST_YPCALL | CIST_STAT)) | CIST_YIELDED);
    // A frame without continuation (not made by the interface) hands over what it has.
    const int n = ci->u.c.k ? ci->u.c.k(L) : int(L->top - (ci->func + 1));
    if (L->status == LUA_YIELD) return; // the continuation yielded without unwinding
    luaD_poscall(L, L->top - n);
}

// Finishes every frame that a yield interrupted, down to the thread's base.
void unroll(lua_State *L, void *) {
    while (L->ci != &L->base_ci) {
        if (!isLua(L->ci)) {
            finishCcall(L);
        } else {
            luaV_finishOp(L);
            luaV_execute(L);
        }
        if (L->status == LUA_YIELD) return; // yielded again without unwinding
    }
}

// The nearest yieldable protected call, or null.
CallInfo *findpcall(lua_State *L) {
    for (CallInfo *ci = L->ci; ci != nullptr; ci = ci->previous)
        if (ci->callstatus & CIST_YPCALL) return ci;
    return nullptr;
}

// Recovers from an error at the nearest yieldable protected call; false when there is none.
bool recover(lua_State *L, int status) {
    CallInfo *ci = findpcall(L);
    if (ci == nullptr) return false;
    StkId oldtop = restorestack(L, ci->extra);
    luaF_close(L, oldtop);
    seterrorobj(L, status, oldtop);
    L->ci = ci;
    L->allowhook = ci->u.c.old_allowhook;
    L->nny = 0; // the coroutine may yield again
    luaD_shrinkstack(L);
    L->errfunc = ci->u.c.old_errfunc;
    ci->callstatus |= CIST_STAT;
    ci->u.c.status = lu_byte(status);
    return true;
}

// A failure of the resume itself: the message replaces the arguments.
[[noreturn]] void resume_error(lua_State *L, const char *msg, StkId firstArg) {
    L->top = firstArg;
    setsvalue2s(L, L->top, luaS_new(L, msg));
    incr_top(L);
    luaD_throw(L, -1);
}

void resume(lua_State *L, void *ud) {
    StkId firstArg = static_cast<StkId>(ud);
    CallInfo *ci = L->ci;
    if (L->nCcalls >= LUAI_MAXCCALLS) resume_error(L, "C stack overflow", firstArg);
    if (L->status == LUA_OK) { // start the body
        if (ci != &L->base_ci) resume_error(L, "cannot resume non-suspended coroutine", firstArg);
        if (!luaD_precall(L, firstArg - 1, LUA_MULTRET)) luaV_execute(L);
        if (L->status == LUA_YIELD) return;
    } else if (L->status == LUA_YIELD) {
        L->status = LUA_OK;
        StkId yieldtop = ci->func + 1; // the top when the yield happened
        ci->func = restorestack(L, ci->extra);
        if (isLua(ci)) {
            // A budget yield: the arguments are dropped (they must not reach an instruction that
            // reads up to the top) and the interrupted instruction runs.
            L->top = yieldtop;
            luaV_execute(L);
        } else {
            if (ci->u.c.k != nullptr) {
                ci->u.c.status = LUA_YIELD;
                ci->callstatus |= CIST_YIELDED;
                const int n = ci->u.c.k(L);
                if (L->status == LUA_YIELD) return;
                firstArg = L->top - n;
            }
            luaD_poscall(L, firstArg); // the arguments (or the continuation's results) are the results
        }
        if (L->status == LUA_YIELD) return;
        unroll(L, nullptr);
    } else {
        resume_error(L, "cannot resume dead coroutine", firstArg);
    }
}

} // namespace

int lua_resume(lua_State *L, lua_State *from, int nargs) {
    const uint16_t oldnny = L->nny;
    L->nCcalls = uint16_t(from ? from->nCcalls + 1 : 1);
    L->nny = 0; // the coroutine may yield
    const ResumeBase saved = resume_base;
    resume_base = {L, L->nCcalls};
    int status = luaD_rawrunprotected(L, resume, L->top - nargs);
    if (status == -1) { // a failure of the resume itself
        status = LUA_ERRRUN;
    } else {
        while (errorstatus(status) && recover(L, status))
            status = luaD_rawrunprotected(L, unroll, nullptr);
        if (errorstatus(status)) { // the coroutine dies
            L->status = lu_byte(status);
            seterrorobj(L, status, L->top);
            L->ci->top = L->top;
        } else {
            status = L->status; // LUA_OK or LUA_YIELD (also after a yield that did not unwind)
        }
    }
    resume_base = saved;
    L->nny = oldnny;
    L->nCcalls--;
    return status;
}

int lua_yieldk(lua_State *L, int nresults, int ctx, lua_CFunction k) {
    CallInfo *ci = L->ci;
    if (L->nny > 0) {
        if (L != G(L)->mainthread)
            luaG_runerror(L, "attempt to yield across a C-call boundary");
        else
            luaG_runerror(L, "attempt to yield from outside a coroutine");
    }
    L->status = LUA_YIELD;
    ci->extra = savestack(L, ci->func);
    const bool at_resume = resume_base.L == L && L->nCcalls == resume_base.nCcalls; // nothing to unwind
    if (isLua(ci)) return at_resume ? -1 : 0; // the interpreter's budget yield: it finishes it itself
    ci->u.c.k = k;
    if (k != nullptr) ci->u.c.ctx = ctx;
    ci->func = L->top - nresults - 1; // exactly the top nresults values are delivered
    if (at_resume) return -1;
    luaD_throw(L, LUA_YIELD);
}

lua_State *lua_running_ruma7(lua_State *L) {
    lua_State *running = resume_base.L;
    return running && G(running) == G(L) ? running : L;
}

void lua_reset_call_state_ruma7(lua_State *L) {
    L->status = LUA_OK;
    L->ci = &L->base_ci;
}

// ---------------------------------------------------------------------------------------------
// Protected compile.

namespace {

struct SParser {
    ZIO *z;
    Mbuffer buff;
    Dyndata dyd;
    const char *mode;
    const char *name;
};

void checkmode(lua_State *L, const char *mode, const char *x) {
    if (mode != nullptr && std::strchr(mode, x[0]) == nullptr) {
        luaO_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", x, mode);
        luaD_throw(L, LUA_ERRSYNTAX);
    }
}

void f_parser(lua_State *L, void *ud) {
    auto *p = static_cast<SParser *>(ud);
    const int c = zgetc(p->z);
    LClosure *cl;
    if (c == LUA_SIGNATURE[0]) { // checked before it can run
        checkmode(L, p->mode, "binary");
        cl = luaU_undump(L, p->z, &p->buff, p->name);
    } else {
        checkmode(L, p->mode, "text");
        cl = luaY_parser(L, p->z, &p->buff, &p->dyd, p->name, c);
    }
    for (int i = 0; i < cl->nupvalues; i++) { // every upvalue starts closed and nil
        UpVal *up = luaF_newupval(L);
        lclosure_upvals(cl)[i] = up;
        luaC_objbarrier(L, cl, up);
    }
}

} // namespace

int luaD_protectedparser(lua_State *L, ZIO *z, const char *name, const char *mode) {
    SParser p{};
    p.z = z;
    p.name = name;
    p.mode = mode;
    luaZ_initbuffer(L, &p.buff);
    L->nny++; // nothing may yield while compiling
    const int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
    luaZ_freebuffer(L, &p.buff);
    luaM_freearray(L, p.dyd.actvar.arr, size_t(p.dyd.actvar.size));
    luaM_freearray(L, p.dyd.gt.arr, size_t(p.dyd.gt.size));
    luaM_freearray(L, p.dyd.label.arr, size_t(p.dyd.label.size));
    L->nny--;
    return status;
}
