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

#include "framework/fixmath.h"
#include "script/auxlib.h"
#include "framework/services.h"
#include "script/services.h"
#include "script/libs.h"
#include "script/state.h"

namespace {

uint8_t memory[0x10000];

uint32_t peek_byte(uint32_t address) { return memory[address & 0xffff]; }
fix16 peek_1(fix16 address) { return fix16(peek_byte(uint32_t(address >> 16)) << 16); }
fix16 peek_2(fix16 address) {
    const uint32_t a = uint32_t(address >> 16);
    const auto v = int16_t(uint16_t(peek_byte(a) | (peek_byte(a + 1) << 8)));
    return fix16(uint32_t(int32_t(v)) << 16);
}
fix16 peek_4(fix16 address) {
    const uint32_t a = uint32_t(address >> 16);
    return fix16(peek_byte(a) | (peek_byte(a + 1) << 8) | (peek_byte(a + 2) << 16) |
                 (peek_byte(a + 3) << 24));
}

// The console's charge: nothing below 0, else two cycles a unit with at least one unit.
void spend_cpu(int n) {
    if (n < 0) return;
    lua_add_cpu_cycles(2 * (n > 1 ? n : 1));
}

int rk_printh(lua_State *L) {
    if (lua_gettop(L) > 0) {
        size_t len = 0;
        const char *text = luaL_tolstring(L, 1, &len);
        fwrite(text, 1, len, stdout);
    }
    fputc('\n', stdout);
    return 0;
}

// yield(...): hands all its arguments to the resumer.
int rk_yield(lua_State *L) { return lua_yieldk(L, lua_gettop(L), 0, nullptr); }

int coresume_k(lua_State *L);

// Whether coroutine co stands stopped by the budget: suspended in a script frame (a voluntary
// yield leaves the yielding native's frame), or in this runner's coresume, waiting to resume its
// own coroutine again.
bool budget_stopped(lua_State *co) {
    return lua_status(co) == LUA_YIELD && (isLua(co->ci) || co->ci->u.c.k == coresume_k);
}

// coresume(co, ...): the engine's resume, except that a coroutine stopped by the budget is
// resumed again until it yields by itself, returns or fails. Its caller gives up the slice too
// (as the caller's next instruction would) and repeats the resume, without arguments (which such
// a coroutine ignores), when it continues. The console's own wrapper decides by the caller's
// escape flag instead, which also repeats after a voluntary yield that ends the slice.
int rk_coresume(lua_State *L) {
    lua_State *co = lua_tothread(L, 1);
    const int n = luaB_coresume(L);
    if (!co || !budget_stopped(co)) return n;
    lua_pushvalue(L, 1);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return lua_yieldk(L, 0, ref, coresume_k);
}

int coresume_k(lua_State *L) {
    int ref = LUA_NOREF;
    lua_getctx(L, &ref);
    lua_settop(L, 0);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    return rk_coresume(L);
}

// What the console's program header builds on the natives.
const char prelude[] = R"(
local _pairs, _ipairs, _type, _select = __pairs__, __ipairs__, __type, __select
local function empty() end
function pairs(c) if c == nil then return empty end return _pairs(c) end
function ipairs(c) if c == nil then return empty end return _ipairs(c) end
function type(...) if _select("#", ...) > 0 then return _type(...) end end
__pairs__, __ipairs__, __type, __select = nil
)";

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
    for (uint32_t a = 0; a < 0x10000; a++)
        memory[a] = uint8_t(a + (a >> 8));
    script_install_services({.peek_1 = peek_1, .peek_2 = peek_2, .peek_4 = peek_4});
    vemo_install_services({.spend_cpu = spend_cpu});

    lua_State *L = luaL_newstate();
    if (!L) {
        fprintf(stderr, "rkscript: cannot create a state\n");
        return 1;
    }
    ruma7_register_cart_functions(L);
    ruma7_register_cart_system_functions(L);
    const luaL_Reg host[] = {
        {"printh", rk_printh}, {"yield", rk_yield}, {"coresume", rk_coresume}, {nullptr, nullptr}};
    for (const luaL_Reg *r = host; r->name; r++) {
        lua_pushcfunction(L, r->func);
        lua_setglobal(L, r->name);
    }
    if (luaL_loadbufferx(L, prelude, sizeof prelude - 1, "=prelude", "t") != LUA_OK ||
        lua_pcall(L, 0, 0, 0) != LUA_OK) {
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
