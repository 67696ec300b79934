// The sound chip's mixer channels and the main-thread operations that stop what they play.
//
// Sixteen channels: 0-3 the console's sound-effect channels, 4-7 its music channels (pattern
// columns 0-3), 8-15 used only outside console mode. The audio thread renders them; the main
// thread changes them only while it holds the recursive audio lock.
#pragma once

#include <cstdint>

struct ruma7_cart;
struct sfx_record;
struct vemo_sound;

constexpr int MIXER_CHANNELS = 16;

struct mixer_channel {
    vemo_sound *sound;        // PCM sound being played, or null
    int32_t sound_pos;        // next sample of the sound
    ruma7_cart *cart;         // whose sound effects and patterns are played, or null
    const sfx_record *sfx;    // sound effect being played, or null
    int32_t tick;             // tick within the sound effect
    int32_t ticks_played;     // ticks since the sfx or the pattern started
    int32_t loop;             // 1 while the loop is honoured, 0 after release
    int32_t chan;             // console channel 0-3 whose register bits apply
    int32_t music;            // 1 while the channel plays pattern music
    int32_t pattern;          // current pattern 0-63, -1 when music stopped
    int32_t ticks_left;       // until the requested length or the pattern ends; < 0 no limit
    int32_t hist_count;       // history records of the current callback
};

extern mixer_channel ms0[MIXER_CHANNELS];

// The recursive audio lock: while any level is held the device callback does not run.
void vemo_lock_audio();
void vemo_unlock_audio();

// Clears every channel that plays this sound effect, music channels included; with null, every
// channel that has no music.
void vemo_stop_sfx(const sfx_record *sfx);
// Clears every channel that has music and plays the cart; with null, every channel with music.
void vemo_stop_ruma7_song(const ruma7_cart *cart);
// Clears all sixteen channels.
void vemo_stop_all_sounds();
// Stops everything a cart record plays (its music, then each of its sound effects); the cart
// library asks for it before a record is freed.
void ruma7_stop_cart_sounds(ruma7_cart *cart);
