// Metamethod events, type names and metamethod lookup.
#pragma once

#include "script/object.h"

// The 30 events in their fixed order. The event of arithmetic operator code c is TM_ADD + c.
// Events up to TM_EQ are the fast events whose absence a metatable caches in its flags byte.
enum TMS {
    TM_INDEX,
    TM_NEWINDEX,
    TM_GC,
    TM_MODE,
    TM_LEN,
    TM_EQ,
    TM_ADD,
    TM_SUB,
    TM_MUL,
    TM_DIV,
    TM_MOD,
    TM_POW,
    TM_AND,
    TM_OR,
    TM_XOR,
    TM_SHL,
    TM_SHR,
    TM_LSHR,
    TM_ROTL,
    TM_ROTR,
    TM_NOT,
    TM_IDIV,
    TM_PEEK,
    TM_PEEK2,
    TM_PEEK4,
    TM_UNM,
    TM_LT,
    TM_LE,
    TM_CONCAT,
    TM_CALL,
    TM_N
};

extern const char *const luaT_eventname[TM_N];

// Type names indexed by basic type + 1 ("no value" first).
extern const char *const luaT_typenames_[LUA_TOTALTAGS + 1];
inline const char *ttypename(int t) { return luaT_typenames_[t + 1]; }
inline const char *objtypename(const lua_Value *o) { return ttypename(ttypenv(o)); }

// Interns the event names once per state and fixes them.
void luaT_init(lua_State *L);
// The metamethod for a fast event in a metatable, or null; caches absence in the flags byte.
const lua_Value *luaT_gettm(Table *events, TMS event, TString *ename);
// The metamethod of a value for an event, or luaO_nilobject.
const lua_Value *luaT_gettmbyobj(lua_State *L, const lua_Value *o, TMS event);

// Fast-event lookup through a possibly absent metatable (null when there is none or the
// absence is cached).
struct global_State;
const lua_Value *gfasttm(global_State *g, Table *et, TMS e);
const lua_Value *fasttm(lua_State *L, Table *et, TMS e);
