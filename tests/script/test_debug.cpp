// Debug information: errors that name their variables, recorded lines, activation info and
// the traceback the runtime parses.
#include <sstream>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "script/debug.h"
#include "script/libs.h"

namespace {

// Used by the tab-line checks at the end, where the expected results are fix16 values rather than
// ints.
constexpr fix16 F(int n) { return ruma7_int2num(n); }

// Splits at each newline and drops it. A final newline adds no empty last element, and empty text
// gives an empty vector, so check the size before indexing or calling front().
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class Debug : public ApiTest {
protected:
    // Makes db_traceback the global "trace" for every test here. Frame names and argument errors
    // show the name used at the call, so expected texts say 'trace'. The base SetUp comes first
    // because reg works on the fixture it prepares.
    void SetUp() override {
        ApiTest::SetUp();
        reg("trace", db_traceback);
    }
};

TEST_F(Debug, TypeErrorsNameTheVariable) {
    // One failing script, its exact error text, and the line that ruma7_runtime_line must hold
    // afterwards.
    struct Case {
        const char *code;
        const char *message;
        int line;
    };
    const Case cases[] = {
        {"x.y = 1", "attempt to index global 'x' (a nil value)", 1},
        {"local a = 1\nlocal b = x.y", "attempt to index global 'x' (a nil value)", 2},
        {"local t = {}\nt.f()", "attempt to call field 'f' (a nil value)", 2},
        {"local obj = {}\n\nobj:m()", "attempt to call method 'm' (a nil value)", 3},
        {"foo()", "attempt to call global 'foo' (a nil value)", 1},
        {"local t = {} local a = t + 1", "attempt to perform arithmetic on local 't' (a table value)", 1},
        {"local t = {} local a = 1 + t", "attempt to perform arithmetic on local 't' (a table value)", 1},
        {"local t = {} local a = '2' * t", "attempt to perform arithmetic on local 't' (a table value)", 1},
        {"local t = {} local a = t.n - 1", "attempt to perform arithmetic on field 'n' (a nil value)", 1},
        {"local a = -g", "attempt to perform arithmetic on global 'g' (a nil value)", 1},
        {"local b = true local a = b & 1", "attempt to perform arithmetic on local 'b' (a boolean value)", 1},
        {"local s = 'abc' local function f() s.x = 1 end f()", "attempt to modify upvalue 's' (strings are immutable)", 1},
        {"local s = 'hello'\ns[1] = 'x'", "attempt to modify local 's' (strings are immutable)", 2},
        {"local function g() return 's' end g()[1] = 5", "attempt to index a string value", 1},
        {"local u local function f() u() end f()", "attempt to call upvalue 'u' (a nil value)", 1},
        {"local t = {} local s = 'a' .. t", "attempt to concatenate local 't' (a table value)", 1},
        {"local t = {} local s = t .. 'a'", "attempt to concatenate local 't' (a table value)", 1},
        {"local s = 'a' .. {}", "attempt to concatenate a table value", 1},
        {"local b = true local n = #b", "attempt to get length of local 'b' (a boolean value)", 1},
        {"local a = {} < {}", "attempt to compare two table values", 1},
        {"local a = 1 < 'x'", "attempt to compare number with string", 1},
        {"local a = {} <= 2", "attempt to compare table with number", 1},
        {"local t = {}\nfor k, v in t do end", "attempt to call a table value", 2},
        {"local t = setmt({}, {__index = function(t, k) return k.z.w end})\nlocal v = t.q",
         "attempt to index field 'z' (a nil value)", 1},
    };
    for (const Case &c : cases) {
        // No case expects -5, so a line left over from the previous case cannot satisfy the check
        // below.
        ruma7_runtime_line = -5;
        // The whole text is compared, so these errors must carry no "t:1:" prefix; the position
        // travels only through ruma7_runtime_line.
        EXPECT_EQ(error_of(c.code), c.message) << c.code;
        EXPECT_EQ(ruma7_runtime_line, c.line) << c.code;
    }
}

TEST_F(Debug, NativeFrameErrorsKeepTheRecordedLine) {
    reg("len", [](lua_State *S) {
        lua_len(S, 1);
        return 1;
    });
    ruma7_runtime_line = 77;
    EXPECT_EQ(error_of("\nlen(true)"), "attempt to get length of a boolean value");
    EXPECT_EQ(ruma7_runtime_line, 77); // raised while a native frame was current
}

// The checks run inside a native function because activation levels exist only while the calls are
// in progress. The levels are 0 for info, 1 for f, 2 for the main chunk, and nothing at 3.
TEST_F(Debug, GetStackAndGetInfo) {
    reg("info", [](lua_State *S) {
        lua_Debug ar;
        // Levels outside the live range, negative or too deep, are reported by a 0 result.
        EXPECT_EQ(lua_getstack(S, -1, &ar), 0);
        EXPECT_EQ(lua_getstack(S, 50, &ar), 0);
        // Level 0 is info itself.
        EXPECT_EQ(lua_getstack(S, 0, &ar), 1);
        EXPECT_EQ(lua_getinfo(S, "Slnut", &ar), 1);
        EXPECT_STREQ(ar.what, "C");
        EXPECT_STREQ(ar.source, "=[C]");
        EXPECT_STREQ(ar.short_src, "[C]");
        EXPECT_EQ(ar.currentline, -1);
        EXPECT_EQ(ar.linedefined, -1);
        EXPECT_STREQ(ar.name, "info");
        EXPECT_STREQ(ar.namewhat, "global");
        EXPECT_EQ(ar.nups, 0);
        EXPECT_EQ(ar.isvararg, 1);
        // Level 1 is the script function that called it.
        EXPECT_EQ(lua_getstack(S, 1, &ar), 1);
        EXPECT_EQ(lua_getinfo(S, "Slnu", &ar), 1);
        EXPECT_STREQ(ar.what, "Lua");
        EXPECT_STREQ(ar.short_src, "t");
        EXPECT_EQ(ar.currentline, 3);
        EXPECT_EQ(ar.linedefined, 1);
        EXPECT_EQ(ar.lastlinedefined, 4);
        // Comes from the declaration f(a, b), not from the call, which passes no arguments.
        EXPECT_EQ(ar.nparams, 2);
        EXPECT_EQ(ar.isvararg, 0);
        EXPECT_STREQ(ar.name, "f");
        EXPECT_STREQ(ar.namewhat, "local");
        // Active lines and the function itself.
        const int top = lua_gettop(S);
        EXPECT_EQ(lua_getinfo(S, "Lf", &ar), 1);
        EXPECT_TRUE(lua_isfunction(S, -2)); // 'f' pushes first
        // The raw reads below need a table. A gtest ASSERT cannot be used here because it returns
        // without a value and this lambda returns an int, so the failure is added by hand and the
        // function leaves early.
        if (!lua_istable(S, -1)) {
            ADD_FAILURE() << "no line table";
            return 0;
        }
        lua_rawgeti(S, -1, 3);
        EXPECT_TRUE(lua_toboolean(S, -1));
        lua_rawgeti(S, -2, 5);
        EXPECT_TRUE(lua_isnil(S, -1));
        // Drops four values at once: the function, the line table and the two entries read from
        // it.
        lua_settop(S, top);
        // An unknown option gives 0 after filling the known ones.
        ar.currentline = -9;
        EXPECT_EQ(lua_getinfo(S, "lz", &ar), 0);
        EXPECT_EQ(ar.currentline, 3);
        // Level 2 is the main chunk.
        EXPECT_EQ(lua_getstack(S, 2, &ar), 1);
        EXPECT_EQ(lua_getinfo(S, "Sn", &ar), 1);
        EXPECT_STREQ(ar.what, "main");
        // The main chunk was started by the host, so there is no calling script instruction to
        // take a name from.
        EXPECT_STREQ(ar.namewhat, "");
        EXPECT_EQ(ar.name, nullptr);
        EXPECT_EQ(lua_getstack(S, 3, &ar), 0);
        // Without an activation: a native function from the stack.
        lua_pushvalue(S, lua_upvalueindex(1));
        lua_pushcfunction(S, db_traceback);
        // With '>' the function is taken from the top of the stack and ar needs no activation
        // filled in beforehand. The value pushed under the function stays, hence top + 1 below.
        EXPECT_EQ(lua_getinfo(S, ">Sl", &ar), 1);
        EXPECT_STREQ(ar.what, "C");
        EXPECT_EQ(ar.currentline, -1);
        EXPECT_EQ(lua_gettop(S), top + 1); // the function was popped
        lua_settop(S, top);
        return 0;
    });
    EXPECT_EQ(error_of("local function f(a, b)\n  local c = a\n  info()\nend\nf()"), "");
}

// Names of functions called through metamethods and iterators.
TEST_F(Debug, CalledFunctionNames) {
    // who() stores how its caller named it in the global "last".
    reg("who", [](lua_State *S) {
        // The name is passed through a global because an operator may not hand back what its
        // metamethod returned: a comparison turns it into a boolean and an assignment discards it.
        lua_Debug ar;
        lua_getstack(S, 0, &ar);
        lua_getinfo(S, "n", &ar);
        // A call without a name has an empty namewhat and a null name, which gives " -", as in the
        // last case below.
        lua_pushfstring(S, "%s %s", ar.namewhat, ar.name ? ar.name : "-");
        lua_pushvalue(S, -1);
        lua_setglobal(S, "last");
        return 1;
    });
    struct Case {
        const char *code;
        const char *name;
    };
    // The same native is reached by each kind of call, and the expected text is namewhat, a space,
    // then name. The iterator case reads doubled because both parts are "for iterator". In the
    // last case the called value is the result of id(who), so nothing names it.
    const Case cases[] = {
        {"who()", "global who"},
        {"local function f() return who() end f()", "global who"}, // a tail call of a native
        {"local w = who w()", "local w"},
        {"local t = {w = who} t.w()", "field w"},
        {"local t = {w = who} t:w()", "method w"},
        {"local u = who local function f() u() end f()", "upvalue u"},
        {"local o = setmt({}, {__call = who}) o()", "local o"},
        {"local x = setmt({}, {__index = who}).x", "metamethod __index"},
        {"local t = setmt({}, {__newindex = who}) t.x = 1", "metamethod __newindex"},
        {"local x = setmt({}, {__add = who}) + 1", "metamethod __add"},
        {"local x = 1 \\ setmt({}, {__idiv = who})", "metamethod __idiv"},
        {"local x = -setmt({}, {__unm = who})", "metamethod __unm"},
        {"local x = setmt({}, {__concat = who}) .. 'x'", "metamethod __concat"},
        {"local x = #setmt({}, {__len = who})", "metamethod __len"},
        {"local x = setmt({}, {__lt = who}) < setmt({}, {__lt = who})", "metamethod __lt"},
        {"local x = setmt({}, {__le = who}) <= setmt({}, {__le = who})", "metamethod __le"},
        {"local m = {__eq = who} local x = setmt({}, m) == setmt({}, m)", "metamethod __eq"},
        {"for x in who do break end", "for iterator for iterator"},
        {"local function id(f) return f end id(who)()", " -"},
    };
    for (const Case &c : cases) EXPECT_EQ(eval(std::string(c.code) + " return last"), c.name) << c.code;
}

TEST_F(Debug, TracebackForm) {
    lua_newtable(L);
    lua_pushcfunction(L, [](lua_State *S) {
        lua_getglobal(S, "trace");
        lua_call(S, 0, 1);
        return 1;
    });
    lua_setfield(L, -2, "viaC");
    lua_setglobal(L, "g");
    // The expected traces depend on this line layout. Keeping s and r1 in locals makes those calls
    // ordinary ones, so their frames stay, while tail() gives up its frame to outer.
    const std::string code = "local function inner()\n"
                             "  return trace('msg')\n"
                             "end\n"
                             "function outer()\n"
                             "  local s = inner()\n"
                             "  return s\n"
                             "end\n"
                             "function tail() return outer() end\n"
                             "local r1 = tail()\n"
                             "local function id(f) return f end local r2 = id(g.viaC)()\n"
                             "return r1, r2";
    ASSERT_EQ(run(code), LUA_OK) << lua_tostring(L, -1);
    // With no level given, the trace starts at the caller of trace. After the tail call outer has
    // no name from its call site, so it appears by source and definition line even though it is a
    // global.
    EXPECT_EQ(std::string(lua_tostring(L, 1)), "msg\n"
                                                "stack traceback:\n"
                                                "\tt:2: in function 'inner'\n"
                                                "\tt:5: in function <t:4>\n" // entered by a tail call
                                                "\t(...tail calls...)\n"
                                                "\tt:9: in main chunk");
    // A native function without a name at its call, found as field viaC of the global table g.
    EXPECT_EQ(std::string(lua_tostring(L, 2)), "stack traceback:\n"
                                                "\t[C]: in function 'g.viaC'\n"
                                                "\tt:10: in main chunk");
}

TEST_F(Debug, TracebackOfLocalFunctionsAndLevels) {
    // Level 1 is the anonymous function and level 2 the main chunk, so the second trace loses one
    // frame. The function is called straight from the result of id, which leaves it unnamed and
    // shown as <t:2>.
    ASSERT_EQ(run("local function id(f) return f end\n"
                  "local a, b, c = id(function() return trace(nil, 1), trace(nil, 2), trace(7) end)()\n"
                  "return a, b, c"),
              LUA_OK)
        << lua_tostring(L, -1);
    EXPECT_EQ(std::string(lua_tostring(L, 1)), "stack traceback:\n"
                                                "\tt:2: in function <t:2>\n"
                                                "\tt:2: in main chunk");
    EXPECT_EQ(std::string(lua_tostring(L, 2)), "stack traceback:\n"
                                                "\tt:2: in main chunk");
    EXPECT_EQ(lines_of(lua_tostring(L, 3)).front(), "7"); // a number message is text
}

TEST_F(Debug, TraceArguments) {
    // A message that is neither a string, a number nor nil comes back unchanged, so the same table
    // and the same false must return instead of a trace.
    ASSERT_EQ(run("local t = {} return trace(t) == t, trace(false)"), LUA_OK);
    EXPECT_TRUE(lua_toboolean(L, 1));
    EXPECT_EQ(lua_type(L, 2), LUA_TBOOLEAN);
    lua_settop(L, 0);
    EXPECT_EQ(error_of("trace('m', 'x')"), "t:1: bad argument #2 to 'trace' (number expected, got string)");
    // The string '100' is accepted as a number. That level is deeper than the stack, so the
    // message and the heading are left with no frames.
    EXPECT_EQ(eval("return trace('m', '100')"), "m\nstack traceback:");
}

TEST_F(Debug, LongTracebackSkipsTheMiddle) {
    ASSERT_EQ(run("local function rec(n)\n"
                  "  if n == 0 then return trace() end\n"
                  "  local r = rec(n - 1)\n"
                  "  return r\n"
                  "end\n"
                  "local r = rec(27)\n"
                  "return r"),
              LUA_OK)
        << lua_tostring(L, -1);
    // rec(27) makes 28 calls, for n from 27 down to 0. Of levels 1 to 29 the first 10 and the last
    // 11 are printed, and "..." replaces the 8 between them, levels 11 to 18. With the heading
    // that makes 23 lines.
    const std::vector<std::string> lines = lines_of(lua_tostring(L, -1));
    // Activations: trace (0), rec x28 (1-28), the main chunk (29): 30 levels.
    ASSERT_EQ(lines.size(), 1u + 10 + 1 + 11);
    EXPECT_EQ(lines[0], "stack traceback:");
    EXPECT_EQ(lines[1], "\tt:2: in function 'rec'"); // level 1
    for (int i = 2; i <= 10; i++) EXPECT_EQ(lines[i], "\tt:3: in function 'rec'");
    EXPECT_EQ(lines[11], "\t...");
    for (int i = 12; i <= 21; i++) EXPECT_EQ(lines[i], "\tt:3: in function 'rec'"); // levels 19-28
    EXPECT_EQ(lines[22], "\tt:6: in main chunk"); // level 29
    // The gap appears from 24 activations on.
    for (const auto &[depth, expect_lines] : {std::pair{19, 22u}, std::pair{20, 23u}, std::pair{21, 23u}}) {
        // A depth of d gives d + 1 calls of rec, plus trace and the main chunk, so d + 3
        // activations.
        const std::string code = "local function rec(n)\n if n == 0 then return trace() end\n local r = rec(n - 1)\n"
                                 " return r\nend\nlocal r = rec(" + std::to_string(depth) + ")\nreturn r";
        const std::vector<std::string> l = lines_of(eval(code));
        EXPECT_EQ(l.size(), expect_lines) << depth + 3 << " activations";
        // The line count alone cannot tell the last two cases apart. Depth 20 prints the heading
        // and all 22 levels, 23 lines; depth 21 prints the heading, 10 levels, the dots and 11
        // levels, also 23. The size test comes first so that index 11 is only read when it exists.
        EXPECT_EQ(l.size() > 11 && l[11] == "\t...", depth + 3 > 23) << depth + 3 << " activations";
    }
}

TEST_F(Debug, TracebackOfAnotherThread) {
    reg("yield", [](lua_State *S) { return lua_yield(S, 0); });
    ASSERT_EQ(run("co = function()\n  local function waits()\n    yield()\n  end\n  waits()\nend"), LUA_OK);
    // The new thread stays on L's stack, which keeps it reachable for the collector and lets it be
    // stored as a global further down.
    lua_State *co = lua_newthread(L);
    lua_getglobal(co, "co");
    ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
    // Level 0 of a suspended thread is the native yield itself, so it heads the trace. The
    // function started by the resume has no caller and is shown by its definition line.
    luaL_traceback(L, co, nullptr, 0);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), "stack traceback:\n"
                                                 "\t[C]: in function 'yield'\n"
                                                 "\tt:3: in function 'waits'\n"
                                                 "\tt:5: in function <t:1>");
    // Removes the trace text so that the thread is on top again for lua_setglobal.
    lua_pop(L, 1);
    // trace(co) from a script: level 0 of the other thread by default.
    lua_setglobal(L, "thread");
    // Five lines: the message, the heading and the three frames seen above.
    EXPECT_EQ(lines_of(eval("return trace(thread, 'm')")).size(), 5u);
}

TEST_F(Debug, TracebackAfterAnErrorShowsTheFailingFrames) {
    // The runtime calls "__trace" on a thread that died by an error: the frames are still there.
    ASSERT_EQ(run("prog = function()\n  local function f()\n    local x = nil + 1\n  end\n  f()\nend"), LUA_OK);
    lua_State *co = lua_newthread(L);
    lua_getglobal(co, "prog");
    ASSERT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
    EXPECT_EQ(ruma7_runtime_line, 3);
    lua_getglobal(co, "trace");
    // The call runs on the dead thread, on top of the frames the error left. trace is level 0
    // there, so the default start shows f first.
    ASSERT_EQ(lua_pcall(co, 0, 1, 0), LUA_OK);
    EXPECT_EQ(std::string(lua_tostring(co, -1)), "stack traceback:\n"
                                                  "\tt:3: in function 'f'\n"
                                                  "\tt:5: in function <t:1>");
}

TEST_F(Debug, LocalsAndVarargs) {
    // Builds its text from the locals of its caller, then changes one of them. The text is
    // finished before the write, so it still shows b=x, while the script's own r .. b ends in 9.
    reg("locals", [](lua_State *S) {
        lua_Debug ar;
        lua_getstack(S, 1, &ar);
        std::string out;
        // Positive numbers walk the named locals until the name is null. r is not listed because
        // it only comes into scope once this call has returned.
        for (int n = 1;; n++) {
            const char *name = lua_getlocal(S, &ar, n);
            if (!name) break;
            out += std::string(name) + "=" + luaL_tolstring(S, -1, nullptr) + " ";
            // Two values go per round: the local's value and the string that luaL_tolstring pushed
            // above it.
            lua_pop(S, 2);
        }
        // Negative numbers walk the extra arguments: for f(1, 2, 3), -1 is 2 and -2 is 3.
        for (int n = -1;; n--) {
            const char *name = lua_getlocal(S, &ar, n);
            if (!name) break;
            out += std::string(name) + "=" + luaL_tolstring(S, -1, nullptr) + " ";
            lua_pop(S, 2);
        }
        lua_pushinteger(S, 9);
        // Takes the 9 off the stack, stores it in the second local and returns that local's name.
        EXPECT_STREQ(lua_setlocal(S, &ar, 2), "b");
        lua_pushstring(S, out.c_str());
        return 1;
    });
    EXPECT_EQ(eval("local function f(a, ...) local b = 'x' local r = locals() return r .. b end return f(1, 2, 3)"),
              "a=1 b=x (*vararg)=2 (*vararg)=3 9");
}

} // namespace

namespace {

TEST_F(Debug, TabLinesThroughTheConsole) {
    script_service.find_tab_line = [](int line, int *tab) {
        if (tab) *tab = line / 100;
        return line % 100 - 2;
    };
    EXPECT_EQ(get_ruma7_line(305), F(3));
    EXPECT_EQ(get_ruma7_tab(305), F(3));
    EXPECT_EQ(get_ruma7_line(1), F(-1));
}

TEST_F(Debug, DormantLibraryTable) {
    ASSERT_EQ(luaopen_debug(L), 1);
    int n = 0;
    lua_pushnil(L);
    // lua_next needs the previous key on top with the table just below it. The loop body therefore
    // pops only the value, and the final call removes the last key, leaving the table on top for
    // the lookup that follows.
    while (lua_next(L, -2)) {
        EXPECT_TRUE(lua_iscfunction(L, -1)) << lua_tostring(L, -2);
        lua_pop(L, 1);
        n++;
    }
    // Change this count together with the library whenever a function is added or removed.
    EXPECT_EQ(n, 16);
    lua_getfield(L, -1, "traceback");
    EXPECT_EQ(lua_tocfunction(L, -1), db_traceback);
}

} // namespace
