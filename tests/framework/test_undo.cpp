// Undo stacks: the byte layout of patches, exact round trips between states of any lengths, and
// the push, undo and redo rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/file.h"
#include "framework/mem.h"
#include "framework/undo.h"

namespace {

using bytes = std::vector<uint8_t>;

vemo_file *buffer_of(const bytes &b) {
    vemo_file *f = vemo_create_buffer(int(b.size()) + 1);
    cbuffer_add_data(f, b.data(), int(b.size()));
    f->pos = 0;
    return f;
}

bytes bytes_of(const vemo_file *f) { return f ? bytes(f->data, f->data + f->size) : bytes{}; }

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

void add32(bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A patch from its parts as the format lays them out.
bytes patch_bytes(uint32_t L, uint32_t P, uint32_t S, const bytes &bitmap, const bytes &stored,
                  const bytes &tail) {
    bytes b;
    add32(b, L);
    add32(b, P);
    add32(b, S);
    b.insert(b.end(), bitmap.begin(), bitmap.end());
    b.insert(b.end(), stored.begin(), stored.end());
    b.insert(b.end(), tail.begin(), tail.end());
    add32(b, uint32_t(tail.size()));
    return b;
}

bytes make_patch(const bytes &newer, const bytes &older, int tail) {
    vemo_file *n = buffer_of(newer), *o = buffer_of(older);
    vemo_file *p = vemo_undo_make_patch(n, o, tail);
    bytes out = bytes_of(p);
    EXPECT_EQ(p->pos, 0);
    vemo_destroy_buffer(n);
    vemo_destroy_buffer(o);
    vemo_destroy_buffer(p);
    return out;
}

bytes apply_patch(const bytes &patch, const bytes &newer) {
    vemo_file *p = buffer_of(patch), *n = buffer_of(newer);
    vemo_file *o = vemo_undo_apply_patch(p, n);
    bytes out = bytes_of(o);
    EXPECT_EQ(o->pos, 0);
    vemo_destroy_buffer(p);
    vemo_destroy_buffer(n);
    vemo_destroy_buffer(o);
    return out;
}

} // namespace

TEST(UndoPatch, LayoutOfKnownPatches) {
    struct patch_case {
        const char *name;
        bytes newer, older;
        int tail;
        bytes patch;
    };
    const patch_case cases[] = {
        // Equal lengths, only the last byte differs: no suffix, one stored byte.
        {"last byte", text("abcdefgh"), text("abcdefgX"), 0, patch_bytes(8, 7, 0, {0x01}, text("X"), {})},
        // Equal states: the prefix is everything, the suffix search stops at half: empty middle.
        {"equal", text("0123456789"), text("0123456789"), 0, patch_bytes(10, 10, 5, {}, {}, {})},
        // Differences at k = 0, 2 and 8 of a 9-byte middle: two bitmap bytes, three stored bytes.
        {"sparse middle", text("<abcdefghij>"), text("<aBcDefghiJ>"), 0,
         patch_bytes(12, 2, 1, {0x05, 0x01}, text("BDJ"), {})},
        // Older is longer: bytes that newer lacks are stored whatever they are.
        {"older longer", text("ab"), text("abcd"), 0, patch_bytes(4, 2, 0, {0x03}, text("cd"), {})},
        // A run inserted in newer: the suffix is aligned to newer's end, nothing is stored.
        {"inserted run", text("abXYZcd"), text("abcd"), 0, patch_bytes(4, 2, 2, {}, {}, {})},
        // Older is shorter: L covers only older.
        {"older shorter", text("abcd"), text("ab"), 0, patch_bytes(2, 2, 0, {}, {}, {})},
        // The tail is kept whole even where it equals newer's, and is never compared.
        {"tail", text("abcTT"), text("abdTT"), 2, patch_bytes(3, 2, 0, {0x01}, text("d"), text("TT"))},
        // Empty compared parts.
        {"both empty", text("T"), text("U"), 1, patch_bytes(0, 0, 0, {}, {}, text("U"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes patch = make_patch(c.newer, c.older, c.tail);
        EXPECT_EQ(patch, c.patch);
        EXPECT_EQ(apply_patch(patch, c.newer), c.older);
    }
}

TEST(UndoPatch, RoundTripsExactly) {
    // Random states of all relations: equal, one a prefix or suffix of the other, edits at either
    // end, inserted and removed runs, byte noise; with and without a tail.
    std::mt19937 rng(1234);
    auto random_bytes = [&](int n) {
        bytes b(size_t(n), 0);
        for (auto &v : b)
            v = uint8_t(rng() % 4); // few symbols: long accidental matches
        return b;
    };
    for (int round = 0; round < 3000; round++) {
        int tail = round % 3 == 0 ? 24 : round % 3 == 1 ? 0 : 1;
        bytes older = random_bytes(int(rng() % 40));
        bytes newer = older;
        switch (round % 6) {
        case 0:
            newer.resize(newer.size() / 2);
            break; // prefix
        case 1:
            newer.erase(newer.begin(), newer.begin() + newer.size() / 3);
            break; // suffix
        case 2: {  // insert a run
            bytes run = random_bytes(int(rng() % 9));
            newer.insert(newer.begin() + (newer.empty() ? 0 : rng() % newer.size()), run.begin(), run.end());
            break;
        }
        case 3:
            newer = random_bytes(int(rng() % 40));
            break;
        case 4:
            for (auto &v : newer)
                if (rng() % 5 == 0) v ^= 1;
            break;
        default:
            break; // equal
        }
        bytes tail_old = random_bytes(tail), tail_new = random_bytes(tail);
        older.insert(older.end(), tail_old.begin(), tail_old.end());
        newer.insert(newer.end(), tail_new.begin(), tail_new.end());
        SCOPED_TRACE(round);
        ASSERT_EQ(apply_patch(make_patch(newer, older, tail), newer), older);
        ASSERT_EQ(apply_patch(make_patch(older, newer, tail), older), newer);
    }
}

TEST(UndoPatch, StatesShorterThanTheTailGiveAnEmptyPatch) {
    EXPECT_TRUE(make_patch(text("ab"), text("abc"), 3).empty());
    EXPECT_TRUE(apply_patch({}, text("abc")).empty());
}

class UndoStack : public ::testing::Test {
  protected:
    vemo_undo_stack *st = vemo_create_undo_stack();
    void TearDown() override { vemo_destroy_undo_stack(st); }
    int push(const bytes &b, int compare = 0) { return vemo_push_undo_state(buffer_of(b), st, compare); }
    bytes current() const { return bytes_of(st->current); }
};

TEST_F(UndoStack, UndoAndRedoRestoreEveryStateByteForByte) {
    const std::vector<bytes> states = {text("function _init()\nend\n"),
                                       text("function _init()\n x=1\nend\n"),
                                       text("function _init()\nend\n"),
                                       text("x"),
                                       text("fresh"),
                                       bytes(5000, 'a'),
                                       text("fresh tail")};
    EXPECT_EQ(push(states[0]), 0); // the first state installs without a step
    for (size_t i = 1; i < states.size(); i++)
        EXPECT_EQ(push(states[i]), 1) << i;
    for (size_t i = states.size() - 1; i-- > 0;) {
        vemo_file *s = vemo_undo(st);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, st->current);
        EXPECT_EQ(s->pos, 0);
        EXPECT_EQ(bytes_of(s), states[i]) << i;
    }
    EXPECT_EQ(vemo_undo(st), nullptr);
    EXPECT_EQ(current(), states[0]);
    for (size_t i = 1; i < states.size(); i++)
        EXPECT_EQ(bytes_of(vemo_redo(st)), states[i]) << i;
    EXPECT_EQ(vemo_redo(st), nullptr);
    // The patch stacks keep their position at their size.
    EXPECT_EQ(st->undo->pos, st->undo->size);
    EXPECT_EQ(st->redo->pos, st->redo->size);
    EXPECT_EQ(st->redo->size, 0);
}

TEST_F(UndoStack, PushAfterUndoDropsRedo) {
    push(text("A"));
    push(text("B"));
    ASSERT_EQ(bytes_of(vemo_undo(st)), text("A"));
    // The popped patch is kept as the last patch: it rebuilds A from B.
    EXPECT_EQ(apply_patch(bytes_of(st->last_patch), text("B")), text("A"));
    EXPECT_EQ(push(text("C")), 1);
    EXPECT_EQ(vemo_redo(st), nullptr);
    EXPECT_EQ(bytes_of(vemo_undo(st)), text("A"));
}

TEST_F(UndoStack, CompareLengthDecidesWhatIsAChange) {
    struct compare_case {
        const char *name;
        bytes second;
        int compare;
        int result;
    };
    const compare_case cases[] = {
        {"identical", text("abcdef"), 0, 0},
        {"differs after the compared part", text("abcXYZ"), 3, 0},
        {"differs in the compared part", text("aXcdef"), 3, 1},
        {"negative: last bytes left out", text("abcdXY"), -2, 0},
        {"negative: differs before them", text("abXdef"), -2, 1},
        {"compare beyond the size", text("abcdef"), 100, 0},
        {"other size", text("abcdefg"), 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vemo_clear_undo_stack(st);
        push(text("abcdef"));
        EXPECT_EQ(push(c.second, c.compare), c.result);
        // An ignored state leaves the older current state whole, its trailing bytes included.
        EXPECT_EQ(current(), c.result ? c.second : text("abcdef"));
        EXPECT_EQ(st->undo->size > 0, c.result == 1);
    }
}

TEST_F(UndoStack, TailIsRestoredWhole) {
    st->tail = 4;
    push(text("textWXYZ"));
    push(text("text2WXYZ"));
    push(text("text2WXYQ"), -4); // only the tail changed: no step
    EXPECT_EQ(bytes_of(vemo_undo(st)), text("textWXYZ"));
    EXPECT_EQ(bytes_of(vemo_redo(st)), text("text2WXYZ"));
}

TEST_F(UndoStack, ClearAndPeek) {
    EXPECT_EQ(vemo_undo_peek_patch(st->undo), nullptr);
    EXPECT_EQ(vemo_undo_peek_patch(nullptr), nullptr);
    push(text("one"));
    push(text("two"));
    push(text("three"));
    vemo_file *top = vemo_undo_peek_patch(st->undo);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->pos, 0);
    EXPECT_EQ(bytes_of(top), make_patch(text("three"), text("two"), 0));
    vemo_destroy_buffer(top);
    EXPECT_EQ(bytes_of(vemo_undo(st)), text("two")); // peeking did not pop

    st->tail = 3;
    vemo_clear_undo_stack(st);
    EXPECT_EQ(st->tail, 3);
    EXPECT_EQ(current(), bytes{});
    EXPECT_EQ(vemo_undo(st), nullptr);
    EXPECT_EQ(vemo_redo(st), nullptr);
    EXPECT_EQ(push(text("again")), 0); // the first push after a clear installs
    EXPECT_EQ(current(), text("again"));

    vemo_clear_undo_stack(nullptr);
    vemo_destroy_undo_stack(nullptr);
    EXPECT_EQ(vemo_undo(nullptr), nullptr);
    EXPECT_EQ(vemo_redo(nullptr), nullptr);
}
