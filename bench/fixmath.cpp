// Cost of the 16.16 operators that the interpreter calls for every arithmetic instruction, and of
// the table trigonometry and the shared random generator.
#include "framework/fixmath.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Operands spread over the whole range, fraction bits included.
std::vector<fix16> operands() {
    std::vector<fix16> v(1024);
    // The fixed seed gives every run the same operands. The low four bits of x step through all 16
    // values before repeating, so each shift from 0 to 15 is used 64 times in the 1024 entries,
    // mixing large and small magnitudes.
    uint32_t x = 0x12345678;
    for (auto &e : v) {
        x = x * 1664525u + 1013904223u;
        e = static_cast<fix16>(x) >> (x & 15);
    }
    return v;
}

// The operator is a template argument, so each instantiation times one function without choosing
// it at run time.
template <fix16 (*op)(fix16, fix16)> void binary(benchmark::State &state) {
    const auto v = operands();
    size_t i = 0;
    for (auto _ : state) {
        // The mask 1023 works as a wrap only because the table holds 1024 entries, a power of two;
        // change both together.
        benchmark::DoNotOptimize(op(v[i & 1023], v[(i + 1) & 1023]));
        i++;
    }
}

void whole_divisor(benchmark::State &state) {
    const auto v = operands();
    size_t i = 0;
    for (auto _ : state) {
        // Divisors run from 1.0 to 256.0 in 16.16 and are never zero: i = 255 gives 256 << 16.
        benchmark::DoNotOptimize(rk_fdiv(v[i & 1023], static_cast<fix16>((i & 255) + 1) << 16));
        i++;
    }
}

void cosine(benchmark::State &state) {
    int32_t a = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fcos(a += 977));
}

void direction(benchmark::State &state) {
    const auto v = operands();
    size_t i = 0;
    for (auto _ : state) {
        // Shifting by 16 drops the fractions, leaving whole numbers.
        benchmark::DoNotOptimize(ftan2(v[i & 1023] >> 16, v[(i + 7) & 1023] >> 16));
        i++;
    }
}

void framework_random(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vemo_random(32000));
}

void console_random(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ruma7_random(0x10000));
}

} // namespace

BENCHMARK(binary<rk_fmul>)->Name("rk_fmul");
BENCHMARK(binary<rk_fdiv>)->Name("rk_fdiv");
BENCHMARK(whole_divisor)->Name("rk_fdiv_whole_divisor");
BENCHMARK(binary<rk_fmod>)->Name("rk_fmod");
BENCHMARK(binary<ruma7_shl>)->Name("ruma7_shl");
BENCHMARK(binary<ruma7_rotl>)->Name("ruma7_rotl");
BENCHMARK(binary<rk_fpow>)->Name("rk_fpow");
BENCHMARK(cosine)->Name("fcos");
BENCHMARK(direction)->Name("ftan2");
BENCHMARK(framework_random)->Name("vemo_random");
BENCHMARK(console_random)->Name("ruma7_random");
