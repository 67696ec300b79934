// The native function interface: stack access, pushes, table access, calls, loading, the
// collector's controls and upvalue access. Indexes and room are the caller's responsibility.
#include "script/api.h"

#include <cstdio>
#include <cstring>

#include "script/call.h"
#include "script/debug.h"
#include "script/func.h"
#include "script/gc.h"
#include "script/memory.h"
#include "script/strings.h"
#include "script/table.h"
#include "script/vm.h"

namespace {

// The none slot is the shared nil; it is never written.
inline lua_Value *none_slot() { return const_cast<lua_Value *>(luaO_nilobject); }

// Number conversion of a slot: numbers as they are, strings when their whole text is a number.
inline bool slot_tonumber(const lua_Value *o, lua_Number *out) {
    if (ttisnumber(o)) {
        *out = nvalue(o);
        return true;
    }
    if (ttisstring(o)) return luaO_str2d(svalue(o), tsvalue(o)->len, out) != 0;
    return false;
}

inline Table *registry(lua_State *L) { return hvalue(&G(L)->l_registry); }
inline const lua_Value *globals_slot(lua_State *L) { return luaH_getint(registry(L), LUA_RIDX_GLOBALS); }

// Stores the top value into slot idx (the barrier of a native closure's upvalue included).
void moveto(lua_State *L, const lua_Value *fr, int idx) {
    lua_Value *to = index2addr(L, idx);
    setobj(L, to, fr);
    if (idx < LUA_REGISTRYINDEX) luaC_barrier(L, clCvalue(L->ci->func), fr);
}

void growstack(lua_State *L, void *ud) { luaD_growstack(L, *static_cast<int *>(ud)); }

// A protected call without continuation.
struct CallS {
    StkId func;
    int nresults;
};

void f_call(lua_State *L, void *ud) {
    auto *c = static_cast<CallS *>(ud);
    luaD_call(L, c->func, c->nresults, 0);
}

// Upvalue n of the closure in slot fi: its value slot and its owner for the barrier.
const char *aux_upvalue(const lua_Value *fi, int n, lua_Value **val, GCObject **owner) {
    if (ttisCclosure(fi)) {
        CClosure *f = clCvalue(fi);
        if (!(1 <= n && n <= f->nupvalues)) return nullptr;
        *val = &cclosure_upvalues(f)[n - 1];
        if (owner) *owner = obj2gco(f);
        return "";
    }
    if (ttisLclosure(fi)) {
        LClosure *f = clLvalue(fi);
        const Proto *p = f->p;
        if (!(1 <= n && n <= p->sizeupvalues)) return nullptr;
        *val = lclosure_upvals(f)[n - 1]->v;
        if (owner) *owner = obj2gco(lclosure_upvals(f)[n - 1]);
        const TString *name = p->upvalues[n - 1].name;
        return name == nullptr ? "" : getstr(name);
    }
    return nullptr;
}

UpVal **getupvalref(lua_State *L, int fidx, int n, LClosure **pf) {
    LClosure *f = clLvalue(index2addr(L, fidx));
    if (pf) *pf = f;
    return &lclosure_upvals(f)[n - 1];
}

} // namespace

lua_Value *index2addr(lua_State *L, int idx) {
    CallInfo *ci = L->ci;
    if (idx > 0) {
        lua_Value *o = ci->func + idx;
        return o >= L->top ? none_slot() : o;
    }
    if (idx > LUA_REGISTRYINDEX) return L->top + idx;
    if (idx == LUA_REGISTRYINDEX) return &G(L)->l_registry;
    // Upvalues: only a native closure has them. Inside a fast native function the current frame
    // is the caller's, which is no native closure either.
    const int n = LUA_REGISTRYINDEX - idx;
    if (!ttisCclosure(ci->func)) return none_slot();
    CClosure *f = clCvalue(ci->func);
    return n <= f->nupvalues ? &cclosure_upvalues(f)[n - 1] : none_slot();
}

// ---------------------------------------------------------------------------------------------
// State.

lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf) {
    lua_CFunction old = G(L)->panic;
    G(L)->panic = panicf;
    return old;
}

const lua_Number *lua_version(lua_State *L) { return L == nullptr ? &luai_version : G(L)->version; }

// ---------------------------------------------------------------------------------------------
// Stack manipulation.

int lua_absindex(lua_State *L, int idx) {
    return (idx > 0 || idx <= LUA_REGISTRYINDEX) ? idx : int(L->top - L->ci->func) + idx;
}

int lua_gettop(lua_State *L) { return int(L->top - (L->ci->func + 1)); }

void lua_settop(lua_State *L, int idx) {
    StkId func = L->ci->func;
    if (idx >= 0) {
        while (L->top < func + 1 + idx) setnilvalue(L->top++);
        L->top = func + 1 + idx;
    } else {
        L->top += idx + 1;
    }
}

void lua_remove(lua_State *L, int idx) {
    StkId p = index2addr(L, idx);
    while (++p < L->top) setobjs2s(L, p - 1, p);
    L->top--;
}

void lua_insert(lua_State *L, int idx) {
    StkId p = index2addr(L, idx);
    for (StkId q = L->top; q > p; q--) setobjs2s(L, q, q - 1);
    setobjs2s(L, p, L->top);
}

void lua_replace(lua_State *L, int idx) {
    moveto(L, L->top - 1, idx);
    L->top--;
}

void lua_copy(lua_State *L, int fromidx, int toidx) { moveto(L, index2addr(L, fromidx), toidx); }

void lua_pushvalue(lua_State *L, int idx) {
    setobj2s(L, L->top, index2addr(L, idx));
    api_incr_top(L);
}

namespace {
// lua_checkstack when the stack has to grow.
[[gnu::noinline]] int checkstack_grow(lua_State *L, int n) {
    const int inuse = int(L->top - L->stack) + EXTRA_STACK;
    if (inuse > LUAI_MAXSTACK - n || luaD_rawrunprotected(L, growstack, &n) != LUA_OK) return 0;
    if (L->ci->top < L->top + n) L->ci->top = L->top + n;
    return 1;
}
} // namespace

int lua_checkstack(lua_State *L, int n) {
    if (L->stack_last - L->top <= n) [[unlikely]] return checkstack_grow(L, n);
    CallInfo *ci = L->ci; // room enough already
    if (ci->top < L->top + n) ci->top = L->top + n;
    return 1;
}

void lua_xmove(lua_State *from, lua_State *to, int n) {
    if (from == to) return;
    from->top -= n;
    for (int i = 0; i < n; i++) {
        setobj2s(to, to->top, from->top + i);
        to->top++;
    }
}

// ---------------------------------------------------------------------------------------------
// Access.

int lua_type(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    return isvalid(o) ? ttypenv(o) : LUA_TNONE;
}

const char *lua_typename(lua_State *, int t) {
    if (t < LUA_TNONE || t >= LUA_NUMTAGS) return "?";
    return ttypename(t);
}

int lua_iscfunction(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    return ttislcf(o) || ttisCclosure(o) || ttisfastcf(o);
}

int lua_isnumber(lua_State *L, int idx) {
    lua_Number n;
    return slot_tonumber(index2addr(L, idx), &n);
}

int lua_isstring(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    return ttisstring(o) || ttisnumber(o);
}

int lua_isuserdata(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    return ttisuserdata(o) || ttislightuserdata(o);
}

int lua_rawequal(lua_State *L, int index1, int index2) {
    const lua_Value *o1 = index2addr(L, index1);
    const lua_Value *o2 = index2addr(L, index2);
    return isvalid(o1) && isvalid(o2) && luaV_rawequalobj(o1, o2);
}

void lua_arith(lua_State *L, int op) {
    if (op == LUA_OPUNM) { // the operand twice
        setobjs2s(L, L->top, L->top - 1);
        api_incr_top(L);
    }
    StkId o1 = L->top - 2;
    StkId o2 = L->top - 1;
    if (ttisnumber(o1) && ttisnumber(o2))
        setnvalue(o1, luaO_arith(op, nvalue(o1), nvalue(o2)));
    else
        luaV_arith(L, o1, o1, o2, TMS(op - LUA_OPADD + TM_ADD));
    L->top--;
}

int lua_compare(lua_State *L, int index1, int index2, int op) {
    const lua_Value *o1 = index2addr(L, index1);
    const lua_Value *o2 = index2addr(L, index2);
    if (!isvalid(o1) || !isvalid(o2)) return 0;
    switch (op) {
    case LUA_OPEQ: return equalobj(L, o1, o2);
    case LUA_OPLT: return luaV_lessthan(L, o1, o2);
    case LUA_OPLE: return luaV_lessequal(L, o1, o2);
    default: return 0;
    }
}

lua_Number lua_tonumberx(lua_State *L, int idx, int *isnum) {
    lua_Number n = 0;
    const bool ok = slot_tonumber(index2addr(L, idx), &n);
    if (isnum) *isnum = ok;
    return ok ? n : 0;
}

lua_Integer lua_tointegerx(lua_State *L, int idx, int *isnum) {
    return ruma7_num2int(lua_tonumberx(L, idx, isnum));
}

lua_Unsigned lua_tounsignedx(lua_State *L, int idx, int *isnum) {
    return lua_Unsigned(ruma7_num2int(lua_tonumberx(L, idx, isnum)));
}

lua_Number lua_tonumber_from_tvalue(const lua_Value *o) {
    lua_Number n = 0;
    return slot_tonumber(o, &n) ? n : 0;
}

int lua_toboolean(lua_State *L, int idx) { return !l_isfalse(index2addr(L, idx)); }

const char *lua_tolstring(lua_State *L, int idx, size_t *len) {
    StkId o = index2addr(L, idx);
    if (!ttisstring(o)) {
        if (!ttisnumber(o)) { // (the none slot is nil, never written)
            if (len) *len = 0;
            return nullptr;
        }
        luaV_tostring(L, o);
        luaC_checkGC(L);
        o = index2addr(L, idx); // the collector may have moved the stack
    }
    if (len) *len = tsvalue(o)->len;
    return svalue(o);
}

size_t lua_rawlen(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    switch (ttypenv(o)) {
    case LUA_TSTRING: return tsvalue(o)->len;
    case LUA_TUSERDATA: return ttisuserdata(o) ? uvalue(o)->len : 0;
    case LUA_TTABLE: return size_t(luaH_getn(hvalue(o)));
    default: return 0;
    }
}

lua_CFunction lua_tocfunction(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    if (ttislcf(o) || ttisfastcf(o)) return fvalue(o);
    if (ttisCclosure(o)) return clCvalue(o)->f;
    return nullptr;
}

void *lua_touserdata(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    if (ttisuserdata(o)) return getudatamem(uvalue(o));
    if (ttislightuserdata(o)) return pvalue(o);
    return nullptr;
}

lua_State *lua_tothread(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    return ttisthread(o) ? thvalue(o) : nullptr;
}

const void *lua_topointer(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    if (ttistable(o)) return hvalue(o);
    if (ttisLclosure(o)) return clLvalue(o);
    if (ttisCclosure(o)) return clCvalue(o);
    if (ttislcf(o) || ttisfastcf(o)) return reinterpret_cast<const void *>(fvalue(o));
    if (ttisthread(o)) return thvalue(o);
    if (ttisuserdata(o) || ttislightuserdata(o)) return lua_touserdata(L, idx);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Push functions.

void lua_pushnil(lua_State *L) {
    setnilvalue(L->top);
    api_incr_top(L);
}

void lua_pushnumber(lua_State *L, lua_Number n) {
    setnvalue(L->top, n);
    api_incr_top(L);
}

void lua_pushinteger(lua_State *L, lua_Integer n) {
    setnvalue(L->top, ruma7_int2num(n));
    api_incr_top(L);
}

void lua_pushunsigned(lua_State *L, lua_Unsigned n) {
    setnvalue(L->top, ruma7_int2num(int32_t(n)));
    api_incr_top(L);
}

const char *lua_pushlstring(lua_State *L, const char *s, size_t len) {
    luaC_checkGC(L);
    TString *ts = luaS_newlstr(L, s, len);
    setsvalue2s(L, L->top, ts);
    api_incr_top(L);
    return getstr(ts);
}

const char *lua_pushstring(lua_State *L, const char *s) {
    if (s == nullptr) {
        lua_pushnil(L);
        return nullptr;
    }
    return lua_pushlstring(L, s, std::strlen(s));
}

const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
    luaC_checkGC(L);
    return luaO_pushvfstring(L, fmt, argp);
}

const char *lua_pushfstring(lua_State *L, const char *fmt, ...) {
    luaC_checkGC(L);
    va_list argp;
    va_start(argp, fmt);
    const char *ret = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return ret;
}

void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n) {
    if (n == LUA_FASTCALL) {
        setfastcfvalue(L->top, fn);
    } else if (n == 0) {
        setfvalue(L->top, fn);
    } else {
        luaC_checkGC(L);
        CClosure *cl = luaF_newCclosure(L, n);
        cl->f = fn;
        L->top -= n;
        for (int i = 0; i < n; i++) setobj2n(L, &cclosure_upvalues(cl)[i], L->top + i);
        setclCvalue(L, L->top, cl);
    }
    api_incr_top(L);
}

void lua_pushboolean(lua_State *L, int b) {
    setbvalue(L->top, b != 0);
    api_incr_top(L);
}

void lua_pushlightuserdata(lua_State *L, void *p) {
    setpvalue(L->top, p);
    api_incr_top(L);
}

int lua_pushthread(lua_State *L) {
    setthvalue(L, L->top, L);
    api_incr_top(L);
    return G(L)->mainthread == L;
}

// ---------------------------------------------------------------------------------------------
// Get functions.

void lua_getglobal(lua_State *L, const char *var) {
    const lua_Value *gt = globals_slot(L);
    setsvalue2s(L, L->top, luaS_new(L, var));
    api_incr_top(L);
    luaV_gettable(L, gt, L->top - 1, L->top - 1);
}

void lua_gettable(lua_State *L, int idx) {
    const lua_Value *t = index2addr(L, idx);
    luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_getfield(lua_State *L, int idx, const char *k) {
    const lua_Value *t = index2addr(L, idx);
    setsvalue2s(L, L->top, luaS_new(L, k));
    api_incr_top(L);
    luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_rawget(lua_State *L, int idx) {
    const lua_Value *t = index2addr(L, idx);
    setobj2s(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
}

void lua_rawgeti(lua_State *L, int idx, int n) {
    const lua_Value *t = index2addr(L, idx);
    setobj2s(L, L->top, luaH_getint(hvalue(t), n));
    api_incr_top(L);
}

void lua_rawgetp(lua_State *L, int idx, const void *p) {
    const lua_Value *t = index2addr(L, idx);
    lua_Value k;
    setpvalue(&k, const_cast<void *>(p));
    setobj2s(L, L->top, luaH_get(hvalue(t), &k));
    api_incr_top(L);
}

void lua_createtable(lua_State *L, int narray, int nrec) {
    luaC_checkGC(L);
    Table *t = luaH_new(L);
    sethvalue(L, L->top, t);
    api_incr_top(L);
    if (narray > 0 || nrec > 0) luaH_resize(L, t, narray > 0 ? narray : 0, nrec > 0 ? nrec : 0);
}

void *lua_newuserdata(lua_State *L, size_t size) {
    if (size > 0xFFFFFFE5u) luaM_toobig(L);
    luaC_checkGC(L);
    Udata *u = luaS_newudata(L, size, nullptr);
    setuvalue(L, L->top, u);
    api_incr_top(L);
    return getudatamem(u);
}

int lua_getmetatable(lua_State *L, int objindex) {
    const lua_Value *obj = index2addr(L, objindex);
    Table *mt;
    switch (ttypenv(obj)) {
    case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
    case LUA_TUSERDATA: mt = ttisuserdata(obj) ? uvalue(obj)->metatable : G(L)->mt[LUA_TUSERDATA]; break;
    default: mt = G(L)->mt[ttypenv(obj)]; break;
    }
    if (mt == nullptr) return 0;
    sethvalue(L, L->top, mt);
    api_incr_top(L);
    return 1;
}

void lua_getuservalue(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    if (ttisuserdata(o) && uvalue(o)->env != nullptr)
        sethvalue(L, L->top, uvalue(o)->env);
    else
        setnilvalue(L->top);
    api_incr_top(L);
}

// ---------------------------------------------------------------------------------------------
// Set functions.

void lua_setglobal(lua_State *L, const char *var) {
    const lua_Value *gt = globals_slot(L);
    setsvalue2s(L, L->top, luaS_new(L, var));
    api_incr_top(L);
    luaV_settable(L, gt, L->top - 1, L->top - 2);
    L->top -= 2; // the name and the value
}

void lua_settable(lua_State *L, int idx) {
    const lua_Value *t = index2addr(L, idx);
    luaV_settable(L, t, L->top - 2, L->top - 1);
    L->top -= 2;
}

void lua_setfield(lua_State *L, int idx, const char *k) {
    const lua_Value *t = index2addr(L, idx);
    setsvalue2s(L, L->top, luaS_new(L, k));
    api_incr_top(L);
    luaV_settable(L, t, L->top - 1, L->top - 2);
    L->top -= 2;
}

void lua_rawset(lua_State *L, int idx) {
    const lua_Value *t = index2addr(L, idx);
    Table *h = hvalue(t);
    setobj2t(L, luaH_set(L, h, L->top - 2), L->top - 1);
    h->flags = 0; // metamethods may have changed
    luaC_barrierback(L, h, L->top - 1);
    L->top -= 2;
}

void lua_rawseti(lua_State *L, int idx, int n) {
    const lua_Value *t = index2addr(L, idx);
    Table *h = hvalue(t);
    luaH_setint(L, h, n, L->top - 1);
    luaC_barrierback(L, h, L->top - 1);
    L->top--;
}

void lua_rawsetp(lua_State *L, int idx, const void *p) {
    const lua_Value *t = index2addr(L, idx);
    Table *h = hvalue(t);
    lua_Value k;
    setpvalue(&k, const_cast<void *>(p));
    setobj2t(L, luaH_set(L, h, &k), L->top - 1);
    luaC_barrierback(L, h, L->top - 1);
    L->top--;
}

int lua_setmetatable(lua_State *L, int objindex) {
    const lua_Value *obj = index2addr(L, objindex);
    Table *mt = ttisnil(L->top - 1) ? nullptr : hvalue(L->top - 1);
    if (ttistable(obj)) {
        hvalue(obj)->metatable = mt;
        if (mt) {
            luaC_objbarrierback(L, hvalue(obj), mt);
            luaC_checkfinalizer(L, gcvalue(obj), mt);
        }
    } else if (ttisuserdata(obj)) {
        uvalue(obj)->metatable = mt;
        if (mt) {
            luaC_objbarrier(L, uvalue(obj), mt);
            luaC_checkfinalizer(L, gcvalue(obj), mt);
        }
    } else {
        G(L)->mt[ttypenv(obj)] = mt; // the whole type's
    }
    L->top--;
    return 1;
}

void lua_setuservalue(lua_State *L, int idx) {
    const lua_Value *o = index2addr(L, idx);
    Udata *u = uvalue(o);
    if (ttisnil(L->top - 1)) {
        u->env = nullptr;
    } else {
        u->env = hvalue(L->top - 1);
        luaC_objbarrier(L, u, hvalue(L->top - 1));
    }
    L->top--;
}

// ---------------------------------------------------------------------------------------------
// Calls and loading.

void lua_callk(lua_State *L, int nargs, int nresults, int ctx, lua_CFunction k) {
    StkId func = L->top - (nargs + 1);
    if (k != nullptr && L->nny == 0) { // may yield: keep the continuation
        L->ci->u.c.k = k;
        L->ci->u.c.ctx = ctx;
        luaD_call(L, func, nresults, 1);
    } else {
        luaD_call(L, func, nresults, 0);
    }
    adjustresults(L, nresults);
}

int lua_getctx(lua_State *L, int *ctx) {
    if (L->ci->callstatus & CIST_YIELDED) {
        if (ctx) *ctx = L->ci->u.c.ctx;
        return L->ci->u.c.status;
    }
    return LUA_OK;
}

int lua_pcallk(lua_State *L, int nargs, int nresults, int errfunc, int ctx, lua_CFunction k) {
    const ptrdiff_t func = errfunc == 0 ? 0 : savestack(L, index2addr(L, errfunc));
    CallS c;
    c.func = L->top - (nargs + 1);
    int status;
    if (k == nullptr || L->nny > 0) { // a plain protected call
        c.nresults = nresults;
        status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
    } else { // a yieldable protected call: the resume machinery recovers errors
        CallInfo *ci = L->ci;
        ci->u.c.k = k;
        ci->u.c.ctx = ctx;
        ci->extra = savestack(L, c.func);
        ci->u.c.old_allowhook = L->allowhook;
        ci->u.c.old_errfunc = L->errfunc;
        L->errfunc = func;
        ci->callstatus |= CIST_YPCALL;
        luaD_call(L, c.func, nresults, 1);
        ci->callstatus &= lu_byte(~CIST_YPCALL);
        L->errfunc = ci->u.c.old_errfunc;
        status = LUA_OK;
    }
    adjustresults(L, nresults);
    return status;
}

int lua_load(lua_State *L, lua_Reader reader, void *data, const char *chunkname, const char *mode) {
    if (chunkname == nullptr) chunkname = "?";
    ZIO z;
    luaZ_init(L, &z, reader, data);
    const int status = luaD_protectedparser(L, &z, chunkname, mode);
    if (status == LUA_OK) {
        LClosure *f = clLvalue(L->top - 1);
        if (f->nupvalues == 1) { // its one upvalue is the globals table
            const lua_Value *gt = globals_slot(L);
            UpVal *up = lclosure_upvals(f)[0];
            setobj(L, up->v, gt);
            luaC_barrier(L, up, gt);
        }
    }
    return status;
}

int lua_status(lua_State *L) { return L->status; }

// ---------------------------------------------------------------------------------------------
// Collector control.

int lua_gc(lua_State *L, int what, int data) {
    global_State *g = G(L);
    int res = 0;
    switch (what) {
    case LUA_GCSTOP: g->gcrunning = 0; break;
    case LUA_GCRESTART:
        luaE_setdebt(g, 0);
        g->gcrunning = 1;
        break;
    case LUA_GCCOLLECT: luaC_fullgc(L, 0); break;
    case LUA_GCCOUNT: res = int(gettotalbytes(g) >> 10); break;
    case LUA_GCCOUNTB: res = int(gettotalbytes(g) & 0x3ff); break;
    case LUA_GCSTEP:
        if (isgenerational(g)) {
            res = g->GCestimate == 0;
            luaC_forcestep(L);
        } else {
            int64_t debt = int64_t(data) * 1024 - GCSTEPSIZE;
            if (g->gcrunning) debt += g->GCdebt;
            if (debt > MAX_LMEM) debt = MAX_LMEM;
            if (debt < -MAX_LMEM) debt = -MAX_LMEM;
            luaE_setdebt(g, l_mem(debt));
            luaC_forcestep(L);
            res = g->gcstate == GCSpause;
        }
        break;
    case LUA_GCSETPAUSE:
        res = g->gcpause;
        g->gcpause = data;
        break;
    case LUA_GCSETSTEPMUL:
        res = g->gcstepmul;
        g->gcstepmul = data;
        break;
    case LUA_GCSETMAJORINC:
        res = g->gcmajorinc;
        g->gcmajorinc = data;
        break;
    case LUA_GCISRUNNING: res = g->gcrunning; break;
    case LUA_GCGEN: luaC_changemode(L, KGC_GEN); break;
    case LUA_GCINC: luaC_changemode(L, KGC_NORMAL); break;
    default: res = -1;
    }
    return res;
}

// ---------------------------------------------------------------------------------------------
// Miscellaneous.

int lua_error(lua_State *L) { luaG_errormsg(L); }

int lua_next(lua_State *L, int idx) {
    const lua_Value *t = index2addr(L, idx);
    const int more = luaH_next(L, hvalue(t), L->top - 1);
    if (more)
        api_incr_top(L);
    else
        L->top--; // nothing pushed, the key popped
    return more;
}

void lua_concat(lua_State *L, int n) {
    if (n >= 2) {
        luaC_checkGC(L);
        luaV_concat(L, n);
    } else if (n == 0) {
        setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
        api_incr_top(L);
    }
}

void lua_len(lua_State *L, int idx) {
    const lua_Value *t = index2addr(L, idx);
    luaV_objlen(L, L->top, t);
    api_incr_top(L);
}

lua_Alloc lua_getallocf(lua_State *L, void **ud) {
    if (ud) *ud = G(L)->ud;
    return G(L)->frealloc;
}

void lua_setallocf(lua_State *L, lua_Alloc f, void *ud) {
    G(L)->ud = ud;
    G(L)->frealloc = f;
}

// ---------------------------------------------------------------------------------------------
// Upvalues.

const char *lua_getupvalue(lua_State *L, int funcindex, int n) {
    lua_Value *val = nullptr;
    const char *name = aux_upvalue(index2addr(L, funcindex), n, &val, nullptr);
    if (name) {
        setobj2s(L, L->top, val);
        api_incr_top(L);
    }
    return name;
}

const char *lua_setupvalue(lua_State *L, int funcindex, int n) {
    lua_Value *val = nullptr;
    GCObject *owner = nullptr;
    const char *name = aux_upvalue(index2addr(L, funcindex), n, &val, &owner);
    if (name) {
        L->top--;
        setobj(L, val, L->top);
        luaC_barrier(L, owner, L->top);
    }
    return name;
}

void *lua_upvalueid(lua_State *L, int fidx, int n) {
    const lua_Value *fi = index2addr(L, fidx);
    if (ttisLclosure(fi)) return *getupvalref(L, fidx, n, nullptr);
    if (ttisCclosure(fi)) return &cclosure_upvalues(clCvalue(fi))[n - 1];
    return nullptr;
}

void lua_upvaluejoin(lua_State *L, int fidx1, int n1, int fidx2, int n2) {
    LClosure *f1;
    UpVal **up1 = getupvalref(L, fidx1, n1, &f1);
    UpVal **up2 = getupvalref(L, fidx2, n2, nullptr);
    *up1 = *up2;
    luaC_objbarrier(L, f1, *up2);
}
