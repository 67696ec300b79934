// Keyframe channels, actors, animations, bone matrices, skinning and the rest pose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "framework/anim.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"

namespace {

constexpr float kHalfPi = float(std::numbers::pi / 2);

struct AnimTest : ::testing::Test {
    int items_before = 0;
    void SetUp() override { items_before = vemo_items_created; }
    void TearDown() override { EXPECT_EQ(vemo_items_created, items_before); }
};

void expect_vec(const vemo_vec3 &v, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// A channel of 12-byte states (x, x + 1, x + 2) at the given times.
struct vector_channel {
    canim_channel *ch = vemo_create_anim_channel(12);
    vector_channel(std::vector<int> times, std::vector<float> xs, std::vector<int> modes = {}) {
        canim_channel_set_num_states(ch, int(times.size()));
        for (size_t i = 0; i < times.size(); i++) {
            ch->times[i] = times[i];
            ch->modes[i] = modes.empty() ? 0 : modes[i];
            const float v[3] = {xs[i], xs[i] + 1, xs[i] + 2};
            std::memcpy(ch->values + 12 * i, v, 12);
        }
    }
    ~vector_channel() { vemo_destroy_anim_channel(ch); }
    float x(int i) const {
        float f;
        std::memcpy(&f, ch->values + 12 * i, 4);
        return f;
    }
};

void set_state(canim_channel *ch, int i, std::initializer_list<float> words) {
    std::memcpy(ch->values + size_t(i) * size_t(ch->state_size), std::data(words), words.size() * 4);
}

void set_command(canim_channel *ch, int i, int32_t code, int32_t bone, float x, float y, float z) {
    const int32_t w[6] = {code, bone, 0, 0, 0, 0};
    std::memcpy(ch->values + 24 * i, w, 24);
    const float p[3] = {x, y, z};
    std::memcpy(ch->values + 24 * i + 12, p, 12);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Channels

TEST_F(AnimTest, StateLookupAndLinearSampling) {
    vector_channel c({0, 10, 20}, {1, 5, 9});
    struct {
        int t, index;
        float x;
    } cases[] = {
        {15, 1, 7}, {-5, 0, 1}, {25, 2, 9}, {0, 0, 1}, {10, 1, 5}, {20, 2, 9}, {2, 0, 1.8f},
    };
    for (auto &k : cases) {
        EXPECT_EQ(canim_channel_index_for_t(c.ch, k.t), k.index) << k.t;
        vemo_vec3 out = {-1, -1, -1};
        canim_channel_evaluate(c.ch, k.t, &out);
        expect_vec(out, k.x, k.x + 1, k.x + 2);
    }

    // Empty channels leave the output alone; a single state is returned as is.
    vector_channel empty({}, {});
    vemo_vec3 out = {4, 4, 4};
    canim_channel_evaluate(empty.ch, 3, &out);
    canim_channel_evaluate_nonlinear(empty.ch, 3, &out);
    expect_vec(out, 4, 4, 4);
    EXPECT_EQ(canim_channel_index_for_t(empty.ch, 3), 0);
    vector_channel one({5}, {2});
    canim_channel_evaluate(one.ch, 100, &out);
    expect_vec(out, 2, 3, 4);

    // Equal times do not divide by zero: state lo stands.
    vector_channel same({0, 10, 10, 20}, {1, 5, 6, 9});
    canim_channel_evaluate(same.ch, 10, &out);
    expect_vec(out, 6, 7, 8);
}

TEST_F(AnimTest, InsertingAndDeletingStates) {
    vector_channel c({0, 10, 20}, {1, 5, 9});
    EXPECT_EQ(canim_channel_insert_state(c.ch, 10), 2); // after the existing 10
    EXPECT_EQ(c.ch->num_states, 4);
    EXPECT_EQ(c.ch->max_states, 4); // grown to exactly one more
    EXPECT_EQ(std::vector<int32_t>(c.ch->times, c.ch->times + 4), (std::vector<int32_t>{0, 10, 10, 20}));
    EXPECT_EQ(c.x(2), 9); // the moved neighbour's copy
    EXPECT_EQ(c.x(3), 9);

    struct {
        int t, index;
    } cases[] = {{-3, 0}, {0, 2}, {25, 6}, {12, 5}};
    for (auto &k : cases) {
        c.ch->modes[0] = 7;
        EXPECT_EQ(canim_channel_insert_state(c.ch, k.t), k.index) << k.t;
        EXPECT_EQ(c.ch->times[k.index], k.t);
        EXPECT_EQ(c.ch->modes[k.index], 0);
    }
    EXPECT_EQ(std::vector<int32_t>(c.ch->times, c.ch->times + 8),
              (std::vector<int32_t>{-3, 0, 0, 10, 10, 12, 20, 25}));

    // An empty and a one-state channel.
    vector_channel e({}, {});
    EXPECT_EQ(canim_channel_insert_state(e.ch, 5), 0);
    EXPECT_EQ(canim_channel_insert_state(e.ch, 5), 1);
    vector_channel one({5}, {0});
    EXPECT_EQ(canim_channel_insert_state(one.ch, 4), 0);

    canim_channel_delete(c.ch, 0);
    canim_channel_delete(c.ch, -1);
    canim_channel_delete(c.ch, 7); // past the end: nothing
    EXPECT_EQ(std::vector<int32_t>(c.ch->times, c.ch->times + 7), (std::vector<int32_t>{0, 0, 10, 10, 12, 20, 25}));
    canim_channel_clear(c.ch);
    EXPECT_EQ(c.ch->num_states, 0);
    EXPECT_EQ(c.ch->max_states, 8);
    canim_channel_clear(nullptr);

    // Room for exactly n states only when there is less; refusals change nothing.
    EXPECT_EQ(canim_channel_set_num_states(c.ch, 3), 0);
    EXPECT_EQ(c.ch->max_states, 8);
    EXPECT_EQ(canim_channel_set_num_states(c.ch, 10), 0);
    EXPECT_EQ(c.ch->max_states, 10);
    EXPECT_EQ(canim_channel_set_num_states(c.ch, -1), -1);
    EXPECT_EQ(canim_channel_set_num_states(c.ch, 0x7FFFFFFF), -1);
    EXPECT_EQ(c.ch->num_states, 10);
    EXPECT_EQ(vemo_create_anim_channel(0), nullptr);
}

TEST_F(AnimTest, SmoothSampling) {
    vector_channel c({0, 10, 20, 30}, {0, 4, 6, 20});
    // f = 0 at a state's own time weights only that state.
    for (int i = 0; i < 3; i++) {
        vemo_vec3 out;
        canim_channel_evaluate_nonlinear(c.ch, 10 * i, &out);
        EXPECT_NEAR(out.x, c.x(i), 1e-5f) << i;
    }
    // Inside: weights w(d) = cos(d pi / 2) (2 - |d|) / 2 of the four neighbours, clamped at the
    // ends, divided by the sum of |w|.
    auto w = [](double d) { return std::cos(d * std::numbers::pi / 2) * (2 - std::fabs(d)) / 2; };
    // The sum of |w| is no partition of unity: (x, x + 1, x + 2) does not keep its spacing.
    auto expected = [&](int lo, double f, float offset) {
        double sum = 0, weights = 0;
        for (int k = -1; k <= 2; k++) {
            const int i = std::clamp(lo + k, 0, 3);
            sum += w(k - f) * (c.x(i) + offset);
            weights += std::fabs(w(k - f));
        }
        return sum / weights;
    };
    struct {
        int t, lo;
    } cases[] = {{5, 0}, {13, 1}, {27, 2}};
    for (auto &k : cases) {
        vemo_vec3 out;
        canim_channel_evaluate_nonlinear(c.ch, k.t, &out);
        EXPECT_NEAR(out.x, expected(k.lo, (k.t - 10 * k.lo) / 10.0, 0), 1e-4) << k.t;
        EXPECT_NEAR(out.z, expected(k.lo, (k.t - 10 * k.lo) / 10.0, 2), 1e-4) << k.t;
    }
}

TEST_F(AnimTest, CommandSearchStartsAtTheStateForT) {
    canim_channel *ch = vemo_create_anim_channel(24);
    EXPECT_EQ(canim_channel_index_for_command(ch, 0, 2), -1);
    canim_channel_set_num_states(ch, 5);
    const int codes[5] = {2, 5, 1, 2, 5};
    for (int i = 0; i < 5; i++) {
        ch->times[i] = 10 * i;
        set_command(ch, i, codes[i], 0, 0, 0, 0);
    }
    struct {
        int t, code, index;
    } cases[] = {
        {25, 2, 0}, // state 2 first, then downwards: 1, 0
        {25, 5, 1}, {35, 2, 3}, {12, 2, 0}, {25, 1, 2}, {45, 1, 2},
        {12, 1, 2},                         // below state 1 nothing, then upwards from 2
        {-4, 5, 1}, {0, 1, 2},              // at or before the first time: upwards from 0
        {25, 9, -1},
    };
    for (auto &k : cases)
        EXPECT_EQ(canim_channel_index_for_command(ch, k.t, k.code), k.index) << k.t << " " << k.code;
    EXPECT_EQ(canim_channel_index_for_command(nullptr, 0, 2), -1);
    vemo_destroy_anim_channel(ch);
    vemo_destroy_anim_channel(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Actors and animations

TEST_F(AnimTest, ActorsAndTheirChannels) {
    canim *anim = vemo_create_anim();
    EXPECT_EQ(vemo_items_created, items_before + 1); // actors and channels are not counted
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(canim_new_actor(anim), i);
    EXPECT_EQ(vemo_items_created, items_before + 1);
    const cactor &a = anim->actors[2];
    EXPECT_STREQ(a.name, "actor2");
    EXPECT_STREQ(a.name_b, "");
    for (int r : a.refs)
        EXPECT_EQ(r, -1);
    for (canim_channel *ch : a.vector_channels) {
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->state_size, 12);
        EXPECT_EQ(ch->num_states, 0);
    }
    EXPECT_EQ(a.command_channel->state_size, 24);
    EXPECT_EQ(a.bone_channels, nullptr);
    EXPECT_EQ(a.num_bone_channels, 0);

    // An actor without states samples to (1, 1, 1), (0, 0, 0), (0, 0, 0).
    vemo_vec3 s, r, p;
    cactor_evaluate(&anim->actors[0], 5, &s, &r, &p);
    expect_vec(s, 1, 1, 1);
    expect_vec(r, 0, 0, 0);
    expect_vec(p, 0, 0, 0);
    canim_channel *rot = anim->actors[0].vector_channels[1];
    canim_channel_set_num_states(rot, 2);
    rot->times[0] = 0, rot->times[1] = 10;
    set_state(rot, 0, {0, 0, 0});
    set_state(rot, 1, {10, 20, 30});
    cactor_evaluate(&anim->actors[0], 5, &s, &r, &p);
    expect_vec(s, 1, 1, 1);
    expect_vec(r, 5, 10, 15);

    // Give actor 1 bone channels, then delete actor 0: the last actor moves into its slot.
    cactor &b = anim->actors[1];
    b.bone_channels = static_cast<canim_channel **>(vemo_malloc(2 * sizeof(canim_channel *)));
    b.bone_channels[0] = vemo_create_anim_channel(16);
    b.bone_channels[1] = nullptr; // as a reader that stopped half-way leaves it
    b.num_bone_channels = 2;
    canim_delete_actor(anim, 0);
    EXPECT_EQ(anim->num_actors, 2);
    EXPECT_STREQ(anim->actors[0].name, "actor2");
    canim_delete_actor(anim, 2);
    canim_delete_actor(anim, -1);
    canim_delete_actor(nullptr, 0);
    EXPECT_EQ(anim->num_actors, 2);
    EXPECT_EQ(canim_new_actor(anim), 2);
    EXPECT_STREQ(anim->actors[2].name, "actor2");

    vemo_clear_anim(anim);
    EXPECT_EQ(anim->num_actors, 0);
    EXPECT_EQ(canim_new_actor(anim), 0);
    anim->actors[0].bone_channels = static_cast<canim_channel **>(vemo_malloc(sizeof(canim_channel *)));
    anim->actors[0].bone_channels[0] = vemo_create_anim_channel(16);
    anim->actors[0].num_bone_channels = 1;
    vemo_destroy_anim(anim);
    vemo_destroy_anim(nullptr);
}

TEST_F(AnimTest, BoneChannelsAndTheAnchorFillABoneDatBlock) {
    canim *anim = vemo_create_anim();
    const int actor = canim_new_actor(anim);
    cactor &a = anim->actors[actor];
    a.bone_channels = static_cast<canim_channel **>(vemo_malloc(3 * sizeof(canim_channel *)));
    a.num_bone_channels = 3;
    for (int i = 0; i < 3; i++)
        a.bone_channels[i] = vemo_create_anim_channel(16);
    // Bone 0 interpolates; bone 1 holds (mode 1) until its next state; bone 2 has no states.
    for (int i = 0; i < 2; i++) {
        canim_channel *ch = a.bone_channels[i];
        canim_channel_set_num_states(ch, 2);
        ch->times[0] = 0, ch->times[1] = 10;
        ch->modes[0] = i == 1 ? 1 : 0;
        set_state(ch, 0, {0, 1, 2, 3});
        set_state(ch, 1, {10, 11, 12, 13});
    }
    canim_channel *cmd = a.command_channel;
    canim_channel_set_num_states(cmd, 2);
    cmd->times[0] = 0, cmd->times[1] = 8;
    set_command(cmd, 0, 1, 0, 0, 0, 0);
    set_command(cmd, 1, CANIM_COMMAND_ANCHOR, -2, 4, 5, 6);

    struct {
        int t;
        float bone0, bone1;
    } cases[] = {{5, 5, 0}, {9, 9, 0}, {10, 10, 10}, {-1, 0, 0}, {30, 10, 10}};
    for (auto &k : cases) {
        std::vector<float> dat(16, -7.0f);
        cactor_evaluate_bones(&a, k.t, dat.data());
        EXPECT_NEAR(dat[0], k.bone0, 1e-5f) << k.t;
        EXPECT_NEAR(dat[3], k.bone0 + 3, 1e-5f) << k.t;
        EXPECT_NEAR(dat[4], k.bone1, 1e-5f) << k.t;
        EXPECT_NEAR(dat[7], k.bone1 + 3, 1e-5f) << k.t;
        EXPECT_EQ(dat[8], -7.0f); // missing states: left alone
        // The anchor state is found from any time (searching down, then up).
        EXPECT_EQ(std::vector<float>(dat.begin() + 12, dat.begin() + 15), (std::vector<float>{4, 5, 6}));
        int32_t bone;
        std::memcpy(&bone, &dat[15], 4);
        EXPECT_EQ(bone, -2);
    }
    vemo_destroy_anim(anim);
}

// ---------------------------------------------------------------------------------------------
// Bones

namespace {

cmodel *skeleton(const std::vector<vemo_vec3> &verts, const std::vector<std::pair<int, int>> &bones) {
    cmodel *m = vemo_create_model();
    for (const vemo_vec3 &v : verts)
        cmodel_new_vertex(m, v.x, v.y, v.z);
    for (const auto &[s, e] : bones) {
        const int i = cmodel_new_polygon(m, 2);
        m->polys[i].indices[0] = s;
        m->polys[i].indices[1] = e;
    }
    return m;
}

vemo_vec3 column0(const vemo_matrix &m) { return {m.m[0], m.m[3], m.m[6]}; }
vemo_vec3 translation(const vemo_matrix &m) { return {m.t[0], m.t[1], m.t[2]}; }

} // namespace

TEST_F(AnimTest, RestPoseOfOneUpwardBone) {
    cmodel *m = skeleton({{0, 0, 0}, {0, 2, 0}, {0, 1, 0}}, {{0, 1}});
    cmodel_calculate_bone_parents(m);
    float dat[8] = {};
    cmodel_calculate_bone_vertices(m, dat);
    EXPECT_NEAR(dat[0], 0, 1e-6f);
    EXPECT_NEAR(dat[1], kHalfPi, 1e-6f);
    EXPECT_EQ(dat[2], 0);
    EXPECT_EQ(dat[3], 2);
    EXPECT_EQ(std::vector<float>(dat + 4, dat + 7), (std::vector<float>{0, 0, 0}));
    int32_t anchor;
    std::memcpy(&anchor, dat + 7, 4);
    EXPECT_EQ(anchor, 0);
    EXPECT_EQ(m->bone_matrices, nullptr); // with a target nothing else changes

    cmodel_decorate(m);
    ASSERT_NE(m->bone_matrices, nullptr);
    expect_vec(column0(m->bone_matrices[0]), 0, 2, 0);
    expect_vec(translation(m->bone_matrices[0]), 0, 0, 0);
    // The vertex half-way up the bone is half a bone length along the bone's first axis.
    expect_vec(m->bone_vertices[2].pos_a, 0.5f, 0, 0);
    vemo_destroy_model(m);
}

TEST_F(AnimTest, SkinningTheRestPoseGivesBackTheVertices) {
    // A chain of three bones in every octant (the yaw and pitch turn for negative z), a second
    // root, and vertices bound to two bones with various weights.
    const std::vector<vemo_vec3> verts = {{0, 0, 0},  {1, 2, -3},  {-2, 1, -1}, {-1, -3, -4},
                                          {4, 4, 4},  {4, 5, 4},   {0.5f, 1, 0}, {3, -1, 2}};
    // (The third bone, (1, -4, -3), points down and backwards.)
    cmodel *m = skeleton(verts, {{1, 2}, {0, 1}, {2, 3}, {4, 5}});
    const int bind[8][2] = {{0, 1}, {1, 0}, {2, 0}, {2, 2}, {3, 3}, {3, 1}, {1, 1}, {0, 2}};
    for (int v = 0; v < 8; v++) {
        m->bone_vertices[v].bone_a = uint16_t(bind[v][0]);
        m->bone_vertices[v].bone_b = uint16_t(bind[v][1]);
        m->bone_vertices[v].weight = 0.25f * float(v % 4);
    }
    cmodel_decorate(m);
    EXPECT_EQ(std::vector<int32_t>(m->bone_parents, m->bone_parents + 4), (std::vector<int32_t>{1, -1, 0, -1}));
    // Each bone's first column is the bone, Q - P; a child starts where its parent ends; the
    // last root (bone 3) is the anchor and starts at its own start vertex.
    const std::pair<int, int> bones[4] = {{1, 2}, {0, 1}, {2, 3}, {4, 5}};
    for (int b = 0; b < 4; b++) {
        const vemo_vec3 p = verts[size_t(bones[b].first)], q = verts[size_t(bones[b].second)];
        expect_vec(column0(m->bone_matrices[b]), q.x - p.x, q.y - p.y, q.z - p.z, 1e-4f);
    }
    for (auto [child, parent] : {std::pair{0, 1}, std::pair{2, 0}}) {
        const vemo_vec3 t = translation(m->bone_matrices[parent]), c = column0(m->bone_matrices[parent]);
        expect_vec(translation(m->bone_matrices[child]), t.x + c.x, t.y + c.y, t.z + c.z, 1e-4f);
    }
    expect_vec(translation(m->bone_matrices[3]), 4, 4, 4, 1e-5f);
    int32_t anchor;
    float dat[20];
    cmodel_calculate_bone_vertices(m, dat);
    std::memcpy(&anchor, &dat[19], 4);
    EXPECT_EQ(anchor, 3);
    std::vector<vemo_vec3> out(8);
    cmodel_evaluate_bone_vertices(m, out.data());
    for (int v = 0; v < 8; v++)
        expect_vec(out[size_t(v)], verts[size_t(v)].x, verts[size_t(v)].y, verts[size_t(v)].z, 1e-4f);
    vemo_destroy_model(m);
}

TEST_F(AnimTest, ChildrenFollowTheirParentAndTheAnchorPlacesTheSkeleton) {
    cmodel *m = skeleton({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{1, 2}, {0, 1}});
    cmodel_decorate(m);
    // Turn the root (bone 1) to point along z, length 3; bone 0 keeps its pose.
    float dat[12];
    cmodel_calculate_bone_vertices(m, dat);
    dat[4] = kHalfPi;
    dat[7] = 3;
    cmodel_calculate_matrices(m, dat);
    expect_vec(translation(m->bone_matrices[1]), 0, 0, 0);
    expect_vec(column0(m->bone_matrices[1]), 0, 0, 3);
    expect_vec(translation(m->bone_matrices[0]), 0, 0, 3); // where the parent now ends

    // Anchor at the end of bone 1 (index -1) placed at (5, 5, 5): everything shifts with it.
    dat[8] = 5, dat[9] = 5, dat[10] = 5;
    const int32_t end_of_1 = -1;
    std::memcpy(&dat[11], &end_of_1, 4);
    cmodel_calculate_matrices(m, dat);
    expect_vec(translation(m->bone_matrices[1]), 5, 5, 2);
    expect_vec(translation(m->bone_matrices[0]), 5, 5, 5);

    // Anchor bones the model lacks are ignored.
    for (int32_t bad : {2, -7, INT32_MIN}) {
        std::memcpy(&dat[11], &bad, 4);
        cmodel_calculate_matrices(m, dat);
        expect_vec(translation(m->bone_matrices[1]), 0, 0, 0);
    }

    // Skinning with a bone number past the matrices leaves that vertex where it is.
    m->bone_vertices[2].bone_b = 9;
    std::vector<vemo_vec3> out(3);
    cmodel_evaluate_bone_vertices(m, out.data());
    expect_vec(out[2], 2, 0, 0);

    // A model that loses its bones loses its bone vertices with the next rest pose.
    cmodel_delete_polygon(m, 1);
    cmodel_delete_polygon(m, 0);
    cmodel_decorate(m);
    EXPECT_EQ(m->bone_vertices, nullptr);
    cmodel_calculate_matrices(m, dat); // nothing without bones
    vemo_destroy_model(m);
}
