// Cost of writing a cart back over its text file after a one-byte store: 8 MB of short lines past
// the end line, 8 MB of long lines there, and a 60 KB cart of full data sections. Beside the time,
// each reports peak_MB, the most memory the process held during one call more than before it, the
// file's own bytes added (its peak resident set, reset before the call through
// /proc/self/clear_refs, less its resident set then; 0 where the system gives neither).
#include "cart/cart.h"
#include "cart/data_area.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/mem.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t FILE_BYTES = 8000000; // under the cap, with room for the rows written anew

const std::string HEAD = "ruma-7 cartridge // bench\nversion 43\n__lua__\nprinth(1)\n__gfx__\n0123\n##end_rk\n";

// A cart whose lines past the end line are each `width` letters long, to FILE_BYTES.
std::string lines_past_the_end(size_t width) {
    std::string raw = HEAD;
    const std::string line = std::string(width, 'x') + "\n";
    while (raw.size() + line.size() <= FILE_BYTES) raw += line;
    return raw;
}

// A cart as the writer gives it with every data section full and some code: about 60 KB.
std::string full_cart() {
    ruma7_cart_ptr c(vemo_create_ruma7_cart());
    uint32_t x = 12345;
    auto next = [&] { return x = x * 1664525u + 1013904223u, x >> 8; };
    for (uint32_t a = 0; a < RUMA7_DATA_AREA_SIZE; a++) ruma7_cart_poke(c.get(), a, next() & 0xff);
    std::string code;
    while (code.size() < 15000) code += "function f" + std::to_string(code.size()) + "(a,b) return a*b+1 end\n";
    std::strcpy(c->code, code.c_str());
    vemo_file *b = vemo_create_buffer(0);
    vemo_save_ruma7_cart_to_file(c.get(), b, 0);
    std::string raw(reinterpret_cast<char *>(b->data), size_t(b->size));
    vemo_destroy_buffer(b);
    return raw;
}

// A field of /proc/self/status in bytes; -1 when there is none.
long long status_bytes(const char *field) {
    vemo_file *f = vemo_load_small_file("/proc/self/status", 1 << 16);
    if (!f) return -1;
    const std::string status(reinterpret_cast<const char *>(f->data), size_t(f->size));
    vemo_destroy_buffer(f);
    std::string key = "\n";
    key += field;
    key += ':';
    const size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + key.size()) * 1024;
}

// Sets the peak resident set to the resident set now.
bool reset_peak() {
    vemo_file *f = vemo_fopen("/proc/self/clear_refs", "a");
    if (!f) return false;
    const bool done = vemo_fwrite("5", 1, 1, f) == 1;
    return vemo_fclose(f) == 0 && done;
}

void write_back(benchmark::State &state, const std::string &raw) {
    vemo_file *f = vemo_fopen_memory(const_cast<char *>(raw.data()), int(raw.size()));
    ruma7_cart_ptr cart(text_cart_read(f, 0, nullptr));
    vemo_fclose(f);
    if (!cart) return state.SkipWithError("the file does not read");
    storage_apply_load_steps(cart.get());
    ruma7_cart_poke(cart.get(), 0, 0x5a);
    std::string out;
    int line = 0;
    // One call measured for memory, freed memory given back first.
    malloc_trim(0);
    const bool reset = reset_peak();
    const long long before = status_bytes("VmRSS");
    if (text_cart_write_back(cart.get(), raw, storage_apply_load_steps, &out, &line) != 0)
        return state.SkipWithError("refused");
    const long long peak = status_bytes("VmHWM");
    const long long added = reset && before >= 0 && peak >= before ? peak - before : -1;
    out = std::string();
    for (auto _ : state) {
        text_cart_write_back(cart.get(), raw, storage_apply_load_steps, &out, &line);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["peak_MB"] = added < 0 ? 0.0 : double(added + (long long)raw.size()) / 1e6;
    state.counters["file_MB"] = double(raw.size()) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}

void short_lines(benchmark::State &state) {
    static const std::string raw = lines_past_the_end(2);
    write_back(state, raw);
}

void long_lines(benchmark::State &state) {
    static const std::string raw = lines_past_the_end(1000);
    write_back(state, raw);
}

void sixty_kb_cart(benchmark::State &state) {
    static const std::string raw = full_cart();
    write_back(state, raw);
}

} // namespace

BENCHMARK(short_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(long_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(sixty_kb_cart)->Unit(benchmark::kMillisecond);
