// Sound objects and XM music on SDL's audio thread while the main thread starts, stops and
// destroys them (run under ThreadSanitizer by the tsan preset).
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio_fixture.h"

#include "audio/xm.h"
#include "framework/host.h"
#include "framework/mem.h"
#include "framework/services.h"
#include "framework/sound_item.h"

namespace {

// Sounds and a small hand-made module are churned on the main thread while an open SDL device
// pulls samples from the mixer. The post-mix hook adds each block's size to this counter, which is
// atomic because the hook runs on the audio thread and the test loop reads it. Sample values are
// not checked: the test passes when a second of sound, 22050 samples, has been delivered despite
// the changes.
std::atomic<int> mixed;

xm_module *small_module() {
    xm_module *m = vemo_create_xm();
    m->song_length = 2;
    m->orders[1] = 0;
    m->channels = 4;
    m->pattern_count = 1;
    m->instrument_count = 1;
    m->speed = 3;
    m->tempo = 125;
    m->patterns = static_cast<xm_pattern *>(vemo_calloc(sizeof(xm_pattern)));
    m->patterns[0].rows = 16;
    // One cell per row, moving across the four channels: row 5 goes to channel 1 with first value
    // 45 and last value 45. The largest last value, 15 * 9 = 135, still fits a byte.
    for (int r = 0; r < 16; r++)
        m->patterns[0].cells[r % 4][r] = {uint8_t(40 + r), 1, 0, uint8_t(r % 5), uint8_t(r * 9)};
    m->instruments = static_cast<xm_instrument *>(vemo_calloc(2 * sizeof(xm_instrument)));
    // The factor i makes the data of element 0 silent, while element 1 gets one sine period that
    // peaks at 20000 for k = 16.
    for (int i = 0; i < 2; i++) {
        xm_instrument &ins = m->instruments[i];
        ins.length = 64;
        // One sample more than length: the last, at k = 64, repeats the first, so the wave joins
        // up where it loops.
        ins.data = static_cast<int16_t *>(vemo_calloc(65 * 2));
        for (int k = 0; k <= 64; k++)
            ins.data[k] = int16_t(i * 20000 * std::sin(2 * M_PI * k / 64));
        ins.loop_length = 64;
        ins.type = 0x11;
        ins.volume = 64;
        ins.bits = 16;
    }
    return m;
}

struct DeviceMusicTest : AudioTest {
    void SetUp() override {
        AudioTest::SetUp();
        // Drops the base fixture's clock, which stands still unless a test moves it.
        audio.clock = nullptr;
        audio.console_mode = 0;
        vemo_install_services({.sound_detach = vemo_sound_detach, .mixer_callback = vemo_mixer_callback});
        cconfig.mix_buffer_size = 1024;
        cconfig.headless = 0;
    }
    void TearDown() override {
        // The device closes first, so that its thread is not mixing while the services and the
        // cart are taken away.
        vemo_sound_exit();
        vemo_install_services(vemo_services_default);
        AudioTest::TearDown();
    }
};

TEST_F(DeviceMusicTest, SoundsAndMusicWhileTheAudioThreadMixes) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    mixed = 0;
    vemo_set_post_mix_func([](int16_t *, int n, int) { mixed += n; });
    ASSERT_EQ(vemo_sound_init(22050, 1), 0);
    if (!vemo_sound_inited) GTEST_SKIP() << "no audio device";
    cmusic *music = vemo_create_music();
    music->module = small_module();
    csound *sounds[6] = {};
    // The round limit (ten seconds and more) only guards against a mixer that stopped.
    for (int round = 0; mixed < 22050 && round < 50000; round++) {
        const int k = round % 6;
        if (round % 3 == 0) {
            // The slots start out null, so the first round passes null here.
            vemo_destroy_sound(sounds[k]); // often while it plays
            sounds[k] = vemo_create_sound(50 + 37 * k, 16);
            auto *d = reinterpret_cast<int16_t *>(vemo_sound_lock(sounds[k]));
            for (int i = 0; i < sounds[k]->length; i++)
                d[i] = int16_t(i * 400 - 10000);
            vemo_sound_release(sounds[k]);
            sounds[k]->loop = k & 1;
        }
        // In round 3 this is slot 3, made just above; in round 1 it is slot 5, which is still
        // null.
        vemo_play_sound(sounds[(round * 5) % 6]);
        if (round % 4 == 1) vemo_stop_sound(sounds[(round / 4) % 6]);
        (void)vemo_sound_is_playing(sounds[k]);
        // The differing periods make the calls meet in changing combinations: round 0 plays, stops
        // and disables the music in one go, and round 117 starts it and at once asks for a stop.
        if (round % 9 == 0) cmusic_play(music, round % 50, round % 3, round & 1);
        if (round % 13 == 0) cmusic_stop(music, 40);
        if (round % 29 == 0) disable_music(music);
        vemo_update_music_fading();
        (void)vemo_music_is_playing();
        (void)vemo_music_get_fading_state();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_GE(mixed, 22050);
    // The music and the sounds go while the device is still open, so their destruction also runs
    // against the mixing thread.
    vemo_destroy_music(music);
    for (csound *s : sounds)
        vemo_destroy_sound(s);
    vemo_sound_exit();
    vemo_set_post_mix_func(nullptr);
}

} // namespace
