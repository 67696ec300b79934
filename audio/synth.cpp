// The node synthesiser: generators (ramp, pulse, sine, noise, wavetable, note steps, sample
// read; up to 16 voices each), filters (high and low pass, echo, clamp and quantise, mix and
// loop) and the downsampling into a 16-bit sound. Values are 16.16 unless said otherwise; every
// product is taken in 64 bits and stored wrapped to 32.
#include <algorithm>
#include <array>
#include <cmath>

#include "audio/synth.h"
#include "audio/audio.h"
#include "audio/xm.h"

#include "framework/fixmath.h"
#include "framework/mem.h"
#include "framework/sound_item.h"

namespace {

// evaluate_all_p refreshes this many slots; the value of a later slot is not updated.
constexpr int SLOTS_COMPUTED = 8;
constexpr int NOISE_TABLE = 4096;

// Shared by all nodes and refilled at the start of each generator.
int32_t noise_table[NOISE_TABLE];
// Nodes under evaluation, so that nodes naming each other do not recurse without end.
std::array<bool, SYNTH_MAX_NODES> in_progress{};

// Keeps the low 32 bits, so 0x100000005 becomes 5.
int32_t wrap(int64_t x) { return int32_t(uint32_t(uint64_t(x))); }
int32_t length_of(const vemo_synth *s) { return s->length > 0 ? s->length : 0; }
bool valid_node(int32_t n) { return n >= 0 && n < SYNTH_MAX_NODES; }
// Reads what evaluate_all_p last stored, so that call must come first for each sample.
int32_t p(const synth_node &nd, int k) { return nd.slots[k].value; }

// The output of the node a slot names, or null.
const int32_t *source_output(const vemo_synth *s, const synth_slot &slot) {
    return valid_node(slot.input) ? s->nodes[slot.input].output : nullptr;
}

// True when the slot's value can change from sample to sample through another node.
bool modulated(const vemo_synth *s, const synth_slot &slot) {
    return (slot.mode == 1 || slot.mode == 2) && valid_node(slot.input) && s->nodes[slot.input].kind != 0;
}

void fill_noise_table() {
    // Draws from the main generator, which vemo_synth_generate_slice seeds. The number and order
    // of draws therefore shape the sound: an extra or missing one changes all noise after it.
    for (int32_t &t : noise_table)
        t = int32_t(vemo_random(0x20000)) - 0x10000;
}

void free_outputs(vemo_synth *s) {
    for (synth_node &nd : s->nodes) {
        vemo_free(nd.output);
        // A null output is what marks a node as not yet evaluated.
        nd.output = nullptr;
    }
}

// Replaces the node's buffer with one value per sample. The output stays null when the size is
// over the limit, and callers then skip the node.
int32_t *new_output(vemo_synth *s, synth_node &nd) {
    vemo_free(nd.output);
    nd.output = nullptr;
    // Counted in 64 bits: a length from a pod must not wrap a 32-bit size.
    const uint64_t bytes = uint64_t(length_of(s)) * sizeof(int32_t);
    if (bytes <= 0x3ffffff0u) nd.output = static_cast<int32_t *>(synth_vemo_calloc(size_t(bytes)));
    return nd.output;
}

// Each voice runs a phase accumulator through the waveform, and the voices are summed into the
// output. The node's inputs must have been evaluated before, as evaluate_synth_node does, because
// slots read them sample by sample.
void evaluate_generator(vemo_synth *s, int idx) {
    synth_node &nd = s->nodes[idx];
    int32_t *out = new_output(s, nd);
    const int32_t len = length_of(s);
    if (!out || len == 0) return;
    const bool loop = nd.param == 1;
    // With no frequency given, one cycle is stretched over the whole output.
    const bool default_freq = nd.slots[0].base == 0 && !modulated(s, nd.slots[0]);
    const int32_t table_len = std::clamp(nd.name_length, 0, SYNTH_NAME_BYTES);
    const int32_t B = table_len == 0 ? SYNTH_NAME_BYTES : table_len;
    const auto table = [&](int64_t i) { return int32_t(int8_t(nd.name[i])); };

    evaluate_all_p(s, idx, 0);
    // Voice count, ratios and amplitudes are taken from sample 0 and hold for the whole output.
    const int V = std::clamp(p(nd, 3), 1, 16);
    int32_t ratio[16], amp[16];
    ratio[0] = amp[0] = 0x10000;
    ratio[1] = p(nd, 4);
    amp[1] = p(nd, 6);
    for (int j = 2; j < 16; j++) {
        // Odd voices go up by the ratio and even ones down: with 2.0 the voices run at 1, 2, 0.5,
        // 4 and 0.25 times the base step. Amplitudes shrink or grow in pairs, as 1, a, a, a*a,
        // a*a.
        ratio[j] = j & 1 ? vemo_fmul(ratio[j - 2], p(nd, 4)) : vemo_fdiv(ratio[j - 2], p(nd, 4));
        amp[j] = vemo_fmul(amp[j - 2], p(nd, 6));
    }
    // The low 28 bits of M hold the position in the cycle, and W counts the cycles completed.
    uint32_t M[16] = {};
    int64_t W[16] = {};
    // These live across samples: L is the slide added to the step, R the noise walk, and v the
    // last waveform value.
    int64_t L = 0, R = 0, v = 0;
    for (int32_t i = 0; i < len; i++) {
        evaluate_all_p(s, idx, i);
        int32_t p0 = wrap(int64_t(p(nd, 0)) * 2);
        const int32_t p7 = wrap(int64_t(p(nd, 7)) * 2);
        // A cycle is 0x10000000 units: for 1000 samples the step is 268435.
        if (default_freq) p0 = 0x10000000 / len;
        const int32_t p1 = p(nd, 1), p2 = p(nd, 2), p5 = p(nd, 5);
        // Done for every generator type, so the draws are spent even where the table is not read.
        if (i == 0) fill_noise_table();
        for (int k = 0; k < V; k++) {
            // The top 16 bits of the position, with voice k shifted by k times p5.
            const uint32_t N = ((M[k] >> 12) + uint32_t(k) * uint32_t(p5)) & 0xffff;
            switch (nd.type) {
            case 1: { // skewed ramp, peak at p2
                const int64_t u = p2;
                if (N < u) {
                    // The floor of 1 keeps the division valid for a very small p2. With p2 =
                    // 0x8000, d is 0x2000 and N = 0x4000 gives 0, halfway between -4096 and 4096.
                    const int64_t d = std::max<int64_t>(u >> 2, 1);
                    v = (int64_t(N) * 0x8000 / d - 0x10000) >> 4;
                } else {
                    const int64_t d = std::max<int64_t>((65539 - u) >> 2, 1);
                    v = (((0x10000 - int64_t(N)) << 15) / d - 0x10000) >> 4;
                }
                break;
            }
            case 2: v = int64_t(N) < p2 ? 4096 : -4096; break;
            case 3: v = int64_t(std::sin(N * 3.1415 * 2 / 65536) * 65536) >> 4; break;
            case 4:
                if (p2 != 0) {
                    // A higher step makes the random moves larger and the pull back to zero
                    // stronger. With q = 64, qq is 4096, the range is 1024 and d is 256, so R
                    // loses 1/256 per sample.
                    const int64_t q = std::max<int64_t>(0, L + p0) >> 9;
                    const int64_t qq = q * q;
                    const uint32_t range = uint32_t(std::min<int64_t>(qq >> 2, 0xffffffff));
                    const uint32_t up = vemo_random(range);
                    R = R + up - vemo_random(range);
                    // Below 4, qq >> 2 would be 0 and the division would fail.
                    if (qq > 3) {
                        const int64_t d = 0x40000 / (qq >> 2);
                        R = d == 0 ? 0 : R * (d - 1) / d;
                    }
                    v = R >> 4;
                } else {
                    v = noise_table[N / 128] >> 4;
                }
                break;
            case 5: { // wavetable
                // f is the distance past entry x. With B = 4 and N = 0x5000, x is 1 and f is
                // 0x1000, a quarter of the entry width e = 0x4000.
                int64_t f = int64_t(N) - (int64_t(N) * B & 0xffff0000) / B;
                const int64_t x = int64_t(N) * B / 0x10000;
                // The last entry blends into the first just for a loop with a frequency of its
                // own; otherwise it is held to the end.
                if (x >= B - 1 && (default_freq || !loop)) f = 0;
                const int64_t e = table_len ? 0x10000 / table_len : 0x10000;
                v = (B * ((e - f) * table(x) + f * table((x + 1) % B)) / 120) >> 4;
                break;
            }
            case 6: { // note steps
                int64_t c = p2;
                if (c == 0 || c > 30) c = 1;
                const int64_t idx_t = std::min<int64_t>(int64_t(N) * table_len >> 16, SYNTH_NAME_BYTES - 1);
                // Entry 0 gives note 49, whose ratio to itself is 1.0, so v is 4096.
                const int64_t note = std::clamp<int64_t>(c * table(idx_t) + 49, INT32_MIN, INT32_MAX);
                v = vemo_fdiv(get_delta(int32_t(note), 0), get_delta(49, 0)) >> 4;
                break;
            }
            case 7: { // sample read from p2's source
                const int32_t *src = source_output(s, nd.slots[2]);
                if (!src) {
                    v = 0;
                    break;
                }
                // One cycle covers 256 source samples. With W = 1 and M = 0x8080000, E is 384 and
                // g is 2048, halfway to sample 385. Positions past the end hold the last sample.
                const int64_t E = int64_t(M[k] >> 20) + W[k] * 256;
                const int64_t g = (M[k] >> 8) & 0xfff;
                const int64_t e0 = std::clamp<int64_t>(E, 0, len - 1), e1 = std::clamp<int64_t>(E + 1, 0, len - 1);
                v = ((4096 - g) * src[e0] + g * src[e1]) >> 16;
                break;
            }
            default: break; // the previous voice's value
            }
            // Both factors carry 12 fraction bits, so the shift by 8 returns to 16.16: v = 4096 at
            // p1 = 1.0 gives 0x10000.
            const int64_t a = v * (p1 >> 4);
            if (k == 0)
                out[i] = wrap(a >> 8);
            else
                out[i] = wrap(out[i] + (((a >> 12) * (amp[k] >> 4)) >> 8));
            const int64_t F = k == 0 ? p0 : vemo_fmul(p0, ratio[k]);
            // The maximum keeps the sum at 0 or more, so a downward slide can stop the phase but
            // not reverse it.
            M[k] = uint32_t(M[k] + uint64_t(F + std::max(L, -F)));
            // This sits inside the voice loop, so L moves once per voice: with four voices by 4 *
            // p7 every 256 samples.
            if (i % 256 == 0) L = std::clamp<int64_t>(L + p7, -0x10000000, 0x10000000);
            // Must come before the mask below, which removes the bits that show a finished cycle.
            if (k == 0 && nd.type == 4 && loop && (M[0] >> 28)) fill_noise_table();
            W[k] += M[k] >> 28;
            // A looping voice keeps its position within the cycle; a one-shot voice is held at the
            // cycle's end.
            M[k] = loop ? M[k] & 0xfffffff : std::min(M[k], 0xfffffffu);
        }
    }
}

// The filter's input: the output of the node its p0 names, or null (the output stays zero).
const int32_t *filter_input(vemo_synth *s, int idx) {
    return source_output(s, s->nodes[idx].slots[0]);
}

} // namespace

// Takes bits 16 to 47 of the product: 1.5 * 2.0 is 0x300000000, which gives 0x30000.
int32_t fmul_i(int32_t a, int32_t b) {
    const uint64_t u = uint64_t(int64_t(a) * b);
    const uint32_t lo = uint32_t(u), hi = uint32_t(u >> 32);
    return int32_t(lo >> 16 | hi << 16);
}

void *synth_vemo_calloc(size_t bytes) { return vemo_malloc(bytes); }

// Sets the working values of the slots for sample i: the base alone, the base plus the input (mode
// 1) or the base times the input (mode 2). An input without output, or i out of range, counts as
// 0, so mode 2 then gives 0.
void evaluate_all_p(vemo_synth *s, int idx, int i) {
    synth_node &nd = s->nodes[idx];
    for (int k = 0; k < SLOTS_COMPUTED; k++) {
        synth_slot &slot = nd.slots[k];
        const int32_t *src = source_output(s, slot);
        const int32_t in = src && i >= 0 && i < length_of(s) ? src[i] : 0;
        switch (valid_node(slot.input) ? slot.mode : 0) {
        case 1: slot.value = wrap(int64_t(slot.base) + in); break;
        // Both factors drop 4 bits and the product 8 more: 0x8000 times 0x10000 is 0x800 * 0x1000
        // >> 8 = 0x8000.
        case 2: slot.value = wrap(((int64_t(slot.base >> 4) * (in >> 4)) >> 8)); break;
        default: slot.value = slot.base; break;
        }
    }
    // The delay time of the echo filter is halved. The loop above rewrites the value on every
    // call, so the halving does not add up.
    if (nd.kind == 2 && nd.type == 2) nd.slots[1].value >>= 1;
}

// A high pass whose result feeds a low pass, both keeping one value from sample to sample. The
// first sample passes unchanged and starts both.
void apply_synth_filter_lphp(vemo_synth *s, int idx) {
    synth_node &nd = s->nodes[idx];
    const int32_t *x = filter_input(s, idx);
    int32_t *out = nd.output;
    const int32_t len = length_of(s);
    if (!x || !out || len == 0) return;
    out[0] = x[0];
    int64_t hp = x[0], a = x[0];
    for (int32_t i = 1; i < len; i++) {
        evaluate_all_p(s, idx, i);
        const int32_t c = std::clamp(p(nd, 2), 0, 0x10000);
        // c = 0 gives r = 0x4000, a factor of 1.0 that leaves the input as it is; c = 1.0 gives
        // 0x3000, or 0.75.
        const int64_t r = (0x40000 - int64_t(vemo_fmul(c, c))) >> 4;
        hp = wrap((r * (int64_t(x[i]) + hp - x[i - 1])) >> 14);
        int64_t g = 0, f = 0x4000;
        // The share of new signal is the cube of p1: at 0.5, g is 0x3800 and f is 0x800, one
        // eighth. From 1.0 upwards the low pass does nothing.
        if (p(nd, 1) < 0x10000) {
            const int64_t h = p(nd, 1) < 0 ? 0 : p(nd, 1) >> 1;
            g = (0x10000 - ((h * ((h * h) >> 15)) >> 14)) >> 2;
            f = 0x4000 - g;
        }
        a = wrap((g * a + hp * f) / 0x4000);
        out[i] = int32_t(a);
    }
}

// Sums taps of the input at growing distances, each weaker by the feedback factor. The taps read
// the input and not the output, and tap 0 is the unchanged sample.
void apply_synth_filter_delay(vemo_synth *s, int idx) {
    synth_node &nd = s->nodes[idx];
    const int32_t *x = filter_input(s, idx);
    int32_t *out = nd.output;
    const int32_t len = length_of(s);
    if (!x || !out) return;
    for (int32_t i = 0; i < len; i++) {
        evaluate_all_p(s, idx, i);
        // At least 1, so that each tap lies further back than the one before.
        const int64_t delay = std::max(p(nd, 1), 1);
        const int64_t feedback = std::clamp(p(nd, 2), 0, 0xffff);
        const int32_t taps = p(nd, 3), stretch = p(nd, 4);
        const bool plain = stretch == 0 || stretch == 0x10000;
        int64_t w = 0x4000, m = 0x10000, sum = 0;
        for (int32_t j = 0; j < taps; j++) {
            const int64_t at = int64_t(i) - j * delay;
            if (plain && at < 0) break; // every later tap lies further back
            const int64_t pos = plain ? at : (at * m) >> 16;
            if (pos >= 0 && pos < len) sum += w * x[pos] / 0x4000;
            // Stops once the next weight would be 0x40 or less. At a feedback of 0.5 the weight
            // goes from 0x4000 down to 0x80, so at most 8 taps are summed.
            if (w * feedback <= 0x40ffff) break;
            w = w * feedback / 0x10000;
            // Each tap is stretched once more than the last, so the echoes change speed step by
            // step.
            m = vemo_fmul(int32_t(m), stretch);
        }
        out[i] = wrap(sum);
    }
}

void apply_synth_filter_reduce(vemo_synth *s, int idx) {
    synth_node &nd = s->nodes[idx];
    const int32_t *x = filter_input(s, idx);
    int32_t *out = nd.output;
    const int32_t len = length_of(s);
    if (!x || !out) return;
    for (int32_t i = 0; i < len; i++) {
        evaluate_all_p(s, idx, i);
        // The lower bound is applied last, so it wins when the two bounds cross.
        int64_t y = std::max<int64_t>(p(nd, 2), std::min<int64_t>(p(nd, 1), x[i]));
        const int32_t q = p(nd, 3);
        // Smaller values would make step 0 and divide by it.
        if (q < -3 || q > 3) {
            const int64_t step = q / 4;
            // Rounds towards zero to multiples of 0x10000 / q: with q = 16 they are 4096 apart,
            // and 22000 becomes 20480.
            y = (step * y / 0x4000 * 0x4000) / step;
        }
        out[i] = wrap(y);
    }
}

void apply_synth_filter_mix(vemo_synth *s, int idx) {
    synth_node &nd = s->nodes[idx];
    int32_t *out = nd.output;
    const int32_t len = length_of(s);
    if (!filter_input(s, idx) || !out) return;
    for (int32_t i = 0; i < len; i++) {
        evaluate_all_p(s, idx, i);
        // evaluate_all_p has already put the inputs into the slot values. Slot 0 must name a node
        // with an output, or the method has returned above.
        const int64_t sum = int64_t(p(nd, 0)) + p(nd, 1) + p(nd, 2) + p(nd, 3);
        out[i] = wrap(sum * (p(nd, 4) >> 4) / 4096);
    }
    if (nd.slots[6].base == 0) return;
    // Loopable: both halves faded towards their ends and laid over each other.
    const int32_t h = len / 2;
    // Scales the fade weights down to at most 4096: for 40000 samples h is 20000, sh is 3 and span
    // is 2500.
    int sh = 0;
    while ((h >> sh) > 4096)
        sh++;
    const int64_t span = h >> sh;
    if (span == 0) return;
    for (int32_t j = 0; j < len; j++)
        out[j] = wrap(int64_t(out[j]) * ((j < h ? j : len - j) >> sh) / span);
    // The rising first half and the falling second half together make a crossfade. Copying the
    // result over the second half then lets the output repeat every h samples.
    for (int32_t k = 0; k < h; k++)
        out[k] = wrap(int64_t(out[k]) + out[k + h]);
    for (int32_t k = h; k < len; k++)
        out[k] = out[k - h];
}

void apply_synth_filter(vemo_synth *s, int idx) {
    synth_node &nd = s->nodes[idx];
    // The buffer is allocated before the filter runs, since the filters write to nd.output and
    // return if it is null.
    if (!new_output(s, nd)) return;
    switch (nd.type) {
    case 1: apply_synth_filter_lphp(s, idx); break;
    case 2: apply_synth_filter_delay(s, idx); break;
    case 3: apply_synth_filter_reduce(s, idx); break;
    case 4: apply_synth_filter_mix(s, idx); break;
    default: break;
    }
}

// Evaluates a node after the nodes its slots name, going down through the inputs. A node with an
// output is done and is not computed twice. When nodes name each other, the one already in
// progress is skipped, and its missing output is read as 0.
void evaluate_synth_node(vemo_synth *s, int idx) {
    if (!s || !valid_node(idx) || in_progress[size_t(idx)]) return;
    synth_node &nd = s->nodes[idx];
    if (nd.output) return;
    in_progress[size_t(idx)] = true;
    for (const synth_slot &slot : nd.slots)
        if (valid_node(slot.input) && slot.input != idx) evaluate_synth_node(s, slot.input);
    if (nd.kind == 1)
        evaluate_generator(s, idx);
    else if (nd.kind == 2)
        apply_synth_filter(s, idx);
    in_progress[size_t(idx)] = false;
}

void vemo_synth_clear_buffers(vemo_synth *s) {
    if (!s) return;
    // Stopped first, so that no mixer channel still points to the sound when it is destroyed.
    vemo_stop_sound(s->sound);
    vemo_destroy_sound(s->sound);
    s->sound = nullptr;
    free_outputs(s);
}

// Does one step of a generation: each call handles one node index, and the call that reaches the
// last index also writes the sound and clears generating. Callers repeat it until then.
void vemo_synth_generate_slice(vemo_synth *s, csound *sound, int keep) {
    if (!s || !s->generating) return;
    // Saved here and restored at the end, so that generating a sound leaves the program's own
    // random sequence alone. Seeding on each call makes a slice independent of what was drawn
    // between calls.
    vemo_random_save();
    vemo_srand(uint32_t(s->seed));
    if (s->next_node <= 0) {
        s->next_node = 0;
        s->out_node = -1;
        free_outputs(s);
    }
    if (s->next_node < SYNTH_MAX_NODES) {
        synth_node &nd = s->nodes[s->next_node];
        if (nd.kind && !nd.output) {
            // The last node started from here supplies the sound. One already evaluated as an
            // input is passed over: if node 0 reads node 1 and no others are used, node 0 stays
            // the output.
            s->out_node = s->next_node;
            evaluate_synth_node(s, s->next_node);
        }
        s->next_node++;
    }
    if (s->next_node >= SYNTH_MAX_NODES) {
        s->generating = 0;
        const int32_t len = length_of(s), n = len / 4;
        if (!sound) {
            if (!s->sound) s->sound = vemo_create_sound(n, 16);
            sound = s->sound;
        }
        const int32_t *o = valid_node(s->out_node) ? s->nodes[s->out_node].output : nullptr;
        if (o && sound && sound->bits == 16 && sound->data) {
            auto *dst = reinterpret_cast<int16_t *>(sound->data);
            // A sound given by the caller or kept from an earlier run may be shorter than n.
            const int32_t m = std::min(n, sound->length);
            for (int32_t k = 0; k < m; k++) {
                // Four synth samples make one sound sample; averages beyond 16 bits are clipped,
                // so 40000 becomes 32767.
                const int64_t avg = (int64_t(o[4 * k]) + o[4 * k + 1] + o[4 * k + 2] + o[4 * k + 3]) / 4;
                dst[k] = int16_t(std::clamp<int64_t>(avg, -0x7fff, 0x7fff));
            }
            const synth_node &on = s->nodes[s->out_node];
            const bool loops = on.kind == 2 && on.type == 4 && on.slots[6].base != 0;
            if (len > 256 && !loops)
                for (int32_t i = 0; i < 256 && i < m; i++) {
                    // Fades both ends over 256 samples to avoid clicks: sample 0 is silent and
                    // sample 128 is at half. A loopable mix is left alone, because a fade would be
                    // heard at each repeat.
                    dst[i] = int16_t(dst[i] * i / 256);
                    dst[m - 1 - i] = int16_t(dst[m - 1 - i] * i / 256);
                }
        }
        // With bit 0 of keep set the node outputs stay readable until the next generation starts.
        if (!(keep & 1)) free_outputs(s);
    }
    vemo_random_restore();
}

// Runs all slices at once, and restarts from node 0 if a sliced generation was under way. The loop
// ends because each slice advances next_node.
void vemo_synth_generate(vemo_synth *s, csound *sound, int keep) {
    if (!s) return;
    s->generating = 1;
    s->next_node = 0;
    while (s->generating)
        vemo_synth_generate_slice(s, sound, keep);
}
