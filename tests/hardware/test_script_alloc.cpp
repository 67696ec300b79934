// The script memory allocator: charges by type, the compile-time zero charge, the soft and hard
// limits (lowered for the tests) and the escape request.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hardware/console_state.h"
#include "hardware/script_alloc.h"
#include "hardware/services.h"
#include "script/auxlib.h"
#include "script/error.h"
#include "script/func.h"
#include "script/memory.h"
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

// What each kind of object the engine makes costs, observed on a real state: strings, tables and
// closures their size, every other object 32 bytes whatever its size, plain blocks (stacks,
// array parts, vectors) their size.
TEST_F(ScriptAlloc, ObjectsAreChargedByKind) {
    lua_State *L = lua_newstate(ruma7_lua_alloc, nullptr);
    ASSERT_NE(L, nullptr);
    G(L)->gcrunning = 0; // exact figures: nothing is collected in between
    auto charge_of = [](auto &&make) {
        const int32_t before = heap();
        make();
        return heap() - before;
    };
    const std::string long_text(100, 'x');
    Table *t = nullptr;
    const struct {
        const char *what;
        int32_t charged, expected;
    } cases[] = {
        {"short string", charge_of([&] { luaS_new(L, "seventeen bytes!!"); }), int32_t(sizelstring(17))},
        {"same short string", charge_of([&] { luaS_new(L, "seventeen bytes!!"); }), 0}, // interned
        {"long string", charge_of([&] { luaS_new(L, long_text.c_str()); }), int32_t(sizelstring(100))},
        {"table", charge_of([&] { t = luaH_new(L); }), int32_t(sizeof(Table))},
        {"array part", charge_of([&] { luaH_resize(L, t, 8, 0); }), int32_t(8 * sizeof(lua_Value))},
        {"script closure", charge_of([&] { luaF_newLclosure(L, 3); }), int32_t(sizeLclosure(3))},
        {"native closure", charge_of([&] { luaF_newCclosure(L, 2); }), int32_t(sizeCclosure(2))},
        {"small userdata", charge_of([&] { lua_newuserdata(L, 1); }), 32},
        {"large userdata", charge_of([&] { lua_newuserdata(L, 10000); }), 32},
        {"prototype", charge_of([&] { luaF_newproto(L); }), 32},
        {"closed upvalue", charge_of([&] { luaF_newupval(L); }), 32},
        {"open upvalue", charge_of([&] { luaF_findupval(L, L->stack); }), 32},
        {"thread and its stack", charge_of([&] { lua_newthread(L); }),
         32 + int32_t(sizeof(lua_Value)) * BASIC_STACK_SIZE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.charged, c.expected) << c.what;
    lua_close(L);
    EXPECT_EQ(heap(), 0);
}

// While the compile flag is set, the engine's plain blocks are free and stay free when they
// grow later; objects made at the same time cost what they always do.
TEST_F(ScriptAlloc, CompilingChargesOnlyObjects) {
    lua_State *L = lua_newstate(ruma7_lua_alloc, nullptr);
    ASSERT_NE(L, nullptr);
    G(L)->gcrunning = 0;
    pstate.compile_flag = 1;
    int32_t before = heap();
    Proto *p = luaF_newproto(L);
    for (int pc = 0; pc < 100; pc++)
        luaM_growvector(L, p->code, pc, p->sizecode, MAX_INT, "code");
    EXPECT_GE(p->sizecode, 100);
    luaS_newlstr(L, "a constant made while compiling", 31);
    EXPECT_EQ(heap(), before + 32 + int32_t(sizelstring(31)));
    pstate.compile_flag = 0;
    before = heap();
    luaM_growvector(L, p->code, p->sizecode, p->sizecode, MAX_INT, "code"); // uncharged block
    EXPECT_EQ(heap(), before);
    luaM_growvector(L, p->lineinfo, 0, p->sizelineinfo, MAX_INT, "lines"); // a new block
    EXPECT_EQ(heap(), before + int32_t(sizeof(int)) * p->sizelineinfo);

    // A whole compile: with the flag set it costs at least the code and line vectors less.
    const std::string text = "local t = {} for i = 1, 10 do t[i] = i * i .. 'x' end return t";
    auto compile = [&] {
        const int32_t start = heap();
        EXPECT_EQ(luaL_loadbuffer(L, text.data(), text.size(), "=chunk"), LUA_OK);
        return heap() - start;
    };
    compile(); // the names and constants are interned once
    const int32_t plain = compile();
    pstate.compile_flag = 1;
    const int32_t compiling = compile();
    pstate.compile_flag = 0;
    const Proto *chunk = clLvalue(L->top - 1)->p;
    EXPECT_GT(compiling, 32); // the prototype and the closure are still charged
    EXPECT_GE(plain - compiling,
              int32_t(sizeof(Instruction)) * chunk->sizecode + int32_t(sizeof(int)) * chunk->sizelineinfo);
    lua_close(L);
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

// A released small block is handed out again for a request of its size: cleared unless the
// request says the engine fills it, and charged by the type code without the flag.
TEST_F(ScriptAlloc, ReusedBlocksAreClearedUnlessFilledByTheEngine) {
    for (const size_t n : {size_t(24), size_t(100), size_t(320), size_t(720), size_t(1016)}) {
        auto *a = static_cast<unsigned char *>(ruma7_lua_alloc(nullptr, nullptr, 0, n));
        std::memset(a, 0x5A, n);
        ruma7_lua_alloc(nullptr, a, n, 0);
        auto *b = static_cast<unsigned char *>(ruma7_lua_alloc(nullptr, nullptr, 0, n));
        for (size_t i = 0; i < n; i++) ASSERT_EQ(b[i], 0) << n << " byte " << i;
        std::memset(b, 0x5A, n);
        ruma7_lua_alloc(nullptr, b, n, 0);
        void *c = ruma7_lua_alloc(nullptr, nullptr, 8 | RUMA7_ALLOC_FILLED, n); // a userdata's code
        EXPECT_EQ(heap(), 32) << n;
        void *d = ruma7_lua_alloc(nullptr, nullptr, 5 | RUMA7_ALLOC_FILLED, n); // a table's
        EXPECT_EQ(heap(), 32 + int32_t(n)) << n;
        d = ruma7_lua_alloc(nullptr, d, n, 2 * n); // grows out of its size class
        EXPECT_EQ(heap(), 32 + 2 * int32_t(n)) << n;
        ruma7_lua_alloc(nullptr, c, n, 0);
        ruma7_lua_alloc(nullptr, d, 2 * n, 0);
    }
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
