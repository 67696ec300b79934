// The XM sequencer: rows and ticks, notes, instruments with loops and volume envelopes, the
// effects (arpeggio, portamento up and down, tone portamento, vibrato, volume down, position
// jump), rendering with a cross-fade at every tick; the music objects and the mixer's step that
// adds the playing module.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio.h"
#include "audio/engine.h"
#include "audio/xm.h"

#include "framework/config.h"
#include "framework/host.h"
#include "framework/mem.h"
#include "framework/sound_item.h"

xm_playstate ps0;
int16_t xmbuf[4096];
cmusic *vemo_current_music;

namespace {

// The effect numbers the sequencer plays; other effects are read and kept but do nothing.
enum xm_effect : int32_t {
    FX_ARPEGGIO = 0,       // + high nibble, + low nibble semitones on alternate ticks
    FX_PORTA_UP = 1,       // pitch up by parameter x 16 / 256 semitone a tick
    FX_PORTA_DOWN = 2,
    FX_TONE_PORTA = 3,     // toward the note given with it
    FX_VIBRATO = 4,        // high nibble speed, low nibble depth
    FX_VOLUME_DOWN = 10,   // volume down by the parameter a tick
    FX_POSITION_JUMP = 11, // to the order in the parameter after this row
};

// The XM format's Amiga period table: 8 finetune steps for each of the 12 semitones.
constexpr int32_t period_table[96] = {
    907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814,
    808, 802, 796, 791, 785, 779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725,
    720, 715, 709, 704, 699, 694, 689, 684, 678, 675, 670, 665, 660, 655, 651, 646,
    640, 636, 632, 628, 623, 619, 614, 610, 604, 601, 597, 592, 588, 584, 580, 575,
    570, 567, 563, 559, 555, 551, 547, 543, 538, 535, 532, 528, 524, 520, 516, 513,
    508, 505, 502, 498, 494, 491, 487, 484, 480, 477, 474, 470, 467, 463, 460, 457};

const xm_pattern *pattern_at(const xm_module *m, int32_t order) {
    if (order < 0 || order >= XM_ORDERS) return nullptr;
    const int32_t p = m->orders[order];
    return p < m->pattern_count ? &m->patterns[p] : nullptr;
}

// A missing pattern plays as 64 empty rows.
int32_t pattern_rows(const xm_module *m, int32_t order) {
    const xm_pattern *p = pattern_at(m, order);
    return p ? p->rows : XM_ROWS;
}

int32_t song_length(const xm_module *m) { return std::clamp(m->song_length, 0, XM_ORDERS); }

void restart_envelope(xm_channel_state &c) {
    c.env_point = 0;
    c.env_tick = 0;
}

void update_channel_row(xm_playstate &s, xm_channel_state &c, const xm_cell &cell) {
    const xm_module *m = s.module;
    c.prev_effect = c.effect;
    c.prev_param = c.param;
    if (cell.instrument)
        c.instrument = cell.instrument <= m->instrument_count ? &m->instruments[cell.instrument] : &m->instruments[0];
    if (cell.effect) {
        c.effect = cell.effect;
        if (cell.param) c.param = cell.param;
    } else if (cell.param) {
        c.param = cell.param;
    } else {
        c.effect = 0;
        c.param = 0;
    }
    if (cell.note > 96) {
        c.volume = 0;
    } else if (cell.note) {
        if (c.effect == FX_TONE_PORTA) {
            c.porta_target = cell.note;
            restart_envelope(c);
        } else {
            c.note = cell.note;
            if (c.instrument) {
                c.fraction = 0;
                c.pos = 0;
                c.pos_frac = 0;
                c.active = 1;
                c.volume = std::clamp(c.instrument->volume, 0, 64);
                restart_envelope(c);
                c.vib_phase = 0;
            }
        }
    }
    if (cell.volume) c.volume = std::clamp(int32_t(cell.volume) - 16, 0, 64);
}

// A triangle over the vibrato phase (0x800 a cycle) between -256 and 256.
int32_t vibrato_triangle(int32_t phase) {
    const int32_t p = phase & 0x7ff;
    if (p < 0x200) return p / 2;
    if (p < 0x600) return 256 - (p - 0x200) / 2;
    return (p - 0x600) / 2 - 256;
}

int32_t envelope_level(xm_channel_state &c) {
    const xm_instrument *ins = c.instrument;
    const int points = ins ? std::min<int>(ins->vol_points, XM_ENV_POINTS) : 0;
    if (!ins || !(ins->vol_type & 1) || points == 0) return 64;
    const auto level = [&](int i) { return std::min<int32_t>(ins->vol_env[i][1], 64); };
    const int32_t t = c.env_tick;
    int i = std::clamp(c.env_point, 0, points - 1);
    while (i + 1 < points && t >= ins->vol_env[i + 1][0])
        i++;
    c.env_point = i;
    if (i + 1 >= points || t <= ins->vol_env[i][0]) return level(i);
    const int32_t t0 = ins->vol_env[i][0], t1 = ins->vol_env[i + 1][0];
    if (t1 <= t0) return level(i + 1);
    return level(i) + (level(i + 1) - level(i)) * (t - t0) / (t1 - t0);
}

void update_channel_tick(xm_playstate &s, xm_channel_state &c) {
    c.arpeggio = 0;
    c.vib_offset = 0;
    if (s.tick != 0) {
        const int32_t p = c.param;
        switch (c.effect) {
        case FX_ARPEGGIO:
            if (s.tick % 3 == 1) c.arpeggio = p >> 4;
            if (s.tick % 3 == 2) c.arpeggio = p & 15;
            break;
        case FX_PORTA_UP:
            c.fraction += p * 16;
            unify_note_identity(&c);
            break;
        case FX_PORTA_DOWN:
            c.fraction -= p * 16;
            unify_note_identity(&c);
            break;
        case FX_TONE_PORTA: {
            const int32_t now = c.note * 256 + c.fraction, target = c.porta_target * 256;
            const int32_t next = now < target ? std::min(now + p * 16, target) : std::max(now - p * 16, target);
            c.note = 0;
            c.fraction = next;
            unify_note_identity(&c);
            break;
        }
        case FX_VIBRATO:
            c.vib_speed = p >> 4;
            c.vib_phase = (c.vib_phase + c.vib_speed * 32) & 0x7ff;
            c.vib_offset = (p & 15) * vibrato_triangle(c.vib_phase) / 16;
            break;
        case FX_VOLUME_DOWN: c.volume = std::max(c.volume - p, 0); break;
        default: break;
        }
    }
    const xm_instrument *ins = c.instrument;
    const int32_t relative = ins ? ins->relative_note : 0, finetune = ins ? ins->finetune : 0;
    c.step = get_delta(c.note + relative + c.arpeggio, c.fraction + c.vib_offset - finetune / 2);
    c.env_level = envelope_level(c);
    c.env_tick++;
}

// Renders n samples of the channel into out, advancing its sample position.
void mix_channel(xm_playstate &s, xm_channel_state &c, int32_t *out, int n) {
    const xm_instrument *ins = c.instrument;
    if (ins && ins->render) {
        ins->render(&c, out, n);
        return;
    }
    if (!ins || !c.active || !ins->data) {
        std::fill(out, out + n, 0);
        return;
    }
    const int32_t a = c.volume * c.env_level;
    const bool looped = (ins->type & 3) && ins->loop_length > 0;
    const int32_t end = looped ? ins->loop_start + ins->loop_length : ins->length;
    for (int i = 0; i < n; i++) {
        if (c.pos >= end || c.pos < 0) {
            if (!looped || c.pos < 0) {
                c.active = 0;
                std::fill(out + i, out + n, 0);
                return;
            }
            c.pos = ins->loop_start + (c.pos - ins->loop_start) % ins->loop_length;
        }
        int32_t v;
        if (ins->bits == 8) {
            s.noise ^= s.noise << 13;
            s.noise ^= s.noise >> 17;
            s.noise ^= s.noise << 5;
            v = int32_t(s.noise % 32000u);
        } else {
            const int32_t d0 = ins->data[c.pos], d1 = ins->data[c.pos + 1];
            v = d0 + (((d1 - d0) * int32_t(c.pos_frac >> 16)) >> 8);
        }
        out[i] = (a * v) >> 12;
        const uint64_t next = uint64_t(c.pos_frac) + uint32_t(c.step);
        c.pos += int32_t(next >> 24);
        c.pos_frac = uint32_t(next & 0xffffff);
    }
}

// The position jump of a channel's effect 11, or -1.
int32_t channel_jump(xm_playstate &s) {
    const int chans = std::clamp(s.module->channels, 0, XM_CHANNELS);
    int32_t jump = -1;
    for (int i = 0; i < chans; i++)
        if (s.channels[i].effect == FX_POSITION_JUMP) {
            jump = s.channels[i].param;
            s.channels[i].effect = 0;
        }
    return jump;
}

void read_row(xm_playstate &s) {
    const xm_module *m = s.module;
    const int chans = std::clamp(m->channels, 0, XM_CHANNELS);
    // The previous row's position jump moves to its order before this row is read.
    const int32_t jump = channel_jump(s);
    if (jump >= 0) {
        s.order = jump < song_length(m) ? jump : 0;
        s.row = 0;
    }
    const xm_pattern *p = pattern_at(m, s.order);
    for (int i = 0; i < chans; i++) {
        static constexpr xm_cell empty{};
        const xm_cell &cell = p && s.row < XM_ROWS ? p->cells[i][s.row] : empty;
        update_channel_row(s, s.channels[i], cell);
    }
}

// Starts the next tick: the song's end, the row on a row's first tick, each channel's tick
// step; the tick, row and order move on. before receives the channel states as they were. False
// once the song has ended.
bool start_tick(xm_playstate &s, xm_channel_state (&before)[XM_CHANNELS]) {
    const xm_module *m = s.module;
    const int32_t len = song_length(m);
    if (s.order >= len) {
        int32_t jump = s.pending_jump >= 0 ? s.pending_jump : channel_jump(s);
        s.pending_jump = -1;
        if (jump >= 0)
            s.order = jump < len ? jump : 0;
        else if (s.loop)
            s.order = 0;
        else
            s.playing = 0;
        s.row = 0;
        s.tick = 0;
        if (len == 0) s.playing = 0;
        if (!s.playing) return false;
    }
    std::memcpy(before, s.channels, sizeof before);
    if (s.tick == 0) read_row(s);
    const int chans = std::clamp(m->channels, 0, XM_CHANNELS);
    for (int i = 0; i < chans; i++)
        update_channel_tick(s, s.channels[i]);
    if (++s.tick >= s.speed) {
        s.tick = 0;
        if (++s.row >= pattern_rows(m, s.order)) {
            s.row = 0;
            s.order++;
        }
    }
    s.tick_rendered = 0;
    return true;
}

// Renders the next block of the current tick into tick_buf, starting the next tick when the
// current one is done; false once the song has ended. A tick longer than the buffer renders in
// several blocks: the channels play on from where the last block left them, and only the tick's
// first block fades in from the previous settings.
bool next_block(xm_playstate &s) {
    const bool first = s.tick_rendered >= s.samples_per_tick;
    xm_channel_state before[XM_CHANNELS];
    if (first && !start_tick(s, before)) return false;
    const int chans = std::clamp(s.module->channels, 0, XM_CHANNELS);
    const int n = std::min(s.samples_per_tick - s.tick_rendered, XM_BLOCK_SAMPLES);
    const int fade = std::min(n, XM_FADE_SAMPLES);
    for (int i = 0; i < chans; i++) {
        int32_t *buf = s.channel_buf[i];
        mix_channel(s, s.channels[i], buf, n);
        if (!first) continue;
        // The start of the tick fades in from where the previous settings would have gone.
        int32_t old[XM_FADE_SAMPLES];
        mix_channel(s, before[i], old, fade);
        for (int k = 0; k < fade; k++)
            buf[k] = (k * buf[k] + (XM_FADE_SAMPLES - k) * old[k]) >> 7;
    }
    for (int k = 0; k < n; k++) {
        int32_t sum = 0;
        for (int i = 0; i < chans; i++)
            sum += s.channel_buf[i][k];
        sum /= 3;
        if (chans >= 3) sum = std::clamp(sum, -0x7fff, 0x7fff);
        s.tick_buf[k] = int16_t(sum);
    }
    s.tick_rendered += n;
    s.block_len = n;
    s.block_done = 0;
    return true;
}

void stop_player() {
    vemo_audio_lock_scope lock;
    ps0.module = nullptr;
    ps0.playing = 0;
}

} // namespace

int32_t get_delta(int32_t note, int32_t fraction) {
    // Whole semitones of the fraction move the note first.
    const int64_t n = int64_t(note) + (fraction >> 8);
    const int32_t f = fraction & 255;
    if (n < 0) return 1;
    const int64_t octave = n / 12;
    const int64_t base = int64_t(period_table[(n % 12) * 8 + f / 32]) * 16 * 64;
    const int64_t period = octave >= 40 ? 0 : base >> octave;
    if (period == 0) return 3749769;
    const double step = 916317184.0 / double(period) / 44742.0 * 65536.0 * 256.0 + 0.5;
    return step >= 2147483647.0 ? 2147483647 : int32_t(step);
}

void unify_note_identity(xm_channel_state *c) {
    c->note += c->fraction >> 8;
    c->fraction &= 255;
}

int vemo_mix_xm_init(xm_module *module, xm_playstate *s, int rate) {
    std::memset(s->channels, 0, sizeof s->channels);
    for (int i = 0; i < XM_CHANNELS; i++)
        s->channels[i].number = i;
    s->module = module;
    s->order = s->row = s->tick = 0;
    s->speed = module ? module->speed : 6;
    s->loop = 0;
    s->pending_jump = -1;
    s->noise = 0x2545f491u;
    const int64_t tempo = module && module->tempo > 0 ? module->tempo : 1;
    s->samples_per_tick = int32_t(std::clamp<int64_t>(int64_t(rate) * 5 / (2 * tempo), 1, INT32_MAX));
    s->tick_rendered = s->samples_per_tick; // the first call starts a tick
    s->block_len = s->block_done = 0;
    return s->samples_per_tick;
}

void vemo_mix_xm_chunk(xm_playstate *s, int16_t *buffer, int count) {
    int done = 0;
    while (done < count) {
        if (!s->module || !s->playing) {
            std::fill(buffer + done, buffer + count, 0);
            return;
        }
        if (s->block_done >= s->block_len && !next_block(*s)) continue;
        const int k = std::min(count - done, s->block_len - s->block_done);
        std::memcpy(buffer + done, s->tick_buf + s->block_done, size_t(k) * sizeof *buffer);
        s->block_done += k;
        done += k;
    }
}

int32_t vemo_calculate_xm_length(const xm_module *m) {
    if (!m) return 0;
    const int64_t tempo = m->tempo > 0 ? m->tempo : 1;
    const int64_t n = int64_t(song_length(m)) * ((110250 / (2 * tempo)) * m->speed) * 64;
    return int32_t(std::clamp<int64_t>(n, 0, 0x7fffffff));
}

void vemo_mix_xm(xm_module *module, csound *sound) {
    if (!module || !sound || sound->bits != 16 || !sound->data) return;
    auto *s = static_cast<xm_playstate *>(vemo_calloc(sizeof(xm_playstate)));
    if (!s) return;
    vemo_mix_xm_init(module, s, sound->frequency);
    s->playing = 1;
    const int32_t n = std::min(vemo_calculate_xm_length(module), sound->length);
    vemo_mix_xm_chunk(s, reinterpret_cast<int16_t *>(sound->data), n);
    vemo_free(s);
}

void mix_in_xm(int16_t *buffer, int n) {
    if (!ps0.module || !ps0.playing) return;
    const int32_t fade = ruma7_shared_load(audio.fade_vol);
    if (fade == 0 || !vemo_current_music) return;
    n = std::min(n, int(sizeof xmbuf / sizeof *xmbuf));
    vemo_mix_xm_chunk(&ps0, xmbuf, n);
    const int32_t level = (fade * ruma7_shared_load(cconfig.music_volume)) >> 16;
    for (int i = 0; i < n; i++)
        buffer[i] = audio_softclip(buffer[i] + ((level * xmbuf[i]) >> 8));
}

void xm_player_reset() {
    vemo_audio_lock_scope lock;
    std::memset(xmbuf, 0, sizeof xmbuf);
    ps0.module = nullptr;
    ps0.playing = 0;
}

cmusic *vemo_create_music() { return static_cast<cmusic *>(vemo_calloc(sizeof(cmusic))); }

void vemo_destroy_music(cmusic *music) {
    if (!music) return;
    if (music == vemo_current_music) {
        stop_player();
        vemo_current_music = nullptr;
    }
    vemo_destroy_xm(music->module);
    vemo_free(music);
}

int cmusic_load_from_file(cmusic *music, vemo_file *h) {
    if (!music) return 1;
    if (music == vemo_current_music) stop_player();
    vemo_destroy_xm(music->module);
    music->module = vemo_load_xm_from_file(h);
    return music->module ? 0 : 1;
}

int cmusic_load(cmusic *music, const char *path) {
    if (!music) return 1;
    if (music == vemo_current_music) stop_player();
    vemo_destroy_xm(music->module);
    music->module = vemo_load_xm(path);
    return music->module ? 0 : 1;
}

void cmusic_play(cmusic *music, int fade_ms, int start_order, int loop) {
    if (!music || !music->module) return;
    vemo_audio_lock_scope lock;
    ps0.module = nullptr;
    ps0.playing = 0;
    vemo_mix_xm_init(music->module, &ps0, AUDIO_RATE);
    audio.fade1 = 0x10000;
    audio.fade0 = audio.fade_vol;
    const int32_t last = song_length(music->module) - 1;
    ps0.order = std::clamp(start_order, 0, std::max(last, 0));
    audio.fade_len = fade_ms;
    audio.fade_start_t = audio_now();
    vemo_update_music_fading();
    ps0.loop = loop;
    vemo_current_music = music;
    ps0.playing = 1;
}

void disable_music(cmusic *music) {
    if (!music || music == vemo_current_music) stop_player();
}

cmusic *vemo_get_current_music() { return vemo_current_music; }

xm_playstate *vemo_get_xm_playstate() { return &ps0; }

int vemo_xm_music_is_playing() {
    vemo_audio_lock_scope lock;
    return vemo_current_music && ps0.module && (audio.fade1 || audio.fade_vol) && ps0.playing ? 1 : 0;
}

int vemo_xm_fading_state() {
    vemo_audio_lock_scope lock;
    if (!vemo_current_music || !ps0.module || !ps0.playing || !(audio.fade1 || audio.fade_vol)) return -1;
    if (audio.fade1 > 0) return audio.fade_vol < audio.fade1 ? 1 : 0;
    return audio.fade_vol > 0 ? 2 : 0;
}
