// The script memory allocator.
#include "hardware/script_alloc.h"

#include <cstdio>
#include <cstring>

#include "framework/config.h"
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

// Small blocks (our header included) are made in steps of POOL_STEP bytes and, when released,
// kept on a free list of their size for the next request of that size: the many short-lived
// objects of a cart (strings, tables, closures, coroutines and their stacks) then skip the host
// allocator. The lists keep at most POOL_MAX_BYTES; the sanitizer builds keep none, so that
// every release reaches the host and a use after it shows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool pool_enabled = false;
#else
constexpr bool pool_enabled = true;
#endif
constexpr size_t POOL_STEP = 16;
constexpr size_t POOL_LARGEST = 1024;
constexpr size_t POOL_MAX_BYTES = size_t(4) << 20;

struct pool_entry {
    pool_entry *next;
};
pool_entry *pool_lists[POOL_LARGEST / POOL_STEP + 1];
size_t pool_bytes = 0;

// Back to the host, apart so that the allocator's common paths make no call.
[[gnu::noinline]] void release_to_host(void *block) { vemo_release(block); }

// Releases a block made by the framework's allocator: onto its list when its recorded length is
// one of the sizes, else back to the host.
inline void pool_give(void *block) {
    const uint32_t *h = static_cast<const uint32_t *>(block) - VEMO_MEM_HEADER / 4;
    const size_t len = h[1];
    if (pool_enabled && h[0] == VEMO_MEM_MAGIC && len % POOL_STEP == 0 && len - 1 < POOL_LARGEST &&
        !cconfig.deferred_dealloc && pool_bytes + len <= POOL_MAX_BYTES) [[likely]] {
#ifdef RUMA7_ASSERTS
        std::memset(block, 0xDB, len);
#endif
        auto *e = static_cast<pool_entry *>(block);
        e->next = pool_lists[len / POOL_STEP];
        pool_lists[len / POOL_STEP] = e;
        pool_bytes += len;
        return;
    }
    release_to_host(block);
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

namespace {

// Above the soft limit: the escape request and the forced yield; true when the request is
// refused (above the hard limit, not a shrink).
[[gnu::noinline, gnu::cold]] bool over_limits(void *ud, bool shrink, size_t nsize) {
    console_state &s = pstate;
    s.escape_request = 1;
    lua_cpu_superyield(ud);
    if (shrink || ruma7_alloc_memory_in_use() <= ruma7_alloc_limit.hard_limit) return false;
    char line[64];
    console_service.alloc_print("host allocation error");
    std::snprintf(line, sizeof line, "%dmb + %dk\n", s.script_heap_bytes / 0x100000, int(nsize >> 10));
    console_service.alloc_print(line);
    s.host_alloc_error = 1;
    return true;
}

} // namespace

namespace {

// Every request but a release and a small new block from a list that has one: above the soft
// limit, a reallocation, a larger block or an empty list. Kept apart so that the common paths
// stay short.
[[gnu::noinline]] void *alloc_other(void *ud, void *ptr, size_t osize, size_t nsize) {
    console_state &s = pstate;
    if (ruma7_alloc_memory_in_use() > ruma7_alloc_limit.soft_limit) [[unlikely]] {
        // A shrinking reallocation is never refused: the engine may not be able to recover from it.
        if (over_limits(ud, ptr != nullptr && nsize <= osize, nsize)) return nullptr;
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
        // New blocks come cleared unless the engine fills them itself; a small one is made in
        // its list's size, so that it can go onto that list when released.
        size_t total = nsize + RUMA7_ALLOC_HEADER;
        const bool filled = (osize & RUMA7_ALLOC_FILLED) != 0;
        if (pool_enabled && total <= POOL_LARGEST) total = (total + POOL_STEP - 1) / POOL_STEP * POOL_STEP;
        block = filled ? vemo_malloc_(total) : vemo_realloc(nullptr, total);
        if (block == nullptr) return nullptr;
#if defined(RUMA7_ASSERTS) || defined(RUMA7_FILL_CHECK)
        // What the engine says it fills starts as garbage, so that a read of a byte it did not
        // set shows.
        if (filled) std::memset(block, 0xCD, total);
#endif
        charge = charge_for(osize & 0xFF, nsize);
    }
    *static_cast<int32_t *>(block) = charge;
    s.script_heap_bytes += charge;
    return static_cast<char *>(block) + RUMA7_ALLOC_HEADER;
}

} // namespace

void *ruma7_lua_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    console_state &s = pstate;
    if (nsize == 0) {
        if (ptr != nullptr) {
            s.script_heap_bytes -= *header_of(ptr);
            pool_give(header_of(ptr));
        }
        return nullptr;
    }
    const size_t total = nsize + RUMA7_ALLOC_HEADER;
    if (pool_enabled && ptr == nullptr && total <= POOL_LARGEST &&
        ruma7_alloc_memory_in_use() <= ruma7_alloc_limit.soft_limit) [[likely]] {
        const size_t cls = (total + POOL_STEP - 1) / POOL_STEP;
        if (pool_entry *e = pool_lists[cls]) [[likely]] {
            pool_lists[cls] = e->next;
            pool_bytes -= cls * POOL_STEP;
            // Cleared in whole steps (the block is cls steps long) unless the engine fills it.
            if (!(osize & RUMA7_ALLOC_FILLED)) {
                // One 16-byte store per step: blocks are short, and a string instruction's
                // start-up would cost more than the stores (the empty statement keeps the
                // compiler from making the loop one).
                typedef uint64_t pair_t __attribute__((vector_size(16)));
                const pair_t zero{};
                auto *bytes = reinterpret_cast<char *>(e);
                for (size_t i = 0; i < cls; i++) {
                    std::memcpy(bytes + POOL_STEP * i, &zero, POOL_STEP);
                    asm("" ::: "memory");
                }
            }
#if defined(RUMA7_ASSERTS) || defined(RUMA7_FILL_CHECK)
            else std::memset(e, 0xCD, cls * POOL_STEP); // as alloc_other does
#endif
            const int32_t charge = charge_for(osize & 0xFF, nsize);
            *reinterpret_cast<int32_t *>(e) = charge;
            s.script_heap_bytes += charge;
            return reinterpret_cast<char *>(e) + RUMA7_ALLOC_HEADER;
        }
    }
    return alloc_other(ud, ptr, osize, nsize);
}
