// Metamethod events and their lookup; the type names.
#include "script/tm.h"

#include "script/gc.h"
#include "script/state.h"
#include "script/strings.h"
#include "script/table.h"

// Finds metamethods by two routes. gfasttm checks the absence bits in a metatable's flags before
// luaT_gettm searches it, while luaT_gettmbyobj picks the metatable from the value's type and
// caches nothing. Both need luaT_init to have filled tmname, because luaH_getstr matches strings
// by address.
const char *const luaT_typenames_[LUA_TOTALTAGS + 1] = {
    "no value", "nil", "boolean", "userdata", "number", "string",
    "table", "function", "userdata", "thread", "proto", "upval",
};

// The order must match TMS, since luaT_init uses the event number as the index.
const char *const luaT_eventname[TM_N] = {
    "__index", "__newindex", "__gc",   "__mode",  "__len",  "__eq",     "__add",  "__sub",
    "__mul",   "__div",      "__mod",  "__pow",   "__and",  "__or",     "__xor",  "__shl",
    "__shr",   "__lshr",     "__rotl", "__rotr",  "__not",  "__idiv",   "__peek", "__peek2",
    "__peek4", "__unm",      "__lt",   "__le",    "__concat", "__call",
};

void luaT_init(lua_State *L) {
    global_State *g = G(L);
    for (int i = 0; i < TM_N; i++) {
        g->tmname[i] = luaS_new(L, luaT_eventname[i]);
        luaS_fix(g->tmname[i]);
    }
}

const lua_Value *luaT_gettm(Table *events, TMS event, TString *ename) {
    const lua_Value *tm = luaH_getstr(events, ename);
    if (ttisnil(tm)) {
        // flags is a byte, so only events numbered 0 to 7 can be remembered; a stale bit would
        // hide a metamethod added later.
        events->flags |= lu_byte(1u << event); // remember the absence
        return nullptr;
    }
    return tm;
}

const lua_Value *luaT_gettmbyobj(lua_State *L, const lua_Value *o, TMS event) {
    Table *mt;
    switch (ttypenv(o)) {
    case LUA_TTABLE: mt = hvalue(o)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(o)->metatable; break;
    // Values of other types have no metatable of their own and share one per type.
    default: mt = G(L)->mt[ttypenv(o)];
    }
    return mt ? luaH_getstr(mt, G(L)->tmname[event]) : luaO_nilobject;
}

const lua_Value *gfasttm(global_State *g, Table *et, TMS e) {
    if (et == nullptr || (et->flags & (1u << e)) != 0) return nullptr;
    return luaT_gettm(et, e, g->tmname[e]);
}

const lua_Value *fasttm(lua_State *L, Table *et, TMS e) { return gfasttm(G(L), et, e); }
