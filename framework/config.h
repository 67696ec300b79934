// Framework settings: config.txt and the command line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "framework/file.h"

struct vemo_config {
    int screen_width, screen_height;
    int window_width, window_height;
    int windowed;
    int sound_volume;
    int music_volume;
    int foreground_sleep_ms;
    int background_sleep_ms;
    int emulate_textinput;
    int read_controllers_in_background;
    int frameless;
    int window_x, window_y;
    int display;
    int mix_buffer_size;
    int windib, opengl_blit;
    int show_fps;
    int compress_pods;
    int large_window;
    int console_mode;
    int rmb_key;
    int fullscreen_method;
    int blit_method;
    int software_blit;
    int preblit_scale;
    int pixel_perfect;
    int draw_rect[4];
    int sessions;
    int timeout;
    int headless;
    int framebuffer;
    int perf_timing;
    char home_path[1024];
    char desktop_path[1024];
    int deferred_dealloc;
    int ext_display;
    int picade;
    int log_system_info;
    int accept_future;
    char config_path[1024];        // the config.txt the settings were read from
    vemo_kept_file config_file;    // the per-user config.txt as it was read: written back only over that
    int map_scancodes[512];
    int map_scancodes_reverse[512];
    int use_wget;
};

// The largest window or screen side a setting may ask for (as large as the largest image the
// framework reads); settings above it are brought down to it, negative ones to 0, the default
// size.
constexpr int VEMO_MAX_WINDOW_SIDE = 16384;

extern vemo_config cconfig;
extern vemo_config cconfig0;

// Path of the file whose presence switches to the Picade defaults; the environment variable
// RUMA7_PICADE_MARKER replaces it, so that tests can point it somewhere harmless.
extern char vemo_picade_marker_path[1024];


void vemo_config_default();
// scanf "%d" without its undefined overflow: values beyond the int range are clamped.
bool vemo_scan_int(const char *&s, int &out);
void vemo_process_arguments();
// config.txt is read only up to this size: one with every setting and many comments holds a few
// KB; a larger one counts as unreadable.
constexpr int64_t VEMO_CONFIG_FILE_MAX = 1 << 20;
// A file of the program's own folder (its config.txt, its sdl_controllers.txt), read whole within
// limit (vemo_load_small_file): a new buffer, or null with errno. One that is there but could not
// be read gets a line in the log with its path and reason: it is never written back, so nothing
// else says it.
vemo_file *vemo_load_program_file(const char *path, int64_t limit);
// Reads the per-user config.txt (cconfig.config_file notes what was found there); only when
// nothing is at its name, the one in the program's folder. A per-user config.txt that is there
// but cannot be read leaves the defaults: the program's copy is not the user's settings. Saying
// so is the application's (once it can show it; config_file.said once it has).
void vemo_config_load();
// Writes the settings back to the per-user config.txt in the program's own form, only over what
// vemo_config_load read there (or where nothing is); otherwise the file is left as it is, said on
// standard error and in the log unless config_file.said.
void vemo_config_save();
// Whether vemo_config_save could write config.txt now: the kept file's rule (read, and not changed
// on disk since) and the door's (a regular file this user may write, in a folder that takes its
// temporary). False with errno the reason. Asks as root too: the door tries, it does not guess.
bool vemo_config_may_save();
// The settings as config.txt holds them: each in its valid range, so that a value that came in
// from a hostile file or option does not go back out.
vemo_config vemo_config_clamped_for_saving(const vemo_config &c);
// Set the application's config.txt handlers of vemo_service (framework/services.h); null: none.
void vemo_set_load_config_func(int (*f)(const char *line));
void vemo_set_save_config_func(void (*f)(vemo_file *f));
extern int vemo_config_loaded;

