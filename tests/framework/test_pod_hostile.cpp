// Damaged pod files: a valid pod of every kind cut at every byte and patched with hostile values
// must load without reading or writing outside any buffer (the sanitizer build checks that), and
// leave no live object behind once destroyed.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "framework/pod.h"
#include "tests/framework/test_pod_items.h"
#include "tests/framework/test_pod_util.h"
#include "tests/support/tempdir.h"

namespace {

// Loads every pod the bytes hold, and the pods inside their file items, from a block of exactly
// that size (so a read past its end is a sanitizer report), then destroys them. Gives the number
// of items loaded.
int load_everything(const uint8_t *data, size_t n) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(exact.get(), data, n);
    cpod *set[CPOD_SET_SIZE];
    vemo_load_pod_set_from_memory(exact.get(), int(n), set);
    int items = 0;
    for (cpod *pod : set) {
        if (!pod) continue;
        items += pod->count;
        for (int i = 0; i < pod->count; i++) {
            if (pod->types[i] != CPOD_FILE) continue;
            cpod *inner = vemo_load_pod_file("", static_cast<vemo_file *>(pod->items[i]));
            if (inner) items += inner->count;
            vemo_destroy_pod(inner);
        }
    }
    cpod_set_clear(set);
    return items;
}

std::vector<uint8_t> every_kind_bytes(int compressed) {
    compress_mode mode(compressed);
    cpod *pod = make_every_kind_pod();
    std::vector<uint8_t> bytes = pod_to_bytes(pod);
    vemo_destroy_pod(pod);
    return bytes;
}

struct HostileTest : ::testing::TestWithParam<int> {
    int start = vemo_items_created;
    log_capture quiet; // the damaged chunks log a line each
    void TearDown() override { EXPECT_EQ(vemo_items_created, start); }
};

} // namespace

TEST_P(HostileTest, TruncatedAtEveryByte) {
    std::vector<uint8_t> bytes = every_kind_bytes(GetParam());
    int whole = load_everything(bytes.data(), bytes.size());
    EXPECT_EQ(whole, 13 + 2);
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        EXPECT_LE(load_everything(bytes.data(), cut), whole) << "cut at " << cut;
        ASSERT_EQ(vemo_items_created, start) << "cut at " << cut;
    }
}

// Every byte offset in turn takes each hostile 32-bit value (written little-endian from that
// offset, so every field of every chunk gets each value, whatever its alignment): -1, the
// int32 extremes, the int16 minimum and 33 (one past the synth's nodes). The compressed form
// differs only in its bulk blocks, which the fuzz target covers: it gets the first two.
TEST_P(HostileTest, PatchedWithHostileValues) {
    std::vector<uint8_t> bytes = every_kind_bytes(GetParam());
    const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x00008000u, 0x00000021u};
    size_t used = GetParam() ? 2 : std::size(values);
    std::vector<uint8_t> patched;
    for (size_t at = 0; at + 4 <= bytes.size(); at++) {
        for (size_t i = 0; i < used; i++) {
            patched = bytes;
            std::memcpy(patched.data() + at, &values[i], 4);
            load_everything(patched.data(), patched.size());
        }
        ASSERT_EQ(vemo_items_created, start) << "patch at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "Compressed" : "Plain"; });

// Host streams take another path through the reader (end-of-file flags, relative seeks): a few
// cuts through a host file.
TEST(HostileHostFile, TruncatedHostFiles) {
    int start = vemo_items_created;
    log_capture quiet;
    temp_dir dir;
    std::vector<uint8_t> bytes = every_kind_bytes(1);
    for (size_t cut = 0; cut < bytes.size(); cut += 97) {
        dir.write("cut.pod", std::string(bytes.begin(), bytes.begin() + long(cut)));
        cpod *set[CPOD_SET_SIZE];
        ASSERT_EQ(vemo_load_pod_set(dir.file("cut.pod").c_str(), set), 0);
        cpod_set_clear(set);
    }
    dir.write("whole.pod", std::string(bytes.begin(), bytes.end()));
    cpod *pod = vemo_load_pod(dir.file("whole.pod").c_str());
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(pod->count, 13);
    vemo_destroy_pod(pod);
    EXPECT_EQ(vemo_items_created, start);
}
