// Fuzz target for the pod reader: any bytes, read as a pod set from memory, with the pods inside
// their file items. Every pod that loads must come back whole through the writer in both
// compression modes, and nothing may stay alive once the pods are destroyed.
// links: framework
#include <cstdint>
#include <cstdlib>

#include "framework/config.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/pod.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// What the reader made, the writer must write so that the reader makes as many items again.
// The compressed mode is tried for a quarter of the inputs: every LZ4 block the writer makes
// sets up a large compressor state, which would otherwise dominate the run.
void round_trip(cpod *pod, bool compressed_too) {
    for (int mode = 0; mode < (compressed_too ? 2 : 1); mode++) {
        cconfig.compress_pods = mode;
        vemo_file *b = vemo_create_buffer(0);
        check(vemo_save_pod_file("", pod, b) == 0);
        b->pos = 0;
        cpod *back = vemo_load_pod_file("", b);
        check(back && back->count == pod->count);
        for (int i = 0; i < pod->count; i++) check(back->types[i] == pod->types[i]);
        vemo_destroy_pod(back);
        vemo_fclose(b);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x100000) return 0;
    int start = vemo_items_created;
    bool packed = (size & 3) == 0;
    cpod *set[CPOD_SET_SIZE];
    vemo_load_pod_set_from_memory(data, int(size), set);
    for (cpod *pod : set) {
        if (!pod) continue;
        round_trip(pod, packed);
        for (int i = 0; i < pod->count; i++) {
            if (pod->types[i] != CPOD_FILE) continue;
            cpod *inner = vemo_load_pod_file("", static_cast<vemo_file *>(pod->items[i]));
            if (inner) round_trip(inner, packed);
            vemo_destroy_pod(inner);
        }
    }
    cpod_set_clear(set);
    check(vemo_items_created == start);
    return 0;
}
