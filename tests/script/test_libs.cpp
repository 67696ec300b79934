// The cart library functions: base, list and coroutine functions, their charges, their errors
// and the exact set of globals a cart state gets.
#include <algorithm>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "script/auxlib.h"
#include "framework/services.h"
#include "script/services.h"
#include "script/libs.h"

namespace {

// Runs small Lua chunks against the cart library functions and compares three things as text:
// results, error messages and the amounts charged through spend_cpu. The fixture swaps two engine
// services for recorders that write to the globals below, then restores them after each test.
// run() clears the charges, executes one chunk and turns its outcome into a string; check_cases()
// feeds it a table of cases and compares both outcome and charges. The globals test builds its own
// state instead, and the last test drives a coroutine by hand under a small cycle budget.
std::vector<int> g_charges;
std::string g_assert_message;
// Tells a recorded text from a null one, since both an empty text and null leave g_assert_message
// empty.
bool g_assert_message_set = false;

void record_charge(int n) { g_charges.push_back(n); }
void record_assert(const char *text) {
    g_assert_message_set = text != nullptr;
    g_assert_message = text ? text : "";
}

// Registered with LUA_FASTCALL, so the returned int is the result itself, 7 in 16.16 fixed point,
// and not a count of results on the stack as for an ordinary C function.
int fast_seven(lua_State *) { return 7 << 16; }
// Yields all of its arguments. With no continuation given, the values passed to the next resume
// become the results of the call to yield.
int test_yield(lua_State *L) { return lua_yieldk(L, lua_gettop(L), 0, nullptr); }

std::string join(const std::vector<int> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); i++)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

// charges is compared even when a case leaves it out: the default "" asserts that spend_cpu was
// not called at all, while "0" asserts one call with an amount of 0.
struct Case {
    const char *code;
    const char *result;
    const char *charges = ""; // spend_cpu arguments in order
};

// A state with the cart functions, plus "coresume" and "yield" as the runtime would give them
// and a fast native function "seven".
class LibTest : public EngineTest {
  protected:
    void SetUp() override {
        // The base fixture comes first because the registrations below work on its state L.
        // "coresume", "yield" and "seven" exist only in this fixture and are not among the
        // registered cart functions.
        EngineTest::SetUp();
        ruma7_register_cart_functions(L);
        ruma7_register_cart_system_functions(L);
        lua_pushcfunction(L, luaB_coresume);
        lua_setglobal(L, "coresume");
        lua_pushcfunction(L, test_yield);
        lua_setglobal(L, "yield");
        lua_pushcclosure(L, fast_seven, LUA_FASTCALL);
        lua_setglobal(L, "seven");
        vemo_service.spend_cpu = record_charge;
        script_service.assert_message = record_assert;
        // Gives the cases one common budget. The limit is set before the cycles are reset, here
        // and wherever this file resets them.
        lua_set_cpu_cycles_slice_max(RUMA7_SUPERYIELD - 1);
        lua_reset_cpu_cycles();
        lua_cpu_prepare_for_resume();
        g_charges.clear();
    }
    void TearDown() override {
        // The service tables and the cycle limit are global to the process, so they are put back
        // here; otherwise later tests would call these recorders or inherit this budget.
        script_install_services(script_services_default);
        vemo_install_services(vemo_services_default);
        lua_set_cpu_cycles_slice_max(0x22222);
        lua_reset_cpu_cycles();
        lua_cpu_prepare_for_resume();
        EngineTest::TearDown();
    }

    // Runs a chunk on the main thread; its results joined by ",", or "error: " and the message.
    // The charges of the run are left in g_charges.
    std::string run(const std::string &code) {
        // Cleared per run, so the list holds the charges of this chunk alone. Lua globals are not
        // cleared: they last as long as the fixture's state, which a later run in the same test
        // can use.
        g_charges.clear();
        const int top = lua_gettop(L);
        std::string out;
        // "=t" makes messages start with "t:" and the line, which the expected errors rely on. The
        // mode "t" accepts source text only.
        if (luaL_loadbufferx(L, code.data(), code.size(), "=t", "t") != LUA_OK) {
            out = std::string("compile: ") + lua_tostring(L, -1);
        } else if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            // An error value that is neither a string nor a number has no text, so it shows as "?"
            // rather than passing a null pointer to std::string.
            out = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        } else {
            for (int i = top + 1; i <= lua_gettop(L); i++) {
                if (i > top + 1) out += ",";
                out += luaL_tolstring(L, i, nullptr);
                // luaL_tolstring pushes the converted text, so it has to be popped again.
                // Otherwise the top, which the loop condition reads anew each time, would rise
                // along with i and the loop would not end.
                lua_pop(L, 1);
            }
        }
        // Drops results or the error message, so the stack is as deep as before the call whichever
        // branch was taken.
        lua_settop(L, top);
        return out;
    }

    // Runs each case (after prefix) and compares its results and charges.
    void check_cases(const std::vector<Case> &cases, const std::string &prefix = "") {
        for (const Case &c : cases) {
            EXPECT_EQ(run(prefix + c.code), c.result) << c.code;
            EXPECT_EQ(join(g_charges), c.charges) << c.code;
        }
    }
};

} // namespace

// A cart state holds exactly the engine's registrations: no "_G", "_VERSION", "pcall", "load" or
// other dormant base function.
TEST(CartGlobals, ExactlyTheRegisteredFunctions) {
    // A state of its own rather than the fixture's, whose extra globals would show up in the
    // comparison.
    CountingAlloc alloc;
    lua_State *L = lua_newstate(CountingAlloc::fn, &alloc);
    ASSERT_NE(L, nullptr);
    ruma7_register_cart_functions(L);
    ruma7_register_cart_system_functions(L);
    std::vector<std::string> names;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        // lua_next needs the key left as it was. lua_tostring would convert a number key in place
        // and upset the traversal, but it leaves string keys alone, and string keys are what this
        // line expects.
        EXPECT_EQ(lua_type(L, -2), LUA_TSTRING);
        EXPECT_TRUE(lua_iscfunction(L, -1)) << lua_tostring(L, -2);
        names.push_back(lua_tostring(L, -2));
        // Removes the value and keeps the key, from which lua_next finds the following entry.
        lua_pop(L, 1);
    }
    lua_close(L);
    // Table order is not fixed, so the names are sorted before comparing. The expected list has to
    // be in byte order too, with the names starting in underscores ahead of the lowercase ones.
    // The names are copies and outlive the closed state.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {
        "__ipairs__", "__pairs__",    "__select", "__tostring__", "__trace", "__type", "add",
        "assert",     "cocreate",     "costatus", "count",        "del",     "deli",   "getmetatable",
        "inext",      "next",         "pack",     "rawequal",     "rawget",  "rawlen", "rawset",
        "select",     "setmetatable", "tostring", "trace",        "unpack"};
    EXPECT_EQ(names, expected);
}

// An index given to inext is cut to a whole number, so 1.5 continues at 2, while a string or table
// counts as no index and starts at 1. After 32767 the index wraps to -32768. At the end it returns
// one nil, not nothing, which is why select('#') gives 1.
TEST_F(LibTest, Iteration) {
    // The loops over next concatenate keys and values: {7, 8, x = 9} yields 1 7, 2 8 and x 9,
    // hence "1728x9". A third loop variable is nil. Results of the __pairs and __ipairs
    // metamethods are adjusted to exactly three: four are cut, one is padded with nil.
    check_cases({
        {"local t = {10, 20, 30} return inext(t)", "1,10"},
        {"local t = {10, 20, 30} return inext(t, 1.5)", "2,20"},
        {"local t = {10, 20, 30} return inext(t, '1')", "1,10"},
        {"local t = {10, 20, 30} return inext(t, {})", "1,10"},
        {"local t = {[-32768] = 'w'} return inext(t, 32767)", "-32768,w"},
        {"return select('#', inext({1, 2, 3}, 3))", "1"},
        {"return inext(nil, 0)", "error: t:1: bad argument #1 to 'inext' (table expected, got nil)"},
        {"local s = '' for i, v in __ipairs__({1, 2, nil, 4}) do s = s .. v end return s", "12"},
        {"local n = 0 for k, v in __pairs__({1, 2, x = 3}) do n = n * 10 + v end return n", "123"},
        {"return next({})", "nil"},
        {"return next({5})", "1,5"},
        {"return next({}, 'nokey')", "error: invalid key to 'next'"},
        // next as a loop's iterator: the same results, errors and traceback as a call.
        {"local s = '' for k, v in next, {7, 8, x = 9} do s = s .. k .. v end return s", "1728x9"},
        {"local n = 0 for k in next, {a = 1, b = 2, c = 3} do n = n + 1 end return n", "3"},
        {"local s = '' for k, v, w in next, {5} do s = s .. k .. v .. tostring(w) end return s", "15nil"},
        {"local s = '' for k, v, w in next, {5, 6, x = 7} do s = s .. k .. v .. tostring(w) end return s", "15nil26nilx7nil"},
        {"for k in next, {a = 1}, 'nokey' do end", "error: invalid key to 'next'"},
        {"for k in next, 5 do end", "error: t:1: bad argument #1 to 'for iterator' (table expected, got number)"},
        {"return next()", "error: t:1: bad argument #1 to 'next' (table expected, got no value)"},
        {"local f, s, i = __ipairs__({}) return f == inext, i", "true,0"},
        {"local f, s, i = __pairs__({}) return f == next, i", "true,nil"},
        {"return __pairs__(setmetatable({}, {__pairs = function(t) return 1, 2, 3, 4 end}))", "1,2,3"},
        {"return __ipairs__(setmetatable({}, {__ipairs = function(t) return 'i' end}))", "i,nil,nil"},
        {"return __ipairs__(5)", "error: t:1: bad argument #1 to '__ipairs__' (table expected, got number)"},
    });
}

TEST_F(LibTest, SelectTypeTostring) {
    // select looks only at the first character of '#x' and counts. A fractional position is cut,
    // so 2.7 starts at the second value. Past the end it returns nothing, but 0, or a negative
    // position reaching before the first value, is an error. A fast function like seven still has
    // the type "function".
    check_cases({
        {"return select('#')", "0"},
        {"return select('#x', 'a', 'b')", "2"},
        {"return select(-1, 'a', 'b', 'c')", "c"},
        {"return select('#', select(5, 'a', 'b'))", "0"},
        {"return select(2.7, 'a', 'b', 'c')", "b,c"},
        {"return select(0, 'a')", "error: t:1: bad argument #1 to 'select' (index out of range)"},
        {"return select(-3, 'a', 'b')", "error: t:1: bad argument #1 to 'select' (index out of range)"},
        {"return select('x', 1)", "error: t:1: bad argument #1 to 'select' (number expected, got string)"},
        {"return __type(nil), __type(add), __type(seven), __type('')", "nil,function,function,string"},
        {"return __type()", "error: t:1: bad argument #1 to '__type' (value expected)"},
        {"return tostring(1/3), tostring(nil), tostring(true)", "0.3333,nil,true"},
        {"return tostring(setmetatable({}, {__tostring = function() return 42 end}))", "42"},
        {"return tostring()", "error: t:1: bad argument #1 to 'tostring' (value expected)"},
    });
}

TEST_F(LibTest, MetatablesAndRawAccess) {
    // A missing argument differs from nil: setmetatable({}) is an error, while an explicit nil
    // removes the metatable. A __metatable field is returned in place of the metatable and blocks
    // any change. In the rawset case log stays empty because __newindex is bypassed, so the
    // expected text ends with a bare comma.
    check_cases({
        {"return getmetatable('abc')", "nil"},
        {"local m = {} return getmetatable(setmetatable({}, m)) == m", "true"},
        {"return getmetatable(setmetatable({}, {__metatable = 'locked'}))", "locked"},
        {"return getmetatable()", "error: t:1: bad argument #1 to 'getmetatable' (value expected)"},
        {"return setmetatable({})", "error: t:1: bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"return setmetatable(1, {})",
         "error: t:1: bad argument #1 to 'setmetatable' (table expected, got number)"},
        {"local t = setmetatable({}, {}) setmetatable(t, nil) return getmetatable(t)", "nil"},
        {"local t = setmetatable({}, {__metatable = 1}) return setmetatable(t, nil)",
         "error: t:1: cannot change a protected metatable"},
        {"return rawequal('a', 'a'), rawequal({}, {}), rawequal(1, '1')", "true,false,false"},
        {"return rawequal(1)", "error: t:1: bad argument #2 to 'rawequal' (value expected)"},
        {"return rawlen('abc'), rawlen({1, 2})", "3,2"},
        {"return rawlen(5)", "error: t:1: bad argument #1 to 'rawlen' (table or string expected)"},
        {"local t = setmetatable({}, {__index = function() return 1 end}) return rawget(t, 'x'), t.x",
         "nil,1"},
        {"return rawget({})", "error: t:1: bad argument #2 to 'rawget' (value expected)"},
        {"local log = '' local t = setmetatable({}, {__newindex = function() log = 'meta' end})"
         " return rawset(t, 'k', 1) == t, t.k, log",
         "true,1,"},
        {"return rawset({}, 1)", "error: t:1: bad argument #3 to 'rawset' (value expected)"},
        {"return rawset({}, nil, 1)", "error: table index is nil"},
    });
}

// assert raises with the position prefix and records its message for the runtime's report.
TEST_F(LibTest, Assert) {
    // recorded is whether the service received a text, not whether it was called: a null call
    // leaves it false but still replaces "untouched" with an empty message.
    struct AssertCase {
        const char *code, *result;
        bool recorded;
        const char *message;
    };
    // A missing message and an explicit nil give the same error but not the same record: the first
    // reports an empty text, the second null. A number is accepted and recorded as text, while a
    // table raises an argument error after null has been reported.
    const AssertCase cases[] = {
        {"return assert(1, 2, 3)", "1,2,3", false, ""},
        {"assert(false)", "error: t:1: assertion failed!", true, ""},
        {"assert()", "error: t:1: assertion failed!", true, ""},
        {"assert(nil, 'boom')", "error: t:1: boom", true, "boom"},
        {"assert(false, 5)", "error: t:1: 5", true, "5"},
        {"assert(false, nil)", "error: t:1: assertion failed!", false, ""},
        {"assert(false, {})", "error: t:1: bad argument #2 to 'assert' (string expected, got table)", false,
         ""},
    };
    for (const AssertCase &c : cases) {
        g_assert_message_set = false;
        // A marker that no case expects as its message, so a service that was never called can be
        // told from one called with null or an empty text.
        g_assert_message = "untouched";
        EXPECT_EQ(run(c.code), c.result) << c.code;
        // A match at position 0 means that the expected result starts with "error". Successful
        // asserts go to the other branch, where the service must not have been called.
        if (std::string(c.result).rfind("error", 0) == 0) {
            EXPECT_EQ(g_assert_message_set, c.recorded) << c.code;
            EXPECT_EQ(g_assert_message, c.message) << c.code;
        } else {
            EXPECT_EQ(g_assert_message, "untouched") << c.code;
        }
    }
}

// add, deli, del, count, pack and unpack: results, lists left behind and spend_cpu charges.
TEST_F(LibTest, ListFunctionsAndCharges) {
    // d(t) joins the list's elements without separators, so {1, 2} followed by an added 9 reads
    // "129". It stops at #t and leaves out other keys.
    const char *dump =
        "local function d(t) local s = '' for i = 1, #t do s = s .. tostring(t[i]) end return s end ";
    // add and deli charge one per element moved: adding at 1 to a list of two costs 2, at its end
    // 0. Plain add(t, v) makes no charge, but an explicit nil position charges 0. del and a count
    // with a value charge the list's length, found or not. pack and unpack charge two per value,
    // nils included, so pack(1, nil, 3) costs 6. Charges are listed in call order: in pack(0,
    // unpack(t)) the inner unpack comes first, with 32767 values for 65534, then pack with 32768
    // for 65536.
    const std::vector<Case> cases = {
        {"local t = {} return add(t, 5), d(t)", "5,5"},
        {"local t = {1, 2} add(t, 9, 1) return d(t)", "912", "2"},
        {"local t = {1, 2} add(t, 9, 3) return d(t)", "129", "0"},
        {"local t = {1, 2} add(t, 9, 2.7) return d(t)", "192", "1"},
        {"local t = {1, 2} return add(t, 9, nil), d(t)", "9,129", "0"},
        {"local t = {1, 2} return add(t, 9, 1, 'extra'), d(t)", "9,912", "2"},
        {"local t = {1, 2} return add(t, 9, 4)",
         "error: t:1: bad argument #3 to 'add' (position out of bounds)"},
        {"local t = {1, 2} return add(t, 9, 0)",
         "error: t:1: bad argument #3 to 'add' (position out of bounds)"},
        {"local t = {1, 2} return add(t, 9, 'x')",
         "error: t:1: bad argument #3 to 'add' (position out of bounds)"},
        {"return select('#', add(nil, 1)), select('#', add(5, 1)), select('#', add({}))", "0,0,0"},
        {"local t = {1, 2} local r = add(t, nil) return r, d(t)", "nil,12"},
        {"local t = setmetatable({}, {__len = function() return 2 end}) add(t, 7) return rawget(t, 3)", "7"},
        {"local t = setmetatable({}, {__len = function() return -1 end}) return add(t, 7, nil)",
         "error: t:1: bad argument #3 to 'add' (position out of bounds)"},
        {"local t = setmetatable({}, {__len = function() return {} end}) return add(t, 1)",
         "error: t:1: object length is not a number"},

        {"local t = {1, 2, 3} return deli(t), d(t)", "3,12", "0"},
        {"local t = {1, 2, 3} return deli(t, 1), d(t)", "1,23", "2"},
        {"local t = {1, 2, 3} return deli(t, '2'), d(t)", "2,13", "1"},
        {"local t = {1, 2, 3} return select('#', deli(t, 4)), select('#', deli(t, 0)), select('#', deli(t, "
         "nil)), d(t)",
         "0,0,0,123"},
        {"return select('#', deli({})), select('#', deli(nil))", "0,0"},

        {"local t = {1, 2, 3, 2} return del(t, 2), d(t)", "2,132", "4"},
        {"local t = {1, 2, 3, 2} return select('#', del(t, 5)), d(t)", "0,1232", "4"},
        {"local t = {1, 2, 3} return select('#', del(t)), select('#', del(5, 1))", "0,0"},
        {"local t = {1, 2, 3} t[2] = nil return select('#', del(t, nil)), d(t)", "1,13", "3"},
        {"local t = {1, 2} return select('#', del(t, '1')), d(t)", "0,12", "2"},
        {"local m = {__eq = function() return true end} local a, b = setmetatable({}, m), setmetatable({}, m)"
         " local t = {1, a} return del(t, b) == a, #t",
         "true,1", "2"},

        {"return count({1, 2, 3})", "3", "0"},
        {"return count({1, 2, 3, 2}, 2), count({1, 2, 3, 2}, '2')", "2,0", "4,4"},
        {"return count({}, 1)", "0", "0"},
        {"return select('#', count(nil)), select('#', count('abc', 'a'))", "0,0"},
        {"local m = {__eq = function() return true end} local a, b = setmetatable({}, m), setmetatable({}, m)"
         " return count({a, a, {}}, b)",
         "2", "3"},

        {"local p = pack() return p.n, #p", "0,0", "0"},
        {"local p = pack(1, nil, 3) return p.n, p[1], p[2], p[3]", "3,1,nil,3", "6"},
        // The count's node is the table's only one: keys added later take the table to a larger part.
        {"local p = pack(4, 5) p.x, p.y = 'x', 'y' p[3] = 6 return p.n, p.x, p.y, #p, (next(pack()))",
         "2,x,y,3,n", "4,0"},
        // More arguments than an array part holds: the last one's index, as a number, wraps like n.
        {"local t = {} for i = 1, 32767 do t[i] = i end local p = pack(0, unpack(t))"
         " return p.n, p[1], p[32767], p[-32768], #p",
         "-32768,0,32766,32767,32767", "65534,65536"},
        // Past 65536 the indexes wrap onto the array part's: the earlier argument keeps index 1, once.
        {"local t = {} for i = -32768, 32767 do t[i] = i end local p = pack(0, unpack(t, -32768, 32767))"
         " local ones, k = 0, next(p) while k ~= nil do if k == 1 then ones += 1 end k = next(p, k) end"
         " local q = {0, unpack(t, -32768, 32767)} return p.n, p[1], q[1], ones",
         "1,0,0,1", "131072,131074,131072"},

        {"return unpack({1, 2, 3})", "1,2,3", "6"},
        {"return unpack({1, 2, 3}, 2)", "2,3", "4"},
        {"return select('#', unpack({1, 2, 3}, 3, 2))", "0"},
        {"return unpack({'c', [-1] = 'a', [0] = 'b'}, -1, 1)", "a,b,c", "6"},
        {"return unpack({1, 2}, 1, 4)", "1,2,nil,nil", "8"},
        {"return unpack({1, 2, 3}, 1.5, 2.9)", "1,2", "4"},
        {"return unpack({1, 2, 3}, '2', 3)", "2,3", "4"},
        {"return unpack(nil)", "error: t:1: bad argument #1 to 'unpack' (table expected, got nil)"},
        {"return unpack({}, 'x')", "error: t:1: bad argument #2 to 'unpack' (number expected, got string)"},
        {"return unpack({}, 1, {})", "error: t:1: bad argument #3 to 'unpack' (number expected, got table)"},
    };
    check_cases(cases, dump);
}

TEST_F(LibTest, Coroutines) {
    // A resume returns true and the values, or false and a message. The message for a dead
    // coroutine differs by how it ended: a normal return gives the "corolib:" form, an error the
    // plain one. In the last case the nested resumes run out of C stack before reaching 'bottom'.
    // The failing level returns false and the message, and the levels above pass that text up as
    // an ordinary value, so the outermost resume reports true.
    check_cases({
        {"local co = cocreate(function() end) return costatus(co), coresume(co), costatus(co)",
         "suspended,true,dead"},
        {"local co = cocreate(function() end) coresume(co) return coresume(co)",
         "false,corolib: cannot resume dead coroutine"},
        {"local co = cocreate(function() local x = nil return x.y end) coresume(co)"
         " return costatus(co), coresume(co)",
         "dead,false,cannot resume dead coroutine"},
        {"local co co = cocreate(function() return costatus(co), coresume(co) end) return coresume(co)",
         "true,running,false,cannot resume non-suspended coroutine"},
        {"local outer = cocreate(function(...) local inner = cocreate(function(o) return costatus(o) end)"
         " return coresume(inner, ...) end) return coresume(outer, outer)",
         "true,true,normal"},
        {"local co = cocreate(function(a, b) local c = yield(a + b) return c * 2 end)"
         " local r1, v1 = coresume(co, 1, 2) local r2, v2 = coresume(co, 10) return v1, v2, costatus(co)",
         "3,20,dead"},
        {"return coresume(cocreate(seven), 1, 2)", "true,7"},
        {"return coresume(cocreate(__type), 'x')", "true,string"},
        {"return cocreate(1)", "error: t:1: bad argument #1 to 'cocreate' (function expected, got number)"},
        {"return costatus({})", "error: t:1: bad argument #1 to 'costatus' (coroutine expected)"},
        {"return coresume()", "error: t:1: bad argument #1 to 'coresume' (coroutine expected)"},
        {"local function nest(d) local co = cocreate(function() if d == 0 then return 'bottom' end"
         " local ok, v = nest(d - 1) return v end) return coresume(co) end return nest(300)",
         "true,C stack overflow"},
    });
}

// A coroutine cut off by the budget reports "suspended", carries the escape flag and continues
// where it stopped on the next resume.
TEST_F(LibTest, BudgetYieldLeavesCoroutineSuspended) {
    // co and n are globals on purpose, so the C++ code below can fetch them between slices.
    // Creating the coroutine doesn't start its endless loop.
    ASSERT_EQ(run("co = cocreate(function() n = 0 while true do n = n + 1 end end)"), "");
    lua_getglobal(L, "co");
    lua_State *co = lua_tothread(L, -1);
    ASSERT_NE(co, nullptr);
    // The global "co" still refers to the thread, so the pointer stays valid after the pop.
    lua_pop(L, 1);
    // Below any count the loop can show, so the first slice passes even if it is cut off while n
    // is still 0.
    int32_t last = -1;
    for (int slice = 0; slice < 3; slice++) {
        // Small enough to interrupt the loop. It is set anew in each round because the checks
        // further down widen the limit again.
        lua_set_cpu_cycles_slice_max(200);
        lua_reset_cpu_cycles();
        // Called directly rather than through run(), so that the number of values coresume leaves
        // on the stack can be checked.
        lua_pushcfunction(L, luaB_coresume);
        lua_getglobal(L, "co");
        ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), LUA_OK);
        // Holds only because the stack was empty before the call; the lua_settop below restores
        // that for the next round.
        EXPECT_EQ(lua_gettop(L), 1); // true and no values
        EXPECT_TRUE(lua_toboolean(L, 1));
        lua_settop(L, 0);
        // Back to the fixture's budget before run(), so that the status query is not held to the
        // small slice itself.
        lua_set_cpu_cycles_slice_max(RUMA7_SUPERYIELD - 1);
        EXPECT_EQ(run("return costatus(co)"), "suspended");
        // Status alone can't tell a cut by the budget from a call to yield, since both leave the
        // coroutine suspended; this flag marks the cut.
        EXPECT_EQ(co->yielded_to_escape_slice, 1);
        lua_getglobal(L, "n");
        const int32_t n = int32_t(lua_tointeger(L, -1));
        lua_pop(L, 1);
        // Strictly greater proves that the loop went on. A coroutine started afresh would set n to
        // 0 again and get about as far as in the slice before.
        EXPECT_GT(n, last);
        last = n;
    }
}
