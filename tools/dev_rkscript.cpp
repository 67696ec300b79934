// rkscript: runs a script file on a fresh script state with stand-ins for the console's host
// functions, for tests and benchmarks of the script engine.
//
//   rkscript [--budget N] FILE
//
// The program runs as a coroutine of the state, in slices of N virtual-CPU cycles (by default a
// slice as large as the budget test allows, so in effect unlimited), resumed until it ends.
// Globals: the engine's cart functions, printh(v) (the text of v and a line break on standard
// output), yield, coresume (re-resuming a coroutine that was cut off by the budget), pairs,
// ipairs and type as the console's program header builds them. The memory operators read a
// 64 KB block whose byte at address a is (a + (a >> 8)) & 0xff; spend_cpu charges two cycles a
// unit, as the console does.
//
// A compile or runtime error goes to standard error and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/auxlib.h"
#include "script/state.h"
#include "tools/script_host.h"

namespace {

bool read_file(const char *path, std::string &out) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

int usage() {
    fprintf(stderr, "usage: rkscript [--budget N] FILE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    long budget = 0;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--budget") && i + 1 < argc) {
            char *end = nullptr;
            budget = strtol(argv[++i], &end, 10);
            if (*end || budget < 1 || budget >= RUMA7_SUPERYIELD) return usage();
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
    lua_State *L = luaL_newstate();
    if (!L) {
        fprintf(stderr, "rkscript: cannot create a state\n");
        return 1;
    }
    if (script_host_open(L, stdout) != LUA_OK) {
        fprintf(stderr, "rkscript: prelude: %s\n", lua_tostring(L, -1));
        lua_close(L);
        return 1;
    }

    lua_State *co = lua_newthread(L); // stays on L's stack
    const std::string chunkname = std::string("@") + path;
    if (luaL_loadbufferx(co, text.data(), text.size(), chunkname.c_str(), "t") != LUA_OK) {
        fflush(stdout);
        fprintf(stderr, "%s\n", lua_tostring(co, -1));
        lua_close(L);
        return 1;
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
