// Starting, stopping and releasing sound effects and music on the mixer channels, the music fade
// and the volumes. Main thread only; every change of a channel is made under the audio lock.
#include "audio/audio.h"
#include "audio/engine.h"
#include "audio/xm.h"

#include "cart/cart.h"
#include "framework/config.h"
#include "framework/host.h"
#include "framework/sound_item.h"
#include "hardware/console_state.h"

mixer_channel ms0[MIXER_CHANNELS];
audio_engine audio;

void vemo_lock_audio() { vemo_lock_audio_plat(); }
void vemo_unlock_audio() { vemo_unlock_audio_plat(); }

namespace {


// Console mode: the first pass that finds a channel among 0-3 wins.
int choose_console_channel() {
    // Bit i of the mask reserves channel i for music. The passes grow less strict: first a channel
    // whose partner i + 4 is also free, then an unreserved one whose partner has at most a silent
    // music column, then any free unreserved one.
    const int mask = ruma7_shared_load(pstate.music_channel_mask);
    for (int i = 0; i < 4; i++)
        if (mixer_channel_free(ms0[i]) && mixer_channel_free(ms0[i + 4])) return i;
    for (int i = 0; i < 4; i++)
        if (mixer_channel_free(ms0[i]) && !ms0[i + 4].sound && !ms0[i + 4].sfx && !(mask >> i & 1)) return i;
    for (int i = 0; i < 4; i++)
        if (mixer_channel_free(ms0[i]) && !(mask >> i & 1)) return i;
    // Steal the slowest-speed-valued sfx (smallest speed); the highest channel among equals.
    int best = -1;
    for (int i = 0; i < 4; i++) {
        const mixer_channel &c = ms0[i];
        if (!c.sfx) continue;
        const mixer_channel &m = ms0[i + 4];
        // A reserved channel can be stolen only while its partner is idle. With speeds 16, 8, 8
        // and 20 and nothing reserved, channel 2 is taken. The result is -1 when no channel
        // qualifies.
        if ((mask >> i & 1) && (m.sound || m.sfx || m.music)) continue;
        if (best < 0 || ruma7_shared_load(c.sfx->speed) <= ruma7_shared_load(ms0[best].sfx->speed)) best = i;
    }
    return best;
}

int choose_other_channel() {
    for (int i = 8; i < 16; i++)
        if (mixer_channel_free(ms0[i])) return i;
    // Channels with music, or with only a PCM sound, are never taken. The strict comparison keeps
    // the lowest channel among equal speeds, the opposite of the console rule.
    int best = -1;
    for (int i = 8; i < 16; i++) {
        const mixer_channel &c = ms0[i];
        if (!c.sfx || c.music) continue;
        if (best < 0 || ruma7_shared_load(c.sfx->speed) < ruma7_shared_load(ms0[best].sfx->speed)) best = i;
    }
    return best;
}

} // namespace

// Callers hold the audio lock or run on the audio thread. The pattern and ticks_left keep their
// old values, but no pattern can advance from them because that also needs music and cart.
void audio_clear_channel(mixer_channel &c) {
    c.sound = nullptr;
    c.cart = nullptr;
    c.sfx = nullptr;
    c.loop = 0;
    c.ticks_played = 0;
    c.music = 0;
}

int vemo_play_sfx_ex(const sfx_record *sfx, int offset, int length, ruma7_cart *cart, int channel) {
    if (channel < -1 || channel > 15) return -1;
    // Taken before the channel is chosen, so the audio thread cannot change the channels between
    // the choice and the start.
    vemo_audio_lock_scope lock;
    if (!sfx) {
        if (channel >= 0)
            audio_clear_channel(ms0[channel]);
        else
            for (int i = 0; i < (audio.console_mode ? 4 : MIXER_CHANNELS); i++)
                audio_clear_channel(ms0[i]);
        return -1;
    }
    if (channel < 0) channel = audio.console_mode ? choose_console_channel() : choose_other_channel();
    if (channel < 0) return -1;
    mixer_channel &c = ms0[channel];
    const int32_t d = audio_sfx_speed(sfx);
    // Wrapping products: offsets and lengths come from scripts unchecked.
    c.tick = int32_t(uint32_t(offset) * uint32_t(d));
    c.sfx = sfx;
    c.music = 0;
    // At speed 16 a length of 2 gives 32 ticks. Length 0 gives -d, a count that starts below the 0
    // that would end the sound.
    c.ticks_left = length ? int32_t(uint32_t(length) * uint32_t(d)) : -d;
    c.ticks_played = 0;
    c.loop = 1;
    c.cart = cart;
    c.chan = channel & 3;
    return channel;
}

int vemo_play_sfx(const sfx_record *sfx, ruma7_cart *cart) {
    if (!sfx) {
        vemo_stop_sfx(nullptr);
        return -1;
    }
    vemo_audio_lock_scope lock;
    // Frees the channel the effect was on, which can then be chosen again. The lock is recursive,
    // so the nested calls keep it held and no callback runs between stop and start.
    vemo_stop_sfx(sfx);
    // Derives the length in notes. A loop_start of 12 with loop_end 0 means 12 notes, and a real
    // loop passes -1, which becomes a negative tick count and so sets no limit. Other effects get
    // 32 notes.
    const int32_t ls = ruma7_shared_load(sfx->loop_start), le = ruma7_shared_load(sfx->loop_end);
    int length;
    if (ls & 0x80)
        length = 0;
    else if (le != 0 || ls <= 0)
        length = ls < le ? -1 : 32;
    else
        length = ls;
    return vemo_play_sfx_ex(sfx, 0, length, cart, -1);
}

void vemo_stop_sfx(const sfx_record *sfx) {
    vemo_audio_lock_scope lock;
    for (mixer_channel &c : ms0)
        if (sfx ? c.sfx == sfx : !c.music) audio_clear_channel(c);
}

void vemo_release_looping_ruma7_channel(int channel) {
    if (channel < -1 || channel > 15) return;
    vemo_audio_lock_scope lock;
    // Only stops mix_sfx_tick from jumping back; the sound goes on from its current tick. The next
    // vemo_play_sfx_ex on the channel sets the flag again.
    for (int i = 0; i < MIXER_CHANNELS; i++)
        if (channel < 0 || channel == i) ms0[i].loop = 0;
}

void vemo_stop_ruma7_song(const ruma7_cart *cart) {
    vemo_audio_lock_scope lock;
    for (mixer_channel &c : ms0)
        if (c.music && (!cart || c.cart == cart)) audio_clear_channel(c);
}

void vemo_stop_all_sounds() {
    vemo_audio_lock_scope lock;
    for (mixer_channel &c : ms0)
        audio_clear_channel(c);
}

void ruma7_stop_cart_sounds(ruma7_cart *cart) {
    if (!cart) return;
    vemo_audio_lock_scope lock;
    // Channels hold pointers into the cart, so none may remain when it is freed. Music goes first
    // because a silent column has no sfx and would not be found by the loop below. One lock spans
    // both steps, so no channel can move on to another of the cart's effects in between.
    vemo_stop_ruma7_song(cart);
    for (const sfx_record &s : cart->sfx)
        vemo_stop_sfx(&s);
}

void vemo_play_ruma7_song(ruma7_cart *cart, int pattern, int fade_ms) {
    vemo_audio_lock_scope lock;
    // Happens before the pattern is checked, so a pattern outside 0-63, or one of length 0, still
    // ends this cart's current song.
    vemo_stop_ruma7_song(cart);
    if (!cart || pattern < 0 || pattern > 63) return;
    int32_t cols[4];
    for (int i = 0; i < 4; i++)
        cols[i] = ruma7_shared_load(cart->music[pattern][i]);
    const int32_t len = get_pattern_ticks_length(cart, cols);
    if (len == 0) return;
    audio.music_pattern_count = 0;
    audio.music_pattern = pattern;
    for (int i = 0; i < 4; i++) {
        const int32_t v = cols[i];
        // The index is clamped because a null sfx would be a request to stop. An explicit channel
        // is returned as given, so ch is i + 4. The fields below must be set after this call,
        // which resets music and sets its own ticks_left.
        const int ch = vemo_play_sfx_ex(&cart->sfx[v < 0 ? 0 : v > 63 ? 63 : v], 0, 32, cart, i + 4);
        mixer_channel &c = ms0[ch];
        if (v > 63) c.sfx = nullptr; // a silent column still sequences
        c.pattern = pattern;
        c.music = 1;
        c.cart = cart;
        c.chan = i;
        c.hist_count = 0;
        // All four channels get the same count, so they reach the next pattern on the same tick. A
        // 32-note pattern at speed 16 lasts 512 ticks, about 4.2 seconds.
        c.ticks_left = len;
    }
    audio.fade_len = fade_ms;
    audio.fade0 = 0;
    audio.fade1 = 0x10000;
    audio.fade_start_t = audio_now();
    vemo_update_music_fading();
}

void cmusic_stop(cmusic *, int fade_ms) {
    // Starts from the current level rather than full, so stopping halfway through a fade-in causes
    // no jump in loudness.
    audio.fade0 = audio.fade_vol;
    audio.fade1 = 0;
    audio.fade_start_t = audio_now();
    audio.fade_len = fade_ms;
    vemo_update_music_fading();
}

void vemo_update_music_fading() {
    vemo_audio_lock_scope lock;
    const int32_t now = audio_now();
    int32_t vol = audio.fade_vol;
    // The target has been reached. At level 0 this stops any music still sequencing, so a new song
    // must set fade1 before the next update.
    if (vol == audio.fade1) {
        if (vol == 0) vemo_stop_ruma7_song(nullptr);
        return;
    }
    const int64_t elapsed = int64_t(now) - audio.fade_start_t;
    // Interpolates linearly between the two levels: 250 ms into a 1000 ms fade from 0 to 0x10000
    // gives 16384. A zero or negative length, or an elapsed time past the end, falls through to
    // the target level at once.
    if (audio.fade_len != 0 && elapsed < audio.fade_len) {
        // 64-bit: the products of a long fade pass 32 bits.
        const int64_t v = (elapsed * audio.fade1 + (int64_t(audio.fade_len) - elapsed) * audio.fade0) / audio.fade_len;
        vol = int32_t(v < 0 ? 0 : v > 0x10000 ? 0x10000 : v);
        ruma7_shared_store(audio.fade_vol, vol);
        return;
    }
    ruma7_shared_store(audio.fade_vol, audio.fade1);
    if (audio.fade1 == 0) vemo_stop_ruma7_song(nullptr);
}

int vemo_music_get_fading_state() {
    vemo_audio_lock_scope lock;
    // The first music channel with a cart answers for all, since they share one fade. The
    // direction follows from the target: above 0 is a fade-in, 0 a fade-out.
    for (const mixer_channel &c : ms0)
        if (c.music && c.cart) {
            if (c.pattern == -1) break;
            if (audio.fade1 > 0) return audio.fade_vol < audio.fade1 ? 1 : 0;
            return audio.fade_vol > 0 ? 2 : 0;
        }
    // Otherwise XM music, while a music object plays.
    const int xm = vemo_xm_fading_state();
    return xm < 0 ? 0 : xm;
}

void vemo_set_sound_volume(int volume) {
    // Has no effect until sound is initialised, while the music volume below is stored either way.
    if (vemo_sound_inited) ruma7_shared_store(cconfig.sound_volume, volume);
}

void vemo_set_music_volume(int volume) { ruma7_shared_store(cconfig.music_volume, volume); }

void vemo_sound_detach(csound *sound, int channel) {
    if (!sound || channel < 0 || channel >= MIXER_CHANNELS) return;
    vemo_audio_lock_scope lock;
    // Checked under the lock because the audio thread clears a channel when its sound ends, and
    // the caller's channel number may by then belong to another sound, which must not be cut off.
    if (ms0[channel].sound == sound) {
        audio_clear_channel(ms0[channel]);
        sound->channel = -1;
    }
}
