// The tick engine and the mixer, driven through the device callback: tick bookkeeping across
// callbacks, end and pattern rules, the soft-clip tree, console mode, volume and the silence paths.
#include <algorithm>

#include "audio_fixture.h"

namespace {

bool silent(const std::vector<int16_t> &s) {
    return std::all_of(s.begin(), s.end(), [](int16_t x) { return x == 0; });
}

TEST(SoftClip, Table) {
    const struct {
        int32_t sum;
        int16_t out;
    } cases[] = {{0x7fff + 0x7fff, 32767}, {-0x8000 - 0x8000, -32768}, {0x6000 + 1, 0x6000}, {0x5fff, 0x5fff},
                 {0x6005, 0x6001},         {-0x5fff, -0x5fff},          {-0x6005, -0x6001}, {0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(audio_softclip(c.sum), c.out) << c.sum;
    int16_t a[2] = {0x7fff, -0x8000}, b[2] = {0x7fff, -0x8000};
    mix_down(a, b, 2);
    EXPECT_EQ(a[0], 32767);
    EXPECT_EQ(a[1], -32768);
}

using MixerTest = AudioTest;

TEST_F(MixerTest, TicksAcrossCallbackBoundaries) {
    sfx_record &s = sfx(1, 1, {{33, 0, 5, 0}, {33, 0, 5, 0}, {33, 0, 5, 0}, {33, 0, 5, 0}, {33, 0, 5, 0}, {33, 0, 5, 0},
                               {33, 0, 5, 0}, {33, 0, 5, 0}, {33, 0, 5, 0}});
    mixer_channel &c = on(0, cart, s);
    c.buf_pos = TICK_SAMPLES;
    mix(1024);
    EXPECT_EQ(c.tick, 6); // 6 new ticks of 183 cover 1024 samples
    EXPECT_EQ(c.buf_pos, 109);
    EXPECT_EQ(c.hist_count, 8); // one before the first new tick, one per run handed out, a final one
    mix(74);                    // the rest of the tick: no new one
    EXPECT_EQ(c.tick, 6);
    EXPECT_EQ(c.buf_pos, 183);
    mix(1);
    EXPECT_EQ(c.tick, 7);
    EXPECT_EQ(c.buf_pos, 1);
}

TEST_F(MixerTest, HalfSpeedRendersHalfAndDoublesEachSample) {
    sfx_record &s = sfx(1, 1, {{33, 0, 5, 0}, {33, 0, 5, 0}, {33, 0, 5, 0}});
    mixer_channel &c = on(0, cart, s);
    c.buf_pos = TICK_SAMPLES;
    pstate.audio_fx[0] = 1;
    const auto out = mix(1024);
    EXPECT_EQ(c.tick, 3); // 513 samples rendered
    EXPECT_EQ(c.buf_pos, 513 - 2 * 183);
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        ASSERT_EQ(out[i], out[i + 1]) << i;
    EXPECT_FALSE(silent(out));
}

TEST_F(MixerTest, LargeRequestsAreMixedInPiecesAndHeadlessCountsAsMono) {
    sfx_record &s = sfx(1, 255, {{33, 0, 5, 0}});
    mixer_channel &c = on(0, cart, s);
    c.buf_pos = TICK_SAMPLES;
    const auto out = mix(8192); // a mix_buffer_size of 8192 samples
    EXPECT_EQ(c.tick, (8192 + 182) / 183);
    EXPECT_FALSE(silent(std::vector<int16_t>(out.begin() + 4096, out.end())));
    vemo_state.requested_channels = vemo_state.obtained_channels = 0;
    const int before = c.tick;
    const int pos = c.buf_pos;
    std::vector<int16_t> buf(512, 7);
    vemo_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(buf.data()), 1024);
    EXPECT_EQ(c.tick - before, (pos + 512 - 1) / 183); // 512 samples, not 1024
}

TEST_F(MixerTest, SilencePathsDoNotAdvance) {
    sfx_record &s = sfx(1, 1, {{33, 0, 5, 0}, {33, 0, 5, 0}});
    mixer_channel &c = on(0, cart, s);
    c.buf_pos = TICK_SAMPLES;
    const struct {
        const char *what;
        void (*set)();
    } cases[] = {
        {"paused", [] { vemo_state.paused = 1; }},
        {"suspended", [] { audio.audio_suspended = 1; }},
        {"exporting", [] { audio.exporting = 1; }},
        {"other rate", [] { vemo_state.obtained_rate = 44100; }},
        {"other channels", [] { vemo_state.obtained_channels = 2; }},
    };
    for (const auto &k : cases) {
        k.set();
        std::vector<int16_t> buf(256, 99);
        vemo_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(buf.data()), 512);
        EXPECT_TRUE(silent(buf)) << k.what;
        EXPECT_EQ(c.tick, 0) << k.what;
        vemo_state.paused = 0;
        audio = audio_engine{};
        audio.clock = [] { return audio_test_time; };
        vemo_state.obtained_rate = 22050;
        vemo_state.obtained_channels = 1;
    }
    EXPECT_FALSE(silent(mix(256)));
}

TEST_F(MixerTest, ConsoleModeSilencesMusicUnderAnSfxAndChannelsAbove7) {
    sfx_record &s = sfx(1, 255, {{33, 0, 5, 0}});
    sfx_record &m = sfx(2, 255, {{40, 1, 5, 0}});
    // Music alone on channel 6 is heard.
    audio.fade_vol = 0x10000;
    on(6, cart, m).music = 1;
    ms0[6].pattern = 0;
    const auto music = mix(512);
    EXPECT_FALSE(silent(music));
    EXPECT_FALSE(silent(std::vector<int16_t>(ms0[6].out, ms0[6].out + 512)));
    // An sfx on channel 2 silences music channel 6 (its buffer keeps what the tree left: none).
    on(2, cart, s);
    mix(512);
    EXPECT_TRUE(silent(std::vector<int16_t>(ms0[6].out, ms0[6].out + 512)));
    // Channel 9 is not summed in console mode, and is outside it.
    for (mixer_channel &c : ms0)
        c = mixer_channel{};
    on(9, cart, s);
    EXPECT_TRUE(silent(mix(512)));
    audio.console_mode = 0;
    EXPECT_FALSE(silent(mix(512)));
}

TEST_F(MixerTest, MasterVolumeRoundsTowardMinusInfinity) {
    sfx(1, 255, {{33, 2, 7, 0}}, 4);
    const auto run = [&](int volume) {
        for (mixer_channel &c : ms0)
            c = mixer_channel{};
        on(0, cart, cart->sfx[1]);
        cconfig.sound_volume = volume;
        return mix(2048);
    };
    const auto full = run(256), half = run(128);
    bool odd_negative = false;
    for (size_t i = 0; i < full.size(); i++) {
        ASSERT_EQ(half[i], (128 * full[i]) >> 8) << i;
        odd_negative |= full[i] < 0 && full[i] % 2;
    }
    EXPECT_TRUE(odd_negative);
    EXPECT_EQ((128 * -1) >> 8, -1);
}

TEST_F(MixerTest, PostMixHookSeesTheDeviceBuffer) {
    static int calls, samples, bytes;
    calls = samples = bytes = 0;
    vemo_set_post_mix_func([](int16_t *b, int n, int l) {
        calls++;
        samples = n;
        bytes = l;
        b[0] = 1234;
    });
    EXPECT_EQ(mix(300)[0], 1234);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(samples, 300);
    EXPECT_EQ(bytes, 600);
    vemo_set_post_mix_func(nullptr);
}

struct EndTest : AudioTest {
    // Runs ticks of channel 0 and returns how many passed before its sfx ended (or max).
    int ticks_until_end(int max) {
        int16_t buf[TICK_SAMPLES];
        for (int i = 1; i <= max; i++) {
            mix_sfx_tick(ms0[0], buf);
            if (!ms0[0].sfx) return i;
        }
        return max;
    }
};

TEST_F(EndTest, EndRules) {
    const std::array<int, 4> loud = {33, 0, 5, 0}, quiet = {33, 0, 0, 0};
    // Loop start 8, loop end 0: 8 notes.
    on(0, cart, sfx(1, 2, {loud, loud, loud, loud, loud, loud, loud, loud, loud, loud}, 0, 8, 0));
    EXPECT_EQ(ticks_until_end(100), 16);
    // Notes after the third are silent: the sfx stops after note 2 ...
    on(0, cart, sfx(2, 1, {loud, loud, loud, quiet}));
    EXPECT_EQ(ticks_until_end(100), 3);
    // ... unless a slide follows, or reverb rings until (d + 4) x 32 ticks.
    on(0, cart, sfx(2, 1, {loud, loud, loud, {33, 0, 0, 1}}));
    EXPECT_EQ(ticks_until_end(100), 4);
    on(0, cart, sfx(2, 1, {loud, loud, loud}, 1 * 3 << 3)).reverb_level = 1;
    EXPECT_EQ(ticks_until_end(200), 32);
    // A requested length.
    on(0, cart, sfx(3, 4, {loud, loud, loud, loud, loud, loud})).ticks_left = 4 * 4;
    EXPECT_EQ(ticks_until_end(100), 16);
    // A looping sfx wraps while held, and after release plays to note 31 and stays, silent.
    mixer_channel &c = on(0, cart, sfx(4, 1, {loud, loud, loud, loud, loud}, 0, 2, 4));
    EXPECT_EQ(ticks_until_end(50), 50);
    EXPECT_GE(c.tick, 2);
    EXPECT_LT(c.tick, 4);
    vemo_release_looping_ruma7_channel(0);
    EXPECT_EQ(ticks_until_end(60), 60);
    EXPECT_GT(c.tick, 40);
    EXPECT_TRUE(c.sfx);
}

TEST_F(EndTest, PatternLengthAndAdvance) {
    const std::array<int, 4> loud = {33, 0, 5, 0};
    sfx(1, 2, {loud}, 0, 0, 4);  // loops: 64 ticks, not timing
    sfx(2, 3, {loud}, 0, 0, 8);  // loops: 96 ticks
    sfx(3, 1, {loud}, 0, 4, 0);  // 4 notes: timing
    sfx(4, 1, {loud}, 0, 0x80, 0); // wavetable instrument: ignored
    const int32_t loops[4] = {1, 2, 0x41, 4};
    EXPECT_EQ(get_pattern_ticks_length(cart, loops), 96);
    const int32_t timed[4] = {1, 2, 3, 3};
    EXPECT_EQ(get_pattern_ticks_length(cart, timed), 4);
    const int32_t none[4] = {0x41, 0x42, 4, 0x40};
    EXPECT_EQ(get_pattern_ticks_length(cart, none), 0);

    // Loop back from 5 goes to the nearest loop start (2), else to 0; after 63 the music ends.
    for (int p = 0; p < 64; p++)
        for (int i = 0; i < 4; i++)
            cart->music[p][i] = i == 0 ? 3 : 0x41;
    const auto run_pattern = [&](int from) {
        vemo_play_ruma7_song(cart, from, 0);
        int16_t buf[TICK_SAMPLES];
        for (int i = 0; i < 4; i++)
            for (int ch = 4; ch < 8; ch++)
                mix_sfx_tick(ms0[ch], buf);
        return ms0[4].pattern;
    };
    cart->pattern_flags[5] = 2;
    cart->pattern_flags[2] = 1;
    EXPECT_EQ(run_pattern(5), 2);
    EXPECT_EQ(audio.music_pattern, 2);
    cart->pattern_flags[2] = 0;
    EXPECT_EQ(run_pattern(5), 0);
    EXPECT_EQ(run_pattern(7), 8);
    EXPECT_TRUE(ms0[4].music);
    EXPECT_EQ(run_pattern(63), 64);
    EXPECT_FALSE(ms0[4].music);
    cart->pattern_flags[9] = 4; // stop
    EXPECT_EQ(run_pattern(9), -1);
    EXPECT_FALSE(ms0[4].music);
    EXPECT_EQ(audio.music_pattern, -1);
    EXPECT_EQ(vemo_music_is_playing(), 0);
    // A following pattern whose columns are all empty ends the music.
    cart->pattern_flags[9] = 0;
    for (int i = 0; i < 4; i++)
        cart->music[10][i] = 0x41;
    run_pattern(9);
    EXPECT_FALSE(ms0[4].music);
}

TEST_F(EndTest, MusicAdvancesAllColumnsTogetherAndCountsPatternsOncePerCallback) {
    const std::array<int, 4> loud = {33, 0, 5, 0};
    sfx(3, 1, {loud}, 0, 4, 0);
    for (int p = 0; p < 64; p++)
        for (int i = 0; i < 4; i++)
            cart->music[p][i] = i == 3 ? 0x41 : 3;
    vemo_play_ruma7_song(cart, 0, 0);
    for (int i = 4; i < 8; i++)
        ms0[i].buf_pos = TICK_SAMPLES;
    mix(183 * 4); // four ticks: every column reaches the end of pattern 0
    for (int i = 4; i < 8; i++)
        EXPECT_EQ(ms0[i].pattern, 1) << i;
    EXPECT_EQ(audio.music_pattern_count, 1);
    EXPECT_EQ(vemo_music_is_playing(), 1);
}

} // namespace
