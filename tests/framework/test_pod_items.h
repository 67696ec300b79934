// A pod holding every item kind the writer handles, made through the item APIs, and a deep
// comparison of two pods item by item.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/anim.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/model.h"
#include "framework/pod.h"
#include "framework/sound_item.h"

// Two bones in a chain over four vertices, then a textured quad; bone vertices set by hand.
inline cmodel *make_boned_model() {
    // The two-corner polygons are added before the quad because bones lead the polygon list: in
    // the bone test of the reader, num_bones counts the first polygons.
    cmodel *m = vemo_create_model();
    const float v[4][3] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 2, 0.5f}};
    for (auto &p : v) cmodel_new_vertex(m, p[0], p[1], p[2]);
    // Polygon 0 joins vertices 0 and 1 and polygon 1 joins 1 and 2, so the second bone starts at
    // the vertex where the first one ends.
    for (int b = 0; b < 2; b++) {
        int i = cmodel_new_polygon(m, 2);
        m->polys[i].indices[0] = b;
        m->polys[i].indices[1] = b + 1;
    }
    int q = cmodel_new_quad(m, 0, 1, 2, 3);
    // Corner 1 gets (0.25, 0.75) and corner 3 gets (0.75, 0.25). Quarters have an exact float
    // form, so the comparison can use plain equality.
    for (int c = 0; c < 4; c++) m->polys[q].uvs[c] = {0.25f * float(c), 1.0f - 0.25f * float(c)};
    m->polys[q].attr_a = 12;
    m->polys[q].attr_b = -3;
    // Vertex 0 gets bones 0 and 1 with weight 0.125, vertex 3 gets bones 1 and 0 with weight 0.5.
    // The numbers must stay below the bone count of 2: the reader clamps larger ones, and the
    // model would not come back equal. The array is written directly, so it must already have an
    // entry for each of the four vertices.
    for (int i = 0; i < 4; i++) {
        m->bone_vertices[i].bone_a = uint16_t(i % 2);
        m->bone_vertices[i].bone_b = uint16_t(1 - i % 2);
        m->bone_vertices[i].weight = 0.125f * float(i + 1);
    }
    return m;
}

// No bones; a polygon of seven corners (arrays held apart).
inline cmodel *make_plain_model() {
    cmodel *m = vemo_create_model();
    // Vertex 3 is (3, 9, -3). The three axes follow different rules, so swapped coordinates or
    // shifted vertices show up in the comparison.
    for (int i = 0; i < 7; i++) cmodel_new_vertex(m, float(i), float(i * i), -float(i));
    int p = cmodel_new_polygon(m, 7);
    // Corner 0 names vertex 6 and corner 6 names vertex 0, so a reader that numbered the corners
    // itself would not pass.
    for (int c = 0; c < 7; c++) m->polys[p].indices[c] = 6 - c;
    // A second polygon with another corner count shows whether the seven-corner record before it
    // was stepped over by its true length.
    cmodel_new_triangle(m, 0, 1, 2);
    return m;
}

// Adds states at times 10 apart and fills them with raw bytes, whatever the state size. The value
// and mode go to the index that the insert returned, not to s, so they belong to the state just
// made. With salt 1, state 2 has time 21, first value byte 7 and mode 0. The bytes need not make
// sensible floats, since expect_same_channel compares memory.
inline void fill_channel(canim_channel *c, int states, int salt) {
    for (int s = 0; s < states; s++) {
        int k = canim_channel_insert_state(c, s * 10 + salt);
        for (int b = 0; b < c->state_size; b++) c->values[k * c->state_size + b] = uint8_t(b + s * 3 + salt);
        c->modes[k] = s % 2;
    }
}

// Builds two actors that differ in their numbers and in whether they have bone channels, so that
// data taken from the wrong actor is noticed.
inline canim *make_anim() {
    canim *a = vemo_create_anim();
    a->param_a = 5;
    a->param_b = -6;
    for (int n = 0; n < 2; n++) {
        int i = canim_new_actor(a);
        // The reference is taken after canim_new_actor on each pass, so it stays good even if
        // adding an actor moves the array.
        cactor &act = a->actors[i];
        std::strcpy(act.name_b, "second name");
        // refs[0] keeps the value it got from canim_new_actor. The actor record in the reader test
        // carries three refs, and they land in refs[1] to refs[3].
        act.refs[1] = 10 + n, act.refs[2] = 20, act.refs[3] = -30;
        act.param_a = 100 + n;
        act.param_b = 200;
        // Vector channel 1 is left without states between two filled ones, so an empty channel in
        // the middle of a record is covered too.
        fill_channel(act.vector_channels[0], 3, n);
        fill_channel(act.vector_channels[2], 1, 4);
        fill_channel(act.command_channel, 2, n);
        // Actor 0 keeps zero bone channels, while actor 1 gets two with one and two states. The
        // pointer array and the count must be set together, because readers of the actor loop over
        // the array by that count.
        if (n == 1) {
            act.bone_channels = static_cast<canim_channel **>(vemo_malloc(2 * sizeof(canim_channel *)));
            act.num_bone_channels = 2;
            for (int b = 0; b < 2; b++) {
                act.bone_channels[b] = vemo_create_anim_channel(16);
                fill_channel(act.bone_channels[b], b + 1, b);
            }
        }
    }
    return a;
}

// Fills all 16 nodes with values derived from the node number, so a node that ends up in the wrong
// place differs in several fields.
inline vemo_synth *make_synth() {
    vemo_synth *s = vemo_create_synth(300);
    s->seed = 12345;
    for (int i = 0; i < 16; i++) {
        synth_node &n = s->nodes[i];
        n.kind = i % 3;
        n.type = i;
        n.param = -i;
        n.extra = i * 100;
        // Node 5 has a name of 64 bytes, a length the reader accepts while it refuses 65. The
        // other lengths run from 0 to 3, so node 4 has an empty name. No terminator is written, so
        // a name must be read by its length.
        n.name_length = i == 5 ? 64 : i % 4;
        for (int c = 0; c < n.name_length; c++) n.name[c] = char('a' + (c + i) % 26);
        // Slot 7 of node 15 gets 15007, 0, 22 and 1. The thousands tell the node and the last
        // digit the slot.
        for (int j = 0; j < 8; j++) n.slots[j] = {i * 1000 + j, 0, (i + j) % 32, j % 3};
    }
    return s;
}

// Copies the content into a new memory file. The name goes in by strcpy, so it must fit the name
// array of the file with its terminator.
inline vemo_file *make_file_item(const char *name, const std::vector<uint8_t> &content) {
    vemo_file *f = vemo_create_buffer(int(content.size()));
    std::strcpy(f->name, name);
    // An empty vector may give a null data pointer, so nothing is written for it.
    if (!content.empty()) vemo_fwrite(content.data(), 1, int(content.size()), f);
    // Writing leaves the position behind the content; it goes back to 0 so that the next user
    // reads from the first byte.
    f->pos = 0;
    return f;
}

// Gives the same content on every call. every_kind_inner_pod depends on this to supply a reference
// for the pod stored inside slot 11.
inline cpod *make_inner_pod() {
    cpod *p = vemo_create_pod(0);
    std::strcpy(p->name, "inner");
    vemo_material *mat = vemo_create_material();
    mat->bytes[7] = 7;
    cpod_add_item(p, CPOD_MATERIAL, mat);
    vemo_bitmap *b = vemo_create_bitmap(9, 5, 8);
    // 9 by 5 pixels of one byte make 45 bytes. The values repeat every three bytes, which gives a
    // compressor something to shorten.
    for (int i = 0; i < 45; i++) b->pixels[i] = uint8_t(i % 3);
    cpod_add_item(p, CPOD_BITMAP, b);
    return p;
}

// Must follow the order of the cpod_add_item calls below: ten items fill slots 0 to 9, the text
// file takes 10 and the file with the pod takes 11. An item added earlier would shift it.
constexpr int every_kind_file_slot = 11;

// Slots: 0 8-bit bitmap, 1 32-bit bitmap, 2 voxel map, 3 palette, 4 boned model, 5 plain model,
// 6 material, 7 animation, 8 sound, 9 synth, 10 file, 11 file holding a pod, 12 empty file.
inline cpod *make_every_kind_pod() {
    cpod *pod = vemo_create_pod(0);
    vemo_bitmap *b8 = vemo_create_bitmap(13, 7, 8);
    // The product wraps in a byte: pixel 90 would be 270 and is stored as 14.
    for (int i = 0; i < 13 * 7; i++) b8->pixels[i] = uint8_t(i * 3);
    // Sets the highest and the lowest bit, so flags cut short on the way lose at least one of
    // them.
    b8->flags = 0x80000001u;
    cpod_add_item(pod, CPOD_BITMAP, b8);
    vemo_bitmap *b32 = vemo_create_bitmap(6, 4, 32);
    for (int i = 0; i < 6 * 4 * 4; i++) b32->pixels[i] = uint8_t(255 - i);
    cpod_add_item(pod, CPOD_BITMAP, b32);
    vemo_voxmap *vox = vemo_create_voxmap(3, 4, 5);
    for (int i = 0; i < 60; i++) vox->voxels[i] = uint8_t(i % 7);
    vox->flags = 3;
    cpod_add_item(pod, CPOD_VOXMAP, vox);
    vemo_rgb_palette *pal = vemo_create_palette();
    for (int i = 0; i < 768; i++) reinterpret_cast<uint8_t *>(pal)[i] = uint8_t(i ^ 0x5A);
    cpod_add_item(pod, CPOD_PALETTE, pal);
    cpod_add_item(pod, CPOD_MODEL, make_boned_model());
    cpod_add_item(pod, CPOD_MODEL, make_plain_model());
    vemo_material *mat = vemo_create_material();
    // Marks the first and the last of the 96 bytes, so a copy that is short at either end is
    // found.
    mat->bytes[0] = 1, mat->bytes[95] = 2;
    cpod_add_item(pod, CPOD_MATERIAL, mat);
    cpod_add_item(pod, CPOD_ANIM, make_anim());
    csound *snd = vemo_create_sound(50, 16);
    // 50 samples of 16 bits take 100 bytes. The channel count set below does not enter this size,
    // which csound_data_bytes works out from length and bits.
    for (int i = 0; i < 100; i++) snd->data[i] = uint8_t(i * 11);
    csound_set_frequency(snd, 8000);
    snd->channels = 2;
    cpod_add_item(pod, CPOD_SOUND, snd);
    cpod_add_item(pod, CPOD_SYNTH, make_synth());
    std::vector<uint8_t> text(200);
    // The literal has 17 characters without its terminator, so the 200 bytes hold 11 full repeats
    // and 13 characters more.
    for (size_t i = 0; i < text.size(); i++) text[i] = uint8_t("ruma-7 cart text "[i % 17]);
    cpod_add_item(pod, CPOD_FILE, make_file_item("cart.rk", text));
    // The inner pod, written in the current compression mode.
    cpod *inner = make_inner_pod();
    // Starts empty and grows while vemo_save_pod_file writes to the handle, so its size is not
    // known beforehand.
    vemo_file *inner_file = make_file_item("inner.pod", {});
    vemo_save_pod_file("inner.pod", inner, inner_file);
    // The save leaves the position behind the written pod. Without this step, a load from the item
    // would not start at the pod header.
    inner_file->pos = 0;
    // The file now holds the pod as bytes, so the pod object is no longer needed. The file itself
    // passes to the outer pod.
    vemo_destroy_pod(inner);
    cpod_add_item(pod, CPOD_FILE, inner_file);
    cpod_add_item(pod, CPOD_FILE, make_file_item("empty", {}));
    return pod;
}

// Ignores its argument and builds a fresh pod equal to the one saved in slot 11. The caller must
// destroy it.
inline cpod *every_kind_inner_pod(cpod *) { return make_inner_pod(); }

// The test for zero comes first because memcmp must not be given null pointers, even for a length
// of 0, and an empty item may have no array.
inline bool same_bytes(const void *a, const void *b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// The state count is asserted first because it sets how much memory is compared: two states of 16
// bytes mean 32 value bytes, 8 time bytes and 8 mode bytes. A failed ASSERT leaves this function
// alone; the caller goes on with its next channel.
inline void expect_same_channel(const canim_channel *a, const canim_channel *b) {
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->num_states, b->num_states);
    EXPECT_EQ(a->state_size, b->state_size);
    size_t n = size_t(a->num_states);
    EXPECT_TRUE(same_bytes(a->values, b->values, n * size_t(a->state_size)));
    EXPECT_TRUE(same_bytes(a->times, b->times, n * 4));
    EXPECT_TRUE(same_bytes(a->modes, b->modes, n * 4));
}

// The counts are asserted before the loops, which index both models by the counts of a.
// Coordinates are compared exactly, since storing a float must not change it.
inline void expect_same_model(const cmodel *a, const cmodel *b) {
    ASSERT_EQ(a->num_vertices, b->num_vertices);
    ASSERT_EQ(a->num_polys, b->num_polys);
    ASSERT_EQ(a->num_bones, b->num_bones);
    for (int i = 0; i < a->num_vertices; i++) {
        EXPECT_EQ(a->vertices[i].x, b->vertices[i].x);
        EXPECT_EQ(a->vertices[i].y, b->vertices[i].y);
        EXPECT_EQ(a->vertices[i].z, b->vertices[i].z);
    }
    for (int i = 0; i < a->num_polys; i++) {
        const cpoly &p = a->polys[i], &q = b->polys[i];
        ASSERT_EQ(p.num_vertices, q.num_vertices) << "polygon " << i;
        EXPECT_EQ(p.attr_a, q.attr_a);
        EXPECT_EQ(p.attr_b, q.attr_b);
        for (int c = 0; c < p.num_vertices; c++) {
            EXPECT_EQ(p.indices[c], q.indices[c]);
            EXPECT_EQ(p.uvs[c].u, q.uvs[c].u);
            EXPECT_EQ(p.uvs[c].v, q.uvs[c].v);
        }
    }
    // A model without bones may have no bone vertices, so the array is looked at only when bones
    // exist. It has one entry per vertex, not per bone.
    if (a->num_bones > 0) {
        ASSERT_TRUE(a->bone_vertices && b->bone_vertices);
        for (int i = 0; i < a->num_vertices; i++) {
            EXPECT_EQ(a->bone_vertices[i].bone_a, b->bone_vertices[i].bone_a);
            EXPECT_EQ(a->bone_vertices[i].bone_b, b->bone_vertices[i].bone_b);
            EXPECT_EQ(a->bone_vertices[i].weight, b->bone_vertices[i].weight);
        }
    }
}

inline void expect_same_anim(const canim *a, const canim *b) {
    ASSERT_EQ(a->num_actors, b->num_actors);
    EXPECT_EQ(a->param_a, b->param_a);
    EXPECT_EQ(a->param_b, b->param_b);
    for (int i = 0; i < a->num_actors; i++) {
        const cactor &x = a->actors[i], &y = b->actors[i];
        EXPECT_STREQ(x.name, y.name);
        EXPECT_STREQ(x.name_b, y.name_b);
        // Includes refs[0], which must agree although the record read in the reader test has no
        // field for it.
        for (int r = 0; r < 4; r++) EXPECT_EQ(x.refs[r], y.refs[r]);
        EXPECT_EQ(x.param_a, y.param_a);
        EXPECT_EQ(x.param_b, y.param_b);
        for (int c = 0; c < 3; c++) expect_same_channel(x.vector_channels[c], y.vector_channels[c]);
        // Must stop here on a mismatch, as the next loop indexes both pointer arrays by one count.
        ASSERT_EQ(x.num_bone_channels, y.num_bone_channels);
        for (int c = 0; c < x.num_bone_channels; c++) expect_same_channel(x.bone_channels[c], y.bone_channels[c]);
        expect_same_channel(x.command_channel, y.command_channel);
    }
}

// Goes through all 16 nodes, used or not, so a node left out of the data must come back with the
// values it had.
inline void expect_same_synth(const vemo_synth *a, const vemo_synth *b) {
    EXPECT_EQ(a->length, b->length);
    EXPECT_EQ(a->seed, b->seed);
    for (int i = 0; i < 16; i++) {
        const synth_node &p = a->nodes[i], &q = b->nodes[i];
        EXPECT_EQ(p.kind, q.kind);
        EXPECT_EQ(p.type, q.type);
        EXPECT_EQ(p.param, q.param);
        EXPECT_EQ(p.extra, q.extra);
        ASSERT_EQ(p.name_length, q.name_length);
        // Compared by length, because a name of 64 bytes has no terminator to stop a string
        // comparison.
        EXPECT_TRUE(same_bytes(p.name, q.name, size_t(p.name_length)));
        for (int j = 0; j < 8; j++) {
            EXPECT_EQ(p.slots[j].base, q.slots[j].base);
            EXPECT_EQ(p.slots[j].input, q.slots[j].input);
            EXPECT_EQ(p.slots[j].mode, q.slots[j].mode);
        }
    }
}

// The casts trust type for both pointers, so the caller must first check that the two slots have
// the same type, as expect_same_pod does. Dimensions use ASSERT because byte counts are worked out
// from a and then applied to b as well.
inline void expect_same_item(int type, void *x, void *y) {
    ASSERT_TRUE(x && y);
    switch (type) {
    case CPOD_BITMAP: {
        auto *a = static_cast<vemo_bitmap *>(x), *b = static_cast<vemo_bitmap *>(y);
        ASSERT_EQ(a->width, b->width);
        ASSERT_EQ(a->height, b->height);
        ASSERT_EQ(a->bits_per_pixel, b->bits_per_pixel);
        EXPECT_EQ(a->flags, b->flags);
        EXPECT_TRUE(same_bytes(a->pixels, b->pixels, size_t(vemo_bitmap_pixel_bytes(a))));
        break;
    }
    case CPOD_VOXMAP: {
        auto *a = static_cast<vemo_voxmap *>(x), *b = static_cast<vemo_voxmap *>(y);
        ASSERT_EQ(a->width, b->width);
        ASSERT_EQ(a->height, b->height);
        ASSERT_EQ(a->depth, b->depth);
        EXPECT_EQ(a->flags, b->flags);
        EXPECT_TRUE(same_bytes(a->voxels, b->voxels, size_t(a->width * a->height * a->depth)));
        break;
    }
    case CPOD_PALETTE: EXPECT_TRUE(same_bytes(x, y, 768)); break;
    case CPOD_MATERIAL: EXPECT_TRUE(same_bytes(x, y, 96)); break;
    case CPOD_MODEL: expect_same_model(static_cast<cmodel *>(x), static_cast<cmodel *>(y)); break;
    case CPOD_ANIM: expect_same_anim(static_cast<canim *>(x), static_cast<canim *>(y)); break;
    case CPOD_SYNTH: expect_same_synth(static_cast<vemo_synth *>(x), static_cast<vemo_synth *>(y)); break;
    case CPOD_SOUND: {
        auto *a = static_cast<csound *>(x), *b = static_cast<csound *>(y);
        ASSERT_EQ(a->length, b->length);
        ASSERT_EQ(a->bits, b->bits);
        EXPECT_EQ(a->frequency, b->frequency);
        EXPECT_EQ(a->channels, b->channels);
        EXPECT_TRUE(same_bytes(a->data, b->data, size_t(csound_data_bytes(a->length, a->bits))));
        break;
    }
    case CPOD_FILE: {
        auto *a = static_cast<vemo_file *>(x), *b = static_cast<vemo_file *>(y);
        ASSERT_EQ(a->size, b->size);
        EXPECT_STREQ(a->name, b->name);
        // Checks the position of the second file alone, so the loaded pod has to be passed as b.
        EXPECT_EQ(b->pos, 0);
        EXPECT_TRUE(same_bytes(a->data, b->data, size_t(a->size)));
        break;
    }
    // A kind without a comparison fails here instead of passing unchecked.
    default: ADD_FAILURE() << "no comparison for type " << type;
    }
}

// Compares slot by slot in order. A different count or type ends the comparison, while a mismatch
// inside an item leaves just expect_same_item, and the following slots are still checked.
inline void expect_same_pod(cpod *a, cpod *b) {
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a->name, b->name);
    ASSERT_EQ(a->count, b->count);
    for (int i = 0; i < a->count; i++) {
        // Puts the slot number into failure messages raised inside the nested helpers, whose own
        // messages don't name the slot.
        SCOPED_TRACE("slot " + std::to_string(i));
        ASSERT_EQ(a->types[i], b->types[i]);
        expect_same_item(a->types[i], a->items[i], b->items[i]);
    }
}
