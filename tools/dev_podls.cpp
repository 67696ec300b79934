// podls: lists the items of a pod file, one line each: slot, type, name and size in bytes.
// Every pod of the file is listed in turn; file items that hold a pod are listed below their
// line, indented (up to 16 levels; deeper pods name their depth).
//
//   podls FILE.pod
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/anim.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/model.h"
#include "framework/pod.h"
#include "framework/sound_item.h"

namespace {

const char *type_name(int type) {
    static const char *const names[] = {"free",     "untyped", "memory", "pod",   "bitmap", "palette", "model",
                                        "material", "anim",    "sound",  "voxmap", "synth", "file"};
    if (type >= 0 && type <= CPOD_FILE) return names[type];
    return type >= CPOD_USER ? "user" : "other";
}

// What the item's chunk carries: pixels, voxels, samples, file bytes; the record size otherwise.
long long item_size(int type, void *item, char *detail, size_t n) {
    detail[0] = 0;
    switch (type) {
    case CPOD_BITMAP: {
        auto *b = static_cast<vemo_bitmap *>(item);
        std::snprintf(detail, n, "%dx%d %d-bit", b->width, b->height, b->bits_per_pixel);
        return (long long)vemo_bitmap_pixel_bytes(b);
    }
    case CPOD_VOXMAP: {
        auto *m = static_cast<vemo_voxmap *>(item);
        std::snprintf(detail, n, "%dx%dx%d", m->width, m->height, m->depth);
        return (long long)m->width * m->height * m->depth;
    }
    case CPOD_PALETTE: return 768;
    case CPOD_MATERIAL: return 96;
    case CPOD_MODEL: {
        auto *m = static_cast<cmodel *>(item);
        std::snprintf(detail, n, "%d vertices, %d polygons, %d bones", m->num_vertices, m->num_polys, m->num_bones);
        return 0;
    }
    case CPOD_ANIM: std::snprintf(detail, n, "%d actors", static_cast<canim *>(item)->num_actors); return 0;
    case CPOD_SOUND: {
        auto *s = static_cast<csound *>(item);
        std::snprintf(detail, n, "%d samples, %d-bit, %d Hz", s->length, s->bits, s->frequency);
        return csound_data_bytes(s->length, s->bits);
    }
    case CPOD_SYNTH: std::snprintf(detail, n, "length %d", static_cast<vemo_synth *>(item)->length); return 0;
    case CPOD_FILE: return static_cast<vemo_file *>(item)->size;
    default: return 0;
    }
}

// Indentation stops growing here: a pod nested thousands deep would otherwise print lines of
// tens of thousands of blanks. Deeper pods name their depth instead.
constexpr int MAX_INDENT = 16;

int indent(int depth) { return (depth < MAX_INDENT ? depth : MAX_INDENT) * 4; }

void print_pod_line(cpod *pod, int depth) {
    std::printf("%*spod \"%s\": %d items", indent(depth), "", pod->name, pod->count);
    if (depth > MAX_INDENT) std::printf(" (depth %d)", depth);
    std::printf("\n");
}

// A pod being listed: the next item to list and how deep it is; nested pods are owned.
struct listing {
    cpod *pod;
    int next;
    int depth;
    bool owned;
};

// The pod a file item holds, or null. The item's bytes are released once read: the nested pod
// has its own copies, so that a chain of nested pods holds only its innermost bytes, not every
// level's.
cpod *open_nested(vemo_file *f) {
    if (!f->data || f->size < 4 || std::memcmp(f->data, "CPOD", 4) != 0) return nullptr;
    f->pos = 0;
    cpod *inner = vemo_load_pod_file(f->name, f);
    if (f->capacity > 0) vemo_free(f->data);
    f->data = nullptr;
    f->capacity = 0;
    f->size = 0;
    f->pos = 0;
    return inner;
}

// Lists a pod and, below their lines, the pods its file items hold. Walked with a stack of its
// own (nesting may be deeper than the call stack allows); a pod whose last item holds the next
// one gives up its place to it, so that a chain costs no more than its deepest pod.
void list_pod(cpod *top) {
    std::vector<listing> stack{{top, 0, 0, false}};
    print_pod_line(top, 0);
    while (!stack.empty()) {
        listing &l = stack.back();
        if (l.next >= l.pod->count) {
            if (l.owned) vemo_destroy_pod(l.pod);
            stack.pop_back();
            continue;
        }
        int i = l.next++;
        int depth = l.depth;
        void *item = l.pod->items[i];
        int type = l.pod->types[i];
        const char *name = type == CPOD_FILE ? static_cast<vemo_file *>(item)->name : "";
        char detail[96];
        long long size = item ? item_size(type, item, detail, sizeof detail) : 0;
        std::printf("%*s%4d  %-8s  %-24s  %10lld  %s\n", indent(depth), "", i, type_name(type), name, size,
                    detail);
        if (type != CPOD_FILE || !item) continue;
        cpod *inner = open_nested(static_cast<vemo_file *>(item));
        if (!inner) continue;
        if (l.next >= l.pod->count) {
            if (l.owned) vemo_destroy_pod(l.pod);
            stack.pop_back();
        }
        print_pod_line(inner, depth + 1);
        stack.push_back({inner, 0, depth + 1, true});
    }
}

} // namespace

int main(int argc, char **argv) {
    vemo_ignore_file_size_signal();
    if (argc != 2) {
        std::fprintf(stderr, "usage: podls FILE.pod\n");
        return 2;
    }
    vemo_file *h = vemo_fopen(argv[1], "rb");
    if (!h) {
        std::fprintf(stderr, "podls: cannot open %s\n", argv[1]);
        return 1;
    }
    int pods = 0;
    for (int i = 0; i < CPOD_SET_SIZE && !vemo_feof(h); i++) {
        cpod *pod = vemo_load_pod_file(argv[1], h);
        if (!pod) continue;
        if (pods++) std::printf("\n");
        std::printf("#%d ", i);
        list_pod(pod);
        vemo_destroy_pod(pod);
    }
    vemo_fclose(h);
    if (pods == 0) {
        std::fprintf(stderr, "podls: no pod in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
