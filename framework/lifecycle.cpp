// The framework's start-up, shutdown and fatal errors, and its timers and titles.
#include "framework/lifecycle.h"

#include <SDL.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/config.h"
#include "framework/file.h"
#include "framework/fixmath.h"
#include "framework/log.h"
#include "framework/services.h"
#include "framework/gui.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/standard_streams.h"
#include "framework/text.h"
#include "framework/video.h"

vemo_state_record vemo_state;

int vemo_argc;
char **vemo_argv;
char vemo_argv0[512];
char app_title_pending[256] = "vemo";
int vemo_inited;
int vemo_console;
int vemo_quit;
int skip_frame;
int vemo_processing_gui;
int vemo_last_mouse_x, vemo_last_mouse_y;
int vemo_start_time;
int vemo_items_created;
int frame_start_t;
int smoothed_fps = 60 << 16;
int stage_samples[4], stage_ms[4], stage_max_ms[4];
int perf_timing_frame;

static timespec timer_start_ts;

static void copy_text(char *dst, const char *src, size_t cap) { snprintf(dst, cap, "%s", src ? src : ""); }

void vemo_set_application_title(const char *title) {
    copy_text(vemo_state.app_title, title, sizeof vemo_state.app_title);
    copy_text(app_title_pending, title, sizeof app_title_pending);
}

void vemo_set_window_title(const char *title) {
    if (!title) {
        vemo_state.window_title = nullptr;
        return;
    }
    copy_text(vemo_state.window_title_buffer, title, sizeof vemo_state.window_title_buffer);
    vemo_state.window_title = vemo_state.window_title_buffer;
    if (SDL_Window *w = SDL_GetKeyboardFocus()) SDL_SetWindowTitle(w, vemo_state.window_title);
}

void vemo_set_paused(int paused) { vemo_state.paused = paused; }
void vemo_skip_frame() { skip_frame = 1; }
void vemo_console_program() { vemo_console = 1; }
void vemo_set_argv0(const char *text) { copy_text(vemo_argv0, text, sizeof vemo_argv0); }

void vemo_timer_start() { clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &timer_start_ts); }

long long vemo_timer_end() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (now.tv_sec - timer_start_ts.tv_sec) * 1000000000LL + (now.tv_nsec - timer_start_ts.tv_nsec);
}

void vemo_reset_timer() { vemo_start_time = vemo_get_time(); }

// Differences of host milliseconds, wrapping like the 32-bit tick counter itself.
static int ms_between(int start, int end) {
    return static_cast<int>(static_cast<uint32_t>(end) - static_cast<uint32_t>(start));
}

int vemo_get_elapsed_time() {
    int d = ms_between(vemo_start_time, vemo_get_time());
    if (d < 0) {
        vemo_reset_timer();
        return 0;
    }
    return d;
}

void vemo_register_frame_start_for_fps() { frame_start_t = vemo_get_time(); }

void vemo_register_wait_for_fps(int ms) {
    if (ms > 0) frame_start_t = static_cast<int>(static_cast<uint32_t>(frame_start_t) + static_cast<uint32_t>(ms));
}

void vemo_register_frame_end_for_fps() {
    int now = vemo_get_time();
    int elapsed = ms_between(frame_start_t, now);
    frame_start_t = now;
    smoothed_fps = elapsed > 0 ? (1000 / (elapsed < 1000 ? elapsed : 1000)) << 16 : 1000 << 16;
}

int vemo_get_fps() { return static_cast<int16_t>(static_cast<uint32_t>(smoothed_fps) >> 16); }

// Starts SDL with the subsystems the settings ask for.
static void vemo_system_init() {
    SDL_SetHint("SDL_VIDEO_ALLOW_SCREENSAVER", "1");
    // Stop signals are the framework's own (vemo_catch_stop_signals): SDL's would only queue a
    // quit event, which a headless pump never reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (cconfig.read_controllers_in_background) SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    Uint32 flags;
    if (cconfig.headless) {
        vemo_debug(" running in headless mode\n");
        flags = 0;
    } else if (cconfig.framebuffer) {
        vemo_debug(" running in framebuffer mode\n");
        flags = SDL_INIT_EVERYTHING & ~SDL_INIT_VIDEO;
    } else {
        flags = SDL_INIT_EVERYTHING;
    }
    if (SDL_Init(flags) != 0) vemo_fatal_error("Unable to initialize SDL");

    SDL_version linked;
    SDL_GetVersion(&linked);
    vemo_debugf("Compiled against SDL version: %d.%d.%d\n", 2, 0, 14);
    vemo_debugf("Linked against SDL version:   %d.%d.%d\n", linked.major, linked.minor, linked.patch);
    if (cconfig.headless) return;

    if (cconfig.log_system_info) {
        log_system_info();
    } else {
        const char *driver = SDL_GetCurrentVideoDriver();
        vemo_debugf("Current video driver: %s\n", driver ? driver : "(null)");
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver && strcmp(driver, "x11") == 0) {
        cconfig.software_blit = 1;
        cconfig.pixel_perfect = 1;
    }
}

// The 32-bit builds shut the video subsystem down; the 64-bit build leaves it to the process end.
static void vemo_system_exit() {
    if constexpr (sizeof(void *) == 4) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// True when this SDL build has a video driver of that name.
static bool have_video_driver(const char *name) {
    for (int i = 0; i < SDL_GetNumVideoDrivers(); i++)
        if (strcmp(SDL_GetVideoDriver(i), name) == 0) return true;
    return false;
}

// The per-user folder is made before anything is written. Without HOME and without -home there is
// none: the working folder would take its place and the user's own config.txt and log.txt there
// would be overwritten. A folder that cannot be made or written would lose the settings, the log
// and what carts save without a word. Either way the program stops here, before any cart runs.
static void require_user_folder() {
    const char *home = getenv("HOME");
    if (!(home && home[0]) && !(cconfig.home_path[0] && cconfig.home_path[0] != ' ')) {
        vemo_printf_stderr("%s: HOME is not set and no -home folder was given: no folder for config.txt and log.txt\n",
                           vemo_state.app_title);
        exit(1);
    }
    char folder[1024];
    const int error = vemo_make_user_folder(folder);
    if (error == 0) return;
    // A HOME too long for the path buffers made no folder: the message names it whole.
    const std::string named = folder[0] ? std::string(folder)
                                        : std::string(home ? home : "") + "/.tannerlode/" + vemo_state.app_title;
    vemo_printf_stderr("%s: cannot use %s as the per-user folder: %s\n", vemo_state.app_title, named.c_str(),
                       strerror(error));
    exit(1);
}

int vemo_init() {
    if (vemo_inited) return 0;
    vemo_items_created = 0;
    memset(&vemo_state, 0, sizeof vemo_state);
    copy_text(vemo_state.app_title, app_title_pending, sizeof vemo_state.app_title);
    copy_text(vemo_state.window_title_buffer, app_title_pending, sizeof vemo_state.window_title_buffer);
    vemo_state.window_title = vemo_state.window_title_buffer;

    vemo_config_default();
    vemo_process_arguments();
    require_user_folder();

    vemo_log_open();
    vemo_debug(">vemo_init\n");
    vemo_debugf("platform: %s\n", "Linux");
    char user_folder[1024];
    vemo_prefix_with_appdata_path("", user_folder);
    vemo_remove_stale_temporaries(user_folder);

    vemo_config_load();
    cconfig0 = cconfig;
    vemo_process_arguments();

    if (cconfig.pixel_perfect == 0) {
        vemo_debug("forcing driver to rpi for pixel_perfect:0\n");
        // Only where this SDL has that driver: elsewhere the request would stop SDL from starting.
        if (have_video_driver("rpi")) setenv("SDL_VIDEODRIVER", "rpi", 0);
    }

    if (!vemo_console) {
        vemo_debug("vemo_system_init\n");
        vemo_system_init();
        vemo_debug("vemo_reset_timer\n");
        vemo_start_time = vemo_get_time();
        vemo_debug("vemo_gui_init\n");
        vemo_gui_init();
        vemo_debug("vemo_keys_init\n");
        vemo_keys_init();
        vemo_debug("vemo_text_init\n");
        vemo_text_init();
        vemo_debug("vemo_video_init\n");
        vemo_video_init();
        vemo_debug("vemo_mouse_init\n");
        vemo_mouse_init();
        vemo_debug("vemo_joystick_init\n");
        vemo_joystick_init();
    }

    vemo_srand(0);
    // The count comes from config.txt, so it may already be the largest int: wrap.
    cconfig.sessions = static_cast<int>(static_cast<unsigned>(cconfig.sessions) + 1u);
    vemo_debug("<ok\n");
    vemo_inited = 1;
    return 0;
}

// The shutdown steps shared by vemo_exit and vemo_restart.
static void shutdown_steps() {
    vemo_debug(">vemo_exit\n");
    vemo_debug("cmusic_stop\n");
    vemo_service.music_stop(nullptr, 0);
    vemo_sound_exit_plat(); // the audio callback stops before the application frees what it plays
    vemo_debug("vemo_main_exit\n");
    vemo_service.main_exit();
    vemo_debug("vemo_config_save\n");
    vemo_config_save();
    vemo_debug("vemo_sound_exit\n");
    vemo_service.sound_exit();
    vemo_debug("vemo_video_exit\n");
    vemo_video_exit();
    vemo_debug("vemo_joystick_exit\n");
    vemo_joystick_exit();
    vemo_debug("vemo_system_exit\n");
    if (!vemo_console) {
        vemo_text_exit();
        vemo_keys_exit();
        vemo_gui_exit();
        vemo_system_exit();
    }
    vemo_debugf("vemo_items_created: %d\n", vemo_items_created);
    vemo_debug("<ok\n");
    vemo_log_close();
}

int vemo_exit() {
    if (!vemo_inited || vemo_state.scancode_viewer) return 0;
    vemo_inited = 0;
    shutdown_steps();
    return 0;
}

void vemo_restart() {
    if (!vemo_inited || vemo_state.scancode_viewer) return;
    vemo_inited = 0;
    shutdown_steps();
    vemo_service.main_init(vemo_argc, vemo_argv);
}

[[noreturn]] void vemo_fatal_error(const char *message) {
    const char *sdl_error = SDL_GetError();
    if (sdl_error && sdl_error[0]) {
        vemo_printf_stdout("SDL Error: %s\n", sdl_error);
        SDL_ClearError();
    }
    vemo_printf_stdout("\n\n** FATAL ERROR: %s\n\n", message);
    vemo_debugf("\n\n** FATAL ERROR: %s\n\n", message);
    vemo_exit();
    exit(1); // a fatal error is a failure, whatever its cause
}
