// Tables: an array part for whole-number keys and a chained scatter table with Brent's
// variation. A whole number k from 1 to 32767 is the integer key k; every other number is hashed
// by its raw 16.16 value. The node order is visible to scripts through next, so the placement
// rules below are fixed.
#include "script/table.h"

#include "script/assert.h"
#include "script/error.h"
#include "script/gc.h"
#include "script/memory.h"
#include "script/state.h"
#include "script/strings.h"

// Finds, inserts, walks and resizes table entries. A read takes an array slot or follows node
// links from the key's main position; luaH_set falls back to luaH_newkey when the read finds no
// slot. When no node is free, rehash counts the live keys, luaH_resize rebuilds the parts and the
// insertion starts over, so an insertion can invalidate slot pointers obtained earlier. Tables
// without a hash part share this constant node, which must be neither written nor freed.
const Node dummynode_ = {};

namespace {

constexpr int MAXBITS = 30;

// A whole number 1..32767: its integer key.
inline bool intkey(lua_Number v, int *k) {
    // The low half is the fraction and must be zero: 0x00030000 gives key 3, while 0x00018000
    // (1.5) is refused and leaves k unset.
    if ((uint32_t(v) & 0xFFFFu) != 0 || v < 0x10000 || v > 0x7FFF0000) return false;
    *k = v >> 16;
    return true;
}

inline Node *hashpow2(const Table *t, uint32_t n) { return gnode(t, int(n & uint32_t(sizenode(t) - 1))); }
// The divisor is forced odd, which also keeps it from being zero: 8 nodes give 7, 1 node gives 1.
inline Node *hashmod(const Table *t, uint32_t n) { return gnode(t, int(n % (uint32_t(sizenode(t) - 1) | 1u))); }

Node *hashnum(const Table *t, lua_Number v) {
    // Negating this value would overflow, so it gets a fixed node.
    if (v == INT32_MIN) return gnode(t, 0);
    return hashmod(t, v < 0 ? uint32_t(-v) : uint32_t(v));
}

inline Node *hashpointer(const Table *t, const void *p) {
    return hashmod(t, uint32_t(reinterpret_cast<uintptr_t>(p)));
}

// Raw equality of two keys (no metamethods).
bool rawequal_keys(const lua_Value *a, const lua_Value *b) {
    if (rttype(a) != rttype(b)) return false;
    switch (ttype(a)) {
    case LUA_TNIL: return true;
    case LUA_TLNGSTR: return luaS_eqlngstr(rawtsvalue(a), rawtsvalue(b)) != 0;
    default: return a->bits == b->bits; // numbers, booleans and pointers by payload
    }
}

// Integer key of a value (0 when it is not one).
int countint(const lua_Value *key, int *nums) {
    int k;
    if (ttisnumber(key) && intkey(nvalue(key), &k)) {
        // nums[i] counts the keys above 2^(i-1) up to 2^i: key 5 goes to nums[3], together with 6,
        // 7 and 8.
        nums[luaO_ceillog2(unsigned(k))]++;
        return 1;
    }
    return 0;
}

// Array size that uses more than half of its slots; returns the number of keys it holds.
int computesizes(const int *nums, int *narray) {
    int a = 0, na = 0, n = 0;
    unsigned twotoi = 1;
    // Tries the powers of two that the candidate keys could still fill by more than half. Keys 1,
    // 2, 3 and 5 count as 1, 1, 1, 1: size 4 holds three of them and wins, size 8 is not tried,
    // and key 5 goes to the hash part.
    for (int i = 0; twotoi / 2 < unsigned(*narray); i++, twotoi *= 2) {
        a += nums[i];
        if (a > int(twotoi / 2)) {
            n = int(twotoi);
            na = a;
        }
        if (a == *narray) break;
    }
    *narray = n;
    return na;
}

// Non-nil array slots, counted per slice 1; 2; 3-4; 5-8; ...
int numusearray(const Table *t, int *nums) {
    int ause = 0;
    int i = 1;
    unsigned ttlg = 1;
    for (int lg = 0; lg <= MAXBITS; lg++, ttlg *= 2) {
        int lc = 0;
        int lim = int(ttlg);
        if (lim > t->sizearray) {
            lim = t->sizearray;
            if (i > lim) break;
        }
        for (; i <= lim; i++)
            if (!ttisnil(&t->array[i - 1])) lc++;
        nums[lg] += lc;
        ause += lc;
    }
    return ause;
}

int numusehash(const Table *t, int *nums, int *pnasize) {
    int totaluse = 0, ause = 0;
    for (int i = sizenode(t) - 1; i >= 0; i--) {
        Node *n = gnode(t, i);
        if (!ttisnil(gval(n))) {
            ause += countint(gkey(n), nums);
            totaluse++;
        }
    }
    *pnasize += ause;
    return totaluse;
}

void setarrayvector(lua_State *L, Table *t, int size) {
    if (t->array == nullptr)
        t->array = luaM_newvector_filled<lua_Value>(L, size_t(size)); // every slot is set below
    else
        luaM_reallocvector(L, t->array, size_t(t->sizearray), size_t(size));
    for (int i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
    t->sizearray = size;
}

void setnodevector(lua_State *L, Table *t, int size) {
    int lsize;
    if (size <= 0) {
        // With lsizenode 0 the shared node looks like a part of one empty node, so lookups need no
        // special case. lastfree equals node, so an insertion finds nothing free and rehashes.
        t->node = dummynode();
        lsize = 0;
        size = 0;
    } else {
        lsize = luaO_ceillog2(unsigned(size));
        if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
        size = twoto(lsize);
        Node *nodes = luaM_newvector_filled<Node>(L, size_t(size));
        for (int i = 0; i < size; i++) {
            nodes[i].next = nullptr;
            setnilvalue(&nodes[i].i_key);
            setnilvalue(&nodes[i].i_val);
        }
        t->node = nodes;
    }
    t->lsizenode = lu_byte(lsize);
    t->lastfree = t->node + size; // every node is free
}

Node *getfreepos(Table *t) {
    while (t->lastfree > t->node) {
        t->lastfree--;
        // The key decides, not the value: a node whose value became nil may still link a chain, so
        // it is not handed out here.
        if (ttisnil(gkey(t->lastfree))) return t->lastfree;
    }
    return nullptr;
}

void rehash(lua_State *L, Table *t, const lua_Value *ek) {
    int nums[MAXBITS + 1] = {};
    int nasize = numusearray(t, nums);
    int totaluse = nasize;
    totaluse += numusehash(t, nums, &nasize);
    // The new key is not in the table yet and is counted separately. Key 1 in an empty table gives
    // array size 1 and no nodes; a string gives one node and no array.
    nasize += countint(ek, nums);
    totaluse++;
    const int na = computesizes(nums, &nasize);
    luaH_resize(L, t, nasize, totaluse - na);
}

} // namespace

// Only a hint, shared by all tables of the thread: luaH_keyindex compares the key in that node
// first, so a stale number just costs a search.
thread_local int luaH_last_next_node = 0;

int luaH_keyindex_search(Table *t, const lua_Value *key) {
    if (ttisnil(key)) return -1;
    int k;
    if (ttisnumber(key) && intkey(nvalue(key), &k) && k <= t->sizearray) return k - 1;
    for (Node *n = luaH_mainposition(t, key); n != nullptr; n = gnext(n)) {
        // A dead key is matched by its object's address, so a traversal can continue from an entry
        // whose key has been marked dead.
        if (rawequal_keys(gkey(n), key) ||
            (ttisdeadkey(gkey(n)) && iscollectable(key) && deadvalue(gkey(n)) == gcvalue(key)))
            return int(n - gnode(t, 0)) + t->sizearray;
    }
    return -2;
}

namespace {

// Border beyond the array part, among keys up to 32767.
int unbound_search(Table *t, int j) {
    int i = j;
    j++;
    // Doubles j until a key is absent, then bisects. With keys 1 to 5 all in nodes, j runs 1, 2,
    // 4, 8; the bisection tries 6 (absent) and 5 (present) and returns 5.
    while (j <= RUMA7_MAXASIZE && !ttisnil(luaH_getint(t, j))) {
        i = j;
        j = j > RUMA7_MAXASIZE / 2 ? RUMA7_MAXASIZE + 1 : j * 2;
    }
    // t[i] is present; t[j] is absent or beyond the keys.
    while (j - i > 1) {
        const int m = (i + j) / 2;
        if (ttisnil(luaH_getint(t, m)))
            j = m;
        else
            i = m;
    }
    return i;
}

} // namespace

Node *luaH_mainposition(const Table *t, const lua_Value *key) {
    switch (ttype(key)) {
    case LUA_TNUMBER: return hashnum(t, nvalue(key));
    // luaH_getstr repeats this formula inline; if the two differed, string keys would be missed.
    case LUA_TSHRSTR: return hashpow2(t, rawtsvalue(key)->hash);
    case LUA_TLNGSTR: return hashpow2(t, luaS_lnghash(rawtsvalue(key)));
    case LUA_TBOOLEAN: return hashpow2(t, uint32_t(bvalue(key)));
    case LUA_TLIGHTUSERDATA: return hashpointer(t, pvalue(key));
    case LUA_TLCF:
    case LUA_TFASTCF: return hashpointer(t, reinterpret_cast<void *>(fvalue(key)));
    default: return hashpointer(t, gcvalue(key));
    }
}

Table *luaH_new(lua_State *L) {
    Table *t = gco2t(luaC_newobj(L, LUA_TTABLE, sizeof(Table), nullptr));
    t->metatable = nullptr;
    // All bits set marks every fast metamethod as absent, which is true of an empty table.
    t->flags = 0xFF;
    t->array = nullptr;
    t->sizearray = 0;
    t->gclist = nullptr;
    setnodevector(L, t, 0);
    return t;
}

void luaH_free(lua_State *L, Table *t) {
    if (!isdummy(t)) luaM_freearray(L, t->node, size_t(sizenode(t)));
    luaM_freearray(L, t->array, size_t(t->sizearray));
    luaM_free(L, t);
}

const lua_Value *luaH_getint(Table *t, int key) {
    // Unsigned arithmetic folds both bounds into one test: key 0 wraps to 0xFFFFFFFF and fails, as
    // negative keys do.
    if (uint32_t(key) - 1u < uint32_t(t->sizearray)) return &t->array[key - 1];
    const lua_Number nk = ruma7_int2num(key);
    for (Node *n = hashnum(t, nk); n != nullptr; n = gnext(n))
        if (ttisnumber(gkey(n)) && nvalue(gkey(n)) == nk) return gval(n);
    return luaO_nilobject;
}

const lua_Value *luaH_get(Table *t, const lua_Value *key) {
    switch (ttype(key)) {
    case LUA_TNIL: return luaO_nilobject;
    case LUA_TSHRSTR: return luaH_getstr(t, rawtsvalue(key));
    case LUA_TNUMBER: {
        int k;
        if (intkey(nvalue(key), &k)) return luaH_getint(t, k);
        break;
    }
    default: break;
    }
    for (Node *n = luaH_mainposition(t, key); n != nullptr; n = gnext(n))
        if (rawequal_keys(gkey(n), key)) return gval(n);
    return luaO_nilobject;
}

lua_Value *luaH_newkey(lua_State *L, Table *t, const lua_Value *key) {
    if (ttisnil(key)) luaG_runerror(L, "table index is nil");
    Node *mp = luaH_mainposition(t, key);
    // A node with a nil value is reused even if an old key remains; its next link is kept, so
    // chains running through it stay whole. The shared node's value is nil too, hence the second
    // test.
    if (!ttisnil(gval(mp)) || isdummy(t)) {
        Node *f = getfreepos(t);
        if (f == nullptr) {
            rehash(L, t, key);
            // Starts over from the lookup, because the key may now have an array slot instead of a
            // node.
            return luaH_set(L, t, key);
        }
        Node *othern = luaH_mainposition(t, gkey(mp));
        if (othern != mp) {
            // The occupant is out of its main position: move it to the free node.
            while (othern->next != mp) othern = othern->next;
            othern->next = f;
            *f = *mp;
            mp->next = nullptr;
            setnilvalue(gval(mp));
        } else {
            // The occupant is in its main position: the new key takes the free node.
            f->next = mp->next;
            // With four empty nodes and no array, keys 1 and 4 both start at node 1 (65536 % 3 and
            // 262144 % 3); key 4, coming second, takes node 3 and is linked right behind key 1.
            mp->next = f;
            mp = f;
        }
    }
    setobj2t(L, gkey(mp), key);
    script_assert(!ttisnil(gkey(mp)) && !ttisdeadkey(gkey(mp)) && righttt(gkey(mp)));
    luaC_barrierback(L, t, key);
    return gval(mp);
}

lua_Value *luaH_set(lua_State *L, Table *t, const lua_Value *key) {
    const lua_Value *p = luaH_get(t, key);
    // The address is compared, not the value: a present key holding nil keeps its slot and is not
    // inserted twice.
    if (p != luaO_nilobject) return const_cast<lua_Value *>(p);
    return luaH_newkey(L, t, key);
}

void luaH_setint(lua_State *L, Table *t, int key, const lua_Value *value) {
    const lua_Value *p = luaH_getint(t, key);
    lua_Value *cell;
    if (p != luaO_nilobject) {
        cell = const_cast<lua_Value *>(p);
    } else {
        lua_Value k;
        setnvalue(&k, ruma7_int2num(key));
        cell = luaH_newkey(L, t, &k);
    }
    setobj2t(L, cell, value);
}

void luaH_resize(lua_State *L, Table *t, int nasize, int nhsize) {
    if (nasize > RUMA7_MAXASIZE) nasize = RUMA7_MAXASIZE;
    const int oldhsize = t->lsizenode;
    Node *nold = t->node;
    const bool olddummy = isdummy(t);
    // Growing the array before the reinsertion lets whole keys move out of the nodes into it.
    if (nasize > t->sizearray) setarrayvector(L, t, nasize); // the array part never shrinks
    setnodevector(L, t, nhsize);
    // The downward walk helps determine the new node order, so its direction matters. Entries with
    // a nil value are dropped here.
    for (int j = twoto(oldhsize) - 1; j >= 0; j--) {
        Node *old = nold + j;
        if (!ttisnil(gval(old))) setobjt2t(L, luaH_set(L, t, gkey(old)), gval(old));
    }
    if (!olddummy) luaM_freearray(L, nold, size_t(twoto(oldhsize)));
}

void luaH_resizearray(lua_State *L, Table *t, int nasize) {
    // The shared node reports a size of 1; passing 0 avoids allocating a real node for it.
    const int nsize = isdummy(t) ? 0 : sizenode(t);
    luaH_resize(L, t, nasize, nsize);
}

int luaH_getn(Table *t) {
    int j = t->sizearray;
    if (j > 0 && ttisnil(&t->array[j - 1])) {
        // Keeps slot j nil and i either 0 or a filled slot. With 4 slots and only 1 and 2 filled
        // it tries 2, then 3, and returns 2.
        int i = 0;
        while (j - i > 1) {
            const int m = (i + j) / 2;
            if (ttisnil(&t->array[m - 1]))
                j = m;
            else
                i = m;
        }
        return i;
    }
    if (isdummy(t)) return j;
    return unbound_search(t, j);
}

int luaH_next_after(lua_State *L, Table *t, int i, StkId key) {
    for (i++; i < t->sizearray; i++) {
        if (!ttisnil(&t->array[i])) {
            setnvalue(key, ruma7_int2num(i + 1));
            setobj2s(L, key + 1, &t->array[i]);
            return 1;
        }
    }
    // Turns the index into a node number: after key 4 of a four-slot array, i is 4 here and
    // becomes node 0.
    for (i -= t->sizearray; i < sizenode(t); i++) {
        Node *n = gnode(t, i);
        if (!ttisnil(gval(n))) {
            setobj2s(L, key, gkey(n));
            setobj2s(L, key + 1, gval(n));
            luaH_last_next_node = i;
            return 1;
        }
    }
    return 0;
}

int luaH_next(lua_State *L, Table *t, StkId key) {
    const int i = luaH_keyindex(t, key);
    if (i == -2) luaG_runerror(L, "invalid key to 'next'");
    return luaH_next_after(L, t, i, key);
}

int luaH_next_ruma7_all(lua_State *L, Table *t, StkId key) { return luaH_next(L, t, key); }
