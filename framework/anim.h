// Keyframe animation of model skeletons: animations hold actors, actors hold keyframe channels.
// Evaluating an actor gives a bone_dat block (per bone yaw, pitch, roll, length; then the anchor
// x, y, z and bone), from which a model's bone matrices and skinned vertices follow.
#pragma once

#include <cstdint>

#include "framework/model.h"

// One keyframe channel: num_states values of state_size bytes at ascending times.
struct canim_channel {
    int32_t num_states;
    int32_t max_states;
    int32_t state_size; // 12 (vector), 16 (bone) or 24 (command)
    uint8_t *values;    // max_states x state_size bytes
    int32_t *times;     // max_states entries
    int32_t *modes;     // max_states entries; 1 holds the value until the next state
};

// Command states: word 0 is the code. Code 2 is the anchor: word 1 the bone (negative: the end
// of bone |index|), words 3 to 5 the anchor position as floats.
constexpr int CANIM_COMMAND_ANCHOR = 2;

struct cactor {
    char name[32];   // "actor%d" when created
    char name_b[32]; // empty when created
    int32_t refs[4]; // -1 when created; kept for pod files only
    canim_channel *vector_channels[3];
    canim_channel **bone_channels; // num_bone_channels entries (an entry may be null), or null
    canim_channel *command_channel;
    int32_t param_a;
    int32_t num_bone_channels;
    int32_t param_b;
};

struct canim {
    int32_t num_actors;
    cactor *actors;
    int32_t param_a, param_b; // kept for pod files only
};

canim *vemo_create_anim();
void vemo_destroy_anim(canim *anim);
void vemo_clear_anim(canim *anim);
// The new actor's index, or -1 when it could not be made.
int canim_new_actor(canim *anim);
void canim_delete_actor(canim *anim, int index);

// Null when state_size is not positive.
canim_channel *vemo_create_anim_channel(int state_size);
void vemo_destroy_anim_channel(canim_channel *channel);
// Room for exactly n states when the capacity is smaller; num_states = n; new states are not
// initialised. 0 on success; -1 (nothing changed) for a negative n or a size that cannot be had.
int canim_channel_set_num_states(canim_channel *channel, int n);
// Inserts a state after every state whose time is at most t; its index, or -1 without room.
int canim_channel_insert_state(canim_channel *channel, int t);
void canim_channel_clear(canim_channel *channel);
void canim_channel_delete(canim_channel *channel, int index);
// Index of the last state whose time is not after t (0 when t is not after the first).
int canim_channel_index_for_t(const canim_channel *channel, int t);
// A state near t whose first word is code, or -1.
int canim_channel_index_for_command(const canim_channel *channel, int t, int code);
void canim_channel_evaluate(const canim_channel *channel, int t, vemo_vec3 *out);
void canim_channel_evaluate_nonlinear(const canim_channel *channel, int t, vemo_vec3 *out);

void cactor_evaluate(const cactor *actor, int t, vemo_vec3 *a, vemo_vec3 *b, vemo_vec3 *c);
// dat holds num_bone_channels + 1 entries of four floats.
void cactor_evaluate_bones(const cactor *actor, int t, float *dat);

// dat holds num_bones + 1 entries of four floats.
void cmodel_calculate_matrices(cmodel *model, const float *dat);
// out holds num_vertices entries.
void cmodel_evaluate_bone_vertices(const cmodel *model, vemo_vec3 *out);
// The rest pose: into target (num_bones + 1 entries) when given; without one, the bone matrices
// and every vertex's bone-relative positions.
void cmodel_calculate_bone_vertices(cmodel *model, float *target);
