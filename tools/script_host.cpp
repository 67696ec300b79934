// Stand-ins for the console's host functions on the bare engine.
#include "tools/script_host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "framework/fixmath.h"
#include "framework/services.h"
#include "script/auxlib.h"
#include "script/libs.h"
#include "script/services.h"
#include "script/state.h"

namespace {

uint8_t memory[0x10000];
FILE *printh_file;
lua_State *host_state;    // the state's main thread, as the console keeps its program's
bool cart_data_open;      // set by a cartdata call with a good id
fix16 cart_data_values[64];

uint32_t peek_byte(uint32_t address) { return memory[address & 0xffff]; }
fix16 peek_1(fix16 address) { return fix16(peek_byte(uint32_t(address) >> 16) << 16); }
fix16 peek_2(fix16 address) {
    const uint32_t a = uint32_t(address) >> 16;
    const auto v = int16_t(uint16_t(peek_byte(a) | (peek_byte(a + 1) << 8)));
    return fix16(uint32_t(int32_t(v)) << 16);
}
fix16 peek_4(fix16 address) {
    const uint32_t a = uint32_t(address) >> 16;
    return fix16(peek_byte(a) | (peek_byte(a + 1) << 8) | (peek_byte(a + 2) << 16) |
                 (uint32_t(peek_byte(a + 3)) << 24));
}

void spend_cpu(int n) {
    if (n < 0) return;
    lua_add_cpu_cycles(int32_t(2u * uint32_t(n > 1 ? n : 1)));
}

// Raises a host function's error as the console raises it: from the state, not from the caller's
// own thread, on the thread that runs.
[[noreturn]] void host_error(const char *message) {
    lua_State *L = lua_running_ruma7(host_state);
    lua_pushstring(L, message);
    lua_error(L);
    __builtin_unreachable();
}

// The console's rules for a log file name and a cart data id.
bool log_name_ok(const char *name) {
    if (std::strstr(name, "..")) return false;
    for (const char *p = name; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || std::strchr("_./ ", *p))) return false;
    return true;
}
bool cart_data_id_ok(const char *id) {
    for (const char *p = id; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_' || *p == '-')) return false;
    return true;
}

// printh(v): the text of v and a line break. printh(v, file) with a text file name writes no file
// (the bare host keeps none) but fails on a bad name as the console does.
int host_printh(lua_State *L) {
    if (lua_type(L, 2) == LUA_TSTRING) {
        if (!log_name_ok(lua_tostring(L, 2))) host_error("printh: bad log file name");
        return 0;
    }
    size_t len = 0;
    const char *text = lua_gettop(L) > 0 ? luaL_tolstring(L, 1, &len) : "";
    if (printh_file) {
        fwrite(text, 1, len, printh_file);
        fputc('\n', printh_file);
    }
    return 0;
}

// cartdata(id): opens 64 values, all 0 (no stored data: false); a bad id fails as on the console.
int host_cartdata(lua_State *L) {
    size_t len = 0;
    const char *id = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &len) : nullptr;
    if (!id || len > 64) return 0;
    if (len == 0) host_error("bad cart data id");
    if (!cart_data_id_ok(id)) host_error("cart data id: bad char");
    cart_data_open = true;
    std::fill(std::begin(cart_data_values), std::end(cart_data_values), 0);
    lua_pushboolean(L, 0);
    return 1;
}

// dget(i) and dset(i, v) on the open values; before cartdata they fail as on the console.
int host_dget(lua_State *L) {
    if (!cart_data_open) host_error("dget called before cartdata()");
    const int i = lua_tonumber(L, 1) >> 16; // the integer part
    lua_pushnumber(L, i >= 0 && i < 64 ? cart_data_values[i] : 0);
    return 1;
}
int host_dset(lua_State *L) {
    if (!cart_data_open) host_error("dset called before cartdata()");
    const int i = lua_tonumber(L, 1) >> 16; // the integer part
    if (i >= 0 && i < 64) cart_data_values[i] = lua_tonumber(L, 2);
    return 0;
}

int host_yield(lua_State *L) { return lua_yieldk(L, lua_gettop(L), 0, nullptr); }

int coresume_k(lua_State *L);

// Whether coroutine co stands stopped by the budget: suspended in a script frame (a voluntary
// yield leaves the yielding native's frame), or in this coresume, waiting to resume its own
// coroutine again.
bool budget_stopped(lua_State *co) {
    return lua_status(co) == LUA_YIELD && (isLua(co->ci) || co->ci->u.c.k == coresume_k);
}

// coresume(co, ...): the engine's resume, except that a coroutine stopped by the budget is
// resumed again until it yields by itself, returns or fails. Its caller gives up the slice too
// (as the caller's next instruction would) and repeats the resume, without arguments (which such
// a coroutine ignores), when it continues. The console's own wrapper decides by the caller's
// escape flag instead, which also repeats after a voluntary yield that ends the slice.
int host_coresume(lua_State *L) {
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
    return host_coresume(L);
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

} // namespace

void script_host_install() {
    for (uint32_t a = 0; a < 0x10000; a++)
        memory[a] = uint8_t(a + (a >> 8));
    script_install_services({.peek_1 = peek_1, .peek_2 = peek_2, .peek_4 = peek_4});
    vemo_install_services({.spend_cpu = spend_cpu});
}

int script_host_open(lua_State *L, FILE *printh_out) {
    printh_file = printh_out;
    host_state = L;
    cart_data_open = false;
    ruma7_register_cart_functions(L);
    ruma7_register_cart_system_functions(L);
    const luaL_Reg host[] = {{"printh", host_printh},     {"yield", host_yield}, {"coresume", host_coresume},
                             {"cartdata", host_cartdata}, {"dget", host_dget},   {"dset", host_dset}};
    for (const luaL_Reg &r : host) {
        lua_pushcfunction(L, r.func);
        lua_setglobal(L, r.name);
    }
    lua_set_cpu_cycles_slice_max(RUMA7_SUPERYIELD - 1);
    lua_reset_cpu_cycles();
    const int status = luaL_loadbufferx(L, prelude, sizeof prelude - 1, "=prelude", "t");
    return status != LUA_OK ? status : lua_pcall(L, 0, 0, 0);
}
