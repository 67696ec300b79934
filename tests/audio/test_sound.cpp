// PCM sound objects on the mixer channels: a sine measured at the mixer's output, the channel
// choice and the stealing rule, loops, ends, stops and destruction.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_fixture.h"

#include "framework/host.h"
#include "framework/services.h"
#include "framework/sound_item.h"

namespace {

struct SoundTest : AudioTest {
    std::vector<csound *> sounds;
    void SetUp() override {
        AudioTest::SetUp();
        audio.console_mode = 0;
        vemo_sound_inited = 1; // no device: the callback is called by the test
        vemo_install_services({.sound_detach = vemo_sound_detach});
    }
    void TearDown() override {
        for (csound *s : sounds)
            vemo_destroy_sound(s);
        vemo_install_services(vemo_services_default);
        vemo_sound_inited = 0;
        AudioTest::TearDown();
    }
    // A 16-bit sound whose sample i is f(i).
    template <class F> csound *make(int length, F f, int loop = 0) {
        csound *s = vemo_create_sound(length, 16);
        EXPECT_TRUE(s);
        auto *d = reinterpret_cast<int16_t *>(vemo_sound_lock(s));
        for (int i = 0; i < length; i++)
            d[i] = int16_t(f(i));
        vemo_sound_release(s);
        s->loop = loop;
        sounds.push_back(s);
        return s;
    }
    // Samples 100, 101, 102...
    csound *ramp(int length, int loop = 0) {
        return make(length, [](int i) { return 100 + i; }, loop);
    }
};

TEST_F(SoundTest, SineOf440HzAtTheMixerOutputLoopsWithoutAClick) {
    // 2205 samples hold exactly 44 cycles of 440 Hz, so the loop is seamless.
    constexpr int L = 2205, A = 16000;
    const double w = 2 * M_PI * 440.0 / AUDIO_RATE;
    csound *s = make(L, [&](int i) { return std::lround(A * std::sin(w * i)); }, 1);
    vemo_play_sound(s);
    ASSERT_EQ(s->channel, 8);
    ASSERT_TRUE(vemo_sound_is_playing(s));
    std::vector<int16_t> out;
    for (int k = 0; k < 20; k++) {
        const auto piece = mix(512);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    // Full level, at the mixer's rate: the output is the sound repeated sample for sample.
    for (size_t i = 0; i < out.size(); i++)
        ASSERT_EQ(out[i], reinterpret_cast<int16_t *>(s->data)[i % L]) << i;
    // Frequency from the rising zero crossings, level from the peaks.
    int crossings = 0, first = -1, last = -1;
    for (size_t i = 1; i < out.size(); i++)
        if (out[i - 1] < 0 && out[i] >= 0) {
            crossings++;
            if (first < 0) first = int(i);
            last = int(i);
        }
    const double hz = (crossings - 1) * double(AUDIO_RATE) / (last - first);
    EXPECT_NEAR(hz, 440.0, 0.5);
    EXPECT_NEAR(*std::max_element(out.begin(), out.end()), A, 2);
    EXPECT_NEAR(*std::min_element(out.begin(), out.end()), -A, 2);
    // No click at any loop seam: no step is larger than the sine's own steepest step.
    const int steepest = int(std::ceil(A * w)) + 1;
    for (size_t i = L; i < out.size(); i += L)
        EXPECT_LE(std::abs(out[i] - out[i - 1]), steepest) << i;
}

TEST_F(SoundTest, ChannelChoiceAndStealing) {
    // Channels 8-15: 'f' free, 'x' an sfx, 's' a sound of the given length, 'L' a looping one.
    struct held {
        char what;
        int length;
    };
    struct row {
        const char *name;
        std::array<held, 8> channels;
        int expected;
    };
    const held f{'f', 0}, x{'x', 0};
    const auto s = [](int n) { return held{'s', n}; };
    const auto L = [](int n) { return held{'L', n}; };
    const row rows[] = {
        {"all free", {f, f, f, f, f, f, f, f}, 8},
        {"first free channel", {x, s(5), f, x, f, x, x, x}, 10},
        {"free channel beats a short sound", {x, x, x, x, s(1), x, x, f}, 15},
        {"shortest sound on 12-15", {x, x, x, x, s(300), s(100), s(200), s(400)}, 13},
        {"lowest among equals", {x, x, x, x, s(300), s(100), s(100), s(400)}, 13},
        {"8-11 are never stolen", {s(1), s(1), s(1), s(1), x, s(90), x, s(50)}, 15},
        {"shortest loops: nothing", {x, x, x, x, s(300), L(100), s(200), s(400)}, -1},
        {"shortest loops again: nothing", {x, x, x, x, L(30), s(100), L(20), s(40)}, -1},
        {"longer looping sounds do not matter", {x, x, x, x, L(30), s(10), L(20), s(40)}, 13},
        {"no sound on 12-15: nothing", {s(1), s(1), x, x, x, x, x, x}, -1},
        {"one sound among sfx", {x, x, x, x, x, x, s(900), x}, 14},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        for (mixer_channel &c : ms0)
            c = mixer_channel{};
        cart->sfx[0].speed = 1;
        std::vector<csound *> held_sounds(8, nullptr);
        for (int i = 0; i < 8; i++) {
            mixer_channel &c = ms0[8 + i];
            const held &h = r.channels[size_t(i)];
            if (h.what == 'x') on(8 + i, cart, cart->sfx[0]);
            if (h.what == 's' || h.what == 'L') {
                held_sounds[size_t(i)] = ramp(h.length, h.what == 'L');
                c.sound = held_sounds[size_t(i)];
                c.sound->channel = 8 + i;
            }
        }
        csound *n = ramp(10);
        vemo_play_sound(n);
        EXPECT_EQ(n->channel, r.expected);
        EXPECT_EQ(vemo_sound_is_playing(n), r.expected >= 0 ? 1 : 0);
        if (r.expected >= 0) {
            EXPECT_EQ(ms0[r.expected].sound, n);
            EXPECT_EQ(ms0[r.expected].sound_pos, 0);
            // A stolen sound is no longer playing.
            if (csound *old = held_sounds[size_t(r.expected - 8)]) {
                EXPECT_FALSE(vemo_sound_is_playing(old));
            }
        }
        vemo_stop_all_sounds();
    }
}

TEST_F(SoundTest, LoopsEndsStopsAndDestruction) {
    // A looping sound of 100 samples fills a callback of 512: five times whole, then 12 samples.
    csound *looping = ramp(100, 1);
    vemo_play_sound(looping);
    ASSERT_EQ(looping->channel, 8);
    const auto out = mix(512);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(out[size_t(i)], 100 + i % 100) << i;
    EXPECT_EQ(ms0[8].sound_pos, 12);

    // A sound that ends within a callback clears its channel in that callback.
    csound *once = ramp(300);
    vemo_play_sound(once);
    ASSERT_EQ(once->channel, 9);
    mix(200);
    EXPECT_EQ(ms0[9].out[199], 100 + 199); // channel 9's own samples (channel 8 holds the sum)
    EXPECT_EQ(ms0[9].sound, once);
    mix(200);
    EXPECT_EQ(ms0[9].out[99], 100 + 299);
    EXPECT_EQ(ms0[9].out[100], 0);
    EXPECT_EQ(ms0[9].sound, nullptr);
    EXPECT_FALSE(vemo_sound_is_playing(once));

    // Playing a sound again restarts it, on the first free channel.
    vemo_play_sound(looping);
    EXPECT_EQ(looping->channel, 8);
    EXPECT_EQ(ms0[8].sound_pos, 0);

    // Stopping clears the channel; destroying a playing sound clears its channel first.
    vemo_stop_sound(looping);
    EXPECT_EQ(ms0[8].sound, nullptr);
    EXPECT_EQ(looping->channel, -1);
    csound *doomed = vemo_create_sound(50, 16);
    ms0[8].sfx = &cart->sfx[0];
    ms0[9].sfx = &cart->sfx[0];
    vemo_play_sound(doomed);
    ASSERT_EQ(doomed->channel, 10);
    ms0[10].music = 1;
    vemo_destroy_sound(doomed);
    EXPECT_EQ(ms0[10].sound, nullptr);
    EXPECT_EQ(ms0[10].music, 0);

    // The status calls that nothing uses.
    EXPECT_EQ(vemo_get_sound_position(), 0);
    EXPECT_EQ(vemo_sound_status(), 0);
    vemo_set_sound_position(5);
}

TEST_F(SoundTest, ConsoleModeDoesNotHearChannels8To15) {
    audio.console_mode = 1;
    csound *s = make(1000, [](int) { return 5000; }, 1);
    vemo_play_sound(s);
    ASSERT_EQ(s->channel, 8);
    const auto out = mix(512);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 512);
    EXPECT_EQ(ms0[8].sound_pos, 512); // it plays, unheard
}

TEST_F(SoundTest, NarrowSamplesPlayOnlyWhatTheBlockHolds) {
    // An 8-bit sound from a pod: its block of 101 bytes holds 50 whole 16-bit samples.
    csound *s = vemo_create_sound(101, 8);
    sounds.push_back(s);
    std::memset(s->data, 0x11, 101);
    vemo_play_sound(s);
    const auto out = mix(128);
    EXPECT_EQ(std::count(out.begin(), out.begin() + 50, int16_t(0x1111)), 50);
    EXPECT_EQ(std::count(out.begin() + 50, out.end(), 0), 78);
    EXPECT_EQ(ms0[8].sound, nullptr);
}

TEST_F(SoundTest, NothingPlaysWithoutAudio) {
    vemo_sound_inited = 0;
    csound *s = ramp(10);
    vemo_play_sound(s);
    EXPECT_EQ(s->channel, -1);
    vemo_play_sound(nullptr);
    vemo_stop_sound(nullptr);
}

} // namespace
