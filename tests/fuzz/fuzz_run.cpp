// Fuzz target for script execution: any bytes compiled as a cart program on a state with the
// console's allocator (its limits lowered), with the engine's cart functions and the script
// host's, whose failing functions raise their errors as the console's do. The program runs as the
// player runs a cart: on the state's main thread, resumed in small cycle slices, a bounded number
// of them; its body first, then its frame hooks as the generated main loop calls them (_init once,
// then _update, _draw and flip every frame, flip ending the slice), so that whatever a failure
// caught inside the program leaves behind meets the frames after it. A failure of the program is
// reported as the player reports it, with a traceback made on the failed thread itself. Whatever
// the program does, the state must close with every charged byte given back.
// links: script_host hardware script framework
#include <cstdint>
#include <cstdlib>

#include "framework/services.h"
#include "hardware/console_state.h"
#include "hardware/script_alloc.h"
#include "hardware/services.h"
#include "script/auxlib.h"
#include "script/libs.h"
#include "script/services.h"
#include "script/state.h"
#include "tools/script_host.h"

namespace {

// Small enough that a program reaches the limits within its slices, large enough for real work.
constexpr ruma7_alloc_limits FUZZ_LIMITS = {4 << 20, 8 << 20};
constexpr int32_t SLICE_CYCLES = 2000;
constexpr int MAX_SLICES = 50;
// With a full collection at every check, work grows with the square of the heap: fewer slices.
constexpr int MAX_STRESSED_SLICES = 5;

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

// The frames around the program, as the player's program header and generated main loop make
// them: flip is a script function around the host's frame end, so that each frame ends with a
// budget yield in a small script frame, whose top slot holds what an earlier call left there.
const char frames[] = R"(
local program, end_frame = ...
function flip() end_frame() end
program()
if _init then _init() end
if _update or _draw then
  while true do
    if _update then _update() end
    if _draw then _draw() end
    flip()
  end
end
)";

// The frame ends here; the program goes on in the next slice.
int end_frame(lua_State *) {
    lua_cpu_superyield();
    return 0;
}

// traceback(message): the report of the failure of the thread it runs on, made and dropped. The
// message is taken only when it is a string (a conversion would allocate outside any protection).
int traceback(lua_State *L) {
    luaL_traceback(L, L, lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr, 1);
    return 1;
}

// A program that is still running after its last slice is abandoned in place.
void run(lua_State *L, const uint8_t *data, size_t size, int slices) {
    // A memory error in set-up (the collector may run here too) ends the run.
    if (script_host_open(L, nullptr) != LUA_OK) return;
    if (luaL_loadbufferx(L, frames, sizeof frames - 1, "=frames", "t") != LUA_OK) return;
    // Odd-sized programs compile as the console compiles, with the compiler's blocks uncharged:
    // what is freed later must be given back as charged either way.
    pstate.compile_flag = int(size & 1);
    const int loaded = luaL_loadbufferx(L, reinterpret_cast<const char *>(data), size, "=fuzz", "t");
    pstate.compile_flag = 0;
    if (loaded != LUA_OK) return;
    lua_pushcfunction(L, end_frame);
    lua_set_cpu_cycles_slice_max(SLICE_CYCLES);
    int status = LUA_YIELD;
    for (int slice = 0; slice < slices && status == LUA_YIELD; slice++) {
        lua_reset_cpu_cycles();
        lua_cpu_prepare_for_resume();
        pstate.escape_request = 0;
        status = lua_resume(L, nullptr, slice == 0 ? 2 : 0); // the first one's arguments
    }
    // The error report walks the failed thread's frames, protected: memory may be exhausted.
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_pushcfunction(L, traceback);
        lua_pushvalue(L, -2); // the error value
        lua_pcall(L, 1, 0, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x10000) return 0;
    setup_once();
    // A short input sometimes runs with a full collection at every collector check.
    const bool stress = size < 256 && size > 0 && (data[0] & 1);
    luai_setgcstress(stress ? 1 : 0);
    pstate.script_heap_bytes = 0;
    pstate.extra_memory = 0;
    pstate.compile_flag = 0;
    pstate.host_alloc_error = 0;
    cpu_superyield = 0;
    lua_State *L = lua_newstate(ruma7_lua_alloc, nullptr);
    check(L != nullptr);
    run(L, data, size, stress ? MAX_STRESSED_SLICES : MAX_SLICES);
    lua_close(L);
    check(pstate.script_heap_bytes == 0);
    return 0;
}
