// Thread records (lua_State), the global state shared by the threads of one state, call records
// and the stack helpers.
#pragma once

#include "script/error.h"
#include "script/object.h"
#include "script/tm.h"
#include "script/zio.h"

// Stack sizes.
#define EXTRA_STACK 5                        // slots kept above stack_last
#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)  // a new thread's stack
#define ERRORSTACKSIZE (LUAI_MAXSTACK + 200) // while a stack overflow is reported
#define LUAI_MAXCCALLS 200                   // nested native calls
#define MINSTRTABSIZE 32

// Call status bits.
#define CIST_LUA (1 << 0)       // a script function
#define CIST_HOOKED (1 << 1)    // running a debug hook
#define CIST_REENTRY (1 << 2)   // entered by the running interpreter loop
#define CIST_YIELDED (1 << 3)   // continued after a yield
#define CIST_YPCALL (1 << 4)    // a yieldable protected call
#define CIST_STAT (1 << 5)      // a status was handed to the continuation
#define CIST_TAIL (1 << 6)      // a tail call
#define CIST_HOOKYIELD (1 << 7) // left by a budget yield in this frame

// One record per active call.
struct CallInfo {
    StkId func; // the called function's slot
    StkId top;  // top of this call's frame
    CallInfo *previous;
    CallInfo *next;
    int16_t nresults;    // wanted results, LUA_MULTRET for all
    lu_byte callstatus;
    ptrdiff_t extra;     // byte offset of a stack slot (see the call machinery)
    union {
        struct { // script functions
            StkId base;
            const Instruction *savedpc;
        } l;
        struct { // native functions
            int ctx;
            lua_CFunction k;
            ptrdiff_t old_errfunc;
            lu_byte old_allowhook;
            lu_byte status;
        } c;
    } u;
};

inline bool isLua(const CallInfo *ci) { return (ci->callstatus & CIST_LUA) != 0; }

// Collector states and kinds.
#define GCSpropagate 0
#define GCSatomic 1
#define GCSsweepstring 2
#define GCSsweepudata 3
#define GCSsweep 4
#define GCSpause 5

#define KGC_NORMAL 0
#define KGC_EMERGENCY 1
#define KGC_GEN 2

// The string table: buckets of short strings chained through their object links.
struct stringtable {
    GCObject **hash;
    lu_int32 nuse; // number of short strings
    int size;      // bucket count, a power of two
};

// State shared by all threads of one state.
struct global_State {
    lua_Alloc frealloc;
    void *ud;
    lu_mem totalbytes; // bytes allocated minus GCdebt
    l_mem GCdebt;      // allocated and not yet paid for by collector work
    lu_mem GCmemtrav;  // bytes traversed in the current cycle
    lu_mem GCestimate; // estimate of the bytes in use
    stringtable strt;
    lua_Value l_registry;
    lu_int32 seed; // string hash seed
    lu_byte currentwhite;
    lu_byte gcstate;
    lu_byte gckind;
    lu_byte gcrunning;
    // Collectable objects, each on exactly one list (linked through next): short strings in the
    // string table, open upvalues on their thread's openupval, objects whose metatable has
    // "__gc" on finobj (then, once unreached, on tobefnz for one cycle), every other object on
    // allgc. The main thread is on none.
    //
    // Gray lists (linked through each object's gclist): they hold gray objects only, each on at
    // most one list, from the restart of a cycle until the end of its atomic phase; the restart
    // empties them, so whatever the atomic phase leaves on them is never read again.
    //
    // Sweep positions: sweepgc and sweepfin are null (that list is done) or the next field of a
    // live object. Objects of the list before the position have been swept (given the current
    // white, or in generational mode marked old); those from the position on still carry the
    // marks of the last cycle.
    int sweepstrgc; // next string-table bucket to sweep
    GCObject *allgc;
    GCObject *finobj;
    GCObject **sweepgc;  // sweep position in allgc
    GCObject **sweepfin; // sweep position in finobj
    GCObject *gray;      // reached and not yet traversed
    GCObject *grayagain; // to traverse again in the atomic phase: threads, tables after a backward
                         // barrier, prototypes given a closure cache, ephemerons seen while
                         // propagating
    GCObject *weak;      // tables with weak values (and entries to clear)
    GCObject *ephemeron; // tables with weak keys whose values may still become reachable
    GCObject *allweak;   // tables weak in keys and values, and ephemerons with entries to clear
    GCObject *tobefnz;   // unreached objects with "__gc": kept for one more cycle, never called
    UpVal uvhead; // head of the list of all open upvalues
    Mbuffer buff; // concatenation buffer
    int gcpause;
    int gcmajorinc;
    int gcstepmul;
    lua_CFunction panic;
    lua_State *mainthread;
    const lua_Number *version;
    TString *memerrmsg;
    TString *tmname[TM_N];
    Table *mt[LUA_NUMTAGS];
    int gcstress;      // test mode: every gcstress-th collector check runs a full collection (0 off)
    int gcstresscount; // checks since the last of those
};

// One record per thread.
struct lua_State {
    GCObject gch;
    lu_byte status;
    StkId top; // first free slot
    global_State *l_G;
    CallInfo *ci; // current call
    const Instruction *oldpc;
    StkId stack_last; // last usable slot (EXTRA_STACK more follow)
    StkId stack;
    int stacksize;
    uint16_t nny;     // non-yieldable calls in progress
    uint16_t nCcalls; // nested native calls
    lu_byte hookmask;
    lu_byte allowhook;
    int basehookcount;
    int hookcount;
    lua_Hook hook;
    GCObject *openupval; // open upvalues of this stack, highest slot first
    GCObject *gclist;
    lua_longjmp *errorJmp; // innermost recovery point
    ptrdiff_t errfunc;     // byte offset of the error handler, 0 = none
    CallInfo base_ci;      // the first call record
    int32_t nargs;         // arguments of the native call in progress
    int32_t yielded_to_escape_slice; // set by the budget test; read and cleared by the runtime
};

inline global_State *G(lua_State *L) { return L->l_G; }

// ---------------------------------------------------------------------------------------------
// Stack helpers.
inline ptrdiff_t savestack(lua_State *L, const lua_Value *p) {
    return reinterpret_cast<const char *>(p) - reinterpret_cast<const char *>(L->stack);
}
inline StkId restorestack(lua_State *L, ptrdiff_t n) {
    return reinterpret_cast<StkId>(reinterpret_cast<char *>(L->stack) + n);
}

void luaD_reallocstack(lua_State *L, int newsize);
void luaD_growstack(lua_State *L, int n);
void luaD_shrinkstack(lua_State *L);
// Room for n more slots above the top.
inline void luaD_checkstack(lua_State *L, int n) {
    if (L->stack_last - L->top <= n) luaD_growstack(L, n);
}
// Raises the top by one, growing the stack when the last usable slot is reached.
inline void incr_top(lua_State *L) {
    L->top++;
    luaD_checkstack(L, 0);
}

// ---------------------------------------------------------------------------------------------
// State functions.
void luaE_setdebt(global_State *g, l_mem debt);
void luaE_freethread(lua_State *L, lua_State *L1);
CallInfo *luaE_extendCI(lua_State *L);
void luaE_freeCI(lua_State *L);
inline CallInfo *next_ci(lua_State *L) { return L->ci->next ? L->ci->next : luaE_extendCI(L); }

// Memory in use (allocated bytes as the engine counts them).
inline lu_mem gettotalbytes(const global_State *g) { return g->totalbytes + static_cast<lu_mem>(g->GCdebt); }

// The shared main-thread and global-state block.
struct LG {
    lua_State l;
    global_State g;
};

// The engine's version number (lua_version).
extern const lua_Number luai_version;

// Hash seed for new states: by default from the clock and addresses; tests may pin it
// (null unpins).
void luai_pinseed(const uint32_t *seed);

// Collector stress mode for new states (a test aid): a full collection at every n-th collector
// check. mode -1 (the default) reads the environment variable RUMA7_GC_STRESS (unset, empty or 0:
// off; a number n: every n-th check; anything else: every check); 0 off; n > 0 every n-th check.
// Building with -DRUMA7_GC_STRESS makes every check collect unless the variable says otherwise.
void luai_setgcstress(int mode);
