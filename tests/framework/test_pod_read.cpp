// The pod reader against pod files written byte by byte here, independently of the writer.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/anim.h"
#include "framework/bitmap.h"
#include "framework/model.h"
#include "framework/pod.h"
#include "framework/sound_item.h"
#include "tests/framework/test_pod_util.h"
#include "tests/support/tempdir.h"

namespace {

// Byte i is i * mul + 3, cut to eight bits: with mul 7 the bytes start 3, 10, 17, and byte 37
// wraps from 262 to 6. Tests call it again with the same arguments to get the expected content.
std::vector<uint8_t> pattern(size_t n, int mul = 7) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * size_t(mul) + 3);
    return v;
}

// A length-prefixed LZ4 block made with the library itself.
std::vector<uint8_t> lz4_block(const std::vector<uint8_t> &data) {
    // LZ4_compressBound gives room for data that doesn't shrink, so the compression can't fail for
    // lack of space.
    std::vector<char> out(size_t(LZ4_compressBound(int(data.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char *>(data.data()), out.data(), int(data.size()),
                                 int(out.size()));
    pod_bytes b;
    // The prefix is the compressed length n, not the decoded one, and only n bytes of the larger
    // buffer follow it.
    b.i32(n).raw(out.data(), size_t(n));
    return b.v;
}

// The seed becomes the multiplier of pattern, so palettes with different seeds have different
// bytes. Returning b lets callers chain more data.
pod_bytes &palette_chunk(pod_bytes &b, uint8_t seed) { return b.header("CPAL", 768).raw(pattern(768, seed)); }

// Writes five 4-byte fields and then the pixels; the fields are the 20 added to the size. A
// compressed chunk states the same size as a plain one: 16 by 16 at 8 bits gives 276 whatever the
// length of the block. The reader must therefore find the end of a compressed chunk through the
// block prefix.
pod_bytes &bitmap_chunk(pod_bytes &b, int w, int h, int bits, bool compressed = false) {
    std::vector<uint8_t> px = pattern(size_t(w * h * bits / 8));
    b.header(compressed ? "cBMP" : "CBMP", w * h * bits / 8 + 20).i32(w).i32(h).i32(bits).u32(0x55AA).i32(0);
    return compressed ? b.raw(lz4_block(px)) : b.raw(px);
}

// The counter is taken when the fixture is built, before the test body, and must be back at that
// value afterwards. Each test therefore has to destroy the pods it loads. A test left early by an
// ASSERT can fail here a second time, because its pods are still alive.
struct ReaderTest : ::testing::Test {
    int start = vemo_items_created;
    void TearDown() override { EXPECT_EQ(vemo_items_created, start) << "live objects left behind"; }
};

} // namespace

TEST_F(ReaderTest, TwoPodsBackToBackThenNothing) {
    pod_bytes b;
    b.pod("first", 1);
    palette_chunk(b, 1);
    // Offset of the second pod header, needed below to check where the first load stops.
    size_t second = b.size();
    b.pod("second", 2);
    bitmap_chunk(b, 3, 2, 8);
    palette_chunk(b, 2);
    pod_source src(b.v);

    cpod *one = src.load();
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one->name, "first");
    EXPECT_EQ(one->count, 1);
    // The first load must stop in front of the second header without consuming it, because the
    // next load continues from this position.
    EXPECT_EQ(src.h->pos, int(second));
    cpod *two = src.load();
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two->name, "second");
    ASSERT_EQ(two->count, 2);
    EXPECT_EQ(two->types[0], CPOD_BITMAP);
    EXPECT_EQ(two->types[1], CPOD_PALETTE);
    // At the end of the data there is no pod header left, so a third load gives null.
    EXPECT_EQ(src.load(), nullptr);
    vemo_destroy_pod(one);
    vemo_destroy_pod(two);
}

// Null from a load doesn't always mean the end of the data: the empty entry gives null too, but
// moves the position on so that the next load finds the pod behind it.
TEST_F(ReaderTest, LeadingEmptyEntryAndBareHeaders) {
    pod_bytes b;
    b.header("CNOP", 0).pod("after");
    palette_chunk(b, 1);
    pod_source src(b.v);
    EXPECT_EQ(src.load(), nullptr);
    // The empty entry is just a tag and a size of 4 bytes each, and both are consumed.
    EXPECT_EQ(src.h->pos, 8);
    cpod *pod = src.load();
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(pod->count, 1);
    vemo_destroy_pod(pod);

    // A header alone, and a header followed by a tag of 0, hold no items.
    pod_bytes alone;
    alone.pod("x");
    EXPECT_EQ(pod_source(alone.v).load(), nullptr);
    pod_bytes zero_tag;
    zero_tag.pod("x").i32(0).i32(0);
    // A palette that must not be reached: the tag of 0 ends the pod before it, so the pod stays
    // empty and the load gives null.
    palette_chunk(zero_tag, 1);
    EXPECT_EQ(pod_source(zero_tag.v).load(), nullptr);
    EXPECT_EQ(vemo_load_pod_file("", nullptr), nullptr);
}

// Three chunks with unknown tags lie between two bitmaps. They take no slot, so the second bitmap
// becomes item 1, and it is read properly only if each skip covered exactly the stated size.
TEST_F(ReaderTest, UnknownChunksAreLoggedAndSkippedBySize) {
    log_capture log;
    pod_bytes b;
    b.pod();
    bitmap_chunk(b, 2, 2, 8);
    b.header("XYZW", 12).fill(12, 0xEE);
    // Only bitmap, voxel and file chunks have a lower-case form, and only the first letter counts.
    b.header("cPAL", 768).fill(768, 1);
    b.header("cbMP", 4).fill(4, 1);
    bitmap_chunk(b, 2, 2, 32);
    // The source is a temporary that is gone after this statement, so the items must hold their
    // own copies of the data.
    cpod *pod = pod_source(b.v).load();
    ASSERT_NE(pod, nullptr);
    ASSERT_EQ(pod->count, 2);
    auto *b0 = static_cast<vemo_bitmap *>(cpod_get_item(pod, 0, CPOD_BITMAP));
    auto *b1 = static_cast<vemo_bitmap *>(cpod_get_item(pod, 1, CPOD_BITMAP));
    ASSERT_TRUE(b0 && b1);
    EXPECT_EQ(b0->bits_per_pixel, 8);
    EXPECT_EQ(b1->bits_per_pixel, 32);
    EXPECT_EQ(log.count("vemo_load_pod_file: Unknown Chunk!\n"), 3);
    vemo_destroy_pod(pod);
}

namespace {
// The hook is a plain function without a context argument, so it counts in a variable at file
// scope, which the test resets before loading.
int hook_calls;
// Called with the handle just behind the tag and size of a chunk. Returning 0 says that the chunk
// was consumed; 1 declines it, and the reader then skips it by its size.
int consume_xtra(vemo_file *h, cpod *pod, int32_t tag) {
    hook_calls++;
    // Declines before reading anything, so the position is still at the start of the payload when
    // the reader skips it.
    if (tag != vemo_pod_tag("XTRA")) return 1;
    auto *block = static_cast<int32_t *>(vemo_malloc(4));
    *block = vemo_fread_int32(h);
    // The block passes to the pod here, and the hook keeps no pointer to it.
    cpod_add_item(pod, CPOD_MEMORY, block);
    return 0;
}
} // namespace

// The hook takes the first chunk and declines the second. The count of 2 also shows that it isn't
// asked about the palette, a tag the reader knows itself.
TEST_F(ReaderTest, LoadHookConsumesOrDeclines) {
    pod_bytes b;
    b.pod().header("XTRA", 4).i32(1234).header("ZZZZ", 4).i32(9);
    palette_chunk(b, 3);
    hook_calls = 0;
    vemo_set_load_item_func(consume_xtra);
    cpod *pod = pod_source(b.v).load();
    // The hook is global state. It is removed before the first ASSERT, since an early return would
    // otherwise leave it active for later tests.
    vemo_set_load_item_func(nullptr);
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(hook_calls, 2);
    ASSERT_EQ(pod->count, 2);
    EXPECT_EQ(*static_cast<int32_t *>(cpod_get_item(pod, 0, CPOD_MEMORY)), 1234);
    EXPECT_EQ(pod->types[1], CPOD_PALETTE);
    vemo_destroy_pod(pod);
}

// Puts compressed and plain chunks in one pod, so a compressed block read too short or too long
// also spoils the chunk after it.
TEST_F(ReaderTest, BitmapsAndVoxelMapsPlainAndCompressed) {
    pod_bytes b;
    b.pod();
    bitmap_chunk(b, 16, 16, 8, true);
    bitmap_chunk(b, 16, 16, 32, true);
    bitmap_chunk(b, 5, 3, 8, false);
    std::vector<uint8_t> vox = pattern(4 * 3 * 2, 11);
    // 4 * 3 * 2 voxels of one byte are 24 bytes, and five fields of 4 bytes bring the size to 44.
    b.header("CVMP", 44).i32(4).i32(3).i32(2).u32(9).i32(0).raw(vox);
    // States 44 as well, although an LZ4 block follows, just as compressed bitmaps state their
    // plain size.
    b.header("cVMP", 44).i32(4).i32(3).i32(2).u32(10).i32(0).raw(lz4_block(vox));
    cpod *pod = pod_source(b.v).load();
    ASSERT_NE(pod, nullptr);
    ASSERT_EQ(pod->count, 5);
    const int sizes[3][3] = {{16, 16, 8}, {16, 16, 32}, {5, 3, 8}};
    for (int i = 0; i < 3; i++) {
        auto *bmp = static_cast<vemo_bitmap *>(cpod_get_item(pod, i, CPOD_BITMAP));
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(bmp->width, sizes[i][0]);
        EXPECT_EQ(bmp->height, sizes[i][1]);
        EXPECT_EQ(bmp->bits_per_pixel, sizes[i][2]);
        EXPECT_EQ(bmp->flags, 0x55AAu);
        std::vector<uint8_t> want = pattern(size_t(sizes[i][0] * sizes[i][1] * sizes[i][2] / 8));
        EXPECT_EQ(std::vector<uint8_t>(bmp->pixels, bmp->pixels + want.size()), want) << "bitmap " << i;
    }
    for (int i = 3; i < 5; i++) {
        auto *m = static_cast<vemo_voxmap *>(cpod_get_item(pod, i, CPOD_VOXMAP));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->depth, 2);
        // The two maps were written with flags 9 and 10 and sit in slots 3 and 4, hence i + 6.
        EXPECT_EQ(m->flags, uint32_t(i + 6));
        EXPECT_EQ(std::vector<uint8_t>(m->voxels, m->voxels + vox.size()), vox);
        // Voxels are stored by x, then y, then z. For (1, 2, 1) one layer is 4 * 3 = 12 and two
        // rows are 8, so the index is 12 + 8 + 1 = 21.
        EXPECT_EQ(vemo_getvoxel(m, 1, 2, 1), vox[12 + 2 * 4 + 1]);
    }
    vemo_destroy_pod(pod);
}

TEST_F(ReaderTest, PaletteMaterialAndSound) {
    pod_bytes b;
    b.pod();
    palette_chunk(b, 5);
    b.header("CMAT", 96).raw(pattern(96, 3));
    std::vector<uint8_t> samples = pattern(8);
    // Six fields of 4 bytes plus 8 sample bytes make the size of 32. Four samples of 16 bits fill
    // those 8 bytes; the channel count of 2 doesn't double them.
    b.header("CSND", 32).i32(4).i32(16).i32(11025).i32(2).i32(77).i32(88).raw(samples);
    cpod *pod = pod_source(b.v).load();
    ASSERT_NE(pod, nullptr);
    ASSERT_EQ(pod->count, 3);
    auto *pal = static_cast<vemo_rgb_palette *>(cpod_get_item(pod, 0, CPOD_PALETTE));
    EXPECT_EQ(std::memcmp(pal, pattern(768, 5).data(), 768), 0);
    auto *mat = static_cast<vemo_material *>(cpod_get_item(pod, 1, CPOD_MATERIAL));
    EXPECT_EQ(std::memcmp(mat, pattern(96, 3).data(), 96), 0);
    auto *s = static_cast<csound *>(cpod_get_item(pod, 2, CPOD_SOUND));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, 4);
    EXPECT_EQ(s->bits, 16);
    EXPECT_EQ(s->frequency, 11025);
    EXPECT_EQ(s->channels, 2);
    // The record ends its fields with 77 and 88, and neither is taken as the volume: a loaded
    // sound has 256.
    EXPECT_EQ(s->volume, 256);
    EXPECT_EQ(std::memcmp(s->data, samples.data(), 8), 0);
    vemo_destroy_pod(pod);
}

// The CSYN headers state size 0, so the reader must find the end of each synth from the counts
// inside the record. Three synths in a row show that it does.
TEST_F(ReaderTest, SynthNodesAndTheOlderFormat) {
    pod_bytes b;
    b.pod();
    // Older form (format 0): the length is halved toward zero.
    b.header("CSYN", 0).i32(999).i32(42).i32(0).i32(0).i32(0);
    // -999 must become -499. A right shift in place of a division would round down to -500.
    b.header("CSYN", 0).i32(-999).i32(1).i32(0).i32(0).i32(0);
    // Current form with two nodes: a 64-byte name and three slots, an empty name and no slots.
    b.header("CSYN", 0).i32(1000).i32(7).i32(1).i32(0).i32(2);
    // A node is kind, type, param, extra, the name length, that many name bytes, the slot count
    // and then the slots.
    b.i32(1).i32(3).i32(44).i32(55).i32(64).fill(64, 'n').i32(3);
    // A slot record has three numbers: base, input and mode.
    for (int j = 0; j < 3; j++) b.i32(100 + j).i32(j).i32(2);
    b.i32(2).i32(4).i32(0).i32(0).i32(0).i32(0);
    cpod *pod = pod_source(b.v).load();
    ASSERT_NE(pod, nullptr);
    ASSERT_EQ(pod->count, 3);
    EXPECT_EQ(static_cast<vemo_synth *>(pod->items[0])->length, 499);
    EXPECT_EQ(static_cast<vemo_synth *>(pod->items[0])->seed, 42);
    EXPECT_EQ(static_cast<vemo_synth *>(pod->items[1])->length, -499);
    auto *s = static_cast<vemo_synth *>(pod->items[2]);
    EXPECT_EQ(s->length, 1000);
    EXPECT_EQ(s->nodes[0].kind, 1);
    EXPECT_EQ(s->nodes[0].type, 3);
    EXPECT_EQ(s->nodes[0].param, 44);
    EXPECT_EQ(s->nodes[0].extra, 55);
    EXPECT_EQ(s->nodes[0].name_length, 64);
    // The name fills all 64 bytes without a terminator, so the string is built with an explicit
    // length.
    EXPECT_EQ(std::string(s->nodes[0].name, 64), std::string(64, 'n'));
    EXPECT_EQ(s->nodes[0].slots[2].base, 102);
    EXPECT_EQ(s->nodes[0].slots[2].input, 2);
    EXPECT_EQ(s->nodes[0].slots[2].mode, 2);
    // The node has three slots in the data, so slot 3 keeps its initial 0. The same goes for node
    // 2 below, which isn't in the data at all.
    EXPECT_EQ(s->nodes[0].slots[3].base, 0);
    EXPECT_EQ(s->nodes[1].kind, 2);
    EXPECT_EQ(s->nodes[2].kind, 0);
    vemo_destroy_pod(pod);
}

// Four bones (two corners each) and a triangle over five vertices; one bone vertex names bone 9.
TEST_F(ReaderTest, ModelBoneNumbersAreClampedAndTheModelDecorated) {
    pod_bytes b;
    b.pod();
    // Five vertices, five polygons and four bones. The bones are counted among the polygons, which
    // leaves one for the triangle.
    b.header("CMOD", 0).i32(5).i32(5).i32(4);
    const float verts[5][3] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {1, 0, 0}};
    for (auto &v : verts) b.f32(v[0]).f32(v[1]).f32(v[2]);
    for (int bone = 0; bone < 4; bone++) {
        // A polygon is its corner count, attr_a and attr_b as 16-bit numbers, then an index, u and
        // v for each corner. Bone n joins vertices n and n + 1.
        b.i16(2).i16(int16_t(bone)).i16(0);
        b.i32(bone).f32(0).f32(0).i32(bone + 1).f32(0).f32(0);
    }
    b.i16(3).i16(-5).i16(6);
    b.i32(0).f32(0.25f).f32(0.5f).i32(4).f32(1).f32(0).i32(1).f32(0).f32(1);
    // One record per vertex: two 16-bit bone numbers and a weight. Vertex 2 names bone 9, the
    // others stay between 0 and 3.
    for (int v = 0; v < 5; v++) b.u16(v == 2 ? 9 : uint16_t(v % 4)).u16(0).f32(0.75f);
    cpod *pod = pod_source(b.v).load();
    ASSERT_NE(pod, nullptr);
    auto *m = static_cast<cmodel *>(cpod_get_item(pod, 0, CPOD_MODEL));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->num_vertices, 5);
    EXPECT_EQ(m->num_polys, 5);
    EXPECT_EQ(m->num_bones, 4);
    EXPECT_EQ(m->vertices[3].y, 3.0f);
    EXPECT_EQ(m->polys[4].num_vertices, 3);
    EXPECT_EQ(m->polys[4].attr_a, -5);
    EXPECT_EQ(m->polys[4].attr_b, 6);
    EXPECT_EQ(m->polys[4].indices[1], 4);
    EXPECT_EQ(m->polys[4].uvs[0].u, 0.25f);
    EXPECT_EQ(m->polys[4].uvs[2].v, 1.0f);
    ASSERT_NE(m->bone_vertices, nullptr);
    // Bone 9 doesn't exist; with four bones it is clamped to the last one, 3. Vertex 1 below shows
    // that a valid number stays as it was.
    EXPECT_EQ(m->bone_vertices[2].bone_a, 3);
    EXPECT_EQ(m->bone_vertices[1].bone_a, 1);
    EXPECT_EQ(m->bone_vertices[4].weight, 0.75f);
    // Decorated: bone chain 0 <- 1 <- 2 <- 3, each bone starting where the one before ends.
    ASSERT_NE(m->bone_parents, nullptr);
    // The first bone has no parent, which is marked by -1.
    EXPECT_EQ(m->bone_parents[0], -1);
    EXPECT_EQ(m->bone_parents[3], 2);
    EXPECT_EQ(m->bone_dat_size, 5 * 16);
    vemo_destroy_pod(pod);
}

// Actor 0 has no bone channel and actor 1 has one, so the second actor is found only if the reader
// goes by the count in each record. The checks therefore look mostly at actor 1.
TEST_F(ReaderTest, AnimationActorsAndChannels) {
    pod_bytes b;
    b.pod();
    b.header("CANI", 0).i32(2).i32(11).i32(12).fill(20, 0);
    for (int a = 0; a < 2; a++) {
        // Two names of 32 bytes, refs[1] to refs[3], param_a, the number of bone channels, param_b
        // and 12 more bytes. The bone channel count is a, so it differs between the actors.
        b.text("walk" + std::to_string(a), 32).text("b", 32).i32(1).i32(2).i32(3).i32(21).i32(a).i32(22).fill(12, 0);
        // Vector channel 0: two states; channels 1 and 2 empty.
        b.i32(2).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).i32(0).i32(10).i32(0).i32(1);
        // A channel without states is nothing but its count of 0.
        b.i32(0).i32(0);
        // A bone state is four floats, 16 bytes, followed here by time 5 and mode 1. A channel
        // stores its values first, then its times, then its modes.
        for (int c = 0; c < a; c++) b.i32(1).f32(0.5f).f32(0).f32(0).f32(2).i32(5).i32(1);
        // The command channel comes last, after any bone channels. Its single state is three
        // integers and three floats, followed by time 3 and mode 0.
        b.i32(1).i32(2).i32(-1).i32(0).f32(7).f32(8).f32(9).i32(3).i32(0);
    }
    cpod *pod = pod_source(b.v).load();
    ASSERT_NE(pod, nullptr);
    auto *anim = static_cast<canim *>(cpod_get_item(pod, 0, CPOD_ANIM));
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->param_a, 11);
    EXPECT_EQ(anim->param_b, 12);
    ASSERT_EQ(anim->num_actors, 2);
    const cactor &a1 = anim->actors[1];
    EXPECT_STREQ(a1.name, "walk1");
    EXPECT_STREQ(a1.name_b, "b");
    // Not in the data: the reader leaves refs[0] at -1 and fills the other three.
    EXPECT_EQ(a1.refs[0], -1);
    EXPECT_EQ(a1.refs[3], 3);
    EXPECT_EQ(a1.param_a, 21);
    EXPECT_EQ(a1.param_b, 22);
    ASSERT_EQ(a1.num_bone_channels, 1);
    EXPECT_EQ(a1.bone_channels[0]->state_size, 16);
    EXPECT_EQ(a1.bone_channels[0]->num_states, 1);
    EXPECT_EQ(a1.bone_channels[0]->modes[0], 1);
    EXPECT_EQ(anim->actors[0].num_bone_channels, 0);
    const canim_channel *v0 = a1.vector_channels[0];
    ASSERT_EQ(v0->num_states, 2);
    EXPECT_EQ(v0->times[1], 10);
    vemo_vec3 mid;
    canim_channel_evaluate(v0, 5, &mid);
    // Time 5 lies halfway between the states at 0 and 10, so x goes half of the way from 1 to 4.
    EXPECT_FLOAT_EQ(mid.x, 2.5f);
    EXPECT_EQ(a1.vector_channels[1]->num_states, 0);
    EXPECT_EQ(a1.command_channel->num_states, 1);
    EXPECT_EQ(canim_channel_index_for_command(a1.command_channel, 0, 2), 0);
    vemo_destroy_pod(pod);
}

TEST_F(ReaderTest, FileItemsHoldPodsAndKeep63NameBytes) {
    pod_bytes inner;
    inner.pod("inner");
    palette_chunk(inner, 9);
    bitmap_chunk(inner, 4, 4, 8);
    pod_bytes b;
    b.pod("outer");
    b.header("CFIL", 0).i32(int32_t(inner.size())).text("res.pod", 64).raw(inner.v);
    // The length field gives the decoded size; the block then carries its own compressed length.
    // The name fills all 64 bytes, so the reader has to cut it to 63 to make room for the
    // terminator.
    b.header("cFIL", 0).i32(int32_t(inner.size())).fill(64, 'x').raw(lz4_block(inner.v));
    b.header("CFIL", 0).i32(0).text("empty", 64);
    cpod *pod = pod_source(b.v).load();
    ASSERT_NE(pod, nullptr);
    ASSERT_EQ(pod->count, 3);
    auto *plain = static_cast<vemo_file *>(cpod_get_item(pod, 0, CPOD_FILE));
    auto *packed = static_cast<vemo_file *>(cpod_get_item(pod, 1, CPOD_FILE));
    auto *empty = static_cast<vemo_file *>(cpod_get_item(pod, 2, CPOD_FILE));
    EXPECT_STREQ(plain->name, "res.pod");
    EXPECT_EQ(std::string(packed->name), std::string(63, 'x'));
    EXPECT_EQ(empty->size, 0);
    for (vemo_file *f : {plain, packed}) {
        ASSERT_EQ(f->size, int(inner.size()));
        // The nested load below starts at the current position, so a file item must be handed out
        // rewound.
        EXPECT_EQ(f->pos, 0);
        cpod *in = vemo_load_pod_file(f->name, f);
        ASSERT_NE(in, nullptr);
        EXPECT_STREQ(in->name, "inner");
        EXPECT_EQ(in->count, 2);
        vemo_destroy_pod(in);
    }
    // The item is a growable handle: it can be written to.
    vemo_fwrite_int32(5, empty);
    EXPECT_EQ(empty->size, 4);
    vemo_destroy_pod(pod);
}

// Data that ends inside a fixed-size record: the missing bytes read as 0 and the item is added.
TEST_F(ReaderTest, TruncatedPaletteReadsZeros) {
    pod_bytes b;
    // The header promises 768 bytes but only 100 follow. The bytes from 100 on must be cleared,
    // not left as the memory happened to be.
    b.pod().header("CPAL", 768).fill(100, 0xAB);
    cpod *pod = pod_source(b.v).load();
    ASSERT_NE(pod, nullptr);
    auto *pal = static_cast<uint8_t *>(cpod_get_item(pod, 0, CPOD_PALETTE));
    EXPECT_EQ(pal[99], 0xAB);
    EXPECT_EQ(pal[100], 0);
    EXPECT_EQ(pal[767], 0);
    vemo_destroy_pod(pod);
}

// Chunks that cannot be honoured. Each case sits between two palettes: a damaged chunk ends the
// pod after the first (1 item) and logs "damaged"; a sound that cannot be made is skipped by
// its size and reading goes on (2 items).
TEST_F(ReaderTest, DamagedChunksEndThePodOrAreSkipped) {
    // items is the number of items expected in the pod, and log is a piece of text that must
    // appear in the log at least once.
    struct damage_case {
        const char *what;
        pod_bytes chunk;
        int items;
        const char *log;
    };
    // Gives an empty builder for each case. The chained calls return a reference to that
    // temporary, which is copied into the case before the statement ends.
    auto chunk = [] { return pod_bytes(); };
    std::vector<damage_case> cases;
    cases.push_back({"bitmap width 0", chunk().header("CBMP", 20).i32(0).i32(4).i32(8).i32(0).i32(0), 1, "damaged"});
    // The 8 bytes are exactly what 2 by 2 pixels at 16 bits need, so the depth is the one reason
    // to refuse this chunk.
    cases.push_back({"bitmap depth 16", chunk().header("CBMP", 28).i32(2).i32(2).i32(16).i32(0).i32(0).fill(8, 0), 1,
                     "damaged"});
    // The pixels would need 3,600,000,000 bytes, more than a signed 32-bit number holds, so a size
    // worked out in int would come out wrong and could slip past the check.
    cases.push_back({"bitmap larger than data", chunk().header("CBMP", 20).i32(30000).i32(30000).i32(32).i32(0).i32(0), 1,
                     "damaged"});
    // Claims 64,000,000 bytes of pixels from a block of 4 bytes.
    cases.push_back({"compressed bitmap beyond any ratio",
                     chunk().header("cBMP", 20).i32(4000).i32(4000).i32(32).i32(0).i32(0).i32(4).i32(0), 1, "damaged"});
    // Width times height is about 2^62, and times 32 bits about 2^67. Even 64-bit arithmetic wraps
    // here, so the factors have to be checked before the product is trusted.
    cases.push_back({"bitmap size past 64 bits",
                     chunk().header("CBMP", 20).i32(0x7FFFFFFF).i32(0x7FFFFFFF).i32(32).i32(0).i32(0), 1, "damaged"});
    cases.push_back({"voxel size past 64 bits",
                     chunk().header("CVMP", 20).i32(0x7FFFFFFF).i32(0x7FFFFFFF).i32(0x7FFFFFFF).i32(0).i32(0), 1,
                     "damaged"});
    cases.push_back({"voxel depth negative", chunk().header("CVMP", 20).i32(2).i32(2).i32(-1).i32(0).i32(0), 1, "damaged"});
    cases.push_back({"model negative count", chunk().header("CMOD", 0).i32(-1).i32(0).i32(0), 1, "damaged"});
    // The 12 bytes are the one vertex, so the data is complete, but a bone is a polygon and there
    // are none.
    cases.push_back({"model more bones than polygons", chunk().header("CMOD", 0).i32(1).i32(0).i32(1).fill(12, 0), 1,
                     "damaged"});
    // With a single vertex the one valid index is 0, and the corner names 1.
    cases.push_back({"model corner outside", chunk().header("CMOD", 0).i32(1).i32(1).i32(0).fill(12, 0).i16(1).i16(0).i16(0)
                                                 .i32(1).f32(0).f32(0),
                     1, "damaged"});
    cases.push_back({"model huge vertex count", chunk().header("CMOD", 0).i32(0x7FFFFFFF).i32(0).i32(0), 1, "damaged"});
    cases.push_back({"animation huge actor count", chunk().header("CANI", 0).i32(0x10000000).i32(0).i32(0).fill(20, 0), 1,
                     "damaged"});
    // The zeros make up one complete actor head with no bone channels, so the huge number is read
    // as the state count of its first vector channel. Multiplied by the state size it no longer
    // fits 32 bits.
    cases.push_back({"animation huge state count",
                     chunk().header("CANI", 0).i32(1).i32(0).i32(0).fill(20, 0).fill(64, 0).fill(24, 0).fill(12, 0)
                         .i32(0x7FFFFFF0).fill(16, 0),
                     1, "damaged"});
    cases.push_back({"synth 33 nodes", chunk().header("CSYN", 0).i32(0).i32(0).i32(1).i32(0).i32(33), 1, "damaged"});
    // The 16 zero bytes are kind, type, param and extra. A name of 64 bytes loads in the synth
    // test above, so 65 is the first length too many.
    cases.push_back({"synth name 65", chunk().header("CSYN", 0).i32(0).i32(0).i32(1).i32(0).i32(1).fill(16, 0).i32(65), 1,
                     "damaged"});
    cases.push_back({"synth 17 slots", chunk().header("CSYN", 0).i32(0).i32(0).i32(1).i32(0).i32(1).fill(16, 0).i32(0).i32(17),
                     1, "damaged"});
    // An LZ4 block decodes to at most 255 times its own bytes: a one-byte block cannot fill a
    // large item, however much data follows it.
    cases.push_back({"compressed bitmap larger than its block",
                     chunk().header("cBMP", 40020).i32(200).i32(200).i32(8).i32(0).i32(0).i32(1).u8(0), 1, "damaged"});
    cases.push_back({"compressed file larger than its block", chunk().header("cFIL", 0).i32(100000).fill(64, 0).i32(1).u8(0),
                     1, "damaged"});
    // 64 bytes follow, as many as the 4 by 4 by 4 voxels need, so the negative length has to be
    // refused for itself and not for lack of data.
    cases.push_back({"compressed voxels with a negative block length",
                     chunk().header("cVMP", 20).i32(4).i32(4).i32(4).i32(0).i32(0).i32(-1).fill(64, 0), 1, "damaged"});
    cases.push_back({"file negative length", chunk().header("CFIL", 0).i32(-5).fill(64, 0), 1, "damaged"});
    cases.push_back({"file longer than data", chunk().header("CFIL", 0).i32(1 << 30).fill(64, 0), 1, "damaged"});
    // Skipping by -16 would move the position back to before this chunk's own 8-byte header, and
    // the same bytes would be read again.
    cases.push_back({"unknown chunk negative size", chunk().header("QQQQ", -16), 1, "damaged"});
    // Two samples of 12 bits are 3 bytes, so the size of 24 + 3 is right. The reader can step over
    // the sound and still find the second palette.
    cases.push_back({"sound of 12 bits", chunk().header("CSND", 24 + 3).i32(2).i32(12).fill(16, 0).fill(3, 0), 2,
                     "sound skipped"});
    // The sample count is absurd but the chunk size of 24 is true, and the skip goes by the chunk
    // size.
    cases.push_back({"sound longer than data", chunk().header("CSND", 24).i32(0x7FFFFFFF).i32(16).fill(16, 0), 2,
                     "sound skipped"});
    // Here the chunk size itself is negative, so there is nothing to skip by and the pod ends as
    // with other damage.
    cases.push_back({"sound negative size", chunk().header("CSND", -1).i32(-1).i32(16).fill(16, 0), 1, "damaged"});
    for (damage_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so that a message logged by an earlier case can't satisfy
        // this one.
        log_capture log;
        pod_bytes b;
        b.pod();
        // The palette after the chunk tells the two outcomes apart: it is counted only if the
        // reader went on behind the chunk at the right place.
        palette_chunk(b, 1).raw(c.chunk.v);
        palette_chunk(b, 2);
        cpod *pod = pod_source(b.v).load();
        ASSERT_NE(pod, nullptr);
        EXPECT_EQ(pod->count, c.items);
        EXPECT_EQ(pod->types[0], CPOD_PALETTE);
        EXPECT_GE(log.count(c.log), 1) << log.text();
        vemo_destroy_pod(pod);
    }
}

TEST_F(ReaderTest, LoadPodFromHostFileOrVirtualDisk) {
    temp_dir dir;
    // The virtual disk is shared by the whole process. It is emptied before the test so that no
    // older file answers to a name used here, and again at the end so that its file doesn't count
    // as a live object in TearDown.
    vemo_vdisk_reset();
    pod_bytes b;
    b.pod("disk");
    palette_chunk(b, 4);
    {
        log_capture log;
        std::string path = dir.file("a.pod");
        dir.write("a.pod", std::string(b.v.begin(), b.v.end()));
        cpod *pod = vemo_load_pod(path.c_str());
        ASSERT_NE(pod, nullptr);
        EXPECT_STREQ(pod->name, "disk");
        vemo_destroy_pod(pod);
        EXPECT_EQ(log.count("vemo_load_pod: " + path + " ok \n"), 1);
    }
    {
        // Missing on the host: the virtual-disk file of that name, left in place.
        vemo_file *v = vemo_fopen_vdisk("vd.pod", "w");
        vemo_fwrite(b.v.data(), 1, int(b.size()), v);
        // The path contains the temporary directory while the virtual file is named just vd.pod,
        // so the lookup there must use the file name without its directory.
        cpod *pod = vemo_load_pod(dir.file("vd.pod").c_str());
        ASSERT_NE(pod, nullptr);
        vemo_destroy_pod(pod);
        // Loading must not close or free the virtual file: the disk still owns it, and its size is
        // unchanged.
        EXPECT_TRUE(vdisk_file_owned(v));
        EXPECT_EQ(v->size, int(b.size()));
    }
    {
        log_capture log;
        // CON is a device name on Windows, with or without an extension, and such a name must fail
        // instead of being opened.
        EXPECT_EQ(vemo_load_pod("con.pod"), nullptr);
        EXPECT_EQ(vemo_load_pod(dir.file("missing.pod").c_str()), nullptr);
        EXPECT_EQ(log.count("vemo_load_pod: con.pod failed \n"), 1);
        // Two in total: the device name and the missing file each log one failure.
        EXPECT_EQ(log.count(" failed \n"), 2);
    }
    vemo_vdisk_reset();
}

TEST_F(ReaderTest, PodSetsFromFileMemoryAndList) {
    temp_dir dir;
    pod_bytes b;
    b.pod("zero");
    palette_chunk(b, 1);
    // The empty entry takes place 1 in the set, so the pod after it goes to place 2, not 1.
    b.header("CNOP", 0).pod("two");
    palette_chunk(b, 2);
    palette_chunk(b, 3);
    dir.write("set.pod", std::string(b.v.begin(), b.v.end()));

    // Not initialised on purpose of the checks below, which read every place: a load has to write
    // null where it has no pod.
    cpod *set[CPOD_SET_SIZE];
    // Checks one loaded set and then clears it, so that the next load can reuse the array without
    // leaving pods alive. An ASSERT that fails in here leaves the lambda but not the test.
    auto check = [&] {
        ASSERT_NE(set[0], nullptr);
        EXPECT_STREQ(set[0]->name, "zero");
        EXPECT_EQ(set[1], nullptr);
        ASSERT_NE(set[2], nullptr);
        EXPECT_EQ(set[2]->count, 2);
        for (int i = 3; i < CPOD_SET_SIZE; i++) EXPECT_EQ(set[i], nullptr);
        cpod_set_clear(set);
    };
    EXPECT_EQ(vemo_load_pod_set(dir.file("set.pod").c_str(), set), 0);
    check();
    EXPECT_EQ(vemo_load_pod_set_from_memory(b.v.data(), int(b.size()), set), 0);
    check();
    EXPECT_EQ(vemo_load_pod_set(dir.file("none.pod").c_str(), set), 1);
    EXPECT_EQ(vemo_load_pod_set("aux.pod", set), 1);

    dir.write("one.pod", std::string(b.v.begin(), b.v.end()));
    // A line is a place in the set and a path. Only the one for 5 can succeed: the first two lines
    // don't start with a number, the file for 7 is missing, and 300 and -1 must be ignored as
    // places outside the set.
    std::string list = "// comment line\n" "x\n" "5 " + dir.file("one.pod") + "\n" + "7 " + dir.file("gone.pod") +
                       "\n" + "300 " + dir.file("one.pod") + "\n" + "-1 " + dir.file("one.pod") + "\n";
    dir.write("list.txt", list);
    // Gives 0 although several lines name nothing usable; 1 is kept for a list that can't be
    // opened, as the last check shows.
    EXPECT_EQ(vemo_load_pod_set_from_text_file(dir.file("list.txt").c_str(), set), 0);
    for (int i = 0; i < CPOD_SET_SIZE; i++) {
        if (i == 5) {
            ASSERT_NE(set[i], nullptr);
            // The file holds several entries, but a list line takes the first pod alone, so place
            // 6 stays null.
            EXPECT_STREQ(set[i]->name, "zero");
        } else {
            EXPECT_EQ(set[i], nullptr) << i;
        }
    }
    cpod_set_clear(set);
    EXPECT_EQ(vemo_load_pod_set_from_text_file(dir.file("nolist.txt").c_str(), set), 1);
}
