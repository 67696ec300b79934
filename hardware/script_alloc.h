// The script memory allocator: the allocation function of every cart state. It charges script
// memory by object type, asks the running program to yield above the soft limit and refuses
// memory above the hard limit. Its counters are fields of the console state (pstate):
// script_heap_bytes, extra_memory, compile_flag, escape_request and host_alloc_error. Refusals are
// reported through console_service.alloc_print.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes in front of every block handed to the engine: the 32-bit charge of the block, padded so
// that blocks stay aligned for any object.
constexpr size_t RUMA7_ALLOC_HEADER = 8;

constexpr int32_t RUMA7_ALLOC_SOFT_LIMIT = 0x204000; // 2113536 bytes
constexpr int32_t RUMA7_ALLOC_HARD_LIMIT = 0x4000000; // 64 MB

// The limits in force (tests lower them).
struct ruma7_alloc_limits {
    int32_t soft_limit;
    int32_t hard_limit;
};
extern ruma7_alloc_limits ruma7_alloc_limit;

// Memory in use: script heap bytes plus the extra memory count.
int64_t ruma7_alloc_memory_in_use();

// The allocation function (lua_Alloc form). For a new block (ptr null) osize is the object's
// type code, 0 for a plain block; new blocks come cleared unless the code carries
// RUMA7_ALLOC_FILLED. Released small blocks are kept for reuse (see script_alloc.cpp). The user
// data goes to lua_cpu_superyield.
void *ruma7_lua_alloc(void *ud, void *ptr, size_t osize, size_t nsize);
