// Fuzz target for the pod reader over host files: the input is written to a file once, read as
// one pod and as a pod set through file handles, and the results destroyed. A host file must
// read as the same bytes in memory do, and nothing may stay alive afterwards.
// links: framework
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/lifecycle.h"
#include "framework/pod.h"
#include "tests/fuzz/fuzz_tempdir.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string folder, path;

void setup_once() {
    if (!folder.empty()) return;
    folder = fuzz_temp_folder("pod");
    path = folder + "/input.pod";
}

bool same_items(const cpod *a, const cpod *b) {
    if (!a || !b) return a == b;
    if (a->count != b->count) return false;
    for (int i = 0; i < a->count; i++)
        if (a->types[i] != b->types[i]) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x100000) return 0;
    setup_once();
    FILE *f = fopen(path.c_str(), "wb");
    check(f != nullptr);
    check(fwrite(data, 1, size, f) == size && fclose(f) == 0);

    const int items = vemo_items_created;
    cpod *pod = vemo_load_pod(path.c_str());
    cpod *set[CPOD_SET_SIZE], *from_memory[CPOD_SET_SIZE];
    check(vemo_load_pod_set(path.c_str(), set) == 0);
    vemo_load_pod_set_from_memory(data, int(size), from_memory);
    // The single pod is the set's first; the set is what the same bytes give from memory.
    check(same_items(pod, set[0]));
    for (int i = 0; i < CPOD_SET_SIZE; i++) check(same_items(set[i], from_memory[i]));
    vemo_destroy_pod(pod);
    cpod_set_clear(set);
    cpod_set_clear(from_memory);
    check(vemo_items_created == items);
    return 0;
}
