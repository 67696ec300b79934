// PCM sound objects on the mixer channels: starting one on a free channel of 8-15 (or in place of
// the shortest sound on 12-15), stopping it, the status calls, and the mixer's copy of a channel's
// sound over the samples the channel rendered.
#include <algorithm>
#include <cstring>

#include "audio/audio.h"
#include "audio/engine.h"

#include "framework/host.h"
#include "framework/sound_item.h"

namespace {


// Whole 16-bit samples the sound's block holds: its length, or less when its samples are narrower.
int32_t playable_samples(const csound *s) {
    if (!s->play_data || s->length <= 0 || s->bits <= 0) return 0;
    const int64_t bytes = csound_data_bytes(s->length, s->bits);
    return int32_t(std::min<int64_t>(s->length, bytes / 2));
}

int choose_sound_channel() {
    for (int i = 8; i < MIXER_CHANNELS; i++)
        if (mixer_channel_free(ms0[i])) return i;
    int best = -1;
    for (int i = 12; i < MIXER_CHANNELS; i++)
        if (ms0[i].sound && (best < 0 || ms0[i].sound->length < ms0[best].sound->length)) best = i;
    if (best < 0 || ms0[best].sound->loop) return -1;
    return best;
}

} // namespace

void vemo_stop_sound(csound *sound) {
    if (!sound || !vemo_sound_inited) return;
    vemo_audio_lock_scope lock;
    if (sound->channel >= 0 && sound->channel < MIXER_CHANNELS && ms0[sound->channel].sound == sound)
        audio_clear_channel(ms0[sound->channel]);
    sound->channel = -1;
}

void vemo_play_sound(csound *sound) {
    if (!sound || !vemo_sound_inited) return;
    vemo_audio_lock_scope lock;
    vemo_stop_sound(sound);
    const int ch = choose_sound_channel();
    if (ch < 0) return;
    sound->channel = ch;
    ms0[ch].sound = sound;
    ms0[ch].sound_pos = 0;
}

int vemo_sound_is_playing(const csound *sound) {
    if (!sound) return 0;
    vemo_audio_lock_scope lock;
    return sound->channel >= 0 && sound->channel < MIXER_CHANNELS && ms0[sound->channel].sound == sound;
}

int vemo_get_sound_position() { return 0; }
void vemo_set_sound_position(int) {}
int vemo_sound_status() { return 0; }

void csound_set_volume(csound *sound, int volume) {
    if (sound && vemo_sound_inited) sound->volume = volume;
}

void audio_mix_channel_sound(mixer_channel &c, int n) {
    const csound *s = c.sound;
    if (!s) return;
    const int32_t length = playable_samples(s);
    const auto *samples = reinterpret_cast<const uint8_t *>(s->play_data);
    int i = 0;
    while (i < n && c.sound_pos < length) {
        const int k = std::min(n - i, length - c.sound_pos);
        // The block need not be aligned for 16-bit reads.
        std::memcpy(c.out + i, samples + size_t(c.sound_pos) * 2, size_t(k) * 2);
        c.sound_pos += k;
        i += k;
        if (s->loop && c.sound_pos >= length) c.sound_pos = 0;
    }
    if (c.sound_pos >= length) {
        if (s->loop) c.sound_pos = 0;
        else audio_clear_channel(c);
    }
}
