// Settings from defaults, the command line and config.txt; config.txt written back at exit.
#include "framework/config.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/file.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/services.h"
#include "framework/sha1.h"
#include "framework/video.h"

vemo_config cconfig;
vemo_config cconfig0;
char vemo_picade_marker_path[1024] = "/boot/config.txt.picade-preinstall";
int vemo_config_loaded;



void vemo_set_load_config_func(int (*f)(const char *line)) {
    vemo_service.load_config_line = f ? f : vemo_services_default.load_config_line;
}
void vemo_set_save_config_func(void (*f)(vemo_file *f)) {
    vemo_service.save_config = f ? f : vemo_services_default.save_config;
}

void vemo_config_default() {
    memset(&cconfig, 0, sizeof cconfig);
    cconfig.sound_volume = 256;
    cconfig.music_volume = 256;
    cconfig.foreground_sleep_ms = 1;
    cconfig.background_sleep_ms = 10;
    cconfig.window_x = -1;
    cconfig.window_y = -1;
    cconfig.display = -1;
    cconfig.mix_buffer_size = 1024;
    cconfig.windib = -1;
    cconfig.fullscreen_method = 1;
    cconfig.pixel_perfect = -1;
    cconfig.timeout = 30;

    // The environment can name another marker file (tests never look at /boot).
    if (const char *marker = getenv("RUMA7_PICADE_MARKER"))
        snprintf(vemo_picade_marker_path, sizeof vemo_picade_marker_path, "%s", marker);
    vemo_file *f = vemo_fopen(vemo_picade_marker_path, "r");
    if (f) {
        vemo_fclose(f);
        vemo_debug("detected picade\n");
        cconfig.picade = 1;
        cconfig.sound_volume = 64;
        cconfig.foreground_sleep_ms = 5;
    }
}

// ---------------------------------------------------------------------------------------------
// Command line

namespace {

enum class opt : int {
    none, log_system_info, display, preblit_scale, ext_display, deferred_dealloc, emulate_textinput,
    background_sleep_ms, perf_timing, timeout, draw_rect, pixel_perfect, desktop, home,
    fullscreen_method, software_blit, mix_buffer_size, music_volume, sound_volume,
    foreground_sleep_ms, frameless, window_y, window_x, windowed, show_fps, height, width,
    // taking effect at once
    framebuffer, headless,
};

struct option_name {
    const char *name;
    opt code;
};

// First match wins, top to bottom.
constexpr option_name option_names[] = {
    {"log_system_info", opt::log_system_info},
    {"display", opt::display},
    {"preblit_scale", opt::preblit_scale},
    {"ext_display", opt::ext_display},
    {"deferred_dealloc", opt::deferred_dealloc},
    {"emulate_textinput", opt::emulate_textinput},
    {"background_sleep_ms", opt::background_sleep_ms},
    {"framebuffer", opt::framebuffer},
    {"perf_timing", opt::perf_timing},
    {"headless", opt::headless},
    {"timeout", opt::timeout},
    {"draw_rect", opt::draw_rect},
    {"pixel_perfect", opt::pixel_perfect},
    {"desktop", opt::desktop},
    {"home", opt::home},
    {"fullscreen_method", opt::fullscreen_method},
    {"software_blit", opt::software_blit},
    {"software_blitter", opt::software_blit},
    {"mix_buffer_size", opt::mix_buffer_size},
    {"music", opt::music_volume},
    {"sound", opt::sound_volume},
    {"music_volume", opt::music_volume},
    {"sound_volume", opt::sound_volume},
    {"foreground_sleep_ms", opt::foreground_sleep_ms},
    {"frameless", opt::frameless},
    {"window_y", opt::window_y},
    {"window_x", opt::window_x},
    {"windowed", opt::windowed},
    {"show_fps", opt::show_fps},
    {"height", opt::height},
    {"width", opt::width},
};

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A window or screen side: 0 (and anything below it) keeps the meaning "the default size", since
// the window code replaces sides below 32; no side exceeds VEMO_MAX_WINDOW_SIDE.
int window_side(int v) { return clampi(v, 0, VEMO_MAX_WINDOW_SIDE); }

} // namespace

// Reads a decimal integer as scanf's "%d" does (blanks first, an optional sign, digits), but
// clamps values beyond the int range instead of leaving them undefined. Advances s past it.
bool vemo_scan_int(const char *&s, int &out) {
    const char *p = s;
    while (isspace(static_cast<unsigned char>(*p))) p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    long long v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++)
        if (v <= INT_MAX) v = v * 10 + (*p - '0');
    if (negative) v = -v;
    out = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
    s = p;
    return true;
}

namespace {

int read_int_or_zero(const char *s) {
    int v = 0;
    vemo_scan_int(s, v);
    return v;
}

void copy_bounded(char *dst, const char *src, size_t cap) { snprintf(dst, cap, "%s", src); }

void apply_option(opt code, const char *arg) {
    int n = read_int_or_zero(arg);
    vemo_config &c = cconfig;
    switch (code) {
    case opt::log_system_info: c.log_system_info = n; break;
    case opt::display: c.display = n; break;
    case opt::preblit_scale: c.preblit_scale = clampi(n, 0, 8); break;
    case opt::ext_display: c.ext_display = n; break;
    case opt::deferred_dealloc: c.deferred_dealloc = n; break;
    case opt::emulate_textinput: c.emulate_textinput = n; break;
    case opt::background_sleep_ms: c.background_sleep_ms = n; break;
    case opt::perf_timing: c.perf_timing = n; break;
    case opt::timeout: c.timeout = clampi(n, 1, 240); break;
    case opt::draw_rect:
        c.draw_rect[0] = c.draw_rect[1] = 0;
        c.draw_rect[2] = c.draw_rect[3] = 4096;
        for (int i = 0; i < 4; i++) {
            if (i > 0 && *arg++ != ',') break;
            if (!vemo_scan_int(arg, c.draw_rect[i])) break;
        }
        break;
    case opt::pixel_perfect: c.pixel_perfect = n; break;
    case opt::desktop: copy_bounded(c.desktop_path, arg, sizeof c.desktop_path); break;
    case opt::home: copy_bounded(c.home_path, arg, sizeof c.home_path); break;
    case opt::fullscreen_method: c.fullscreen_method = n; break;
    case opt::software_blit: c.software_blit = n; break;
    case opt::mix_buffer_size: // 0 turns the device off; other sizes as config.txt takes them
        c.mix_buffer_size = n == 0 || (n >= 512 && n <= 8192) ? n : 1024;
        break;
    case opt::music_volume: c.music_volume = n; break;
    case opt::sound_volume: c.sound_volume = n; break;
    case opt::foreground_sleep_ms: c.foreground_sleep_ms = n; break;
    case opt::frameless: c.frameless = n; break;
    case opt::window_y: c.window_y = n; break;
    case opt::window_x: c.window_x = n; break;
    case opt::windowed: c.windowed = n; break;
    case opt::show_fps: c.show_fps = n; break;
    case opt::height: c.window_height = window_side(n); break;
    case opt::width: c.window_width = window_side(n); break;
    default: break;
    }
}

} // namespace

void vemo_process_arguments() {
    if (vemo_argc < 2 || !vemo_argv) return;
    opt pending = opt::none;
    for (int i = 1; i < vemo_argc; i++) {
        const char *a = vemo_argv[i];
        if (!a) break;
        if (a[0] == '&' || a[0] == '|' || a[0] == '>') break;
        if (a[0] == '-') {
            const char *name = a + 1;
            if (name[0] == 'x') {
                cconfig.headless = 1;
                pending = opt::none;
                continue;
            }
            for (const option_name &o : option_names) {
                if (strncmp(name, o.name, strlen(o.name)) != 0) continue;
                if (o.code == opt::headless) {
                    cconfig.headless = 1;
                    pending = opt::none;
                } else if (o.code == opt::framebuffer) {
                    cconfig.framebuffer = 1;
                    pending = opt::none;
                } else {
                    pending = o.code;
                }
                break;
            }
            continue;
        }
        if (pending != opt::none) apply_option(pending, a);
        pending = opt::none;
    }
}

// ---------------------------------------------------------------------------------------------
// config.txt

namespace {

enum class key : int {
    video_mode, window_size, screen_size, windowed, foreground_sleep_ms, background_sleep_ms,
    sound_volume, music_volume, mix_buffer_size, windib, opengl_blit, show_fps, large_window,
    frameless, window_position, sessions, rmb_key, desktop_path, fullscreen_method, blit_method,
    read_controllers_in_background, map_scancodes, use_wget,
};

struct config_key {
    const char *name;
    key k;
    int offset; // characters skipped after the key before the value is read
};

constexpr config_key config_keys[] = {
    {"video_mode", key::video_mode, 0},
    {"window_size", key::window_size, 0},
    {"screen_size", key::screen_size, 0},
    {"windowed", key::windowed, 0},
    {"foreground_sleep_ms", key::foreground_sleep_ms, 0},
    {"background_sleep_ms", key::background_sleep_ms, 0},
    {"sound_volume", key::sound_volume, 0},
    {"music_volume", key::music_volume, 0},
    {"mix_buffer_size", key::mix_buffer_size, 0},
    {"windib", key::windib, 0},
    {"opengl_blit", key::opengl_blit, 0},
    {"show_fps", key::show_fps, 0},
    {"large_window", key::large_window, 0},
    {"frameless", key::frameless, 0},
    {"window_position", key::window_position, 0},
    {"sessions", key::sessions, 1},
    {"rmb_key", key::rmb_key, 1},
    {"desktop_path", key::desktop_path, 0},
    {"fullscreen_method", key::fullscreen_method, 0},
    {"blit_method", key::blit_method, 0},
    {"read_controllers_in_background", key::read_controllers_in_background, 0},
    {"map_scancodes", key::map_scancodes, 0},
    {"use_wget", key::use_wget, 0},
};

// Reads " %d" into v; a malformed value leaves v as it was.
void read1(const char *s, int &v) { vemo_scan_int(s, v); }

void read2(const char *s, int &v, int &w) {
    if (vemo_scan_int(s, v)) vemo_scan_int(s, w);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void read_desktop_path(const char *value) {
    char *out = cconfig.desktop_path;
    out[0] = 0;
    if (*value == 0) return;
    value++; // the one character after the key
    while (is_blank(*value)) value++;
    size_t n = 0;
    const size_t cap = sizeof cconfig.desktop_path - 2; // room for a final '/' and the terminator
    for (; *value && n < cap; value++) {
        unsigned char c = static_cast<unsigned char>(*value);
        if (c < 32) continue;
        if (c == '\\') c = '/';
        if (c == '/' && n > 0 && out[n - 1] == '/') continue;
        out[n++] = static_cast<char>(c);
    }
    while (n > 0 && is_blank(out[n - 1])) n--;
    if (n > 0 && out[n - 1] != '/') out[n++] = '/';
    out[n] = 0;
}

// The desktop path as config.txt can hold it: a path that a line cannot carry whole (longer than a
// line the loader reads, or holding a line break or another control character, as a -desktop
// option may) would be cut, or its rest read as settings at the next start. Such a path is not
// kept: the next start takes the default.
const char *desktop_path_to_save(const char *path) {
    const size_t room = 254 - strlen("desktop_path ");
    size_t n = 0;
    for (; path[n]; n++)
        if (static_cast<unsigned char>(path[n]) < 32 || n >= room) {
            vemo_debug("config.txt: the desktop path cannot be kept on one line and is not saved\n");
            return "";
        }
    return path;
}

void read_map_scancodes(const char *s) {
    while (is_blank(*s)) s++;
    while (*s >= '0' && *s <= '9') {
        int a = 0, b = 0;
        const char *p = s;
        if (vemo_scan_int(p, a) && *p++ == '=' && vemo_scan_int(p, b) && a >= 0 && a <= 511 && b >= 1 &&
            b <= 511)
            cconfig.map_scancodes[a] = b;
        const char *comma = strchr(s, ',');
        if (!comma) break;
        s = comma + 1;
    }
    for (int a = 0; a < 512; a++) {
        int b = cconfig.map_scancodes[a];
        if (b > 0 && b < 512) cconfig.map_scancodes_reverse[b] = a;
    }
}

void apply_config_line(const config_key &ck, const char *line) {
    size_t len = strlen(line), at = strlen(ck.name) + ck.offset;
    const char *v = line + (at <= len ? at : len);
    vemo_config &c = cconfig;
    switch (ck.k) {
    case key::video_mode:
        read2(v, c.window_width, c.window_height);
        read2(v, c.screen_width, c.screen_height);
        break;
    case key::window_size: read2(v, c.window_width, c.window_height); break;
    case key::screen_size: read2(v, c.screen_width, c.screen_height); break;
    case key::windowed: read1(v, c.windowed); break;
    case key::foreground_sleep_ms: read1(v, c.foreground_sleep_ms); break;
    case key::background_sleep_ms: read1(v, c.background_sleep_ms); break;
    case key::sound_volume: read1(v, c.sound_volume); break;
    case key::music_volume: read1(v, c.music_volume); break;
    case key::mix_buffer_size: read1(v, c.mix_buffer_size); break;
    case key::windib: read1(v, c.windib); break;
    case key::opengl_blit: read1(v, c.opengl_blit); break;
    case key::show_fps: read1(v, c.show_fps); break;
    case key::large_window: read1(v, c.large_window); break;
    case key::frameless: read1(v, c.frameless); break;
    case key::window_position:
        read2(v, c.window_x, c.window_y);
        vemo_debugf("new window position: %d, %d\n", c.window_x, c.window_y);
        break;
    case key::sessions: read1(v, c.sessions); break;
    case key::rmb_key: read1(v, c.rmb_key); break;
    case key::desktop_path: read_desktop_path(line + strlen(ck.name)); break;
    case key::fullscreen_method: read1(v, c.fullscreen_method); break;
    case key::blit_method:
        read1(v, c.blit_method);
        if (c.blit_method == 1) c.software_blit = 1;
        if (c.blit_method == 2) c.software_blit = 0;
        break;
    case key::read_controllers_in_background: read1(v, c.read_controllers_in_background); break;
    case key::map_scancodes: read_map_scancodes(v); break;
    case key::use_wget: read1(v, c.use_wget); break;
    }
}

// SHA-1 of a whole host file into out (41 characters); empty when it cannot be read.
void sha1_of_file(const char *path, char *out) {
    out[0] = 0;
    vemo_file *f = vemo_load_file(path);
    if (!f) return;
    vemo_sha1(f->data, f->size, out);
    vemo_fclose(f);
}

} // namespace

void vemo_config_load() {
    if (vemo_config_loaded) return;
    cconfig.config_path[0] = 0;
    cconfig.config_sha1[0] = 0;

    char path[1024];
    vemo_prefix_with_appdata_path("config.txt", path);
    vemo_file *f = vemo_fopen(path, "r");
    if (!f) {
        vemo_prefix_with_program_path("config.txt", path);
        f = vemo_fopen(path, "r");
    }
    if (!f) return;

    vemo_config_loaded = 1;
    copy_bounded(cconfig.config_path, path, sizeof cconfig.config_path);
    vemo_debug("Found config.txt\n");
    vemo_debug(">\n");

    char line[256];
    int logged = 0;
    while (vemo_fgets_sensitive(line, 255, f)) {
        if (line[0] != '/' && line[0] != 0) {
            vemo_debugf("%02d %s\n", ++logged, line);
        }
        const config_key *match = nullptr;
        for (const config_key &ck : config_keys) {
            if (strncmp(line, ck.name, strlen(ck.name)) == 0) {
                match = &ck;
                break;
            }
        }
        if (match)
            apply_config_line(*match, line);
        else
            vemo_service.load_config_line(line);
    }
    vemo_debug("<\n");

    cconfig.music_volume = clampi(cconfig.music_volume, 0, 256);
    cconfig.sound_volume = clampi(cconfig.sound_volume, 0, 256);
    if (cconfig.mix_buffer_size < 512 || cconfig.mix_buffer_size > 8192) cconfig.mix_buffer_size = 1024;
    cconfig.background_sleep_ms = clampi(cconfig.background_sleep_ms, 0, 200);
    cconfig.foreground_sleep_ms = clampi(cconfig.foreground_sleep_ms, 0, 200);
    cconfig.window_width = window_side(cconfig.window_width);
    cconfig.window_height = window_side(cconfig.window_height);
    cconfig.screen_width = window_side(cconfig.screen_width);
    cconfig.screen_height = window_side(cconfig.screen_height);
    vemo_fclose(f);

    sha1_of_file(cconfig.config_path, cconfig.config_sha1);
}

namespace {

void write_text(vemo_file *f, const char *text) { vemo_fwrite(text, 1, static_cast<int>(strlen(text)), f); }

void write_fmt(vemo_file *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
void write_fmt(vemo_file *f, const char *format, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    vemo_fwrite(buf, 1, n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf) - 1, f);
}

} // namespace

namespace {

// The longest config.txt line the loader reads whole.
constexpr size_t LINE_MAX_READ = 254;
constexpr int WINDOW_POSITION_LIMIT = 4 * VEMO_MAX_WINDOW_SIDE;

} // namespace

vemo_config vemo_config_clamped_for_saving(const vemo_config &in) {
    vemo_config c = in;
    c.window_width = window_side(c.window_width);
    c.window_height = window_side(c.window_height);
    c.screen_width = window_side(c.screen_width);
    c.screen_height = window_side(c.screen_height);
    c.show_fps = clampi(c.show_fps, 0, 1);
    c.windowed = clampi(c.windowed, 0, 1);
    c.window_x = clampi(c.window_x, -WINDOW_POSITION_LIMIT, WINDOW_POSITION_LIMIT);
    c.window_y = clampi(c.window_y, -WINDOW_POSITION_LIMIT, WINDOW_POSITION_LIMIT);
    c.frameless = clampi(c.frameless, 0, 1);
    c.fullscreen_method = clampi(c.fullscreen_method, 0, 2);
    c.blit_method = clampi(c.blit_method, 0, 2);
    c.foreground_sleep_ms = clampi(c.foreground_sleep_ms, 0, 200);
    c.background_sleep_ms = clampi(c.background_sleep_ms, 0, 200);
    c.sessions = clampi(c.sessions, 0, INT_MAX);
    c.rmb_key = clampi(c.rmb_key, 0, 511);
    c.read_controllers_in_background = clampi(c.read_controllers_in_background, 0, 1);
    c.sound_volume = clampi(c.sound_volume, 0, 256);
    c.music_volume = clampi(c.music_volume, 0, 256);
    if (c.mix_buffer_size < 512 || c.mix_buffer_size > 8192) c.mix_buffer_size = 1024;
    c.use_wget = clampi(c.use_wget, 0, 1);
    return c;
}

namespace {

// The map_scancodes line; empty (and logged) when the loader could not read it back whole.
std::string scancode_map_line(const vemo_config &c) {
    std::string line = "map_scancodes ";
    for (int a = 0; a < 512; a++) {
        const int b = c.map_scancodes[a];
        if (b >= 1 && b <= 511) line += std::to_string(a) + "=" + std::to_string(b) + ",";
    }
    if (line.size() > LINE_MAX_READ) {
        vemo_debug("config.txt: the scancode map is too long for one line and is not saved\n");
        return "map_scancodes ";
    }
    return line;
}

} // namespace

void vemo_config_save() {
    char path[1024];
    vemo_prefix_with_appdata_path("config.txt", path);

    char now_sha1[41];
    sha1_of_file(path, now_sha1);
    if (now_sha1[0] && cconfig.config_sha1[0] && strncmp(now_sha1, cconfig.config_sha1, 40) != 0) return;

    // The file is built in memory and written whole through a temporary: a failed write leaves
    // the old config.txt as it was.
    vemo_file *f = vemo_create_buffer(8192);
    if (!f) return;
    cconfig.windowed = vemo_get_windowed();

    const vemo_config c = vemo_config_clamped_for_saving(cconfig), c0 = vemo_config_clamped_for_saving(cconfig0);
    const char *title = vemo_state.app_title;
    write_text(f, "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n");
    write_fmt(f, "// Configuration for %s\n// \n", title);
    write_text(f, "// config.txt is read on startup and saved on exit.\n");
    write_text(f, "// To generate the default config.txt, delete this file.\n// \n");
    write_text(f, "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n");
    write_text(f, "\n\n// :: Video Settings\n\n");
    write_fmt(f, "window_size %d %d // window width, height\n", c0.window_width, c0.window_height);
    write_fmt(f, "screen_size %d %d // screen width, height (stretched to window) \n", c0.screen_width,
              c0.screen_height);
    write_fmt(f, "show_fps %d // Draw frames per second in the corner\n", c0.show_fps);
    write_text(f, "\n\n// :: Window Settings\n\n");
    write_fmt(f, "windowed %d // 1 to start up in windowed mode\n", c.windowed);
    write_fmt(f,
              "window_position %d %d // x and y position of window (-1, -1 to let the window manager "
              "decide)\n",
              c.window_x, c.window_y);
    write_fmt(f, "frameless %d // 1 to use a window with no frame\n", c0.frameless);
    write_fmt(f,
              "fullscreen_method %d // 0 maximized window (linux)  1 borderless desktop-sized window  2 "
              "hardware fullscreen (warning: erratic behaviour under some drivers)\n",
              c.fullscreen_method);
    write_fmt(f,
              "blit_method %d  // 0 auto  1 software (slower but sometimes more reliable)  2 hardware (can "
              "do filtered scaling) \n\n",
              c0.blit_method);
    write_text(f, "\n\n// :: System Settings\n\n");
    write_fmt(f,
              "foreground_sleep_ms %d // number of milliseconds to sleep each frame. Try 10 to conserve "
              "battery power\n\n",
              c0.foreground_sleep_ms);
    write_fmt(f,
              "background_sleep_ms %d // number of milliseconds to sleep each frame when running in the "
              "background\n\n",
              c0.background_sleep_ms);
    write_fmt(f, "sessions %d // number of times program has been run\n\n", c.sessions);
    write_text(f, "// (scancode) hold this key down and left-click to simulate right-click\n");
    write_fmt(f, "rmb_key %d // 0 for none  226 for LALT\n\n", c0.rmb_key);
    write_text(f, "// Desktop for saving screenshots etc. Defaults to $HOME/Desktop\n");
    write_fmt(f, "desktop_path %s\n\n", desktop_path_to_save(c0.desktop_path));
    write_text(f, "// 1 to allow controller input even when application is in background\n");
    write_fmt(f, "read_controllers_in_background %d\n\n", c.read_controllers_in_background);
    write_text(f, "\n\n// :: Audio Settings (use \"volume\" for RUMA-7)\n\n");
    write_fmt(f, "sound_volume %d // 0..256\n", c.sound_volume);
    write_fmt(f, "music_volume %d // 0..256\n", c.music_volume);
    write_text(f, "\n\n// :: usually 1024. Try 2048 if you get choppy sound\n\n");
    write_fmt(f, "mix_buffer_size %d\n", c.mix_buffer_size);
    write_text(f, "\n\n// :: map scancodes. Format: 44=47,80=89,..  (scancode a, scancode b -- when press a, "
                  "generates b)\n");
    write_text(f, "// run the program with -scancodes to determine which scancodes to use\n");
    write_text(f, scancode_map_line(c).c_str());
    write_text(f, "\n");
    write_fmt(f,
              "\n\nuse_wget %d // (Linux) 1 to use wget for downloads instead of libcurl (must be "
              "installed)\n\n",
              c0.use_wget);
    write_fmt(f, "\n\n// :: %s \n\n", title);

    vemo_service.save_config(f);
    if (vemo_replace_file(path, f->data, size_t(f->size > 0 ? f->size : 0)) != 0)
        vemo_debug("config.txt was not saved\n");
    vemo_fclose(f);
}
