// String objects, the string table and full userdata.
#include "script/strings.h"

#include "script/assert.h"
#include "script/error.h"
#include "script/gc.h"
#include "script/memory.h"
#include "script/state.h"

unsigned int luaS_hash(const char *str, size_t l, unsigned int seed) {
    uint32_t h = uint32_t(seed) ^ uint32_t(l);
    const size_t step = (l >> 5) + 1; // at most 32 bytes take part, from the end backwards
    for (size_t j = l; j >= step; j -= step)
        h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(str[j - 1]);
    return h;
}

unsigned int luaS_lnghash(TString *ts) {
    if (ts->extra == 0) {
        ts->hash = luaS_hash(getstr(ts), ts->len, ts->hash); // the field held the seed
        ts->extra = 1;
    }
    return ts->hash;
}

int luaS_eqlngstr(TString *a, TString *b) {
    return a == b || (a->len == b->len && std::memcmp(getstr(a), getstr(b), a->len) == 0);
}

int luaS_eqstr(TString *a, TString *b) {
    if (a->gch.tt != b->gch.tt) return 0;
    return a->gch.tt == LUA_TSHRSTR ? a == b : luaS_eqlngstr(a, b);
}

void luaS_fix(TString *s) { s->gch.marked |= lu_byte(1u << FIXEDBIT); }

void luaS_resize(lua_State *L, int newsize) {
    global_State *g = G(L);
    stringtable *tb = &g->strt;
    if (g->gcstate == GCSsweepstring) luaC_runtilstate(L, ~(1 << GCSsweepstring)); // finish that sweep
    if (newsize > tb->size) {
        luaM_reallocvector(L, tb->hash, size_t(tb->size), size_t(newsize));
        for (int i = tb->size; i < newsize; i++) tb->hash[i] = nullptr;
    }
    // Re-link every string into its bucket of the new size.
    for (int i = 0; i < tb->size; i++) {
        GCObject *p = tb->hash[i];
        tb->hash[i] = nullptr;
        while (p) {
            GCObject *next = p->next;
            const unsigned int h = gco2ts(p)->hash & unsigned(newsize - 1);
            p->next = tb->hash[h];
            tb->hash[h] = p;
            p->marked &= lu_byte(~(1u << OLDBIT));
            p = next;
        }
    }
    if (newsize < tb->size) luaM_reallocvector(L, tb->hash, size_t(tb->size), size_t(newsize));
    tb->size = newsize;
}

namespace {

TString *createstrobj(lua_State *L, const char *str, size_t l, int tag, unsigned int h, GCObject **list) {
    GCObject *o = luaC_newobj(L, tag, sizelstring(l), list);
    TString *ts = gco2ts(o);
    ts->len = uint32_t(l);
    ts->hash = h;
    ts->extra = 0;
    std::memcpy(getstr(ts), str, l);
    getstr(ts)[l] = '\0';
    return ts;
}

// Whether the l bytes at a and b are equal, for the lengths of short strings: words where they
// fit, without a library call (the compare runs at every lookup that finds its string).
inline bool same_short(const char *a, const char *b, size_t l) {
    if (l < 8) {
        for (size_t i = 0; i < l; i++)
            if (a[i] != b[i]) return false;
        return true;
    }
    uint64_t x, y;
    for (size_t i = 0; i + 8 < l; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    std::memcpy(&x, a + l - 8, 8); // the last eight bytes, overlapping the words before
    std::memcpy(&y, b + l - 8, 8);
    return x == y;
}

TString *internshrstr(lua_State *L, const char *str, size_t l) {
    global_State *g = G(L);
    const unsigned int h = luaS_hash(str, l, g->seed);
    const unsigned int mask = unsigned(g->strt.size - 1);
    for (GCObject *o = g->strt.hash[h & mask]; o != nullptr; o = o->next) {
        TString *ts = gco2ts(o);
        // A bucket chains short strings whose hash selects it.
        script_assert(o->tt == LUA_TSHRSTR && ts->len <= LUAI_MAXSHORTLEN && (ts->hash & mask) == (h & mask));
        if (ts->hash == h && ts->len == l && same_short(str, getstr(ts), l)) {
            if (isdead(g, o)) changewhite(o); // awaiting the sweep: revive it
            return ts;
        }
    }
    if (g->strt.nuse >= lu_int32(g->strt.size) && g->strt.size < 0x3FFFFFFF) luaS_resize(L, g->strt.size * 2);
    TString *ts = createstrobj(L, str, l, LUA_TSHRSTR, h, &g->strt.hash[h & unsigned(g->strt.size - 1)]);
    g->strt.nuse++;
    return ts;
}

} // namespace

TString *luaS_newlstr(lua_State *L, const char *str, size_t l) {
    if (l <= LUAI_MAXSHORTLEN) return internshrstr(L, str, l);
    if (l >= MAX_SIZET - sizeof(TString)) luaM_toobig(L);
    return createstrobj(L, str, l, LUA_TLNGSTR, G(L)->seed, nullptr);
}

TString *luaS_new(lua_State *L, const char *str) { return luaS_newlstr(L, str, std::strlen(str)); }

Udata *luaS_newudata(lua_State *L, size_t s, Table *e) {
    if (s > MAX_SIZET - sizeof(Udata)) luaM_toobig(L);
    Udata *u = gco2u(luaC_newobj(L, LUA_TUSERDATA, sizeof(Udata) + s, nullptr));
    u->len = s;
    u->metatable = nullptr;
    u->env = e;
    return u;
}
