// The collector: incremental mark and sweep with a tri-colour invariant, weak tables and
// ephemerons, a dormant generational mode, and objects with "__gc" kept one cycle longer
// (finalizers are never called).
#include "script/gc.h"

#include <algorithm>
#include <cstring>

#include "script/assert.h"
#include "script/func.h"
#include "script/memory.h"
#include "script/strings.h"
#include "script/table.h"

namespace {

constexpr lu_byte bitmask(int b) { return lu_byte(1u << b); }
constexpr lu_byte COLORBITS = WHITEBITS | bitmask(BLACKBIT);

inline void white2gray(GCObject *o) { o->marked &= lu_byte(~WHITEBITS); }
inline void black2gray(GCObject *o) { o->marked &= lu_byte(~bitmask(BLACKBIT)); }
inline void gray2black(GCObject *o) { o->marked |= bitmask(BLACKBIT); }
inline void resetoldbit(GCObject *o) { o->marked &= lu_byte(~bitmask(OLDBIT)); }
inline void makewhite(global_State *g, GCObject *o) {
    o->marked = lu_byte((o->marked & ~COLORBITS) | luaC_white(g));
}

inline bool valiswhite(const lua_Value *v) { return iscollectable(v) && iswhite(gcvalue(v)); }

void reallymarkobject(global_State *g, GCObject *o);

// A string has nothing to traverse: it turns black where it is reached (most marked objects
// are strings: table keys, constants, names).
inline void markwhite(global_State *g, GCObject *o) {
    if (o->tt == LUA_TSHRSTR || o->tt == LUA_TLNGSTR) {
        script_assert(!isdead(g, o));
        o->marked = lu_byte((o->marked & ~WHITEBITS) | bitmask(BLACKBIT));
        g->GCmemtrav += lu_mem(sizestring(gco2ts(o)));
    } else {
        reallymarkobject(g, o);
    }
}

// Every value the collector reaches (stack slots, table keys and values, upvalues, constants)
// names an object of its own tag.
inline void markvalue(global_State *g, const lua_Value *v) {
    script_assert(righttt(v));
    if (valiswhite(v)) markwhite(g, gcvalue(v));
}
template <class T> inline void markobject(global_State *g, T *t) {
    if (t != nullptr && iswhite(obj2gco(t))) markwhite(g, obj2gco(t));
}

// The gray-list link of the object kinds that are traversed later.
GCObject **gclist_of(GCObject *o) {
    switch (o->tt) {
    case LUA_TTABLE: return &gco2t(o)->gclist;
    case LUA_TLCL: return &gco2lcl(o)->gclist;
    case LUA_TCCL: return &gco2ccl(o)->gclist;
    case LUA_TTHREAD: return &gco2th(o)->gclist;
    case LUA_TPROTO: return &gco2p(o)->gclist;
    default: return nullptr;
    }
}

inline void linkgclist(GCObject *o, GCObject **list) {
    *gclist_of(o) = *list;
    *list = o;
}

// A key whose value is gone: a collectable key becomes a dead key.
inline void removeentry(Node *n) {
    if (iscollectable(gkey(n))) setdeadvalue(gkey(n));
}

// Whether a weak entry must go: strings never go (they count as values); other collectable
// objects go while unmarked.
bool iscleared(global_State *g, const lua_Value *o) {
    if (!iscollectable(o)) return false;
    if (ttisstring(o)) {
        markobject(g, rawtsvalue(o));
        return false;
    }
    return iswhite(gcvalue(o));
}

void reallymarkobject(global_State *g, GCObject *o) {
    script_assert(iswhite(o) && !isdead(g, o)); // a reachable object is never dead
    white2gray(o);
    switch (o->tt) {
    case LUA_TSHRSTR:
    case LUA_TLNGSTR:
        gray2black(o);
        g->GCmemtrav += lu_mem(sizestring(gco2ts(o)));
        break;
    case LUA_TUSERDATA: {
        Udata *u = gco2u(o);
        markobject(g, u->metatable);
        markobject(g, u->env);
        gray2black(o);
        g->GCmemtrav += lu_mem(sizeudata(u));
        break;
    }
    case LUA_TUPVAL: {
        UpVal *uv = gco2uv(o);
        markvalue(g, uv->v);
        if (uv->v == &uv->u.value) gray2black(o); // closed; open ones stay gray
        g->GCmemtrav += sizeof(UpVal);
        break;
    }
    default: linkgclist(o, &g->gray); break;
    }
}

void markmt(global_State *g) {
    for (int i = 0; i < LUA_NUMTAGS; i++) markobject(g, g->mt[i]);
}

void markbeingfnz(global_State *g) {
    for (GCObject *o = g->tobefnz; o != nullptr; o = o->next) {
        makewhite(g, o);
        reallymarkobject(g, o);
    }
}

void remarkupvals(global_State *g) {
    for (UpVal *uv = g->uvhead.u.l.next; uv != &g->uvhead; uv = uv->u.l.next)
        if (isgray(obj2gco(uv))) markvalue(g, uv->v);
}

void restartcollection(global_State *g) {
    g->gray = g->grayagain = nullptr;
    g->weak = g->allweak = g->ephemeron = nullptr;
    markobject(g, g->mainthread);
    markvalue(g, &g->l_registry);
    markmt(g);
    markbeingfnz(g);
}

// ---------------------------------------------------------------------------------------------
// Traversal.

void traverseweakvalue(global_State *g, Table *h) {
    bool hasclears = h->sizearray > 0; // array values may need clearing
    for (int i = sizenode(h) - 1; i >= 0; i--) {
        Node *n = gnode(h, i);
        if (ttisnil(gval(n))) {
            removeentry(n);
        } else {
            markvalue(g, gkey(n));
            if (!hasclears && iscleared(g, gval(n))) hasclears = true;
        }
    }
    linkgclist(obj2gco(h), hasclears ? &g->weak : &g->grayagain);
}

// Returns whether it marked something.
bool traverseephemeron(global_State *g, Table *h) {
    bool marked = false, hasclears = false, prop = false;
    for (int i = 0; i < h->sizearray; i++) {
        if (valiswhite(&h->array[i])) { // array keys are numbers: strong
            marked = true;
            reallymarkobject(g, gcvalue(&h->array[i]));
        }
    }
    for (int i = sizenode(h) - 1; i >= 0; i--) {
        Node *n = gnode(h, i);
        if (ttisnil(gval(n))) {
            removeentry(n);
        } else if (iscleared(g, gkey(n))) {
            hasclears = true;
            if (valiswhite(gval(n))) prop = true; // may be marked later
        } else if (valiswhite(gval(n))) {
            marked = true;
            reallymarkobject(g, gcvalue(gval(n)));
        }
    }
    if (prop)
        linkgclist(obj2gco(h), &g->ephemeron);
    else if (hasclears)
        linkgclist(obj2gco(h), &g->allweak);
    else if (g->gcstate == GCSpropagate)
        linkgclist(obj2gco(h), &g->grayagain);
    return marked;
}

void traversestrongtable(global_State *g, Table *h) {
    for (int i = 0; i < h->sizearray; i++) markvalue(g, &h->array[i]);
    for (int i = sizenode(h) - 1; i >= 0; i--) {
        Node *n = gnode(h, i);
        if (ttisnil(gval(n))) {
            removeentry(n);
        } else {
            markvalue(g, gkey(n));
            markvalue(g, gval(n));
        }
    }
}

lu_mem traversetable(global_State *g, Table *h) {
    const lua_Value *mode = gfasttm(g, h->metatable, TM_MODE);
    markobject(g, h->metatable);
    const char *wk = nullptr, *wv = nullptr;
    if (mode != nullptr && ttisstring(mode)) {
        wk = std::strchr(svalue(mode), 'k');
        wv = std::strchr(svalue(mode), 'v');
    }
    if (wk || wv) {
        black2gray(obj2gco(h)); // weak tables stay gray
        if (!wk)
            traverseweakvalue(g, h);
        else if (!wv)
            traverseephemeron(g, h);
        else
            linkgclist(obj2gco(h), &g->allweak); // nothing to traverse now
    } else {
        traversestrongtable(g, h);
    }
    return lu_mem(sizeof(Table) + sizeof(lua_Value) * size_t(h->sizearray) + sizeof(Node) * size_t(sizenode(h)));
}

lu_mem traverseproto(global_State *g, Proto *f) {
    if (f->cache != nullptr && iswhite(obj2gco(f->cache))) f->cache = nullptr; // let it go
    markobject(g, f->source);
    for (int i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++) markobject(g, f->upvalues[i].name);
    for (int i = 0; i < f->sizep; i++) markobject(g, f->p[i]);
    for (int i = 0; i < f->sizelocvars; i++) markobject(g, f->locvars[i].varname);
    return lu_mem(sizeof(Proto) + sizeof(Instruction) * size_t(f->sizecode) + sizeof(int) * size_t(f->sizelineinfo) +
                  sizeof(Upvaldesc) * size_t(f->sizeupvalues) + sizeof(lua_Value) * size_t(f->sizek) +
                  sizeof(Proto *) * size_t(f->sizep) + sizeof(LocVar) * size_t(f->sizelocvars));
}

lu_mem traverseLclosure(global_State *g, LClosure *cl) {
    markobject(g, cl->p);
    for (int i = 0; i < cl->nupvalues; i++) markobject(g, lclosure_upvals(cl)[i]);
    return lu_mem(sizeLclosure(cl->nupvalues));
}

lu_mem traverseCclosure(global_State *g, CClosure *cl) {
    for (int i = 0; i < cl->nupvalues; i++) markvalue(g, &cclosure_upvalues(cl)[i]);
    return lu_mem(sizeCclosure(cl->nupvalues));
}

lu_mem traversethread(global_State *g, lua_State *th) {
    StkId o = th->stack;
    if (o == nullptr) return 1; // stack not built yet
    for (; o < th->top; o++) markvalue(g, o);
    size_t ncalls = 0;
    if (g->gcstate == GCSatomic) {
        for (StkId lim = th->stack + th->stacksize; o < lim; o++) setnilvalue(o); // dead part
    } else {
        for (CallInfo *ci = &th->base_ci; ci != th->ci; ci = ci->next) ncalls++;
    }
    return lu_mem(sizeof(lua_State) + sizeof(lua_Value) * size_t(th->stacksize) + sizeof(CallInfo) * ncalls);
}

// Traverses the first gray object.
void propagatemark(global_State *g) {
    GCObject *o = g->gray;
    script_assert(isgray(o)); // the gray lists hold gray objects only
    GCObject **link = gclist_of(o);
    g->gray = *link;
    gray2black(o);
    lu_mem size = 0;
    switch (o->tt) {
    case LUA_TTABLE: size = traversetable(g, gco2t(o)); break;
    case LUA_TLCL: size = traverseLclosure(g, gco2lcl(o)); break;
    case LUA_TCCL: size = traverseCclosure(g, gco2ccl(o)); break;
    case LUA_TTHREAD:
        // Threads stay gray: their stacks change without barriers.
        *link = g->grayagain;
        g->grayagain = o;
        black2gray(o);
        size = traversethread(g, gco2th(o));
        break;
    case LUA_TPROTO: size = traverseproto(g, gco2p(o)); break;
    default: break;
    }
    g->GCmemtrav += size;
}

void propagateall(global_State *g) {
    while (g->gray != nullptr) propagatemark(g);
}

void propagatelist(global_State *g, GCObject *l) {
    g->gray = l;
    propagateall(g);
}

void convergeephemerons(global_State *g) {
    bool changed;
    do {
        GCObject *next = g->ephemeron;
        g->ephemeron = nullptr;
        changed = false;
        while (next != nullptr) {
            Table *t = gco2t(next);
            next = t->gclist;
            if (traverseephemeron(g, t)) {
                propagateall(g);
                changed = true;
            }
        }
    } while (changed);
}

// Removes entries with unmarked keys from the tables of list l, up to f.
void clearkeys(global_State *g, GCObject *l, GCObject *f) {
    for (; l != f; l = gco2t(l)->gclist) {
        Table *h = gco2t(l);
        for (int i = 0; i < sizenode(h); i++) {
            Node *n = gnode(h, i);
            if (!ttisnil(gval(n)) && iscleared(g, gkey(n))) {
                setnilvalue(gval(n));
                removeentry(n);
            }
        }
    }
}

// Removes entries with unmarked values from the tables of list l, up to f.
void clearvalues(global_State *g, GCObject *l, GCObject *f) {
    for (; l != f; l = gco2t(l)->gclist) {
        Table *h = gco2t(l);
        for (int i = 0; i < h->sizearray; i++)
            if (iscleared(g, &h->array[i])) setnilvalue(&h->array[i]);
        for (int i = 0; i < sizenode(h); i++) {
            Node *n = gnode(h, i);
            if (!ttisnil(gval(n)) && iscleared(g, gval(n))) {
                setnilvalue(gval(n));
                removeentry(n);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sweeping.

void freeobj(lua_State *L, GCObject *o) {
    switch (o->tt) {
    case LUA_TPROTO: luaF_freeproto(L, gco2p(o)); break;
    case LUA_TLCL: luaM_freemem(L, o, sizeLclosure(gco2lcl(o)->nupvalues)); break;
    case LUA_TCCL: luaM_freemem(L, o, sizeCclosure(gco2ccl(o)->nupvalues)); break;
    case LUA_TUPVAL: luaF_freeupval(L, gco2uv(o)); break;
    case LUA_TTABLE: luaH_free(L, gco2t(o)); break;
    case LUA_TTHREAD: luaE_freethread(L, gco2th(o)); break;
    case LUA_TUSERDATA: luaM_freemem(L, o, sizeudata(gco2u(o))); break;
    case LUA_TSHRSTR:
        G(L)->strt.nuse--;
        luaM_freemem(L, o, sizestring(gco2ts(o)));
        break;
    case LUA_TLNGSTR: luaM_freemem(L, o, sizestring(gco2ts(o))); break;
    default: break;
    }
}

GCObject **sweeplist(lua_State *L, GCObject **p, lu_mem count);

inline GCObject **sweepwholelist(lua_State *L, GCObject **p) { return sweeplist(L, p, ~lu_mem(0)); }

// A surviving thread: its open upvalues, spare call records and (outside an emergency) its stack.
void sweepthread(lua_State *L, lua_State *L1) {
    if (L1->stack == nullptr) return; // not built yet
    sweepwholelist(L, &L1->openupval);
    luaE_freeCI(L1);
    if (G(L)->gckind != KGC_EMERGENCY) luaD_shrinkstack(L1);
}

// Sweeps up to count objects of a list: frees the dead, whitens the rest (in generational mode
// marks them old and stops at the first old one). Returns where to go on, or null at the end.
// Inlined for the string buckets, which are many short lists and hold no threads.
template <bool Strings> [[gnu::always_inline]] inline GCObject **sweep(lua_State *L, GCObject **p, lu_mem count) {
    global_State *g = G(L);
    const bool gen = isgenerational(g);
    const lu_byte white = luaC_white(g);
    // isdead's test with the state's whites read once.
    const bool closing = (g->currentwhite & WHITEBITS) == WHITEBITS;
    const lu_byte dead = otherwhite(g);
    while (*p != nullptr && count-- > 0) {
        GCObject *curr = *p;
        if (closing || ((curr->marked & dead) != 0 && (curr->marked & bitmask(FIXEDBIT)) == 0)) {
            *p = curr->next;
            freeobj(L, curr);
            continue;
        }
        if (gen && isold(curr)) return nullptr; // the old generation is not swept
        if (!Strings && curr->tt == LUA_TTHREAD) sweepthread(L, gco2th(curr));
        if (gen)
            curr->marked |= bitmask(OLDBIT);
        else
            curr->marked = lu_byte((curr->marked & ~(COLORBITS | bitmask(OLDBIT))) | white);
        p = &curr->next;
    }
    return *p == nullptr ? nullptr : p;
}

GCObject **sweeplist(lua_State *L, GCObject **p, lu_mem count) { return sweep<false>(L, p, count); }

// Sweeps until one live object has been passed; counts the objects seen.
GCObject **sweeptolive(lua_State *L, GCObject **p, int *n) {
    GCObject **start = p;
    int seen = 0;
    do {
        seen++;
        p = sweeplist(L, p, 1);
    } while (p == start);
    if (n) *n += seen;
    return p;
}

int entersweep(lua_State *L) {
    global_State *g = G(L);
    int n = 0;
    g->gcstate = GCSsweepstring;
    g->sweepstrgc = 0;
    g->sweepfin = sweeptolive(L, &g->finobj, &n);
    g->sweepgc = sweeptolive(L, &g->allgc, &n);
    return n;
}

// Moves the unmarked objects with finalizers (all of them when all is set) to the end of
// tobefnz, marked finalized.
void separatetobefnz(lua_State *L, bool all) {
    global_State *g = G(L);
    GCObject **p = &g->finobj;
    GCObject **lastnext = &g->tobefnz;
    while (*lastnext != nullptr) lastnext = &(*lastnext)->next;
    while (*p != nullptr) {
        GCObject *curr = *p;
        if (!(iswhite(curr) || all)) {
            p = &curr->next;
            continue;
        }
        curr->marked |= bitmask(FINALIZEDBIT);
        *p = curr->next;
        curr->next = *lastnext;
        *lastnext = curr;
        lastnext = &curr->next;
    }
}

// One object leaves the to-be-finalized list and becomes an ordinary object again. Its "__gc"
// is not called.
void GCTM(lua_State *L) {
    global_State *g = G(L);
    GCObject *o = g->tobefnz;
    g->tobefnz = o->next;
    o->next = g->allgc;
    g->allgc = o;
    o->marked &= lu_byte(~bitmask(SEPARATED));
    if (!keepinvariant(g)) makewhite(g, o);
}

void callallpendingfinalizers(lua_State *L) {
    while (G(L)->tobefnz != nullptr) GCTM(L);
}

void checkSizes(lua_State *L) {
    global_State *g = G(L);
    if (g->gckind == KGC_EMERGENCY) return; // sizes stay during an emergency
    const int hs = g->strt.size / 2;
    if (g->strt.nuse < lu_int32(hs)) luaS_resize(L, hs);
    luaZ_freebuffer(L, &g->buff);
}

// The main thread is not on any list; it is swept on its own.
void sweepmainthread(lua_State *L) {
    global_State *g = G(L);
    GCObject *o = obj2gco(g->mainthread);
    sweepthread(L, g->mainthread);
    if (isgenerational(g))
        o->marked |= bitmask(OLDBIT);
    else
        o->marked = lu_byte((o->marked & ~(COLORBITS | bitmask(OLDBIT))) | luaC_white(g));
}

lu_mem atomic(lua_State *L) {
    global_State *g = G(L);
    g->GCmemtrav = 0;
    markobject(g, L); // the running thread
    markvalue(g, &g->l_registry);
    markmt(g);
    remarkupvals(g);
    propagateall(g);
    // What barriers and threads left gray, and the weak tables, once more.
    GCObject *grayagain = g->grayagain, *weak = g->weak, *ephemeron = g->ephemeron;
    g->grayagain = g->weak = g->ephemeron = nullptr;
    propagatelist(g, grayagain);
    propagatelist(g, weak);
    propagatelist(g, ephemeron);
    convergeephemerons(g);
    clearvalues(g, g->weak, nullptr);
    clearvalues(g, g->allweak, nullptr);
    GCObject *origweak = g->weak, *origall = g->allweak;
    separatetobefnz(L, false);
    markbeingfnz(g);
    propagateall(g);
    convergeephemerons(g);
    clearkeys(g, g->ephemeron, nullptr);
    clearkeys(g, g->allweak, nullptr);
    clearvalues(g, g->weak, origweak);
    clearvalues(g, g->allweak, origall);
    g->currentwhite = lu_byte(g->currentwhite ^ WHITEBITS); // flip the current white
    return g->GCmemtrav;
}

lu_mem singlestep(lua_State *L) {
    global_State *g = G(L);
    switch (g->gcstate) {
    case GCSpause:
        g->GCmemtrav = lu_mem(size_t(g->strt.size) * sizeof(GCObject *));
        restartcollection(g);
        g->gcstate = GCSpropagate;
        return g->GCmemtrav;
    case GCSpropagate: {
        if (g->gray != nullptr) {
            const lu_mem before = g->GCmemtrav;
            propagatemark(g);
            return g->GCmemtrav - before;
        }
        g->gcstate = GCSatomic;
        g->GCestimate = g->GCmemtrav;
        const lu_mem work = atomic(L);
        g->GCestimate += work;
        const int passed = entersweep(L);
        return work + lu_mem(passed) * GCSWEEPCOST;
    }
    case GCSsweepstring: {
        // Sweeping frees strings but never resizes the table.
        const int from = g->sweepstrgc, to = std::max(from, std::min(from + GCSWEEPMAX, g->strt.size));
        GCObject **hash = g->strt.hash;
        for (int b = from; b < to; b++)
            if (hash[b] != nullptr) sweep<true>(L, &hash[b], ~lu_mem(0));
        const int i = to - from;
        g->sweepstrgc = to;
        if (g->sweepstrgc >= g->strt.size) g->gcstate = GCSsweepudata;
        return lu_mem(i) * GCSWEEPCOST;
    }
    case GCSsweepudata:
        if (g->sweepfin != nullptr) {
            g->sweepfin = sweeplist(L, g->sweepfin, GCSWEEPMAX);
            return GCSWEEPMAX * GCSWEEPCOST;
        }
        g->gcstate = GCSsweep;
        return 0;
    case GCSsweep:
        if (g->sweepgc != nullptr) {
            g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX);
            return GCSWEEPMAX * GCSWEEPCOST;
        }
        sweepmainthread(L);
        checkSizes(L);
        g->gcstate = GCSpause;
        return GCSWEEPCOST;
    default: return 0;
    }
}

// Next cycle starts when memory in use reaches (estimate / 100) x gcpause.
void setpause(global_State *g, lu_mem estimate) {
    estimate /= PAUSEADJ;
    lu_mem threshold;
    if (estimate == 0)
        threshold = 0;
    else
        threshold = lu_mem(g->gcpause) < lu_mem(MAX_LMEM) / estimate ? estimate * lu_mem(g->gcpause) : lu_mem(MAX_LMEM);
    luaE_setdebt(g, l_mem(gettotalbytes(g) - threshold));
}

void generationalcollection(lua_State *L) {
    global_State *g = G(L);
    if (g->GCestimate == 0) { // major collection
        luaC_fullgc(L, 0);
        g->GCestimate = gettotalbytes(g);
    } else {
        const lu_mem estimate = g->GCestimate;
        luaC_runtilstate(L, 1 << GCSpause); // a minor cycle
        g->gcstate = GCSpropagate;         // skip the restart
        if (gettotalbytes(g) > (estimate / 100) * lu_mem(g->gcmajorinc))
            g->GCestimate = 0; // the next step does a major collection
        else
            g->GCestimate = estimate;
    }
    setpause(g, gettotalbytes(g));
}

void incstep(lua_State *L) {
    global_State *g = G(L);
    l_mem debt = g->GCdebt;
    int stepmul = g->gcstepmul;
    if (stepmul < 40) stepmul = 40;
    debt = debt / STEPMULADJ + 1;
    debt = debt < MAX_LMEM / stepmul ? debt * stepmul : MAX_LMEM;
    do {
        const lu_mem work = singlestep(L);
        debt = l_mem(uint32_t(debt) - work);
    } while (debt > -GCSTEPSIZE && g->gcstate != GCSpause);
    if (g->gcstate == GCSpause) {
        setpause(g, g->GCestimate);
    } else {
        debt = (debt / stepmul) * STEPMULADJ;
        luaE_setdebt(g, debt);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool isdead(const global_State *g, const GCObject *o) {
    if ((g->currentwhite & WHITEBITS) == WHITEBITS) return true; // the state is closing
    return (o->marked & otherwhite(g)) != 0 && (o->marked & bitmask(FIXEDBIT)) == 0;
}

GCObject *luaC_newobj(lua_State *L, int tt, size_t sz, GCObject **list) {
    global_State *g = G(L);
    // Every creator sets all fields of its object; a userdata's bytes are the program's and
    // start cleared.
    GCObject *o = static_cast<GCObject *>(luaM_newobject(L, tt, sz, (tt & 0x0F) != LUA_TUSERDATA));
    if (list == nullptr) list = &g->allgc; // read after the allocation, which may collect
    o->marked = luaC_white(g);
    o->tt = lu_byte(tt);
    o->next = *list;
    *list = o;
    return o;
}

void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v) {
    global_State *g = G(L);
    script_assert(isblack(o) && iswhite(v) && !isdead(g, o) && !isdead(g, v));
    if (keepinvariant(g) || isgenerational(g))
        reallymarkobject(g, v);
    else
        makewhite(g, o); // sweeping: the holder will not be traversed again this cycle
    script_assert(!(isblack(o) && iswhite(v)));
}

void luaC_barrierback_(lua_State *L, GCObject *o) {
    global_State *g = G(L);
    script_assert(o->tt == LUA_TTABLE && isblack(o) && !isdead(g, o));
    black2gray(o);
    linkgclist(o, &g->grayagain);
}

void luaC_barrierproto_(lua_State *L, Proto *p, LClosure *c) {
    global_State *g = G(L);
    if (p->cache == nullptr) {
        luaC_objbarrier(L, p, c);
    } else {
        black2gray(obj2gco(p));
        linkgclist(obj2gco(p), &g->grayagain);
    }
}

void luaC_checkupvalcolor(global_State *g, UpVal *uv) {
    GCObject *o = obj2gco(uv);
    if (!isgray(o)) return;
    if (keepinvariant(g) || isgenerational(g)) {
        resetoldbit(o);
        gray2black(o);
        markvalue(g, uv->v);
    } else {
        makewhite(g, o);
    }
}

void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt) {
    global_State *g = G(L);
    if ((o->marked & (bitmask(SEPARATED) | bitmask(FINALIZEDBIT))) != 0 || gfasttm(g, mt, TM_GC) == nullptr) return;
    if (g->sweepgc == &o->next) g->sweepgc = sweeptolive(L, g->sweepgc, nullptr); // move the sweep past it
    GCObject **p = &g->allgc;
    while (*p != o) p = &(*p)->next;
    *p = o->next;
    o->next = g->finobj;
    g->finobj = o;
    o->marked |= bitmask(SEPARATED);
    if (!keepinvariant(g))
        makewhite(g, o);
    else
        resetoldbit(o);
}

void luaC_runtilstate(lua_State *L, int statesmask) {
    global_State *g = G(L);
    while ((statesmask & (1 << g->gcstate)) == 0) singlestep(L);
}

void luaC_forcestep(lua_State *L) {
    global_State *g = G(L);
    if (isgenerational(g))
        generationalcollection(L);
    else
        incstep(L);
    for (int i = 0; g->tobefnz != nullptr && (i < GCFINALIZENUM || g->gcstate == GCSpause); i++) GCTM(L);
}

void luaC_step(lua_State *L) {
    global_State *g = G(L);
    if (g->gcrunning)
        luaC_forcestep(L);
    else
        luaE_setdebt(g, -GCSTEPSIZE); // check again after a while
}

void luaC_condstress(lua_State *L) {
    global_State *g = G(L);
    if (g->gcrunning && ++g->gcstresscount >= g->gcstress) {
        g->gcstresscount = 0;
        luaC_fullgc(L, 0);
    } else if (g->GCdebt > 0) {
        luaC_step(L);
    }
}

void luaC_fullgc(lua_State *L, int isemergency) {
    global_State *g = G(L);
    const int origkind = g->gckind;
    if (isemergency) {
        g->gckind = KGC_EMERGENCY;
    } else {
        g->gckind = KGC_NORMAL;
        callallpendingfinalizers(L);
    }
    if (g->gcstate <= GCSatomic) entersweep(L); // make every object white again
    luaC_runtilstate(L, 1 << GCSpause);         // finish a pending sweep
    luaC_runtilstate(L, ~(1 << GCSpause));      // start a new cycle
    luaC_runtilstate(L, 1 << GCSpause);         // run it to the end
    if (origkind == KGC_GEN) luaC_runtilstate(L, 1 << GCSpropagate);
    g->gckind = lu_byte(origkind);
    setpause(g, gettotalbytes(g));
    if (!isemergency) callallpendingfinalizers(L);
}

void luaC_changemode(lua_State *L, int mode) {
    global_State *g = G(L);
    if (mode == g->gckind) return;
    if (mode == KGC_GEN) {
        luaC_runtilstate(L, 1 << GCSpropagate);
        g->GCestimate = gettotalbytes(g);
        g->gckind = KGC_GEN;
    } else {
        g->gckind = KGC_NORMAL;
        entersweep(L);
        luaC_runtilstate(L, ~((1 << GCSsweepstring) | (1 << GCSsweepudata) | (1 << GCSsweep)));
    }
}

void luaC_freeallobjects(lua_State *L) {
    global_State *g = G(L);
    separatetobefnz(L, true);
    callallpendingfinalizers(L);
    g->currentwhite = WHITEBITS; // makes every object look dead
    g->gckind = KGC_NORMAL;
    sweepwholelist(L, &g->finobj);
    sweepwholelist(L, &g->allgc);
    for (int i = 0; i < g->strt.size; i++) sweepwholelist(L, &g->strt.hash[i]);
}
