// The mixer inside a real SDL audio device: the boot cart's sound through SDL's "disk" driver,
// found sample for sample in the file it writes; and the callback on SDL's audio thread while
// the main thread starts and stops effects (run under ThreadSanitizer by the tsan preset).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio_fixture.h"
#include "../support/tempdir.h"

#include "cart/text_cart.h"
#include "framework/config.h"
#include "framework/host.h"
#include "framework/services.h"

namespace {

struct DeviceTest : AudioTest {
    void SetUp() override {
        AudioTest::SetUp();
        audio.clock = nullptr;
        vemo_install_services({.mixer_callback = vemo_mixer_callback,
                               .set_sound_volume = vemo_set_sound_volume,
                               .set_music_volume = vemo_set_music_volume});
        cconfig.mix_buffer_size = 1024;
        cconfig.headless = 0;
        cconfig.sound_volume = cconfig.music_volume = 256;
    }
    void TearDown() override {
        vemo_sound_exit();
        vemo_install_services(vemo_services_default);
        AudioTest::TearDown();
    }
    static void wait_for(const std::function<bool()> &done) {
        for (int i = 0; i < 3000 && !done(); i++) // at most 30 s: a guard against hangs
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

std::atomic<int> samples_out;

TEST_F(DeviceTest, BootSoundThroughTheDiskDriver) {
    ruma7_cart *boot = vemo_load_ruma7_cart(RUMA7_SOURCE_DIR "/assets/carts/boot.rk");
    ASSERT_TRUE(boot);
    // What the mixer makes of sound effect 0, rendered here first.
    audio_random_seed(7);
    vemo_play_sfx(&boot->sfx[0], boot);
    std::vector<int16_t> expected;
    for (int i = 0; i < 40; i++) {
        const auto piece = mix(1024);
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    vemo_stop_all_sounds();
    for (mixer_channel &c : ms0)
        c = mixer_channel{};
    ASSERT_GT(std::count_if(expected.begin(), expected.end(), [](int16_t x) { return x != 0; }), 10000);

    temp_dir dir;
    const std::string raw = dir.file("out.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    samples_out = 0;
    vemo_set_post_mix_func([](int16_t *, int n, int) { samples_out += n; });
    audio_random_seed(7);
    // The sound starts under the lock taken before the device opens, so the device's first
    // buffer holds its start.
    vemo_lock_audio();
    ASSERT_EQ(vemo_sound_init(22050, 1), 0);
    ASSERT_TRUE(vemo_sound_inited);
    vemo_play_sfx(&boot->sfx[0], boot);
    vemo_unlock_audio();
    wait_for([&] { return samples_out >= int(expected.size()); });
    vemo_sound_exit();
    vemo_set_post_mix_func(nullptr);
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    // SDL's disk driver writes silent buffers while the device is still paused after opening, so
    // the file may begin with silence that the mixer never made: compare from the first sound.
    const std::string bytes = dir.read("out.raw");
    std::vector<int16_t> file(bytes.size() / 2);
    std::memcpy(file.data(), bytes.data(), file.size() * 2);
    const auto sound = [](const std::vector<int16_t> &v) {
        return size_t(std::find_if(v.begin(), v.end(), [](int16_t x) { return x != 0; }) - v.begin());
    };
    const size_t from_file = sound(file), from_expected = sound(expected);
    ASSERT_GE(file.size() - from_file, expected.size() - from_expected);
    const std::vector<int16_t> got(file.begin() + long(from_file),
                                   file.begin() + long(from_file + expected.size() - from_expected));
    EXPECT_EQ(got, std::vector<int16_t>(expected.begin() + long(from_expected), expected.end()));
    vemo_destroy_ruma7_cart(boot);
}

TEST_F(DeviceTest, MainThreadPlaysWhileTheAudioThreadMixes) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    samples_out = 0;
    vemo_set_post_mix_func([](int16_t *, int n, int) { samples_out += n; });
    for (int i = 0; i < 8; i++)
        sfx(i, 1 + i, {{30 + i, i, 6, i}, {40, 6, 7, 1}, {20, 3, 5, 2}}, (i * 9) << 1 & 0xfe, 0, i % 3 ? 3 : 0);
    ASSERT_EQ(vemo_sound_init(22050, 1), 0);
    if (!vemo_sound_inited) GTEST_SKIP() << "no audio device";
    // Until the device has taken a second of sound; the round limit (ten seconds and more) only
    // guards against a mixer that stopped, as a busy machine runs the audio thread late.
    for (int round = 0; samples_out < 22050 && round < 50000; round++) {
        vemo_play_sfx_ex(&cart->sfx[round % 8], round % 5, round % 3, cart, -1);
        if (round % 7 == 0) vemo_stop_sfx(&cart->sfx[(round / 7) % 8]);
        if (round % 11 == 0) vemo_release_looping_ruma7_channel(-1);
        if (round % 13 == 0) vemo_play_ruma7_song(cart, round % 64, 100);
        if (round % 17 == 0) cmusic_stop(nullptr, 50);
        vemo_update_music_fading();
        // Sound data and registers change under the mixer's feet, as pokes do.
        ruma7_shared_store(cart->sfx[round % 8].speed, round % 32);
        ruma7_shared_store(pstate.audio_fx[round % 4], round & 0xff);
        (void)vemo_get_ruma7_mixer_state(round % 17 - 1, vemo_get_time());
        (void)vemo_music_is_playing();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_GE(samples_out, 22050);
    vemo_sound_exit();
    vemo_set_post_mix_func(nullptr);
}

} // namespace
