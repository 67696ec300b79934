// Status-line messages and the runtime errors that script functions raise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/text.h"
#include "runtime/app_state.h"
#include "runtime/console_text.h"
#include "runtime/program.h"
#include "hardware/console_state.h"
#include "runtime/runtime.h"
#include "script/auxlib.h"
#include "script/libs.h"
#include "script/lua.h"
#include "tests/runtime/frame_fixture.h"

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

// A failed write is said whole on standard error under -x (and in the log): the path and the
// reason. On the status line the beginning and the file's last name fit the line, a name too
// long for it cut in its middle; the line is drawn, and no ink passes the page's last column.
struct StatusLine : DataPodFixture {};

TEST_F(StatusLine, FailedWritesNameTheFileWithinTheLineAndWholeOnStandardError) {
    load_data_pod();
    const std::string long_name = std::string(60, 'l') + "_tail.rkl";
    const struct {
        const char *what;
        std::string path;
        int error;
        const char *status;
        std::string said;
    } cases[] = {
        {"cstore failed", "/home/u/.tannerlode/ruma-7/cstore/x.rk", EACCES, "cstore failed: x.rk",
         "cstore failed: could not write /home/u/.tannerlode/ruma-7/cstore/x.rk (Permission denied)"},
        {"cartdata", "/h/cdata/ux_failing_data.rkd.txt", ENOSPC, "cartdata failed: ux_fai..rkd.txt",
         "cartdata: could not write /h/cdata/ux_failing_data.rkd.txt (No space left on device)"},
        {"", "/h/outputs.txt", EISDIR, "could not write outputs.txt",
         "could not write /h/outputs.txt (Is a directory)"},
        {"printh", "/h/appdata/ruma-7/" + long_name, ENXIO, "printh failed: lllllll..tail.rkl",
         "printh: could not write /h/appdata/ruma-7/" + long_name + " (No such device or address)"},
        {"install_games", "/root/games/", EPERM, "install_games failed: games",
         "install_games: could not write /root/games/ (Operation not permitted)"},
        {"save failed", "-x.rk", 0, "save failed: -x.rk", "save failed: could not write -x.rk"},
        // A cart's name with control characters in it stays on one line.
        {"save failed", "a\nb\x01.rk", EINVAL, "save failed: a\\nb\\x01.rk",
         "save failed: could not write a\\nb\\x01.rk (Invalid argument)"},
        // C1 controls too, as a stray byte or as UTF-8 (U+009B); other UTF-8 stays as it is.
        {"cstore failed", "/h/cstore/a\x9b" "b.rk", EACCES, "cstore failed: a\\x9bb.rk",
         "cstore failed: could not write /h/cstore/a\\x9bb.rk (Permission denied)"},
        {"printh", "/h/\xc2\x9b" "c\xc3\xa9.rkl", ENOSPC, "printh failed: \\xc2\\x9bc\xc3\xa9.rkl",
         "printh: could not write /h/\\xc2\\x9bc\xc3\xa9.rkl (No space left on device)"},
        {"cstore failed", "/h/cstore/x.rk", VEMO_ECHANGED, "cstore failed: x.rk",
         "cstore failed: could not write /h/cstore/x.rk (changed on disk since it was read)"},
    };
    const int32_t saved_mode = program.exec_mode;
    program.exec_mode = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        fake_now = 1000;
        testing::internal::CaptureStderr();
        show_write_failed(c.what, c.path.c_str(), c.error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said + "\n");
        EXPECT_EQ(std::string(app.status_text), c.status);
        EXPECT_LE(vemo_get_text_width(app.status_text, data_pod.font_pod), 127);
        // Drawn once it has slid in, on a page wider than the window's.
        fake_now = 1300;
        vemo_bitmap *wide = vemo_create_bitmap(256, 128, 8);
        ASSERT_NE(wide, nullptr);
        draw_status_line(wide);
        int last_ink = -1;
        for (int y = 120; y < 128; y++)
            for (int x = 0; x < 256; x++)
                if (vemo_row8(wide, y)[x] == 15) last_ink = std::max(last_ink, x);
        vemo_destroy_bitmap(wide);
        EXPECT_GT(last_ink, 0);
        EXPECT_LE(last_ink, 127);
        // A cut name fills the line: it is cut no more than it must be.
        if (std::string(c.status).find("..") != std::string::npos) {
            EXPECT_GE(last_ink, 120);
        }
    }
    // Without execution mode nothing goes to standard error. A file that could not be read first
    // is said the same way.
    program.exec_mode = 0;
    testing::internal::CaptureStderr();
    show_read_failed("install_games", "/h/favourites.txt", ENXIO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(app.status_text), "install_games failed: favo...txt");
    program.exec_mode = saved_mode;
}

// A failure is said once for what failed, the file, the verb and the reason, whatever call
// failed; the status line, standard error and the log alike. Another what, reason or verb for the
// same file is said again. A write of the file that succeeded drops its marks: the failure that
// comes back is said again (fail, succeed, fail: two lines), while a write of another file
// changes nothing; a new run, or the last saves at exit, say everything again. A failure that
// names no file is said once a run for its text.
TEST(Messages, EachFailureIsSaidOnceUntilItsFileIsWritten) {
    app = app_state{};
    const int32_t saved_mode = program.exec_mode;
    program.exec_mode = 1;
    const struct {
        std::function<void()> fail;
        const char *said; // on standard error; null for nothing
    } steps[] = {
        {[] { show_read_failed("cstore failed", "/h/cstore/a.rk", EACCES); },
         "cstore failed: could not read /h/cstore/a.rk (Permission denied)"},
        {[] { show_read_failed("cstore failed", "/h/cstore/a.rk", EACCES); }, nullptr},
        {[] { show_read_failed("save failed", "/h/cstore/a.rk", EACCES); },
         "save failed: could not read /h/cstore/a.rk (Permission denied)"},
        {[] { show_read_failed("cstore failed", "/h/cstore/a.rk", VEMO_ELATER); },
         "cstore failed: could not read /h/cstore/a.rk (made by a later version)"},
        {[] { show_write_failed("cstore failed", "/h/cstore/a.rk", EACCES); },
         "cstore failed: could not write /h/cstore/a.rk (Permission denied)"},
        {[] { show_write_failed("cstore failed", "/h/cstore/b.rk", EACCES); },
         "cstore failed: could not write /h/cstore/b.rk (Permission denied)"},
        {[] { show_write_failed("** too many captures"); }, "** too many captures"},
        {[] { show_write_failed("** too many captures"); }, nullptr},
        {[] { show_write_failed("cartdata", "/h/cdata/x.rkd.txt", EPERM); },
         "cartdata: could not write /h/cdata/x.rkd.txt (Operation not permitted)"},
        {[] { show_write_failed("cartdata", "/h/cdata/x.rkd.txt", EPERM); }, nullptr},
        {[] { show_file_written("/h/cdata/y.rkd.txt"); }, nullptr},
        {[] { show_write_failed("cartdata", "/h/cdata/x.rkd.txt", EPERM); }, nullptr},
        {[] { show_file_written("/h/cdata/x.rkd.txt"); }, nullptr},
        {[] { show_write_failed("cartdata", "/h/cdata/x.rkd.txt", EPERM); },
         "cartdata: could not write /h/cdata/x.rkd.txt (Operation not permitted)"},
        {[] { show_write_failed("cartdata", "/h/cdata/x.rkd.txt", EPERM); }, nullptr},
        // A write drops the file's failures to read it too, and no other file's.
        {[] { show_file_written("/h/cstore/a.rk"); }, nullptr},
        {[] { show_read_failed("cstore failed", "/h/cstore/a.rk", EACCES); },
         "cstore failed: could not read /h/cstore/a.rk (Permission denied)"},
        {[] { show_write_failed("cstore failed", "/h/cstore/b.rk", EACCES); }, nullptr},
        {[] { show_write_failed("** too many captures"); }, nullptr},
        {[] { show_file_written("/h/cdata/x.rkd.txt"); }, nullptr},
        {[] { show_write_failed("cartdata", "/h/cdata/x.rkd.txt", EPERM); },
         "cartdata: could not write /h/cdata/x.rkd.txt (Operation not permitted)"},
        {[] { app = app_state{}; }, nullptr},
        {[] { show_write_failed("** too many captures"); }, "** too many captures"},
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE(i);
        app.status_text[0] = 0;
        testing::internal::CaptureStderr();
        steps[i].fail();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), steps[i].said ? std::string(steps[i].said) + "\n" : "");
        if (!steps[i].said) {
            EXPECT_STREQ(app.status_text, "");
        }
    }
    // Past the last of the failures it keeps, the oldest is said again; a write of a file whose
    // place was taken drops nothing of another's.
    app = app_state{};
    for (int i = 0; i <= int(std::size(app.said_failures)); i++)
        show_write_failed("printh", ("/h/" + std::to_string(i) + ".rkl").c_str(), ENOSPC);
    show_file_written("/h/0.rkl");
    testing::internal::CaptureStderr();
    show_write_failed("printh", "/h/1.rkl", ENOSPC);
    show_write_failed("printh", "/h/0.rkl", ENOSPC);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "printh: could not write /h/0.rkl (No space left on device)\n");
    EXPECT_EQ(app.said_files, uint32_t(std::size(app.said_failures)));
    program.exec_mode = saved_mode;
    app = app_state{};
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
