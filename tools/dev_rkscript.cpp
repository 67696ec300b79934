// rkscript: runs a script file on a fresh script state with stand-ins for the console's host
// functions, for tests and benchmarks of the script engine.
//
//   rkscript [--budget N] [--libs] [--dump] [--chunk OUT] FILE
//
// The program runs as a coroutine of the state, in slices of N virtual-CPU cycles (by default a
// slice as large as the budget test allows, so in effect unlimited), resumed until it ends.
// Globals: the engine's cart functions, printh(v) (the text of v and a line break on standard
// output), yield, coresume (re-resuming a coroutine that was cut off by the budget), pairs,
// ipairs and type as the console's program header builds them. The memory operators read a
// 64 KB block whose byte at address a is (a + (a >> 8)) & 0xff; spend_cpu charges two cycles a
// unit, as the console does.
//
// --libs also opens the engine's string, math and bit32 tables as globals (never the os or
// package libraries, which no state of the player or of this tool opens). --dump writes the
// compiled program as a binary chunk and runs what loading that chunk gives back; --chunk OUT
// only writes that chunk to OUT (seeds for the loader's fuzz target).
//
// A compile or runtime error goes to standard error and the exit status is 1.
//
// Blocks of up to 512 bytes come from free lists of 16-byte sizes, as the player's script
// allocator keeps them, so that what the benchmarks time is the engine rather than the C
// library's allocator; the sanitizer builds use the C library's for every block.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/file.h"
#include "script/auxlib.h"
#include "script/lualib.h"
#include "script/state.h"
#include "tools/script_host.h"

namespace {

// The script the user named, read whole: a regular file, or a pipe read once.
bool read_file(const char *path, std::string &out) {
    vemo_name_input(path);
    vemo_file *f = vemo_load_file(path);
    if (!f) return false;
    out.assign(reinterpret_cast<const char *>(f->data), size_t(f->size));
    vemo_fclose(f);
    return true;
}

int usage() {
    fprintf(stderr, "usage: rkscript [--budget N] [--libs] [--dump] [--chunk OUT] FILE\n");
    return 2;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool pooled = false;
#else
constexpr bool pooled = true;
#endif
constexpr size_t POOL_STEP = 16, POOL_LARGEST = 512;
constexpr size_t NOT_POOLED = 0;

struct free_block {
    free_block *next;
};
free_block *free_lists[POOL_LARGEST / POOL_STEP + 1];

// The list of a block of n bytes, or NOT_POOLED for a block the C library makes.
size_t size_class(size_t n) { return pooled && n <= POOL_LARGEST ? (n + POOL_STEP - 1) / POOL_STEP : NOT_POOLED; }

void *take(size_t cls, size_t n) {
    if (cls == NOT_POOLED) return std::malloc(n);
    if (free_block *b = free_lists[cls]) {
        free_lists[cls] = b->next;
        return b;
    }
    return std::malloc(cls * POOL_STEP);
}

void give(void *p, size_t cls) {
    if (cls == NOT_POOLED) return std::free(p);
    auto *b = static_cast<free_block *>(p);
    b->next = free_lists[cls];
    free_lists[cls] = b;
}

// The engine gives the size of every block it resizes or frees (for a new block osize is a
// type code, not a size).
void *pool_alloc(void *, void *ptr, size_t osize, size_t nsize) {
    const size_t ocls = ptr ? size_class(osize) : NOT_POOLED;
    if (nsize == 0) {
        if (ptr) give(ptr, ocls);
        return nullptr;
    }
    const size_t ncls = size_class(nsize);
    void *p;
    if (ptr && ocls == ncls && ncls != NOT_POOLED) return ptr;
    if (ptr && ocls == NOT_POOLED && ncls == NOT_POOLED) {
        p = std::realloc(ptr, nsize);
    } else {
        p = take(ncls, nsize);
        if (p && ptr) {
            std::memcpy(p, ptr, std::min(osize, nsize));
            give(ptr, ocls);
        }
    }
    if (p == nullptr && ptr != nullptr && nsize <= osize) return ptr; // a shrink never fails
    return p;
}

int append_chunk(lua_State *, const void *p, size_t sz, void *ud) {
    static_cast<std::string *>(ud)->append(static_cast<const char *>(p), sz);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    vemo_ignore_file_size_signal();
    long budget = 0;
    bool libs = false;
    bool dump = false;
    const char *chunk_out = nullptr;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--budget") && i + 1 < argc) {
            char *end = nullptr;
            budget = strtol(argv[++i], &end, 10);
            if (*end || budget < 1 || budget >= RUMA7_SUPERYIELD) return usage();
        } else if (!strcmp(argv[i], "--libs")) {
            libs = true;
        } else if (!strcmp(argv[i], "--dump")) {
            dump = true;
        } else if (!strcmp(argv[i], "--chunk") && i + 1 < argc) {
            chunk_out = argv[++i];
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path) return usage();
    std::string text;
    if (!read_file(path, text)) {
        fprintf(stderr, "rkscript: cannot read %s\n", path);
        return 1;
    }

    static char outbuf[1 << 16];
    setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    script_host_install();
    lua_State *L = luaL_newstate_on(pool_alloc, nullptr);
    if (!L) {
        fprintf(stderr, "rkscript: cannot create a state\n");
        return 1;
    }
    if (script_host_open(L, stdout) != LUA_OK) {
        fprintf(stderr, "rkscript: prelude: %s\n", lua_tostring(L, -1));
        lua_close(L);
        return 1;
    }
    if (libs) {
        const lua_CFunction openers[] = {luaopen_string, luaopen_math, luaopen_bit32};
        const char *names[] = {LUA_STRLIBNAME, LUA_MATHLIBNAME, LUA_BITLIBNAME};
        for (int i = 0; i < 3; i++) {
            luaL_requiref(L, names[i], openers[i], 1);
            lua_pop(L, 1);
        }
    }

    lua_State *co = lua_newthread(L); // stays on L's stack
    const std::string chunkname = std::string("@") + path;
    if (luaL_loadbufferx(co, text.data(), text.size(), chunkname.c_str(), "t") != LUA_OK) {
        fflush(stdout);
        fprintf(stderr, "%s\n", lua_tostring(co, -1));
        lua_close(L);
        return 1;
    }
    if (chunk_out) {
        std::string chunk;
        lua_dump(co, append_chunk, &chunk);
        // Written whole: a failed write leaves what was at the name as it was.
        const bool ok = vemo_replace_file(chunk_out, chunk.data(), chunk.size()) == 0;
        const int error = errno;
        lua_close(L);
        if (!ok) fprintf(stderr, "rkscript: could not write %s (%s)\n", chunk_out, vemo_strerror(error));
        return ok ? 0 : 1;
    }
    if (dump) { // the program goes through a binary chunk and back
        std::string chunk;
        const int written = lua_dump(co, append_chunk, &chunk);
        lua_pop(co, 1);
        if (written != 0 || luaL_loadbufferx(co, chunk.data(), chunk.size(), chunkname.c_str(), "b") != LUA_OK) {
            fflush(stdout);
            fprintf(stderr, "rkscript: the binary chunk did not load: %s\n", written ? "" : lua_tostring(co, -1));
            lua_close(L);
            return 1;
        }
    }

    lua_set_cpu_cycles_slice_max(budget ? int32_t(budget) : RUMA7_SUPERYIELD - 1);
    int status;
    do {
        lua_reset_cpu_cycles();
        lua_cpu_prepare_for_resume();
        status = lua_resume(co, nullptr, 0);
    } while (status == LUA_YIELD);

    int rc = 0;
    if (status != LUA_OK) {
        fflush(stdout);
        const char *msg = lua_tostring(co, -1);
        fprintf(stderr, "runtime error line %d: %s\n", ruma7_runtime_line,
                msg ? msg : "(error object is not a string)");
        luaL_traceback(L, co, nullptr, 0);
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        rc = 1;
    }
    fflush(stdout);
    lua_close(L);
    return rc;
}
