// Oscillator rendering: peaks and duty cycles, silence, noise and the reverb echo.
#include <algorithm>

#include "audio_fixture.h"

namespace {

struct OscTest : AudioTest {
    mixer_channel &c = ms0[0];
    // Renders n samples of a waveform at a step that divides the phase evenly.
    std::vector<int16_t> render(int waveform, int n, int volume = 1792, int buzz = 0, int dx = 256) {
        osc_state &o = c.osc;
        o.waveform = waveform;
        o.volume = volume;
        o.dx = o.dx2 = dx;
        o.buzz = buzz;
        std::vector<int16_t> out;
        int16_t tick[TICK_SAMPLES];
        while (int(out.size()) < n) {
            mix_osc_tick_new(o, tick, TICK_SAMPLES, c);
            out.insert(out.end(), tick, tick + TICK_SAMPLES);
        }
        out.resize(size_t(n));
        return out;
    }
};

TEST_F(OscTest, TriangleInPhasePeaksAtOneAndAHalfTimesTheMainLevel) {
    const auto s = render(0, 1024);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 16128);
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), -16128);
}

TEST_F(OscTest, PeaksOfEveryWaveformStayWithin16Bits) {
    // Full volume with the detune boost; each waveform's extremes, buzz or not.
    for (int w = 0; w <= 8; w++)
        for (int buzz = 0; buzz < 2; buzz++) {
            for (int32_t &x : c.osc.wavetable)
                x = (&x - c.osc.wavetable) % 2 ? 127 * 128 : -128 * 128;
            const auto s = render(w, 4096, 1792 * 5 / 4, buzz);
            const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
            EXPECT_LT(*hi, 32767) << w << " " << buzz;
            EXPECT_GT(*lo, -32768) << w << " " << buzz;
            EXPECT_GT(*hi - *lo, 1000) << w << " " << buzz;
        }
}

TEST_F(OscTest, SquareAndPulseDutyCycles) {
    const struct {
        int waveform, buzz, low;
    } cases[] = {{3, 0, 128}, {3, 1, 152}, {4, 0, 176}, {4, 1, 200}}; // of 256 samples a period
    for (const auto &k : cases) {
        c.osc.phase = 0;
        const auto s = render(k.waveform, 256, 1792, k.buzz);
        const int low = int(std::count_if(s.begin(), s.end(), [](int16_t x) { return x < 0; }));
        EXPECT_EQ(low, k.low) << k.waveform << " " << k.buzz;
        EXPECT_EQ(s[0], 2688 * -9214 / 3072);
        EXPECT_EQ(s[255], 2688 * 9214 / 3072);
    }
}

TEST_F(OscTest, SilentNoteResetsPhaseUnlessReverbRings) {
    c.osc.phase = 1234;
    const auto s = render(0, 183, 0);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int16_t x) { return x == 0; }));
    EXPECT_EQ(c.osc.phase, 0u);
    // With reverb the echo of the slot four ticks back is still heard, at half strength.
    for (int i = 0; i < TICK_SAMPLES; i++)
        c.reverb_ring[0][i] = int16_t(i * 100);
    c.ring_pos = 4;
    c.reverb_level = 2;
    c.osc.reverb = 2;
    const auto e = render(0, 183, 0);
    for (int i = 0; i < TICK_SAMPLES; i++)
        ASSERT_EQ(e[size_t(i)], i * 100 / 2) << i;
    // Short reverb reads two ticks back; the sum saturates rather than wrapping.
    c.osc.reverb = 1;
    c.ring_pos = 2;
    for (int16_t &x : c.reverb_ring[0])
        x = 32767;
    const auto loud = render(0, 549, 1792 * 5 / 4);
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), 32767);
    EXPECT_EQ(*std::min_element(loud.begin(), loud.end()), (2 * 32767 - 4 * 20160) / 4);
}

TEST_F(OscTest, LowNoiseWalksOnlyByCrackle) {
    c.osc.noise_value = 640;
    c.osc.crackle = 0;
    c.osc.pitch_int = 0;
    const auto s = render(6, 500, 1792, 0, 40); // step 40 x 60 - 2988 < 0 counts as 0
    EXPECT_EQ(c.osc.noise_value, 640);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int16_t x) { return x == 2688 * 80 * (640 >> 6) / 2048; }));
    c.osc.crackle = 1792;
    const auto t = render(6, 2000, 1792, 0, 40);
    EXPECT_NE(c.osc.noise_value, 640);
    EXPECT_LE(std::abs(c.osc.noise_value), 6143);
}

TEST_F(OscTest, NoizHoldsOrInterpolatesOverItsPeriod) {
    c.osc.noiz = 1;
    c.osc.pitch = 48 << 16; // period 16
    const auto s = render(6, 64);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(s[size_t(i)], s[size_t(i & ~15)]) << i;
    c.osc.noiz = 2;
    c.osc.noiz_count = 0;
    const auto t = render(6, 17);
    // Halfway through a period the value is near the mean of the two held values.
    EXPECT_NE(t[1], t[8]);
}

} // namespace
