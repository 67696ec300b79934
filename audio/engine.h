// The sound chip's internals shared by its sources and its tests: voice settings, oscillators,
// the channel tick engine and the audio thread's random generator.
#pragma once

#include <cstdint>

#include "audio/audio.h"
#include "cart/cart.h"
#include "hardware/console_state.h"
#include "hardware/registers.h"

// A channel that plays nothing: no sound object, sound effect or music.
inline bool mixer_channel_free(const mixer_channel &c) { return !c.sound && !c.sfx && !c.music; }
// A field that the main thread may write while the mixer reads it.
inline int32_t audio_load(const int32_t &field) { return ruma7_shared_load(field); }
// One of the four audio registers REG_AUDIO_SPEED-REG_AUDIO_DAMP, by address.
inline int32_t audio_register_bits(uint32_t reg) { return ruma7_shared_load(pstate.audio_fx[reg - REG_AUDIO_SPEED]); }

// A sound effect's speed as a divisor: at least 1.
inline int32_t audio_sfx_speed(const sfx_record *sfx) {
    const int32_t s = ruma7_shared_load(sfx->speed);
    return s < 1 ? 1 : s;
}

// Sets sound, cart, sfx, loop, ticks_played and music to 0; the oscillator, tick buffer and
// reverb ring stay, so the last note fades out.
void audio_clear_channel(mixer_channel &c);

// --- Voice settings ---
// Phase increment per sample of a 16-bit phase for a pitch in 16.16 semitones: 8-0x8000.
int32_t get_dx_for_note_fine(int32_t pitch);
// The table form for an integer pitch, without clamp.
int32_t get_dx_for_note(int32_t pitch);
// The oscillator settings of the channel's current tick.
void calculate_osc_state(mixer_channel &c, osc_state &o);

// --- Oscillators ---
// Renders count samples (at most 183) of o into buffer and adds the channel's reverb echo.
void mix_osc_tick_new(osc_state &o, int16_t *buffer, int count, const mixer_channel &c);

// --- Channel tick engine ---
// Length in ticks of a pattern with these four column values.
int32_t get_pattern_ticks_length(const ruma7_cart *cart, const int32_t cols[4]);
// Fills c.out[0..n-1] (n at most 4096) for one callback.
void update_mix_channel(mixer_channel &c, int n);
void mix_sfx_channel(mixer_channel &c, int16_t *out, int n);
void mix_sfx_tick(mixer_channel &c, int16_t *buffer);
// Copies the channel's PCM sound over out[0..n-1]; clears the channel when the sound has ended.
void audio_mix_channel_sound(mixer_channel &c, int n);

// The audio thread's own generator: 0..n-1 (0 for n = 0). Never shared with the main thread.
uint32_t audio_random(uint32_t n);
void audio_random_seed(uint32_t seed);

// The framework's millisecond clock, or the test's.
int audio_now();
