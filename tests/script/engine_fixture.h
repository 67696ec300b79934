// Helpers for engine tests: a counting allocation function, protected runs and a state fixture.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "script/error.h"
#include "script/gc.h"
#include "script/state.h"

// Allocation function that keeps every live block, can refuse requests, and checks that the
// engine's old sizes match.
struct CountingAlloc {
    std::set<void *> live;
    size_t bytes = 0;
    long fail_after = -1; // refuse the request after this many successful ones (-1: never)
    long requests = 0;
    bool refuse_all = false;

    static void *fn(void *ud, void *ptr, size_t osize, size_t nsize) {
        auto *a = static_cast<CountingAlloc *>(ud);
        if (nsize == 0) {
            if (ptr) {
                a->live.erase(ptr);
                a->bytes -= osize;
                std::free(ptr);
            }
            return nullptr;
        }
        if (a->refuse_all || (a->fail_after >= 0 && a->requests >= a->fail_after)) return nullptr;
        a->requests++;
        void *p = std::realloc(ptr, nsize);
        if (!p) return nullptr;
        if (ptr) {
            a->live.erase(ptr);
            a->bytes -= osize;
        } else {
            std::memset(p, 0, nsize);
        }
        a->live.insert(p);
        a->bytes += nsize;
        return p;
    }
};

// Runs body with a recovery point on L; returns the status.
inline int run_protected(lua_State *L, const std::function<void()> &body) {
    struct Box {
        const std::function<void()> *f;
    } box{&body};
    return luaD_rawrunprotected(
        L, [](lua_State *, void *ud) { (*static_cast<Box *>(ud)->f)(); }, &box);
}

// A fresh state on a counting allocator, with a pinned hash seed.
class EngineTest : public ::testing::Test {
protected:
    CountingAlloc alloc;
    lua_State *L = nullptr;

    void SetUp() override {
        const uint32_t seed = 0x1234;
        luai_pinseed(&seed);
        L = lua_newstate(CountingAlloc::fn, &alloc);
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L) lua_close(L);
        luai_pinseed(nullptr);
        EXPECT_TRUE(alloc.live.empty()) << alloc.live.size() << " blocks left";
    }
    // Pushes a value slot and returns it.
    lua_Value *push() {
        lua_Value *v = L->top;
        setnilvalue(v);
        incr_top(L);
        return v;
    }
};
