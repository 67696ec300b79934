// The pod container: typed item slots with a dense list of the used ones.
#include "framework/log.h"
#include "framework/pod.h"

#include <cstring>

#include "framework/anim.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"
#include "framework/model.h"
#include "framework/sound_item.h"

// Keeps items in numbered slots whose numbers stay valid while other items come and go. Two
// arrays, order and positions, are inverses of each other: the first count entries of order name
// the used slots and the rest name the free ones, so taking or freeing a slot costs a swap rather
// than a search. Ordinary pods own separately allocated items, grow on demand and destroy each
// item by its type, handing user types to the hook held here. Pea pods have a fixed number of
// equal-sized items inside one pool.
static vemo_destroy_item_fn vemo_destroy_item_func;

void vemo_set_destroy_item_func(vemo_destroy_item_fn hook) { vemo_destroy_item_func = hook; }

namespace {

// Restores the identity order, which is valid only when no slot in the range is in use. Pea pods
// keep their item pointers, since these lead into the pool and outlive a clear.
void reset_slots(cpod *pod, int from, int to) {
    for (int i = from; i < to; i++) {
        pod->types[i] = CPOD_FREE;
        pod->order[i] = i;
        pod->positions[i] = i;
        if (!pod->pea) pod->items[i] = nullptr;
    }
}

// Reallocates the four arrays for a larger capacity; false (nothing changed) when they cannot
// be had.
bool grow_arrays(cpod *pod, int capacity) {
    if (capacity <= pod->capacity) return true;
    size_t n = size_t(capacity);
    // Each new pointer is stored at once, because a reallocation may move the block and a later
    // failure must not leave the pod with the old address.
    void *items = vemo_realloc(pod->items, n * sizeof(void *));
    if (!items) return false;
    pod->items = static_cast<void **>(items);
    void *types = vemo_realloc(pod->types, n * sizeof(int32_t));
    if (!types) return false;
    pod->types = static_cast<int32_t *>(types);
    void *order = vemo_realloc(pod->order, n * sizeof(int32_t));
    if (!order) return false;
    pod->order = static_cast<int32_t *>(order);
    void *positions = vemo_realloc(pod->positions, n * sizeof(int32_t));
    if (!positions) return false;
    pod->positions = static_cast<int32_t *>(positions);
    int old = pod->capacity;
    // Capacity rises only after all four arrays have grown, so after a partial failure the old
    // capacity still fits every one of them.
    pod->capacity = capacity;
    reset_slots(pod, old, capacity);
    return true;
}

// Takes the slot at position count, growing an ordinary pod when full; -1 when none can be had.
int take_slot(cpod *pod) {
    if (pod->count >= pod->capacity) {
        if (pod->pea) return -1;
        // Grows by half plus 8, so that an empty pod can start: 0 gives 8, then 20, then 38. The
        // 64-bit sum cannot overflow before the limit check.
        int64_t grown = int64_t(pod->capacity) + pod->capacity / 2 + 8;
        if (grown > 0x7FFFFFF || !grow_arrays(pod, int(grown))) return -1;
    }
    pod->count++;
    int slot = pod->order[pod->count - 1];
    pod->types[slot] = CPOD_UNTYPED;
    return slot;
}

// Swaps the freed slot with the last used one in the dense list; no item moves. With order 0, 1, 2
// and count 3, freeing slot 0 gives order 2, 1, 0 and count 2, and the next take returns slot 0
// again. The slot must be in use, or count would drop for nothing.
void free_slot(cpod *pod, int slot) {
    pod->types[slot] = CPOD_FREE;
    pod->count--;
    int last = pod->count;
    int moved = pod->order[last];
    int pos = pod->positions[slot];
    pod->order[pos] = moved;
    pod->positions[moved] = pos;
    pod->order[last] = slot;
    pod->positions[slot] = last;
}

// A nested pod is destroyed along with its contents. An item whose type has no case here and lies
// below CPOD_USER is left alone.
void destroy_item(void *item, int type) {
    switch (type) {
    case CPOD_MEMORY: vemo_free(item); break;
    case CPOD_POD: vemo_destroy_pod(static_cast<cpod *>(item)); break;
    case CPOD_BITMAP: vemo_destroy_bitmap(static_cast<vemo_bitmap *>(item)); break;
    case CPOD_PALETTE: vemo_destroy_palette(static_cast<vemo_rgb_palette *>(item)); break;
    case CPOD_MODEL: vemo_destroy_model(static_cast<cmodel *>(item)); break;
    case CPOD_MATERIAL: vemo_destroy_material(static_cast<vemo_material *>(item)); break;
    case CPOD_ANIM: vemo_destroy_anim(static_cast<canim *>(item)); break;
    case CPOD_SOUND: vemo_destroy_sound(static_cast<csound *>(item)); break;
    case CPOD_VOXMAP: vemo_destroy_voxmap(static_cast<vemo_voxmap *>(item)); break;
    case CPOD_SYNTH: vemo_destroy_synth(static_cast<vemo_synth *>(item)); break;
    case CPOD_FILE: vemo_fclose(static_cast<vemo_file *>(item)); break;
    default:
        if (type >= CPOD_USER && vemo_destroy_item_func) vemo_destroy_item_func(item, type);
        break;
    }
}

// A slot is used while it stands below count in the dense list; its type says so too, except
// for an item that was added with type 0.
bool slot_used(const cpod *pod, int slot) { return pod->positions[slot] < pod->count; }

// Destroys a used slot's item by its type (pea pods destroy nothing) and frees the slot.
void destroy_slot(cpod *pod, int slot) {
    if (!slot_used(pod, slot)) return;
    // Read before the item is destroyed, since a hook that frees the slot also overwrites its
    // type.
    int type = pod->types[slot];
    if (!pod->pea) destroy_item(pod->items[slot], type);
    // A user hook may have freed the slot itself.
    bool freed_by_hook = type >= CPOD_USER && pod->types[slot] == CPOD_FREE;
    if (!freed_by_hook && slot_used(pod, slot)) free_slot(pod, slot);
    if (!pod->pea) pod->items[slot] = nullptr;
}

bool valid_slot(const cpod *pod, int slot) { return pod && slot >= 0 && slot < pod->capacity; }

} // namespace

cpod *vemo_create_pod(int capacity) {
    auto *pod = static_cast<cpod *>(vemo_malloc(sizeof(cpod)));
    if (!pod) return nullptr;
    if (capacity > 0 && !grow_arrays(pod, capacity)) {
        vemo_free(pod->items);
        vemo_free(pod->types);
        vemo_free(pod->order);
        vemo_free(pod->positions);
        vemo_free(pod);
        return nullptr;
    }
    vemo_items_created++;
    return pod;
}

// The product is taken in 64 bits: 65536 items of 32768 bytes would overflow a 32-bit int, but
// here are refused.
cpod *vemo_create_pea_pod(int count, int item_size) {
    if (count < 1 || item_size < 0) return nullptr;
    int64_t bytes = int64_t(count) * item_size;
    if (bytes > 0x3FFFFFF0) return nullptr;
    cpod *pod = vemo_create_pod(0);
    if (!pod) return nullptr;
    pod->pea = 1;
    pod->item_size = item_size;
    pod->pool = static_cast<uint8_t *>(vemo_malloc(size_t(bytes)));
    if (!pod->pool || !grow_arrays(pod, count)) {
        // The pod has already been counted in vemo_items_created, so it goes through the full
        // destroy, which lowers the counter again.
        vemo_destroy_pod(pod);
        return nullptr;
    }
    for (int i = 0; i < count; i++) pod->items[i] = pod->pool + int64_t(i) * item_size;
    return pod;
}

void cpod_clear(cpod *pod) {
    if (!pod) return;
    int start = pod->count;
    // Works from the end of the dense list, where freeing needs no reordering. The starting count
    // bounds the loop, so a hook that adds items cannot keep it running forever.
    for (int n = 0; n < start && pod->count > 0; n++) destroy_slot(pod, pod->order[pod->count - 1]);
    reset_slots(pod, 0, pod->capacity);
}

void vemo_destroy_pod(cpod *pod) {
    if (!pod) return;
    if (pod->pea) {
        // Pea items live inside the pool, so one free releases them all and no per-item
        // destruction runs.
        vemo_free(pod->pool);
        pod->count = 0;
    } else {
        cpod_clear(pod);
        if (pod->count != 0) vemo_debug("vemo_destroy_pod: cpod->items != 0\n");
    }
    vemo_free(pod->items);
    vemo_free(pod->types);
    vemo_free(pod->order);
    vemo_free(pod->positions);
    vemo_free(pod);
    vemo_items_created--;
}

int cpod_add_item(cpod *pod, int type, void *item) {
    if (!pod) return -1;
    if (type == CPOD_FREE) vemo_assertion_failed("Bad cpod_add_item type");
    if (!item) vemo_assertion_failed("Bad cpod_add_item");
    int slot = take_slot(pod);
    if (slot < 0) return -1;
    pod->items[slot] = item;
    pod->types[slot] = type;
    return slot;
}

int cpod_get_free_item(cpod *pod) {
    if (!pod) return -1;
    int slot = take_slot(pod);
    // Points the slot back at its own place in the pool, in case cpod_add_item had stored another
    // pointer there.
    if (slot >= 0 && pod->pea) pod->items[slot] = pod->pool + int64_t(slot) * pod->item_size;
    return slot;
}

void cpod_delete_item(cpod *pod, int slot) {
    if (valid_slot(pod, slot)) destroy_slot(pod, slot);
}

// Frees the slot without destroying the item, which stays the caller's to release.
void cpod_delete_item_soft(cpod *pod, int slot) {
    if (valid_slot(pod, slot) && slot_used(pod, slot)) free_slot(pod, slot);
}

void *cpod_get_item(cpod *pod, int slot, int type) {
    if (!pod || slot < 0 || slot >= pod->count) return nullptr;
    // Type 0 accepts an item of any type.
    if (type != 0 && pod->types[slot] != type) return nullptr;
    return pod->items[slot];
}

// Only ever grows: a capacity at or below the present one changes nothing. Pea pods are skipped
// because their pool has a fixed size.
void cpod_set_size(cpod *pod, int capacity) {
    if (pod && !pod->pea) grow_arrays(pod, capacity);
}

void *cpod_first(cpod *pod) {
    if (!pod || pod->count <= 0) return nullptr;
    return pod->items[pod->order[pod->count - 1]];
}

// Pea pods only. The division rounds down, so a pointer into the middle of an item finds its slot
// too: offset 30 with 12-byte items gives slot 2. It does not check that the slot is in use.
int cpod_get_item_index(cpod *pod, void *item) {
    if (!pod || !pod->pea || !pod->pool || pod->item_size <= 0 || !item) return -1;
    auto *p = static_cast<uint8_t *>(item);
    int64_t offset = p - pod->pool;
    if (offset < 0 || offset >= int64_t(pod->capacity) * pod->item_size) return -1;
    return int(offset / pod->item_size);
}

// Walks from the newest position down to 0, for pea pods only. Fetch the next item before deleting
// the current one: deletion moves its slot to position count, so the walk would resume from the
// end of the list.
void *cpod_next(cpod *pod, void *item) {
    int slot = cpod_get_item_index(pod, item);
    if (slot < 0) return nullptr;
    int pos = pod->positions[slot];
    if (pos <= 0) return nullptr;
    return pod->items[pod->order[pos - 1]];
}

// Must run on a new set before cpod_set_clear, which destroys whatever the entries point to.
void cpod_set_init(cpod **set) {
    if (!set) return;
    for (int i = 0; i < CPOD_SET_SIZE; i++) set[i] = nullptr;
}

void cpod_set_clear(cpod **set) {
    if (!set) return;
    for (int i = 0; i < CPOD_SET_SIZE; i++) {
        vemo_destroy_pod(set[i]);
        // Nulled so that the set can be cleared again or refilled.
        set[i] = nullptr;
    }
}
