// The cycle budget: the per-instruction test, budget and forced yields, the yield mark, resumes
// at the interrupted instruction (also inside metamethods) and the counter functions.
#include <climits>
#include <string>

#include "vm_fixture.h"

namespace {

class Budget : public VmTest {
  protected:
    void SetUp() override {
        VmTest::SetUp();
        reg("setmt", [](lua_State *L1) -> int {
            lua_settop(L1, 2);
            lua_setmetatable(L1, 1);
            return 1;
        });
        reg("setslice", [](lua_State *L1) -> int {
            cpu_cycles_slice = lua_tointeger(L1, 1);
            return 0;
        });
        // three(): 1, 2, 3, and the slice is spent.
        reg("three", [](lua_State *L1) -> int {
            cpu_cycles_slice = cpu_cycles_slice_max + 1;
            for (int n = 1; n <= 3; n++)
                lua_pushinteger(L1, n);
            return 3;
        });
        // lt(a, b): a < b compared by a native function (metamethods are not yieldable there).
        reg("lt", [](lua_State *L1) -> int {
            lua_pushboolean(L1, luaV_lessthan(L1, L1->ci->func + 1, L1->ci->func + 2));
            return 1;
        });
    }
    const lua_Value *global(const char *name) { return luaH_getstr(globals(), luaS_new(L, name)); }
    // Resumes co once in a fresh slice.
    int next_slice(lua_State *co, int nargs = 0) {
        lua_cpu_prepare_for_slice();
        lua_cpu_prepare_for_resume();
        return lua_resume(co, nullptr, nargs);
    }
    // Jumps of `while true do end` per slice: the loop is one JMP (2 cycles) back to itself.
    void expect_jumps_per_slice(lua_State *co, int32_t budget, int first, int later) {
        lua_set_cpu_cycles_slice_max(budget);
        lua_reset_cpu_cycles();
        ASSERT_EQ(lua_resume(co, nullptr, 0), LUA_YIELD);
        EXPECT_EQ(cpu_cycles_slice / 2, first);
        EXPECT_EQ(lua_gettop(co), 0); // a budget yield delivers nothing
        EXPECT_EQ(co->yielded_to_escape_slice, 1);
        for (int slice = 0; slice < 3; slice++) {
            ASSERT_EQ(next_slice(co), LUA_YIELD);
            EXPECT_EQ(cpu_cycles_slice / 2, later) << "slice " << slice;
        }
    }
};

TEST_F(Budget, JumpsPerSliceOfAnEndlessLoop) {
    // Budget 10: 0, 2 .. 10 pass the test (6 jumps); 12 fails. A resume in the same slice lets
    // the marked frame run one instruction (1 jump); later slices get 6 + 1.
    lua_State *co = coroutine("while true do end");
    lua_set_cpu_cycles_slice_max(10);
    ASSERT_EQ(lua_resume(co, nullptr, 0), LUA_YIELD);
    EXPECT_EQ(cpu_cycles_slice, 12);
    ASSERT_EQ(lua_resume(co, nullptr, 0), LUA_YIELD);
    EXPECT_EQ(cpu_cycles_slice, 14);
    lua_settop(L, 0);
    expect_jumps_per_slice(coroutine("while true do end"), 10, 6, 7);
    lua_settop(L, 0);
    // 30 fps: 8388608 / 30 = 279620; the counts 0, 2 .. 279620 pass: 139811, then 139812.
    expect_jumps_per_slice(coroutine("while true do end"), 8388608 / 30, 139811, 139812);
}

TEST_F(Budget, CountAtTheBudgetStillRunsTheNextInstruction) {
    lua_set_cpu_cycles_slice_max(10);
    for (int32_t count : {10, 11, 40}) {
        lua_settop(L, 0);
        lua_reset_cpu_cycles();
        lua_State *co = coroutine("x = nil y = nil setslice(...) x = 1 y = x");
        lua_pushinteger(co, count);
        ASSERT_EQ(lua_resume(co, nullptr, 1), LUA_YIELD);
        // At 10 the assignment runs (and the one after it fails the test); above, it waits.
        EXPECT_EQ(ttisnil(global("x")), count > 10) << count;
        EXPECT_TRUE(ttisnil(global("y")));
        ASSERT_EQ(next_slice(co), LUA_OK) << count;
        EXPECT_EQ(nvalue(global("y")), ruma7_int2num(1));
    }
}

TEST_F(Budget, ForcedYields) {
    // Not yieldable (the main thread in a plain call): the request is dropped.
    EXPECT_EQ(run("sy() x = 1 out(x)"), "1\n");
    EXPECT_EQ(cpu_superyield, 0);
    EXPECT_EQ(L->yielded_to_escape_slice, 0);
    // In a coroutine: it yields before the next instruction, with the escape flag.
    lua_State *co = coroutine("sy() z = 2");
    ASSERT_EQ(lua_resume(co, nullptr, 0), LUA_YIELD);
    EXPECT_EQ(co->yielded_to_escape_slice, 1);
    EXPECT_TRUE(ttisnil(global("z")));
    ASSERT_EQ(next_slice(co), LUA_OK);
    EXPECT_EQ(nvalue(global("z")), ruma7_int2num(2));
}

// Every kind of metamethod the interpreter calls, each requesting a forced yield (or, with a
// tiny budget, yielding wherever the budget runs out), must give the results of a run without
// yields.
const char *const metamethod_script = R"(
rawsets = nil
local mt = {}
mt.__index = function(t, k) sy() return k .. 'i' end
mt.__newindex = function(t, k, v) sy() rawsets = (rawsets or '') .. k .. v end
local names = {'add', 'sub', 'mul', 'div', 'mod', 'pow', 'and', 'or', 'xor', 'shl', 'shr', 'lshr',
               'rotl', 'rotr', 'not', 'idiv', 'peek', 'peek2', 'peek4', 'unm'}
for i = 1, #names do
  local n = names[i]
  mt['__' .. n] = function(a, b) sy() return n end
end
mt.__concat = function(a, b) sy() return 'c' end
mt.__len = function(a) sy() return 7 end
mt.__eq = function(a, b) sy() return a.v == b.v end
mt.__lt = function(a, b) sy() return a.v < b.v end
mt.__le = function(a, b) sy() return a.v <= b.v end
mt.__call = function(self, x) sy() return x * 2, x * 3 end
local a, b, a2 = setmt({v = 1}, mt), setmt({v = 2}, mt), setmt({v = 1}, mt)
out(a.foo, a[3], b.v)
a.x = 5 a.y = 6 out(rawsets)
out(a + 1, 1 - a, a * 1, a / 1, a % 1, a ^ 1, a & 1, a | 1, a ~ 1, a << 1, a >> 1, a >>> 1,
    a <<> 1, a >>< 1, ~a, a \ 1, @a, %a, $a, -a)
out(a .. 'x', 'x' .. a, 1 .. 2 .. a .. 3 .. 4, a .. b .. 'z')
out(#a, a == b, a == a2, a != b, a < b, a <= b, a > b, a >= b, b <= a)
local swapped = {__lt = function(x, y) sy() return x.v < y.v end}
local c, d = setmt({v = 1}, swapped), setmt({v = 2}, swapped)
out(c <= d, d <= c, c >= d)
local second = {__le = function(x, y) sy() return x.v == 1 end}
local e, f = setmt({v = 1}, {}), setmt({v = 2}, second)
out(e <= f, f >= e)
if e <= f then out('second le') else out('second not le') end
if c <= d then out('swapped le') end
if not (a < b) then out('no') elseif a <= b then out('lt and le') end
while a == a2 do out('eq') break end
out(a(4))
local p, q, r = a(5)
out(p, q, r)
local t = {a(6)}
out(#t, t[2])
local function it(s, i) sy() if i < 3 then return i + 1, s end end
for i, s in it, 'S', 0 do out('it', i, s) end
for i = 1, 2 do out(a[i] .. #b) end
)";

TEST_F(Budget, YieldsInsideMetamethodsKeepTheResults) {
    reg("sy", [](lua_State *) -> int { return 0; });
    const std::string plain = run(metamethod_script);
    ASSERT_EQ(plain.rfind("error", 0), std::string::npos) << plain;
    EXPECT_NE(plain.find("second le\n"), std::string::npos) << plain;
    reg("sy", native_superyield);
    int yields = 0;
    EXPECT_EQ(run_resumed(metamethod_script, &yields), plain);
    EXPECT_GT(yields, 40);
    // With a budget of 1 cycle every resume runs one or two instructions, so yields fall at
    // every place the script can be interrupted.
    reg("sy", [](lua_State *) -> int { return 0; });
    lua_set_cpu_cycles_slice_max(1);
    EXPECT_EQ(run_resumed(metamethod_script, &yields), plain);
    EXPECT_GT(yields, 300);
}

TEST_F(Budget, ResumeArgumentsDoNotReachOpenResults) {
    // three() spends the slice, so the instruction reading its open results yields; the resume
    // brings three junk arguments each time.
    lua_set_cpu_cycles_slice_max(1000);
    lua_State *co = coroutine("local t = {three()} out(#t, t[1], t[3])"
                              " local function g() return count(three()) end out(g()) return 'end'");
    int status = lua_resume(co, nullptr, 0);
    int resumes = 0;
    while (status == LUA_YIELD && resumes++ < 20) {
        for (int n = 7; n <= 9; n++)
            lua_pushinteger(co, n);
        status = next_slice(co, 3);
    }
    ASSERT_EQ(status, LUA_OK);
    EXPECT_EQ(out, "3 1 3\n3\n");
    ASSERT_EQ(lua_gettop(co), 1);
    EXPECT_STREQ(svalue(co->top - 1), "end");
}

TEST_F(Budget, NonYieldableMetamethodThatSpendsTheBudgetFails) {
    const char *text = "local mt = {__lt = function(a, b) exhaust() return true end}"
                       " out(lt(setmt({}, mt), setmt({}, mt)))";
    EXPECT_EQ(run(text), "error: attempt to yield from outside a coroutine");
    EXPECT_EQ(run_resumed(text), "error: attempt to yield across a C-call boundary");
    // The same handler called by the interpreter yields and completes.
    EXPECT_EQ(run_resumed("local mt = {__lt = function(a, b) exhaust() return true end}"
                          " out(setmt({}, mt) < setmt({}, mt))"),
              "true\n");
}

TEST_F(Budget, ChainOfCoroutinesUnwindsToTheRuntime) {
    // The coroutine spends the slice and yields to the program thread, whose next instruction
    // fails the test as well: the program thread yields too. Next slice it goes on.
    lua_set_cpu_cycles_slice_max(200);
    lua_State *program = coroutine("local co = cocreate(function() while true do end end)"
                                   " local ok = coresume(co) out('back', ok) coresume(co) out('again')");
    ASSERT_EQ(lua_resume(program, nullptr, 0), LUA_YIELD);
    EXPECT_EQ(out, "");
    EXPECT_EQ(program->yielded_to_escape_slice, 1);
    ASSERT_EQ(next_slice(program), LUA_YIELD); // 'back', then the coroutine spends this slice
    EXPECT_EQ(out, "back true\n");
    ASSERT_EQ(next_slice(program), LUA_OK);
    EXPECT_EQ(out, "back true\nagain\n");
}

TEST_F(Budget, CounterFunctions) {
    lua_reset_cpu_cycles();
    lua_add_cpu_cycles(100);
    lua_add_cpu_cycles(-30);
    EXPECT_EQ(cpu_cycles_slice, 70);
    lua_cpu_prepare_for_slice();
    EXPECT_EQ(cpu_cycles_slice, 0);
    EXPECT_EQ(cpu_cycles_frame, 70);
    EXPECT_EQ(lua_get_cpu_cycles(), 70);
    lua_add_cpu_cycles(5);
    EXPECT_EQ(lua_get_cpu_cycles(), 75);
    lua_cpu_superyield();
    EXPECT_EQ(cpu_superyield, 0x40000000);
    lua_cpu_prepare_for_resume();
    EXPECT_EQ(cpu_superyield, 0);
    lua_set_cpu_cycles_slice_max(139810);
    EXPECT_EQ(cpu_cycles_slice_max, 139810);
    lua_reset_cpu_cycles();
    EXPECT_EQ(lua_get_cpu_cycles(), 0);
    EXPECT_EQ(distance(5, 3), -2);
    // The counters wrap (the sanitizer build checks that no signed overflow happens).
    cpu_cycles_slice = INT32_MAX - 1;
    lua_add_cpu_cycles(5);
    EXPECT_EQ(cpu_cycles_slice, INT32_MIN + 3);
    cpu_cycles_frame = INT32_MAX;
    cpu_cycles_slice = 1;
    EXPECT_EQ(lua_get_cpu_cycles(), INT32_MIN);
    lua_cpu_prepare_for_slice();
    EXPECT_EQ(cpu_cycles_frame, INT32_MIN);
    // The interpreter's charges wrap too, and a negative count passes the test.
    lua_set_cpu_cycles_slice_max(INT32_MAX);
    cpu_cycles_slice = INT32_MAX - 1;
    EXPECT_EQ(run("local a = 1 local b = a + 1 out(b)"), "2\n");
    EXPECT_LT(cpu_cycles_slice, 0);
}

} // namespace
