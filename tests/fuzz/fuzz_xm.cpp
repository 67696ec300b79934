// libFuzzer target: arbitrary bytes as an XM file. A module that loads must write back to bytes
// that load and write the same again, and must play: the sequencer runs a few hundred ticks of it,
// or buffers of a long tick at a slow tempo (the loop flag on, so short songs start over).
// links: audio
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/xm.h"
#include "framework/file.h"
#include "framework/mem.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<uint8_t> save(const xm_module *m) {
    vemo_file *b = vemo_create_buffer(0);
    check(vemo_save_xm_to_file(m, b) == 0);
    std::vector<uint8_t> out(b->data, b->data + b->size);
    vemo_destroy_buffer(b);
    return out;
}

xm_module *load(std::vector<uint8_t> &bytes) {
    vemo_file *h = vemo_fopen_memory(bytes.data(), int(bytes.size()));
    xm_module *m = vemo_load_xm_from_file(h);
    vemo_fclose(h);
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x100000) return 0;
    std::vector<uint8_t> input(data, data + size);
    xm_module *m = load(input);
    if (!m) return 0;
    std::vector<uint8_t> first = save(m);
    xm_module *back = load(first);
    check(back != nullptr);
    check(save(back) == first);
    vemo_destroy_xm(back);

    static xm_playstate state;
    const int per_tick = vemo_mix_xm_init(m, &state, 22050);
    state.playing = 1;
    state.loop = 1;
    static int16_t buffer[XM_BLOCK_SAMPLES];
    const int n = per_tick < XM_BLOCK_SAMPLES ? per_tick : XM_BLOCK_SAMPLES;
    for (int done = 0; done < 200 && state.playing; done++)
        vemo_mix_xm_chunk(&state, buffer, n);
    vemo_destroy_xm(m);
    return 0;
}
