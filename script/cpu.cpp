// The virtual CPU's cycle counters and the forced-yield request. The counters are 32-bit and
// wrap: every change goes through unsigned arithmetic (the conversion back is modular).
#include "script/call.h"
#include "script/lua.h"

int32_t cpu_cycles_slice = 0;
int32_t cpu_cycles_slice_max = 0x22222;
int32_t cpu_cycles_frame = 0;
int32_t cpu_superyield = 0;

namespace {
inline int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
} // namespace

void *lua_cpu_superyield(void *x) {
    cpu_superyield = RUMA7_SUPERYIELD;
    return x;
}

void lua_set_cpu_cycles_slice_max(int32_t n) { cpu_cycles_slice_max = n; }

void lua_cpu_prepare_for_slice() {
    cpu_cycles_frame = wrap_add(cpu_cycles_frame, cpu_cycles_slice);
    cpu_cycles_slice = 0;
}

void lua_cpu_prepare_for_resume() { cpu_superyield = 0; }

void lua_add_cpu_cycles(int32_t n) { cpu_cycles_slice = wrap_add(cpu_cycles_slice, n); }

int32_t lua_get_cpu_cycles() { return wrap_add(cpu_cycles_frame, cpu_cycles_slice); }

void lua_reset_cpu_cycles() {
    cpu_cycles_frame = 0;
    cpu_cycles_slice = 0;
}

int32_t distance(int32_t a, int32_t b) { return int32_t(uint32_t(b) - uint32_t(a)); }
