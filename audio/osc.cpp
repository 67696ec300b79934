// The oscillators: a main and a half-weight second oscillator in nine waveforms, with the buzz,
// detune and noiz variants, then the reverb echo from the channel's ring of finished ticks.
#include <cstring>

#include "audio/engine.h"

namespace {

// Saturates, so a result outside the 16-bit range sticks at its end instead of flipping sign.
int16_t sat16(int64_t x) { return int16_t(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }
// Unlike sat16 this keeps the low 16 bits, so 0x8000 becomes -32768.
int32_t wrap16(int32_t x) { return int16_t(uint16_t(uint32_t(x))); }

// The shapes take a phase of 0 to 0xffff. This one runs from -12288 at 0 through 0 at 0x4000 to
// 12288 at 0x8000, then back down.
int32_t tri(int32_t x) { return x < 0x8000 ? (3 * x - 0xc000) / 4 : (0x24000 - 3 * x) / 4; }
// Climbs from 0 to about 24572 over seven eighths of the cycle and falls in the last eighth;
// callers subtract 12286 to centre it.
int32_t ramp(int32_t x) { return x < 0xe000 ? x * 6143 / 0x3800 : (0xffff - x) * 6143 / 2048; }
// Three parts triangle to one part centred ramp, so callers subtract nothing.
int32_t tri_buzz(int32_t x) {
    return (3 * ((x < 0x8000 ? x - 0x4000 : 0xc000 - x) * 3 / 4) + ramp(x) - 12286) / 4;
}
int32_t tilt_buzz(int32_t x) { return x < 0xf000 ? x * 6143 / 0x3c00 : (0xffff - x) * 6143 / 1024; }
int32_t saw_buzz(int32_t x) { return wrap16(x - 0x8000) / 4 + (x / 2 - 0x8000) / 4; }
// Two humps per cycle, the first up to 0x4000 and the second up to 10922, both starting from 0;
// callers subtract 8192.
int32_t organ(int32_t x) {
    if (x < 0x4000) return x;
    if (x < 0x8000) return 0x8000 - x;
    if (x < 0xc000) return (x - 0x8000) * 2 / 3;
    return (0x10000 - x) * 2 / 3;
}
// Interpolates between neighbouring entries of a 64-entry table, with entry 63 running into entry
// 0. With a = 100, b = 200 and frac = 512 the result is 150.
int32_t wt(const int32_t *w, int32_t index, int32_t frac) {
    const int32_t a = w[index & 63], b = w[(index + 1) & 63];
    return (a * 1024 + (b - a) * frac) >> 10;
}

void render_noise(osc_state &o, int16_t *buf, int count, int32_t v) {
    // The largest random step grows with dx. It is 0 up to dx = 49, where noise_value stops
    // wandering, and 12 at dx = 50.
    int32_t step = o.dx < 79 ? o.dx * 60 - 2988 : (o.dx + 140) * 8;
    if (step < 0) step = 0;
    int32_t g = 80;
    // The gain falls from 80 at pitch 48 to 64 from pitch 112 upwards.
    if (o.pitch_int >= 48) {
        const int32_t h = 2048 / (o.pitch_int + 16);
        g = h < 16 ? 64 : h + 48;
    }
    for (int i = 0; i < count; i++) {
        const uint32_t p = o.phase & 0xffff;
        // The walk moves on every second sample; subtracting step / 2 centres the draw around 0.
        if (o.noise_toggle == 0) o.noise_value += int32_t(audio_random(uint32_t(step))) - step / 2;
        o.noise_toggle ^= 1;
        int32_t u = o.noise_value;
        if (!o.buzz && o.crackle != 0 && int32_t(((p + 101) * (p + 317)) & 0x1fff) < (o.dx + 500) / 3)
            u += o.crackle * (int32_t(audio_random(12286)) - 6143) / 1792;
        // The clamped value, crackle included, is stored back, so the walk goes on from there.
        o.noise_value = u < -6143 ? -6143 : u > 6143 ? 6143 : u;
        buf[i] = sat16(int64_t(v) * g * (u >> 6) / 2048);
        o.phase = (o.phase + uint32_t(o.dx)) & 0xffff;
    }
}

void render_noiz(osc_state &o, int16_t *buf, int count, int32_t v) {
    // k is the number of samples from one random value to the next: 40 at pitch 24. Below pitch 0
    // it grows by 4 per semitone, and both formulas give 64 at pitch 0.
    int32_t k = 64 - (o.pitch >> 16);
    if (k < 1) k = 1;
    if (k >= 64) k = (k - 48) * 4;
    for (int i = 0; i < count; i++) {
        const int32_t c = o.noiz_count;
        int64_t s;
        if (c == 0) {
            o.noiz_cur = o.noiz_next;
            o.noiz_next = int32_t(audio_random(12286)) - 6143;
            s = int64_t(v) * o.noiz_cur / 2048;
        } else if (o.noiz == 1) {
            s = int64_t(v) * o.noiz_cur / 2048;
        } else {
            // Slides from noiz_cur to noiz_next, so the value is continuous when the next period
            // takes over.
            s = (int64_t(v) * (k - c) / k * o.noiz_cur + int64_t(v) * c / k * o.noiz_next) / 2048;
        }
        buf[i] = sat16(s);
        o.noiz_count = (c + 1) % k;
    }
}

} // namespace

void mix_osc_tick_new(osc_state &o, int16_t *buf, int count, const mixer_channel &c) {
    // With volume 0 but a reverb level set, the work goes on: v is 0, yet an echo may still be
    // added below.
    if (o.volume == 0 && c.reverb_level == 0) {
        std::memset(buf, 0, size_t(count) * sizeof *buf);
        o.phase = 0;
        return;
    }
    const int32_t v = o.volume * 3 / 2;
    // Equal steps lock the second oscillator to the first; otherwise its own phase runs on.
    if (o.dx2 == o.dx) o.phase2 = o.phase;
    const uint32_t dx = uint32_t(o.dx), dx2 = uint32_t(o.dx2);
    const bool d2 = o.detune == 2, buzz = o.buzz;
    const int w = o.waveform;
    if (w == 6) {
        if (o.noiz)
            render_noiz(o, buf, count, v);
        else
            render_noise(o, buf, count, v);
    } else {
        uint32_t phase = o.phase & 0xffff, phase2 = o.phase2 & 0x1ffff;
        for (int i = 0; i < count; i++) {
            const int32_t p = int32_t(phase), q = int32_t(phase2);
            const int32_t q16 = q & 0xffff;
            const int32_t q2 = d2 ? (2 * q) & 0xffff : q16; // double rate with detune 2
            int32_t x;
            switch (w) {
            case 0:
            case 7: x = buzz ? tri_buzz(p) + tri_buzz(q16) / 2 : tri(p) + tri(q16) / 2; break;
            case 1:
                x = buzz ? (tilt_buzz(p) - 12286) + (tilt_buzz(q2) - 12286) / 2
                         : (ramp(p) - 12286) + (ramp(q2) - 12286) / 2;
                break;
            case 2: {
                const int32_t qs = d2 ? 2 * q : q;
                x = buzz ? saw_buzz(qs & 0xffff) / 4 + saw_buzz(p) / 2 : wrap16(qs - 0x8000) / 8 + (p - 0x8000) / 4;
                break;
            }
            case 3:
            case 4: {
                // K is the part of the cycle spent low: 1/2 or 11/16, with buzz 19/32 or 25/32.
                // The constant 9214 centres the four possible sums at -9214, -3072, 3072 and 9214.
                const int32_t K = w == 3 ? (buzz ? 38912 : 32768) : (buzz ? 51200 : 45056);
                x = (p < K ? -12286 : 0) + (q2 < K ? -6142 : 0) + 9214;
                break;
            }
            case 5:
                x = (organ(p) - 8192) + (buzz ? (q2 >= 0x8000 ? 1535 : -1535) : (organ(q2) - 8192) / 2);
                break;
            default: { // 8: the wavetable
                const int32_t a = wt(o.wavetable, p >> 10, p & 0x3ff);
                const int32_t b = d2 ? wt(o.wavetable, (q >> 9) & 63, (2 * q) & 0x3ff) : wt(o.wavetable, (q >> 10) & 63, q & 0x3ff);
                x = a + b / 2;
                break;
            }
            }
            // A triangle pair peaks at 12288 + 6144 = 18432, which gives 6 * v.
            buf[i] = sat16(int64_t(v) * x / 3072);
            phase = (phase + dx) & 0xffff;
            phase2 = (phase2 + dx2) & 0x1ffff;
        }
        // Saved so that the next call continues the wave without a jump.
        o.phase = phase;
        o.phase2 = phase2;
    }
    if (o.reverb == 1 || o.reverb == 2) {
        // The ring has eight slots, and the mask wraps negative indexes: ring_pos 1 with reverb 2
        // reads slot 5. The echo is added at half weight, so 1000 with an echo of 400 gives 1200.
        const int16_t *echo = c.reverb_ring[(c.ring_pos - (o.reverb == 1 ? 2 : 4)) & 7];
        for (int i = 0; i < count; i++)
            buf[i] = sat16((2 * int32_t(echo[i]) + 4 * int32_t(buf[i])) / 4);
    }
}
