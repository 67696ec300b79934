// Status-line messages and the runtime errors that script functions raise.
#include <gtest/gtest.h>

#include <string>

#include "framework/host.h"
#include "runtime/app_state.h"
#include "runtime/console_text.h"
#include "runtime/program.h"
#include "hardware/console_state.h"
#include "runtime/runtime.h"
#include "script/auxlib.h"
#include "script/libs.h"
#include "script/lua.h"

namespace {

TEST(Messages, StatusLineShowsForTheTimeAskedPlusItsSlides) {
    app = app_state{};
    const int before = vemo_get_time();
    const int end = show_message("saved x.rk", 1500);
    EXPECT_EQ(std::string(app.status_text), "saved x.rk");
    EXPECT_EQ(app.status_colour, 15);
    EXPECT_GE(app.status_start, before);
    EXPECT_EQ(end, app.status_end);
    EXPECT_EQ(app.status_end - app.status_start, 1900);
    // A message longer than the line's buffer is cut, not overrun.
    show_message(std::string(600, 'x').c_str(), 10);
    EXPECT_EQ(std::string(app.status_text).size(), 255u);
}

// A failed write goes to the status line in a window and, under -x, to standard error too.
TEST(Messages, FailedWritesReachTheStatusLineAndUnderExecutionModeStandardError) {
    app = app_state{};
    const int32_t saved_mode = program.exec_mode;
    for (const int exec : {0, 1}) {
        program.exec_mode = exec;
        testing::internal::CaptureStderr();
        show_write_failed("printh: could not write file");
        show_write_failed("cartdata: could not write /home/u/.tannerlode/ruma-7/cdata/id.rkd.txt");
        const std::string said = testing::internal::GetCapturedStderr();
        // The status line names a file by its last name; standard error by its whole path.
        EXPECT_EQ(std::string(app.status_text), "cartdata: could not write id.rkd.txt");
        EXPECT_EQ(said, exec ? "printh: could not write file\n"
                               "cartdata: could not write /home/u/.tannerlode/ruma-7/cdata/id.rkd.txt\n"
                             : "");
        app.status_text[0] = 0;
    }
    program.exec_mode = saved_mode;
}

int raising(lua_State *) { return ruma7_runtime_error("bad cart data id"); }

TEST(Messages, RuntimeErrorRaisesInTheRunningStateExceptDuringTheGlitch) {
    pstate = console_state{};
    program.L0 = luaL_newstate();
    ASSERT_NE(program.L0, nullptr);
    lua_pushcfunction(program.L0, raising);
    ASSERT_NE(lua_pcall(program.L0, 0, 0, 0), 0);
    EXPECT_EQ(std::string(lua_tostring(program.L0, -1)), "bad cart data id");
    lua_pop(program.L0, 1);

    pstate.reset_glitch_frames = 3;
    lua_pushcfunction(program.L0, raising);
    EXPECT_EQ(lua_pcall(program.L0, 0, 0, 0), 0); // swallowed: the function returns normally
    lua_close(program.L0);
    program.L0 = nullptr;
    pstate = console_state{};
}

TEST(Messages, RuntimeErrorFailsTheCoroutineThatRaisedIt) {
    // The program runs resumed, as slices run it; the errors raised in two nested coroutines reach
    // their own coresume, and the program goes on to its end.
    pstate = console_state{};
    program.L0 = luaL_newstate();
    lua_State *L = program.L0;
    ASSERT_NE(L, nullptr);
    const luaL_Reg functions[] = {{"raising", raising}, {"cocreate", luaB_cocreate}, {"coresume", luaB_coresume}};
    for (const luaL_Reg &f : functions) {
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
    ASSERT_EQ(luaL_loadstring(L, "local inner = {} local ok, m = coresume(cocreate(function()"
                                 " inner = {coresume(cocreate(raising))} raising() end))"
                                 " return ok, m, inner[1], inner[2]"),
              LUA_OK);
    lua_cpu_prepare_for_resume(); // no forced yield left over
    lua_reset_cpu_cycles();
    ASSERT_EQ(lua_resume(L, nullptr, 0), LUA_OK);
    ASSERT_EQ(lua_gettop(L), 4);
    EXPECT_FALSE(lua_toboolean(L, 1));
    EXPECT_STREQ(lua_tostring(L, 2), "bad cart data id");
    EXPECT_FALSE(lua_toboolean(L, 3));
    EXPECT_STREQ(lua_tostring(L, 4), "bad cart data id");
    lua_close(L);
    program.L0 = nullptr;
}

} // namespace
