// Coroutines: resume and yield with values (with and without unwinding), the yield and resume
// failures, errors inside coroutines (also those raised for the running thread by host code),
// yieldable protected calls with continuations, and the call-state reset.
#include <string>

#include "script/auxlib.h"
#include "vm_fixture.h"

namespace {

class Coroutine : public VmTest {
  protected:
    void SetUp() override {
        VmTest::SetUp();
        reg("setmt", [](lua_State *L1) -> int {
            lua_settop(L1, 2);
            lua_setmetatable(L1, 1);
            return 1;
        });
        reg("callnoyield", [](lua_State *L1) -> int {
            luaD_callnoyield(L1, L1->ci->func + 1, LUA_MULTRET);
            return lua_gettop(L1);
        });
        // ykont(): yields nothing with a continuation that reports its status and context.
        reg("ykont", [](lua_State *L1) -> int { return lua_yieldk(L1, 0, 5, report_ctx); });
        // pk(f): calls f in a yieldable protected call; the continuation reports how it ended.
        reg("pk", [](lua_State *L1) -> int {
            lua_pushvalue(L1, 1);
            const int status = lua_pcallk(L1, 0, LUA_MULTRET, 0, 9, report_ctx);
            lua_pushstring(L1, "no yield");
            lua_pushinteger(L1, status);
            return 2;
        });
    }
    // A continuation: "cont", the status it was resumed with, its context and the value on top.
    static int report_ctx(lua_State *L1) {
        int ctx = 0;
        const int status = lua_getctx(L1, &ctx);
        const std::string top = lua_gettop(L1) > 0 ? text_of(L1, lua_gettop(L1)) : "none";
        lua_pushstring(L1, "cont");
        lua_pushinteger(L1, status);
        lua_pushinteger(L1, ctx);
        lua_pushstring(L1, top.c_str());
        return 4;
    }
    // The values on co's stack as text.
    static std::string values(lua_State *co) {
        std::string s;
        for (int i = 1; i <= lua_gettop(co); i++) {
            if (i > 1) s += ' ';
            s += text_of(co, i);
        }
        return s;
    }
    std::string resume_with(lua_State *co, std::initializer_list<int> args, int *status = nullptr) {
        lua_settop(co, co->status == LUA_YIELD ? 0 : lua_gettop(co));
        for (int a : args)
            lua_pushinteger(co, a);
        const int st = lua_resume(co, L, int(args.size()));
        if (status) *status = st;
        return values(co);
    }
};

TEST_F(Coroutine, ValuesFlowBothWays) {
    // The yields are made by a native called straight from the body's loop (no unwinding) and
    // from inside a metamethod (unwinding through the native call that runs it).
    for (const char *text :
         {"local a, b = ... local c, d = yield(a + b, 'x') local e = yield() return c * d, e",
          "local a, b = ... local t = setmt({}, {__index = function(t, k) return yield(k, 'x') end})"
          " local c, d = t[a + b], 0 c, d = yield() local e = yield() return c * d, e"}) {
        lua_settop(L, 0);
        lua_State *co = coroutine(text);
        int status = -1;
        EXPECT_EQ(resume_with(co, {1, 2}, &status), "3 x") << text;
        EXPECT_EQ(status, LUA_YIELD);
        EXPECT_EQ(co->yielded_to_escape_slice, 0); // not a budget yield
        if (std::string(text).find("setmt") != std::string::npos) {
            EXPECT_EQ(resume_with(co, {99}), ""); // t[3] gets 99; the body yields again
        }
        EXPECT_EQ(resume_with(co, {6, 7}, &status), "");
        EXPECT_EQ(status, LUA_YIELD);
        EXPECT_EQ(resume_with(co, {5}, &status), "42 5");
        EXPECT_EQ(status, LUA_OK);
    }
}

TEST_F(Coroutine, ContinuationOfAYieldingNative) {
    lua_State *co = coroutine("out(ykont()) return 'done'");
    int status = -1;
    EXPECT_EQ(resume_with(co, {}, &status), "");
    EXPECT_EQ(status, LUA_YIELD);
    EXPECT_EQ(resume_with(co, {8}, &status), "done");
    EXPECT_EQ(status, LUA_OK);
    EXPECT_EQ(out, "cont 1 5 8\n"); // resumed with LUA_YIELD and context 5; 8 on top
}

TEST_F(Coroutine, YieldableProtectedCallRecoversAfterAResume) {
    // The protected callee yields, is resumed, then fails: the error is caught at pk's call and
    // handed to its continuation with the error status.
    lua_State *co = coroutine("out(pk(function() yield('in') nothing() end)) out(pk(function() return 1 end))"
                              " out(pk(function() yield() end)) return 'end'");
    int status = -1;
    EXPECT_EQ(resume_with(co, {}, &status), "in");
    EXPECT_EQ(resume_with(co, {}, &status), "");
    EXPECT_EQ(status, LUA_YIELD);
    EXPECT_EQ(resume_with(co, {}, &status), "end");
    EXPECT_EQ(status, LUA_OK);
    EXPECT_EQ(out, "cont 2 9 attempt to call global 'nothing' (a nil value)\n" // error after resume
                   "no yield 0\n"                                              // no yield: plain return
                   "cont 1 9 function\n");                                     // yielded, then returned
    EXPECT_EQ(co->errfunc, 0);
}

TEST_F(Coroutine, YieldFailures) {
    EXPECT_EQ(run("yield(1)"), "error: attempt to yield from outside a coroutine");
    EXPECT_EQ(run_resumed("callnoyield(yield, 1)"), "error: attempt to yield across a C-call boundary");
    // Inside a metamethod called by the interpreter the yield is allowed.
    EXPECT_EQ(run_resumed("local v = setmt({}, {__add = function(a, b) yield() return 5 end}) out(v + 1)"),
              "5\n");
}

TEST_F(Coroutine, ResumeFailures) {
    EXPECT_EQ(run("local co co = cocreate(function() out(coresume(co)) end) coresume(co)"),
              "false cannot resume non-suspended coroutine\n");
    EXPECT_EQ(
        run("local outer = cocreate(function(me) local inner = cocreate(function() out(coresume(me)) end)"
            " coresume(inner) end) coresume(outer, outer)"),
        "false cannot resume non-suspended coroutine\n");
    // An error kills the coroutine only; it stays dead.
    EXPECT_EQ(run("local co = cocreate(function() local x = nil + 1 end) out(coresume(co)) out(coresume(co))"
                  " out('main goes on')"),
              "false attempt to perform arithmetic on a nil value\nfalse cannot resume dead coroutine\nmain "
              "goes on\n");
    // 200 nested resumes: the resume itself fails.
    EXPECT_EQ(run("local depth, err = 0 local function nest(n) depth = n"
                  " local ok, m = coresume(cocreate(nest), n + 1) if not ok and not err then err = m end end"
                  " nest(1) out(depth, err)"),
              "199 C stack overflow\n");
}

TEST_F(Coroutine, ErrorStatusAndMessageOfADeadCoroutine) {
    lua_State *co = coroutine("yield(1) local t = nil t.x = 1");
    int status = -1;
    resume_with(co, {}, &status);
    ASSERT_EQ(status, LUA_YIELD);
    resume_with(co, {}, &status);
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(co->status, LUA_ERRRUN);
    EXPECT_STREQ(svalue(co->top - 1), "attempt to index local 't' (a nil value)");
    EXPECT_EQ(ruma7_runtime_line, 1);
    resume_with(co, {}, &status);
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_STREQ(svalue(co->top - 1), "cannot resume dead coroutine");
}

TEST_F(Coroutine, TracebackOfSuspendedCoroutines) {
    // A budget yield moves the frame's function slot below the (no) yielded values, a native
    // yield below its values: the traceback still finds the functions and lines.
    lua_set_cpu_cycles_slice_max(100);
    lua_State *spent =
        coroutine("local function spin()\n local n = 0\n while true do n = n + 1 end\nend\nspin()");
    ASSERT_EQ(lua_resume(spent, nullptr, 0), LUA_YIELD);
    luaL_traceback(L, spent, nullptr, 0);
    const std::string trace = lua_tostring(L, -1);
    EXPECT_NE(trace.find(": in function 'spin'\n\tt:5: in main chunk"), std::string::npos) << trace;
    lua_set_cpu_cycles_slice_max(0x3FFFFFFF);
    lua_State *yielded = coroutine("local x = 1\nyield(1, 2, 3)");
    ASSERT_EQ(lua_resume(yielded, nullptr, 0), LUA_YIELD);
    EXPECT_EQ(lua_gettop(yielded), 3);
    luaL_traceback(L, yielded, nullptr, 0);
    EXPECT_STREQ(lua_tostring(L, -1), "stack traceback:\n\t[C]: in function 'yield'\n\tt:2: in main chunk");
}

TEST_F(Coroutine, HostErrorsRaiseOnTheRunningThread) {
    // hosterr(m) raises m as the console's host functions do: on the running thread, found from the
    // main thread rather than from its own; running() tells whether that is the caller's thread.
    reg("hosterr", [](lua_State *L1) -> int {
        lua_State *T = lua_running_ruma7(G(L1)->mainthread);
        lua_pushstring(T, lua_tostring(L1, 1));
        return lua_error(T);
    });
    reg("running", [](lua_State *L1) -> int {
        lua_pushboolean(L1, lua_running_ruma7(G(L1)->mainthread) == L1);
        return 1;
    });
    EXPECT_EQ(lua_running_ruma7(L), L); // no resume in progress
    // The main thread is resumed frame by frame, as the player runs a program. The failures of a
    // nested coroutine and of one resumed again after a yield reach their coresume; the main
    // thread then ends its frame with a budget yield, and its own failure in the next frame
    // leaves frames that its traceback can walk.
    ASSERT_EQ(load(L, "local inner = cocreate(function() out(running()) hosterr('deep') end)\n"
                      "local outer = cocreate(function() out(coresume(inner)) yield('up') hosterr('later') end)\n"
                      "out(coresume(outer)) out(coresume(outer)) out(coresume(inner)) out(running())\n"
                      "exhaust() out('next frame') hosterr('main')"),
              LUA_OK);
    ASSERT_EQ(lua_resume(L, nullptr, 0), LUA_YIELD);
    EXPECT_EQ(out, "true\nfalse deep\ntrue up\nfalse later\nfalse cannot resume dead coroutine\ntrue\n");
    EXPECT_EQ(lua_running_ruma7(L), L);
    lua_cpu_prepare_for_slice();
    lua_cpu_prepare_for_resume();
    out.clear();
    ASSERT_EQ(lua_resume(L, nullptr, 0), LUA_ERRRUN);
    EXPECT_EQ(out, "next frame\n");
    EXPECT_STREQ(lua_tostring(L, -1), "main");
    luaL_traceback(L, L, nullptr, 0);
    EXPECT_STREQ(lua_tostring(L, -1), "stack traceback:\n\t[C]: in function 'hosterr'\n\tt:4: in main chunk");
}

TEST_F(Coroutine, ResetCallStateRunsAFreshChunk) {
    // A thread left suspended (and one left dead) runs a new chunk from its base frame.
    for (const char *first : {"yield() out('never')", "local x = nil + 1"}) {
        lua_settop(L, 0);
        lua_State *co = coroutine(first);
        lua_resume(co, nullptr, 0);
        lua_reset_call_state_ruma7(co);
        EXPECT_EQ(co->status, LUA_OK);
        EXPECT_EQ(co->ci, &co->base_ci);
        lua_settop(co, 0);
        ASSERT_EQ(load(co, "out('fresh') return 7"), LUA_OK);
        out.clear();
        ASSERT_EQ(lua_resume(co, nullptr, 0), LUA_OK);
        EXPECT_EQ(out, "fresh\n");
        EXPECT_EQ(values(co), "7");
    }
}

} // namespace
