// The engine's path to its allocation function.
#include "script/memory.h"

#include "script/error.h"
#include "script/gc.h"
#include "script/state.h"

#define MINSIZEARRAY 4

void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elem, int limit, const char *what) {
    int newsize;
    if (*size < limit / 2) {
        newsize = *size * 2;
        if (newsize < MINSIZEARRAY) newsize = MINSIZEARRAY;
    } else {
        if (*size >= limit) luaG_runerror(L, "too many %s (limit is %i)", what, limit);
        newsize = limit;
    }
    void *newblock = luaM_reallocv(L, block, size_t(*size), size_t(newsize), size_elem);
    *size = newsize;
    return newblock;
}

void luaM_toobig(lua_State *L) { luaG_runerror(L, "memory allocation error: block too big"); }

namespace {
inline void charge(global_State *g, size_t nsize, size_t realosize) {
    g->GCdebt = l_mem(uint32_t(g->GCdebt) + uint32_t(nsize) - uint32_t(realosize));
}

// A refused request: a refused shrink keeps the larger block; otherwise one emergency collection
// when the collector runs and one more try, then the memory error. The request was charged
// already: the charge is taken back meanwhile, so that the collection and a failure see the
// memory as it is.
[[gnu::noinline, gnu::cold]] void *refused(lua_State *L, void *block, size_t osize, size_t nsize) {
    global_State *g = G(L);
    const size_t realosize = block ? osize : 0;
    charge(g, realosize, nsize);
    void *newblock = block != nullptr && nsize <= realosize ? block : nullptr;
    if (newblock == nullptr && g->gcrunning) {
        luaC_fullgc(L, 1);
        newblock = g->frealloc(g->ud, block, osize, nsize);
    }
    if (newblock == nullptr) luaD_throw(L, LUA_ERRMEM);
    charge(g, nsize, realosize);
    return newblock;
}
} // namespace

void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize) {
    global_State *g = G(L);
    // Charged before the call, so that after it only a refusal needs the request again.
    charge(g, nsize, block ? osize : 0); // for a new object osize holds its type code
    void *newblock = g->frealloc(g->ud, block, osize, nsize);
    if (newblock == nullptr && nsize > 0) [[unlikely]]
        return refused(L, block, osize, nsize);
    return newblock;
}
