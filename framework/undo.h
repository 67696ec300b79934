// Undo stacks: the newest state of some data kept whole, each older one as a byte-difference patch
// that rebuilds it from the next newer state.
//
// A patch rebuilding an older state O from a newer state N (little-endian; t = the stack's tail):
//   uint32 L (length of O - t), uint32 P (shared prefix), uint32 S (shared suffix, from the ends
//   of the compared parts), a bitmap of (L - P - S + 7) / 8 bytes over O's middle (bit k set: byte
//   P + k of O is stored), the stored bytes, the last t bytes of O whole, int32 t.
// Patch stacks (the undo and redo buffers) hold patches one after another, each followed by its
// length as an int32; the top one ends at the buffer's size.
#pragma once

#include <cstdint>

struct vemo_file;

struct vemo_undo_stack {
    vemo_file *redo;       // patches that redo, newest last
    vemo_file *undo;       // patches that undo, newest last
    vemo_file *current;    // the newest state, whole
    vemo_file *last_patch; // the patch most recently taken off by undo or redo
    int32_t tail;          // trailing bytes of every state stored whole instead of compared
};

// Four empty memory buffers, tail 0.
vemo_undo_stack *vemo_create_undo_stack();
// Null is ignored.
void vemo_destroy_undo_stack(vemo_undo_stack *st);
// Empties all four buffers, the current state included; keeps the tail. Null is ignored.
void vemo_clear_undo_stack(vemo_undo_stack *st);
// Records a new state; the stack takes ownership of the buffer. compare > 0: the first compare
// bytes decide whether it differs from the current state; compare <= 0: all bytes but the last
// -compare. 1 when an undo step was added; 0 for the first state and for one that does not differ
// (then released).
int vemo_push_undo_state(vemo_file *state, vemo_undo_stack *st, int compare);
// Steps back (forward): the restored state, owned by the stack, at position 0; null when that
// side is empty.
vemo_file *vemo_undo(vemo_undo_stack *st);
vemo_file *vemo_redo(vemo_undo_stack *st);
// A copy of the top patch of a patch stack (position 0), not popped; null for null or empty.
vemo_file *vemo_undo_peek_patch(vemo_file *patches);

// The patch that rebuilds older from newer with t tail bytes (empty when either is shorter than
// t), and its application; both return a new buffer at position 0 that the caller owns.
vemo_file *vemo_undo_make_patch(const vemo_file *newer, const vemo_file *older, int tail);
vemo_file *vemo_undo_apply_patch(const vemo_file *patch, const vemo_file *newer);
