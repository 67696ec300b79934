// Buffered input streams and growable character buffers.
#include "script/zio.h"

#include <cstring>

#include "script/memory.h"
#include "script/state.h"

// A stream starts with an empty block, so its first read calls the reader. Each refill hands out
// one byte at once, which bulk reads step back over before copying.
void luaZ_init(lua_State *L, ZIO *z, lua_Reader reader, void *data) {
    z->L = L;
    z->reader = reader;
    z->data = data;
    z->n = 0;
    z->p = nullptr;
}

int luaZ_fill(ZIO *z) {
    size_t size = 0;
    const char *buff = z->reader(z->L, z->data, &size);
    // Both n and p are left alone here, so a stream with n at 0 asks the reader again on the next
    // read.
    if (buff == nullptr || size == 0) return EOZ;
    z->n = size - 1; // the first byte is consumed here
    z->p = buff;
    return static_cast<unsigned char>(*z->p++);
}

size_t luaZ_read(ZIO *z, void *b, size_t n) {
    char *out = static_cast<char *>(b);
    while (n > 0) {
        if (z->n == 0) {
            // Refill and put the byte that came with the refill back.
            if (luaZ_fill(z) == EOZ) return n;
            // A 5-byte block comes back with n = 4 and p one past its start; both are restored so
            // that the copy includes that byte.
            z->n++;
            z->p--;
        }
        const size_t m = n <= z->n ? n : z->n;
        std::memcpy(out, z->p, m);
        z->n -= m;
        z->p += m;
        out += m;
        n -= m;
    }
    return 0;
}

void luaZ_resizebuffer(lua_State *L, Mbuffer *buff, size_t size) {
    luaM_reallocvector(L, buff->buffer, buff->buffsize, size);
    // Set after the reallocation, which needs the old size.
    buff->buffsize = size;
}

char *luaZ_openspace(lua_State *L, Mbuffer *buff, size_t n) {
    if (n > buff->buffsize) {
        if (n < LUA_MINBUFFER) n = LUA_MINBUFFER;
        luaZ_resizebuffer(L, buff, n);
    }
    return buff->buffer;
}
