// Pods: the typed item container, and the pod file reader and writer.
//
// A pod is an array of slots, each an item pointer with the item's type, plus a dense list of
// the used slots (order / positions) so that adding, deleting and walking are constant-time per
// item. An ordinary pod owns its items and destroys them by type; a pea pod owns one pool of
// equal-sized records and hands out slots whose items are pieces of it.
//
// A pod file is a sequence of chunks (an int32 tag, an int32 size, the payload), all numbers
// little-endian: a "CPOD" header, then one chunk per item. Several pods may follow each other
// ("CNOP" stands for an empty entry of a pod set).
#pragma once

#include <cstdint>

struct vemo_file;
struct vemo_synth;
struct canim_channel;

// Item types.
enum : int32_t {
    CPOD_FREE = 0,
    CPOD_UNTYPED = 1, // also every slot reserved by cpod_get_free_item; never destroyed
    CPOD_MEMORY = 2,  // block from the tracked allocator
    CPOD_POD = 3,
    CPOD_BITMAP = 4,
    CPOD_PALETTE = 5,
    CPOD_MODEL = 6,
    CPOD_MATERIAL = 7,
    CPOD_ANIM = 8,
    CPOD_SOUND = 9,
    CPOD_VOXMAP = 10,
    CPOD_SYNTH = 11,
    CPOD_FILE = 12,  // a vemo_file memory handle
    CPOD_USER = 100, // user types from here on, destroyed through vemo_destroy_item_func
};

struct cpod {
    void **items;       // the item of each slot
    int32_t *types;     // the type of each slot's item; 0 = free
    int32_t *order;     // dense list: position p holds a slot number
    int32_t *positions; // inverse of order
    int32_t count;      // used slots: positions 0 to count - 1
    int32_t capacity;   // slots
    int32_t pea;        // 1 for a pea pod
    int32_t item_size;  // bytes of a pea pod's records
    char name[32];      // from and to the pod file; zero-terminated, empty at creation
    uint8_t *pool;      // a pea pod's records, capacity x item_size bytes
};

// A pod set: 256 pod pointers, mirroring a file that holds several pods in a row.
constexpr int CPOD_SET_SIZE = 256;

// ---- Container
cpod *vemo_create_pod(int capacity);
// count >= 1; null otherwise or when the pool cannot be had.
cpod *vemo_create_pea_pod(int count, int item_size);
void vemo_destroy_pod(cpod *pod);
// The slot used, or -1 for a full pea pod (or an ordinary pod that cannot grow).
int cpod_add_item(cpod *pod, int type, void *item);
int cpod_get_free_item(cpod *pod);
void cpod_delete_item(cpod *pod, int slot);
void cpod_delete_item_soft(cpod *pod, int slot);
void cpod_clear(cpod *pod);
// Null for a null pod, a slot outside 0 to count - 1, or a type (not 0) that differs.
void *cpod_get_item(cpod *pod, int slot, int type);
void cpod_set_size(cpod *pod, int capacity);
// Backward walk over the dense list. cpod_next works for pea-pod items only.
void *cpod_first(cpod *pod);
void *cpod_next(cpod *pod, void *item);
int cpod_get_item_index(cpod *pod, void *item);
void cpod_set_init(cpod **set);
void cpod_set_clear(cpod **set);

using vemo_destroy_item_fn = void (*)(void *item, int type);
void vemo_set_destroy_item_func(vemo_destroy_item_fn hook);

// ---- Reader
// Chunk tags: four letters, the first one in the low byte.
constexpr int32_t vemo_pod_tag(const char (&t)[5]) {
    return int32_t(uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 |
                   uint32_t(uint8_t(t[2])) << 16 | uint32_t(uint8_t(t[3])) << 24);
}

// The chunk tags. The compressed forms of bitmap, voxel and file chunks ("cBMP", "cVMP",
// "cFIL") have bit 0x20 of the first letter set.
constexpr int32_t POD_TAG_CPOD = vemo_pod_tag("CPOD");
constexpr int32_t POD_TAG_CNOP = vemo_pod_tag("CNOP");
constexpr int32_t POD_TAG_CBMP = vemo_pod_tag("CBMP");
constexpr int32_t POD_TAG_CVMP = vemo_pod_tag("CVMP");
constexpr int32_t POD_TAG_CPAL = vemo_pod_tag("CPAL");
constexpr int32_t POD_TAG_CMOD = vemo_pod_tag("CMOD");
constexpr int32_t POD_TAG_CMAT = vemo_pod_tag("CMAT");
constexpr int32_t POD_TAG_CANI = vemo_pod_tag("CANI");
constexpr int32_t POD_TAG_CSND = vemo_pod_tag("CSND");
constexpr int32_t POD_TAG_CSYN = vemo_pod_tag("CSYN");
constexpr int32_t POD_TAG_CFIL = vemo_pod_tag("CFIL");
constexpr int32_t POD_TAG_CASE_BIT = 0x20;

// One pod from the handle's position, or null (no handle, no "CPOD" first, no items). The
// handle is left after the pod's last chunk, or at the header of the next pod. A chunk whose
// fields cannot be honoured ends the pod with a log line; the items before it are kept.
cpod *vemo_load_pod_file(const char *path, vemo_file *h);
// The first pod of a host file or virtual-disk file; null and "failed" logged otherwise.
cpod *vemo_load_pod(const char *path);
// Fills set entries 0 to 255 with the pods of one file. 1 when the file cannot be opened.
int vemo_load_pod_set(const char *path, cpod **set);
int vemo_load_pod_set_from_memory(const void *bytes, int length, cpod **set);
// A list file of "entry path" lines; 1 when the list cannot be opened.
int vemo_load_pod_set_from_text_file(const char *path, cpod **set);

// Called for chunk tags the reader does not know, with the handle just after the chunk header;
// 0 means the hook consumed the chunk.
using vemo_load_item_fn = int (*)(vemo_file *h, cpod *pod, int32_t tag);
void vemo_set_load_item_func(vemo_load_item_fn hook);
// One animation channel. 0 when read; 1 when its state count cannot be honoured (nothing is
// then read past the count).
int read_anim_channel(canim_channel *channel, vemo_file *h);

// ---- Writer
// 0 when every byte was written; 1 for a null handle or a failed write.
int vemo_save_pod_file(const char *path, cpod *pod, vemo_file *h);
// 0 when the whole pod reached the host file; 1 when the name is refused, the file cannot be
// made or any write or the close fails.
int vemo_save_pod(const char *path, cpod *pod);
int vemo_save_pod_set(const char *path, cpod **set);

using vemo_save_item_fn = void (*)(vemo_file *h, cpod *pod, int slot);
void vemo_set_save_item_func(vemo_save_item_fn hook);
void write_anim_channel(canim_channel *channel, vemo_file *h);
void vemo_serialise_synth(vemo_synth *synth, vemo_file *h);
