// The frame-rate governor as the player runs it without a window: whole host frames of the frame
// loop (the pump sleeping until the next console frame is due, the update with its slices, the
// draw, the measured host rate) on a test clock, with the host's work and late wake-ups chosen
// by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runtime/frame_fixture.h"
#include "tests/runtime/saved_services.h"

namespace {

struct FrameRate : DataPodFixture {
    saved_services saved;
    vemo_clock_record saved_clock = vemo_clock;
    int saved_active = vemo_system_active, saved_fps = smoothed_fps;

    // The host's milliseconds of work in presented frame n, and how late the pump's sleep n
    // wakes up.
    static inline int (*work)(int frame);
    static inline int (*late)(int sleep);
    static inline int presented, sleeps;

    void SetUp() override {
        DataPodFixture::SetUp();
        ruma7_install_services();
        vemo_service.update_music_fading = vemo_services_none::nothing; // no audio device here
        vemo_service.main_draw = [] {
            fake_now += work(presented++);
            vemo_main_draw();
        };
        vemo_clock.now = [] { return fake_now; };
        vemo_clock.sleep = [](int ms) { fake_now += ms + late(sleeps++); };
        presented = sleeps = 0;
        late = [](int) { return 0; };
        cconfig.headless = 1; // nothing to present: the pump sleeps until the next frame is due
        cconfig.foreground_sleep_ms = 1;
        vemo_system_active = 1;
        app.host_framerate_control = 1;
        governor_reset();
        smoothed_fps = 60 << 16;
    }
    void TearDown() override {
        vemo_clock = saved_clock;
        vemo_system_active = saved_active;
        smoothed_fps = saved_fps;
        saved.restore();
        DataPodFixture::TearDown();
    }

    // Runs code as the working cart's program for n console frames of whole host frames; returns
    // the rate each host frame that ran a console frame ended with.
    static std::vector<int> run(const char *code, int n) {
        std::snprintf(pitem.cart->code, RUMA7_CODE_BUFFER_SIZE, "%s", code);
        split_code_to_tabs();
        pstate.pending_command = COMMAND_RUN;
        std::vector<int> rates;
        for (int frames = 0, guard = 0; frames < n && guard < 20 * n; guard++) {
            const int before = pstate.frame_count;
            vemo_frame();
            const int ran = int(uint32_t(pstate.frame_count) - uint32_t(before));
            if (ran == 0) continue;
            frames += ran;
            rates.push_back(pstate.fps);
        }
        EXPECT_EQ(pstate.machine_mode, MACHINE_RUNNING);
        EXPECT_EQ(pstate.target_fps, 60);
        return rates;
    }
    static int count(const std::vector<int> &rates, size_t from, int rate) {
        int n = 0;
        for (size_t i = from; i < rates.size(); i++) n += rates[i] == rate;
        return n;
    }
};

constexpr const char *empty_cart = "function _update60() end\n";
// Each update spends a whole frame's cycles at 60 frames a second.
constexpr const char *busy_cart = "function _update60() local s = stat(1) while stat(1) < s + 1 do end end\n";

// A host that keeps up holds 60 however long the pump sleeps for the next frame, through moments
// when it is slow: a slow start, frames of 6 ms, a stall of 100 ms, wake-ups 2 ms late.
TEST_F(FrameRate, HostThatKeepsUpHoldsSixty) {
    work = [](int frame) { return frame < 3 ? 50 : frame % 100 == 50 ? 100 : frame % 7 == 0 ? 6 : 1; };
    late = [](int sleep) { return sleep % 3 == 0 ? 2 : 0; };
    const std::vector<int> rates = run(empty_cart, 300);
    EXPECT_EQ(count(rates, 0, 60), int(rates.size()));
    EXPECT_GT(vemo_get_fps(), 60); // what the host could do, not the console's rate
}

// A host too slow for 60 brings the rate down to 30 and keeps it there while it stays slow;
// once fast again it is back to 60.
TEST_F(FrameRate, SlowHostFallsToThirtyUntilFastAgain) {
    work = [](int frame) { return frame < 100 ? 20 : 1; };
    const std::vector<int> rates = run(empty_cart, 200);
    ASSERT_GT(rates.size(), 150u);
    EXPECT_EQ(count(rates, 0, 60) - count(rates, 10, 60), 10); // judged once 30 frames are in
    EXPECT_EQ(count(rates, 40, 30) - count(rates, 100, 30), 60);
    EXPECT_EQ(count(rates, rates.size() - 50, 60), 50);
    EXPECT_EQ(get_throttle_level(), 0);
}

// A cart over its budget falls to 30 on a host with time to spare.
TEST_F(FrameRate, CartOverItsBudgetFallsToThirty) {
    work = [](int) { return 1; };
    const std::vector<int> rates = run(busy_cart, 60);
    EXPECT_EQ(count(rates, 5, 30), int(rates.size()) - 5);
}

} // namespace
