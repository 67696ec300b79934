// Prototypes, closures and upvalues.
#include "script/func.h"

#include "script/gc.h"
#include "script/memory.h"
#include "script/state.h"

Proto *luaF_newproto(lua_State *L) {
    // The new object's memory is not cleared, so every field is set here. Null arrays with zero
    // sizes let the collector traverse or free a prototype that is still being built.
    Proto *f = gco2p(luaC_newobj(L, LUA_TPROTO, sizeof(Proto), nullptr));
    f->k = nullptr;
    f->sizek = 0;
    f->p = nullptr;
    f->sizep = 0;
    f->code = nullptr;
    f->cache = nullptr;
    f->sizecode = 0;
    f->lineinfo = nullptr;
    f->sizelineinfo = 0;
    f->upvalues = nullptr;
    f->sizeupvalues = 0;
    f->numparams = 0;
    f->is_vararg = 0;
    f->maxstacksize = 0;
    f->locvars = nullptr;
    f->sizelocvars = 0;
    f->linedefined = 0;
    f->lastlinedefined = 0;
    f->source = nullptr;
    f->gclist = nullptr;
    return f;
}

void luaF_freeproto(lua_State *L, Proto *f) {
    luaM_freearray(L, f->code, size_t(f->sizecode));
    // Frees only the array of pointers; nested prototypes are collected objects with their own
    // lifetime.
    luaM_freearray(L, f->p, size_t(f->sizep));
    luaM_freearray(L, f->k, size_t(f->sizek));
    luaM_freearray(L, f->lineinfo, size_t(f->sizelineinfo));
    luaM_freearray(L, f->locvars, size_t(f->sizelocvars));
    luaM_freearray(L, f->upvalues, size_t(f->sizeupvalues));
    luaM_free(L, f);
}

CClosure *luaF_newCclosure(lua_State *L, int n) {
    CClosure *c = gco2ccl(luaC_newobj(L, LUA_TCCL, sizeCclosure(n), nullptr));
    c->nupvalues = lu_byte(n);
    c->gclist = nullptr;
    c->f = nullptr;
    for (int i = 0; i < n; i++) setnilvalue(&cclosure_upvalues(c)[i]);
    return c;
}

LClosure *luaF_newLclosure(lua_State *L, int n) {
    LClosure *c = gco2lcl(luaC_newobj(L, LUA_TLCL, sizeLclosure(n), nullptr));
    c->nupvalues = lu_byte(n);
    c->gclist = nullptr;
    c->p = nullptr;
    // The collector skips null entries, so the closure may be traversed before its upvalues are
    // filled in.
    for (int i = 0; i < n; i++) lclosure_upvals(c)[i] = nullptr;
    return c;
}

UpVal *luaF_newupval(lua_State *L) {
    UpVal *uv = gco2uv(luaC_newobj(L, LUA_TUPVAL, sizeof(UpVal), nullptr));
    // Pointing v at the object's own value is what marks an upvalue as closed.
    uv->v = &uv->u.value;
    setnilvalue(uv->v);
    return uv;
}

namespace {
void unlinkupval(UpVal *uv) {
    // The list is a ring through the state's uvhead, so both neighbours exist and no null test is
    // needed.
    uv->u.l.next->u.l.prev = uv->u.l.prev;
    uv->u.l.prev->u.l.next = uv->u.l.next;
}
} // namespace

void luaF_freeupval(lua_State *L, UpVal *uv) {
    if (uv->v != &uv->u.value) unlinkupval(uv); // still open
    luaM_free(L, uv);
}

UpVal *luaF_findupval(lua_State *L, StkId level) {
    global_State *g = G(L);
    // The open list runs from the highest stack slot down, so the search can stop at the first one
    // below level.
    for (GCObject *o = L->openupval; o != nullptr && gco2uv(o)->v >= level; o = o->next) {
        UpVal *p = gco2uv(o);
        if (p->v == level) {
            if (isdead(g, o)) changewhite(o); // awaiting the sweep: revive it
            return p;
        }
    }
    // Allocate first: a collection during the allocation may change the open list.
    GCObject *detached = nullptr;
    // Passing a separate list keeps the upvalue out of allgc while it is open.
    UpVal *uv = gco2uv(luaC_newobj(L, LUA_TUPVAL, sizeof(UpVal), &detached));
    uv->v = level;
    // Keeps the descending order: with slots 30 and 20 open, slot 25 goes between them.
    GCObject **pp = &L->openupval;
    while (*pp != nullptr && gco2uv(*pp)->v > level) pp = &(*pp)->next;
    uv->gch.next = *pp;
    *pp = obj2gco(uv);
    // Right after the head of the global list of open upvalues.
    uv->u.l.prev = &g->uvhead;
    uv->u.l.next = g->uvhead.u.l.next;
    uv->u.l.next->u.l.prev = uv;
    g->uvhead.u.l.next = uv;
    return uv;
}

void luaF_close(lua_State *L, StkId level) {
    global_State *g = G(L);
    while (L->openupval != nullptr && gco2uv(L->openupval)->v >= level) {
        UpVal *uv = gco2uv(L->openupval);
        GCObject *o = obj2gco(uv);
        L->openupval = o->next;
        if (isdead(g, o)) {
            luaF_freeupval(L, uv);
        } else {
            // The links share storage with the closed value, so the upvalue must leave the ring
            // before the value is copied in.
            unlinkupval(uv);
            setobj(L, &uv->u.value, uv->v);
            uv->v = &uv->u.value;
            o->next = g->allgc;
            g->allgc = o;
            // An open upvalue may be gray, but a closed one must not stay so; this settles its
            // colour after the move.
            luaC_checkupvalcolor(g, uv);
        }
    }
}

const char *luaF_getlocalname(const Proto *f, int local_number, int pc) {
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        // The end is exclusive. With a active over 0 to 10, b over 2 to 5 and c over 6 to 10,
        // local 2 is b at pc 3 and c at pc 7.
        if (pc < f->locvars[i].endpc) { // the variable is active
            local_number--;
            if (local_number == 0) return getstr(f->locvars[i].varname);
        }
    }
    return nullptr;
}
