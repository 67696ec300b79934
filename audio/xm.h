// The XM module player: the module record, its loader and writer (the extended tracker module
// format, little-endian), the music object that holds one module, and the sequencer that renders
// a module tick by tick. The mixer adds the playing module (ps0) to its output under the music
// fade and the music volume.
#pragma once

#include <cstdint>

struct csound;
struct vemo_file;

constexpr int XM_CHANNELS = 8;       // the most channels a module may have
constexpr int XM_ROWS = 64;          // the most rows a pattern holds
constexpr int XM_ORDERS = 256;
constexpr int XM_ENV_POINTS = 12;
constexpr int XM_SILENT_SAMPLES = 1024; // instrument 0, the built-in silent one
constexpr int XM_BLOCK_SAMPLES = 4096; // a tick renders in blocks of at most this many samples
constexpr int XM_FADE_SAMPLES = 128; // cross-fade at the start of every tick

struct xm_cell {
    uint8_t note; // 1-96, 97 and above note-off, 0 none
    uint8_t instrument;
    uint8_t volume; // volume column: 0x10-0x50 set the volume 0-64
    uint8_t effect;
    uint8_t param;
};

struct xm_pattern {
    int32_t rows; // 0-64
    xm_cell cells[XM_CHANNELS][XM_ROWS];
};

struct xm_channel_state;

struct xm_instrument {
    char name[22];
    int32_t sample_count; // 0 or 1
    int32_t length;       // samples
    int16_t *data;        // length + 1 samples: the last repeats the first
    int32_t loop_start, loop_length; // samples
    int32_t volume;       // default volume 0-64
    int32_t finetune;     // the file's byte, signed; lowers the pitch by finetune / 2 in 1/256 semitone
    int32_t type;         // bits 0-1 loop type, bit 4 16-bit
    int32_t panning;
    int32_t relative_note; // signed semitones
    int32_t bits;         // 16; 8 marks a noise instrument
    char sample_name[22];
    uint16_t vol_env[XM_ENV_POINTS][2]; // tick, level 0-64
    uint16_t pan_env[XM_ENV_POINTS][2];
    uint8_t vol_points, pan_points;
    uint8_t vol_sustain, vol_loop_start, vol_loop_end;
    uint8_t pan_sustain, pan_loop_start, pan_loop_end;
    uint8_t vol_type, pan_type; // bit 0: envelope on
    uint8_t vib_type, vib_sweep, vib_depth, vib_rate;
    int32_t fadeout;
    // Renders the channel itself when set (n samples into out); null for loaded instruments.
    void (*render)(xm_channel_state *channel, int32_t *out, int n);
};

struct xm_module {
    char name[20];
    int32_t song_length; // orders played (the table holds 256)
    int32_t restart;
    int32_t channels;    // 0-8
    int32_t pattern_count;
    int32_t instrument_count;
    int32_t flags;
    int32_t speed;       // ticks per row
    int32_t tempo;       // beats per minute
    uint8_t orders[XM_ORDERS];
    xm_instrument *instruments; // instrument_count + 1; entry 0 is silent
    xm_pattern *patterns;       // pattern_count
};

struct xm_channel_state {
    int32_t number;
    const xm_instrument *instrument; // null until a cell names one
    int32_t note;
    int32_t fraction; // 1/256 semitone, 0-255 after each change
    int32_t volume;   // 0-64
    int32_t env_level; // 0-64
    int32_t env_point, env_tick;
    int32_t effect, param, prev_effect, prev_param;
    int32_t vib_phase, vib_speed, vib_offset;
    int32_t arpeggio;  // semitones added for this tick only
    int32_t porta_target; // note
    int32_t step;      // 2^-24 samples per output sample
    int32_t pos;       // sample position
    uint32_t pos_frac; // 24-bit fraction
    int32_t active;    // 0 once the sample has ended
};

struct xm_playstate {
    xm_module *module;
    xm_channel_state channels[XM_CHANNELS];
    int32_t order, row, tick;
    int32_t speed;            // ticks per row
    int32_t samples_per_tick; // 1 or more, as long as the tempo makes it
    int32_t pending_jump;     // -1 none
    int32_t tick_rendered;    // samples of the current tick rendered so far
    int32_t block_len, block_done; // samples in tick_buf, and how many of them are output
    int32_t loop;             // restart at order 0 after the last order
    int32_t playing;
    uint32_t noise;           // the noise instruments' own generator
    int16_t tick_buf[XM_BLOCK_SAMPLES];
    int32_t channel_buf[XM_CHANNELS][XM_BLOCK_SAMPLES];
};

// A music object: one module, or none.
struct cmusic {
    xm_module *module;
};

// The mixer's XM state and buffer; the main thread changes ps0's module and playing flag only
// under the audio lock.
extern xm_playstate ps0;
extern int16_t xmbuf[4096];
extern cmusic *vemo_current_music;

// --- Modules and files -------------------------------------------------------------------------

xm_module *vemo_create_xm();
// Frees the sample data, the instrument and pattern arrays and the record; null ignored.
void vemo_destroy_xm(xm_module *module);
// Null for a file that is not a module this player can hold (more than 8 channels, or counts
// and lengths the file's data does not cover).
xm_module *vemo_load_xm_from_file(vemo_file *h);
xm_module *vemo_load_xm(const char *path);
// 0, or 1 when the file could not be written whole.
int vemo_save_xm_to_file(const xm_module *module, vemo_file *h);
int vemo_save_xm(const xm_module *module, const char *path);

// --- Music objects -----------------------------------------------------------------------------

cmusic *vemo_create_music();
void vemo_destroy_music(cmusic *music);
// 0 when the module loaded, 1 when not (the object is then empty).
int cmusic_load(cmusic *music, const char *path);
int cmusic_load_from_file(cmusic *music, vemo_file *h);
// Plays from start_order (clamped) with a fade-in; loop restarts at order 0 after the last.
void cmusic_play(cmusic *music, int fade_ms, int start_order, int loop);
// Stops the XM player when music is null or the current music.
void disable_music(cmusic *music);
cmusic *vemo_get_current_music();
xm_playstate *vemo_get_xm_playstate();
// 1 while the XM player plays a module of the current music and the fade is not silent.
int vemo_xm_music_is_playing();
// The fading state of XM music for vemo_music_get_fading_state: -1 when none plays.
int vemo_xm_fading_state();

// --- The sequencer -----------------------------------------------------------------------------

// Clears the state for module at rate; returns samples per tick.
int vemo_mix_xm_init(xm_module *module, xm_playstate *state, int rate);
// Renders count samples of the song into buffer (silence once it has stopped).
void vemo_mix_xm_chunk(xm_playstate *state, int16_t *buffer, int count);
// Renders the whole module into sound (16-bit) at its frequency, as far as the sound holds.
void vemo_mix_xm(xm_module *module, csound *sound);
// Samples of the whole song at 22050 Hz, each order counted as 64 rows.
int32_t vemo_calculate_xm_length(const xm_module *module);
// Step in 2^-24 samples per output sample of note with fraction (1/256 semitone).
int32_t get_delta(int32_t note, int32_t fraction);
void unify_note_identity(xm_channel_state *channel);
// Adds n samples of XM music to buffer under the music fade and volume (the mixer's last step).
void mix_in_xm(int16_t *buffer, int n);
// Clears xmbuf and the player's module (audio start-up).
void xm_player_reset();
