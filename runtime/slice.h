// Slices and the budget: one console frame of the program at a time within its cycles, the
// frame-rate governor, and the CPU and memory overlay of what the frames spent.
#pragma once

#include "framework/input.h"
#include "framework/lifecycle.h"

#include <cstdint>

struct lua_State;
struct vemo_bitmap;

// One console frame of the program, and one resume of it with the memory management around it.
void run_slice();
void run_slice_section();
// A stop signal (SIGTERM, SIGINT, SIGHUP) received meanwhile ends the running slice at the
// program's next instruction, and the player quits after this host frame. Host functions whose
// work takes real time the cycle budget does not see (host files) call this after their work, so
// that a cart looping on them cannot hold its frame long after the signal. Charges nothing.
void end_slice_on_stop_signal();
// Stops the program (and in exec mode asks the framework to quit); continue_program undoes it.
void suspend_program();
void continue_program();
// Charges API work: max(n, 1) x 2 cycles; n below 0 charges nothing.
void spend_cpu(int n);
// "__refund_cpu__": gives back (or charges) n x 2 cycles, n >= -17, while refunds are enabled.
int rk_refund_cpu(lua_State *L);
// Cycles since the last flip (api_only: the API-cycle counter).
int32_t get_cpu_cycles_since_flip(int api_only);
// Cycles as a 16.16 fraction of one frame's budget at the target rate.
int32_t cycles_2_frame_capacity(int32_t cycles);
// The frame-rate governor (called through _update_framerate) and its CPU marks (_mark_cpu).
void update_frame_rate();
void mark_cpu(int mark);
// The governor's reset (the sleeps it sets are the framework's settings).
void governor_reset();
// Set by the frame update when a frame is still held after its slice.
void set_frame_overrun(int overrun);
int32_t get_throttle_level();
void ruma7_register_cycles_spent_in_skipped_frames(int n);

// ---- The CPU and memory overlay (resource_overlay.cpp)
// One sample of the overlay (flip stores one to three per frame).
struct resource_sample {
    int32_t memory, cpu, system_cpu, colour, skipped, accumulator, host_fps, event;
};
constexpr int RESOURCE_SAMPLES = 64;
// The budget, the global budget: the samples of what the frames spent and what the governor
// reads of the host.
struct budget_state {
    resource_sample resource_ring[RESOURCE_SAMPLES];
    int32_t resource_index;
    // Duration of the last frame draw (ms; negative: unknown), set by the frame draw.
    int32_t last_draw_ms = -1;
    // The governor's inputs from the host: window activity and the measured host frame rate
    // (tests put stand-ins here).
    int (*window_active)() = vemo_is_app_active;
    int (*host_fps)() = vemo_get_fps;
};
extern budget_state budget;
void record_resource_data();
// The overlay of the resource ring (ctrl-p) and the busy spinner of a program that runs long
// without a flip, drawn on the back page.
void draw_resource_data(vemo_bitmap *b);
void draw_cpu_spinner(vemo_bitmap *b);
