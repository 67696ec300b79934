// States and threads: creation, the seed, call records and closing.
#include "script/state.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "script/func.h"
#include "script/gc.h"
#include "script/memory.h"
#include "script/strings.h"
#include "script/table.h"

// Interns the reserved words (the lexer's).
void luaX_init(lua_State *L);

const lua_Number luai_version = ruma7_int2num(LUA_VERSION_NUM);

namespace {

bool seed_pinned = false;
uint32_t pinned_seed = 0;
int gcstress_mode = -1;

// The seed: the hash of four addresses with the time in seconds as starting value.
unsigned int makeseed(lua_State *L) {
    if (seed_pinned) return pinned_seed;
    // h serves twice: its value starts the hash, and its address is one of the four hashed.
    unsigned int h = unsigned(std::time(nullptr));
    unsigned char buff[4 * sizeof(uintptr_t)];
    size_t p = 0;
    auto add = [&](uintptr_t v) {
        std::memcpy(buff + p, &v, sizeof v);
        p += sizeof v;
    };
    add(reinterpret_cast<uintptr_t>(L));
    add(reinterpret_cast<uintptr_t>(&h));
    add(reinterpret_cast<uintptr_t>(luaO_nilobject));
    add(reinterpret_cast<uintptr_t>(&lua_newstate));
    return luaS_hash(reinterpret_cast<const char *>(buff), p, h);
}

int stress_period() {
    // A mode set through luai_setgcstress wins; only a negative one falls through to the
    // environment.
    if (gcstress_mode >= 0) return gcstress_mode;
    const char *v = std::getenv("RUMA7_GC_STRESS");
    if (v == nullptr || *v == '\0') {
#ifdef RUMA7_GC_STRESS
        return 1;
#else
        return 0;
#endif
    }
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // strtol stops at the first character it cannot use, so "12x" leaves end on the x and gives 1.
    if (*end != '\0') return 1; // not a number: every check
    return n < 0 ? 0 : n > 1000000 ? 1000000 : int(n);
}

// L1 receives the stack while L is the state passed to the allocation. They are the same for the
// main thread; lua_newthread passes the creating thread as L.
void stack_init(lua_State *L1, lua_State *L) {
    L1->stack = luaM_newvector_filled<lua_Value>(L, BASIC_STACK_SIZE);
    L1->stacksize = BASIC_STACK_SIZE;
    for (int i = 0; i < BASIC_STACK_SIZE; i++) setnilvalue(L1->stack + i);
    L1->top = L1->stack;
    L1->stack_last = L1->stack + L1->stacksize - EXTRA_STACK;
    CallInfo *ci = &L1->base_ci;
    ci->next = ci->previous = nullptr;
    ci->callstatus = 0;
    ci->func = L1->top;
    // The base call record needs a function slot like any other, so slot 0 holds nil, the first
    // free slot is 1 and the frame reaches to slot 1 + LUA_MINSTACK.
    setnilvalue(L1->top++); // the slot of this call's function
    ci->top = L1->top + LUA_MINSTACK;
    L1->ci = ci;
}

void freestack(lua_State *L) {
    if (L->stack == nullptr) return; // never built
    // luaE_freeCI frees what follows L->ci, so going back to base_ci first releases all the
    // allocated records. base_ci itself is part of the thread and is not freed.
    L->ci = &L->base_ci;
    luaE_freeCI(L);
    luaM_freearray(L, L->stack, size_t(L->stacksize));
}

// The registry: the main thread at key 1, the globals table at key 2.
void init_registry(lua_State *L, global_State *g) {
    Table *registry = luaH_new(L);
    sethvalue(L, &g->l_registry, registry);
    luaH_resize(L, registry, LUA_RIDX_LAST, 0);
    lua_Value v;
    setthvalue(L, &v, L);
    luaH_setint(L, registry, LUA_RIDX_MAINTHREAD, &v);
    sethvalue(L, &v, luaH_new(L));
    luaH_setint(L, registry, LUA_RIDX_GLOBALS, &v);
}

// The parts of a new state that allocate; run protected.
void f_luaopen(lua_State *L, void *) {
    global_State *g = G(L);
    stack_init(L, L);
    init_registry(L, g);
    // The bucket array is null with size 0 until this call, so it must come before the steps that
    // intern strings.
    luaS_resize(L, MINSTRTABSIZE);
    luaT_init(L);
    luaX_init(L);
    // Made in advance and fixed against collection, so that reporting a failed allocation needs no
    // new memory.
    g->memerrmsg = luaS_newliteral(L, "not enough memory");
    luaS_fix(g->memerrmsg);
    g->gcrunning = 1;
    g->version = &luai_version;
}

// Allocates nothing, so it cannot fail. The null stack it leaves lets freestack return early if
// stack_init never succeeds.
void preinit_state(lua_State *L, global_State *g) {
    L->l_G = g;
    L->stack = nullptr;
    L->ci = nullptr;
    L->stacksize = 0;
    L->errorJmp = nullptr;
    L->nCcalls = 0;
    L->hook = nullptr;
    L->hookmask = 0;
    L->basehookcount = 0;
    L->allowhook = 1;
    L->hookcount = L->basehookcount;
    L->openupval = nullptr;
    L->nny = 1;
    L->status = LUA_OK;
    L->errfunc = 0;
    L->oldpc = nullptr;
    L->gclist = nullptr;
    L->nargs = 0;
    L->yielded_to_escape_slice = 0;
}

// Also cleans up after a failed f_luaopen, so it must cope with a partly built state. Upvalues are
// closed while the stack still exists, and the stack goes after the objects.
void close_state(lua_State *L) {
    global_State *g = G(L);
    luaF_close(L, L->stack); // close all upvalues of this thread
    luaC_freeallobjects(L);
    luaM_freearray(L, g->strt.hash, size_t(g->strt.size));
    g->strt.hash = nullptr;
    g->strt.size = 0;
    luaZ_freebuffer(L, &g->buff);
    freestack(L);
    // The thread is the first member of LG, so its address is that of the whole block. Both L and
    // g are gone after this call.
    g->frealloc(g->ud, reinterpret_cast<LG *>(L), sizeof(LG), 0);
}

} // namespace

void luai_pinseed(const uint32_t *seed) {
    seed_pinned = seed != nullptr;
    pinned_seed = seed ? *seed : 0;
}

void luai_setgcstress(int mode) { gcstress_mode = mode; }

void luaE_setdebt(global_State *g, l_mem debt) {
    // Keeps totalbytes + GCdebt unchanged: with 1000 and 200, a new debt of -300 makes totalbytes
    // 1500, and the sum stays 1200. The unsigned arithmetic wraps, so a negative debt works.
    g->totalbytes = lu_mem(g->totalbytes - (lu_mem(debt) - lu_mem(g->GCdebt)));
    g->GCdebt = debt;
}

CallInfo *luaE_extendCI(lua_State *L) {
    CallInfo *ci = luaM_newvector_filled<CallInfo>(L, 1);
    std::memset(static_cast<void *>(ci), 0, sizeof *ci);
    // Overwrites the link, so L->ci must be the last record; next_ci calls this only when next is
    // null.
    L->ci->next = ci;
    ci->previous = L->ci;
    ci->next = nullptr;
    return ci;
}

// Keeps L->ci and frees only the records after it, reading each link before its record is
// released.
void luaE_freeCI(lua_State *L) {
    CallInfo *ci = L->ci;
    CallInfo *next = ci->next;
    ci->next = nullptr;
    while ((ci = next) != nullptr) {
        next = ci->next;
        luaM_free(L, ci);
    }
}

void luaE_freethread(lua_State *L, lua_State *L1) {
    // Must precede freestack, because open upvalues still point into the stack.
    luaF_close(L1, L1->stack); // close all upvalues of this thread
    freestack(L1);
    luaM_free(L, L1);
}

lua_State *lua_newstate(lua_Alloc f, void *ud) {
    // With a null old block, the allocator's old-size argument carries the kind of object instead
    // of a size.
    void *block = f(ud, nullptr, LUA_TTHREAD, sizeof(LG));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, sizeof(LG));
    LG *l = static_cast<LG *>(block);
    lua_State *L = &l->l;
    global_State *g = &l->g;
    L->gch.next = nullptr;
    L->gch.tt = LUA_TTHREAD;
    g->currentwhite = lu_byte((1 << WHITE0BIT) | (1 << FIXEDBIT));
    L->gch.marked = luaC_white(g);
    g->gckind = KGC_NORMAL;
    preinit_state(L, g);
    g->frealloc = f;
    g->ud = ud;
    g->mainthread = L;
    g->seed = makeseed(L);
    // The list is circular, so an empty one is the head linked to itself.
    g->uvhead.u.l.prev = &g->uvhead;
    g->uvhead.u.l.next = &g->uvhead;
    g->gcrunning = 0; // no collection until the state is built
    g->GCestimate = 0;
    g->strt.size = 0;
    g->strt.nuse = 0;
    g->strt.hash = nullptr;
    setnilvalue(&g->l_registry);
    luaZ_initbuffer(L, &g->buff);
    g->panic = nullptr;
    g->version = nullptr;
    g->gcstate = GCSpause;
    g->allgc = g->finobj = g->tobefnz = nullptr;
    g->sweepgc = g->sweepfin = nullptr;
    g->gray = g->grayagain = nullptr;
    g->weak = g->ephemeron = g->allweak = nullptr;
    // The block came straight from f, so its size is entered in the count by hand.
    g->totalbytes = sizeof(LG);
    g->GCdebt = 0;
    g->gcpause = LUAI_GCPAUSE;
    g->gcmajorinc = LUAI_GCMAJOR;
    g->gcstepmul = LUAI_GCMUL;
    for (int i = 0; i < LUA_NUMTAGS; i++) g->mt[i] = nullptr;
    g->gcstress = stress_period();
    g->gcstresscount = 0;
    // An error raised while building comes back here as a status. close_state then relies on the
    // null pointers and zero sizes set above, and the caller gets null.
    if (luaD_rawrunprotected(L, f_luaopen, nullptr) != LUA_OK) {
        close_state(L);
        L = nullptr;
    }
    return L;
}

void lua_close(lua_State *L) {
    L = G(L)->mainthread; // only the main thread closes a state
    close_state(L);
}

lua_State *lua_newthread(lua_State *L) {
    // Any collection runs before the new thread exists; from then on it is kept reachable by being
    // pushed on L's stack before stack_init allocates.
    luaC_checkGC(L);
    GCObject *o = luaC_newobj(L, LUA_TTHREAD, sizeof(lua_State), nullptr);
    lua_State *L1 = gco2th(o);
    // Skips the object header, which luaC_newobj has already filled in.
    std::memset(reinterpret_cast<char *>(L1) + sizeof(GCObject), 0, sizeof(lua_State) - sizeof(GCObject));
    setthvalue(L, L->top, L1);
    L->top++;
    preinit_state(L1, G(L));
    // The hook settings are inherited after preinit_state, which would otherwise clear them. The
    // countdown starts from the full count, not from what L has left.
    L1->hookmask = L->hookmask;
    L1->basehookcount = L->basehookcount;
    L1->hook = L->hook;
    L1->hookcount = L1->basehookcount;
    stack_init(L1, L);
    return L1;
}
