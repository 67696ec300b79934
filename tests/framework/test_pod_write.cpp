// The pod writer: chunk bytes, round trips of every item kind in both compression modes, and
// failures reported by the savers.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/anim.h"
#include "framework/bitmap.h"
#include "framework/model.h"
#include "framework/pod.h"
#include "framework/sound_item.h"
#include "tests/framework/test_pod_items.h"
#include "tests/framework/test_pod_util.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/tempdir.h"

namespace {

int32_t i32_at(const std::vector<uint8_t> &b, size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

struct WriterTest : ::testing::Test {
    int start = vemo_items_created;
    void TearDown() override { EXPECT_EQ(vemo_items_created, start) << "live objects left behind"; }
};

cpod *one_bitmap_pod() {
    cpod *pod = vemo_create_pod(0);
    vemo_bitmap *b = vemo_create_bitmap(16, 16, 8);
    for (int i = 0; i < 256; i++) b->pixels[i] = uint8_t(i / 16);
    cpod_add_item(pod, CPOD_BITMAP, b);
    return pod;
}

} // namespace

TEST_F(WriterTest, HeaderAndBitmapBytesInBothModes) {
    cpod *pod = one_bitmap_pod();
    std::strcpy(pod->name, "pics");
    pod_bytes expect;
    expect.pod("pics", 1).header("CBMP", 276).i32(16).i32(16).i32(8).i32(0).i32(0);
    for (int i = 0; i < 256; i++) expect.u8(uint8_t(i / 16));
    {
        compress_mode plain(0);
        std::vector<uint8_t> bytes = pod_to_bytes(pod);
        EXPECT_EQ(bytes.size(), 8u + 68 + 8 + 20 + 256);
        EXPECT_EQ(bytes, expect.v);
    }
    {
        compress_mode packed(1);
        std::vector<uint8_t> bytes = pod_to_bytes(pod);
        ASSERT_GT(bytes.size(), 8u + 68 + 8 + 20 + 4);
        EXPECT_EQ(std::memcmp(bytes.data() + 76, "cBMP", 4), 0);
        EXPECT_EQ(i32_at(bytes, 80), 276);
        // The pixels are an int32 length and an LZ4 block that the library itself decodes.
        int32_t n = i32_at(bytes, 104);
        ASSERT_EQ(bytes.size(), 108u + size_t(n));
        std::vector<char> out(256);
        EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char *>(bytes.data() + 108), out.data(), n, 256), 256);
        EXPECT_EQ(std::memcmp(out.data(), expect.v.data() + 104, 256), 0);
    }
    vemo_destroy_pod(pod);
}

TEST_F(WriterTest, NullPodIsAnEmptyEntry) {
    std::vector<uint8_t> bytes = pod_to_bytes(nullptr);
    EXPECT_EQ(bytes, pod_bytes().header("CNOP", 0).v);
    cpod *set[CPOD_SET_SIZE];
    EXPECT_EQ(vemo_load_pod_set_from_memory(bytes.data(), int(bytes.size()), set), 0);
    EXPECT_EQ(set[0], nullptr);
    EXPECT_EQ(vemo_save_pod_file("", nullptr, nullptr), 1);
}

TEST_F(WriterTest, ItemsWithoutChunksCountInTheHeaderOnly) {
    compress_mode plain(0);
    cpod *pod = vemo_create_pod(0);
    cpod_add_item(pod, CPOD_MEMORY, vemo_malloc(10));
    vemo_bitmap *b = vemo_create_bitmap(2, 2, 8);
    cpod_add_item(pod, CPOD_BITMAP, b);
    std::vector<uint8_t> bytes = pod_to_bytes(pod);
    EXPECT_EQ(i32_at(bytes, 44), 2);
    EXPECT_EQ(bytes.size(), 76u + 8 + 20 + 4);
    cpod *back = pod_source(bytes).load();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->count, 1);
    EXPECT_EQ(back->types[0], CPOD_BITMAP);
    vemo_destroy_pod(back);
    vemo_destroy_pod(pod);
}

TEST_F(WriterTest, SynthChunkBytesAndNameClamp) {
    vemo_synth *s = vemo_create_synth(10);
    s->seed = 99;
    s->nodes[0] = {};
    s->nodes[0].kind = 1;
    s->nodes[0].name_length = 70;
    std::memset(s->nodes[0].name, 'q', 64);
    s->nodes[1].name_length = -3;
    s->nodes[0].slots[7] = {5, 6, 7, 2};
    vemo_file *h = vemo_create_buffer(0);
    vemo_serialise_synth(s, h);
    std::vector<uint8_t> got(h->data, h->data + h->size);
    vemo_fclose(h);

    pod_bytes want;
    want.header("CSYN", 0).i32(40).i32(99).i32(1).i32(0).i32(16);
    for (int i = 0; i < 16; i++) {
        want.i32(i == 0 ? 1 : 0).i32(0).i32(0).i32(0);
        if (i == 0)
            want.i32(64).fill(64, 'q');
        else
            want.i32(0);
        want.i32(8);
        for (int j = 0; j < 8; j++) {
            if (i == 0 && j == 7)
                want.i32(5).i32(7).i32(2);
            else
                want.i32(0).i32(0).i32(0);
        }
    }
    EXPECT_EQ(got, want.v);
    vemo_destroy_synth(s);
}

// Every kind the writer handles comes back in the same slot with the same contents, in both
// modes, with pods inside file items, from memory and through host files.
TEST_F(WriterTest, EveryItemKindRoundTrips) {
    temp_dir dir;
    for (int mode = 0; mode < 2; mode++) {
        SCOPED_TRACE(mode ? "compressed" : "plain");
        compress_mode m(mode);
        cpod *pod = make_every_kind_pod();
        std::strcpy(pod->name, "everything");
        std::vector<uint8_t> bytes = pod_to_bytes(pod);
        cpod *back = pod_source(bytes).load();
        ASSERT_NE(back, nullptr);
        expect_same_pod(pod, back);
        // The inner pod travels in a file item.
        auto *file = static_cast<vemo_file *>(cpod_get_item(back, every_kind_file_slot, CPOD_FILE));
        ASSERT_NE(file, nullptr);
        cpod *inner = vemo_load_pod_file(file->name, file);
        ASSERT_NE(inner, nullptr);
        cpod *inner_original = every_kind_inner_pod(pod);
        expect_same_pod(inner_original, inner);
        vemo_destroy_pod(inner);
        vemo_destroy_pod(inner_original);

        std::string path = dir.file(mode ? "c.pod" : "p.pod");
        EXPECT_EQ(vemo_save_pod(path.c_str(), pod), 0);
        cpod *from_disk = vemo_load_pod(path.c_str());
        ASSERT_NE(from_disk, nullptr);
        expect_same_pod(pod, from_disk);
        vemo_destroy_pod(from_disk);
        vemo_destroy_pod(back);
        vemo_destroy_pod(pod);
    }
}

// A model whose bone data disagree with its bone count still gives a chunk the reader takes
// whole: the item after it is read.
TEST_F(WriterTest, InconsistentBoneDataStillGivesConsistentChunks) {
    log_capture log;
    cpod *pod = vemo_create_pod(0);
    // Bones but no bone vertices.
    cmodel *a = make_boned_model();
    vemo_free(a->bone_vertices);
    a->bone_vertices = nullptr;
    cpod_add_item(pod, CPOD_MODEL, a);
    // Bone vertices but no bones.
    cmodel *b = vemo_create_model();
    cmodel_new_vertex(b, 1, 2, 3);
    cmodel_new_triangle(b, 0, 0, 0);
    b->bone_vertices = static_cast<bone_vertex *>(vemo_malloc(sizeof(bone_vertex) * size_t(b->max_vertices)));
    cpod_add_item(pod, CPOD_MODEL, b);
    // A model no chunk can state (a corner naming a vertex it does not have) is left out.
    cmodel *c = vemo_create_model();
    cmodel_new_vertex(c, 0, 0, 0);
    cmodel_new_triangle(c, 0, 0, 5);
    cpod_add_item(pod, CPOD_MODEL, c);
    cpod_add_item(pod, CPOD_PALETTE, vemo_create_palette());

    cpod *back = pod_source(pod_to_bytes(pod)).load();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->count, 3);
    auto *ra = static_cast<cmodel *>(cpod_get_item(back, 0, CPOD_MODEL));
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra->num_bones, a->num_bones);
    ASSERT_NE(ra->bone_vertices, nullptr);
    EXPECT_EQ(ra->bone_vertices[0].bone_a, 0);
    EXPECT_EQ(ra->bone_vertices[0].weight, 1.0f);
    auto *rb = static_cast<cmodel *>(cpod_get_item(back, 1, CPOD_MODEL));
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->bone_vertices, nullptr);
    EXPECT_EQ(rb->vertices[0].z, 3.0f);
    EXPECT_EQ(back->types[2], CPOD_PALETTE);
    EXPECT_EQ(log.count("Error: bad bone_vertex syncronisation!"), 2);
    EXPECT_EQ(log.count("not written"), 1);
    EXPECT_EQ(log.count("damaged"), 0);
    vemo_destroy_pod(back);
    vemo_destroy_pod(pod);
}

// Channel states take the size their place in the chunk gives them (vector 12, bone 16,
// command 24 bytes). A channel made with another size is cut or padded to it, so the reader
// stays in step and the item after the animation is read.
TEST_F(WriterTest, ChannelsOfAnotherStateSizeKeepTheChunkInStep) {
    cpod *pod = vemo_create_pod(0);
    canim *anim = vemo_create_anim();
    int index = canim_new_actor(anim);
    cactor &act = anim->actors[index];
    // A 16-byte vector channel (cut to 12) and an 8-byte bone channel (padded to 16).
    vemo_destroy_anim_channel(act.vector_channels[1]);
    act.vector_channels[1] = vemo_create_anim_channel(16);
    fill_channel(act.vector_channels[1], 2, 1);
    act.bone_channels = static_cast<canim_channel **>(vemo_malloc(sizeof(canim_channel *)));
    act.bone_channels[0] = vemo_create_anim_channel(8);
    act.num_bone_channels = 1;
    fill_channel(act.bone_channels[0], 1, 5);
    fill_channel(act.command_channel, 1, 2);
    cpod_add_item(pod, CPOD_ANIM, anim);
    cpod_add_item(pod, CPOD_PALETTE, vemo_create_palette());

    cpod *back = pod_source(pod_to_bytes(pod)).load();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->count, 2);
    EXPECT_EQ(back->types[1], CPOD_PALETTE);
    auto *ra = static_cast<canim *>(cpod_get_item(back, 0, CPOD_ANIM));
    ASSERT_NE(ra, nullptr);
    const cactor &r = ra->actors[0];
    const canim_channel *v = r.vector_channels[1], *w = act.vector_channels[1];
    ASSERT_EQ(v->num_states, 2);
    EXPECT_EQ(v->state_size, 12);
    for (int s = 0; s < 2; s++) {
        EXPECT_TRUE(same_bytes(v->values + 12 * s, w->values + 16 * s, 12)) << "state " << s;
        EXPECT_EQ(v->times[s], w->times[s]);
    }
    ASSERT_EQ(r.num_bone_channels, 1);
    const canim_channel *bone = r.bone_channels[0];
    ASSERT_EQ(bone->num_states, 1);
    EXPECT_TRUE(same_bytes(bone->values, act.bone_channels[0]->values, 8));
    EXPECT_EQ(std::vector<uint8_t>(bone->values + 8, bone->values + 16), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(bone->modes[0], act.bone_channels[0]->modes[0]);
    expect_same_channel(r.command_channel, act.command_channel);
    vemo_destroy_pod(back);
    vemo_destroy_pod(pod);
}

namespace {
int saved_user_items;
void save_user_item(vemo_file *h, cpod *pod, int slot) {
    saved_user_items++;
    // Writes its own chunk as an unknown tag, which the reader skips by size.
    vemo_fwrite_int32(vemo_pod_tag("USER"), h);
    vemo_fwrite_int32(4, h);
    vemo_fwrite_int32(*static_cast<int32_t *>(pod->items[slot]), h);
}
} // namespace

TEST_F(WriterTest, UserTypesGoThroughTheSaveHook) {
    int32_t value = 31;
    cpod *pod = vemo_create_pod(0);
    cpod_add_item(pod, 150, &value);
    cpod_add_item(pod, CPOD_PALETTE, vemo_create_palette());
    std::vector<uint8_t> without = pod_to_bytes(pod);
    saved_user_items = 0;
    vemo_set_save_item_func(save_user_item);
    std::vector<uint8_t> with = pod_to_bytes(pod);
    vemo_set_save_item_func(nullptr);
    EXPECT_EQ(saved_user_items, 1);
    EXPECT_EQ(with.size(), without.size() + 12);
    cpod *back = pod_source(with).load();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->count, 1);
    vemo_destroy_pod(back);
    cpod_delete_item_soft(pod, 0);
    vemo_destroy_pod(pod);
}

TEST_F(WriterTest, SaversReportFailure) {
    temp_dir dir;
    cpod *pod = one_bitmap_pod();
    log_capture log;
    EXPECT_EQ(vemo_save_pod(dir.file("ok.pod").c_str(), pod), 0);
    EXPECT_EQ(log.count("vemo_save_pod: " + dir.file("ok.pod") + " 0 \n"), 1);
    EXPECT_EQ(vemo_save_pod("nul.pod", pod), 1);
    EXPECT_EQ(log.count("vemo_save_pod: could not write nul.pod (a name reserved for a device)\n"), 1);
    EXPECT_EQ(vemo_save_pod(dir.file("no/such/dir.pod").c_str(), pod), 1);
    // A device is no file to write: refused.
    EXPECT_EQ(vemo_save_pod("/dev/full", pod), 1);
    EXPECT_EQ(log.count("vemo_save_pod: could not write /dev/full (No such device or address)\n"), 1);

    cpod *set[CPOD_SET_SIZE];
    cpod_set_init(set);
    set[1] = pod;
    EXPECT_EQ(vemo_save_pod_set("/dev/full", set), 1);
    {
        // A full disk: the writes fail at the latest when the file is flushed.
        file_size_limit full(0);
        EXPECT_EQ(vemo_save_pod(dir.file("full.pod").c_str(), pod), 1);
        EXPECT_EQ(vemo_save_pod_set(dir.file("full-set.pod").c_str(), set), 1);
    }
    EXPECT_EQ(vemo_save_pod_set("com1.pod", set), 1);
    EXPECT_EQ(vemo_save_pod_set(dir.file("set.pod").c_str(), set), 0);
    // 255 empty entries of 8 bytes and one pod.
    EXPECT_EQ(dir.read("set.pod").size(), 255u * 8 + 76 + 8 + 20 + 256);
    cpod *back[CPOD_SET_SIZE];
    EXPECT_EQ(vemo_load_pod_set(dir.file("set.pod").c_str(), back), 0);
    EXPECT_EQ(back[0], nullptr);
    ASSERT_NE(back[1], nullptr);
    EXPECT_EQ(back[1]->count, 1);
    for (int i = 2; i < CPOD_SET_SIZE; i++) EXPECT_EQ(back[i], nullptr);
    cpod_set_clear(back);

    // A fixed memory handle that runs out of room is a failed write too.
    uint8_t small[40];
    vemo_file *h = vemo_fopen_memory(small, sizeof small);
    EXPECT_EQ(vemo_save_pod_file("", pod, h), 1);
    vemo_fclose(h);
    vemo_destroy_pod(pod);
}

// The seeds of the pod fuzz target are pods of every kind in both modes and a pod set. They are
// written by this test when RUMA7_WRITE_FUZZ_SEEDS is set, and otherwise checked: they must
// still load whole.
TEST_F(WriterTest, FuzzSeedsAreWholePods) {
    const std::string folder = std::string(RUMA7_SOURCE_DIR) + "/tests/fuzz/corpus/pod/";
    struct seed {
        const char *name;
        int compressed;
    };
    const seed seeds[] = {{"every_kind_plain.pod", 0}, {"every_kind_packed.pod", 1}};
    if (std::getenv("RUMA7_WRITE_FUZZ_SEEDS")) {
        for (const seed &s : seeds) {
            compress_mode m(s.compressed);
            cpod *pod = make_every_kind_pod();
            EXPECT_EQ(vemo_save_pod((folder + s.name).c_str(), pod), 0);
            vemo_destroy_pod(pod);
        }
        cpod *set[CPOD_SET_SIZE];
        cpod_set_init(set);
        set[1] = make_inner_pod();
        set[2] = make_inner_pod();
        EXPECT_EQ(vemo_save_pod_set((folder + "set.pod").c_str(), set), 0);
        cpod_set_clear(set);
    }
    for (const seed &s : seeds) {
        cpod *pod = vemo_load_pod((folder + s.name).c_str());
        ASSERT_NE(pod, nullptr) << s.name;
        EXPECT_EQ(pod->count, 13);
        vemo_destroy_pod(pod);
    }
    cpod *set[CPOD_SET_SIZE];
    ASSERT_EQ(vemo_load_pod_set((folder + "set.pod").c_str(), set), 0);
    EXPECT_EQ(set[0], nullptr);
    EXPECT_NE(set[1], nullptr);
    EXPECT_NE(set[2], nullptr);
    cpod_set_clear(set);
}
