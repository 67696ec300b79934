// The script memory allocator: charges by type, the compile-time zero charge, the soft and hard
// limits (lowered for the tests) and the escape request.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hardware/console_state.h"
#include "hardware/script_alloc.h"
#include "hardware/services.h"
#include "script/error.h"
#include "script/state.h"
#include "script/strings.h"
#include "script/table.h"

namespace {

std::vector<std::string> printed;

class ScriptAlloc : public ::testing::Test {
protected:
    void SetUp() override {
        pstate.script_heap_bytes = 0;
        pstate.extra_memory = 0;
        pstate.compile_flag = 0;
        pstate.escape_request = 0;
        pstate.host_alloc_error = 0;
        ruma7_alloc_limit = {RUMA7_ALLOC_SOFT_LIMIT, RUMA7_ALLOC_HARD_LIMIT};
        printed.clear();
        console_install_services({.alloc_print = [](const char *text) { printed.emplace_back(text); }});
        cpu_superyield = 0;
    }
    void TearDown() override {
        EXPECT_EQ(pstate.script_heap_bytes, 0);
        console_install_services(console_services_default);
    }
    static int32_t heap() { return pstate.script_heap_bytes; }
};

TEST_F(ScriptAlloc, ChargesByTypeCode) {
    const struct {
        size_t code;
        int32_t charge;
    } cases[] = {{0, 100}, {1, 100}, {2, 0},  {3, 100}, {4, 100}, {5, 100}, {6, 100},  {7, 32},
                 {8, 32},  {9, 32},  {10, 32}, {15, 32}, {19, 32}, {20, 0}, {100, 0}};
    for (const auto &c : cases) {
        void *p = ruma7_lua_alloc(nullptr, nullptr, c.code, 100);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap(), c.charge) << "type code " << c.code;
        ruma7_lua_alloc(nullptr, p, 100, 0);
        EXPECT_EQ(heap(), 0);
    }
}

TEST_F(ScriptAlloc, PlainBlocksAreFreeWhileCompiling) {
    pstate.compile_flag = 1;
    void *plain = ruma7_lua_alloc(nullptr, nullptr, 0, 300);
    void *str = ruma7_lua_alloc(nullptr, nullptr, 4, 30);
    EXPECT_EQ(heap(), 30);
    pstate.compile_flag = 0;
    // An uncharged block stays uncharged through resizes.
    plain = ruma7_lua_alloc(nullptr, plain, 300, 5000);
    EXPECT_EQ(heap(), 30);
    ruma7_lua_alloc(nullptr, plain, 5000, 0);
    ruma7_lua_alloc(nullptr, str, 30, 0);
}

TEST_F(ScriptAlloc, ResizeRechargesAndBlocksStayAlignedAndZeroed) {
    auto *p = static_cast<unsigned char *>(ruma7_lua_alloc(nullptr, nullptr, 0, 1000));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(p[i], 0);
    p[0] = 0xAB;
    p = static_cast<unsigned char *>(ruma7_lua_alloc(nullptr, p, 1000, 10));
    EXPECT_EQ(heap(), 10);
    EXPECT_EQ(p[0], 0xAB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    ruma7_lua_alloc(nullptr, p, 10, 0);
    EXPECT_EQ(ruma7_lua_alloc(nullptr, nullptr, 0, 0), nullptr); // freeing null does nothing
}

TEST_F(ScriptAlloc, SoftLimitRequestsAForcedYield) {
    ruma7_alloc_limit.soft_limit = 1000;
    void *a = ruma7_lua_alloc(nullptr, nullptr, 0, 1000); // at the limit, not above
    EXPECT_EQ(pstate.escape_request, 0);
    EXPECT_EQ(cpu_superyield, 0);
    void *b = ruma7_lua_alloc(nullptr, nullptr, 0, 1);
    EXPECT_EQ(pstate.escape_request, 0); // 1000 was not above it yet
    void *c = ruma7_lua_alloc(nullptr, nullptr, 0, 1);
    EXPECT_NE(c, nullptr); // succeeds all the same
    EXPECT_EQ(pstate.escape_request, 1);
    EXPECT_EQ(cpu_superyield, RUMA7_SUPERYIELD);
    // The extra memory count of the compiled program counts as memory in use.
    ruma7_lua_alloc(nullptr, a, 1000, 0);
    pstate.escape_request = 0;
    pstate.extra_memory = 2000;
    void *d = ruma7_lua_alloc(nullptr, nullptr, 0, 1);
    EXPECT_EQ(pstate.escape_request, 1);
    pstate.extra_memory = 0;
    for (void *p : {b, c, d}) ruma7_lua_alloc(nullptr, p, 1, 0);
    EXPECT_TRUE(printed.empty());
}

TEST_F(ScriptAlloc, HardLimitRefusesGrowthButNeverAShrink) {
    ruma7_alloc_limit.soft_limit = 100;
    ruma7_alloc_limit.hard_limit = 3 << 20;
    void *big = ruma7_lua_alloc(nullptr, nullptr, 0, (3 << 20) + 5);
    EXPECT_EQ(ruma7_lua_alloc(nullptr, nullptr, 5, 4096), nullptr);
    EXPECT_EQ(pstate.host_alloc_error, 1);
    EXPECT_EQ(printed, (std::vector<std::string>{"host allocation error", "3mb + 4k\n"}));
    EXPECT_EQ(ruma7_lua_alloc(nullptr, big, (3 << 20) + 5, (3 << 20) + 6), nullptr); // growth
    void *small = ruma7_lua_alloc(nullptr, big, (3 << 20) + 5, 64);                   // shrink
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(heap(), 64);
    ruma7_lua_alloc(nullptr, small, 64, 0);
}

TEST_F(ScriptAlloc, StatesAreChargedAndCloseToZero) {
    lua_State *L = lua_newstate(ruma7_lua_alloc, nullptr);
    ASSERT_NE(L, nullptr);
    G(L)->gcrunning = 0; // exact figures: no collection steps in between
    const int32_t after_new = heap();
    EXPECT_GT(after_new, 32);
    lua_newthread(L); // a thread counts 32 whatever its size, its stack by size
    EXPECT_EQ(heap(), after_new + 32 + int32_t(sizeof(lua_Value)) * BASIC_STACK_SIZE);
    luaS_new(L, "a new string");
    EXPECT_EQ(heap(), after_new + 32 + int32_t(sizeof(lua_Value)) * BASIC_STACK_SIZE + int32_t(sizelstring(12)));
    lua_close(L);
    EXPECT_EQ(heap(), 0);
}

TEST_F(ScriptAlloc, RefusalBecomesTheEnginesMemoryError) {
    lua_State *L = lua_newstate(ruma7_lua_alloc, nullptr);
    ASSERT_NE(L, nullptr);
    ruma7_alloc_limit.soft_limit = 0;
    ruma7_alloc_limit.hard_limit = heap(); // anything more is refused
    Table *t = luaH_new(L);
    sethvalue(L, L->top, t);
    L->top++;
    const int status = luaD_rawrunprotected(
        L,
        [](lua_State *L, void *ud) {
            for (int i = 1; i < 100000; i++) {
                lua_Value v;
                setnvalue(&v, i << 16);
                luaH_setint(L, static_cast<Table *>(ud), i, &v);
            }
        },
        t);
    EXPECT_EQ(status, LUA_ERRMEM);
    EXPECT_EQ(pstate.host_alloc_error, 1);
    EXPECT_EQ(pstate.escape_request, 1);
    ruma7_alloc_limit.hard_limit = RUMA7_ALLOC_HARD_LIMIT;
    lua_close(L);
}

} // namespace
