// The channel tick engine: each channel renders its sound in ticks of 183 samples, cut into the
// pieces each callback asks for; note ticks, loops, the end of an sfx, pattern music, the
// register-driven filters, the reverb ring and the history that status queries read.
#include <algorithm>
#include <cstring>

#include "audio/engine.h"

#include "framework/lifecycle.h"
#include "hardware/console_state.h"
#include "hardware/registers.h"

namespace {

// Steps through unsigned arithmetic so that a counter started near the int32 limits by an
// unchecked script offset wraps instead of overflowing, which is undefined for signed integers.
int32_t inc(int32_t x) { return int32_t(uint32_t(x) + 1u); }
int32_t dec(int32_t x) { return int32_t(uint32_t(x) - 1u); }

void add_history(mixer_channel &c) {
    if (c.hist_count >= HISTORY_RECORDS) return;
    mixer_state_record &h = c.hist[c.hist_count++];
    h.tick = c.tick;
    h.ticks_played = c.ticks_played;
    h.sfx = c.sfx;
    // The speed is at least 1, so this never divides by zero; tick 50 at speed 16 is note 3.
    h.note = c.sfx ? c.tick / audio_sfx_speed(c.sfx) : 0;
    h.pattern = c.pattern;
    h.pattern_count = audio.music_pattern_count;
}

// Makes the next tick into tick_buf, with the register-driven filters, and rings it.
void make_tick(mixer_channel &c) {
    const int32_t chan = c.chan & 3;
    const int32_t F = c.sfx ? audio_load(c.sfx->filters) : 0, G = c.osc.inst_flags;
    // Above its three lowest bits the filter value packs base-3 digits: reverb has weight 3 and
    // damping weight 9. For example, 168 >> 3 is 21, giving reverb 21 / 3 % 3 = 1 and damp index
    // 21 / 9 % 3 = 2. The stronger of the sfx's and the instrument's setting wins.
    const int32_t rf = (F >> 3) / 3 % 3, rg = (G >> 3) / 3 % 3;
    int32_t rv = std::max(rf, rg);
    // Each register holds two nibbles, one bit per console channel: for channel 2, bit 2 forces
    // the strong form and bit 6 the light one. The light bit only raises a weaker setting.
    const int32_t reverb_bits = audio_register_bits(REG_AUDIO_REVERB);
    if (reverb_bits >> chan & 1) rv = 2;
    else if ((reverb_bits >> (chan + 4) & 1) && rv < 1) rv = 1;
    c.reverb_level = rv;

    static constexpr int32_t damp_map[3] = {0, 8, 12};
    int32_t damp = damp_map[std::max((F >> 3) / 9 % 3, (G >> 3) / 9 % 3)];
    const int32_t damp_bits = audio_register_bits(REG_AUDIO_DAMP);
    const bool strong = damp_bits >> chan & 1, light = damp_bits >> (chan + 4) & 1;
    if (light && damp < 8) damp = 8;
    if (strong) damp = light ? 15 : 12;
    c.damp_level = damp;

    // Must be read before mix_sfx_tick overwrites the buffer: the damping filter continues from
    // the last sample of the previous tick, so there is no jump at the tick boundary.
    const int32_t prev = c.tick_buf[TICK_SAMPLES - 1];
    mix_sfx_tick(c, c.tick_buf);

    const int32_t distort_bits = audio_register_bits(REG_AUDIO_DISTORT);
    if (distort_bits >> chan & 1) {
        // Strong distortion masks the magnitude, so both signs are cut alike: 0x1234 becomes
        // 0x1000 and -0x1234 becomes -0x1000.
        for (int16_t &x : c.tick_buf)
            x = int16_t(x >= 0 ? x & 0xf000 : -((-int32_t(x)) & 0xf000));
    } else if (distort_bits >> (chan + 4) & 1) {
        for (int16_t &x : c.tick_buf)
            x = int16_t(uint16_t(x) & 0xf007);
    }
    const int32_t B = c.damp_level;
    // A one-pole low-pass where a larger B keeps more of the previous output. With B = 12 and a
    // steady input of 1600 starting from 0, the output goes 400, 700 and so on. It runs after the
    // distortion and so softens its steps.
    if (B > 0) {
        int32_t y = prev;
        for (int16_t &x : c.tick_buf) {
            y = int16_t((y * B + x * (16 - B)) / 16);
            x = int16_t(y);
        }
    }
    c.buf_pos = 0;
    // The ring receives the tick after distortion and damping, so later echoes repeat the
    // processed sound.
    std::memcpy(c.reverb_ring[c.ring_pos & 7], c.tick_buf, sizeof c.tick_buf);
    c.ring_pos = (c.ring_pos + 1) & 7;
}

// The next pattern of a music channel whose pattern ended.
void advance_pattern(mixer_channel &c) {
    audio.advanced_pattern = 1;
    const int32_t flags = audio_load(c.cart->pattern_flags[c.pattern]);
    if (flags & 4) {
        c.pattern = -1;
        audio.music_pattern = -1;
        audio_clear_channel(c);
        return;
    }
    if (flags & 2) {
        // Walks back to the nearest earlier pattern with flag 1, or to pattern 0. If pattern 6 has
        // flag 2 and pattern 3 has flag 1, playback resumes at 3; a pattern with both flags
        // repeats itself.
        if (c.pattern != 0 && !(flags & 1)) {
            int p = c.pattern - 1;
            while (p > 0 && !(audio_load(c.cart->pattern_flags[p]) & 1))
                p--;
            c.pattern = p;
        }
        audio.music_pattern = c.pattern;
    } else {
        c.pattern++;
        audio.music_pattern = c.pattern;
        if (c.pattern > 63) {
            audio_clear_channel(c);
            return;
        }
    }
    int32_t cols[4];
    for (int i = 0; i < 4; i++)
        cols[i] = audio_load(c.cart->music[c.pattern][i]);
    if (cols[0] > 63 && cols[1] > 63 && cols[2] > 63 && cols[3] > 63) {
        audio_clear_channel(c);
        return;
    }
    const int32_t v = cols[c.chan & 3];
    // A column above 63 leaves the channel without an sfx but still marked as music, so it keeps
    // counting ticks and advances with the others.
    c.sfx = v >= 0 && v <= 63 ? &c.cart->sfx[v] : nullptr;
    c.tick = 0;
    c.ticks_played = 0;
    c.ticks_left = get_pattern_ticks_length(c.cart, cols);
}

// Whether a plain sfx that is not looping plays on after its tick; b is the next note.
bool sfx_plays_on(const mixer_channel &c, const sfx_record *S, int32_t b, int32_t d) {
    const int32_t ls = audio_load(S->loop_start), le = audio_load(S->loop_end);
    if (!(ls & 0x80) && ls < le) return true; // loops end only by length, stop or replacement
    // With no loop end, a positive loop_start serves as the length in notes. Bit 0x80 gives length
    // 0, so such an effect does not outlast its first tick.
    const int32_t L = (ls & 0x80) ? 0 : (le == 0 && ls > 0 ? ls : 32);
    if (b >= L) return false;
    if (b >= 0 && b <= 30 && (audio_load(S->notes[b].effect) & 7) == 1) return true;
    // With reverb on, silent trailing notes are not cut off, up to (d + 4) * 32 ticks, which is
    // 640 at speed 16. Without it, the effect ends once no volume is left in the remaining notes.
    if (c.reverb_level != 0 && c.tick < (d + 4) * 32) return true;
    for (int32_t i = std::max(b, 0); i < 32; i++)
        if (audio_load(S->notes[i].volume) & 7) return true;
    return false;
}

} // namespace

// The leftmost column that does not loop sets the length, since a loop has no end of its own; if
// all loop, the longest one does. A plain 32-note sfx at speed 8 gives 256 ticks. The result is 0
// when no column is usable.
int32_t get_pattern_ticks_length(const ruma7_cart *cart, const int32_t cols[4]) {
    const auto length = [&](const sfx_record &s) {
        const int32_t ls = audio_load(s.loop_start), le = audio_load(s.loop_end);
        return audio_sfx_speed(&s) * (le == 0 && ls > 0 ? ls : 32);
    };
    for (int i = 0; i < 4; i++) {
        if (cols[i] < 0 || cols[i] > 63) continue;
        const sfx_record &s = cart->sfx[cols[i]];
        const int32_t ls = audio_load(s.loop_start), le = audio_load(s.loop_end);
        if (!(ls & 0x80) && ls >= le) return length(s);
    }
    int32_t best = 0;
    for (int i = 0; i < 4; i++) {
        if (cols[i] < 0 || cols[i] > 63) continue;
        const sfx_record &s = cart->sfx[cols[i]];
        if (!(audio_load(s.loop_start) & 0x80)) best = std::max(best, length(s));
    }
    return best;
}

void mix_sfx_tick(mixer_channel &c, int16_t *buffer) {
    std::memset(buffer, 0, TICK_SAMPLES * sizeof *buffer);
    const sfx_record *S = c.sfx;
    if (S) {
        const int32_t d = audio_sfx_speed(S);
        const int32_t b = inc(c.tick) / d;
        const osc_state saved = c.osc;
        // On the first tick of a note, c.osc still holds the stored values of the note before, so
        // they must be saved before calculate_osc_state replaces them.
        if (c.tick % d == 0) {
            c.prev_pitch = c.osc.raw_pitch;
            c.prev_waveform = c.osc.raw_waveform;
            c.prev_volume = c.osc.raw_volume;
        }
        calculate_osc_state(c, c.osc);
        mix_osc_tick_new(c.osc, buffer, TICK_SAMPLES, c);
        // Cross-fade from the previous settings over 64 samples.
        int16_t ramp_buf[64] = {};
        osc_state old = saved;
        mix_osc_tick_new(old, ramp_buf, 64, c);
        // Sample 0 is entirely the old voice and sample 32 is half of each, which hides the click
        // of a sudden change.
        for (int i = 0; i < 64; i++)
            buffer[i] = int16_t(((64 - i) * ramp_buf[i] + i * buffer[i]) / 64);
        c.tick = inc(c.tick);
        c.ticks_left = dec(c.ticks_left);
        c.inst_tick = inc(c.inst_tick);
        c.ticks_played = inc(c.ticks_played);
        const int32_t ls = audio_load(S->loop_start), le = audio_load(S->loop_end);
        // With loop start 4, loop end 8 and speed 10, reaching tick 80 returns to tick 40.
        if (c.loop && !(ls & 0x80) && ls < le && c.tick >= le * d) c.tick = ls * d;
        if (!c.music) {
            // Only an exact 0 ends the sound, so a count that starts negative means no limit.
            // Music channels skip this block, as their sfx changes with the pattern.
            if (c.ticks_left == 0)
                c.sfx = nullptr;
            else if (!sfx_plays_on(c, S, b, d))
                c.sfx = nullptr;
        }
    } else {
        // After the sfx is gone, the last voice fades out over 64 samples. Setting its volume to 0
        // below makes this happen only once.
        if (c.osc.dx && c.osc.volume) {
            mix_osc_tick_new(c.osc, buffer, 64, c);
            for (int i = 0; i < 64; i++)
                buffer[i] = int16_t(buffer[i] * (64 - i) / 64);
        }
        c.tick = inc(c.tick);
        c.ticks_left = dec(c.ticks_left);
        c.ticks_played = inc(c.ticks_played);
        c.osc.volume = 0;
        c.inst_tick = 1;
    }
    if (c.cart && c.music && c.ticks_left == 0 && c.pattern >= 0 && c.pattern <= 63) advance_pattern(c);
}

void mix_sfx_channel(mixer_channel &c, int16_t *out, int n) {
    const int32_t chans = vemo_state.requested_channels, rate = vemo_state.requested_rate;
    const int32_t div = 2 * (chans > 0 ? chans : 1);
    const int64_t duration = rate > 0 ? int64_t(n) * 2 / div * 1000 / rate : 0;
    const int64_t now = audio_now();
    // Predicts the time from the previous callback and moves it a quarter of the way to the clock,
    // smoothing callback jitter. With a prediction of 1046 and a clock at 1050 the result is 1047.
    // It never falls more than 200 ms behind the clock.
    const int64_t t = (3 * (int64_t(c.hist_time) + duration) + now) / 4;
    c.hist_time = int32_t(t < now - 199 ? now - 200 : t);
    c.hist_count = 0;
    std::memset(c.hist, 0, sizeof c.hist);
    if (n >= 1) {
        // Samples left from the last callback are handed out first. A request for 1024 samples
        // from a fresh tick uses five ticks and 109 samples of a sixth, leaving 74 for next time.
        if (c.buf_pos >= TICK_SAMPLES || c.buf_pos < 0) {
            add_history(c);
            make_tick(c);
        }
        int done = 0;
        for (;;) {
            const int k = std::min(n - done, TICK_SAMPLES - c.buf_pos);
            std::memcpy(out + done, c.tick_buf + c.buf_pos, size_t(k) * sizeof *out);
            c.buf_pos += k;
            done += k;
            add_history(c);
            if (done >= n) break;
            make_tick(c);
        }
    }
    add_history(c);
}

void update_mix_channel(mixer_channel &c, int n) {
    std::memset(c.out, 0, sizeof c.out);
    if (n > CHANNEL_BUFFER_SAMPLES) n = CHANNEL_BUFFER_SAMPLES;
    if (audio_register_bits(REG_AUDIO_SPEED) >> (c.chan & 3) & 1) {
        // Half speed: each sample twice, stretched from the end so nothing is overwritten early.
        mix_sfx_channel(c, c.out, n / 2 + 1);
        for (int i = n - 1; i >= 0; i--)
            c.out[i] = c.out[i >> 1];
    } else {
        mix_sfx_channel(c, c.out, n);
    }
    // Comes last because a PCM sound is copied over the rendered samples, and so that half speed
    // does not stretch it.
    audio_mix_channel_sound(c, n);
}
