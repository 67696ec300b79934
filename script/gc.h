// The incremental (and generational) collector and its barriers.
//
// Colours: an object with either white bit is white (not reached yet in this cycle); one with no
// white bit and no black bit is gray (reached, its references not yet traversed); one with the
// black bit is black (reached and traversed). The current white (g->currentwhite) is the colour
// of objects made or swept in this cycle; the atomic phase swaps the two whites, so that until
// the sweep reaches them the unreached objects carry the other white and count as dead.
//
// The tri-colour invariant: while the collector propagates or is in its atomic phase
// (keepinvariant), no black object refers to a white one. Every store of a collectable value
// into an object goes through a barrier that keeps it: the forward barrier marks the white value
// (during the sweep it whitens the holder instead, since nothing is traversed again); the
// backward barrier turns a black table gray and queues it on grayagain. Threads and open upvalues
// change without barriers, so they stay gray and are traversed again in the atomic phase. Once
// the sweep has begun the invariant is not kept and nothing relies on it: the sweep whitens every
// survivor and the next cycle starts all white. In generational mode old objects stay black
// between cycles and the barriers mark instead of whitening.
#pragma once

#include "script/state.h"

// Mark bits.
#define WHITE0BIT 0
#define WHITE1BIT 1
#define BLACKBIT 2
#define FINALIZEDBIT 3
#define SEPARATED 4
#define FIXEDBIT 5
#define OLDBIT 6
#define WHITEBITS ((1 << WHITE0BIT) | (1 << WHITE1BIT))

// Collector constants.
#define GCSTEPSIZE 1600
#define GCSWEEPMAX 80
#define GCSWEEPCOST 5
#define GCFINALIZENUM 4
#define STEPMULADJ 200
#define PAUSEADJ 100
#define LUAI_GCPAUSE 200
#define LUAI_GCMAJOR 200
#define LUAI_GCMUL 200

inline bool iswhite(const GCObject *o) { return (o->marked & WHITEBITS) != 0; }
inline bool isblack(const GCObject *o) { return (o->marked & (1 << BLACKBIT)) != 0; }
inline bool isgray(const GCObject *o) { return (o->marked & (WHITEBITS | (1 << BLACKBIT))) == 0; }
inline bool isold(const GCObject *o) { return (o->marked & (1 << OLDBIT)) != 0; }
inline lu_byte luaC_white(const global_State *g) { return g->currentwhite & WHITEBITS; }
inline lu_byte otherwhite(const global_State *g) { return (g->currentwhite ^ WHITEBITS) & WHITEBITS; }
// Dead: carries the other white while the collector sweeps (or everything, while a state closes).
bool isdead(const global_State *g, const GCObject *o);
inline void changewhite(GCObject *o) { o->marked ^= WHITEBITS; }
inline bool keepinvariant(const global_State *g) { return g->gcstate <= GCSatomic; }
// The object of a collectable value carries the tag the value claims.
inline bool righttt(const lua_Value *v) { return !iscollectable(v) || ttype(v) == gcvalue(v)->tt; }
inline bool isgenerational(const global_State *g) { return g->gckind == KGC_GEN; }

// A new object of tag tt and sz bytes, current white, linked at the head of list (allgc when
// null).
GCObject *luaC_newobj(lua_State *L, int tt, size_t sz, GCObject **list);
void luaC_step(lua_State *L);
void luaC_forcestep(lua_State *L);
void luaC_fullgc(lua_State *L, int isemergency);
void luaC_runtilstate(lua_State *L, int statesmask);
void luaC_freeallobjects(lua_State *L);
void luaC_changemode(lua_State *L, int mode);
void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt);
void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v);
void luaC_barrierback_(lua_State *L, GCObject *o);
void luaC_barrierproto_(lua_State *L, Proto *p, LClosure *c);
void luaC_checkupvalcolor(global_State *g, UpVal *uv);

// The collector check of every allocating operation: a step when in debt (in stress mode a full
// collection at every n-th check).
void luaC_condstress(lua_State *L);
inline void luaC_checkGC(lua_State *L) {
    global_State *g = G(L);
    if (g->gcstress)
        luaC_condstress(L);
    else if (g->GCdebt > 0)
        luaC_step(L);
}

// Barriers: holder p gets value v (or object o).
template <class P> inline void luaC_barrier(lua_State *L, P *p, const lua_Value *v) {
    if (iscollectable(v) && isblack(obj2gco(p)) && iswhite(gcvalue(v))) luaC_barrier_(L, obj2gco(p), gcvalue(v));
}
inline void luaC_barrierback(lua_State *L, Table *p, const lua_Value *v) {
    if (iscollectable(v) && isblack(obj2gco(p)) && iswhite(gcvalue(v))) luaC_barrierback_(L, obj2gco(p));
}
template <class P, class O> inline void luaC_objbarrier(lua_State *L, P *p, O *o) {
    if (isblack(obj2gco(p)) && iswhite(obj2gco(o))) luaC_barrier_(L, obj2gco(p), obj2gco(o));
}
template <class O> inline void luaC_objbarrierback(lua_State *L, Table *p, O *o) {
    if (isblack(obj2gco(p)) && iswhite(obj2gco(o))) luaC_barrierback_(L, obj2gco(p));
}
inline void luaC_barrierproto(lua_State *L, Proto *p, LClosure *c) {
    if (isblack(obj2gco(p))) luaC_barrierproto_(L, p, c);
}
