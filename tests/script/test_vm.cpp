// The interpreter: opcodes, the dialect's arithmetic and indexing, metamethods, errors, cycle
// charges, fast native functions and the native-depth limits.
#include <string>
#include <vector>

#include "vm_fixture.h"

namespace {

struct Case {
    const char *text;
    const char *expected;
};

class Vm : public VmTest {
  protected:
    void SetUp() override {
        VmTest::SetUp();
        reg("setmt", setmt);
        reg("fsum", fast_sum, LUA_FASTCALL);
        reg("callnoyield", callnoyield);
    }
    // setmt(v, mt): sets the metatable and returns v.
    static int setmt(lua_State *L1) {
        lua_settop(L1, 2);
        lua_setmetatable(L1, 1);
        return 1;
    }
    // A fast native function: the sum of its arguments, read below the top.
    static int fast_sum(lua_State *L1) {
        uint32_t sum = 0;
        for (int a = 0; a < L1->nargs; a++)
            sum += uint32_t(nvalue(L1->top - L1->nargs + a));
        return int(sum);
    }
    // callnoyield(f, ...): calls f non-yieldably with all results.
    static int callnoyield(lua_State *L1) {
        luaD_callnoyield(L1, L1->ci->func + 1, LUA_MULTRET);
        return lua_gettop(L1);
    }
};

TEST_F(Vm, ScriptsGiveTheirOutput) {
    const std::vector<Case> cases = {
        // Wrapping arithmetic and the integer division (operands are locals: nothing folds).
        {"local a, b, c = 32767, 1, -32768 out(a + b, -c, c - b)", "-32768 -32768 32767\n"},
        {"local a, b, c = 7, 2, -7 out(a \\ b, c \\ b, a / b, a % b, c % b)", "3 -4 3.5 1 1\n"},
        {"local a, b = 3, 2 out(a * b, a ^ b, a & b, a | b, a ~ b, a ^^ b, ~~a)", "6 9 2 3 1 1 3\n"},
        {"local a, b, m, h = 1, 4, -256, -32768 out(a << b, 256 >> b, m >> b, h >>> a, a <<> a, a >>< a, a "
         ">>< 17)",
         "16 16 -16 16384 2 0.5 -32768\n"},
        {"local s = '12' out(s + 1, -s, s * '2')", "13 -12 24\n"},
        // Indexing strings with numbers.
        {"local s = 'hello' out(s[1], s[-1], s[1.9], s[-1.5], s['2'], s[0], s[6], s[-6], s.len)",
         "h o h l e nil nil nil nil\n"},
        {"local s, k = 'hello', 5 out(#s, s[k], ('abc')[2])", "5 o b\n"},
        // Numeric for loops end instead of overflowing; a zero step runs nothing.
        {"local n = 0 for i = 32760, 32767 do n = n + 1 end out(n)", "8\n"},
        {"local n = 0 for i = -32760, -32768, -1 do n = n + 1 end out(n)", "9\n"},
        {"local n = 0 for i = 1, 10, 0 do n = n + 1 end for i = 10, 1, 0 do n = n + 1 end out(n)", "0\n"},
        {"local t = {} for i = 1, 2, 0.5 do t[#t + 1] = i end out(#t, t[2], t[3])", "3 1.5 2\n"},
        {"for i = '3', '1', '-1' do out(i) end", "3\n2\n1\n"},
        // Comparisons.
        {"local a, b = 1, '1' out(a == b, a != b, 'a' < 'b', 'ab' <= 'a', 'a\\0b' < 'a\\0c')",
         "false true true false true\n"},
        {"local a, b = -2, 1 out(a < b, a <= b, a > b, b >= b)", "true true false true\n"},
        // Concatenation.
        {"local e, n, m = '', 5, 1.5 out(e .. n, n .. e, n .. m, 'a' .. n .. 'b' .. m)", "5 5 51.5 a5b1.5\n"},
        // Tables, SETLIST with open results and a long constructor, varargs.
        {"local function f(...) return ... end local t = {f(1, 2, 3)} out(#t, t[3])", "3 3\n"},
        {"local function f(...) local a, b = ... return b, ... end out(f(4, 5, 6))", "5 4 5 6\n"},
        {"local function f(a, ...) local t = {...} return #t, a end out(f(1), f(1, 2, 3))", "0 2 1\n"},
        {"local t = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, "
         "25,"
         " 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, "
         "50,"
         " 51, 52, 53} out(#t, t[50], t[53])",
         "53 50 53\n"},
        // Closures share upvalues; a loop makes a new one each iteration.
        {"local fs = {} for i = 1, 3 do fs[i] = function() return i end end out(fs[1](), fs[3]())", "1 3\n"},
        {"local function counter() local n = 0 return function() n = n + 1 return n end end"
         " local c = counter() c() out(c(), counter()())",
         "2 1\n"},
        // Tail calls keep the stack flat; deep non-tail recursion works.
        {"local function loop(n) if n == 0 then return 'done' end return loop(n - 1) end out(loop(30000))",
         "done\n"},
        {"local function sum(n) if n == 0 then return 0 end return n + sum(n - 1) end out(sum(200))",
         "20100\n"},
        // Logic and tests.
        {"local a, b = nil, false out(a or 1, b and 1, not a, 1 and 2, false or nil)",
         "1 false true 2 nil\n"},
        {"local x = 5 while x > 0 do x = x - 2 if x == 1 then break end end out(x)", "1\n"},
        {"local n = 0 repeat local k = n n = n + 1 until k >= 3 out(n)", "4\n"},
        {"goto skip out('no') ::skip:: out('yes')", "yes\n"},
        // Fast native functions: one number; fixed counts pad with nil.
        {"local a, b = fsum(1, 2, 3) out(a, b, count(fsum(1, 2, 3)), #{fsum(4)})", "6 nil 1 1\n"},
        {"local function f() return fsum(1, 2) end out(count(f()), f())", "1 3\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.text), c.expected) << c.text;
}

TEST_F(Vm, MetamethodsOfEveryEvent) {
    const std::vector<Case> cases = {
        // Each of the 20 arithmetic events, with the operands it receives.
        {"local mt, names = {}, {'add', 'sub', 'mul', 'div', 'mod', 'pow', 'and', 'or', 'xor', 'shl', 'shr',"
         " 'lshr', 'rotl', 'rotr', 'not', 'idiv', 'peek', 'peek2', 'peek4', 'unm'}"
         " for i = 1, #names do local n = names[i] mt['__' .. n] = function(a, b)"
         "   return n .. (a == b and '=' or type and '' or '') .. (b == 0 and '0' or '') end end"
         " local v = setmt({}, mt)"
         " out(v + 1, 1 - v, v * 1, v / 1, v % 1, v ^ 1, v & 1, v | 1, v ~ 1, v << 1, v >> 1, v >>> 1,"
         "     v <<> 1, v >>< 1, ~v, v \\ 1, @v, %v, $v, -v)",
         "add sub mul div mod pow and or xor shl shr lshr rotl rotr not0 idiv peek0 peek20 peek40 unm=\n"},
        // Arithmetic on numeric strings converts; the metamethod of the second operand is used.
        {"local v = setmt({}, {__add = function(a, b) return a end}) out(('2' + v) == '2', 1 + v)",
         "true 1\n"},
        // Indexing and assignment through handlers.
        {"local log = {} local t = setmt({}, {__index = function(t, k) return k .. '!' end,"
         " __newindex = function(t, k, v) log[#log + 1] = k .. '=' .. v end})"
         " t.x = 1 t[2] = 3 out(t.y, t[7], log[1], log[2])",
         "y! 7! x=1 2=3\n"},
        {"local base = {a = 1} local t = setmt({}, {__index = base}) out(t.a, t.b)", "1 nil\n"},
        {"local t = setmt({}, {__newindex = {}}) t.k = 5 out(t.k, getmetatable)", "nil nil\n"},
        // Comparisons: __eq only with a shared handler, __lt, __le and its fallback to not __lt.
        {"local eq = function() return true end local a, b, c = setmt({}, {__eq = eq}), setmt({}, {__eq = "
         "eq}),"
         " setmt({}, {__eq = function() return true end}) out(a == b, a == c, a != b, a == {})",
         "true false false false\n"},
        {"local mt = {__lt = function(a, b) return a.v < b.v end}"
         " local a, b = setmt({v = 1}, mt), setmt({v = 2}, mt) out(a < b, a > b, a <= b, b <= a, a >= b)",
         "true false true false false\n"},
        {"local mt = {__le = function(a, b) return 'yes' end} local a = setmt({}, mt) out(a <= 1, 1 >= a, 1 "
         "<= a)",
         "true true true\n"},
        // Concatenation, length and call.
        {"local v = setmt({}, {__concat = function(a, b) return 'C' end}) out('a' .. v, v .. 1, 1 .. 'x' .. "
         "v .. 'y')",
         "C C 1xC\n"},
        {"local v = setmt({}, {__len = function(a, b) return a == b and 42 end}) out(#v, #{1, 2})", "42 2\n"},
        {"local v = setmt({}, {__call = function(self, a, b) return a + b, self end}) local r, s = v(2, 3) "
         "out(r, s == v)",
         "5 true\n"},
        // Generic for with an iterator function.
        {"local function it(s, i) if i < s then return i + 1, i * 2 end end"
         " for i, d in it, 3, 0 do out(i, d) end",
         "1 0\n2 2\n3 4\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.text), c.expected) << c.text;
}

TEST_F(Vm, IndexChainsEndAtOneHundredHandlers) {
    const char *chain =
        "local t = {} local first = t for i = 1, %d do local n = {} setmt(t, {__index = n}) t = n end"
        " t.k = 'found' out(first.k)";
    char text[256];
    std::snprintf(text, sizeof text, chain, 99); // the key in the 100th table
    EXPECT_EQ(run(text), "found\n");
    std::snprintf(text, sizeof text, chain, 100);
    EXPECT_EQ(run(text), "error: loop in gettable");
    EXPECT_EQ(
        run("local t = {} local first = t for i = 1, 101 do local n = {} setmt(t, {__newindex = n}) t = n end"
            " first.k = 1"),
        "error: loop in settable");
}

TEST_F(Vm, RuntimeErrorsAndTheirLines) {
    const std::vector<Case> cases = {
        {"local s = 'abc'\ns[1] = 'x'", "error: attempt to modify local 's' (strings are immutable)"},
        {"local function f() return 'abc' end\nf()[1] = 2", "error: attempt to index a string value"},
        {"local a, b = 1, '1'\nlocal c = a < b", "error: attempt to compare number with string"},
        {"local a, b = {}, {}\nlocal c = a < b", "error: attempt to compare two table values"},
        {"local n = nil\nlocal c = n.x", "error: attempt to index local 'n' (a nil value)"},
        {"local t = {}\n\nt.f()", "error: attempt to call field 'f' (a nil value)"},
        {"local t = {}\nlocal x = t + 1",
         "error: attempt to perform arithmetic on local 't' (a table value)"},
        {"local t = {}\nlocal x = 'a' .. t", "error: attempt to concatenate local 't' (a table value)"},
        {"local f = 1\nlocal x = #f", "error: attempt to get length of local 'f' (a number value)"},
        {"for i = {}, 2 do end", "error: 'for' initial value must be a number"},
        {"for i = 1, 'x' do end", "error: 'for' limit must be a number"},
        {"for i = 1, 2, nil do end", "error: 'for' step must be a number"},
        {"local t = {}\nt[nil] = 1", "error: table index is nil"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.text), c.expected) << c.text;
    // The line of the failing instruction is recorded, with no prefix in the message.
    EXPECT_EQ(run("local t = {}\n\nt.f()"), "error: attempt to call field 'f' (a nil value)");
    EXPECT_EQ(ruma7_runtime_line, 3);
    // An error raised while a native frame is current leaves the line alone.
    reg("fail", [](lua_State *L1) -> int { luaG_runerror(L1, "native %s", "failure"); });
    ruma7_runtime_line = 77;
    EXPECT_EQ(run("\nfail()"), "error: native failure");
    EXPECT_EQ(ruma7_runtime_line, 77);
}

TEST_F(Vm, InstructionCharges) {
    // Each figure is worked out from the instructions the text compiles to.
    EXPECT_EQ(cost("for i = 1, 10 do end"), 27);                              // 3 LOADK, FORPREP, 11 FORLOOP
    EXPECT_EQ(cost("local a, b = 1, 2 local c = a + b"), 3);                  // LOADK LOADK ADD
    EXPECT_EQ(cost("local a, b = 1, 2 local c = a * b"), 4);                  // MUL costs 2
    EXPECT_EQ(cost("local a = 1 local b = -a local c = ~a local d = @a"), 4); // cheap unary ops
    EXPECT_EQ(cost("local a = {}"), 2);                                       // NEWTABLE
    EXPECT_EQ(cost("local a local b = not a"), 4);                            // LOADNIL NOT
    // Concatenation adds a cycle per 32 bytes of each piece; short pieces add nothing.
    const std::string s64(64, 'x');
    const int32_t joined64 = cost("local a, b = '" + s64 + "', '" + s64 + "' local c = a .. b");
    const int32_t joined1 = cost("local a, b = 'x', 'y' local c = a .. b");
    EXPECT_EQ(joined64 - joined1, 4);
    EXPECT_EQ(cost("local a, b = '', '" + s64 + "' local c = a .. b"), joined1); // a shortcut
    // Metamethod paths of the cheap opcodes still cost 1 (plus the handler's own work).
    const int32_t plain = cost("local a, b = 1, 2 local c = a + b");
    const int32_t viamt = cost("local v = setmt({}, {__add = function() end}) local c = v + 1");
    // GETTABUP NEWTABLE NEWTABLE CLOSURE SETTABLE CALL for the setup, ADD, the handler's RETURN.
    EXPECT_EQ(plain, 3);
    EXPECT_EQ(viamt, 6 * 2 + 1 + 2);
}

TEST_F(Vm, FastNativeFunctionAsCoroutineBody) {
    lua_State *co = lua_newthread(L);
    lua_pushcclosure(co, fast_sum, LUA_FASTCALL);
    lua_pushnumber(co, ruma7_int2num(20));
    lua_pushnumber(co, ruma7_int2num(22));
    ASSERT_EQ(lua_resume(co, nullptr, 2), LUA_OK);
    ASSERT_EQ(lua_gettop(co), 1);
    EXPECT_EQ(nvalue(co->top - 1), ruma7_int2num(42));
}

TEST_F(Vm, NativeCallDepthIsLimited) {
    // A metamethod that triggers itself: each level is a native-depth call.
    EXPECT_EQ(run("local mt = {} mt.__index = function(t, k) return t[k] end local v = setmt({}, mt) local x "
                  "= v.x"),
              "error: C stack overflow");
    EXPECT_EQ(L->nCcalls, 0);
    // Native calls: at 200 exactly the overflow error; an error handler that overflows again
    // while reporting gives "error in error handling".
    EXPECT_EQ(run("local function f() return callnoyield(f) end f()"), "error: C stack overflow");
}

TEST_F(Vm, ScriptRecursionFailsOnlyAtTheStackLimit) {
    G(L)->gcstress = 0; // a collection per call would make this quadratic
    // Big frames: fewer calls reach the limit.
    EXPECT_EQ(
        run("local function f(n) local a, b, c, d, e, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x, y"
            " return 1 + f(n + 1) end f(1)"),
        "error: stack overflow");
    // The stack shrinks again after the error and the state is usable.
    EXPECT_LT(L->stacksize, 10000);
    EXPECT_EQ(run("out('ok')"), "ok\n");
}

TEST_F(Vm, ErrorHandlerReplacesTheMessage) {
    auto protected_with_handler = [&](lua_CFunction handler, const char *text) {
        const int top = lua_gettop(L);
        lua_pushcclosure(L, handler, 0);
        const ptrdiff_t ef = savestack(L, L->top - 1);
        EXPECT_EQ(load(L, text), LUA_OK);
        struct Call {
            ptrdiff_t func;
        } c{savestack(L, L->top - 1)};
        const int status = luaD_pcall(
            L,
            [](lua_State *L1, void *ud) {
                luaD_call(L1, restorestack(L1, static_cast<Call *>(ud)->func), 0, 0);
            },
            &c, c.func, ef);
        std::string msg = std::to_string(status) + ":" + (ttisstring(L->top - 1) ? svalue(L->top - 1) : "?");
        lua_settop(L, top);
        return msg;
    };
    auto wrap = [](lua_State *L1) -> int {
        lua_pushfstring(L1, "handled(%s)", lua_tostring(L1, 1));
        return 1;
    };
    EXPECT_EQ(protected_with_handler(wrap, "local x = nil + 1"),
              "2:handled(attempt to perform arithmetic on a nil value)");
    auto failing = [](lua_State *L1) -> int { luaG_runerror(L1, "again"); };
    EXPECT_EQ(protected_with_handler(failing, "local x = nil + 1"), "6:error in error handling");
    EXPECT_EQ(L->errfunc, 0);
}

TEST_F(Vm, NumberToTextMatchesTheFormatter) {
    // The conversion takes a quick path for whole numbers; it must give the formatter's text.
    lua_Value *slot = push();
    std::vector<lua_Number> values;
    for (int32_t n = -32768; n <= 32767; n++) values.push_back(ruma7_int2num(n));
    for (lua_Number v : {lua_Number(1), lua_Number(-1), lua_Number(0x8000), lua_Number(0x7FFFFFFF), lua_Number(0xFFFF)})
        values.push_back(v);
    for (lua_Number v : values) {
        setnvalue(slot, v);
        ASSERT_EQ(luaV_tostring(L, slot), 1);
        char expected[RUMA7_NUMBER_TEXT_SIZE];
        ruma7_fixed_to_string(expected, v);
        ASSERT_STREQ(svalue(slot), expected) << v;
    }
}

TEST_F(Vm, ProtectedCompileChecksTheMode) {
    auto load_with_mode = [&](const std::string &text, const char *mode) {
        struct Source {
            const std::string *text;
            bool given;
        } src{&text, false};
        ZIO z;
        luaZ_init(
            L, &z,
            [](lua_State *, void *ud, size_t *size) -> const char * {
                auto *s = static_cast<Source *>(ud);
                if (s->given) return nullptr;
                s->given = true;
                *size = s->text->size();
                return s->text->data();
            },
            &src);
        const int top = lua_gettop(L);
        const uint16_t nny = L->nny;
        const int status = luaD_protectedparser(L, &z, "=t", mode);
        EXPECT_EQ(L->nny, nny);
        EXPECT_EQ(lua_gettop(L), top + 1);
        std::string result = std::to_string(status) + ":";
        if (status == LUA_OK) {
            result += ttisLclosure(L->top - 1) && ttisnil(lclosure_upvals(clLvalue(L->top - 1))[0]->v)
                          ? "closure"
                          : "?";
        } else {
            result += svalue(L->top - 1);
        }
        lua_settop(L, top);
        return result;
    };
    EXPECT_EQ(load_with_mode("return 1", nullptr), "0:closure");
    EXPECT_EQ(load_with_mode("return 1", "bt"), "0:closure");
    EXPECT_EQ(load_with_mode("return 1", "b"), "3:attempt to load a text chunk (mode is 'b')");
    EXPECT_EQ(load_with_mode("\x1bLua", "t"), "3:attempt to load a binary chunk (mode is 't')");
    // Without a mode a binary chunk goes to the loader, which checks it (here: too short).
    EXPECT_EQ(load_with_mode("\x1bLua", nullptr), "3:t: truncated precompiled chunk");
    EXPECT_EQ(load_with_mode("return +", nullptr).substr(0, 2), "3:");
}

TEST_F(Vm, RefusedShrinkIsNoMemoryError) {
    // Deep in a recursion that grew the stack, every allocation is refused and an error raised:
    // the protected call's stack shrink is refused too, which must not turn into a memory error.
    reg("fail", [](lua_State *L1) -> int {
        lua_pushstring(L1, "deep failure");
        void *ud = nullptr;
        lua_getallocf(L1, &ud);
        static_cast<CountingAlloc *>(ud)->refuse_all = true;
        luaG_errormsg(L1);
    });
    const std::string result =
        run("local function f(n) if n == 0 then fail() end return 1 + f(n - 1) end f(3000)");
    alloc.refuse_all = false;
    EXPECT_EQ(result, "error: deep failure");
    EXPECT_EQ(run("out(1)"), "1\n");
}

} // namespace
