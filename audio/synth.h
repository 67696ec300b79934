// The node synthesiser: renders a synth item (up to 32 generator and filter nodes whose
// parameters may follow other nodes' outputs sample by sample) at four times the output rate
// into a 16-bit PCM sound. Main thread only.
//
// The synth record is the pod item's (framework/sound_item.h). Of a node's fields, `param` is
// the generator's loop flag (1: the phase wraps; 0: it stops after one cycle), `name` holds the
// wavetable of generator types 5 and 6 as 64 signed bytes and `name_length` the entries used
// (0 means 64).
#pragma once

#include <cstddef>
#include <cstdint>

struct csound;
struct vemo_synth;

// Renders every node and fills sound (null: the synth's own, made on first use with length / 4
// samples). Bit 0 of keep keeps the node outputs afterwards.
void vemo_synth_generate(vemo_synth *synth, csound *sound, int keep);
// One step of a sliced rendering while synth->generating is set (set it and next_node = 0 to
// start one): evaluates one node; the last step fills the sound as vemo_synth_generate does.
void vemo_synth_generate_slice(vemo_synth *synth, csound *sound, int keep);
// Stops and destroys the synth's sound and frees the node outputs.
void vemo_synth_clear_buffers(vemo_synth *synth);
// Evaluates a node and, first, every node its parameter slots name.
void evaluate_synth_node(vemo_synth *synth, int node);
// The values of a node's first 8 parameter slots at internal sample i.
void evaluate_all_p(vemo_synth *synth, int node, int i);
void apply_synth_filter(vemo_synth *synth, int node);
void apply_synth_filter_lphp(vemo_synth *synth, int node);
void apply_synth_filter_delay(vemo_synth *synth, int node);
void apply_synth_filter_reduce(vemo_synth *synth, int node);
void apply_synth_filter_mix(vemo_synth *synth, int node);
// The 16.16 product.
int32_t fmul_i(int32_t a, int32_t b);
void *synth_vemo_calloc(size_t bytes);
