// Voice settings: once per tick, how a channel's oscillators must sound, from the current note,
// its effect, its custom instrument, the sfx's filters and the console's audio registers.
#include "audio/engine.h"

#include "framework/config.h"
#include "hardware/console_state.h"
#include "hardware/registers.h"

namespace {

// Hz of the semitones C to the C an octave up (the twelfth is 984 on this chip, not 988).
constexpr int32_t note_dx[13] = {523, 554, 587, 622, 659, 698, 740, 784, 831, 880, 932, 984, 1046};


struct note_fields {
    int32_t pitch, waveform, volume, effect, custom;
};

// Masked to the field widths: the records are shared with the main thread and scripts.
note_fields read_note(const sfx_record *s, int i) {
    const sfx_note &n = s->notes[i];
    // The masks also bound what later serves as an index: waveform, 0-7, picks an instrument among
    // the cart's first eight sfx records. custom comes out as 0 or 128.
    return {audio_load(n.pitch) & 63, audio_load(n.waveform) & 7, audio_load(n.volume) & 7, audio_load(n.effect) & 7, audio_load(n.custom) & 128};
}


// Above its three low bits the filter byte holds base-3 digits, detune first and reverb next. For
// 40, 40 >> 3 is 5, which gives detune 5 % 3 = 2 and reverb 5 / 3 % 3 = 1.
int32_t detune_digit(int32_t f) { return (f >> 3) % 3; }
int32_t reverb_digit(int32_t f) { return (f >> 3) / 3 % 3; }

bool is_wavetable(const sfx_record *s) { return audio_load(s->loop_start) & 0x80; }

// The arpeggio's pitch: the notes of the group of four that holds note n, stepped by q.
int32_t arpeggio_pitch(const sfx_record *s, int32_t n, int32_t t, int32_t effect) {
    const int32_t raw_speed = audio_load(s->speed);
    const int32_t div = effect == 6 ? (raw_speed < 9 ? 2 : 4) : (raw_speed < 9 ? 4 : 8);
    // t counts from the start of the sfx, not of the note, so the arpeggio runs on across notes.
    // With effect 6, speed 16, n = 6 and t = 100, div is 4, q is 25, and note 4 + (25 & 3) = 5
    // sounds.
    const int32_t q = t / div;
    return read_note(s, (n & 0x1c) + (q & 3)).pitch;
}

// The wavetable of a wavetable instrument: its notes as the bytes console memory shows.
void load_wavetable(const sfx_record *s, osc_state &o) {
    for (int i = 0; i < 32; i++) {
        const note_fields n = read_note(s, i);
        const uint8_t lo = uint8_t(n.pitch | (n.waveform & 3) << 6);
        const uint8_t hi = uint8_t((n.waveform >> 2 & 1) | n.volume << 1 | n.effect << 4 | (n.custom ? 0x80 : 0));
        // Each signed byte is scaled by 128, giving -16384 to 16256; 32 notes of two bytes fill 64
        // entries.
        o.wavetable[2 * i] = int8_t(lo) * 128;
        o.wavetable[2 * i + 1] = int8_t(hi) * 128;
    }
}

void take_wavetable_instrument(const sfx_record *s, osc_state &o) {
    o.inst_flags = audio_load(s->filters);
    // 8 lies outside the 0-7 a note can hold, so it marks the loaded wavetable. An odd speed byte
    // lowers the pitch an octave.
    o.waveform = 8;
    if (audio_load(s->speed) & 1) o.pitch -= 12 * 65536;
    load_wavetable(s, o);
}

// Folds the custom instrument's current note into the settings.
void apply_meta_instrument(mixer_channel &c, const note_fields &note, osc_state &o) {
    if (!c.cart) return;
    const sfx_record *inst = &c.cart->sfx[note.waveform];
    o.inst_flags = audio_load(inst->filters);
    // A wavetable instrument has no notes to step through: the playing note keeps its own volume
    // and pitch, apart from the octave shift.
    if (is_wavetable(inst)) {
        take_wavetable_instrument(inst, o);
        o.inst_effect = 0;
        return;
    }
    const int32_t di = audio_sfx_speed(inst);
    const int32_t ls = audio_load(inst->loop_start), le = audio_load(inst->loop_end);
    int32_t t = c.inst_tick;
    // Writing the looped tick back to the channel makes the instrument's clock continue from the
    // loop start instead of testing an ever larger value.
    if (ls < le && t >= le * di) c.inst_tick = t = ls * di;
    const int32_t m = t / di, ot = t % di, ri = di - ot;
    // With loop_end 0, a positive loop_start is the length in notes: 16 plays notes 0 to 15 and
    // then falls silent.
    if (m > 31 || m < 0 || (le == 0 && ls > 0 && m >= ls)) {
        o.volume = 0;
        o.waveform = 0;
        return;
    }
    const note_fields in = read_note(inst, m);
    // The last tick of an instrument note saves its values, so that a slide in the next one knows
    // where to start.
    if (ot == di - 1) {
        c.inst_prev_pitch = in.pitch;
        c.inst_prev_waveform = in.waveform;
        c.inst_prev_volume = in.volume;
    }
    int32_t vol = in.volume * 256;
    int32_t ip = in.pitch * 65536;
    switch (in.effect) {
    case 1: {
        // The first note has no predecessor, so it slides from pitch 24, the neutral pitch, at its
        // own volume. With di = 8 and ot = 2, a slide from volume 2 to 6 gives (1536 * 2 + 6 *
        // 512) / 8 = 768, which is volume 3.
        const int32_t pp = m == 0 ? 24 : c.inst_prev_pitch, pv = m == 0 ? in.volume : c.inst_prev_volume;
        vol = (vol * ot + ri * pv * 256) / di;
        ip = int32_t((int64_t(in.pitch) * 65536 * ot + int64_t(ri) * pp * 65536) / di);
        break;
    }
    case 3: o.inst_drop = ri * 256 / di; break;
    case 4: vol = vol * ot / di; break;
    case 5: vol = ri * vol / di; break;
    case 6:
    case 7: ip = arpeggio_pitch(inst, m, t, in.effect) << 16; break;
    default: break;
    }
    o.waveform = in.waveform;
    // Nesting goes one level deep and only into wavetables; for any other nested instrument the
    // number stays a plain waveform.
    if (in.custom && is_wavetable(&c.cart->sfx[in.waveform])) take_wavetable_instrument(&c.cart->sfx[in.waveform], o);
    // Instrument pitch 24 leaves the note's pitch alone; other pitches transpose it by their
    // distance from 24.
    o.pitch_int += in.pitch - 24;
    o.pitch = int32_t(uint32_t(ip) + uint32_t(o.pitch) - 24u * 65536u);
    o.inst_effect = in.effect;
    // 1792 is 7 * 256, full volume, so an instrument note at volume 7 leaves the note's volume
    // unchanged.
    o.volume = vol * o.volume / 1792;
    // Dividing by the instrument note's volume leaves only its fades and slides: a steady note
    // gives 1792 at volume 3 as at volume 7.
    o.crackle = vol * 7 / (in.volume > 1 ? in.volume : 1);
}

// The vibrato's factor for tick t: (numerator, use a shift) by (t >> 1) & 7.
int32_t vibrato(int32_t dx, int32_t t, bool both) {
    // Eight phases of two ticks make a 16-tick cycle, swinging 2/128 either way, or 4/128 when
    // note and instrument both ask for it.
    const int32_t v = (t >> 1) & 7;
    if (both) {
        switch (v) {
        case 1:
        case 3: return dx * 130 / 128;
        case 2: return dx * 132 / 128;
        case 5:
        case 7: return dx * 126 / 128;
        case 6: return dx * 124 / 128;
        default: return dx;
        }
    }
    switch (v) {
    case 1:
    case 3: return dx * 129 >> 7;
    case 2: return dx * 130 / 128;
    case 5:
    case 7: return dx * 127 >> 7;
    case 6: return dx * 126 / 128;
    default: return dx;
    }
}

} // namespace

// Returns the phase step per output sample, where 65536 is one whole cycle, blending linearly
// between neighbouring semitones. The result stays within 8 and 0x8000, half a cycle per sample.
int32_t get_dx_for_note_fine(int32_t pitch) {
    const int32_t semis = pitch >> 16; // floor
    int32_t s = semis % 12;
    if (s < 0) s += 12;
    const int32_t f = pitch & 0xffff;
    int32_t e = (f * note_dx[s + 1] + note_dx[s] * (0x10000 - f)) / AUDIO_RATE;
    // The table's octave is semitones 36 to 47, where o is 7. Pitch 33 reads 880 and has o = 6, so
    // one halving gives 440 Hz. The 48 keeps the dividend from going negative at the lowest pitch
    // built from notes below: 0 - 24 - 12 - 12.
    const int32_t o = (semis + 48) / 12;
    if (o > 6) {
        for (int32_t i = 0; i < o - 7 && e < 0x8000; i++)
            e *= 2;
    } else {
        for (int32_t i = 0; i < 7 - o && e > 0; i++)
            e /= 2;
    }
    if (e <= 7) return 8;
    if (e >= 0x8000) return 0x8000;
    return e;
}

int32_t get_dx_for_note(int32_t pitch) {
    const int32_t oct = pitch / 12;
    int32_t s = pitch % 12;
    if (s < 0) s += 12;
    int32_t e = (note_dx[s] << 16) / AUDIO_RATE;
    for (int32_t i = 3; i < oct && e < 0x40000000; i++)
        e *= 2;
    for (int32_t i = oct; i < 3 && e > 0; i++)
        e /= 2;
    return e;
}

// Builds the settings in a fixed order: note, instrument, channel octave, step, then volume and
// filters. Besides o it updates the channel's instrument clock, its saved instrument values and
// damp_level, so a repeated call for one tick may differ.
void calculate_osc_state(mixer_channel &c, osc_state &o) {
    const sfx_record *S = c.sfx;
    const int32_t T = c.tick;
    const int32_t d = S ? audio_sfx_speed(S) : 1;
    const int32_t n = T / d, l = T % d, r = d - l;
    if (!S || n > 31 || n < 0) {
        o.waveform = 0;
        o.dx = 0;
        o.volume = 0;
        return;
    }
    const note_fields note = read_note(S, n);
    o.waveform = o.raw_waveform = note.waveform;
    o.raw_volume = note.volume;
    o.raw_pitch = note.pitch;
    o.volume = note.volume * 256;
    o.pitch = note.pitch * 65536;
    o.inst_drop = 256;
    // Effects 2 and 3 are absent here because they act on the step, which exists only once the
    // pitch is final.
    switch (note.effect) {
    case 1: {
        const int32_t pp = n == 0 ? 24 : c.prev_pitch, pv = n == 0 ? note.volume : c.prev_volume;
        o.volume = (o.volume * l + r * pv * 256) / d;
        o.pitch = int32_t((int64_t(note.pitch) * 65536 * l + int64_t(r) * pp * 65536) / d);
        break;
    }
    case 4: o.volume = o.volume * l / d; break;
    case 5: o.volume = r * o.volume / d; break;
    case 6:
    case 7: o.pitch = arpeggio_pitch(S, n, T, note.effect) * 65536; break;
    default: break;
    }
    o.inst_effect = 0;
    o.inst_flags = 0;
    o.pitch_int = note.pitch;
    o.crackle = o.volume;

    if (note.custom && c.cart) {
        const sfx_record *inst = &c.cart->sfx[note.waveform];
        // Only the first tick of a note decides whether the instrument restarts. 16777216 stands
        // for a loop that does not run out, and 0 makes a wavetable count as finished at once.
        if (l == 0) {
            const int32_t ls = audio_load(inst->loop_start), le = audio_load(inst->loop_end);
            int32_t len;
            if (ls & 0x80)
                len = 0;
            else if (ls < le)
                len = 16777216;
            else
                len = audio_sfx_speed(inst) * (le == 0 && ls > 0 ? ls : 32);
            const bool fresh = c.inst_tick >= len || (note.effect != 1 && (n == 0 || note.pitch != c.prev_pitch));
            // A repeated pitch on the same instrument lets it run on, unless effect 3 or 4 asks
            // for a restart. Effect 3 turns the rule round: a fresh note keeps the clock running.
            if ((fresh && note.effect != 3) || (!fresh && (note.effect == 3 || note.effect == 4)) ||
                note.waveform != c.prev_waveform)
                c.inst_tick = 0;
        }
        apply_meta_instrument(c, note, o);
    } else {
        c.inst_tick = 0;
    }

    const int32_t chan = c.chan & 3;
    if (audio_register_bits(REG_AUDIO_SPEED) >> (chan + 4) & 1) o.pitch = int32_t(uint32_t(o.pitch) - 12u * 65536u);
    o.dx = get_dx_for_note_fine(o.pitch);

    const int32_t N = note.effect, I = o.inst_effect;
    if (N == 2 && I == 2) {
        o.dx = vibrato(o.dx, T, true);
    } else {
        if (N == 2 || I == 2) o.dx = vibrato(o.dx, T, false);
        // With an ordinary custom instrument, the note's effect 3 governs the restart above and
        // does not drop the pitch.
        if (N == 3 && (!note.custom || (c.cart && is_wavetable(&c.cart->sfx[note.waveform])))) o.dx = r * o.dx / d;
        if (I == 3) o.dx = o.dx * o.inst_drop / 256;
    }

    if (c.music) {
        const int32_t M = audio_load(cconfig.music_volume);
        const int32_t fade = audio_load(audio.fade_vol);
        // A music volume of 256 and a fade of 65536 leave the volume as it is.
        o.volume = int32_t(int64_t(M) * (int64_t(o.volume) * (fade >> 8) / 256) / 256);
    }

    const int32_t F = audio_load(S->filters), G = o.inst_flags;
    o.detune = detune_digit(F) > detune_digit(G) ? detune_digit(F) : detune_digit(G);
    o.buzz = ((F | G) >> 2) & 1;
    o.noiz = ((F | G) >> 1) & 1;

    const int32_t W = o.waveform;
    if (o.noiz && W == 6) {
        // Once damp_level passes 11, this call reports 2 instead of 1 and starts the count again.
        if (c.damp_level > 11) {
            o.noiz = 2;
            c.damp_level = 0;
        }
        o.dx2 = o.detune ? o.dx * 255 / 256 : o.dx;
    } else if (o.detune == 0) {
        o.dx2 = W == 7 ? o.dx * 254 / 256 : o.dx;
    } else {
        o.dx2 = o.dx * 255 / 256;
        if (W == 0) {
            // Waveform 0 gets about three quarters of the step, or one and a half times it;
            // waveform 7 gets slightly less than the step, or nearly double.
            o.dx2 = o.dx * (o.detune == 1 ? 193 : 384) / 256;
            o.volume = o.volume * 5 / 4;
        } else if (W == 7) {
            o.dx2 = o.dx * (o.detune == 1 ? 250 : 508) / 256;
        } else if (W >= 1 && W <= 5) {
            o.volume = o.volume * 5 / 4;
        }
    }

    o.reverb = reverb_digit(F) > reverb_digit(G) ? reverb_digit(F) : reverb_digit(G);
    const int32_t rv = audio_register_bits(REG_AUDIO_REVERB);
    // The register's high four bits raise a channel to at least level 1, the low four force level
    // 2: 0x21 gives channel 0 level 2 and channel 1 at least 1.
    if ((rv >> (chan + 4) & 1) && o.reverb < 1) o.reverb = 1;
    if (rv >> chan & 1) o.reverb = 2;
}
