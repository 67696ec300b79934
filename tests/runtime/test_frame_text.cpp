// Console text: lines at the print cursor in the console font, wrapped at 32 characters and
// scrolled; standard output in exec mode while no program runs.
#include <gtest/gtest.h>

#include <string>

#include "framework/ctext.h"
#include "tests/runtime/frame_fixture.h"

namespace {

// The machine is stopped in SetUp, so a test that wants a running program sets machine_mode
// itself. Text is checked by counting coloured pixels on the screen rather than by matching
// glyphs.
struct ConsoleText : DataPodFixture {
    void SetUp() override {
        DataPodFixture::SetUp();
        load_data_pod();
        pstate.machine_mode = MACHINE_STOPPED;
    }
    void TearDown() override {
        // Tests here set exec_mode and leave it on; left at 1, it would send a later test's
        // stopped-mode printing to standard output instead of the screen.
        program.exec_mode = 0;
        DataPodFixture::TearDown();
    }
    // Both row bounds are inclusive, so one 6-pixel text line starting at row 10 is ink(colour,
    // 10, 15).
    int ink(int colour, int y0, int y1) {
        int n = 0;
        for (int y = y0; y <= y1; y++)
            for (int x = 0; x < 128; x++) n += screen(x, y) == colour;
        return n;
    }
};

TEST_F(ConsoleText, LinesWrapAtThirtyTwoCharacters) {
    pstate.cursor_y = 10;
    ruma_print_col(std::string(32, 'x').c_str(), 7);
    // Exactly 32 characters take a single line, 10 + 6 = 16, with no empty wrapped line after it.
    EXPECT_EQ(pstate.cursor_y, 16);
    EXPECT_GT(ink(7, 10, 15), 0);
    ruma_print_col(std::string(33, 'x').c_str(), 9);
    // Two lines this time: 16 + 2 * 6 = 28.
    EXPECT_EQ(pstate.cursor_y, 28);
    EXPECT_GT(ink(9, 16, 21), 0);
    EXPECT_GT(ink(9, 22, 27), 0); // the 33rd character on the second line
    EXPECT_EQ(ink(9, 28, 127), 0);
    // A line prints over what was there: its band is cleared first.
    vemo_rectfill(pstate.display[0], 0, 28, 127, 40, 3);
    // Even an empty string takes a line: it clears rows 28 to 33 and leaves the 7 filled rows from
    // 34 to 40.
    ruma_print("");
    EXPECT_EQ(ink(3, 28, 33), 0);
    EXPECT_EQ(ink(3, 34, 40), 128 * 7);
}

TEST_F(ConsoleText, ScrollsPastTheBottomUnlessARunningProgramTurnedItOff) {
    pstate.cursor_y = 120;
    ruma_print_col("last", 7);
    EXPECT_EQ(pstate.cursor_y, 120); // 126 is past 122: the text scrolled up by 6
    EXPECT_GT(ink(7, 114, 119), 0);

    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 1;
    // Bit 0x40 here stops the scroll, so the cursor stays at 120 + 6 = 126 and the text where it
    // was printed.
    pstate.ram[0x5f36] = 0x40;
    pstate.cursor_y = 120;
    ruma_print_col("more", 8);
    EXPECT_EQ(pstate.cursor_y, 126);
    EXPECT_GT(ink(8, 120, 125), 0);
}

TEST_F(ConsoleText, ExecModeWithoutAProgramWritesStandardOutput) {
    program.exec_mode = 1;
    testing::internal::CaptureStdout();
    ruma_print_col("could not load x.rk", 8);
    ruma_print_2("%d of %d", 3, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not load x.rk\n3 of 4\n");
    EXPECT_EQ(ink(8, 0, 127), 0);
    EXPECT_EQ(pstate.cursor_y, 0);
    // While a program runs the same mode draws on the console.
    pstate.machine_mode = MACHINE_RUNNING;
    // exec_mode is still 1; only machine_mode has changed since the first capture.
    testing::internal::CaptureStdout();
    ruma_print_col("on screen", 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The earlier output left the cursor at 0, so this text lands on the top line.
    EXPECT_GT(ink(8, 0, 5), 0);
}

// Returns what the command printed. This needs exec_mode on and the machine stopped, otherwise the
// lines are drawn on the screen and the result is empty.
std::string config(const char *setting) {
    testing::internal::CaptureStdout();
    run_config(setting);
    return testing::internal::GetCapturedStdout();
}

TEST_F(ConsoleText, ConfigCommand) {
    program.exec_mode = 1; // the lines come to standard output
    cconfig.sound_volume = 100;
    // Volume is held to 8..256, so 4 becomes 8 and 300 becomes 256.
    EXPECT_EQ(config("volume 4"), "set volume: 8\n");
    EXPECT_EQ(cconfig.sound_volume, 8);
    EXPECT_EQ(config("volume 300"), "set volume: 256\n");
    EXPECT_EQ(app.volume, 256);
    EXPECT_EQ(config("volume"), "config volume [val]\nval: 8 quiet .. 256 loud\ncurrent volume: 256\n");
    EXPECT_EQ(config("show_tabs 1"), "tab characters on\n");
    // The value may follow the name without a space, and show_tabs and draw_tabs change the same
    // setting.
    EXPECT_EQ(config("draw_tabsoff"), "tab characters off\n");
    // Without a value the on-off settings and the theme explain themselves.
    EXPECT_EQ(config("draw_tabs"), "config draw_tabs [on | off]\n\nwhen on, tab characters are \n"
                                   "drawn in the code editor.\n\ncurrent setting: off\n\n");
    EXPECT_EQ(config("delvio_filter 1"), "filter on\n");
    // An unknown value prints the explanation and leaves the filter on.
    EXPECT_EQ(config("delvio_filter maybe"), "config filter [on | off]\n\nwhen on, cartridges tagged as\n"
                                             "mature will not be downloaded.\n\nfilter is currently: on\n\n");
    EXPECT_EQ(config("theme"), "config theme [value]\n\navailable themes:\nauto\nblue\nclassic\n\n");
    EXPECT_EQ(config("theme classic"), "set theme to classic\n");
    EXPECT_EQ(app.gui_theme, 3);
    EXPECT_EQ(config("gif_len 0"), "set gif_len: 1\n");
    EXPECT_EQ(config("gif_scale 99"), "set gif_scale: 8\n");

    ctext *saved = program.code_tab[3];
    // The text must be in the slot before the command runs, because the command also updates open
    // tabs. The saved pointer goes back once this one is destroyed.
    program.code_tab[3] = vemo_create_ctext(nullptr, 64);
    EXPECT_EQ(config("tab_width 6"), "set tab_width: 6\n");
    EXPECT_EQ(app.tab_width, 6);
    EXPECT_EQ(program.code_tab[3]->tab_width, 16);
    vemo_destroy_ctext(program.code_tab[3]);
    program.code_tab[3] = saved;

    // An unknown name and an empty one both give the full list; 38 is the length of its heading.
    const std::string list = config("nonsense");
    EXPECT_EQ(list.substr(0, 38), "config [setting]\n\navailable settings:\n");
    EXPECT_NE(list.find("\nenable_gpio\n\n"), std::string::npos);
    EXPECT_EQ(config(""), list);
}

} // namespace
