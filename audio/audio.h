// The sound chip: sixteen mixer channels that render sound effects and pattern music in ticks of
// 183 samples at 22050 Hz, the mixer that sums them into the audio device, the main-thread
// operations that start and stop what they play, and the status queries.
//
// Channels 0-3 are the console's sound-effect channels, 4-7 its music channels (pattern columns
// 0-3), 8-15 used only outside console mode. The audio thread renders them; the main thread
// changes them only while it holds the recursive audio lock.
#pragma once

#include <cstdint>

struct cmusic;
struct csound;
struct ruma7_cart;
struct sfx_record;
struct vemo_file;

constexpr int MIXER_CHANNELS = 16;
constexpr int AUDIO_RATE = 22050;
constexpr int TICK_SAMPLES = 183;
constexpr int CHANNEL_BUFFER_SAMPLES = 4096;
constexpr int REVERB_SLOTS = 8;
constexpr int HISTORY_RECORDS = 64;
constexpr int WAVETABLE_SIZE = 64;

// How a channel's oscillators sound for the current tick, and their running state.
struct osc_state {
    int32_t waveform;     // 0-7 as in the note, 8 for a custom wavetable
    uint32_t phase;       // main oscillator, 16-bit
    int32_t dx;           // main increment per sample, 8-0x8000 (0 = silent)
    uint32_t phase2;      // second oscillator, 17-bit
    int32_t dx2;          // second increment
    int32_t noise_value;  // noise random walk, -6143..6143
    int32_t noise_toggle; // flips every noise sample
    int32_t volume;       // note volume x 256 after effects, music volume and fade
    int32_t pitch;        // semitones, 16.16 (33 = 440 Hz)
    int32_t pitch_int;    // integer note pitch (with the instrument's offset), for noise
    int32_t crackle;      // noise crackle level
    int32_t noiz_count, noiz_cur, noiz_next;
    int32_t raw_volume, raw_pitch, raw_waveform; // the note as stored
    int32_t inst_effect; // effect of the instrument's current note, 0 when none
    int32_t inst_flags;  // filter flags of the instrument's sfx, 0 when none
    int32_t inst_drop;   // drop factor of the instrument note, 256 = none
    int32_t detune;      // 0-2
    int32_t buzz;        // 0 or 1
    int32_t noiz;        // 0 off, 1 sample-and-hold, 2 interpolated
    int32_t reverb;      // 0 off, 1 short, 2 long
    int32_t wavetable[WAVETABLE_SIZE]; // signed bytes x 128
};

// What a channel was doing at one moment of the latest callback.
struct mixer_state_record {
    int32_t tick;
    int32_t ticks_played;
    const sfx_record *sfx;
    int32_t note;
    int32_t pattern;
    int32_t pattern_count;
};

struct mixer_channel {
    int16_t out[CHANNEL_BUFFER_SAMPLES]; // samples of the current callback; channel 0 gets the mix
    csound *sound;            // PCM sound being played, or null
    int32_t sound_pos;        // next sample of the sound
    ruma7_cart *cart;         // whose sound effects and patterns are played, or null
    const sfx_record *sfx;    // sound effect being played, or null
    int32_t tick;             // tick within the sound effect
    int32_t ticks_played;     // ticks since the sfx or the pattern started
    int32_t loop;             // 1 while the loop is honoured, 0 after release
    int32_t chan;             // console channel 0-3 whose register bits apply
    int16_t tick_buf[TICK_SAMPLES];                  // the tick being handed out
    int16_t reverb_ring[REVERB_SLOTS][TICK_SAMPLES]; // the last 8 finished ticks
    int32_t ring_pos;         // slot the next finished tick goes to
    int32_t buf_pos;          // samples of tick_buf already handed out, 0-183
    int32_t music;            // 1 while the channel plays pattern music
    int32_t pattern;          // current pattern 0-63, -1 when music stopped
    osc_state osc;
    int32_t prev_pitch, prev_waveform, prev_volume;
    int32_t inst_prev_pitch, inst_prev_waveform, inst_prev_volume;
    int32_t inst_tick;
    int32_t reverb_level;     // 0-2 for the tick being made
    int32_t damp_level;       // 0, 8, 12 or 15 for the tick being made
    int32_t ticks_left;       // until the requested length or the pattern ends; < 0 no limit
    int32_t hist_count;       // history records of the current callback
    int32_t hist_time;        // framework time (ms) that belongs to the current callback
    mixer_state_record hist[HISTORY_RECORDS];
};

extern mixer_channel ms0[MIXER_CHANNELS];

// The engine's state outside the channels. Fields the main thread writes and the audio thread
// reads without the lock are accessed through ruma7_shared_load/store.
struct audio_engine {
    // The master and music volumes (0-256, 256 = unity) are cconfig's sound_volume and
    // music_volume; the mixer reads them there.
    int32_t console_mode = 1;   // the console's four-plus-four channel rule
    int32_t audio_suspended = 0; // output suspended (pause menu, suspended program)
    int32_t recording = 0;
    int32_t exporting = 0;       // an offline export mixes instead of the device
    int32_t last_callback_len = 1024;
    int32_t advanced_pattern = 0;
    int32_t music_pattern = -1;
    int32_t music_pattern_count = 0;
    // Music fade: level 0-0x10000 read by the mixer, and the fade the main thread runs.
    int32_t fade_vol = 0, fade0 = 0, fade1 = 0, fade_len = 0, fade_start_t = 0;
    // Where the mixer takes "now" (ms) and the music channel mask; tests replace them.
    int (*clock)() = nullptr;
    void (*post_mix)(int16_t *buffer, int samples, int bytes) = nullptr;
};

extern audio_engine audio;

// --- Start-up, the device callback and mixing --------------------------------------------------

// Clears the channels and opens the device (nothing when headless). 0 on success.
int vemo_sound_init(int rate, int channels);
void vemo_sound_exit();
void vemo_set_post_mix_func(void (*func)(int16_t *buffer, int samples, int bytes));
// The device callback: silence while paused, suspended or exporting, or when the device granted
// another format; else the mix.
void vemo_mixer_callback(void *userdata, uint8_t *buffer, int length);
// Mixes one buffer of length bytes (any length: mixed in pieces of the channel buffers' size).
void vemo_mixer_callback_0(void *userdata, uint8_t *buffer, int length);
// The soft clip of a sum of two samples.
constexpr int16_t audio_softclip(int32_t x) {
    if (x > 0x5fff) return int16_t((x - 0x6000) / 5 + 0x6000);
    if (x < -0x5fff) return int16_t((x + 0x6000) / 5 - 0x6000);
    return int16_t(x);
}
void mix_down(int16_t *dst, const int16_t *src, int count);

// --- The recursive audio lock ------------------------------------------------------------------

// While any level is held the device callback does not run.
void vemo_lock_audio();
void vemo_unlock_audio();

// --- Playing and stopping (main thread; each takes the lock) -----------------------------------

// Plays sfx from note offset for length notes (0: no limit) on channel (-1: chosen; 0-15: that
// one). Returns the channel, or -1. A null sfx stops the console channels (-1) or that channel.
int vemo_play_sfx_ex(const sfx_record *sfx, int offset, int length, ruma7_cart *cart, int channel);
// Stops sfx wherever it plays and plays it whole on a chosen channel; null stops all but music.
int vemo_play_sfx(const sfx_record *sfx, ruma7_cart *cart);
// Clears every channel that plays this sound effect, music channels included; with null, every
// channel that has no music.
void vemo_stop_sfx(const sfx_record *sfx);
// Lets a looping sfx play past its loop end on that channel, or on all for -1.
void vemo_release_looping_ruma7_channel(int channel);
// Clears every channel that has music and plays the cart; with null, every channel with music.
void vemo_stop_ruma7_song(const ruma7_cart *cart);
// Clears all sixteen channels.
void vemo_stop_all_sounds();
// Stops everything a cart record plays (its music, then each of its sound effects); the cart
// library asks for it before a record is freed.
void ruma7_stop_cart_sounds(ruma7_cart *cart);
// Starts pattern music at pattern with a fade-in; a null cart stops all music.
void vemo_play_ruma7_song(ruma7_cart *cart, int pattern, int fade_ms);
// Fades music out over fade_ms (0: at once). The music object is not used.
void cmusic_stop(cmusic *music, int fade_ms);
// Advances the music fade; once per host frame.
void vemo_update_music_fading();
// 0 steady or silent, 1 fading in, 2 fading out.
int vemo_music_get_fading_state();
void vemo_set_sound_volume(int volume);
void vemo_set_music_volume(int volume);
// Clears mixer channel 0-15 if it plays the PCM sound, which then has no channel (under the lock).
void vemo_sound_detach(csound *sound, int channel);

// --- PCM sound objects (main thread; each takes the lock) --------------------------------------

// Plays a sound from its start on the first free channel of 8-15; with none free, in place of
// the shortest sound on 12-15 unless that one loops. Samples play at 22050 Hz and full level.
void vemo_play_sound(csound *sound);
// Takes the sound off its channel, which is cleared.
void vemo_stop_sound(csound *sound);
// 1 while a channel plays the sound.
int vemo_sound_is_playing(const csound *sound);
int vemo_get_sound_position();
void vemo_set_sound_position(int position);
int vemo_sound_status();
void csound_set_volume(csound *sound, int volume);

// --- Status queries (main thread; each takes the lock) -----------------------------------------

// The history record of channel (-1: the longest-playing music channel) at time_ms of the
// framework clock; valid until the next call.
const mixer_state_record *vemo_get_ruma7_mixer_state(int channel, int time_ms);
// The largest tick counter among music channels with an sfx; 0 when none.
int vemo_get_ruma7_song_ticks();
int vemo_music_is_playing();
// The note index of the first channel that plays sfx, or -1.
int vemo_get_sfx_playing_note(const sfx_record *sfx);
// The sfx that channel plays, or null.
const sfx_record *vemo_get_ruma7_channel_sfx(int channel);
int vemo_sfx_is_playing(const sfx_record *sfx);
// The pattern of the first music channel of cart (null: any), or -1.
int vemo_ruma7_song_is_playing(const ruma7_cart *cart);
int vemo_any_sound_is_playing();
// The current pattern and the patterns played since the song started (for stat).
int vemo_music_pattern();
int vemo_music_pattern_count();

// --- Recording ---------------------------------------------------------------------------------

// The most a recording holds (about 3 minutes); recording stops there.
constexpr int AUDIO_RECORD_MAX_BYTES = 22050 * 2 * 180;
// Starts recording into the engine's buffer (emptied first).
void vemo_audio_rec();
// Ends recording and returns the buffer (owned by the engine), or null when none ran.
vemo_file *vemo_audio_end();

// --- Printed text ------------------------------------------------------------------------------

// Plays the sound command of printed text at text (after control code 7) and returns the
// number of characters it takes; the printer's service entry for code 7.
int64_t vemo_print_sound(const uint8_t *text);

// --- Export
//
// Offline rendering of sound effects and songs through the real mixer, as fast as the processor
// allows, into raw sample files or WAV files, and the WAV file of a recording. Samples are signed
// 16-bit little-endian, mono, 22050 Hz; a WAV file carries the 44-byte header first. Messages go
// to cart_service.print. A file that fails midway is removed and the failure reported.

// One tick of samples, the render block.
constexpr int EXPORT_BLOCK_BYTES = TICK_SAMPLES * 2;
constexpr int WAV_HEADER_BYTES = 44;
// Longest song render, in blocks (about 272 seconds).
constexpr int EXPORT_SONG_BLOCKS = 0x8000;

// Results of the export functions.
enum : int { EXPORT_OK = 0, EXPORT_FAILED = 1, EXPORT_NO_RECORDING = 2, EXPORT_BAD_NAME = 3 };

// The WAV header for data_bytes bytes of samples.
void wav_header_fill(uint8_t header[WAV_HEADER_BYTES], uint32_t data_bytes);
// Renders sound effect sfx of cart (pattern -1), or its song from pattern, appending the blocks
// to h. EXPORT_OK, or EXPORT_FAILED when a write failed.
int export_raw(vemo_file *h, ruma7_cart *cart, int sfx, int pattern);
// Writes path as a WAV file of what export_raw renders; with sfx -2, of the audio recording
// instead (ended here; EXPORT_NO_RECORDING when none runs, and no file is made).
int export_wav(const char *path, ruma7_cart *cart, int sfx, int pattern);
// Writes the file set for a name pattern: with pattern -1 and a file name holding one "%d", files
// for sfx 0-63; otherwise one file, named as given. ".raw" and ".wav" (any case) in the file name
// choose the form; a file name holding both is refused (EXPORT_BAD_NAME). The folders' names never
// count. Prints "wrote %d file%c" on success.
int export_sfx(const char *path_pattern, ruma7_cart *cart, int pattern);
// The command-line export of cart's sound effects to path (the export name already placed in the
// file-output folder): "export is unavailable" (EXPORT_BAD_NAME) for a file name without ".wav" or
// ".raw".
int do_export(const char *path, ruma7_cart *cart);
// Ends the audio recording and writes it as a WAV file to path (for "audio_end": the name from
// get_output_filename("wav", flag)). Prints "no recording in progress" (EXPORT_NO_RECORDING) or
// "could not open file" / "could not write file" (EXPORT_FAILED); a file not written is also
// said with its path and the reason (cart_service.write_failed), as the exports' are.
int save_stream_wav(const char *path);
// 1 when text holds exactly one '%' and it is followed by 'd', else 0.
int is_integer_format_string(const char *text);
