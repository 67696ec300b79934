// Status-line messages and the runtime errors that script functions raise.
#include <gtest/gtest.h>

#include <string>

#include "framework/host.h"
#include "runtime/app_state.h"
#include "hardware/console_state.h"
#include "runtime/runtime.h"
#include "script/auxlib.h"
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

} // namespace
