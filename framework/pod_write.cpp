// The pod file writer: items into chunks, pods and pod sets into files.
//
// Every chunk it writes is one its reader takes back whole: where an item's own data disagree
// (bone data against the bone count, a missing bone channel, a channel of another state size)
// the chunk follows the counts and sizes it states, and an item that no chunk can state
// faithfully is left out with a log line rather than written in a form that would stop the
// reader.
#include <cerrno>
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

static vemo_save_item_fn vemo_save_item_func;

void vemo_set_save_item_func(vemo_save_item_fn hook) { vemo_save_item_func = hook; }

namespace {

int64_t position(vemo_file *h) {
    if (h->kind == VEMO_FILE_HOST) return h->stream ? std::ftell(h->stream) : -1;
    return h->pos;
}

// Little-endian output that remembers whether every byte went out.
struct pod_out {
    vemo_file *h;
    bool ok = true;

    void bytes(const void *src, int64_t n) {
        if (n <= 0) return;
        if (n > INT32_MAX || vemo_fwrite(src, 1, int(n), h) != n) ok = false;
    }
    void u32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void u16(uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes(b, 2);
    }
    void i16(int16_t v) { u16(uint16_t(v)); }
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void zeros(int n) { bytes(nullptr, n); }
    void header(int32_t tag, int64_t size) { i32(tag), i32(int32_t(uint32_t(size))); }
    // Bulk data, raw or as a length-prefixed LZ4 block.
    void bulk(const void *src, int64_t n, bool compressed) {
        if (!compressed) return bytes(src, n);
        int64_t before = position(h);
        int written = n <= INT32_MAX ? vemo_fwrite_lz4(src, int(n), h) : -1;
        if (written < 0 || position(h) - before != int64_t(written) + 4) ok = false;
    }
};

void write_bitmap(pod_out &out, vemo_bitmap *b, bool compressed) {
    int64_t n = int64_t(vemo_bitmap_pixel_bytes(b));
    out.header(compressed ? POD_TAG_CBMP | POD_TAG_CASE_BIT : POD_TAG_CBMP, n + 20);
    out.i32(b->width);
    out.i32(b->height);
    out.i32(b->bits_per_pixel);
    out.u32(b->flags);
    out.i32(0);
    out.bulk(b->pixels, n, compressed);
}

void write_voxmap(pod_out &out, vemo_voxmap *m, bool compressed) {
    int64_t n = int64_t(m->width) * m->height * m->depth;
    out.header(compressed ? POD_TAG_CVMP | POD_TAG_CASE_BIT : POD_TAG_CVMP, n + 20);
    out.i32(m->width);
    out.i32(m->height);
    out.i32(m->depth);
    out.u32(m->flags);
    out.i32(0);
    out.bulk(m->voxels, n, compressed);
}

// Why a model cannot be written as a chunk its reader accepts, or null.
const char *model_fault(const cmodel *m) {
    if (m->num_vertices < 0 || m->num_polys < 0 || m->num_bones < 0 || m->num_bones > m->num_polys)
        return "counts";
    if (m->num_bones > 0 && m->num_vertices == 0) return "bones without vertices";
    for (int32_t i = 0; i < m->num_polys; i++) {
        const cpoly &p = m->polys[i];
        if (p.num_vertices < 0) return "corner count";
        if (i < m->num_bones && p.num_vertices != 2) return "bone without two corners";
        for (int c = 0; c < p.num_vertices; c++)
            if (p.indices[c] < 0 || p.indices[c] >= m->num_vertices) return "corner index";
    }
    return nullptr;
}

void write_model(pod_out &out, cmodel *m) {
    out.header(POD_TAG_CMOD, 0);
    out.i32(m->num_vertices);
    out.i32(m->num_polys);
    out.i32(m->num_bones);
    for (int32_t i = 0; i < m->num_vertices; i++) {
        out.f32(m->vertices[i].x);
        out.f32(m->vertices[i].y);
        out.f32(m->vertices[i].z);
    }
    for (int32_t i = 0; i < m->num_polys; i++) {
        const cpoly &p = m->polys[i];
        out.i16(p.num_vertices);
        out.i16(p.attr_a);
        out.i16(p.attr_b);
        for (int c = 0; c < p.num_vertices; c++) {
            out.i32(p.indices[c]);
            out.f32(p.uvs[c].u);
            out.f32(p.uvs[c].v);
        }
    }
    if ((m->bone_vertices != nullptr) != (m->num_bones != 0))
        vemo_debug("\nAssertion failed: Error: bad bone_vertex syncronisation!\n\n");
    // The reader takes bone data exactly when the model has bones and vertices: a model that
    // lacks them gets neutral records (all on bone 0), one that has them without bones none.
    if (m->num_bones > 0) {
        for (int32_t i = 0; i < m->num_vertices; i++) {
            const bone_vertex *bv = m->bone_vertices ? &m->bone_vertices[i] : nullptr;
            out.u16(bv ? bv->bone_a : 0);
            out.u16(bv ? bv->bone_b : 0);
            out.f32(bv ? bv->weight : 1.0f);
        }
    }
}

// Channel state sizes by their place in an animation chunk.
constexpr int32_t VECTOR_STATE_BYTES = 12, BONE_STATE_BYTES = 16, COMMAND_STATE_BYTES = 24;

// One channel whose states take state_size bytes each. The reader sizes the states by the
// channel's place in the chunk, not by the channel, so a channel made with another size has
// each state cut or padded with zeros to state_size: the chunk stays in step.
void write_channel(pod_out &out, const canim_channel *c, int32_t state_size) {
    if (!c || c->num_states <= 0) return out.i32(0);
    int32_t n = c->num_states;
    out.i32(n);
    if (c->state_size == state_size) {
        out.bytes(c->values, int64_t(n) * state_size);
    } else {
        int32_t keep = c->state_size < 0 ? 0 : c->state_size < state_size ? c->state_size : state_size;
        for (int32_t i = 0; i < n; i++) {
            out.bytes(c->values + int64_t(i) * c->state_size, keep);
            out.zeros(state_size - keep);
        }
    }
    for (int32_t i = 0; i < n; i++) out.i32(c->times[i]);
    for (int32_t i = 0; i < n; i++) out.i32(c->modes[i]);
}

void write_anim(pod_out &out, canim *anim) {
    out.header(POD_TAG_CANI, 0);
    out.i32(anim->num_actors);
    out.i32(anim->param_a);
    out.i32(anim->param_b);
    out.zeros(20);
    for (int32_t i = 0; i < anim->num_actors; i++) {
        const cactor &a = anim->actors[i];
        out.bytes(a.name, sizeof a.name);
        out.bytes(a.name_b, sizeof a.name_b);
        for (int r = 1; r < 4; r++) out.i32(a.refs[r]);
        out.i32(a.param_a);
        int32_t bones = a.num_bone_channels > 0 ? a.num_bone_channels : 0;
        out.i32(bones);
        out.i32(a.param_b);
        out.zeros(12);
        for (const canim_channel *c : a.vector_channels) write_channel(out, c, VECTOR_STATE_BYTES);
        // A missing bone channel array is written as empty channels, as many as the count says.
        for (int32_t b = 0; b < bones; b++)
            write_channel(out, a.bone_channels ? a.bone_channels[b] : nullptr, BONE_STATE_BYTES);
        write_channel(out, a.command_channel, COMMAND_STATE_BYTES);
    }
}

void write_sound(pod_out &out, csound *s) {
    int64_t n = s->length > 0 && s->bits > 0 ? csound_data_bytes(s->length, s->bits) : 0;
    out.header(POD_TAG_CSND, n + 24);
    out.i32(s->length);
    out.i32(s->bits);
    out.i32(s->frequency);
    out.i32(s->channels);
    out.i32(0);
    out.i32(0);
    out.bytes(vemo_sound_lock(s), n);
    vemo_sound_release(s);
}

void write_synth(pod_out &out, const vemo_synth *s) {
    out.header(POD_TAG_CSYN, 0);
    out.i32(s->length);
    out.i32(s->seed);
    out.i32(1);
    out.i32(0);
    out.i32(16);
    for (int i = 0; i < 16; i++) {
        const synth_node &node = s->nodes[i];
        out.i32(node.kind);
        out.i32(node.type);
        out.i32(node.param);
        out.i32(node.extra);
        int32_t m = node.name_length < 0 ? 0 : node.name_length > SYNTH_NAME_BYTES ? SYNTH_NAME_BYTES : node.name_length;
        out.i32(m);
        out.bytes(node.name, m);
        out.i32(8);
        for (int j = 0; j < 8; j++) {
            out.i32(node.slots[j].base);
            out.i32(node.slots[j].input);
            out.i32(node.slots[j].mode);
        }
    }
}

void write_file_item(pod_out &out, vemo_file *f, bool compressed) {
    int32_t n = f->kind == VEMO_FILE_MEMORY && f->data && f->size > 0 ? f->size : 0;
    out.header(compressed ? POD_TAG_CFIL | POD_TAG_CASE_BIT : POD_TAG_CFIL, 0);
    out.i32(n);
    out.bytes(f->name, sizeof f->name);
    out.bulk(f->data, n, compressed);
}

void skip_item(int slot, const char *kind, const char *why) {
    vemo_debugf("vemo_save_pod_file: %s in slot %d not written: %s\n", kind, slot, why);
}

void write_item(pod_out &out, cpod *pod, int slot) {
    int type = pod->types[slot];
    if (type >= CPOD_USER) {
        if (!vemo_save_item_func) return;
        vemo_save_item_func(out.h, pod, slot);
        type = pod->types[slot];
    }
    void *item = pod->items[slot];
    if (!item) return;
    bool compressed = cconfig.compress_pods != 0;
    switch (type) {
    case CPOD_BITMAP: {
        auto *b = static_cast<vemo_bitmap *>(item);
        // The reader takes 8- and 32-bit bitmaps only.
        if (b->bits_per_pixel != 8 && b->bits_per_pixel != 32)
            skip_item(slot, "bitmap", "depth");
        else
            write_bitmap(out, b, compressed);
        break;
    }
    case CPOD_VOXMAP: write_voxmap(out, static_cast<vemo_voxmap *>(item), compressed); break;
    case CPOD_PALETTE:
        out.header(POD_TAG_CPAL, 768);
        out.bytes(item, 768);
        break;
    case CPOD_MODEL: {
        auto *m = static_cast<cmodel *>(item);
        if (const char *why = model_fault(m))
            skip_item(slot, "model", why);
        else
            write_model(out, m);
        break;
    }
    case CPOD_MATERIAL:
        out.header(POD_TAG_CMAT, 96);
        out.bytes(item, 96);
        break;
    case CPOD_ANIM: write_anim(out, static_cast<canim *>(item)); break;
    case CPOD_SOUND: write_sound(out, static_cast<csound *>(item)); break;
    case CPOD_SYNTH: write_synth(out, static_cast<vemo_synth *>(item)); break;
    case CPOD_FILE: write_file_item(out, static_cast<vemo_file *>(item), compressed); break;
    default: break; // untyped items, memory blocks, pods and types 13 to 99 have no chunk
    }
}

// Everything the host stream holds reaches the file, without an error on the way.
bool flushed(vemo_file *h) {
    if (h->kind != VEMO_FILE_HOST || !h->stream) return true;
    return std::fflush(h->stream) == 0 && !std::ferror(h->stream);
}

} // namespace

void write_anim_channel(canim_channel *channel, vemo_file *h) {
    if (!h) return;
    pod_out out{h};
    write_channel(out, channel, channel ? channel->state_size : 0);
}

void vemo_serialise_synth(vemo_synth *synth, vemo_file *h) {
    if (!h || !synth) return;
    pod_out out{h};
    write_synth(out, synth);
}

int vemo_save_pod_file(const char *, cpod *pod, vemo_file *h) {
    if (!h) return 1;
    pod_out out{h};
    if (!pod) {
        out.header(POD_TAG_CNOP, 0);
        return out.ok ? 0 : 1;
    }
    out.header(POD_TAG_CPOD, 68);
    out.i32(1);
    out.bytes(pod->name, sizeof pod->name);
    out.i32(pod->count);
    out.zeros(28);
    for (int slot = 0; slot < pod->count && slot < pod->capacity; slot++) write_item(out, pod, slot);
    return out.ok ? 0 : 1;
}

// Opens a host file for writing; null, with errno, for a name that cannot be made.
static vemo_file *create_host_file(const char *path) {
    vemo_file *h = vemo_fopen(path, "wb");
    if (h && h->kind != VEMO_FILE_HOST) {
        vemo_fclose(h);
        return (errno = EINVAL, nullptr);
    }
    return h;
}

// Flushes and closes; the result turns to failure when the data did not all reach the file.
static int close_written(vemo_file *h, int result) {
    if (!flushed(h)) result = 1;
    if (result != 0) {
        vemo_fdiscard(h); // the old file stays
        return result;
    }
    return vemo_fclose(h) == 0 ? 0 : 1;
}

int vemo_save_pod(const char *path, cpod *pod) {
    int result = 1;
    errno = 0;
    if (vemo_file *h = create_host_file(path)) result = close_written(h, vemo_save_pod_file(path, pod, h));
    // As the door does, a failure without a reason of its own is an input/output error.
    const int error = result == 0 ? 0 : errno ? errno : EIO;
    const char *name = path ? path : "";
    if (result == 0) vemo_debugf("vemo_save_pod: %s 0 \n", name);
    else vemo_debugf("vemo_save_pod: could not write %s (%s)\n", name, vemo_strerror(error));
    errno = error;
    return result;
}

int vemo_save_pod_set(const char *path, cpod **set) {
    vemo_file *h = set ? create_host_file(path) : nullptr;
    if (!h) return 1;
    int result = 0;
    for (int i = 0; i < CPOD_SET_SIZE; i++)
        if (vemo_save_pod_file(path, set[i], h) != 0) result = 1;
    return close_written(h, result);
}
