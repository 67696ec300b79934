// Fuzz target for the binary chunk loader: any bytes loaded as a binary chunk on a state with
// the console's allocator (its limits lowered). The loader must refuse the chunk with an error
// or return a function that stays inside its registers, constants, upvalues and code: a loaded
// function is run as a coroutine in small cycle slices, a bounded number of them, and the state
// must close with every charged byte given back. A chunk's counts size its arrays before their
// elements are read, so a block above 1 MB is refused here (the loader's memory error) to keep
// each run short.
// links: script_host hardware script framework
#include <cstdint>
#include <cstdlib>

#include "hardware/console_state.h"
#include "hardware/script_alloc.h"
#include "hardware/services.h"
#include "script/auxlib.h"
#include "script/state.h"
#include "tools/script_host.h"

namespace {

constexpr ruma7_alloc_limits FUZZ_LIMITS = {4 << 20, 8 << 20};
constexpr int32_t SLICE_CYCLES = 2000;
constexpr int MAX_SLICES = 20;
constexpr size_t MAX_FUZZ_BLOCK = 1 << 20;

void check(bool ok) {
    if (!ok) std::abort();
}

void quiet(const char *) {}

void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    script_host_install();
    console_install_services({.alloc_print = quiet});
    ruma7_alloc_limit = FUZZ_LIMITS;
}

void *fuzz_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    const bool shrink = ptr != nullptr && nsize <= osize;
    if (nsize > MAX_FUZZ_BLOCK && !shrink) return nullptr;
    return ruma7_lua_alloc(ud, ptr, osize, nsize);
}

void run(lua_State *L, const uint8_t *data, size_t size) {
    if (script_host_open(L, nullptr) != LUA_OK) return;
    lua_State *co = lua_newthread(L); // stays on L's stack
    if (luaL_loadbufferx(co, reinterpret_cast<const char *>(data), size, "=fuzz", "b") != LUA_OK) return;
    lua_set_cpu_cycles_slice_max(SLICE_CYCLES);
    int status = LUA_YIELD;
    for (int slice = 0; slice < MAX_SLICES && status == LUA_YIELD; slice++) {
        lua_reset_cpu_cycles();
        lua_cpu_prepare_for_resume();
        pstate.escape_request = 0;
        status = lua_resume(co, nullptr, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x10000) return 0;
    setup_once();
    pstate.script_heap_bytes = 0;
    pstate.extra_memory = 0;
    pstate.compile_flag = 0;
    pstate.host_alloc_error = 0;
    cpu_superyield = 0;
    lua_State *L = lua_newstate(fuzz_alloc, nullptr);
    check(L != nullptr);
    run(L, data, size);
    lua_close(L);
    check(pstate.script_heap_bytes == 0);
    return 0;
}
