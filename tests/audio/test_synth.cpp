// The node synthesiser, measured on the sound it renders: frequencies, waveforms, voices,
// modulation, the quantiser, the echo, the filters' response, mixing and loops; whole and sliced
// renders alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <vector>

#include "audio/synth.h"
#include "framework/fixmath.h"
#include "framework/sound_item.h"

namespace {

constexpr int OUT = 8820;             // output samples (0.4 s)
constexpr double INTERNAL = 88200.0;  // four internal samples per output sample

// p0 of a generator for hz: the phase step (2^-28 cycle) is twice p0 per internal sample.
int32_t freq(double hz) { return int32_t(std::lround(hz * (1 << 28) / (2 * INTERNAL))); }

struct SynthTest : ::testing::Test {
    vemo_synth *s = nullptr;
    void SetUp() override { s = vemo_create_synth(OUT); }
    void TearDown() override { vemo_destroy_synth(s); }
    void clear() {
        vemo_synth_clear_buffers(s);
        const int32_t length = s->length;
        std::memset(static_cast<void *>(s), 0, sizeof *s);
        s->length = length;
    }
    synth_node &gen(int i, int type, int32_t p0, int32_t amp, int loop = 1) {
        synth_node &n = s->nodes[i];
        n.kind = 1;
        n.type = type;
        n.param = loop;
        n.slots[0].base = p0;
        n.slots[1].base = amp;
        // Slots name node 0 by default: point them at the node itself, which names nothing.
        for (synth_slot &sl : n.slots)
            sl.input = i;
        return n;
    }
    synth_node &filter(int i, int type, int input) {
        synth_node &n = s->nodes[i];
        n.kind = 2;
        n.type = type;
        for (synth_slot &sl : n.slots)
            sl.input = i;
        n.slots[0].input = input;
        return n;
    }
    std::vector<int16_t> render(int keep = 0) {
        vemo_synth_generate(s, nullptr, keep);
        EXPECT_TRUE(s->sound);
        const auto *d = reinterpret_cast<const int16_t *>(s->sound->data);
        return {d, d + s->sound->length};
    }
};

// Rising zero crossings per second within [from, to).
double frequency(const std::vector<int16_t> &v, int from, int to) {
    int first = -1, last = -1, n = 0;
    for (int i = from + 1; i < to; i++)
        if (v[size_t(i - 1)] < 0 && v[size_t(i)] >= 0) {
            if (first < 0) first = i;
            last = i;
            n++;
        }
    return n < 2 ? 0 : (n - 1) * 22050.0 / (last - first);
}

// Amplitude of the component at hz within [from, to) (a single-bin Fourier sum).
double amplitude(const std::vector<int16_t> &v, double hz, int from, int to) {
    std::complex<double> sum = 0;
    for (int i = from; i < to; i++)
        sum += double(v[size_t(i)]) * std::polar(1.0, -2 * M_PI * hz * i / 22050.0);
    return 2 * std::abs(sum) / (to - from);
}

double rms(const std::vector<int16_t> &v, int from, int to) {
    double sum = 0;
    for (int i = from; i < to; i++)
        sum += double(v[size_t(i)]) * v[size_t(i)];
    return std::sqrt(sum / (to - from));
}

TEST_F(SynthTest, OneNodeGenerators) {
    struct row {
        const char *name;
        int type;
        int32_t p2;
        std::function<void(synth_node &)> extra;
        std::function<void(const std::vector<int16_t> &)> check;
    };
    const int mid0 = 1000, mid1 = OUT - 1000;
    const row rows[] = {
        {"sine at 440 Hz, full scale", 3, 0, nullptr,
         [&](const auto &v) {
             EXPECT_NEAR(frequency(v, mid0, mid1), 440.0, 0.5);
             EXPECT_NEAR(*std::max_element(v.begin(), v.end()), 32767, 40);
         }},
        {"pulse with p2 a quarter cycle: a quarter of the time high", 2, 0x4000, nullptr,
         [&](const auto &v) {
             EXPECT_NEAR(frequency(v, mid0, mid1), 440.0, 0.5);
             const auto high = std::count_if(v.begin() + mid0, v.begin() + mid1, [](int16_t x) { return x > 0; });
             EXPECT_NEAR(double(high) / (mid1 - mid0), 0.25, 0.01);
         }},
        {"ramp peaking at p2 = half a cycle: a triangle", 1, 0x8000, nullptr,
         [&](const auto &v) {
             EXPECT_NEAR(frequency(v, mid0, mid1), 440.0, 0.5);
             EXPECT_NEAR(rms(v, mid0, mid1), 32768 / std::sqrt(3.0), 300);
         }},
        {"wavetable {127, -127}: a triangle of 127/120 of full scale", 5, 0,
         [](synth_node &n) {
             n.name[0] = 127;
             n.name[1] = -127;
             n.name_length = 2;
             n.slots[1].base = 0x4000;
         },
         [&](const auto &v) {
             EXPECT_NEAR(frequency(v, mid0, mid1), 440.0, 0.5);
             // Peak 2 x 0x8000 x 127 / 120 >> 4 = 4334, times 1024 >> 8: 17336; a triangle's rms
             // is its peak / sqrt(3).
             EXPECT_NEAR(rms(v, mid0, mid1), 17336 / std::sqrt(3.0), 100);
         }},
        {"two voices an octave apart (p3 2, p4 2.0, p6 1.0)", 3, 0,
         [](synth_node &n) {
             n.slots[1].base = 0x4000;
             n.slots[3].base = 2;
             n.slots[4].base = 0x20000;
             n.slots[6].base = 0x10000;
         },
         [&](const auto &v) {
             const double a440 = amplitude(v, 440, mid0, mid1), a880 = amplitude(v, 880, mid0, mid1);
             EXPECT_NEAR(a440, 16384, 400);
             EXPECT_NEAR(a880 / a440, 1.0, 0.03);
         }},
        {"p3 = 0 is one voice", 3, 0,
         [](synth_node &n) {
             n.slots[1].base = 0x4000;
             n.slots[4].base = 0x20000;
             n.slots[6].base = 0x10000;
         },
         [&](const auto &v) { EXPECT_LT(amplitude(v, 880, mid0, mid1), 50); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        clear();
        synth_node &n = gen(0, r.type, freq(440), 0x8000);
        n.slots[2].base = r.p2;
        if (r.extra) r.extra(n);
        r.check(render());
    }
}

TEST_F(SynthTest, DefaultFrequencyIsOneCycleAndVoiceCountsClamp) {
    // p0 0 without modulation: one cycle over the whole sound; the sine peaks a quarter in.
    gen(0, 3, 0, 0x4000);
    auto v = render();
    const auto peak = std::max_element(v.begin(), v.end()) - v.begin();
    EXPECT_NEAR(double(peak), OUT / 4.0, OUT * 0.01);

    // 40 voices render as 16.
    clear();
    synth_node &n = gen(0, 3, freq(100), 0x1000);
    n.slots[4].base = 0x18000;
    n.slots[6].base = 0x8000;
    n.slots[3].base = 16;
    const auto sixteen = render();
    n.slots[3].base = 40;
    EXPECT_EQ(render(), sixteen);
    n.slots[3].base = 15;
    EXPECT_NE(render(), sixteen);
}

TEST_F(SynthTest, TwoNodePatches) {
    // Note steps {0, 12} over the whole sound multiply a 440 Hz sine's frequency: 440 Hz in the
    // first half, 880 Hz in the second (an octave of the period table is a factor of 2).
    gen(0, 6, 0, 0x10000).name[1] = 12;
    s->nodes[0].name_length = 2;
    synth_node &sine = gen(1, 3, freq(440), 0x8000);
    sine.slots[0].input = 0;
    sine.slots[0].mode = 2;
    auto v = render();
    EXPECT_NEAR(frequency(v, 500, OUT / 2 - 200), 440.0, 1.0);
    EXPECT_NEAR(frequency(v, OUT / 2 + 200, OUT - 500), 880.0, 2.0);

    // A sample read at half speed plays its source an octave down.
    clear();
    gen(0, 3, freq(440), 0x8000);
    synth_node &reader = gen(1, 7, 1 << 18, 0x10000);
    reader.slots[2].input = 0;
    v = render();
    EXPECT_NEAR(frequency(v, 1000, OUT - 1000), 220.0, 0.5);
    EXPECT_NEAR(*std::max_element(v.begin() + 1000, v.end() - 1000), 32767, 100);

    // Clamp and quantise: 0x6000 above, -0x4000 below, steps of 0x4000 / (16 / 4).
    clear();
    gen(0, 3, freq(50), 0x10000);
    synth_node &q = filter(1, 3, 0);
    q.slots[1].base = 0x6000;
    q.slots[2].base = -0x4000;
    q.slots[3].base = 16;
    v = render();
    EXPECT_EQ(*std::max_element(v.begin(), v.end()), 0x6000);
    EXPECT_EQ(*std::min_element(v.begin(), v.end()), -0x4000);
    const auto on_step = std::count_if(v.begin() + 300, v.end() - 300, [](int16_t x) { return x % 0x1000 == 0; });
    EXPECT_GT(double(on_step) / (OUT - 600), 0.9);
    std::vector<int16_t> levels(v.begin() + 300, v.end() - 300);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    EXPECT_TRUE(std::count(levels.begin(), levels.end(), 0x1000) && std::count(levels.begin(), levels.end(), 0x2000));

    // Echo: one cycle of a 220.5 Hz sine (100 output samples, the phase stops after it), a tap
    // 2000 internal samples (500 output samples) later at half the level.
    clear();
    gen(0, 3, freq(220.5), 0x8000, 0);
    synth_node &echo = filter(1, 2, 0);
    echo.slots[1].base = 4000; // halved: 2000
    echo.slots[2].base = 0x8000;
    echo.slots[3].base = 2;
    v = render();
    for (int i = 110; i < 500; i++)
        ASSERT_LT(std::abs(v[size_t(i)]), 60) << i;
    int start = 500;
    while (start < 700 && std::abs(v[size_t(start)]) < 1000)
        start++;
    EXPECT_GE(start, 500);
    EXPECT_LE(start, 503);
    const double gain = *std::max_element(v.begin() + 500, v.begin() + 600) / 32767.0;
    EXPECT_NEAR(gain, 0.5, 0.01);
    for (int i = 610; i < OUT; i++)
        ASSERT_LT(std::abs(v[size_t(i)]), 60) << i;
}

TEST_F(SynthTest, FilterResponseAtTwoFrequencies) {
    // One-pole low pass a = 0.875 a + 0.125 y (p1 = 0.5), and the high pass
    // y = 0.75 (x - x' + y') (p2 = 1.0), at the internal rate of 88200 Hz.
    const auto low = [](double w) { return 0.125 / std::abs(1.0 - 0.875 * std::polar(1.0, -w)); };
    const auto high = [](double w) {
        return 0.75 * std::abs(1.0 - std::polar(1.0, -w)) / std::abs(1.0 - 0.75 * std::polar(1.0, -w));
    };
    struct row {
        const char *name;
        int32_t p1, p2;
        std::function<double(double)> response;
    };
    const row rows[] = {{"low pass", 0x8000, 0, low}, {"high pass", 0x10000, 0x10000, high}};
    for (const row &r : rows)
        for (double hz : {440.0, 5000.0}) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(hz));
            clear();
            gen(0, 3, freq(hz), 0x4000);
            const auto plain = render();
            synth_node &f = filter(1, 1, 0);
            f.slots[1].base = r.p1;
            f.slots[2].base = r.p2;
            const auto filtered = render();
            const double measured = rms(filtered, OUT / 2, OUT - 300) / rms(plain, OUT / 2, OUT - 300);
            EXPECT_NEAR(measured, r.response(2 * M_PI * hz / INTERNAL), 0.02);
        }
    EXPECT_NEAR(low(2 * M_PI * 440 / INTERNAL), 0.97, 0.01);
    EXPECT_NEAR(low(2 * M_PI * 5000 / INTERNAL), 0.35, 0.01);
}

TEST_F(SynthTest, MixAndLoop) {
    gen(0, 3, freq(440), 0x4000);
    gen(1, 3, freq(660), 0x4000);
    const auto both = [&](int loop) {
        synth_node &m = filter(2, 4, 0);
        m.slots[0].mode = 1;
        m.slots[1].input = 1;
        m.slots[1].mode = 1;
        m.slots[4].base = 0x10000;
        m.slots[6].base = loop;
        return render();
    };
    const auto mixed = both(0);
    s->nodes[2].kind = 0;
    s->nodes[1].kind = 0;
    const auto a = render();
    s->nodes[1].kind = 1;
    s->nodes[0].kind = 0;
    const auto b = render();
    for (int i = 0; i < OUT; i++)
        ASSERT_NEAR(mixed[size_t(i)], a[size_t(i)] + b[size_t(i)], 2) << i;

    // Loopable: no fade at the ends and the two halves are one.
    s->nodes[0].kind = 1;
    const auto looped = both(1);
    for (int i = 0; i < OUT / 2; i++)
        ASSERT_EQ(looped[size_t(i)], looped[size_t(i + OUT / 2)]) << i;
    EXPECT_NE(looped[size_t(OUT / 4)], 0);
}

TEST_F(SynthTest, WholeAndSlicedRendersAreIdentical) {
    // Noise of both kinds, a wavetable, a filter and a mix: everything that draws random numbers.
    gen(0, 4, freq(60), 0x8000).slots[2].base = 1; // a random walk (slow: faster walks decay to 0)
    gen(1, 4, freq(2000), 0x8000);
    synth_node &w = gen(2, 5, freq(110), 0x8000);
    for (int i = 0; i < 16; i++)
        w.name[i] = char(i * 15 - 120);
    w.name_length = 16;
    synth_node &f = filter(3, 1, 0);
    f.slots[1].base = 0x6000;
    synth_node &m = filter(4, 4, 3);
    m.slots[0].mode = 1;
    m.slots[1].input = 1;
    m.slots[1].mode = 1;
    m.slots[2].input = 2;
    m.slots[2].mode = 1;
    m.slots[4].base = 0x8000;
    s->seed = 1234;
    const auto whole = render();
    EXPECT_GT(rms(whole, 0, OUT), 1000);

    vemo_srand(99);
    const uint32_t before = vemo_rand();
    vemo_srand(99);
    csound *sliced = vemo_create_sound(OUT, 16);
    s->generating = 1;
    s->next_node = 0;
    int slices = 0;
    while (s->generating) {
        vemo_synth_generate_slice(s, sliced, 0);
        slices++;
    }
    EXPECT_EQ(slices, 32);
    // The main sequence is untouched by the rendering.
    EXPECT_EQ(vemo_rand(), before);
    EXPECT_EQ(std::memcmp(sliced->data, s->sound->data, size_t(OUT) * 2), 0);
    vemo_destroy_sound(sliced);
    // Rendering again gives the same sound.
    EXPECT_EQ(render(), whole);
}

TEST_F(SynthTest, EmptyAndSelfNamingPatches) {
    // Nothing to render: the sound is left as it was.
    csound *mine = vemo_create_sound(OUT, 16);
    reinterpret_cast<int16_t *>(mine->data)[5] = 77;
    vemo_synth_generate(s, mine, 0);
    EXPECT_EQ(s->out_node, -1);
    EXPECT_EQ(reinterpret_cast<int16_t *>(mine->data)[5], 77);

    // Nodes that name themselves or each other end.
    synth_node &a = gen(0, 3, 0, 0x8000);
    a.slots[0].mode = 1;
    a.slots[0].input = 1;
    synth_node &b = filter(1, 3, 0);
    b.slots[1].base = 0x7fff;
    b.slots[2].base = -0x7fff;
    b.slots[5].input = 1;
    vemo_synth_generate(s, mine, 1);
    EXPECT_EQ(s->out_node, 0); // node 1 was evaluated for node 0

    EXPECT_TRUE(s->nodes[0].output && s->nodes[1].output); // kept (keep flag)
    // A sound shorter than the synth's output gets what fits.
    csound *short_sound = vemo_create_sound(10, 16);
    vemo_synth_generate(s, short_sound, 0);
    EXPECT_FALSE(s->nodes[0].output);
    vemo_destroy_sound(short_sound);
    vemo_destroy_sound(mine);
}

TEST(SynthMaths, ProductOfHalves) {
    for (int32_t a : {0, 1, -1, 0x10000, -0x18000, 0x7fffffff, INT32_MIN})
        for (int32_t b : {0, 3, -7, 0x8000, 0x7fffffff, INT32_MIN})
            EXPECT_EQ(fmul_i(a, b), vemo_fmul(a, b)) << a << " " << b;
}

} // namespace
