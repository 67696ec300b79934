// The pod file reader: chunks into items, pods from handles, files, memory and lists.
//
// Pod files come from outside, so every count or size read from a chunk is checked before it
// drives an allocation or a loop: computed in 64 bits, it must fit in the data that remains
// (for LZ4 blocks: in 256 times the block's length), and indices must name what the item
// holds. A chunk that fails a check is logged and ends the pod, since the reader cannot know
// where the next chunk would start; the items before it stay.
//
// Each check alone bounds one chunk by the data behind it, but compressed file items may hold
// pods of compressed file items, each level 255 times the one before. So one read of a pod also
// has a budget for all it makes (decoded bytes and the items' own allocations, reads nested in a
// load hook included), and a chunk that would pass it ends the pod like a damaged one. A file
// item read as a pod later is a read of its own, with a budget of its own.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "framework/anim.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/log.h"
#include "framework/model.h"
#include "framework/pod.h"
#include "framework/sound_item.h"

static vemo_load_item_fn vemo_load_item_func;

void vemo_set_load_item_func(vemo_load_item_fn hook) { vemo_load_item_func = hook; }

namespace {

// An LZ4 block decodes to at most 255 times its own length.
constexpr int64_t LZ4_MAX_RATIO = 256;

// What one read of a pod may make, far below the allocator's largest block: every item read can
// be written back, and a file item read as a pod in turn gets no more.
constexpr int64_t POD_READ_BUDGET = int64_t(64) << 20;

// Bytes taken from a host stream that cannot tell its size (a pipe, a FIFO) before reading it.
constexpr int64_t POD_STREAM_LIMIT = POD_READ_BUDGET;

// What each item costs besides its data: its slot in the pod's arrays and the block headers.
constexpr int64_t ITEM_COST = 64;

// The budget of the read in progress on this thread; a read nested in a load hook shares it.
struct read_budget {
    int64_t left;
    bool exceeded; // a charge of the chunk being read did not fit
};
thread_local read_budget *active_budget;

struct budget_scope {
    read_budget own{POD_READ_BUDGET, false};
    read_budget *outer = active_budget;
    budget_scope() {
        if (!outer) active_budget = &own;
    }
    ~budget_scope() { active_budget = outer; }
    budget_scope(const budget_scope &) = delete;
    budget_scope &operator=(const budget_scope &) = delete;
};

constexpr const char *OVER_BUDGET = "past the read budget";

// Takes bytes from the budget of the read in progress; false, nothing taken, when they do not
// fit. Outside a read (a channel read on its own) there is nothing to take from.
bool charge(int64_t bytes) {
    read_budget *b = active_budget;
    if (!b) return true;
    if (bytes < 0 || bytes > b->left) {
        b->exceeded = true;
        return false;
    }
    b->left -= bytes;
    return true;
}

// Why a channel could not be read: its state count, or the budget it would pass.
const char *channel_damage() {
    return active_budget && active_budget->exceeded ? OVER_BUDGET : "channel state count";
}

// count x unit for non-negative factors, saturating far above any budget.
int64_t times(int64_t count, int64_t unit) {
    constexpr int64_t cap = int64_t(1) << 40;
    if (unit != 0 && count > cap / unit) return cap;
    return count * unit;
}

// Bytes a handle still holds past its position. Host streams that cannot tell their size are
// read into memory first (vemo_fbuffer_stream); one that still cannot counts as empty.
int64_t bytes_left(vemo_file *h) {
    if (h->kind == VEMO_FILE_MEMORY) {
        int64_t left = int64_t(h->size) - h->pos;
        return left > 0 && h->data ? left : 0;
    }
    if (h->kind != VEMO_FILE_HOST || !h->stream) return 0;
    struct stat st;
    long pos = std::ftell(h->stream);
    if (pos < 0 || fstat(fileno(h->stream), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    int64_t left = int64_t(st.st_size) - pos;
    return left > 0 ? left : 0;
}

// a x b x c for factors of 0 to INT32_MAX, saturating far above any block the allocator gives.
int64_t product(int64_t a, int64_t b, int64_t c) {
    constexpr int64_t cap = int64_t(1) << 40;
    int64_t ab = a * b; // below 2^62
    if (c != 0 && ab > cap / c) return cap;
    return ab * c;
}

// The int32 that stands skip bytes past the handle's position, the handle left where it was.
// False when it cannot be read (too little data, or a host stream that cannot seek).
bool peek_int32(vemo_file *h, int64_t skip, int64_t *value) {
    uint8_t b[4];
    if (h->kind == VEMO_FILE_MEMORY) {
        int64_t at = int64_t(h->pos) + skip;
        if (!h->data || at < 0 || at + 4 > h->size) return false;
        std::memcpy(b, h->data + at, 4);
    } else {
        if (h->kind != VEMO_FILE_HOST || !h->stream) return false;
        off_t at = ftello(h->stream);
        if (at < 0 || fseeko(h->stream, at + skip, SEEK_SET) != 0) return false;
        size_t got = std::fread(b, 1, 4, h->stream);
        if (fseeko(h->stream, at, SEEK_SET) != 0 || got != 4) return false;
    }
    *value = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

// Whether n bytes of bulk data that start skip bytes past the handle's position can come from
// what remains. Raw, they must all be there; as an LZ4 block (an int32 length, then the block),
// the block's own bytes bound them, so that a chunk of a few bytes cannot claim a large item
// for every chunk that follows it.
bool bulk_fits(int64_t n, bool compressed, int64_t skip, vemo_file *h) {
    if (n < 0 || n > 0x3FFFFFF0) return false;
    int64_t left = bytes_left(h) - skip;
    if (!compressed) return n <= left;
    int64_t block = 0;
    // A stream that cannot look ahead is bounded by all that remains.
    if (!peek_int32(h, skip, &block)) block = left - 4;
    if (block > left - 4) block = left - 4;
    if (block < 0) block = 0;
    return n <= block * LZ4_MAX_RATIO;
}

// Reads n bytes of bulk data into a zeroed block: raw (missing bytes stay 0) or as an LZ4 block
// decoded with capacity n (what the decoder cannot produce stays 0).
void read_bulk(void *dst, int64_t n, bool compressed, vemo_file *h) {
    if (compressed)
        vemo_fread_lz4(dst, int(n), h);
    else if (n > 0)
        vemo_fread(dst, 1, int(n), h);
}

void read_bytes(void *dst, int n, vemo_file *h) {
    std::memset(dst, 0, size_t(n));
    vemo_fread(dst, 1, n, h);
}

void log_damaged(int32_t tag, const char *why) {
    char text[5];
    for (int i = 0; i < 4; i++) {
        unsigned char c = uint8_t(uint32_t(tag) >> (8 * i));
        text[i] = c >= 32 && c < 127 ? char(c) : '?';
    }
    text[4] = 0;
    vemo_debugf("vemo_load_pod_file: damaged chunk %s: %s\n", text, why);
}

// The result of reading one item chunk: the item, or the reason it could not be made.
struct chunk_result {
    void *item;
    const char *damage; // null when the chunk was read
};

chunk_result damaged(const char *why) { return {nullptr, why}; }

chunk_result read_bitmap(vemo_file *h, bool compressed) {
    int32_t width = vemo_fread_int32(h);
    int32_t height = vemo_fread_int32(h);
    int32_t bits = vemo_fread_int32(h);
    if (width <= 0 || height <= 0) return damaged("bitmap size");
    if (bits != 8 && bits != 32) return damaged("bitmap depth");
    int64_t n = product(width, height, bits / 8);
    // Flags and reserved word come before the pixels.
    if (!bulk_fits(n, compressed, 8, h)) return damaged("bitmap larger than its data");
    // The record holds a row pointer per row.
    if (!charge(ITEM_COST + n + times(height, sizeof(uint8_t *)) + int64_t(sizeof(vemo_bitmap))))
        return damaged(OVER_BUDGET);
    vemo_bitmap *b = vemo_create_bitmap(width, height, bits);
    if (!b) return damaged("bitmap cannot be made");
    b->flags = vemo_fread_uint32(h);
    vemo_fread_int32(h);
    read_bulk(b->pixels, n, compressed, h);
    return {b, nullptr};
}

chunk_result read_voxmap(vemo_file *h, bool compressed) {
    int32_t width = vemo_fread_int32(h);
    int32_t height = vemo_fread_int32(h);
    int32_t depth = vemo_fread_int32(h);
    if (width <= 0 || height <= 0 || depth < 0) return damaged("voxel map size");
    int64_t n = product(width, height, depth);
    if (!bulk_fits(n, compressed, 8, h)) return damaged("voxel map larger than its data");
    // Each layer is a bitmap record with its row pointers.
    int64_t layer = int64_t(sizeof(vemo_bitmap)) + times(height, sizeof(uint8_t *)) + 8;
    if (!charge(ITEM_COST + n + times(depth, layer) + int64_t(sizeof(vemo_voxmap))))
        return damaged(OVER_BUDGET);
    vemo_voxmap *m = vemo_create_voxmap(width, height, depth);
    if (!m) return damaged("voxel map cannot be made");
    m->flags = vemo_fread_uint32(h);
    vemo_fread_int32(h);
    read_bulk(m->voxels, n, compressed, h);
    return {m, nullptr};
}

chunk_result read_palette(vemo_file *h) {
    if (!charge(ITEM_COST + int64_t(sizeof(vemo_rgb_palette)))) return damaged(OVER_BUDGET);
    vemo_rgb_palette *p = vemo_create_palette();
    if (!p) return damaged("palette cannot be made");
    read_bytes(p, sizeof *p, h);
    return {p, nullptr};
}

chunk_result read_material(vemo_file *h) {
    if (!charge(ITEM_COST + int64_t(sizeof(vemo_material)))) return damaged(OVER_BUDGET);
    vemo_material *m = vemo_create_material();
    if (!m) return damaged("material cannot be made");
    read_bytes(m, sizeof *m, h);
    return {m, nullptr};
}

// The model's polygons after its vertices: every corner must name one of the V vertices, and
// the first B polygons are bones of exactly two corners.
const char *read_polygons(cmodel *m, int32_t num_vertices, int32_t num_polys, int32_t num_bones,
                          vemo_file *h) {
    for (int32_t i = 0; i < num_polys; i++) {
        cpoly *p = &m->polys[i];
        int16_t n = vemo_fread_int16(h);
        if (n < 0) return "polygon corner count";
        if (i < num_bones && n != 2) return "bone without two corners";
        if (int64_t(n) * 12 + 4 > bytes_left(h)) return "polygon larger than its data";
        // Beyond four, the corners are held apart from the polygon.
        if (n > 4 && !charge(int64_t(n + 1) * int64_t(sizeof(int32_t) + sizeof(cpoly_uv))))
            return OVER_BUDGET;
        cpoly_set_num_vertices(p, n);
        if (p->max_vertices < n || p->num_vertices != n) return "polygon cannot be made";
        p->attr_a = vemo_fread_int16(h);
        p->attr_b = vemo_fread_int16(h);
        for (int c = 0; c < n; c++) {
            int32_t index = vemo_fread_int32(h);
            if (index < 0 || index >= num_vertices) return "corner index outside the model";
            p->indices[c] = index;
            p->uvs[c].u = vemo_fread_float(h);
            p->uvs[c].v = vemo_fread_float(h);
        }
    }
    return nullptr;
}

chunk_result read_model(vemo_file *h) {
    int32_t num_vertices = vemo_fread_int32(h);
    int32_t num_polys = vemo_fread_int32(h);
    int32_t num_bones = vemo_fread_int32(h);
    if (num_vertices < 0 || num_polys < 0 || num_bones < 0 || num_bones > num_polys)
        return damaged("model counts");
    if (num_bones > 0 && num_vertices == 0) return damaged("bones without vertices");
    // Each vertex takes 12 bytes, each polygon at least 6.
    if (int64_t(num_vertices) * 12 + int64_t(num_polys) * 6 > bytes_left(h))
        return damaged("model larger than its data");
    // Vertices with their normals (and bone vertices), polygons, and the bone tables decorating
    // the model makes.
    int64_t vertex = 2 * int64_t(sizeof(vemo_vec3)) + (num_bones > 0 ? int64_t(sizeof(bone_vertex)) : 0);
    constexpr int64_t BONE_COST = 64;
    if (!charge(ITEM_COST + int64_t(sizeof(cmodel)) + times(num_vertices, vertex) +
                times(num_polys, sizeof(cpoly)) + times(num_bones, BONE_COST)))
        return damaged(OVER_BUDGET);
    cmodel *m = vemo_create_model();
    if (!m) return damaged("model cannot be made");
    // Bones first, so that making room for the vertices makes the bone vertices too; the counts
    // follow once the arrays hold them, so a model given up half-way is destroyed cleanly.
    m->num_bones = num_bones;
    cmodel_max_vertices(m, num_vertices);
    cmodel_max_polygons(m, num_polys);
    const char *damage = nullptr;
    if (m->max_vertices < num_vertices || m->max_polys < num_polys ||
        (num_bones > 0 && !m->bone_vertices))
        damage = "model cannot be made";
    if (!damage) {
        m->num_vertices = num_vertices;
        m->num_polys = num_polys;
        for (int32_t i = 0; i < num_vertices; i++) {
            m->vertices[i].x = vemo_fread_float(h);
            m->vertices[i].y = vemo_fread_float(h);
            m->vertices[i].z = vemo_fread_float(h);
        }
        damage = read_polygons(m, num_vertices, num_polys, num_bones, h);
    }
    if (!damage && num_bones > 0) {
        if (int64_t(num_vertices) * 8 > bytes_left(h)) {
            damage = "bone vertices larger than their data";
        } else {
            for (int32_t i = 0; i < num_vertices; i++) {
                bone_vertex &bv = m->bone_vertices[i];
                int a = vemo_fread_uint16(h), b = vemo_fread_uint16(h);
                bv.bone_a = uint16_t(a < num_bones ? a : num_bones - 1);
                bv.bone_b = uint16_t(b < num_bones ? b : num_bones - 1);
                bv.weight = vemo_fread_float(h);
            }
        }
    }
    if (damage) {
        vemo_destroy_model(m);
        return damaged(damage);
    }
    cmodel_decorate(m);
    return {m, nullptr};
}

// An actor's fixed fields and reserved words take 100 bytes, its four channel counts 16 more.
constexpr int64_t ACTOR_MIN_BYTES = 116;

// An actor record with its four channels, and one bone channel with its entry in the actor's
// array.
constexpr int64_t ACTOR_COST = int64_t(sizeof(cactor)) + 4 * (int64_t(sizeof(canim_channel)) + 16);
constexpr int64_t BONE_CHANNEL_COST = int64_t(sizeof(canim_channel)) + 16 + int64_t(sizeof(canim_channel *));

const char *read_actor(canim *anim, vemo_file *h) {
    if (!charge(ACTOR_COST)) return OVER_BUDGET;
    int index = canim_new_actor(anim);
    if (index < 0) return "actor cannot be made";
    cactor *a = &anim->actors[index];
    read_bytes(a->name, sizeof a->name, h);
    read_bytes(a->name_b, sizeof a->name_b, h);
    a->name[sizeof a->name - 1] = 0;
    a->name_b[sizeof a->name_b - 1] = 0;
    for (int i = 1; i < 4; i++) a->refs[i] = vemo_fread_int32(h);
    a->param_a = vemo_fread_int32(h);
    int32_t num_bone_channels = vemo_fread_int32(h);
    a->param_b = vemo_fread_int32(h);
    for (int i = 0; i < 3; i++) vemo_fread_int32(h);
    // Each channel takes at least its 4-byte state count.
    if (num_bone_channels < 0 || int64_t(num_bone_channels) * 4 + 16 > bytes_left(h))
        return "bone channel count";
    if (!charge(times(num_bone_channels, BONE_CHANNEL_COST))) return OVER_BUDGET;
    for (canim_channel *c : a->vector_channels)
        if (read_anim_channel(c, h)) return channel_damage();
    if (num_bone_channels > 0) {
        auto **channels = static_cast<canim_channel **>(
            vemo_malloc(size_t(num_bone_channels) * sizeof(canim_channel *)));
        if (!channels) return "bone channels cannot be made";
        a->bone_channels = channels;
        // Every entry exists before any is read, so a damaged actor is destroyed cleanly.
        for (int32_t i = 0; i < num_bone_channels; i++) {
            channels[i] = vemo_create_anim_channel(16);
            if (!channels[i]) return "bone channels cannot be made";
            a->num_bone_channels = i + 1;
        }
        for (int32_t i = 0; i < num_bone_channels; i++)
            if (read_anim_channel(channels[i], h)) return channel_damage();
    }
    if (read_anim_channel(a->command_channel, h)) return channel_damage();
    return nullptr;
}

chunk_result read_anim(vemo_file *h) {
    int32_t num_actors = vemo_fread_int32(h);
    int32_t param_a = vemo_fread_int32(h);
    int32_t param_b = vemo_fread_int32(h);
    for (int i = 0; i < 5; i++) vemo_fread_int32(h);
    if (num_actors < 0 || int64_t(num_actors) * ACTOR_MIN_BYTES > bytes_left(h))
        return damaged("actor count");
    if (!charge(ITEM_COST + int64_t(sizeof(canim)))) return damaged(OVER_BUDGET);
    canim *anim = vemo_create_anim();
    if (!anim) return damaged("animation cannot be made");
    anim->param_a = param_a;
    anim->param_b = param_b;
    for (int32_t i = 0; i < num_actors; i++) {
        if (const char *damage = read_actor(anim, h)) {
            vemo_destroy_anim(anim);
            return damaged(damage);
        }
    }
    return {anim, nullptr};
}

chunk_result read_synth(vemo_file *h) {
    int32_t length = vemo_fread_int32(h);
    int32_t seed = vemo_fread_int32(h);
    int32_t format = vemo_fread_int32(h);
    vemo_fread_int32(h);
    int32_t num_nodes = vemo_fread_int32(h);
    if (num_nodes < 0 || num_nodes > SYNTH_MAX_NODES) return damaged("synth node count");
    if (!charge(ITEM_COST + int64_t(sizeof(vemo_synth)))) return damaged(OVER_BUDGET);
    // A new synth is all zero.
    vemo_synth *s = vemo_create_synth(0);
    if (!s) return damaged("synth cannot be made");
    s->length = format == 0 ? length / 2 : length;
    s->seed = seed;
    for (int32_t i = 0; i < num_nodes; i++) {
        synth_node &node = s->nodes[i];
        node.kind = vemo_fread_int32(h);
        node.type = vemo_fread_int32(h);
        node.param = vemo_fread_int32(h);
        node.extra = vemo_fread_int32(h);
        int32_t name_length = vemo_fread_int32(h);
        const char *damage = nullptr;
        if (name_length < 0 || name_length > SYNTH_NAME_BYTES) {
            damage = "synth node name length";
        } else {
            node.name_length = name_length;
            read_bytes(node.name, name_length, h);
            int32_t num_slots = vemo_fread_int32(h);
            if (num_slots < 0 || num_slots > SYNTH_MAX_SLOTS) damage = "synth slot count";
            for (int32_t j = 0; !damage && j < num_slots; j++) {
                node.slots[j].base = vemo_fread_int32(h);
                node.slots[j].input = vemo_fread_int32(h);
                node.slots[j].mode = vemo_fread_int32(h);
            }
        }
        if (damage) {
            vemo_destroy_synth(s);
            return damaged(damage);
        }
    }
    return {s, nullptr};
}

chunk_result read_file_item(vemo_file *h, bool compressed) {
    int32_t length = vemo_fread_int32(h);
    // The name comes before the content.
    if (length < 0 || !bulk_fits(length, compressed, 64, h)) return damaged("file larger than its data");
    // A buffer holds at least 4 bytes.
    if (!charge(ITEM_COST + (length > 4 ? length : 4) + int64_t(sizeof(vemo_file))))
        return damaged(OVER_BUDGET);
    vemo_file *f = vemo_create_buffer(length);
    if (!f || !f->data) {
        vemo_fclose(f);
        return damaged("file cannot be made");
    }
    read_bytes(f->name, sizeof f->name, h);
    f->name[sizeof f->name - 1] = 0;
    read_bulk(f->data, length, compressed, h);
    f->size = length;
    f->pos = 0;
    return {f, nullptr};
}

enum class sound_outcome { added, skipped, damaged };

// A sound that cannot be made (a length or depth it cannot hold, or more samples than the data
// has) is skipped by the chunk's size, less the 8 bytes read.
sound_outcome read_sound(cpod *pod, vemo_file *h, int32_t size) {
    int32_t length = vemo_fread_int32(h);
    int32_t bits = vemo_fread_int32(h);
    csound *s = nullptr;
    if (length >= 0 && (bits == 8 || bits == 16) && csound_data_bytes(length, bits) + 16 <= bytes_left(h)) {
        if (!charge(ITEM_COST + csound_data_bytes(length, bits) + int64_t(sizeof(csound)))) {
            log_damaged(POD_TAG_CSND, OVER_BUDGET);
            return sound_outcome::damaged;
        }
        s = vemo_create_sound(length, bits);
    }
    if (!s) {
        if (size < 8) {
            log_damaged(POD_TAG_CSND, "sound chunk size");
            return sound_outcome::damaged;
        }
        vemo_debug("vemo_load_pod_file: sound skipped\n");
        vemo_fseek(h, size - 8, SEEK_CUR);
        return sound_outcome::skipped;
    }
    int32_t rate = vemo_fread_int32(h);
    s->channels = vemo_fread_int32(h);
    vemo_fread_int32(h);
    vemo_fread_int32(h);
    read_bulk(vemo_sound_lock(s), csound_data_bytes(length, bits), false, h);
    vemo_sound_release(s);
    csound_set_frequency(s, rate);
    cpod_add_item(pod, CPOD_SOUND, s);
    return sound_outcome::added;
}

// Reads the item chunk of a known tag and adds its item; false for a tag the reader does not
// know. *end is set when the chunk was damaged and the pod ends.
bool read_item(cpod *pod, vemo_file *h, int32_t tag, int32_t size, bool *end) {
    if (active_budget) active_budget->exceeded = false;
    int32_t upper = tag & ~POD_TAG_CASE_BIT;
    bool compressed = (tag & POD_TAG_CASE_BIT) != 0;
    if (tag == POD_TAG_CSND) {
        *end = read_sound(pod, h, size) == sound_outcome::damaged;
        return true;
    }
    chunk_result r;
    int type;
    if (upper == POD_TAG_CBMP) {
        r = read_bitmap(h, compressed);
        type = CPOD_BITMAP;
    } else if (upper == POD_TAG_CVMP) {
        r = read_voxmap(h, compressed);
        type = CPOD_VOXMAP;
    } else if (tag == POD_TAG_CPAL) {
        r = read_palette(h);
        type = CPOD_PALETTE;
    } else if (tag == POD_TAG_CMOD) {
        r = read_model(h);
        type = CPOD_MODEL;
    } else if (tag == POD_TAG_CMAT) {
        r = read_material(h);
        type = CPOD_MATERIAL;
    } else if (tag == POD_TAG_CANI) {
        r = read_anim(h);
        type = CPOD_ANIM;
    } else if (tag == POD_TAG_CSYN) {
        r = read_synth(h);
        type = CPOD_SYNTH;
    } else if (upper == POD_TAG_CFIL) {
        r = read_file_item(h, compressed);
        type = CPOD_FILE;
    } else {
        return false;
    }
    if (r.damage) {
        log_damaged(tag, r.damage);
        *end = true;
    } else {
        cpod_add_item(pod, type, r.item);
    }
    return true;
}

} // namespace

int read_anim_channel(canim_channel *channel, vemo_file *h) {
    if (!channel || !h) return 1;
    int32_t n = vemo_fread_int32(h);
    int64_t state_bytes = int64_t(channel->state_size) + 8;
    if (n < 0 || int64_t(n) * state_bytes > bytes_left(h)) return 1;
    if (n > channel->max_states && !charge(int64_t(n - channel->max_states) * state_bytes)) return 1;
    if (canim_channel_set_num_states(channel, n) != 0 || channel->max_states < n) return 1;
    if (n == 0) return 0;
    read_bulk(channel->values, int64_t(n) * channel->state_size, false, h);
    vemo_fread_int32s(channel->times, n, h);
    vemo_fread_int32s(channel->modes, n, h);
    return 0;
}

cpod *vemo_load_pod_file(const char *, vemo_file *h) {
    if (!h) return nullptr;
    // A stream without a size is read into memory first, so that every check sees its real end.
    if (vemo_fbuffer_stream(h, POD_STREAM_LIMIT) != 0) {
        vemo_debugf("vemo_load_pod_file: stream longer than %lld bytes\n", (long long)POD_STREAM_LIMIT);
        return nullptr;
    }
    if (vemo_feof(h)) return nullptr;
    budget_scope budget;
    // The header comes first; without one there is no pod (its 8 bytes stay consumed).
    int32_t first = vemo_fread_int32(h);
    if (first == 0) return nullptr;
    vemo_fread_int32(h);
    if (first != POD_TAG_CPOD) return nullptr;
    cpod *pod = vemo_create_pod(0);
    if (!pod) return nullptr;
    vemo_fread_int32(h);
    read_bytes(pod->name, sizeof pod->name, h);
    pod->name[sizeof pod->name - 1] = 0;
    vemo_fread_int32(h);
    uint8_t reserved[28];
    vemo_fread(reserved, 1, sizeof reserved, h);
    for (;;) {
        if (vemo_feof(h)) break;
        int32_t tag = vemo_fread_int32(h);
        if (tag == 0) break;
        int32_t size = vemo_fread_int32(h);
        if (tag == POD_TAG_CPOD || tag == POD_TAG_CNOP) {
            vemo_fseek(h, -8, SEEK_CUR);
            break;
        }
        bool end = false;
        if (read_item(pod, h, tag, size, &end)) {
            if (end) break;
            continue;
        }
        if (vemo_load_item_func && vemo_load_item_func(h, pod, tag) == 0) continue;
        vemo_debug("vemo_load_pod_file: Unknown Chunk!\n");
        // A negative size would walk back into chunks already read, for ever.
        if (size < 0) {
            log_damaged(tag, "negative chunk size");
            break;
        }
        vemo_fseek(h, size, SEEK_CUR);
    }
    if (pod->count == 0) {
        vemo_destroy_pod(pod);
        return nullptr;
    }
    return pod;
}

cpod *vemo_load_pod(const char *path) {
    cpod *pod = nullptr;
    if (path) {
        if (vemo_file *h = vemo_fopen(path, "rb")) {
            pod = vemo_load_pod_file(path, h);
            vemo_fclose(h);
        }
    }
    vemo_debugf("vemo_load_pod: %s %s \n", path ? path : "", pod ? "ok" : "failed");
    return pod;
}

static void load_set(const char *path, vemo_file *h, cpod **set) {
    for (int i = 0; i < CPOD_SET_SIZE; i++) set[i] = vemo_load_pod_file(path, h);
}

int vemo_load_pod_set(const char *path, cpod **set) {
    if (!set) return 1;
    cpod_set_init(set);
    if (!path) return 1;
    vemo_file *h = vemo_fopen(path, "rb");
    if (!h) return 1;
    vemo_debugf("vemo_load_pod_set: %s ", path);
    load_set(path, h, set);
    vemo_fclose(h);
    vemo_debug("ok\n");
    return 0;
}

int vemo_load_pod_set_from_memory(const void *bytes, int length, cpod **set) {
    if (!set) return 1;
    cpod_set_init(set);
    // The handle only reads: the bytes are the caller's and stay untouched.
    vemo_file *h = vemo_fopen_memory(const_cast<void *>(bytes), length);
    vemo_debugf("vemo_load_pod_set_from_memory  len %d ", length);
    load_set("MEM_POD", h, set);
    vemo_fclose(h);
    vemo_debug("ok\n");
    return 0;
}

int vemo_load_pod_set_from_text_file(const char *path, cpod **set) {
    if (!set || !path) return 1;
    vemo_file *list = vemo_fopen(path, "r");
    if (!list) return 1;
    cpod_set_init(set);
    char line[256];
    for (;;) {
        char *got = list->kind == VEMO_FILE_HOST ? std::fgets(line, 255, list->stream)
                                                 : vemo_fgets_sensitive(line, 255, list);
        if (!got) break;
        if (line[0] == '/' || std::strlen(line) < 4) continue;
        int entry = -1;
        char pod_path[256];
        if (std::sscanf(line, "%d %255s\n", &entry, pod_path) != 2) continue;
        // Entry numbers outside the set are dropped rather than written past it.
        if (entry < 0 || entry >= CPOD_SET_SIZE) continue;
        cpod *pod = vemo_load_pod(pod_path);
        vemo_destroy_pod(set[entry]);
        set[entry] = pod;
    }
    vemo_fclose(list);
    return 0;
}
