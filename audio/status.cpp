// What the mixer plays, asked by the main thread, and audio recording.
#include <cstring>

#include "audio/audio.h"
#include "audio/engine.h"
#include "audio/xm.h"

#include "framework/file.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"

namespace {

// The one record that vemo_get_ruma7_mixer_state returns a pointer to; the next call overwrites
// it.
mixer_state_record hist0;
// Created by the first vemo_audio_rec and reused by later ones. It stays owned here, also after
// vemo_audio_end has returned it.
vemo_file *record_buffer;

} // namespace

// Picks the history entry of a channel that matches time_ms. The result is not null: a bad channel
// or an empty history gives the blank record.
const mixer_state_record *vemo_get_ruma7_mixer_state(int channel, int time_ms) {
    vemo_audio_lock_scope lock;
    hist0 = mixer_state_record{};
    hist0.pattern = 0;
    // -1 asks for the music channel with the most ticks played; on a tie the higher channel wins.
    // If there is none, best stays -1 and the range check below returns the blank record.
    if (channel == -1) {
        int best = -1;
        for (int i = 0; i < MIXER_CHANNELS; i++)
            if (ms0[i].sfx && ms0[i].music && (best < 0 || ms0[i].ticks_played >= ms0[best].ticks_played)) best = i;
        channel = best;
    }
    if (channel < 0 || channel >= MIXER_CHANNELS) return &hist0;
    const mixer_channel &c = ms0[channel];
    if (c.hist_count < 1) return &hist0;
    const int32_t chans = vemo_state.requested_channels;
    const int32_t div = 2 * (chans > 0 ? chans : 1); // headless counts as mono
    const int32_t rate = vemo_state.requested_rate;
    // Milliseconds covered by the last mixed piece: 1024 mono bytes at 22050 Hz are 512 samples,
    // so 23. A rate of 0 gives 0, and the first entry is used.
    const int64_t d = rate ? int64_t(audio.last_callback_len / div) * 1000 / rate : 0;
    int64_t k = 0;
    if (d != 0) {
        int64_t dt = int64_t(time_ms) - c.hist_time;
        if (dt < 0) dt = 0;
        // Spreads the entries evenly over that time: 12 ms into 23 with 5 entries gives 12 * 4 /
        // 23 = 2. Times before or after the piece are held at its first or last entry.
        k = dt * (c.hist_count - 1) / d;
        if (k > c.hist_count - 1) k = c.hist_count - 1;
    }
    hist0 = c.hist[k];
    return &hist0;
}

int vemo_get_ruma7_song_ticks() {
    vemo_audio_lock_scope lock;
    int best = 0;
    for (const mixer_channel &c : ms0)
        if (c.sfx && c.music && c.tick > best) best = c.tick;
    return best;
}

// The first channel with music and a cart decides for the song; if its pattern is -1, the xm
// player is asked. Export calls this with the audio lock already held, so the lock is taken twice
// by one thread.
int vemo_music_is_playing() {
    vemo_audio_lock_scope lock;
    for (const mixer_channel &c : ms0)
        if (c.music && c.cart) {
            if (c.pattern != -1) return 1;
            break;
        }
    return vemo_xm_music_is_playing();
}

// The note is the tick divided by the speed: tick 25 at speed 8 is note 3.
int vemo_get_sfx_playing_note(const sfx_record *sfx) {
    if (!sfx) return -1;
    vemo_audio_lock_scope lock;
    for (const mixer_channel &c : ms0)
        if (c.sfx == sfx) return c.tick / audio_sfx_speed(sfx);
    return -1;
}

// The lock covers just the read; the channel may have moved on by the time the caller compares the
// pointer.
const sfx_record *vemo_get_ruma7_channel_sfx(int channel) {
    if (channel < 0 || channel >= MIXER_CHANNELS) return nullptr;
    vemo_audio_lock_scope lock;
    return ms0[channel].sfx;
}

int vemo_sfx_is_playing(const sfx_record *sfx) {
    vemo_audio_lock_scope lock;
    for (const mixer_channel &c : ms0)
        if (c.sfx && c.sfx == sfx) return 1;
    return 0;
}

// Returns the pattern and not a flag: 0 is a playing song, -1 is none. A null cart matches any
// song.
int vemo_ruma7_song_is_playing(const ruma7_cart *cart) {
    vemo_audio_lock_scope lock;
    for (const mixer_channel &c : ms0)
        if (c.music && (!cart || c.cart == cart)) return c.pattern;
    return -1;
}

int vemo_any_sound_is_playing() {
    vemo_audio_lock_scope lock;
    for (const mixer_channel &c : ms0)
        if (c.sfx || c.sound) return 1;
    return 0;
}

int vemo_music_pattern() {
    vemo_audio_lock_scope lock;
    return audio.music_pattern;
}

int vemo_music_pattern_count() {
    vemo_audio_lock_scope lock;
    return audio.music_pattern_count;
}

void vemo_audio_rec() {
    vemo_audio_lock_scope lock;
    // The whole capacity up front: the audio thread then never grows the buffer.
    if (!record_buffer) record_buffer = vemo_create_buffer(AUDIO_RECORD_MAX_BYTES);
    if (!record_buffer) return;
    // Starting again during a recording drops what was recorded so far.
    vemo_clear_buffer(record_buffer);
    audio.recording = 1;
}

// The returned buffer keeps its samples until the next vemo_audio_rec clears it.
vemo_file *vemo_audio_end() {
    vemo_audio_lock_scope lock;
    if (!audio.recording) return nullptr;
    audio.recording = 0;
    return record_buffer;
}

// Called by the mixer with the output of one callback: appends what still fits under the cap.
// A full recording takes no more samples but stays running, so that vemo_audio_end returns it.
void audio_record_samples(const int16_t *samples, int n) {
    if (!audio.recording || !record_buffer) return;
    // Counted in whole samples: 10 bytes left make room for 5.
    const int room = (AUDIO_RECORD_MAX_BYTES - record_buffer->size) / 2;
    const int k = n < room ? n : room;
    if (k > 0) vemo_fwrite_int16s(samples, k, record_buffer);
}
