// The reset glitch through the frame update with a test clock: its length at 30 and 60 fps, the
// program's last frames with their dropped writes, the scramble and the cart restored by the run
// at its end; and the machine reboot that reaches the head cart of data.pod again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/storage/storage.h"
#include "hardware/memory.h"
#include "runtime/bindings.h"
#include "tests/runtime/frame_fixture.h"
#include "tests/runtime/saved_services.h"

namespace {

struct ResetGlitch : DataPodFixture {
    // The player's services (reload takes the working cart through them), put back after.
    saved_services saved;

    void SetUp() override {
        DataPodFixture::SetUp();
        ruma7_install_services();
        reset_run_chain();
        program.current_param_string[0] = program.next_param_string[0] = 0;
    }
    void TearDown() override {
        reset_run_chain();
        program.current_param_string[0] = program.next_param_string[0] = 0;
        saved.restore();
        DataPodFixture::TearDown();
    }
    // Starts code as the working cart's program, whose sprite sheet and map carry a pattern.
    void start(const char *code) {
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) vemo_row8(pitem.cart->gfx, y)[x] = uint8_t((x / 8 + y) & 15);
        for (int a = 0x2000; a < 0x3000; a++) ruma7_poke(nullptr, pitem.cart, a, a * 7);
        std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "%s", code);
        split_code_to_tabs();
        std::strcpy(program.next_param_string, "level 3");
        pstate.pending_command = COMMAND_RUN;
        host_frame(fake_now); // the run, then its first frame
        ASSERT_EQ(pstate.machine_mode, MACHINE_RUNNING);
        ASSERT_EQ(pstate.program_running, 1);
    }
    // Exactly one console frame (no time passes, one frame is owed).
    void frame() {
        app.frame_accumulator = 0x10000;
        ASSERT_EQ(host_frame(fake_now), 1);
    }
    static std::vector<int> cart_area() {
        std::vector<int> v;
        for (int a = 0; a < 0x3000; a++) v.push_back(ruma7_peek(&pstate, pstate.ram_cart, a));
        return v;
    }
    static std::vector<int> working_cart_area() {
        std::vector<int> v;
        for (int a = 0; a < 0x3000; a++) v.push_back(ruma7_peek(nullptr, pitem.cart, a));
        return v;
    }
    static int global_int(const char *name) {
        lua_getglobal(program.L0_cart, name);
        const int v = int(lua_tointeger(program.L0_cart, -1));
        lua_pop(program.L0_cart, 1);
        return v;
    }
};

constexpr const char *counting_cart =
    "n=0\n"
    "function %s() n+=1 poke(0x4300,n) poke(0x5f80,n) end\n";

TEST_F(ResetGlitch, RunRequestedAfterItsLengthAtEachFrameRate) {
    const struct {
        const char *update;
        int fps, frames;
    } cases[] = {{"_update", 30, 6}, {"_update60", 60, 12}};
    for (const auto &c : cases) {
        char code[200];
        std::snprintf(code, sizeof code, counting_cart, c.update);
        start(code);
        frame();
        ASSERT_EQ(pstate.fps, c.fps);
        EXPECT_EQ(reset_glitch_length(), c.frames);
        const int n0 = global_int("n");
        ASSERT_EQ(pstate.ram[0x4300], n0);

        pstate.reset_glitch_frames = 1; // a reset request between frames
        int frames = 0;
        while (pstate.pending_command == COMMAND_NONE && frames < 40) {
            frame();
            frames++;
            // The program runs in the frames that take the counter to 2 and 3, then halts; its
            // writes to general RAM are dropped, those to the GPIO pins are not.
            EXPECT_EQ(global_int("n"), n0 + std::min(frames, 2)) << c.fps << " frame " << frames;
            EXPECT_EQ(pstate.ram[0x4300], n0) << c.fps;
            EXPECT_EQ(pstate.ram[0x5f80], n0 + std::min(frames, 2)) << c.fps;
        }
        EXPECT_EQ(frames, c.frames) << c.fps;
        EXPECT_EQ(pstate.reset_glitch_frames, 0);
        EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
        // The cart restarts with the parameter string it ran with, its program from the top.
        frame();
        EXPECT_STREQ(program.current_param_string, "level 3");
        EXPECT_EQ(global_int("n"), 1);
        EXPECT_EQ(pstate.ram[0x4300], 1);
        fake_now += 1000;
    }
}

TEST_F(ResetGlitch, ScrambleOnceAtTheSecondFrameThenTheCartIsRestored) {
    start("function _update() end\n");
    for (int a = 0x4300; a < 0x5e00; a++) ruma7_poke(&pstate, pstate.ram_cart, a, a ^ 0x5a);
    ruma7_poke(&pstate, pstate.ram_cart, 0x5f2e, 1);
    const std::vector<int> clean = cart_area();
    ASSERT_EQ(clean, working_cart_area());

    pstate.reset_glitch_frames = 1;
    frame(); // counter 2: the scramble
    const std::vector<int> scrambled = cart_area();
    int changed = 0;
    for (size_t i = 0; i < clean.size(); i++) changed += clean[i] != scrambled[i];
    EXPECT_GT(changed, 40);
    EXPECT_EQ(pstate.ram[0x5f2e], 1); // kept across the scramble
    for (int a = 0x4300; a < 0x5e00; a++) ASSERT_EQ(pstate.ram[a], (a ^ 0x5a) & 255) << a; // untouched
    frame(); // counter 3: no second scramble
    EXPECT_EQ(cart_area(), scrambled);

    while (pstate.pending_command == COMMAND_NONE)
        frame();
    frame(); // the run: the cart's data replaces the scrambled memory
    EXPECT_EQ(cart_area(), working_cart_area());
}

TEST_F(ResetGlitch, ManyScramblesStayInsideTheirAreas) {
    start("function _update() end\n");
    // Banks as video memory and the sprite window on one of them: writes reach their bitmaps.
    set_high_vidmem_mode(0, 1);
    ruma7_poke(&pstate, pstate.ram_cart, 0x5f54, 0x80);
    set_draw_display(0);
    for (int a = 0x4300; a < 0x5e00; a++) pstate.ram[a] = uint8_t(a * 3);
    app.glitch_test = 1;
    for (int round = 0; round < 300; round++) {
        app.glitch_captures = round % 49; // the glitch test's heavier scrambles up to its end
        pstate.reset_glitch_frames = 1;
        update_reset_glitch();
        ASSERT_EQ(pstate.reset_glitch_frames, 2);
    }
    for (int a = 0x4300; a < 0x5e00; a++) ASSERT_EQ(pstate.ram[a], uint8_t(a * 3)) << a;
    app.glitch_test = 0;
}

TEST_F(ResetGlitch, RunSkipsTheScrambleAndRestartsSooner) {
    start("function _update() end\n");
    const std::vector<int> clean = cart_area();
    pstate.reset_glitch_frames = 3; // as run() sets it
    int frames = 0;
    while (pstate.pending_command == COMMAND_NONE && frames < 40) {
        frame();
        frames++;
    }
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(cart_area(), clean);
}

TEST_F(ResetGlitch, StartIsRefusedWhileItRunsOrWithin500Ms) {
    fake_now = 10000;
    EXPECT_EQ(start_reset_glitch(fake_now), 1);
    EXPECT_EQ(pstate.reset_glitch_frames, 1);
    EXPECT_EQ(app.last_reset_time, 10000);
    EXPECT_EQ(start_reset_glitch(20000), 0); // still running
    pstate.reset_glitch_frames = 0;
    EXPECT_EQ(start_reset_glitch(10500), 0);
    EXPECT_EQ(pstate.reset_glitch_frames, 0);
    EXPECT_EQ(start_reset_glitch(10501), 1);
}

TEST_F(ResetGlitch, RebootClearsTheConsoleAndBootsTheHeadCartAgain) {
    load_data_pod();
    start("function _update() end\n-->8\n");
    // A state that a plain clear by layout would leave inconsistent: a video bank, the sprite
    // sheet as draw target, plus run bookkeeping (an empty code tab at the end among it).
    ASSERT_EQ(set_high_vidmem_mode(1, 1), 1);
    ruma7_poke(&pstate, pstate.ram_cart, 0x5f55, 0x00);
    set_draw_display(0);
    ASSERT_EQ(pstate.draw_target, pstate.ram_cart->gfx);
    std::strcpy(pstate.output_name, "shot");
    std::strcpy(program.cart_menu_items[1].label, "item");
    add_run_chain_item("a.rk", "back", 0);
    pstate.ram[0x9000] = 0x77;
    vemo_rectfill(pstate.display[0], 0, 0, 127, 127, 9);
    char root[1024];
    std::strcpy(root, pstate.root_folder);

    pstate.pending_command = COMMAND_REBOOT;
    host_frame(fake_now += 40);
    EXPECT_EQ(pstate.machine_mode, MACHINE_BOOTING);
    EXPECT_EQ(pstate.draw_target, pstate.display[0]);
    ASSERT_NE(pstate.ram_cart, nullptr);
    ASSERT_NE(pitem.cart, nullptr);
    for (int k = 0; k < 4; k++) EXPECT_EQ(pstate.bank_flag[k], 0) << k;
    EXPECT_EQ(mem_section[0xa0], PAGE_UPPER_RAM);
    EXPECT_EQ(pstate.ram[0x9000], 0);
    EXPECT_EQ(pstate.ram[0x5f55], 0x60);
    EXPECT_STREQ(pstate.output_name, "");
    EXPECT_STREQ(program.current_param_string, "");
    EXPECT_STREQ(program.cart_menu_items[1].label, "");
    EXPECT_EQ(run_chain_count(), 0);
    EXPECT_STREQ(pstate.root_folder, root);
    EXPECT_EQ(std::string(pstate.cart_filename).rfind("/untitled", 0), 0u);
    for (ctext *t : program.code_tab)
        EXPECT_NE(t, nullptr);
    merge_code_from_tabs();
    EXPECT_STREQ(pitem.cart->code, ""); // a new, empty working cart, joined from no tabs

    // The boot sequence from its start, head cart included.
    for (int guard = 0; pstate.frame_count < 77 && guard < 300; guard++) host_frame(fake_now += 33);
    EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
    EXPECT_EQ(pitem.cart->version, 43);
    host_frame(fake_now += 33);
    EXPECT_EQ(pstate.machine_mode, MACHINE_RUNNING);
    EXPECT_EQ(pstate.program_running, 1);
}

} // namespace
