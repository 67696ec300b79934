// Host CPU time per second of mixed audio: the four console music channels playing a looping
// song with detune, buzz, reverb and damp filters, mixed in device buffers of 1050 samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "audio/audio.h"
#include "cart/cart.h"
#include "framework/config.h"
#include "framework/lifecycle.h"

namespace {

void four_channel_music(benchmark::State &state) {
    ruma7_cart *cart = vemo_create_ruma7_cart();
    const int waves[4] = {0, 2, 5, 6};
    for (int i = 0; i < 4; i++) {
        sfx_record &s = cart->sfx[i];
        s.speed = 12;
        s.filters = (i << 1 & 6) | ((i % 3) + 3 * 2 + 9 * (i % 2)) << 3; // detune, long reverb, damp
        for (int n = 0; n < 32; n++)
            s.notes[n] = {24 + (n * 5 + i * 7) % 24, waves[i], 5 + n % 3, n % 4 == 0 ? 1 : 0, 0};
    }
    for (int c = 0; c < 4; c++)
        cart->music[0][c] = c;
    cart->pattern_flags[0] = 3; // loops on itself
    vemo_state.requested_rate = vemo_state.obtained_rate = 22050;
    vemo_state.requested_channels = vemo_state.obtained_channels = 1;
    cconfig.sound_volume = cconfig.music_volume = 256;
    vemo_play_ruma7_song(cart, 0, 0);
    std::vector<int16_t> buf(1050);
    for (auto _ : state) {
        for (int k = 0; k < 21; k++) // 21 x 1050 = 22050 samples
            vemo_mixer_callback(nullptr, reinterpret_cast<uint8_t *>(buf.data()), 2100);
        benchmark::DoNotOptimize(buf.data());
    }
    int peak = 0;
    for (int16_t x : buf)
        peak = std::max(peak, std::abs(int(x)));
    state.counters["peak"] = peak; // not silence
    state.SetLabel("one iteration = 1 s of audio");
    vemo_stop_all_sounds();
    vemo_destroy_ruma7_cart(cart);
}

} // namespace

BENCHMARK(four_channel_music)->Unit(benchmark::kMillisecond);
