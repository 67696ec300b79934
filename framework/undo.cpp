// Undo stacks of byte-difference patches.
#include "framework/undo.h"

#include <algorithm>
#include <cstring>

#include "framework/file.h"
#include "framework/mem.h"

namespace {

// Keeps one state whole and moves through its history by patching it into the neighbouring state.
// Recording a new state diffs the old one against it and appends that patch to the undo side. Undo
// and redo share undo_step, which pops a patch from one side, rebuilds the neighbour and pushes
// the inverse patch on the other side. A patch fits only the state that was current when it was
// made, so the stacks and the current state have to change together. Numbers go in and out low
// byte first whatever the host's byte order.
int32_t read_le32(const uint8_t *p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void add_le32(vemo_file *buf, int32_t v) {
    uint32_t u = uint32_t(v);
    const uint8_t bytes[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    cbuffer_add_data(buf, bytes, 4);
}

int size_of(const vemo_file *f) { return f ? f->size : 0; }

// Appends a patch and its length to a patch stack.
void push_patch(vemo_file *patches, const vemo_file *patch) {
    cbuffer_add_data(patches, patch->data, patch->size);
    // The length follows the data so that pop_patch can start at the end of the buffer and work
    // backwards.
    add_le32(patches, patch->size);
}

// Takes the top patch off a patch stack into a new buffer; null when there is none or the
// recorded length does not fit.
vemo_file *pop_patch(vemo_file *patches, bool keep) {
    if (!patches || patches->size < 4) return nullptr;
    // With 50 bytes on the stack and 20 in the last four, end is 46 and the patch is bytes 26 to
    // 45. Popping cuts the size to 26, where the next patch's length field ends.
    int end = patches->size - 4;
    int32_t len = read_le32(patches->data + end);
    if (len < 0 || len > end) return nullptr;
    int start = end - len;
    vemo_file *patch = vemo_create_buffer(len);
    if (!patch) return nullptr;
    cbuffer_add_data(patch, patches->data + start, len);
    patch->pos = 0;
    if (!keep) patches->size = patches->pos = start;
    return patch;
}

} // namespace

vemo_undo_stack *vemo_create_undo_stack() {
    auto *st = static_cast<vemo_undo_stack *>(vemo_malloc(sizeof(vemo_undo_stack)));
    st->redo = vemo_create_buffer(64);
    st->undo = vemo_create_buffer(64);
    st->current = vemo_create_buffer(64);
    st->last_patch = vemo_create_buffer(64);
    st->tail = 0;
    return st;
}

void vemo_destroy_undo_stack(vemo_undo_stack *st) {
    if (!st) return;
    vemo_destroy_buffer(st->redo);
    vemo_destroy_buffer(st->undo);
    vemo_destroy_buffer(st->current);
    vemo_destroy_buffer(st->last_patch);
    vemo_free(st);
}

void vemo_clear_undo_stack(vemo_undo_stack *st) {
    if (!st) return;
    vemo_clear_buffer(st->redo);
    vemo_clear_buffer(st->undo);
    vemo_clear_buffer(st->current);
    vemo_clear_buffer(st->last_patch);
}

vemo_file *vemo_undo_make_patch(const vemo_file *newer, const vemo_file *older, int tail) {
    vemo_file *out = vemo_create_buffer(64);
    if (!out) return nullptr;
    // L and M are the compared lengths, without the tail. Older "abXde" against newer "abYYde"
    // with tail 0 gives L 5, M 6, P 2, S 2, one bitmap byte and the stored "X": 18 bytes with the
    // closing tail count.
    const int L = size_of(older) - tail;
    const int M = size_of(newer) - tail;
    const int m = std::min(L, M);
    if (!newer || !older || m < 0 || tail < 0) return out;
    const uint8_t *n = newer->data;
    const uint8_t *o = older->data;

    int P = 0;
    while (P < m && n[P] == o[P])
        P++;
    // The suffix search stops near half the shorter length, whatever the prefix was.
    int S = 0;
    if (m > 0 && n[M - 1] == o[L - 1]) {
        S = 1;
        while (S < m - S && n[M - 1 - S] == o[L - 1 - S])
            S++;
    }
    add_le32(out, L);
    add_le32(out, P);
    add_le32(out, S);

    // Prefix and suffix may overlap, as for two equal states, which makes this negative; then no
    // bitmap and no bytes are stored.
    const int middle = L - P - S;
    const int B = middle > 0 ? (middle + 7) / 8 : 0;
    // The middle is compared at equal offsets, without any shift. A byte past the newer state's
    // compared part has nothing to be taken from, so it is stored too.
    auto stored = [&](int k) { return P + k >= M || n[P + k] != o[P + k]; };
    for (int byte = 0; byte < B; byte++) {
        uint8_t bits = 0;
        for (int b = 0; b < 8; b++) {
            int k = byte * 8 + b;
            if (k < middle && stored(k)) bits = uint8_t(bits | 1u << b);
        }
        cbuffer_add_uint8(out, bits);
    }
    for (int k = 0; k < middle; k++)
        if (stored(k)) cbuffer_add_uint8(out, o[P + k]);
    cbuffer_add_data(out, o + L, tail);
    add_le32(out, tail);
    out->pos = 0;
    return out;
}

vemo_file *vemo_undo_apply_patch(const vemo_file *patch, const vemo_file *newer) {
    const int psize = size_of(patch);
    if (psize < 16) return vemo_create_buffer(64); // the empty patch
    const uint8_t *p = patch->data;
    const int32_t t = read_le32(p + psize - 4);
    const int32_t L = read_le32(p), P = read_le32(p + 4), S = read_le32(p + 8);
    // Summed in 64 bits so that extreme header values cannot wrap before the check below.
    const int64_t middle = int64_t(L) - P - S;
    const int64_t B = middle > 0 ? (middle + 7) / 8 : 0;
    // Patches are made here only; still, one that does not add up yields an empty state.
    if (L < 0 || P < 0 || S < 0 || t < 0 || 12 + B + int64_t(t) + 4 > psize) return vemo_create_buffer(64);
    const int64_t stored_end = psize - 4 - t;

    vemo_file *out = vemo_create_buffer(L + t);
    if (!out) return nullptr;
    vemo_allocate_buffer_size(out, L + t);
    const int nsize = size_of(newer);
    const int M = nsize - t;
    // A position outside the newer state reads as 0, which also covers a null newer, whose size is
    // 0.
    auto from_n = [&](int64_t i) -> uint8_t { return i >= 0 && i < nsize ? newer->data[i] : 0; };
    int64_t next = 12 + B;
    for (int32_t i = 0; i < L; i++) {
        uint8_t v;
        if (i < P) {
            v = from_n(i);
        } else if (int64_t(i) >= int64_t(L) - S) {
            // The suffix lines up at the ends: with L 5 and M 6, byte 3 of the older state is byte
            // 4 of the newer.
            v = from_n(int64_t(i) + M - L);
        } else {
            int64_t k = int64_t(i) - P;
            bool set = p[12 + k / 8] >> (k % 8) & 1;
            if (set)
                v = next < stored_end ? p[next++] : 0;
            else
                v = from_n(i);
        }
        out->data[i] = v;
    }
    std::memcpy(out->data + L, p + stored_end, size_t(t));
    out->size = L + t;
    out->pos = 0;
    return out;
}

int vemo_push_undo_state(vemo_file *state, vemo_undo_stack *st, int compare) {
    if (!st || !state) return 0;
    vemo_file *cur = st->current;
    if (size_of(cur) == 0) {
        vemo_destroy_buffer(cur);
        st->current = state;
        return 0;
    }
    if (state->size == cur->size) {
        // For 100-byte states, compare -4 checks 96 bytes, 0 checks all 100, and 250 is cut to
        // 100. States of different size skip this test and count as different.
        int64_t n = compare > 0 ? compare : int64_t(state->size) + compare;
        n = std::clamp<int64_t>(n, 0, state->size);
        if (n == 0 || std::memcmp(state->data, cur->data, size_t(n)) == 0) {
            vemo_destroy_buffer(state);
            return 0;
        }
    }
    vemo_file *patch = vemo_undo_make_patch(state, cur, st->tail);
    push_patch(st->undo, patch);
    vemo_destroy_buffer(patch);
    // The redo patches lead on from the state being replaced and would not fit the new one.
    vemo_clear_buffer(st->redo);
    vemo_destroy_buffer(cur);
    st->current = state;
    return 1;
}

namespace {

// One step from the from side, recording the way back on the to side.
vemo_file *undo_step(vemo_undo_stack *st, vemo_file *from, vemo_file *to) {
    if (!st || !from || from->size == 0) return nullptr;
    vemo_file *patch = pop_patch(from, false);
    if (!patch) return nullptr;
    vemo_file *previous = vemo_undo_apply_patch(patch, st->current);
    vemo_destroy_buffer(st->last_patch);
    st->last_patch = patch;
    // The inverse patch needs both states, so the current one is released only after it is made.
    // After states A, B, C, an undo pops the patch for B and pushes one that rebuilds C from B.
    vemo_file *back = vemo_undo_make_patch(previous, st->current, st->tail);
    push_patch(to, back);
    vemo_destroy_buffer(back);
    vemo_destroy_buffer(st->current);
    st->current = previous;
    return previous;
}

} // namespace

vemo_file *vemo_undo(vemo_undo_stack *st) { return st ? undo_step(st, st->undo, st->redo) : nullptr; }

vemo_file *vemo_redo(vemo_undo_stack *st) { return st ? undo_step(st, st->redo, st->undo) : nullptr; }

vemo_file *vemo_undo_peek_patch(vemo_file *patches) {
    if (!patches || patches->size == 0) return nullptr;
    return pop_patch(patches, true);
}
