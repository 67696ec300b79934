// The script memory allocator.
#include "hardware/script_alloc.h"

#include <cstdio>
#include <cstring>

#include "framework/mem.h"
#include "hardware/console_state.h"
#include "hardware/services.h"
#include "script/lua.h"

ruma7_alloc_limits ruma7_alloc_limit = {RUMA7_ALLOC_SOFT_LIMIT, RUMA7_ALLOC_HARD_LIMIT};

namespace {

// Blocks stay aligned for any type: the framework's header plus ours is a multiple of it.
static_assert((VEMO_MEM_HEADER + RUMA7_ALLOC_HEADER) % alignof(std::max_align_t) == 0);

// The largest block the framework's allocator hands out, less our header.
constexpr size_t MAX_BLOCK = 0x3FFFFFF0 - RUMA7_ALLOC_HEADER;

inline int32_t *header_of(void *p) {
    return reinterpret_cast<int32_t *>(static_cast<char *>(p) - RUMA7_ALLOC_HEADER);
}

// Charge of a new block by the type code of its object.
int32_t charge_for(size_t code, size_t n) {
    if (code == 0) return pstate.compile_flag ? 0 : int32_t(n);
    if (code == 1 || (code >= 3 && code <= 6)) return int32_t(n);
    if (code >= 7 && code <= 19) return 32;
    return 0; // 2, and 20 and above
}

} // namespace

int64_t ruma7_alloc_memory_in_use() {
    return int64_t(pstate.script_heap_bytes) + pstate.extra_memory;
}

void *ruma7_lua_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    console_state &s = pstate;
    if (nsize == 0) {
        if (ptr != nullptr) {
            s.script_heap_bytes -= *header_of(ptr);
            vemo_free(header_of(ptr));
        }
        return nullptr;
    }
    // A shrinking reallocation is never refused: the engine may not be able to recover from it.
    const bool shrink = ptr != nullptr && nsize <= osize;
    if (ruma7_alloc_memory_in_use() > ruma7_alloc_limit.soft_limit) {
        s.escape_request = 1;
        lua_cpu_superyield(ud);
        if (!shrink && ruma7_alloc_memory_in_use() > ruma7_alloc_limit.hard_limit) {
            char line[64];
            console_service.alloc_print("host allocation error");
            std::snprintf(line, sizeof line, "%dmb + %dk\n", s.script_heap_bytes / 0x100000, int(nsize >> 10));
            console_service.alloc_print(line);
            s.host_alloc_error = 1;
            return nullptr;
        }
    }
    if (nsize > MAX_BLOCK) return nullptr; // more than the host allocator gives
    int32_t charge;
    void *block;
    if (ptr != nullptr) {
        const int32_t old = *header_of(ptr);
        block = vemo_realloc(header_of(ptr), nsize + RUMA7_ALLOC_HEADER);
        if (block == nullptr) return nullptr; // a damaged block: left as it was
        s.script_heap_bytes -= old;
        charge = old != 0 ? int32_t(nsize) : 0;
    } else {
        block = vemo_realloc(nullptr, nsize + RUMA7_ALLOC_HEADER); // zero-filled
        if (block == nullptr) return nullptr;
        charge = charge_for(osize, nsize);
    }
    *static_cast<int32_t *>(block) = charge;
    s.script_heap_bytes += charge;
    return static_cast<char *>(block) + RUMA7_ALLOC_HEADER;
}
