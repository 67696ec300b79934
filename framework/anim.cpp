// Keyframe channels, actors and animations; bone matrices, skinning and the rest pose of models.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "framework/anim.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"

namespace {

// Samples keyframe channels at a time t and turns the result into bone matrices and skinned
// vertices. A binary search finds the state at t, which relies on the ascending order that
// inserting keeps, and a blend with the next state gives the value. Bone channels fill a block of
// four floats per bone plus a closing anchor entry; cmodel_calculate_matrices turns the block into
// matrices stored in the model, and cmodel_evaluate_bone_vertices applies them. The rest pose has
// to be computed before skinning, because it stores the bone-relative positions that skinning
// reads.
constexpr uint64_t kMaxBytes = 0x3FFFFFF0; // the allocator's largest block
constexpr double kPi = std::numbers::pi;

// A num_states above the capacity is cut to it, so 9 states in a channel with room for 4 count as
// 4 and reads stay inside the arrays.
int state_count(const canim_channel *ch) { return std::clamp(ch->num_states, 0, ch->max_states); }

const uint8_t *state(const canim_channel *ch, int i) { return ch->values + size_t(i) * size_t(ch->state_size); }

// States are plain bytes, so the word is copied out rather than read through a float pointer. The
// caller checks first that state_size covers the word.
float state_float(const canim_channel *ch, int i, int word) {
    float f;
    std::memcpy(&f, state(ch, i) + 4 * word, 4);
    return f;
}

int32_t state_word(const canim_channel *ch, int i, int word) {
    int32_t w;
    std::memcpy(&w, state(ch, i) + 4 * word, 4);
    return w;
}

// Index of the last state whose time is at most t (0 when t is not after the first).
int find_state(const canim_channel *ch, int n, int t) {
    // The test of n comes first, so times[0] is not read for an empty channel.
    if (n <= 1 || t <= ch->times[0]) return 0;
    int lo = 0, hi = n, mid = n / 2;
    // Throughout, state lo is not after t, and hi is either n or a state after t. For times 0, 10,
    // 20, 30 and t = 25, lo moves to 2, hi to 3, and the result is 2.
    while (hi - lo > 1) {
        if (t >= ch->times[mid])
            lo = mid;
        else
            hi = mid;
        mid = lo + (hi - lo) / 2;
    }
    return lo;
}

// The blend fraction between state lo and lo + 1 at t, or false when state lo stands alone.
bool blend_fraction(const canim_channel *ch, int n, int lo, int t, float *f) {
    // The last state has nothing to blend with, a t before the first state holds that state, and
    // two equal times would divide by zero. Otherwise times 10 and 20 with t = 13 give 0.3.
    if (lo >= n - 1 || t < ch->times[0] || ch->times[lo + 1] == ch->times[lo]) return false;
    *f = float(int64_t(t) - ch->times[lo]) / float(int64_t(ch->times[lo + 1]) - ch->times[lo]);
    return true;
}

// Grows a channel's three arrays to exactly n states, new states zeroed.
bool grow_states(canim_channel *ch, int n) {
    const int old = std::max(ch->max_states, 0);
    if (uint64_t(n) * uint64_t(ch->state_size) > kMaxBytes) return false;
    auto *values = static_cast<uint8_t *>(vemo_realloc(ch->values, size_t(n) * size_t(ch->state_size)));
    if (!values) return false;
    // Each pointer is stored as soon as its block has been resized, because the old block may be
    // gone. If a later step fails, max_states still holds the old capacity, which all three arrays
    // satisfy.
    ch->values = values;
    auto *times = static_cast<int32_t *>(vemo_realloc(ch->times, size_t(n) * 4));
    if (!times) return false;
    ch->times = times;
    auto *modes = static_cast<int32_t *>(vemo_realloc(ch->modes, size_t(n) * 4));
    if (!modes) return false;
    ch->modes = modes;
    std::memset(values + size_t(old) * size_t(ch->state_size), 0, size_t(n - old) * size_t(ch->state_size));
    std::memset(times + old, 0, size_t(n - old) * 4);
    std::memset(modes + old, 0, size_t(n - old) * 4);
    ch->max_states = n;
    return true;
}

void destroy_actor_channels(cactor *a) {
    // Null entries are fine here and in the bone array, as vemo_destroy_anim_channel skips them.
    for (canim_channel *&ch : a->vector_channels) {
        vemo_destroy_anim_channel(ch);
        ch = nullptr;
    }
    vemo_destroy_anim_channel(a->command_channel);
    a->command_channel = nullptr;
    if (a->bone_channels)
        for (int i = 0; i < a->num_bone_channels; i++)
            vemo_destroy_anim_channel(a->bone_channels[i]);
    vemo_free(a->bone_channels);
    a->bone_channels = nullptr;
    a->num_bone_channels = 0;
}

// For the matrices built below this is the bone's direction times its length: the way from its
// start to its end.
vemo_vec3 column0(const vemo_matrix &m) { return {m.m[0], m.m[3], m.m[6]}; }

void add_to_translation(vemo_matrix &m, const vemo_vec3 &d) {
    m.t[0] += d.x;
    m.t[1] += d.y;
    m.t[2] += d.z;
}

// The vertex a corner names, or the origin for a corner outside the model.
vemo_vec3 corner_point(const cmodel *m, const cpoly *p, int corner) {
    if (corner >= cpoly_corner_count(p)) return {0, 0, 0};
    const int v = p->indices[corner];
    return v >= 0 && v < cmodel_vertex_count(m) ? m->vertices[v] : vemo_vec3{0, 0, 0};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Channels

canim_channel *vemo_create_anim_channel(int state_size) {
    if (state_size <= 0) return nullptr;
    auto *ch = static_cast<canim_channel *>(vemo_malloc(sizeof(canim_channel)));
    // Only the size needs setting: vemo_malloc hands out zeroed blocks, so the counts start at 0
    // and the arrays at null.
    ch->state_size = state_size;
    return ch;
}

void vemo_destroy_anim_channel(canim_channel *channel) {
    if (!channel) return;
    vemo_free(channel->values);
    vemo_free(channel->times);
    vemo_free(channel->modes);
    vemo_free(channel);
}

int canim_channel_set_num_states(canim_channel *channel, int n) {
    if (!channel || n < 0) return -1;
    // Lowering the count keeps the capacity and the old bytes, so raising it again within the
    // capacity brings earlier states back.
    if (channel->max_states < n && !grow_states(channel, n)) return -1;
    channel->num_states = n;
    return 0;
}

int canim_channel_insert_state(canim_channel *ch, int t) {
    if (!ch) return -1;
    const int n = state_count(ch);
    int k;
    // find_state gives 0 both for a t before the first state and for one equal to it, so those
    // cases are told apart here. With times 10 and 20, t = 5 gives k = 0, t = 10 and t = 15 give
    // 1, and t = 20 gives 2.
    if (n == 0)
        k = 0;
    else if (n == 1)
        k = t >= ch->times[0] ? 1 : 0;
    else if (t > ch->times[0])
        k = 1 + find_state(ch, n, t);
    else
        k = t == ch->times[0] ? 1 : 0;
    // The first test keeps n + 1 from overflowing. Growth is by a single state, so a caller adding
    // many can reserve room first with canim_channel_set_num_states and then lower the count.
    if (n == INT32_MAX || (ch->max_states < n + 1 && !grow_states(ch, n + 1))) return -1;
    const size_t ss = size_t(ch->state_size);
    // Source and target overlap, hence memmove. All three arrays have to shift alike, since a
    // state is spread over them by index.
    std::memmove(ch->values + (k + 1) * ss, ch->values + k * ss, size_t(n - k) * ss);
    std::memmove(ch->times + k + 1, ch->times + k, size_t(n - k) * 4);
    std::memmove(ch->modes + k + 1, ch->modes + k, size_t(n - k) * 4);
    // Only time and mode are set. The value bytes keep what was there before, so the caller has to
    // write them.
    ch->times[k] = t;
    ch->modes[k] = 0;
    ch->num_states = n + 1;
    return k;
}

void canim_channel_clear(canim_channel *channel) {
    if (channel) channel->num_states = 0;
}

void canim_channel_delete(canim_channel *ch, int index) {
    const int n = ch ? state_count(ch) : 0;
    if (index < 0 || index >= n) return;
    // The number of states behind the deleted one: deleting index 1 of 4 moves 2 states down, and
    // the times stay in order.
    const size_t ss = size_t(ch->state_size), after = size_t(n - index - 1);
    std::memmove(ch->values + index * ss, ch->values + (index + 1) * ss, after * ss);
    std::memmove(ch->times + index, ch->times + index + 1, after * 4);
    std::memmove(ch->modes + index, ch->modes + index + 1, after * 4);
    ch->num_states = n - 1;
}

int canim_channel_index_for_t(const canim_channel *channel, int t) {
    return channel ? find_state(channel, state_count(channel), t) : 0;
}

int canim_channel_index_for_command(const canim_channel *ch, int t, int code) {
    const int n = ch ? state_count(ch) : 0;
    if (n == 0 || ch->state_size < 4) return -1;
    // With t at or before the first state the search simply runs forward from the start.
    if (n == 1 || t <= ch->times[0]) {
        for (int i = 0; i < n; i++)
            if (state_word(ch, i, 0) == code) return i;
        return -1;
    }
    const int lo = find_state(ch, n, t);
    // The latest match at or before t wins, and only without one does the nearest later match
    // count. If the code stands only at time 50 and t is 30, the second loop finds it.
    for (int i = lo; i >= 0; i--)
        if (state_word(ch, i, 0) == code) return i;
    for (int i = lo + 1; i < n; i++)
        if (state_word(ch, i, 0) == code) return i;
    return -1;
}

void canim_channel_evaluate(const canim_channel *ch, int t, vemo_vec3 *out) {
    const int n = ch ? state_count(ch) : 0;
    // The output stays untouched without a usable state; cactor_evaluate relies on this for its
    // defaults.
    if (n == 0 || ch->state_size < 12) return;
    const int lo = find_state(ch, n, t);
    *out = {state_float(ch, lo, 0), state_float(ch, lo, 1), state_float(ch, lo, 2)};
    float f = 0;
    // Without a neighbour to blend with, the state's own value written above stands.
    if (!blend_fraction(ch, n, lo, t, &f)) return;
    out->x = out->x * (1 - f) + state_float(ch, lo + 1, 0) * f;
    out->y = out->y * (1 - f) + state_float(ch, lo + 1, 1) * f;
    out->z = out->z * (1 - f) + state_float(ch, lo + 1, 2) * f;
}

void canim_channel_evaluate_nonlinear(const canim_channel *ch, int t, vemo_vec3 *out) {
    const int n = ch ? state_count(ch) : 0;
    if (n == 0 || ch->state_size < 12) return;
    const int lo = find_state(ch, n, t);
    *out = {state_float(ch, lo, 0), state_float(ch, lo, 1), state_float(ch, lo, 2)};
    float f = 0;
    if (!blend_fraction(ch, n, lo, t, &f)) return;
    float sum[3] = {0, 0, 0}, weights = 0;
    for (int k = -1; k <= 2; k++) {
        // Past either end the outermost state is repeated: for lo = 0 in a longer channel the
        // indices are 0, 0, 1, 2.
        const int i = std::clamp(lo + k, 0, n - 1);
        const float d = float(k) - f;
        // The weight is 1 at distance 0, falls to 0 at distance 1, is negative between 1 and 2 and
        // returns to 0 at 2. At f = 0 only state lo counts, so the curve passes through the
        // keyframes; distance 0.5 weighs about 0.53 and 1.5 about -0.18.
        const float w = float(std::cos(double(d) * kPi / 2)) * (2 - std::fabs(d)) / 2;
        for (int c = 0; c < 3; c++)
            sum[c] += w * state_float(ch, i, c);
        weights += std::fabs(w);
    }
    if (weights == 0) {
        *out = {0, 0, 0};
        return;
    }
    *out = {sum[0] / weights, sum[1] / weights, sum[2] / weights};
}

// ---------------------------------------------------------------------------------------------
// Actors and animations

void cactor_evaluate(const cactor *actor, int t, vemo_vec3 *a, vemo_vec3 *b, vemo_vec3 *c) {
    *a = {1, 1, 1};
    *b = {0, 0, 0};
    *c = {0, 0, 0};
    // The values above are what remains for a null or empty channel.
    vemo_vec3 *outs[3] = {a, b, c};
    for (int i = 0; i < 3; i++)
        canim_channel_evaluate(actor->vector_channels[i], t, outs[i]);
}

void cactor_evaluate_bones(const cactor *actor, int t, float *dat) {
    if (actor->bone_channels)
        for (int i = 0; i < actor->num_bone_channels; i++) {
            const canim_channel *ch = actor->bone_channels[i];
            const int n = ch ? state_count(ch) : 0;
            // A bone without usable states keeps what dat already holds, so dat has to be filled
            // beforehand, for example with the rest pose from cmodel_calculate_bone_vertices.
            if (n == 0 || ch->state_size < 16) continue;
            const int lo = find_state(ch, n, t);
            float f = 0;
            // The mode of the earlier state decides: 1 holds its value right up to the next
            // state's time.
            const bool blend = ch->modes[lo] != 1 && blend_fraction(ch, n, lo, t, &f);
            for (int c = 0; c < 4; c++) {
                const float v = state_float(ch, lo, c);
                dat[4 * i + c] = blend ? v * (1 - f) + state_float(ch, lo + 1, c) * f : v;
            }
        }
    const canim_channel *cmd = actor->command_channel;
    if (!cmd || cmd->state_size < 24) return;
    // Commands are picked, not blended, so the anchor jumps from one state to the next. Without an
    // anchor command the closing entry stays as it was.
    const int k = canim_channel_index_for_command(cmd, t, CANIM_COMMAND_ANCHOR);
    if (k < 0) return;
    // The closing entry follows the last bone's: with 3 bone channels it starts at float 12.
    float *closing = dat + 4 * std::max(actor->num_bone_channels, 0);
    std::memcpy(closing, state(cmd, k) + 12, 12); // words 3-5: the anchor position
    // The bone number travels as raw integer bits in a float slot, and cmodel_calculate_matrices
    // copies it back the same way. Converting or blending it as a float would destroy it.
    std::memcpy(closing + 3, state(cmd, k) + 4, 4); // word 1: the anchor bone
}

canim *vemo_create_anim() {
    auto *a = static_cast<canim *>(vemo_malloc(sizeof(canim)));
    vemo_items_created++;
    return a;
}

int canim_new_actor(canim *anim) {
    const int n = std::max(anim->num_actors, 0);
    auto *actors = static_cast<cactor *>(uint64_t(n + 1) * sizeof(cactor) > kMaxBytes
                                             ? nullptr
                                             : vemo_realloc(anim->actors, size_t(n + 1) * sizeof(cactor)));
    if (!actors) return -1;
    // Growing may move the array, so cactor pointers taken before this call must be fetched again.
    anim->actors = actors;
    // The slot may still hold the bytes of a deleted actor, including channel pointers it no
    // longer owns, so it is cleared before use.
    cactor *a = &actors[n];
    *a = {};
    std::snprintf(a->name, sizeof a->name, "actor%d", n);
    std::fill(std::begin(a->refs), std::end(a->refs), -1);
    for (canim_channel *&ch : a->vector_channels)
        ch = vemo_create_anim_channel(12);
    a->command_channel = vemo_create_anim_channel(24);
    anim->num_actors = n + 1;
    return n;
}

void canim_delete_actor(canim *anim, int index) {
    if (!anim || index < 0 || index >= anim->num_actors) return;
    destroy_actor_channels(&anim->actors[index]);
    anim->num_actors--;
    // The last actor fills the gap and takes over the freed index: deleting 0 of 0, 1, 2 makes
    // actor 2 the new 0. The stale copy lies past the count, so its channels keep one owner.
    if (index != anim->num_actors) anim->actors[index] = anim->actors[anim->num_actors];
}

void vemo_clear_anim(canim *anim) {
    for (int i = anim->num_actors - 1; i >= 0; i--)
        destroy_actor_channels(&anim->actors[i]);
    // The actors array itself stays allocated and is reused by canim_new_actor.
    anim->num_actors = 0;
}

void vemo_destroy_anim(canim *anim) {
    if (!anim) return;
    // Channels are reached through the actors array, so they have to go before it.
    vemo_clear_anim(anim);
    vemo_free(anim->actors);
    vemo_free(anim);
    vemo_items_created--;
}

// ---------------------------------------------------------------------------------------------
// Bones

void cmodel_calculate_matrices(cmodel *model, const float *dat) {
    const int nb = cmodel_bone_count(model);
    if (nb == 0) return;
    if (uint64_t(nb) * sizeof(vemo_matrix) > kMaxBytes) return;
    auto *mats = static_cast<vemo_matrix *>(vemo_realloc(model->bone_matrices, size_t(nb) * sizeof(vemo_matrix)));
    if (!mats) return;
    // If the resize fails, the model keeps its earlier matrices and their count, and the two still
    // agree.
    model->bone_matrices = mats;
    model->num_bone_matrices = nb;

    for (int i = 0; i < nb; i++) {
        const float *e = dat + 4 * i;
        const float ca = float(std::cos(double(e[0]))), sa = float(std::sin(double(e[0])));
        const float cb = float(std::cos(double(e[1]))), sb = float(std::sin(double(e[1])));
        const float cc = float(std::cos(double(e[2]))), sc = float(std::sin(double(e[2])));
        const float s = e[3];
        // The unit direction of the bone: yaw 0 and pitch 0 point along x, and pitch pi/2 points
        // along y. The rest pose computes its angles as the inverse of this line.
        const vemo_vec3 r0 = {ca * cb, sb, sa * cb};
        const vemo_vec3 r1 = {-ca * sb * sc - sa * cc, sc * cb, ca * cc - sa * sb * sc};
        vemo_vec3 r2;
        // r0 and r1 are perpendicular unit vectors, so their cross product completes the axes.
        vemo_cross_product(&r0, &r1, &r2);
        vemo_matrix &m = mats[i];
        // The axes become columns scaled by the bone's length, which makes column 0 the vector
        // from the bone's start to its end.
        m.m[0] = r0.x * s, m.m[3] = r0.y * s, m.m[6] = r0.z * s;
        m.m[1] = r1.x * s, m.m[4] = r1.y * s, m.m[7] = r1.z * s;
        m.m[2] = r2.x * s, m.m[5] = r2.y * s, m.m[8] = r2.z * s;
        // Bones without a parent keep this origin until the final shift.
        m.t[0] = m.t[1] = m.t[2] = 0;
    }

    // Parents before children: a bone starts where its parent ends. The parent and order arrays
    // hold the bones of the last bone-parent pass, which may differ from today's.
    const int links = model->bone_parents && model->bone_order ? model->bone_dat_size / 16 - 1 : 0;
    // The count of entries without bit 0x8000 sets how many entries are walked from the front of
    // the order.
    int placed = 0;
    for (int j = 0; j < links; j++)
        if (!(model->bone_order[j] & 0x8000)) placed++;
    for (int k = 0; k < placed; k++) {
        const int b = model->bone_order[k] & 0x7FFF;
        if (b >= nb || b >= links) continue;
        const int p = model->bone_parents[b];
        if (p < 0 || p >= nb) continue;
        // A parent at (1, 0, 0) whose column 0 is (2, 0, 0) puts its child at (3, 0, 0). The
        // parent's own translation has to be final by then, hence the order.
        mats[b].t[0] = mats[p].t[0] + mats[p].m[0];
        mats[b].t[1] = mats[p].t[1] + mats[p].m[3];
        mats[b].t[2] = mats[p].t[2] + mats[p].m[6];
    }

    // The anchor point (start of bone |a|, or its end for a < 0) lands on (x, y, z).
    const float *closing = dat + 4 * nb;
    int32_t a;
    std::memcpy(&a, closing + 3, 4);
    // Widened first, because negating the smallest 32-bit number would overflow. An a of -2 names
    // the end of bone 2; the end of bone 0 has no such form, as -0 is 0.
    const int64_t r = a < 0 ? -int64_t(a) : a;
    if (r >= nb) return; // no such bone: the anchor is ignored
    vemo_vec3 anchor = {mats[r].t[0], mats[r].t[1], mats[r].t[2]};
    if (a < 0) {
        const vemo_vec3 c = column0(mats[r]);
        anchor = {anchor.x + c.x, anchor.y + c.y, anchor.z + c.z};
    }
    // One shift for all bones keeps the chains joined: an anchor at (1, 0, 0) wanted at (4, 2, 0)
    // moves everything by (3, 2, 0).
    const vemo_vec3 shift = {closing[0] - anchor.x, closing[1] - anchor.y, closing[2] - anchor.z};
    for (int i = 0; i < nb; i++)
        add_to_translation(mats[i], shift);
}

void cmodel_evaluate_bone_vertices(const cmodel *model, vemo_vec3 *out) {
    const int nv = cmodel_vertex_count(model);
    // Nothing is written to out in this case, so the caller cannot count on its contents.
    if (!model->bone_vertices || nv == 0) return;
    const int nm = model->bone_matrices ? model->num_bone_matrices : 0;
    for (int i = 0; i < nv; i++) {
        const bone_vertex &bv = model->bone_vertices[i];
        if (bv.bone_a >= nm || bv.bone_b >= nm) { // no matrix for that bone: left unskinned
            out[i] = model->vertices[i];
            continue;
        }
        vemo_vec3 pa, pb;
        vemo_apply_matrix(&model->bone_matrices[bv.bone_a], &bv.pos_a, &pa);
        vemo_apply_matrix(&model->bone_matrices[bv.bone_b], &bv.pos_b, &pb);
        // The share of bone_a; bone_b gets the rest, so 0.75 mixes three parts of pa with one of
        // pb.
        const float w = bv.weight;
        out[i] = {w * pa.x + (1 - w) * pb.x, w * pa.y + (1 - w) * pb.y, w * pa.z + (1 - w) * pb.z};
    }
}

void cmodel_calculate_bone_vertices(cmodel *model, float *target) {
    const int nb = cmodel_bone_count(model);
    if (nb == 0) {
        vemo_free(model->bone_vertices);
        model->bone_vertices = nullptr;
        return;
    }
    // Bone vertices keep max_vertices entries (not just num_vertices), so that appending a vertex
    // within the capacity never leaves one without its entry.
    if (!model->bone_vertices) cmodel_max_vertices(model, 0);
    // One entry more than there are bones, for the anchor.
    std::vector<float> dat(size_t(nb + 1) * 4, 0.0f);

    const int links = model->bone_parents ? model->bone_dat_size / 16 - 1 : 0;
    for (int i = 0; i < nb; i++) {
        // The model's first polygons are its bones: corner 0 is the start and corner 1 the end.
        const cpoly *bone = &model->polys[i];
        const vemo_vec3 p = corner_point(model, bone, 0), q = corner_point(model, bone, 1);
        vemo_vec3 d = {q.x - p.x, q.y - p.y, q.z - p.z};
        // Taken before d is normalised, which loses the length.
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        vemo_normalize(&d);
        double yaw = std::atan2(double(d.z), double(d.x));
        const double h = std::sqrt(double(d.x) * d.x + double(d.z) * d.z);
        // A vertical bone has no horizontal part to divide by, so its pitch is set directly.
        double pitch = h == 0 ? (d.y >= 0 ? kPi / 2 : -kPi / 2) : std::atan(double(d.y) / h);
        // For negative z the same direction is written with the yaw turned by half a circle and
        // the pitch carried past the vertical. (0, 0, -1) gives yaw pi/2 and pitch pi, and r0 in
        // cmodel_calculate_matrices leads back to (0, 0, -1).
        if (d.z < 0) {
            yaw += kPi;
            pitch += (kPi / 2 - std::fabs(pitch)) * 2 * (d.y >= 0 ? 1 : -1);
        }
        dat[4 * i + 0] = float(yaw);
        dat[4 * i + 1] = float(pitch);
        dat[4 * i + 2] = 0;
        dat[4 * i + 3] = length;
        // Bones beyond the last bone-parent pass have no parent entry and count as roots.
        const bool root = i >= links || model->bone_parents[i] < 0;
        if (root) { // the last bone without a parent is the anchor
            float *closing = &dat[4 * size_t(nb)];
            closing[0] = p.x, closing[1] = p.y, closing[2] = p.z;
            const int32_t anchor = i;
            std::memcpy(closing + 3, &anchor, 4);
        }
    }

    if (target) {
        std::memcpy(target, dat.data(), dat.size() * sizeof(float));
        return;
    }
    // This replaces the matrices of whatever pose the model held. They have to exist before the
    // loop below, which uses their inverses to express each vertex relative to its bones.
    cmodel_calculate_matrices(model, dat.data());
    if (!model->bone_vertices) return;
    const int nv = cmodel_vertex_count(model);
    const int nm = model->bone_matrices ? model->num_bone_matrices : 0;
    for (int v = 0; v < nv; v++) {
        bone_vertex &bv = model->bone_vertices[v];
        // An index without a matrix is skipped, matching cmodel_evaluate_bone_vertices, which
        // copies such vertices unchanged.
        if (bv.bone_a < nm) vemo_apply_matrix_inverse(&model->bone_matrices[bv.bone_a], &model->vertices[v], &bv.pos_a);
        if (bv.bone_b < nm) vemo_apply_matrix_inverse(&model->bone_matrices[bv.bone_b], &model->vertices[v], &bv.pos_b);
    }
}
