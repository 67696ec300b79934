// Time slices: one console frame of the program within its cycle budget, garbage collection and
// the memory limit between slice sections, the program's end, the CPU charges and refunds, the
// frame-rate governor and the resource samples behind the CPU overlay.
#include "runtime/app_state.h"
#include "runtime/console_text.h"
#include "runtime/delvio.h"
#include "runtime/errors.h"
#include "runtime/program.h"
#include "runtime/slice.h"

#include "cart/storage/storage.h"
#include "framework/config.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "hardware/print.h"
#include "hardware/registers.h"
#include "hardware/script_alloc.h"
#include "hardware/video_banks.h"
#include "script/gc.h"
#include "script/lua.h"
#include "script/state.h"

#include <algorithm>
#include <cstring>

// Runs the script one console frame at a time: run_slice sets the cycle budget from the current
// rate, then repeats run_slice_section, which collects garbage and resumes the script, for as long
// as a section asks for another. When the script ends or fails, suspend_program puts the console
// back in order and keeps the camera, clip and display for continue_program. The cycle and time
// marks of mark_cpu feed update_frame_rate, which lowers or restores the rate that the next slice
// takes its budget from. The event it notes stays in the governor until record_resource_data
// stores it in a sample and clears it.
constexpr int64_t CPU_CYCLES_PER_SECOND = 8388608;
// Bounds the loop in run_slice, so a frame ends even when each section sets escape_request again.
constexpr int MAX_SECTIONS_PER_FRAME = 8192;

// The frame-rate governor.
constexpr int HOST_FPS_HISTORY = 30;
// All zero is the starting state: a zero in host_fps counts as no measurement, so after a reset
// the host's average is ignored until 30 frames have been recorded.
struct governor_state_record {
    int32_t host_fps[HOST_FPS_HISTORY]; // newest last
    int32_t mark_cycles[3], mark_time[3];
    int32_t load, previous_load;
    int32_t throttle;         // 0..5
    int32_t last_drop_time;   // ms of the last drop from 60 to 30; 0 none
    int32_t frame_overrun;    // the last frame was still held after its slice
    int32_t event;            // of the sample being filled
};
static governor_state_record governor;

budget_state budget;

namespace {
// Starts at -1 because ticks starts at 0 and a strike in the very first frame has to count.
int32_t oom_strike_tick = -1; // program.ticks of the last out-of-memory strike
int32_t skipped_cycles_total;
} // namespace

void governor_reset() {
    governor = governor_state_record{};
}

void set_frame_overrun(int overrun) { governor.frame_overrun = overrun; }
int32_t get_throttle_level() { return governor.throttle; }

// Charges two cycles per unit, both to the API's own count and to the script's counter. A charge
// of 5 adds 10, a charge of 0 still adds 2, and a negative one is ignored. The sum is made
// unsigned so that an overflow wraps instead of being undefined.
void spend_cpu(int n) {
    if (n < 0) return;
    const int32_t cycles = int32_t(uint32_t(std::max(n, 1)) * 2u);
    pstate.api_cycles = int32_t(uint32_t(pstate.api_cycles) + uint32_t(cycles));
    lua_add_cpu_cycles(cycles);
}

// The argument is 16.16 fixed point and the counter counts cycles used, so a negative number gives
// cycles back: -4.5 shifts down to -5 and takes 10 off. At most 34 come back per call, since
// anything below -17 is ignored. prepare_script_engine turns this off for a program whose text
// contains __refund_cpu__.
int rk_refund_cpu(lua_State *L) {
    if (!pstate.refund_enabled) return 0;
    const int32_t n = lua_tonumber(L, 1) >> 16; // the integer part (C++20: arithmetic shift)
    if (n < -17) return 0;
    cpu_cycles_slice = int32_t(uint32_t(cpu_cycles_slice) + uint32_t(n) * 2u);
    return 0;
}

int32_t get_cpu_cycles_since_flip(int api_only) {
    if (api_only) return pstate.api_cycles;
    return int32_t(uint32_t(cpu_cycles_frame) + uint32_t(cpu_cycles_slice));
}

// At 60 frames a second this is 139810 cycles, at 30 it is 279620; a rate of 0 gets the budget of
// 30, which also avoids a division by zero.
static int64_t frame_budget(int rate) { return rate ? CPU_CYCLES_PER_SECOND / rate : 279620; }

// The result is 16.16 fixed point with 65536 for a full frame at the target rate: 139810 cycles at
// 30 give 32768, half a frame. The product needs 64 bits.
int32_t cycles_2_frame_capacity(int32_t cycles) {
    return int32_t(int64_t(cycles) * 65536 / frame_budget(pstate.target_fps));
}

// ---------------------------------------------------------------------------------------------
// Ending and continuing the program.

static int32_t saved_camera_x, saved_camera_y, saved_clip[4], saved_display;

// Does nothing during the reset glitch. The first block is for a cart's run only, as start_program
// leaves program_running at 0 for a command line; the drawing state below is saved and reset for
// both.
void suspend_program() {
    if (pstate.reset_glitch_frames > 0) return;
    if (pstate.program_running) {
        program.L0_cart = program.L0_cart ? program.L0_cart : program.L0;
        save_cdata(true); // the program ends here: its last save
        // Each set bit keeps one group of settings after the program ends: a value of 5 keeps the
        // display palette and the audio registers and resets the other groups.
        const int keep = ruma7_peek(&pstate, pstate.ram_cart, REG_PERSIST);
        if (!(keep & 1))
            for (int i = 0; i < 16; i++)
                pstate.display_pal[i] = i, pstate.ram[REG_DISPLAY_PAL + i] = uint8_t(i);
        if (!(keep & 2)) ruma7_poke(&pstate, pstate.ram_cart, REG_PALETTE_MODE, 0);
        if (!(keep & 4))
            for (uint32_t a = REG_AUDIO_SPEED; a <= REG_AUDIO_DAMP; a++)
                ruma7_poke(&pstate, pstate.ram_cart, a, 0);
        if (!(keep & 8)) {
            pstate.bitplane = 255;
            pstate.write_mask = pstate.read_mask = 15;
        }
        if (!(keep & 16)) {
            ruma7_poke(&pstate, pstate.ram_cart, REG_PRINT_ATTR, 0);
            if (!(ruma7_peek(&pstate, pstate.ram_cart, REG_COMPAT) & COMPAT_OUTSIDE_VALUES))
                for (uint32_t a = REG_PRINT_SIZE; a <= REG_PRINT_OFFSET; a++)
                    ruma7_poke(&pstate, pstate.ram_cart, a, 0);
        }
        if (!(keep & 32)) pstate.fill_pattern = 0;
        if (!(keep & 64)) pstate.pen_colour = 6;
        if (!(keep & 128)) {
            ruma7_poke(&pstate, pstate.ram_cart, REG_SPRITE_WINDOW, 0x00);
            ruma7_poke(&pstate, pstate.ram_cart, REG_SCREEN_WINDOW, 0x60);
        }
        reset_delvio_animation();
    }
    // Saved before the reset below, for continue_program. There is one set only, so suspending
    // twice in a row would replace the program's camera and clip with the reset ones.
    saved_clip[0] = pstate.clip_x0, saved_clip[1] = pstate.clip_y0;
    saved_clip[2] = pstate.clip_x1, saved_clip[3] = pstate.clip_y1;
    saved_display = pstate.current_display;
    pstate.clip_x0 = pstate.clip_y0 = 0;
    pstate.clip_x1 = pstate.clip_y1 = 128;
    saved_camera_x = pstate.camera_x, saved_camera_y = pstate.camera_y;
    pstate.camera_x = pstate.camera_y = 0;
    pstate.machine_mode = MACHINE_STOPPED;
    pstate.frame_held = 0;
    update_gfx_clipping();
    set_draw_display(0);
    pstate.cursor_x = pstate.print_home_x = 0;
    pstate.cursor_y = std::clamp(pstate.cursor_y, 0, 122);
    if (program.exec_mode) vemo_quit = 1;
    set_download_state(0); // the worker of a download may write the word too
}

void continue_program() {
    pstate.camera_x = saved_camera_x, pstate.camera_y = saved_camera_y;
    pstate.clip_x0 = saved_clip[0], pstate.clip_y0 = saved_clip[1];
    pstate.clip_x1 = saved_clip[2], pstate.clip_y1 = saved_clip[3];
    update_gfx_clipping();
    set_draw_display(saved_display);
    pstate.machine_mode = MACHINE_RUNNING;
}

// ---------------------------------------------------------------------------------------------
// Slices.

void end_slice_on_stop_signal() {
    if (!vemo_stop_signal) return;
    vemo_notice_stop_signal(); // the frame loop ends after this host frame
    lua_cpu_superyield();
}

// The script state ran out of memory for good: a fresh one replaces it, and the program stops.
static void out_of_memory() {
    // The old state is closed first, which frees its memory. The message comes after
    // suspend_program, so that it prints with the camera and clip already reset.
    reset_lua_machine();
    suspend_program();
    error_ruma_print_col("out of memory", COLOUR_TEXT);
    ruma7_exec_failed();
}

void run_slice_section() {
    lua_State *L = program.L0;
    if (!L) return;
    lua_gc(L, LUA_GCRESTART, 0);
    if (lua_gc(L, LUA_GCISRUNNING, 0)) {
        // Normally a section pays for one collection step; a program with more than 64 strikes
        // gets a full collection each time. reset_runtime_state clears the strikes.
        if (pstate.oom_strikes <= 64)
            lua_gc(L, LUA_GCSTEP, 200);
        else
            lua_gc(L, LUA_GCCOLLECT, 0);
    }
    if (ruma7_alloc_memory_in_use() > RUMA7_ALLOC_SOFT_LIMIT && lua_gc(L, LUA_GCISRUNNING, 0)) {
        // A frame can have many sections, but it adds one strike at most.
        if (program.ticks != oom_strike_tick) {
            oom_strike_tick = program.ticks;
            pstate.oom_strikes++;
        }
        lua_gc(L, LUA_GCCOLLECT, 0);
        if (ruma7_alloc_memory_in_use() > RUMA7_ALLOC_SOFT_LIMIT) {
            const int64_t before = ruma7_alloc_memory_in_use();
            if (lua_gc(L, LUA_GCISRUNNING, 0))
                luaC_fullgc(L, 1);
            else
                vemo_debug("gc not running; could not perform emergency collection\n");
            vemo_debugf("gc hard collect: %d -> %d (overhead:%d)\n", int(before), int(ruma7_alloc_memory_in_use()),
                        pstate.extra_memory);
            // Return at once: out_of_memory has closed the state that L belongs to.
            if (ruma7_alloc_memory_in_use() > RUMA7_ALLOC_SOFT_LIMIT) return out_of_memory();
        }
    }
    // The collector stays stopped while the script runs, so its automatic steps do not fall in the
    // middle of a section.
    lua_gc(L, LUA_GCSTOP, 0);

    if (pstate.machine_mode == MACHINE_RUNNING) {
        lua_cpu_prepare_for_resume();
        const int status = lua_resume(L, nullptr, 0);
        if (status == LUA_OK) {
            suspend_program();
            // Only a cart that ran to its end loses the right to resume; a finished command line
            // leaves the stopped cart resumable.
            if (L == program.L0_cart) program.resumable = 0;
        } else if (status != LUA_YIELD) {
            if (pstate.reset_glitch_frames <= 0) {
                suspend_program();
                report_runtime_error(L);
                ruma7_exec_failed();
            }
        }
    }
    ruma7_cdata_autosave(vemo_get_time());
}

void run_slice() {
    const int rate = pstate.fps > 0 ? pstate.fps : 30;
    lua_set_cpu_cycles_slice_max(int32_t(CPU_CYCLES_PER_SECOND / rate));
    lua_cpu_prepare_for_slice();
    app.menu_callback_pending = 0;
    // The budget is already set, but the script is not resumed in this frame.
    if (continue_print_text()) return; // a print still waits for frames
    for (int sections = 0; sections < MAX_SECTIONS_PER_FRAME; sections++) {
        // Cleared before each section, so only a request made in that section leads to another
        // one.
        pstate.escape_request = 0;
        run_slice_section();
        if (!pstate.escape_request) break;
    }
}

// ---------------------------------------------------------------------------------------------
// CPU marks, the governor and resource samples.

void mark_cpu(int mark) {
    mark = std::clamp(mark, 0, 2);
    governor.mark_cycles[mark] = get_cpu_cycles_since_flip(0);
    governor.mark_time[mark] = vemo_get_time();
}

// Gives the larger of the last two loads, so a single light frame does not bring the higher rate
// back. Each call with new marks shifts that history, so it belongs once in a frame. Without
// cycles between marks 0 and 2 it returns sixteen full frames, too much for any raise.
static int32_t current_load() {
    if (governor.mark_cycles[2] > governor.mark_cycles[0]) {
        governor.previous_load = governor.load;
        governor.load = int32_t(int64_t(governor.mark_cycles[2] - governor.mark_cycles[0]) * 65536 /
                                frame_budget(pstate.target_fps));
        return std::max(governor.load, governor.previous_load);
    }
    return 0x100000;
}

void update_frame_rate() {
    std::memmove(governor.host_fps, governor.host_fps + 1, sizeof governor.host_fps - sizeof governor.host_fps[0]);
    governor.host_fps[HOST_FPS_HISTORY - 1] = budget.host_fps();
    const int32_t load = current_load();
    if (governor.mark_time[2] < governor.mark_time[0]) return;
    const bool active = budget.window_active() != 0;
    // The sleep settings come from config.txt unchecked: the sum is taken in 64 bits.
    const int64_t sleep = active ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
    // Stands for a host that is fast enough: without host control or a full history, no test below
    // finds the average too low.
    int32_t average = 10000;
    int64_t frame_time = 0;
    if (app.host_framerate_control) {
        int32_t sum = 0, count = 0;
        for (int32_t f : governor.host_fps)
            if (f) sum += f, count++;
        // The host is judged on a full history only: in the first frames of a run one slow frame
        // (the start-up's own work, a stall of a busy host) would decide alone.
        if (count == HOST_FPS_HISTORY) average = sum / count;
        frame_time = int64_t(governor.mark_time[2]) - governor.mark_time[0] +
                     std::max(budget.last_draw_ms, 0) + governor.throttle + sleep;
    }
    // An overrun halves the rate only from the full target, 60 to 30 or 30 to 15, so repeated
    // overruns do not push it further down.
    if (governor.frame_overrun && pstate.fps == pstate.target_fps) {
        pstate.fps /= 2;
        governor.event = 9;
        governor.frame_overrun = 0;
        return;
    }
    governor.frame_overrun = 0;
    const int32_t now = vemo_get_time();
    if (pstate.fps == 60 && pstate.target_fps == 60 && average <= 59) {
        pstate.fps = 30;
        governor.event = 8;
        // A second drop within two seconds means the return to 60 came too early. Each one adds a
        // millisecond to frame_time through the throttle, up to 5, which makes the next return
        // harder.
        if (active && governor.last_drop_time && now - governor.last_drop_time < 2000) {
            governor.event = 10;
            governor.throttle = std::min(governor.throttle + 1, 5);
        }
        governor.last_drop_time = now;
        return;
    }
    if (pstate.fps < pstate.target_fps) {
        // At a target of 60 the host's frame must fit in 16 ms: a frame_time of 17 keeps the rate
        // at 30 even when the script's load is low, and event 2 records that case. Otherwise a
        // load under 0xfc00, about 98% of a frame, restores the target.
        if (average < pstate.target_fps || (pstate.target_fps != 30 && frame_time > 16)) {
            if (load < 0xf800) governor.event = 2;
        } else if (load < 0xfc00) {
            pstate.fps = pstate.target_fps;
            governor.event = 11;
        }
    }
}

void record_resource_data() {
    resource_sample &r = budget.resource_ring[budget.resource_index];
    // Bytes times 64 are KiB in 16.16 fixed point: 1024 bytes give 65536. The clamp to 2 MiB keeps
    // the product within 32 bits.
    r.memory = int32_t(std::clamp<int64_t>(ruma7_alloc_memory_in_use(), 0, 0x200000) * 64);
    r.cpu = cycles_2_frame_capacity(get_cpu_cycles_since_flip(0));
    r.system_cpu = cycles_2_frame_capacity(pstate.api_cycles);
    r.colour = pstate.fps < pstate.target_fps ? 14 : 6;
    if (governor.frame_overrun) r.colour = 7;
    r.accumulator = app.frame_accumulator;
    r.host_fps = budget.host_fps();
    r.event = governor.event;
    governor.event = 0;
    budget.resource_index = (budget.resource_index + 1) % RESOURCE_SAMPLES;
    // The slot after the newest sample is blanked, which leaves a gap between the newest and the
    // oldest.
    budget.resource_ring[budget.resource_index] = resource_sample{};
}

void ruma7_register_cycles_spent_in_skipped_frames(int n) {
    if (n < 0) return;
    // The 64-bit sum is capped before it is narrowed, so the total stops at the cap instead of
    // wrapping.
    skipped_cycles_total = int32_t(std::min<int64_t>(int64_t(skipped_cycles_total) + n, 0x8840000));
}
