// Compiling and running programs in-process: the code tabs and line mapping, the limits, the
// compile and runtime error reports, slices with their cycle budgets, the memory limit, the
// exec-mode exit status and coroutine yields at the end of a slice.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/storage/storage.h"
#include "framework/config.h"
#include "framework/ctext.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "runtime/app_state.h"
#include "hardware/console_state.h"
#include "hardware/script_alloc.h"
#include "runtime/runtime.h"
#include "script/lua.h"
#include "script/services.h"
#include "script/source_tokens.h"

namespace {

std::vector<std::string> reports; // what report(...) in a test cart sent

int test_report(lua_State *L) {
    const char *s = lua_tostring(L, 1);
    reports.push_back(s ? s : "nil");
    return 0;
}

int exit_requests;
int exit_status_seen;
void record_exit(int status) {
    exit_requests++;
    exit_status_seen = status;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

struct Run : testing::Test {
    void SetUp() override {
        reports.clear();
        if (!pstate.ram_cart) pstate.ram_cart = vemo_create_ruma7_cart();
        prepare_loaded_cart(vemo_create_ruma7_cart(), "test.rk");
        std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "test.rk");
        // Exec mode: console text of a stopped machine goes to standard output, where the tests
        // read it; failures end through record_exit.
        program.exec_mode = 1;
        program.exit_status = 0;
        script_service.assert_message = ruma7_assert_message;
        script_service.find_tab_line = find_tab_line;
        program.exec_exit = record_exit;
        exit_requests = 0;
        vemo_quit = 0;
        pstate.machine_mode = MACHINE_STOPPED;
        pstate.program_running = 0;
    }
    void TearDown() override {
        program.exec_mode = 0;
        program.exec_exit = ruma7_exit_process;
        script_service = script_services_default;
    }

    // Starts code as the working cart's program; returns what it printed on the way.
    std::string start(const std::string &code) {
        std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "%s", code.c_str());
        split_code_to_tabs();
        testing::internal::CaptureStdout();
        pstate.pending_command = COMMAND_RUN;
        run_cart();
        pstate.pending_command = COMMAND_NONE;
        if (program.L0_cart) {
            lua_pushcfunction(program.L0_cart, test_report);
            lua_setglobal(program.L0_cart, "report");
        }
        return testing::internal::GetCapturedStdout();
    }
    // Runs console frames while the program runs; returns what was printed.
    std::string frames(int n) {
        testing::internal::CaptureStdout();
        for (int i = 0; i < n && pstate.machine_mode == MACHINE_RUNNING; i++) run_slice();
        return testing::internal::GetCapturedStdout();
    }
};

// ---- Tabs, lines and names -------------------------------------------------------------------

TEST_F(Run, TabsMergeAndSplitAtSeparators) {
    struct row {
        const char *code;
        std::vector<std::string> tabs; // expected tabs 0.. (the rest empty)
    } rows[] = {
        {"a=1\nb=2", {"a=1\nb=2"}},
        {"t0\n-->8\n\n-->8\n\n-->8\nt3", {"t0", "", "", "t3"}},
        {"-->8\nx\n-->8\ny", {"-->8\nx", "y"}},
    };
    for (const row &r : rows) {
        std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "%s", r.code);
        split_code_to_tabs();
        for (int i = 0; i < RUMA7_CODE_TABS; i++)
            EXPECT_EQ(program.code_tab[i]->text, i < int(r.tabs.size()) ? r.tabs[i] : "")
                << r.code << " tab " << i;
        pitem.cart->code[0] = 0;
        merge_code_from_tabs();
        EXPECT_STREQ(pitem.cart->code, r.code);
    }
    // Past fifteen cuts the rest, separators and all, stays in tab 15.
    std::string code = "0";
    for (int i = 1; i <= 17; i++) code += "\n-->8\n" + std::to_string(i);
    std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "%s", code.c_str());
    split_code_to_tabs();
    EXPECT_STREQ(program.code_tab[15]->text, "15\n-->8\n16\n-->8\n17");
    merge_code_from_tabs();
    EXPECT_EQ(pitem.cart->code, code);
}

// Split and joined again, code comes back as it was, with empty tabs at its end: a separator as
// its last line, separators alone, all sixteen tabs made and the last fifteen empty. An edit that
// empties the last tab holding text drops the empty tabs after it; one elsewhere keeps them.
TEST_F(Run, TabsJoinBackEmptyTabsAtTheEnd) {
    std::string sixteen = "0";
    for (int i = 1; i < RUMA7_CODE_TABS; i++) sixteen += "\n-->8\n";
    for (const std::string code : {"save() printh(\"saved\")\n-->8\n", "\n-->8\n", "\n-->8\n\n-->8\n",
                                   sixteen.c_str()}) {
        std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "%s", code.c_str());
        split_code_to_tabs();
        pitem.cart->code[0] = 0;
        merge_code_from_tabs();
        EXPECT_EQ(pitem.cart->code, code);
    }
    const struct {
        const char *code;
        int tab;
        const char *text, *joined;
    } edits[] = {
        {"a\n-->8\nb\n-->8\n", 1, "", "a"},
        {"a\n-->8\n", 0, "z", "z\n-->8\n"},
    };
    for (const auto &e : edits) {
        std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "%s", e.code);
        split_code_to_tabs();
        std::snprintf(program.code_tab[e.tab]->text, 8, "%s", e.text);
        merge_code_from_tabs();
        EXPECT_STREQ(pitem.cart->code, e.joined) << e.code;
    }
}

TEST_F(Run, CompiledLinesMapToTabLines) {
    // Tab 0: 3 lines, tab 1: 2 lines. Compiled line 3 is tab 0's first; the separator line
    // "-->8" counts as tab 0's last (line 4 of the tab).
    std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "a\nb\nc\n-->8\nd\ne");
    split_code_to_tabs();
    const struct {
        int compiled, line, tab;
    } rows[] = {{3, 1, 0}, {5, 3, 0}, {6, 4, 0}, {7, 1, 1}, {8, 2, 1}, {2, 0, 0}, {1, -1, 0}};
    for (auto r : rows) {
        int tab = -7;
        EXPECT_EQ(find_tab_line(r.compiled, &tab), r.line) << r.compiled;
        EXPECT_EQ(tab, r.tab) << r.compiled;
    }
    // Past the last tab: 0 in both.
    int tab = -7;
    EXPECT_EQ(find_tab_line(100, &tab), 0);
    EXPECT_EQ(tab, 0);
}

TEST(RunText, NthLineAndCartIds) {
    EXPECT_STREQ(get_nth_line_ex("one\ntwo\nthree", 2, 0), "two");
    EXPECT_STREQ(get_nth_line_ex("one\ntwo\nthree", 3, 1), "three");
    EXPECT_STREQ(get_nth_line_ex("one\ntwo\n", 3, 0), "<eof>");
    EXPECT_STREQ(get_nth_line_ex("one", 0, 0), "<eof>");
    EXPECT_STREQ(get_nth_line_ex("", 1, 0), "<eof>");
    EXPECT_STREQ(get_nth_line_ex(nullptr, 1, 0), "");
    const struct {
        const char *name, *lid;
    } ids[] = {{"/h/bbs/carts/my_cart-7.rk.png", "my_cart-7"},
               {"/h/bbs/carts/Game.RK", "ame"},
               {".rk", ""},
               {"/h/bbs/carts/plain.lua", ""},
               // From the file's own name, whatever its folders are called.
               {"/h/x.rk/bbs/carts/mygame-7.rk", "mygame-7"},
               {"/h/my.rkgames/bbs/carts/mygame-7.rk.png", "mygame-7"},
               {"/h/x.rk/bbs/carts/plain.lua", ""}};
    for (auto r : ids) EXPECT_STREQ(get_lid_from_filename(r.name), r.lid) << r.name;
}

TEST(RunText, FixedTexts) {
    // The header's first line is the comment errors are recognised by, and it adds one line.
    EXPECT_EQ(std::string(program_header).rfind("-- ruma-7 header\n", 0), 0u);
    EXPECT_EQ(std::count(program_header, program_header + std::strlen(program_header), '\n'), 1);
    EXPECT_EQ(std::strchr(glyph_constants, '\n'), nullptr);
    EXPECT_EQ(std::strchr(global_api_locals, '\n'), nullptr);
    EXPECT_EQ(main_loop_footer[0], '\n');
}

// ---- Limits and compile errors ---------------------------------------------------------------

// Code that compiles and counts exactly n tokens by count_tokens: "x=1" lines and an ending
// that makes up the rest.
std::string code_of_tokens(int n) {
    std::string code;
    for (int i = 0; i < n / 3 - 2; i++) code += "x=1\n";
    const int base = count_tokens(code.c_str());
    const char *endings[] = {"",          "x={}",        "x=1+1",           "x=1",
                             "x=1 x={}",  "x=1 x=1+1",   "x=1 x=1",         "x=1 x=1 x={}",
                             "x={} x={}", "x=1+1 x=1+1", "x=1 x=1 x=1+1",   "x=1 x=1 x=1"};
    for (const char *ending : endings)
        if (base + count_tokens(ending) == n && count_tokens((code + ending).c_str()) == n) return code + ending;
    ADD_FAILURE() << "no ending makes " << n << " tokens";
    return code;
}

TEST_F(Run, TokenAndCharacterLimits) {
    ASSERT_EQ(count_tokens(code_of_tokens(8192).c_str()), 8192);
    EXPECT_EQ(start(code_of_tokens(8192)), "");
    EXPECT_EQ(pstate.machine_mode, MACHINE_RUNNING);

    const std::string big = code_of_tokens(8193);
    ASSERT_EQ(count_tokens(big.c_str()), 8193);
    pstate.machine_mode = MACHINE_STOPPED;
    const std::string out = start(big);
    EXPECT_NE(out.find("program too large\n8193 / 8192 tokens\n"), std::string::npos) << out;
    EXPECT_EQ(pstate.machine_mode, MACHINE_STOPPED);
    EXPECT_EQ(program.exit_status, 1);

    std::string chars(65536, 'a'); // a comment of 65536 characters
    chars[0] = chars[1] = '-';
    EXPECT_EQ(start(chars), "");
    EXPECT_EQ(pstate.machine_mode, MACHINE_RUNNING);
    pstate.machine_mode = MACHINE_STOPPED;
    chars.push_back(' ');
    EXPECT_EQ(start(chars), "program exceeds char limit\n65537 / 65536 chars\n\n");
    EXPECT_EQ(pstate.machine_mode, MACHINE_STOPPED);
}

TEST_F(Run, CompileErrorsReportLineTabAndSource) {
    const struct {
        const char *code;
        std::vector<std::string> lines;
    } rows[] = {
        {"a=1\n-->8\nb=2\nc = = 3\n", {"syntax error line 2 (tab 1)", "c = = 3", "unexpected symbol near '='"}},
        // The last statement begun is the footer's, on the line after the program.
        {"x=1\nif x then\n", {"syntax error line 4 (tab 0)", "<eof>", "unclosed if"}},
        {"y = (1\n", {"syntax error line 1 (tab 0)", "y = (1"}},
    };
    for (const auto &r : rows) {
        pstate.machine_mode = MACHINE_STOPPED;
        const std::string printed = start(r.code);
        const std::vector<std::string> out = lines_of(printed);
        ASSERT_GE(out.size(), r.lines.size()) << r.code << "printed:\n" << printed;
        for (size_t i = 0; i < r.lines.size(); i++) EXPECT_EQ(out[i], r.lines[i]) << r.code;
        EXPECT_EQ(pstate.machine_mode, MACHINE_STOPPED);
    }
}

TEST_F(Run, UnexpectedEndWordedForLinesWithoutEnd) {
    const std::string printed = start("function f()\nx=1 end end\n");
    const std::vector<std::string> out = lines_of(printed);
    ASSERT_GE(out.size(), 3u) << printed;
    EXPECT_EQ(out[0], "syntax error line 2 (tab 0)");
    EXPECT_EQ(out[2], "<eof> expected near 'end'");
    const std::vector<std::string> out2 = lines_of(start("x=1\ny=\nend\n"));
    EXPECT_EQ(out2, (std::vector<std::string>{"syntax error line 2 (tab 0)", "y=", "unexpected end of line"}));
}

// ---- Running ---------------------------------------------------------------------------------

TEST_F(Run, RuntimeErrorReportsLineMessageAndTraceback) {
    start("function f()\n  nothere()\nend\n-->8\nfunction _update() f() end\n");
    const std::vector<std::string> out = lines_of(frames(3));
    ASSERT_GE(out.size(), 4u) << frames(0);
    EXPECT_EQ(out[0], "runtime error line 2 tab 0");
    EXPECT_EQ(out[1], "  nothere()");
    EXPECT_NE(out[2].find("attempt to call global 'nothere'"), std::string::npos) << out[2];
    EXPECT_EQ(out[3], "in f line 2 (tab 0)");
    EXPECT_EQ(out[4], "in _update line 1 (tab 1)");
    EXPECT_EQ(pstate.machine_mode, MACHINE_STOPPED);
    EXPECT_EQ(program.exit_status, 1);
}

TEST_F(Run, AssertMessagesAndTheFirstLine) {
    start("assert(false, 'it broke')\n");
    const std::string printed = frames(1);
    std::vector<std::string> out = lines_of(printed);
    ASSERT_GE(out.size(), 3u) << printed;
    EXPECT_EQ(out[0], "runtime error line 1 tab 0");
    EXPECT_EQ(out[1], "assert(false, 'it broke')");
    EXPECT_NE(std::find(out.begin(), out.end(), "it broke"), out.end()) << printed;

    // Cut to 254 characters.
    ruma7_assert_message(std::string(300, 'm').c_str());
    EXPECT_EQ(std::strlen(program.assert_message), 254u);
    ruma7_assert_message(nullptr);
    EXPECT_STREQ(program.assert_message, "");
}

TEST_F(Run, UpdateRunsOncePerFrameAndEndsOnStop) {
    start("n=0\nfunction _update() n+=1 if n==60 then report(n) stop() end end\n");
    EXPECT_EQ(pstate.program_running, 1);
    frames(59);
    EXPECT_TRUE(reports.empty());
    frames(1);
    frames(1); // stop() takes effect through the pending command
    EXPECT_EQ(reports, std::vector<std::string>{"60"});
    EXPECT_EQ(pstate.pending_command, COMMAND_STOP);
}

TEST_F(Run, ProgramThatEndsStopsTheMachineAndQuitsInExecMode) {
    start("report('hi')\n");
    frames(2);
    EXPECT_EQ(reports, std::vector<std::string>{"hi"});
    EXPECT_EQ(pstate.machine_mode, MACHINE_STOPPED);
    EXPECT_EQ(program.resumable, 0);
    EXPECT_EQ(vemo_quit, 1);
    EXPECT_EQ(exit_requests, 0); // a clean end exits with status 0 through the frame loop
    EXPECT_EQ(program.exit_status, 0);
}

TEST_F(Run, ExecModeFailuresExitWithStatus1) {
    const char *failing[] = {"x = = 1", "#include other.lua", "nothere()"};
    for (const char *code : failing) {
        exit_requests = 0;
        start(code);
        frames(2);
        EXPECT_EQ(exit_requests, 1) << code;
        EXPECT_EQ(exit_status_seen, 1) << code;
    }
}

TEST_F(Run, SliceBudgetPerFrameAt30And60) {
    const struct {
        const char *update;
        int32_t budget;
    } rows[] = {{"_update", 279620}, {"_update60", 139810}};
    for (auto r : rows) {
        start(std::string("function ") + r.update + "() while true do end end\n");
        frames(1); // the footer sets the rate, then the update spins to the end of the budget
        const int32_t spent = get_cpu_cycles_since_flip(0);
        // The frame never reaches its flip: each further slice adds one budget to its count.
        frames(1);
        EXPECT_EQ(cpu_cycles_slice_max, r.budget) << r.update;
        EXPECT_GE(get_cpu_cycles_since_flip(0) - spent, r.budget) << r.update;
        EXPECT_LT(get_cpu_cycles_since_flip(0) - spent, r.budget + 64) << r.update;
    }
}

TEST_F(Run, SpendAndRefundCharges) {
    start("function _update() end");
    const struct {
        int n;
        int32_t charged;
    } spend[] = {{0, 2}, {-1, 0}, {10, 20}};
    for (auto r : spend) {
        const int32_t before = cpu_cycles_slice, api_before = pstate.api_cycles;
        spend_cpu(r.n);
        EXPECT_EQ(cpu_cycles_slice - before, r.charged) << r.n;
        EXPECT_EQ(pstate.api_cycles - api_before, r.charged) << r.n;
    }
    const struct {
        int n;
        int32_t change;
    } refund[] = {{-17, -34}, {-18, 0}, {5, 10}};
    for (auto r : refund) {
        lua_settop(program.L0_cart, 0);
        lua_pushinteger(program.L0_cart, r.n);
        const int32_t before = cpu_cycles_slice;
        rk_refund_cpu(program.L0_cart);
        EXPECT_EQ(cpu_cycles_slice - before, r.change) << r.n;
    }
    // A program that names the refund function gets none.
    start("-- __refund_cpu__\nfunction _update() end");
    lua_settop(program.L0_cart, 0);
    lua_pushinteger(program.L0_cart, -10);
    const int32_t before = cpu_cycles_slice;
    rk_refund_cpu(program.L0_cart);
    EXPECT_EQ(cpu_cycles_slice, before);
}

TEST_F(Run, MemoryLimitStopsTheProgramWithOutOfMemory) {
    start("hoard={}\nfunction _update() for i=1,2000 do add(hoard, {i,i,i,i}) end report(#hoard) end\n");
    std::string out;
    for (int i = 0; i < 400 && pstate.machine_mode == MACHINE_RUNNING; i++) out += frames(1);
    EXPECT_EQ(pstate.machine_mode, MACHINE_STOPPED);
    EXPECT_EQ(lines_of(out), std::vector<std::string>{"out of memory"});
    ASSERT_NE(program.L0_cart, nullptr); // a fresh state, without the program's globals
    lua_getglobal(program.L0_cart, "hoard");
    EXPECT_TRUE(lua_type(program.L0_cart, -1) == LUA_TNIL);
    lua_pop(program.L0_cart, 1);
    EXPECT_FALSE(reports.empty());
    EXPECT_LE(ruma7_alloc_memory_in_use(), RUMA7_ALLOC_SOFT_LIMIT);
}

// Host output costs a cart no cycles, so a slice of it can take seconds: a stop signal ends the
// slice right after the call that sees it, and the player quits after this host frame.
TEST_F(Run, StopSignalEndsTheSliceAfterAHostOutputCall) {
    start("while true do printh('x') end\n");
    EXPECT_GT(lines_of(frames(1)).size(), 1000u);
    vemo_stop_signal = SIGTERM;
    EXPECT_EQ(lines_of(frames(1)), std::vector<std::string>{"x"});
    EXPECT_EQ(vemo_quit, 1);
    EXPECT_EQ(pstate.machine_mode, MACHINE_RUNNING); // held mid-frame, not stopped
    vemo_stop_signal = 0;
    vemo_quit = 0;
}

TEST_F(Run, CoresumeKeepsYieldsThatMeetTheSliceEnd) {
    // Spins of every length 0..96 before each yield put the yield at every offset of the slice
    // budget; every value must come back exactly once, in order, through all the slice ends.
    start("c=cocreate(function() local k=0 while true do k+=1 for i=1,k%97 do end yield(k) end end)\n"
          "expect=1 bad=0\n"
          "function _update() for j=1,400 do local ok,v=coresume(c) if v!=expect then bad+=1 report(v..'/'..expect) expect=v end expect+=1 end end\n"
          "function _draw() end\n");
    frames(40);
    EXPECT_EQ(pstate.machine_mode, MACHINE_RUNNING);
    EXPECT_TRUE(reports.empty()) << reports.size() << " lost or repeated yields, first " << reports[0];
}

} // namespace

namespace {

TEST_F(Run, EndOfProgramKeepsTheDrawStateThat0x5f2eAsksFor) {
    for (int keep : {0, 64}) {
        start("poke(0x5f2e, " + std::to_string(keep) + ")\n");
        pstate.pen_colour = 11;
        pstate.camera_x = 5;
        frames(1);
        EXPECT_EQ(pstate.machine_mode, MACHINE_STOPPED);
        EXPECT_EQ(pstate.pen_colour, keep ? 11 : 6) << keep;
        EXPECT_EQ(pstate.camera_x, 0);
        continue_program();
        EXPECT_EQ(pstate.camera_x, 5);
        EXPECT_EQ(pstate.machine_mode, MACHINE_RUNNING);
        pstate.machine_mode = MACHINE_STOPPED;
    }
}

struct Governor : Run {
    static int host_fps;
    void SetUp() override {
        Run::SetUp();
        governor_reset();
        // A drop at host time 0 reads as no drop, and SDL's clock starts again at 0 after an
        // earlier test shut SDL down.
        while (vemo_get_time() < 1) vemo_delay(1);
        budget.host_fps = [] { return host_fps; };
        budget.window_active = [] { return 1; };
    }
    void TearDown() override {
        budget.host_fps = vemo_get_fps;
        budget.window_active = vemo_is_app_active;
        app.host_framerate_control = 0;
        Run::TearDown();
    }
    // One frame's marks: cycles charged between marks 0 and 2.
    void frame(int32_t cycles) {
        lua_reset_cpu_cycles();
        mark_cpu(0);
        lua_add_cpu_cycles(cycles);
        mark_cpu(2);
        update_frame_rate();
    }
};
int Governor::host_fps = 60;

TEST_F(Governor, OverrunHalvesTheRateAndALightLoadRestoresIt) {
    app.host_framerate_control = 0;
    pstate.fps = pstate.target_fps = 60;
    set_frame_overrun(1);
    frame(1000);
    EXPECT_EQ(pstate.fps, 30);
    frame(139810); // a full frame's load: no way back
    EXPECT_EQ(pstate.fps, 30);
    frame(1000); // the load is the larger of the last two figures
    EXPECT_EQ(pstate.fps, 30);
    frame(1000);
    EXPECT_EQ(pstate.fps, 60);
}

TEST_F(Governor, SlowHostDropsSixtyToThirtyAndRepeatedDropsThrottle) {
    app.host_framerate_control = 1;
    host_fps = 59;
    pstate.fps = pstate.target_fps = 60;
    // The host is judged once the history of 30 host frames is full.
    for (int i = 0; i < 29; i++) frame(1000);
    EXPECT_EQ(pstate.fps, 60);
    frame(1000);
    EXPECT_EQ(pstate.fps, 30);
    EXPECT_EQ(get_throttle_level(), 0);
    pstate.fps = 60;
    frame(1000);
    EXPECT_EQ(pstate.fps, 30);
    EXPECT_EQ(get_throttle_level(), 1); // a second drop within 2000 ms
    host_fps = 60;
}

// In the player the governor reads the framework's measured frame rate and its sleep settings.
TEST_F(Governor, UsesTheMeasuredHostRateAndTheSleepSetting) {
    budget.host_fps = vemo_get_fps;
    budget.window_active = vemo_is_app_active;
    const int saved_fps = smoothed_fps, saved_active = vemo_system_active;
    const int saved_sleep = cconfig.foreground_sleep_ms, saved_draw = budget.last_draw_ms;
    vemo_system_active = 1;
    budget.last_draw_ms = 0;
    app.host_framerate_control = 1;
    smoothed_fps = 40 << 16; // presented frames of 25 ms
    pstate.fps = pstate.target_fps = 60;
    for (int i = 0; i < 30; i++) frame(1000);
    EXPECT_EQ(pstate.fps, 30);
    record_resource_data();
    EXPECT_EQ(
        budget.resource_ring[(budget.resource_index + RESOURCE_SAMPLES - 1) % RESOURCE_SAMPLES].host_fps, 40);
    // Fast again: back to 60 once the history's average is, unless the sleep alone makes a
    // frame longer than 16 ms.
    governor_reset();
    smoothed_fps = 62 << 16;
    cconfig.foreground_sleep_ms = 20;
    for (int i = 0; i < 30; i++) frame(1000);
    EXPECT_EQ(pstate.fps, 30);
    cconfig.foreground_sleep_ms = 1;
    frame(1000);
    EXPECT_EQ(pstate.fps, 60);
    smoothed_fps = saved_fps, vemo_system_active = saved_active;
    cconfig.foreground_sleep_ms = saved_sleep, budget.last_draw_ms = saved_draw;
}

} // namespace

// ---- No cart reaches the os, io or package libraries --------------------------------------------

namespace {

// Collects the string keys of every table reachable from the value on top (through keys, values
// and metatables), which it pops.
void collect_keys(lua_State *L, std::vector<std::string> &keys, std::vector<const void *> &seen) {
    if (!lua_istable(L, -1) ||
        std::find(seen.begin(), seen.end(), lua_topointer(L, -1)) != seen.end()) {
        lua_pop(L, 1);
        return;
    }
    seen.push_back(lua_topointer(L, -1));
    ASSERT_TRUE(lua_checkstack(L, 4));
    if (lua_getmetatable(L, -1)) collect_keys(L, keys, seen);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        if (lua_type(L, -2) == LUA_TSTRING) keys.push_back(lua_tostring(L, -2));
        collect_keys(L, keys, seen); // the value
        lua_pushvalue(L, -1);
        collect_keys(L, keys, seen); // the key
    }
    lua_pop(L, 1);
}

} // namespace

TEST_F(Run, RunningCartReachesNoOsIoOrPackage) {
    start("t = {sub = {}}\nfunction _update() n = (n or 0) + 1 end\n");
    frames(3);
    ASSERT_NE(program.L0_cart, nullptr);
    ASSERT_EQ(pstate.machine_mode, MACHINE_RUNNING);
    lua_State *L = program.L0_cart;
    const int top = lua_gettop(L);
    std::vector<std::string> keys;
    std::vector<const void *> seen;
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    collect_keys(L, keys, seen); // the registry, and through it the globals
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_NE(std::find(keys.begin(), keys.end(), "_update"), keys.end()); // the walk saw the globals
    EXPECT_NE(std::find(keys.begin(), keys.end(), "sub"), keys.end());
    for (const char *name : {"os", "io", "package", "require", "dofile", "loadfile", "_PRELOAD", "_CLIBS", "_LOADED",
                             "execute", "tmpname", "getenv", "searchers", "string", "math", "bit32"})
        EXPECT_EQ(std::find(keys.begin(), keys.end(), name), keys.end()) << name;
}
