// Framework settings: config.txt, the command line and the log.
#pragma once

#include <cstdio>

struct vemo_file;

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
    char config_path[1024];
    char config_sha1[41];
    int map_scancodes[512];
    int map_scancodes_reverse[512];
    int use_wget;
};

extern vemo_config cconfig;
extern vemo_config cconfig0;

// Path of the file whose presence switches to the Picade defaults; the environment variable
// RUMA7_PICADE_MARKER replaces it, so that tests can point it somewhere harmless.
extern char vemo_picade_marker_path[1024];

using vemo_load_config_fn = int (*)(const char *line);
using vemo_save_config_fn = void (*)(vemo_file *f);

void vemo_config_default();
// scanf "%d" without its undefined overflow: values beyond the int range are clamped.
bool vemo_scan_int(const char *&s, int &out);
void vemo_process_arguments();
void vemo_config_load();
void vemo_config_save();
void vemo_set_load_config_func(vemo_load_config_fn f);
void vemo_set_save_config_func(vemo_save_config_fn f);
extern int vemo_config_loaded;

// The log: log.txt in the per-user data folder.
extern char vemo_debug_string[4096];
extern char global_str[4096];
void vemo_debug(const char *text);
// printf-style convenience over vemo_debug_string.
void vemo_debugf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vemo_log_open();
void vemo_log_close();
void log_system_info();
