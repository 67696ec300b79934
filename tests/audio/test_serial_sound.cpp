// The serial sound channel in the mixer's output: a 440 Hz square wave queued as 8-bit samples
// and measured after the mixer, the smoothing step, the volume, suspension, a stream fed too
// slowly; and the ring fed on the main thread while SDL's audio thread plays it (run under
// ThreadSanitizer by the tsan preset).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "audio_fixture.h"

#include "framework/host.h"
#include "framework/services.h"
#include "hardware/memory.h"
#include "hardware/registers.h"
#include "hardware/serial.h"
#include "hardware/services.h"

namespace {

constexpr int STREAM_BUFFER = 0x4300; // where the tests put the bytes they queue

struct SerialSound : AudioTest {
    void SetUp() override {
        AudioTest::SetUp();
        pstate = console_state{};
        serial_destroy();
        console_install_services(console_services_default);
        vemo_set_post_mix_func(mix_serial_sound_buffer);
    }
    void TearDown() override {
        vemo_set_post_mix_func(nullptr);
        serial_destroy();
        console_install_services(console_services_default);
        AudioTest::TearDown();
    }
    // Queues the bytes through the sound channel as serial() does.
    static void queue(const std::vector<uint8_t> &bytes) {
        for (size_t i = 0; i < bytes.size(); i += 1024) {
            const size_t n = std::min<size_t>(1024, bytes.size() - i);
            std::copy_n(bytes.begin() + long(i), n, pstate.ram + STREAM_BUFFER);
            ASSERT_EQ(write_to_serial_channel(SERIAL_SOUND, STREAM_BUFFER, int(n * 8)), int(n * 8));
        }
    }
};

// One second of a square wave at 440 Hz in bytes of 5512.5 a second: high and low around 128.
std::vector<uint8_t> square_wave(int high, int low) {
    std::vector<uint8_t> bytes(5513);
    for (size_t k = 0; k < bytes.size(); k++) {
        const double phase = std::fmod(double(k) * 440.0 / 5512.5, 1.0);
        bytes[k] = uint8_t(phase < 0.5 ? high : low);
    }
    return bytes;
}

TEST_F(SerialSound, SquareWaveAt440HzReachesTheOutputAtItsLevel) {
    for (int volume : {256, 128}) {
        serial_destroy(); // the stream starts on a byte's first sample
        cconfig.sound_volume = volume;
        const std::vector<uint8_t> wave = square_wave(0xc0, 0x40);
        // Fed as a cart feeds it: a frame's worth of bytes while the ring runs low, 735 samples
        // (one frame at 30 fps) mixed in between.
        std::vector<int16_t> out;
        size_t fed = 0;
        while (out.size() < 24000) {
            if (fed < wave.size() && get_serial_sound_queued() < 400) {
                const size_t n = std::min<size_t>(400, wave.size() - fed);
                queue({wave.begin() + long(fed), wave.begin() + long(fed + n)});
                fed += n;
            }
            const std::vector<int16_t> piece = mix(735);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        ASSERT_EQ(fed, wave.size());
        EXPECT_EQ(get_serial_sound_queued(), 0);
        // Each byte lasts four samples at one of the two levels, with one half-way sample at
        // every step (from silence too); then silence. (A call that finds the ring empty adds
        // nothing, so the last byte may be cut at the end of a device buffer.)
        const int level = 64 * volume;
        const size_t end = wave.size() * 4;
        EXPECT_EQ(out[0], level / 2);
        size_t last = 0;
        for (size_t i = 0; i < out.size(); i++)
            if (out[i] != 0) last = i;
        EXPECT_GE(last, end - 4);
        EXPECT_LE(last, end);
        std::vector<size_t> rising;
        int halfway = 0;
        for (size_t i = 1; i < last; i++) {
            ASSERT_TRUE(out[i] == level || out[i] == -level || out[i] == 0) << i << ": " << out[i];
            halfway += out[i] == 0;
            if (out[i - 1] <= 0 && out[i] > 0) rising.push_back(i);
        }
        EXPECT_GE(halfway, int(2 * rising.size())) << volume;
        EXPECT_LE(halfway, int(2 * rising.size() + 1)) << volume;
        ASSERT_GT(rising.size(), 400u);
        const double hz = double(rising.size() - 1) * AUDIO_RATE / double(rising.back() - rising.front());
        EXPECT_NEAR(hz, 440.0, 4.4) << volume;
    }
}

TEST_F(SerialSound, SmoothingGivesOneHalfWaySample) {
    // Bit 5 of 0x5f36 as the bytes are queued, and after the first byte has played: either
    // written to memory with a frame end between (block writes bypass the register) or poked,
    // with no frame end or transfer before the rest plays. The mixer follows the bit as it mixes,
    // not as it was when they were queued or when the frame last ended.
    constexpr int N = int(COMPAT_NO_SMOOTHING);
    constexpr int16_t F = 127 * 256, H = F / 2;
    const std::vector<int16_t> smoothed{0, 0, 0, 0, H, F, F, F, H, 0}, raw{0, 0, 0, 0, F, F, F, F, 0, 0};
    struct {
        int queued, mixed;
        bool poked;
        const std::vector<int16_t> &expected;
    } cases[] = {{0, 0, false, smoothed}, {N, N, false, raw},  {N, 0, false, smoothed},
                 {0, N, false, raw},      {0, N, true, raw}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued << " then " << c.mixed << (c.poked ? " poked" : ""));
        serial_destroy(); // the ring and the byte playing start afresh
        pstate.ram[REG_COMPAT] = uint8_t(c.queued | 0x10); // the other bits do not matter
        queue({0x80, 0xff, 0x80});
        std::vector<int16_t> out = mix(4);
        if (c.poked) {
            ruma7_poke(&pstate, pstate.ram_cart, REG_COMPAT, c.mixed | 0x01);
        } else {
            pstate.ram[REG_COMPAT] = uint8_t(c.mixed | 0x01);
            serial_end_frame();
        }
        const std::vector<int16_t> rest = mix(6);
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(SerialSound, SuspendedOrSilentOutputLeavesTheRing) {
    queue(std::vector<uint8_t>(100, 0xf0));
    console_service.audio_suspended = [] { return 1; };
    EXPECT_EQ(mix(64), std::vector<int16_t>(64, 0));
    EXPECT_EQ(get_serial_sound_queued(), 100);
    console_service.audio_suspended = console_services_default.audio_suspended;
    // At volume 0 the bytes play on, silently.
    cconfig.sound_volume = 0;
    EXPECT_EQ(mix(64), std::vector<int16_t>(64, 0));
    EXPECT_EQ(get_serial_sound_queued(), 100 - 16);
    // A stream fed too slowly: what is queued plays, then silence, and the count stays at 0.
    cconfig.sound_volume = 256;
    const std::vector<int16_t> out = mix(1000);
    EXPECT_EQ(out[0], 0x70 * 256 / 2); // smoothed from the level of the silent bytes, 0
    EXPECT_EQ(out[(100 - 16) * 4 - 1], 0x70 * 256);
    EXPECT_EQ(out[(100 - 16) * 4 + 1], 0);
    EXPECT_EQ(get_serial_sound_queued(), 0);
    // The mix is clamped, the sum with the channels' output too.
    queue({0x00, 0x00});
    std::vector<int16_t> low(8, -30000);
    mix_serial_sound_buffer(low.data(), 8, 16);
    EXPECT_EQ(low, std::vector<int16_t>(8, -0x7fff));
}

// The ring between the threads: the main thread queues, resets and reads the count while the
// device's thread plays.
std::atomic<int> serial_samples_played;

TEST_F(SerialSound, MainThreadFeedsWhileTheAudioThreadPlays) {
    audio.clock = nullptr;
    vemo_install_services({.mixer_callback = vemo_mixer_callback});
    cconfig.mix_buffer_size = 256;
    cconfig.headless = 0;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    serial_samples_played = 0;
    vemo_set_post_mix_func([](int16_t *buffer, int samples, int bytes) {
        mix_serial_sound_buffer(buffer, samples, bytes);
        serial_samples_played += samples;
    });
    ASSERT_EQ(vemo_sound_init(22050, 1), 0);
    if (!vemo_sound_inited) GTEST_SKIP() << "no audio device";
    const std::vector<uint8_t> wave = square_wave(0xc0, 0x40);
    int lowest = SERIAL_SOUND_RING, highest = 0;
    // The round limit (30 seconds and more) only guards against a mixer that stopped.
    for (int round = 0; serial_samples_played < 22050 && round < 100000; round++) {
        const int n = 1 + round % 300;
        std::copy_n(wave.begin() + round % 5000, n, pstate.ram + STREAM_BUFFER);
        write_to_serial_channel(SERIAL_SOUND, STREAM_BUFFER, n * 8);
        const int queued = get_serial_sound_queued();
        lowest = std::min(lowest, queued);
        highest = std::max(highest, queued);
        if (round % 97 == 0) serial_init_runtime();
        if (round % 13 == 0) pstate.ram[REG_COMPAT] ^= uint8_t(COMPAT_NO_SMOOTHING);
        if (round % 7 == 0) serial_end_frame(); // hands the switch to the mixer
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_GE(serial_samples_played, 22050);
    vemo_sound_exit();
    vemo_install_services(vemo_services_default);
    EXPECT_GE(lowest, 0);
    EXPECT_LE(highest, SERIAL_SOUND_RING);
}

} // namespace
