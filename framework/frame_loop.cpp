// The framework's entry and the host frame loop.
#include <signal.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "framework/config.h"
#include "framework/file.h"
#include "framework/gui.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/scancode_viewer.h"
#include "framework/services.h"
#include "framework/standard_streams.h"
#include "framework/video.h"

volatile std::sig_atomic_t vemo_stop_signal;
volatile std::sig_atomic_t vemo_stop_ends_at_once;

namespace {

// The frame loop and the slices look at the flag; start-up and a wait on an input the user named
// cannot, so the signal ends the program there as it would have without a handler.
void record_stop_signal(int sig) {
    vemo_stop_signal = sig;
    if (vemo_stop_ends_at_once) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

} // namespace

void vemo_catch_stop_signals() {
    vemo_ignore_file_size_signal();
    // A reader of standard output that went away fails the write (the door says so);
    // the program runs on and saves at its end.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction a {};
        a.sa_handler = record_stop_signal;
        sigemptyset(&a.sa_mask);
        // No SA_RESTART: a host call that waits (a write to a full terminal or socket at standard
        // output) ends with EINTR, and the pump looks at the flag. Only a stop brings EINTR; the
        // door's own loops go on after it, and files on disk do not wait.
        a.sa_flags = 0;
        sigaction(sig, &a, nullptr);
    }
}

void vemo_notice_stop_signal() {
    const int sig = vemo_stop_signal;
    if (!sig || vemo_quit) return;
    vemo_debugf("signal %d: quitting\n", sig);
    vemo_quit = 1;
}

int vemo_handle_messages() {
    int result = vemo_handle_system_messages();
    if (!vemo_processing_gui) {
        vemo_processing_gui = 1;
        vemo_process_gui();
        vemo_processing_gui = 0;
    }
    vemo_get_mouse(&vemo_last_mouse_x, &vemo_last_mouse_y, nullptr);
    vemo_service.update_music_fading();
    return result;
}

static void record_stage(int k) {
    long long n = vemo_timer_end();
    if (n > INT_MAX) n = INT_MAX;
    stage_samples[k]++;
    stage_ms[k] = static_cast<int>(static_cast<unsigned>(stage_ms[k]) + static_cast<unsigned>(n / 1000));
    if (n > stage_max_ms[k]) stage_max_ms[k] = static_cast<int>(n);
    vemo_timer_start();
}

static void print_perf_report() {
    char line[200];
    int n = snprintf(line, sizeof line, "[vemo]");
    for (int k = 0; k < 4; k++) {
        double avg = stage_ms[k] / (1000.0 * (stage_samples[k] < 1 ? 1 : stage_samples[k]));
        n += snprintf(line + n, sizeof line - size_t(n), " %6.3f[%6.3f]", avg, stage_max_ms[k] / 1000000.0);
    }
    vemo_printf_stdout("%s   %d/%d\n", line, stage_samples[1], stage_samples[0]);
    memset(stage_samples, 0, sizeof stage_samples);
    memset(stage_ms, 0, sizeof stage_ms);
    memset(stage_max_ms, 0, sizeof stage_max_ms);
}

void vemo_frame() {
    const bool perf = cconfig.perf_timing > 0;
    vemo_register_frame_start_for_fps();
    if (perf) vemo_timer_start();
    vemo_handle_messages();
    if (perf) record_stage(0);
    skip_frame = 0;
    vemo_service.main_update();
    if (!skip_frame) {
        if (perf) record_stage(1);
        vemo_service.main_draw();
        if (perf) record_stage(2);
        if (!cconfig.headless) vemo_blit_back_page();
        if (perf) record_stage(3);
        vemo_register_frame_end_for_fps();
    }
    if (perf && ++perf_timing_frame % cconfig.perf_timing == 0) print_perf_report();
}

int vemo_main(int argc, char **argv) {
    vemo_standard_streams_open();
    vemo_set_argv0(argc > 0 ? argv[0] : "");
    vemo_argc = argc;
    vemo_argv = argv;
    vemo_catch_stop_signals();
    if (argc >= 2 && argv[1] && strcmp(argv[1], "-scancodes") == 0) do_scancode_tester();
    // Until the first frame nothing is yet to be saved: a stop signal ends the start at once, even
    // in a read that blocks. One that came before is acted on here.
    vemo_stop_ends_at_once = 1;
    if (const int sig = vemo_stop_signal) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    vemo_service.main_init(argc, argv);
    vemo_quit = 0;
    vemo_stop_ends_at_once = 0; // the first frame begins: a stop from here on quits through the loop
    vemo_debug("first frame\n");
    while (!vemo_quit) vemo_frame();
    vemo_exit();
    return 0;
}
