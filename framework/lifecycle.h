// Start-up, the host frame loop and shutdown of the framework. What the framework asks of the
// application and the audio engine comes through framework/services.h.
#pragma once

#include <csignal>
#include <cstdio>

// The framework's state record. Other topics add their fields here.
struct vemo_state_record {
    char app_title[256];
    char window_title_buffer[256];
    char *window_title;
    FILE *log_file;
    int paused;
    int scancode_viewer;
    // audio device
    int requested_rate, requested_channels;
    int obtained_rate, obtained_channels;
    char dropped_file[1024]; // path of a file dropped on the window; empty when none
    // input (framework/input.h): accumulators and markers that their consumers take and clear
    int wheel_x, wheel_y;                     // wheel steps
    int motion_x, motion_y;                   // relative motion while the mouse is locked
    int click_button, click_time;             // last button released in the pump it went down in
    int mouse_locked;
    int left_button_key, right_button_key;    // scancodes acting as mouse buttons; 0 none
    int controller_connected;                 // device index | 0x100 after one arrived
    int controller_removed;                   // 0x100 + slot after one left
};

extern vemo_state_record vemo_state;

extern int vemo_argc;
extern char **vemo_argv;
extern char vemo_argv0[512];
extern char app_title_pending[256];
extern int vemo_inited;
extern int vemo_console;
extern int vemo_quit;
extern int skip_frame;
extern int vemo_processing_gui;
extern int vemo_last_mouse_x, vemo_last_mouse_y;
extern int vemo_start_time;
extern int vemo_items_created;
extern int frame_start_t;
extern int smoothed_fps;
extern int stage_samples[4], stage_ms[4], stage_max_ms[4];
extern int perf_timing_frame;

int vemo_main(int argc, char **argv);
int vemo_init();
int vemo_exit();
void vemo_skip_frame();
int vemo_handle_messages();
void vemo_set_application_title(const char *title);
void vemo_set_window_title(const char *title);
void vemo_set_paused(int paused);
// Prints the message, shuts down and ends the process with status 1.
[[noreturn]] void vemo_fatal_error(const char *message);
void vemo_register_frame_start_for_fps();
// The pump slept ms of this frame on purpose, waiting for the application's next frame rather than
// for the host: the measurement leaves that time out.
void vemo_register_wait_for_fps(int ms);
void vemo_register_frame_end_for_fps();
int vemo_get_fps();
void vemo_timer_start();
long long vemo_timer_end();
void vemo_console_program();
void vemo_set_argv0(const char *text);
void vemo_reset_timer();
int vemo_get_elapsed_time();
void vemo_restart();

// One pass of the host frame loop; vemo_main runs it while vemo_quit is 0.
void vemo_frame();

// SIGTERM, SIGINT and SIGHUP end the program through the frame loop and the normal shutdown: the
// handler only records the signal, and the event pump turns it into vemo_quit. vemo_main catches
// them before anything else; a signal the process was started with ignored (nohup, a background
// job) stays ignored.
extern volatile std::sig_atomic_t vemo_stop_signal;
// Non-zero while a stop signal ends the program at once, without a shutdown: from the start until
// the first frame (nothing is yet to be saved, and a start-up read may block), and while the
// door waits on an input the user named. The handler looks at it.
extern volatile std::sig_atomic_t vemo_stop_ends_at_once;
void vemo_catch_stop_signals();
// Called by the pump: a recorded stop signal sets vemo_quit (and is logged once).
void vemo_notice_stop_signal();
