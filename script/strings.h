// String objects, the string table and full userdata.
#pragma once

#include <cstring>

#include "script/object.h"

// h = seed xor length, then at most 32 bytes from the end backwards.
unsigned int luaS_hash(const char *str, size_t l, unsigned int seed);
// Strings of different variants differ; short strings are equal when identical; long strings
// compare by length and bytes.
int luaS_eqlngstr(TString *a, TString *b);
int luaS_eqstr(TString *a, TString *b);
inline bool eqshrstr(const TString *a, const TString *b) { return a == b; }
// Resizes the string table to newsize buckets (a power of two).
void luaS_resize(lua_State *L, int newsize);
// The interned short string for up to 40 bytes, otherwise a new long string.
TString *luaS_newlstr(lua_State *L, const char *str, size_t l);
TString *luaS_new(lua_State *L, const char *str);
template <size_t N> inline TString *luaS_newliteral(lua_State *L, const char (&s)[N]) {
    return luaS_newlstr(L, s, N - 1);
}
// A new userdata block of s bytes with user value e (may be null).
Udata *luaS_newudata(lua_State *L, size_t s, Table *e);
// Hash of a long string, computed on first use and kept.
unsigned int luaS_lnghash(TString *ts);

// Fixes a string: never collected.
void luaS_fix(TString *s);
