// Buffered input streams and growable character buffers.
#pragma once

#include <cstddef>

#include "script/lua.h"

#define EOZ (-1) // end of stream
#define LUA_MINBUFFER 32

struct Mbuffer {
    char *buffer;
    size_t n;        // bytes used
    size_t buffsize; // capacity
};

struct Zio {
    size_t n;       // bytes left in the current block
    const char *p;  // current position
    lua_Reader reader;
    void *data;     // reader data
    lua_State *L;
};
using ZIO = Zio;

void luaZ_init(lua_State *L, ZIO *z, lua_Reader reader, void *data);
// Reads the next block; returns its first byte, or EOZ for a null or empty block.
int luaZ_fill(ZIO *z);
// Copies n bytes; returns the number still missing when the stream ended (0 when all came).
size_t luaZ_read(ZIO *z, void *b, size_t n);
// Makes the buffer hold at least n bytes (at least LUA_MINBUFFER) and returns it.
char *luaZ_openspace(lua_State *L, Mbuffer *buff, size_t n);

inline int zgetc(ZIO *z) {
    if (z->n > 0) {
        z->n--;
        return static_cast<unsigned char>(*z->p++);
    }
    return luaZ_fill(z);
}

inline void luaZ_initbuffer(lua_State *, Mbuffer *buff) {
    buff->buffer = nullptr;
    buff->n = 0;
    buff->buffsize = 0;
}
inline char *luaZ_buffer(Mbuffer *buff) { return buff->buffer; }
inline size_t luaZ_sizebuffer(const Mbuffer *buff) { return buff->buffsize; }
inline size_t luaZ_bufflen(const Mbuffer *buff) { return buff->n; }
inline void luaZ_resetbuffer(Mbuffer *buff) { buff->n = 0; }
// Resizes the block to size bytes (0 frees it).
void luaZ_resizebuffer(lua_State *L, Mbuffer *buff, size_t size);
inline void luaZ_freebuffer(lua_State *L, Mbuffer *buff) { luaZ_resizebuffer(L, buff, 0); }
