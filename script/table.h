// Tables: an array part for whole-number keys 1..sizearray and a chained hash part.
#pragma once

#include "script/object.h"

Table *luaH_new(lua_State *L);
void luaH_free(lua_State *L, Table *t);
// The value slot of a key, or luaO_nilobject.
const lua_Value *luaH_get(Table *t, const lua_Value *key);
const lua_Value *luaH_getint(Table *t, int key);
// Short strings only; inline, as every field access and method lookup runs it.
inline const lua_Value *luaH_getstr(Table *t, TString *key) {
    for (Node *n = gnode(t, int(key->hash & uint32_t(sizenode(t) - 1))); n != nullptr; n = gnext(n))
        if (n->i_key.bits == val_make(ctb(LUA_TSHRSTR), val_ptrbits(key))) return gval(n);
    return luaO_nilobject;
}
// The value slot of a key, inserting the key with a nil value when absent. Callers store the
// value, clear the table's flags byte and apply the collector's backward barrier.
lua_Value *luaH_set(lua_State *L, Table *t, const lua_Value *key);
void luaH_setint(lua_State *L, Table *t, int key, const lua_Value *value);
// Inserts a key known to be absent; returns its (nil) value slot.
lua_Value *luaH_newkey(lua_State *L, Table *t, const lua_Value *key);
void luaH_resize(lua_State *L, Table *t, int nasize, int nhsize);
void luaH_resizearray(lua_State *L, Table *t, int nasize);
// A border of the table (the length operator), searched among keys 1..32767.
int luaH_getn(Table *t);
// Traversal step: reads the key at key, writes the next key there and its value at key + 1;
// returns 0 at the end.
int luaH_next(lua_State *L, Table *t, StkId key);
// Traversal index of a key: -1 for nil, k - 1 for array slot k, sizearray + node number for a
// key of the hash part, -2 when t has no such key.
int luaH_keyindex_search(Table *t, const lua_Value *key);
// The node whose key luaH_next_after gave last: a loop's next step asks for exactly that key.
extern thread_local int luaH_last_next_node;
inline int luaH_keyindex(Table *t, const lua_Value *key) {
    // The same value bits in that node are the same key, and keys are unique: this is its node.
    // Anything else (nil, array keys, equal long strings, dead keys) takes the search.
    const int g = luaH_last_next_node;
    if (!ttisnil(key) && g < sizenode(t) && gnode(t, g)->i_key.bits == key->bits) [[likely]]
        return g + t->sizearray;
    return luaH_keyindex_search(t, key);
}
// luaH_next from traversal index i: the following key and its value in key and key + 1; 0 at the end.
int luaH_next_after(lua_State *L, Table *t, int i, StkId key);
int luaH_next_ruma7_all(lua_State *L, Table *t, StkId key);

// Main position of a key (for tests and the debug interface).
Node *luaH_mainposition(const Table *t, const lua_Value *key);
