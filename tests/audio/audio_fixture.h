// A clean sound chip for each test: channels, engine state and audio registers cleared, a mono
// 22050 Hz format requested and obtained, a clock the test moves, and a cart to play.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "audio/audio.h"
#include "audio/engine.h"
#include "cart/cart.h"
#include "framework/config.h"
#include "framework/lifecycle.h"
#include "hardware/console_state.h"

inline int audio_test_time;

struct AudioTest : ::testing::Test {
    ruma7_cart *cart = nullptr;
    void SetUp() override {
        for (mixer_channel &c : ms0) {
            c = mixer_channel{};
            c.pattern = -1;
        }
        audio = audio_engine{};
        cconfig.sound_volume = cconfig.music_volume = 256;
        audio_test_time = 1000;
        audio.clock = [] { return audio_test_time; };
        for (int32_t &r : pstate.audio_fx)
            r = 0;
        pstate.music_channel_mask = 0;
        vemo_state.requested_rate = vemo_state.obtained_rate = 22050;
        vemo_state.requested_channels = vemo_state.obtained_channels = 1;
        vemo_state.paused = 0;
        audio_random_seed(1);
        cart = vemo_create_ruma7_cart();
        ASSERT_TRUE(cart);
    }
    void TearDown() override {
        vemo_stop_all_sounds();
        vemo_destroy_ruma7_cart(cart);
        audio = audio_engine{};
    }
    // Sound effect i: speed, then notes from index 0 as {pitch, waveform, volume, effect}.
    sfx_record &sfx(int i, int speed, std::initializer_list<std::array<int, 4>> notes, int filters = 0,
                    int loop_start = 0, int loop_end = 0) {
        sfx_record &s = cart->sfx[i];
        s.speed = speed;
        s.filters = filters;
        s.loop_start = loop_start;
        s.loop_end = loop_end;
        for (sfx_note &n : s.notes)
            n = sfx_note{};
        int k = 0;
        for (const auto &n : notes) {
            s.notes[k] = {n[0], n[1], n[2], n[3], 0};
            k++;
        }
        return s;
    }
    // A channel set up to play s at tick.
    static mixer_channel &on(int ch, ruma7_cart *cart, const sfx_record &s, int tick = 0) {
        mixer_channel &c = ms0[ch];
        c.cart = cart;
        c.sfx = &s;
        c.tick = tick;
        c.chan = ch & 3;
        c.loop = 1;
        c.ticks_left = -1;
        return c;
    }
    // Runs the device callback for n mono samples and returns them.
    static std::vector<int16_t> mix(int n) {
        std::vector<int16_t> out(static_cast<size_t>(n));
        vemo_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), n * 2);
        return out;
    }
};
