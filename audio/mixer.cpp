// The mixer: audio start-up and shutdown, and the device callback that lets all channels render,
// sums them pairwise with a soft clip, applies the master volume, hands the buffer to the device,
// calls the post-mix function and feeds a running recording.
#include <cstring>

#include "audio/audio.h"
#include "audio/engine.h"
#include "audio/xm.h"

#include "framework/config.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/log.h"

void audio_record_samples(const int16_t *samples, int n);

namespace {

// xorshift32: the audio thread's own sequence, never the main thread's generator.
uint32_t random_state = 0x2545f491u;

} // namespace

uint32_t audio_random(uint32_t n) {
    if (n == 0) return 0;
    uint32_t x = random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_state = x;
    return x % n;
}

void audio_random_seed(uint32_t seed) { random_state = seed ? seed : 0x2545f491u; }

int audio_now() { return audio.clock ? audio.clock() : vemo_get_time(); }

int vemo_sound_init(int rate, int channels) {
    {
        vemo_audio_lock_scope lock;
        for (mixer_channel &c : ms0)
            c = mixer_channel{};
        xm_player_reset();
    }
    vemo_debugf("vemo_sound_init mix_buffer_size: %d\n", cconfig.mix_buffer_size);
    if (cconfig.headless) return 0;
    vemo_state.requested_rate = rate;
    vemo_state.requested_channels = channels;
    const int result = vemo_sound_init_plat(rate, channels);
    if (result != 0) vemo_state.requested_rate = vemo_state.requested_channels = 0;
    return result;
}

void vemo_sound_exit() { vemo_sound_exit_plat(); }

void vemo_set_post_mix_func(void (*func)(int16_t *buffer, int samples, int bytes)) {
    vemo_audio_lock_scope lock;
    audio.post_mix = func;
}

void mix_down(int16_t *dst, const int16_t *src, int count) {
    for (int i = 0; i < count; i++)
        dst[i] = audio_softclip(int32_t(dst[i]) + src[i]);
}

namespace {

// Mixes n samples (at most one channel buffer) into channel 0's buffer.
void mix_piece(int n) {
    audio.advanced_pattern = 0;
    for (mixer_channel &c : ms0)
        update_mix_channel(c, n);
    if (audio.advanced_pattern) audio.music_pattern_count++;
    int count = MIXER_CHANNELS;
    if (ruma7_shared_load(audio.console_mode)) {
        // An sfx on a console channel silences the music column under it.
        for (int i = 0; i < 4; i++)
            if (ms0[i].sfx) std::memset(ms0[i + 4].out, 0, sizeof ms0[i + 4].out);
        count = 8;
    }
    for (int s = 2; s <= count; s *= 2)
        for (int k = 0; k * s < count; k++)
            mix_down(ms0[k * s].out, ms0[k * s + s / 2].out, n);
    const int32_t volume = ruma7_shared_load(cconfig.sound_volume);
    if (volume != 256)
        for (int i = 0; i < n; i++)
            ms0[0].out[i] = int16_t((volume * ms0[0].out[i]) >> 8);
    mix_in_xm(ms0[0].out, n);
}

} // namespace

void vemo_mixer_callback_0(void *, uint8_t *buffer, int length) {
    if (length <= 0) return;
    // Headless (no channel count) counts as mono.
    const int chans = vemo_state.requested_channels > 0 ? vemo_state.requested_channels : 1;
    const int n = length / (2 * chans);
    // Larger requests than the channel buffers are mixed in pieces that fit them.
    for (int done = 0; done < n;) {
        const int k = n - done < CHANNEL_BUFFER_SAMPLES ? n - done : CHANNEL_BUFFER_SAMPLES;
        audio.last_callback_len = k * 2 * chans;
        mix_piece(k);
        std::memcpy(buffer + size_t(done) * 2, ms0[0].out, size_t(k) * 2);
        done += k;
    }
    // Beyond the n mono samples (a request of several channels) the buffer is silent.
    if (length - n * 2 > 0) std::memset(buffer + size_t(n) * 2, 0, size_t(length - n * 2));
    int16_t *samples = reinterpret_cast<int16_t *>(buffer);
    if (audio.post_mix) audio.post_mix(samples, length / 2, length);
    if (vemo_state.requested_channels == 1 && ruma7_shared_load(audio.recording)) audio_record_samples(samples, n);
}

void vemo_mixer_callback(void *userdata, uint8_t *buffer, int length) {
    if (length <= 0) return;
    if (vemo_state.paused || ruma7_shared_load(audio.audio_suspended) || ruma7_shared_load(audio.exporting) ||
        vemo_state.obtained_rate != vemo_state.requested_rate ||
        vemo_state.obtained_channels != vemo_state.requested_channels) {
        std::memset(buffer, 0, size_t(length));
        return;
    }
    vemo_mixer_callback_0(userdata, buffer, length);
}
