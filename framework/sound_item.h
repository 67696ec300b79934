// PCM sound objects and node synths: the records that pod files carry as sound and synth items.
// Creation, filling and destruction live here; playing and rendering belong to the audio engine.
#pragma once

#include <cstdint>

// A block of recorded samples that a mixer channel can play.
struct csound {
    int32_t length;    // samples
    int32_t bits;      // bits per sample
    int32_t frequency; // Hz, 22050 when made
    int32_t channels;  // 1 when made
    uint8_t *data;     // length x bits / 8 bytes, written by the owner
    uint8_t *play_data; // the block the mixer reads (the same block)
    int32_t loop;      // 0 when made
    int32_t volume;    // 256 when made
    int32_t channel;   // mixer channel playing it, -1 when none
};

// Null when the record or its sample block cannot be had (a negative length or bit count
// included). Counts one live framework object.
csound *vemo_create_sound(int length, int bits);
// Detaches the sound from its mixer channel under the audio lock, then frees it; null ignored.
void vemo_destroy_sound(csound *sound);
// The sample block for filling; vemo_sound_release ends the fill and does nothing else.
uint8_t *vemo_sound_lock(csound *sound);
void vemo_sound_release(csound *sound);
void csound_set_frequency(csound *sound, int rate);
// Bytes of a sound's sample block: length x bits / 8, rounded toward zero.
inline int64_t csound_data_bytes(int64_t length, int64_t bits) { return length * bits / 8; }


// The synth item: 32 nodes, each a generator or a filter whose parameter slots may take the
// output of other nodes.
constexpr int SYNTH_MAX_NODES = 32;
constexpr int SYNTH_MAX_SLOTS = 16;
constexpr int SYNTH_NAME_BYTES = 64;

struct synth_slot {
    int32_t base;  // the value set for the slot
    int32_t value; // base combined with the input, recomputed at every evaluation
    int32_t input; // node number 0 to 31
    int32_t mode;  // 0 none, 1 add the input, 2 multiply by it
};

struct synth_node {
    int32_t kind;  // 0 empty, 1 generator, 2 filter
    int32_t type;  // filters: 1 low or high pass, 2 delay, 3 reduce, 4 mix; generators: waveform
    int32_t param;
    synth_slot slots[SYNTH_MAX_SLOTS];
    char name[SYNTH_NAME_BYTES]; // not necessarily zero-terminated: name_length tells
    int32_t name_length;
    int32_t *output; // made when the node is first evaluated; freed by vemo_destroy_synth
    int32_t extra;
};

struct vemo_synth {
    int32_t length; // internal samples; the rendered sound has length / 4 samples of 16 bits
    int32_t seed;   // random seed used while rendering
    synth_node nodes[SYNTH_MAX_NODES];
    csound *sound;       // the rendered sound, or null
    int32_t generating;  // busy flag of a sliced rendering
    int32_t next_node;   // the node the next slice evaluates
    int32_t out_node;    // the node whose output becomes the sound
};

// A zeroed synth with length count x 4; counts one live framework object. Null when the record
// cannot be had.
vemo_synth *vemo_create_synth(int count);
// Destroys the rendered sound, every node's output buffer and the record; null ignored.
void vemo_destroy_synth(vemo_synth *synth);
