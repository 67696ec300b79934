// btn and btnp driven through the button sampler's override words for all eight players, their
// argument rules and charges, and what sfx and music ask of the sound chip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio.h"
#include "cart/cart.h"
#include "hardware/buttons.h"
#include "hardware/console_state.h"
#include "hardware/registers.h"
#include "tests/runtime/api_fixture.h"

namespace {

struct InputApi : ApiState {
    ruma7_cart *cart = nullptr;

    void SetUp() override {
        ApiState::SetUp();
        for (int32_t &w : pstate.btn_override)
            w = -1;
        pstate.target_fps = 30;
        for (mixer_channel &c : ms0)
            c = mixer_channel{};
    }
    void TearDown() override {
        vemo_stop_all_sounds();
        cmusic_stop(nullptr, 0);
        for (mixer_channel &c : ms0)
            c = mixer_channel{};
        audio.audio_suspended = 0;
        pstate.ram_cart = nullptr;
        vemo_destroy_ruma7_cart(cart);
        ApiState::TearDown();
    }
    // Holds the buttons of the bit words (one per player, -1 none) for one sampled frame.
    void frame(const std::vector<int32_t> &held) {
        for (int p = 0; p < RUMA7_PLAYERS; p++)
            pstate.btn_override[p] = p < int(held.size()) ? held[p] : -1;
        update_buttons();
    }
    // Result of one expression as text, and the API cycles it charged.
    std::string eval(const std::string &expr, int32_t *charged = nullptr) {
        pstate.api_cycles = 0;
        const std::string err = run("r = " + expr);
        if (charged) *charged = pstate.api_cycles;
        return err.empty() ? global("r") : "error: " + err;
    }
    void with_cart() {
        cart = vemo_create_ruma7_cart();
        ASSERT_NE(cart, nullptr);
        pstate.ram_cart = cart;
    }
};

TEST_F(InputApi, NoArgumentGivesPlayersZeroAndOneAsABitField) {
    frame({0x11, 0x02, 0xff}); // player 2 is outside the field
    frame({0x11, 0x02, 0xff});
    int32_t charged = -1;
    EXPECT_EQ(eval("btn()", &charged), "529"); // 0x211
    EXPECT_EQ(charged, 0);
    EXPECT_EQ(eval("btnp()", &charged), "529"); // first frame held: pressed
    EXPECT_EQ(charged, 0);
    frame({0x11, 0x02 | 0x80});
    EXPECT_EQ(eval("btn()"), "-32239"); // 0x8211: bit 15 is the sign of the 16-bit integer
    EXPECT_EQ(eval("btnp()"), "0");     // pressed trails the sample by a frame
    frame({0x11, 0x02 | 0x80});
    EXPECT_EQ(eval("btnp()"), "-32768"); // only the new press, bit 15
}

TEST_F(InputApi, EachOfEightPlayersReadsItsOwnButtons) {
    for (int p = 0; p < RUMA7_PLAYERS; p++) {
        SCOPED_TRACE(p);
        std::vector<int32_t> held(RUMA7_PLAYERS, -1);
        held[p] = 1 << (7 - p);
        frame(held);
        frame(held);
        const int b = 7 - p;
        std::string got;
        for (int q = 0; q < RUMA7_PLAYERS; q++)
            for (int c = 0; c < RUMA7_BUTTONS; c++)
                if (eval("btn(" + std::to_string(c) + "," + std::to_string(q) + ")") == "true")
                    got += std::to_string(q) + ":" + std::to_string(c) + " ";
        EXPECT_EQ(got, std::to_string(p) + ":" + std::to_string(b) + " ");
        EXPECT_EQ(eval("btnp(" + std::to_string(b) + "," + std::to_string(p) + ")"), "true");
        frame({}); // released
        EXPECT_EQ(eval("btn(" + std::to_string(b) + "," + std::to_string(p) + ")"), "false");
    }
}

TEST_F(InputApi, ArgumentRulesAndCharges) {
    const std::vector<int32_t> held = {0x81, 0x01, -1, -1, -1, -1, -1, 0x01}; // p0: 0, 7; p1, p7: 0
    frame(held);
    frame(held);
    struct {
        const char *expr, *want;
    } cases[] = {
        {"btn(9)", "true"},                                                           // clamped to button 7
        {"btn(-3)", "true"},                                                          // clamped to button 0
        {"btn(0.9)", "true"},                                                         // integer part
        {"btn(1)", "false"},      {"btn(0, 1)", "true"},     {"btn(0, 1.5)", "true"}, // player's integer part
        {"btn(0, 7.99)", "true"}, {"btn(0, 8)", "false"},    // players outside 0 <= p < 8 read false
        {"btn(0, -1)", "false"},  {"btn(0, -0.5)", "false"}, // below 0 before the integer part is taken
        {"btn(0, nil)", "true"},                             // an explicit nil is player 0
        {"btn(nil)", "true"},                                // button 0
        {"btn('7')", "true"},                                // numeric string
        {"btn({})", "true"},                                 // not a number: button 0
        {"btnp(0, 8)", "false"},  {"btnp(7)", "true"},       {"btnp(0, 7)", "true"},  {"btnp(1, 7)", "false"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        int32_t charged = -1;
        EXPECT_EQ(eval(c.expr, &charged), c.want);
        EXPECT_EQ(charged, 8); // 4 units of two cycles, also when the player is refused
    }
}

// Held from the second sampled frame: pressed then, again after the first repeat delay (15 frames
// at 30 fps, plus one) and every 4 frames after it.
TEST_F(InputApi, BtnpRepeatsWhileHeld) {
    for (int p : {0, 5}) {
        SCOPED_TRACE(p);
        frame({});
        frame({});
        std::vector<int> pressed_frames;
        for (int f = 1; f <= 30; f++) {
            std::vector<int32_t> held(RUMA7_PLAYERS, -1);
            held[p] = 1 << 4;
            frame(held);
            if (eval("btnp(4," + std::to_string(p) + ")") == "true") pressed_frames.push_back(f);
            EXPECT_EQ(eval("btn(4," + std::to_string(p) + ")"), "true");
        }
        EXPECT_EQ(pressed_frames, (std::vector<int>{2, 17, 21, 25, 29}));
        pstate.ram[REG_REPEAT_DELAY] = 255; // repeats off
        frame({});
        frame({});
        pressed_frames.clear();
        for (int f = 1; f <= 30; f++) {
            std::vector<int32_t> held(RUMA7_PLAYERS, -1);
            held[p] = 1 << 4;
            frame(held);
            if (eval("btnp(4," + std::to_string(p) + ")") == "true") pressed_frames.push_back(f);
        }
        EXPECT_EQ(pressed_frames, (std::vector<int>{2}));
        pstate.ram[REG_REPEAT_DELAY] = 0;
    }
}

TEST_F(InputApi, SfxArgumentsReachTheSoundChip) {
    with_cart();
    int32_t charged = -1;
    EXPECT_EQ(eval("sfx()", &charged), "nil");
    EXPECT_EQ(charged, 8);
    // A channel outside -2 <= c < 4 plays nothing and returns nothing.
    EXPECT_EQ(run("a, b = sfx(3, 4), sfx(3, -3)"), "");
    EXPECT_EQ(global("a") + global("b"), "nilnil");
    EXPECT_EQ(eval("select('#', sfx(3, 4))"), "0");
    for (const mixer_channel &c : ms0)
        EXPECT_EQ(c.sfx, nullptr);

    EXPECT_EQ(eval("sfx(70)"), "0"); // clamped to 63, the first free console channel
    EXPECT_EQ(ms0[0].sfx, &cart->sfx[63]);
    EXPECT_EQ(eval("sfx(2, 1, 40)"), "1"); // offset clamped to note 31
    EXPECT_EQ(ms0[1].sfx, &cart->sfx[2]);
    EXPECT_EQ(ms0[1].tick, 31 * 16);     // sfx 2 has speed 16
    EXPECT_EQ(eval("sfx(2, 3.9)"), "3"); // channel's integer part; sfx 2 is stopped first
    EXPECT_EQ(ms0[1].sfx, nullptr);
    EXPECT_EQ(ms0[3].sfx, &cart->sfx[2]);

    EXPECT_EQ(eval("sfx(63, -2)"), "nil"); // stops sfx 63 wherever it plays
    EXPECT_EQ(ms0[0].sfx, nullptr);
    EXPECT_EQ(ms0[3].sfx, &cart->sfx[2]);
    EXPECT_EQ(eval("sfx(64, -2)"), "nil"); // outside 0..63: nothing stops
    EXPECT_EQ(eval("sfx(5, 2)"), "2");
    EXPECT_EQ(ms0[2].loop, 1);
    EXPECT_EQ(eval("sfx(-2, 2)"), "nil"); // releases the loop
    EXPECT_EQ(ms0[2].loop, 0);
    EXPECT_EQ(eval("sfx(-1)", &charged), "-1"); // stops the console channels
    EXPECT_EQ(charged, 8);
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(ms0[c].sfx, nullptr);
}

TEST_F(InputApi, MusicStartsAClampedPatternAndSetsTheMask) {
    with_cart();
    for (int p : {0, 63})
        for (int c = 0; c < 4; c++)
            cart->music[p][c] = 10 + c;
    int32_t charged = -1;
    EXPECT_EQ(eval("music(-5, 0, 3)", &charged), "nil");
    EXPECT_EQ(charged, 8);
    EXPECT_EQ(pstate.music_channel_mask, 3);
    EXPECT_EQ(ms0[4].pattern, 0);
    EXPECT_EQ(ms0[4].sfx, &cart->sfx[10]);
    EXPECT_EQ(ms0[7].sfx, &cart->sfx[13]);
    EXPECT_EQ(eval("music(100)"), "nil");
    EXPECT_EQ(ms0[4].pattern, 63);
    EXPECT_EQ(pstate.music_channel_mask, 0);
    pstate.music_channel_mask = 5;
    EXPECT_EQ(eval("music(-1, 0, 9)"), "nil"); // stop at once; the mask stays
    EXPECT_EQ(pstate.music_channel_mask, 5);
    for (int c = 4; c < 8; c++)
        EXPECT_EQ(ms0[c].music, 0);
}

// At the prompt, a sound request first clears what a stopped program left suspended.
TEST_F(InputApi, PromptRequestClearsSuspendedSound) {
    with_cart();
    ms0[9].sfx = &cart->sfx[1];
    ms0[9].cart = cart;
    audio.audio_suspended = 1;
    pstate.program_running = 1;
    EXPECT_EQ(run("sfx(-2)"), "");
    EXPECT_EQ(ms0[9].sfx, &cart->sfx[1]); // a running program keeps it
    EXPECT_EQ(audio.audio_suspended, 1);
    pstate.program_running = 0;
    EXPECT_EQ(run("sfx(-2)"), "");
    EXPECT_EQ(ms0[9].sfx, nullptr);
    EXPECT_EQ(audio.audio_suspended, 0);
}

} // namespace
