// The CPU and memory overlay (ctrl-p) and the busy spinner of a program that runs long without a
// flip, both drawn on the back page by the frame draw.
#include <algorithm>
#include <cstdio>

#include "framework/bitmap.h"
#include "framework/input.h"
#include "framework/text.h"
#include "hardware/console_state.h"
#include "hardware/gfx.h"
#include "runtime/frame.h"
#include "runtime/program.h"
#include "runtime/slice.h"
#include "runtime/startup.h"

// Draws two diagnostics for a running program over its picture: a graph of recent resource samples
// with a line of figures below, and a small flickering block shown when a program goes long
// without a flip. Both only read measurements gathered elsewhere, and draw nothing without a
// bitmap or while no program runs. The graph walks the sample ring from its oldest entry to its
// newest, one column each.
void draw_resource_data(vemo_bitmap *b) {
    if (!b || pstate.machine_mode != MACHINE_RUNNING || !pstate.program_running) return;
    draw_tinted_rect_adaptive(b, 60, 4, 123, 26, 1);
    vemo_set_clip(b, 60, 4, 124, 27);
    for (int j = 0; j < RESOURCE_SAMPLES; j++) {
        const resource_sample &r = budget.resource_ring[(budget.resource_index + j) % RESOURCE_SAMPLES];
        const int x = 60 + j;
        vemo_putpixel(b, x, 19 - r.skipped, 2);
        // The clamp limits the height to 15 steps, so the highest point is row 4, the top of the
        // clip; a cpu value of 65536 gives 10 steps, row 9.
        vemo_putpixel(b, x, 19 - std::clamp(r.cpu, 0, 98303) / 6144, r.colour ? r.colour : 1);
        // Values from 0 to 65535 fall on rows 2 and 3, above the clip, and stay invisible; the
        // colour changes from 131072.
        if (j >= 1) vemo_putpixel(b, x, 2 + r.accumulator / 32768, r.accumulator > 0x1ffff ? 8 : 2);
    }
    const resource_sample &newest =
        budget.resource_ring[(budget.resource_index + RESOURCE_SAMPLES - 1) % RESOURCE_SAMPLES];
    char text[64];
    if (vemo_get_key_state(VEMO_KEY_LSHIFT)) {
        std::snprintf(text, sizeof text, "%d/%d %3.1f fps", pstate.fps, pstate.target_fps, double(newest.host_fps));
    } else {
        int64_t sum = 0;
        for (const resource_sample &r : budget.resource_ring)
            sum += r.cpu;
        // The divisor is 64 times 65536, so the second figure is an average only for a ring of 64
        // samples.
        std::snprintf(text, sizeof text, "%d/%d %1.2f %1.2f", pstate.fps, pstate.target_fps, newest.cpu / 65536.0,
                      double(sum) / 4194304.0);
    }
    vemo_draw_text_ex(b, text, data_pod.font_pod, 63, 20, VEMO_TEXT_ONE_COLOUR,
                      pstate.fps < pstate.target_fps ? 8 : 13);
    // The frame lies one pixel outside the clip, which must be lifted first.
    vemo_reset_clip(b);
    vemo_rect(b, 59, 3, 124, 27, 0);
}

void draw_cpu_spinner(vemo_bitmap *b) {
    // At 60 ticks a second, nothing shows in a program's first four seconds.
    if (!b || !program.draw_callback_flag || program.ticks <= 239 || pstate.machine_mode != MACHINE_RUNNING ||
        !pstate.program_running)
        return;
    if (cycles_2_frame_capacity(get_cpu_cycles_since_flip(0)) < 0x780000) return;
    static uint32_t sparkle = 1; // the host's own sequence, not the cart's random state
    const uint32_t e = uint32_t(frame_update.clock()) / 120;
    uint32_t dots[3] = {41205 * e + 103, 43215 * e + 103, 45225 * e + 103};
    uint32_t lights[3] = {16 * e + 103, 24 * e + 103, 32 * e + 103};
    for (int y = 3; y <= 7; y += 2) {
        for (int k = 0; k < 3; k++) {
            const int x = 3 + 2 * k;
            // The remainders are taken before the bit test. Cells depend only on the clock step,
            // so redraws within one step light the same ones.
            if (dots[k] % 4701 % 97 & 4) {
                vemo_rectfill(b, x, y, x + 2, y + 2, 0);
                sparkle = sparkle * 1103515245u + 12345u;
                vemo_putpixel(b, x + 1, y + 1, (sparkle >> 16) & 1 ? 14 : 12);
            }
            if (lights[k] % 4701 % 101 & 8) {
                // Drawn second, so a light replaces a dot in the same cell.
                vemo_rectfill(b, x, y, x + 2, y + 2, 0);
                vemo_putpixel(b, x + 1, y + 1, 7);
            }
        }
        for (int k = 0; k < 3; k++) {
            dots[k] += uint32_t(82 + 4 * k) * e;
            lights[k] += uint32_t(8 + 4 * k) * e;
        }
    }
}
