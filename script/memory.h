// The engine's only path to its allocation function, and the vector helpers built on it.
#pragma once

#include <cstddef>

#include "script/object.h"

// Reallocates block (old size osize; for a new block osize is the object's type code, 0 for
// plain blocks) to nsize bytes. A refusal runs one emergency collection when the collector runs
// and tries again; then raises the memory error. nsize 0 frees and returns null.
void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize);
// Grows a vector to twice its size (at least 4, at most limit); raises "too many %s (limit is
// %i)" at the limit. Updates *size.
void *luaM_growaux_(lua_State *L, void *block, int *size, size_t size_elem, int limit, const char *what);
// Raises "memory allocation error: block too big".
[[noreturn]] void luaM_toobig(lua_State *L);

// A block of n elements of size e, checking that the byte count stays in range.
inline void *luaM_reallocv(lua_State *L, void *b, size_t on, size_t n, size_t e) {
    if (n + 1 > MAX_SIZET / e) luaM_toobig(L);
    return luaM_realloc_(L, b, on * e, n * e);
}
inline void luaM_freemem(lua_State *L, void *b, size_t s) { luaM_realloc_(L, b, s, 0); }
template <class T> inline void luaM_free(lua_State *L, T *b) { luaM_realloc_(L, b, sizeof(T), 0); }
template <class T> inline void luaM_freearray(lua_State *L, T *b, size_t n) {
    luaM_realloc_(L, b, n * sizeof(T), 0);
}
inline void *luaM_malloc(lua_State *L, size_t s) { return luaM_realloc_(L, nullptr, 0, s); }
template <class T> inline T *luaM_new(lua_State *L) { return static_cast<T *>(luaM_malloc(L, sizeof(T))); }
template <class T> inline T *luaM_newvector(lua_State *L, size_t n) {
    return static_cast<T *>(luaM_reallocv(L, nullptr, 0, n, sizeof(T)));
}
// A new collectable object: the allocation function sees its type code (tag & 15), with
// RUMA7_ALLOC_FILLED when filled says that the caller sets every byte it reads.
inline void *luaM_newobject(lua_State *L, int tag, size_t s, bool filled = false) {
    return luaM_realloc_(L, nullptr, static_cast<size_t>(tag & 0x0F) | (filled ? RUMA7_ALLOC_FILLED : 0), s);
}
// A new plain vector of n elements that the caller fills entirely.
template <class T> inline T *luaM_newvector_filled(lua_State *L, size_t n) {
    if (n + 1 > MAX_SIZET / sizeof(T)) luaM_toobig(L);
    return static_cast<T *>(luaM_realloc_(L, nullptr, RUMA7_ALLOC_FILLED, n * sizeof(T)));
}
// v (oldn elements) becomes n elements.
template <class T> inline void luaM_reallocvector(lua_State *L, T *&v, size_t oldn, size_t n) {
    v = static_cast<T *>(luaM_reallocv(L, v, oldn, n, sizeof(T)));
}
// Makes room for element nelems, growing v and size as needed.
template <class T> inline void luaM_growvector(lua_State *L, T *&v, int nelems, int &size, int limit, const char *what) {
    if (nelems + 1 > size) v = static_cast<T *>(luaM_growaux_(L, v, &size, sizeof(T), limit, what));
}
