// The pod container: slots, the dense list, growth, destruction by type and pea pods.
#include <gtest/gtest.h>

#include <vector>

#include "framework/bitmap.h"
#include "framework/mem.h"
#include "framework/pod.h"
#include "framework/sound_item.h"
#include "tests/framework/test_pod_util.h"

namespace {

// A process-wide counter, so each test takes a reading first and compares later readings with it
// instead of with zero.
int live() { return vemo_items_created; }

// Copies all capacity entries, not just the first count, so the free slots at the tail of the list
// can be compared too.
std::vector<int> order_of(const cpod *pod) { return {pod->order, pod->order + pod->capacity}; }

// The dense-list invariants: order is a permutation, positions its inverse, and exactly the
// first count positions hold used slots.
void expect_consistent(const cpod *pod) {
    std::vector<int> seen(size_t(pod->capacity), 0);
    for (int p = 0; p < pod->capacity; p++) {
        int s = pod->order[p];
        // Fatal checks, because s indexes seen and positions next and a bad value would read
        // outside both. A failure leaves only this helper; the calling test carries on.
        ASSERT_GE(s, 0);
        ASSERT_LT(s, pod->capacity);
        seen[size_t(s)]++;
        EXPECT_EQ(pod->positions[s], p);
        EXPECT_EQ(pod->types[s] != CPOD_FREE, p < pod->count) << "position " << p;
    }
    // There are capacity entries, all in range, so a slot listed twice implies another one
    // missing; either shows up as a tally other than 1.
    for (int n : seen) EXPECT_EQ(n, 1);
}

} // namespace

// A full pod grows to capacity + capacity / 2 + 8: 0 becomes 8, the ninth add makes it 8 + 4 + 8 =
// 20, and the twenty-first makes it 20 + 10 + 8 = 38. The 21 adds are just enough to see all three
// steps.
TEST(Pod, GrowsFromNothingByHalfPlusEight) {
    int start = live();
    cpod *pod = vemo_create_pod(0);
    EXPECT_EQ(live(), start + 1);
    EXPECT_EQ(pod->capacity, 0);
    int dummy;
    std::vector<int> capacities;
    for (int i = 0; i < 21; i++) {
        // The same address goes in every time: duplicates are not merged, each add takes the next
        // slot. It is a stack variable, so the test relies on the pod not releasing untyped items.
        EXPECT_EQ(cpod_add_item(pod, CPOD_UNTYPED, &dummy), i);
        capacities.push_back(pod->capacity);
    }
    EXPECT_EQ(capacities[0], 8);
    EXPECT_EQ(capacities[7], 8);
    EXPECT_EQ(capacities[8], 20);
    EXPECT_EQ(capacities[20], 38);
    expect_consistent(pod);
    vemo_destroy_pod(pod);
    EXPECT_EQ(live(), start);
}

TEST(Pod, FreedSlotIsReusedFirstAndHidesSlotsAtOrAboveCount) {
    cpod *pod = vemo_create_pod(3);
    int a, b, c;
    EXPECT_EQ(cpod_add_item(pod, CPOD_UNTYPED, &a), 0);
    EXPECT_EQ(cpod_add_item(pod, CPOD_UNTYPED, &b), 1);
    EXPECT_EQ(cpod_add_item(pod, CPOD_UNTYPED, &c), 2);
    cpod_delete_item(pod, 0);
    EXPECT_EQ(pod->count, 2);
    // Deleting slot 0 swaps it with the last used position: order goes from 0, 1, 2 to 2, 1, 0 and
    // count drops to 2. The next add takes the slot at position count, order[2], which is 0 again.
    EXPECT_EQ(order_of(pod), (std::vector<int>{2, 1, 0}));
    expect_consistent(pod);
    // Slot 2 is used, but not below count.
    EXPECT_EQ(cpod_get_item(pod, 2, 0), nullptr);
    EXPECT_EQ(cpod_get_item(pod, 1, 0), &b);
    EXPECT_EQ(cpod_add_item(pod, CPOD_UNTYPED, &a), 0);
    expect_consistent(pod);
    // A free slot is left alone by a second delete.
    cpod_delete_item(pod, 1);
    // The first delete took count from 3 to 2; a repeat that lowered it again would push a used
    // slot into the free part of the list.
    cpod_delete_item(pod, 1);
    EXPECT_EQ(pod->count, 2);
    expect_consistent(pod);
    vemo_destroy_pod(pod);
}

TEST(Pod, GetItemChecksSlotAndType) {
    cpod *pod = vemo_create_pod(0);
    vemo_rgb_palette *pal = vemo_create_palette();
    vemo_bitmap *bmp = vemo_create_bitmap(2, 2, 8);
    cpod_add_item(pod, CPOD_PALETTE, pal);
    cpod_add_item(pod, CPOD_PALETTE, vemo_create_palette());
    // Slot 1 is in use but holds a palette, so asking for a bitmap gives null. A requested type of
    // 0, as below, matches whatever the slot holds.
    EXPECT_EQ(cpod_get_item(pod, 1, CPOD_BITMAP), nullptr);
    EXPECT_NE(cpod_get_item(pod, 1, CPOD_PALETTE), nullptr);
    cpod_delete_item(pod, 1);
    EXPECT_EQ(cpod_add_item(pod, CPOD_BITMAP, bmp), 1);
    EXPECT_EQ(cpod_get_item(pod, 1, CPOD_BITMAP), bmp);
    EXPECT_EQ(cpod_get_item(pod, 0, 0), pal);
    EXPECT_EQ(cpod_get_item(pod, -1, 0), nullptr);
    // Capacity is 8 by now, but the bound is count, which is 2.
    EXPECT_EQ(cpod_get_item(pod, 2, 0), nullptr);
    EXPECT_EQ(cpod_get_item(nullptr, 0, 0), nullptr);
    vemo_destroy_pod(pod);
}

namespace {
std::vector<std::pair<void *, int>> hooked;
// Only notes the call and releases nothing, since the items passed to it are stack variables.
void record_destroy(void *item, int type) { hooked.emplace_back(item, type); }
} // namespace

// Every item kind is destroyed by its own function: the live count comes back, and the sanitizer
// build reports any leak or double release.
TEST(Pod, DestroysItemsByTypeAndNestedPods) {
    int start = live();
    cpod *inner = vemo_create_pod(0);
    cpod_add_item(inner, CPOD_BITMAP, vemo_create_bitmap(4, 4, 32));
    cpod_add_item(inner, CPOD_SOUND, vemo_create_sound(10, 16));
    cpod *pod = vemo_create_pod(0);
    // From here the outer pod owns inner; destroying the outer one must release inner with its
    // bitmap and sound, so inner is not destroyed separately.
    cpod_add_item(pod, CPOD_POD, inner);
    cpod_add_item(pod, CPOD_MEMORY, vemo_malloc(100));
    cpod_add_item(pod, CPOD_PALETTE, vemo_create_palette());
    cpod_add_item(pod, CPOD_SYNTH, vemo_create_synth(5));
    cpod_add_item(pod, CPOD_FILE, vemo_create_buffer(16));
    // Types 13 and user types without a hook are only dropped.
    int untouched13, untouched150;
    cpod_add_item(pod, 13, &untouched13);
    cpod_add_item(pod, 150, &untouched150);
    vemo_destroy_pod(pod);
    EXPECT_EQ(live(), start);

    hooked.clear();
    vemo_set_destroy_item_func(record_destroy);
    pod = vemo_create_pod(0);
    cpod_add_item(pod, 150, &untouched150);
    // Type 99 does not reach the hook while 150 does, hence the single record expected below.
    cpod_add_item(pod, 99, &untouched13);
    vemo_destroy_pod(pod);
    // The hook outlives the pod, so it is unset here to keep later tests from calling it.
    vemo_set_destroy_item_func(nullptr);
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_EQ(hooked[0].first, &untouched150);
    EXPECT_EQ(hooked[0].second, 150);
}

TEST(Pod, ClearKeepsThePodAndResetsSlots) {
    int start = live();
    cpod *pod = vemo_create_pod(0);
    for (int i = 0; i < 5; i++) cpod_add_item(pod, CPOD_PALETTE, vemo_create_palette());
    // Disturbs the list first: order becomes 0, 1, 4, 3, 2, 5, 6, 7, so the identity order
    // expected after the clear cannot be a leftover.
    cpod_delete_item(pod, 2);
    cpod_clear(pod);
    EXPECT_EQ(pod->count, 0);
    for (int i = 0; i < pod->capacity; i++) EXPECT_EQ(pod->order[i], i);
    // The five palettes are gone and only the pod itself still counts.
    EXPECT_EQ(live(), start + 1);
    EXPECT_EQ(cpod_first(pod), nullptr);
    vemo_destroy_pod(pod);
    EXPECT_EQ(live(), start);
}

TEST(Pod, AddingTypeZeroOrNullIsLoggedAndCarriedOut) {
    log_capture log;
    cpod *pod = vemo_create_pod(0);
    int x;
    EXPECT_EQ(cpod_add_item(pod, 0, &x), 0);
    EXPECT_EQ(cpod_add_item(pod, CPOD_UNTYPED, nullptr), 1);
    EXPECT_EQ(pod->count, 2);
    EXPECT_EQ(log.count("\nAssertion failed: Bad cpod_add_item type\n"), 1);
    EXPECT_EQ(log.count("\nAssertion failed: Bad cpod_add_item\n"), 1);
    // A type-0 item is stored as such; soft deletion frees its slot without touching it.
    cpod_delete_item_soft(pod, 0);
    cpod_delete_item_soft(pod, 1);
    EXPECT_EQ(pod->count, 0);
    vemo_destroy_pod(pod);
}

TEST(Pod, PeaPodHandsOutPoolPiecesAndNeverGrows) {
    int start = live();
    cpod *pod = vemo_create_pea_pod(3, 72);
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(cpod_get_free_item(pod), 0);
    EXPECT_EQ(cpod_get_free_item(pod), 1);
    EXPECT_EQ(cpod_get_free_item(pod), 2);
    EXPECT_EQ(cpod_get_free_item(pod), -1);
    int x;
    // An ordinary add fails on a full pea pod as well, and leaves count at 3.
    EXPECT_EQ(cpod_add_item(pod, CPOD_UNTYPED, &x), -1);
    EXPECT_EQ(pod->count, 3);
    void *piece1 = pod->items[1];
    // Pieces lie back to back in the pool, so piece 1 starts one item size, 72 bytes, from its
    // beginning.
    EXPECT_EQ(static_cast<uint8_t *>(piece1) - pod->pool, 72);
    EXPECT_EQ(cpod_get_item_index(pod, piece1), 1);
    // Walking backwards over the dense list: positions 2, 1, 0.
    EXPECT_EQ(cpod_first(pod), pod->items[2]);
    EXPECT_EQ(cpod_next(pod, pod->items[2]), piece1);
    EXPECT_EQ(cpod_next(pod, pod->items[0]), nullptr);
    cpod_delete_item(pod, 1);
    EXPECT_EQ(cpod_get_free_item(pod), 1);
    // The freed slot kept its piece, so the same address is handed out again.
    EXPECT_EQ(pod->items[1], piece1);
    // An added item replaces the piece; the pod never destroys it.
    cpod_delete_item(pod, 1);
    EXPECT_EQ(cpod_add_item(pod, CPOD_UNTYPED, &x), 1);
    EXPECT_EQ(pod->items[1], &x);
    EXPECT_EQ(vemo_create_pea_pod(0, 8), nullptr);
    vemo_destroy_pod(pod);
    EXPECT_EQ(live(), start);
}

TEST(Pod, SetInitAndClear) {
    int start = live();
    cpod *set[CPOD_SET_SIZE];
    // Non-null junk, so the nulls checked below can only come from cpod_set_init, which must
    // overwrite the entries without following them.
    for (auto &p : set) p = reinterpret_cast<cpod *>(1);
    cpod_set_init(set);
    for (cpod *p : set) EXPECT_EQ(p, nullptr);
    set[3] = vemo_create_pod(0);
    // Leaves gaps between the used entries, which the clear has to step over.
    set[200] = vemo_create_pod(4);
    cpod_add_item(set[200], CPOD_PALETTE, vemo_create_palette());
    cpod_set_clear(set);
    for (cpod *p : set) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(live(), start);
}

TEST(Sound, CreateFillDestroy) {
    int start = live();
    csound *s = vemo_create_sound(100, 16);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frequency, 22050);
    EXPECT_EQ(s->channels, 1);
    EXPECT_EQ(s->volume, 256);
    EXPECT_EQ(s->loop, 0);
    EXPECT_EQ(s->channel, -1);
    EXPECT_EQ(s->play_data, s->data);
    uint8_t *d = vemo_sound_lock(s);
    for (int i = 0; i < 200; i++) EXPECT_EQ(d[i], 0);
    d[199] = 7; // the last byte of 100 16-bit samples
    vemo_sound_release(s);
    csound_set_frequency(s, 44100);
    csound_set_frequency(nullptr, 1);
    EXPECT_EQ(s->frequency, 44100);
    EXPECT_EQ(live(), start + 1);
    vemo_destroy_sound(s);
    vemo_destroy_sound(nullptr);
    EXPECT_EQ(live(), start);
    EXPECT_EQ(vemo_create_sound(-1, 16), nullptr);
    // 0x7FFFFFFF samples of 4 bytes come to 8589934588 bytes, more than a 32-bit size can hold;
    // the request must be refused, not wrapped to a small block.
    EXPECT_EQ(vemo_create_sound(0x7FFFFFFF, 32), nullptr);
    EXPECT_EQ(live(), start);
}

TEST(Synth, CreateAndDestroyWithNodeOutputsAndSound) {
    int start = live();
    vemo_synth *s = vemo_create_synth(250);
    ASSERT_NE(s, nullptr);
    // Four times the 250 asked for.
    EXPECT_EQ(s->length, 1000);
    EXPECT_EQ(s->nodes[31].output, nullptr);
    EXPECT_EQ(s->sound, nullptr);
    // What a rendering leaves behind is released with the synth.
    s->nodes[3].output = static_cast<int32_t *>(vemo_malloc(64));
    s->sound = vemo_create_sound(250, 16);
    // The synth and its sound count as live objects, the raw block in node 3 does not; if that
    // block leaked, only the sanitizer build would tell.
    EXPECT_EQ(live(), start + 2);
    vemo_destroy_synth(s);
    vemo_destroy_synth(nullptr);
    EXPECT_EQ(live(), start);
}
