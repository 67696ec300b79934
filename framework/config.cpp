// Settings from defaults, the command line and config.txt; config.txt written back at exit.
#include "framework/config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/file.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "framework/services.h"
#include "framework/sha1.h"
#include "framework/standard_streams.h"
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

namespace {
void config_keys_default(vemo_config &c); // from the key table below
}

void vemo_config_default() {
    memset(&cconfig, 0, sizeof cconfig);
    config_keys_default(cconfig);
    // Settings that only the command line sets.
    cconfig.display = -1;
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

// A folder option too long for the path buffers stops the program: cut, it would name another
// folder.
void copy_folder_option(const char *option, char *dst, const char *src, size_t cap) {
    if (strlen(src) > VEMO_FOLDER_MAX || strlen(src) >= cap) {
        vemo_printf_stderr("%s: %s %s: %s\n", vemo_state.app_title, option, src, strerror(ENAMETOOLONG));
        exit(1);
    }
    snprintf(dst, cap, "%s", src);
}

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
    case opt::desktop: copy_folder_option("-desktop", c.desktop_path, arg, sizeof c.desktop_path); break;
    case opt::home: copy_folder_option("-home", c.home_path, arg, sizeof c.home_path); break;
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

enum class key_type : uint8_t {
    number,       // one whole number
    pair,         // two whole numbers: field and second
    video_mode,   // window width and height, then screen width and height; read, never written
    path,         // the desktop folder, tidied when read
    scancode_map, // "a=b," entries: pressing scancode a gives scancode b
};

// What becomes of a value outside lo..hi: the nearest end of the range, or the default.
enum class out_of_range : uint8_t { clamp, to_default };

struct config_key {
    const char *name;
    key_type type;
    int vemo_config::*field = nullptr;
    int vemo_config::*second = nullptr;
    int lo = INT_MIN, hi = INT_MAX; // the range config.txt keeps
    out_of_range rule = out_of_range::clamp;
    int initial = 0;              // default of each field
    int skip = 0;                 // characters after the key that come before the value
    bool clamp_on_load = false;   // brought into its range once config.txt is read
    bool from_snapshot = false;   // written as config.txt set it (cconfig0), not as it is now
    const char *before = nullptr; // written before the line; null: the key is never written
    const char *after = "\n";     // written after the value
    void (*after_read)(vemo_config &c) = nullptr;
};

void log_window_position(vemo_config &c) {
    vemo_debugf("new window position: %d, %d\n", c.window_x, c.window_y);
}

void follow_blit_method(vemo_config &c) {
    if (c.blit_method == 1) c.software_blit = 1;
    if (c.blit_method == 2) c.software_blit = 0;
}

constexpr int WINDOW_POSITION_LIMIT = 4 * VEMO_MAX_WINDOW_SIDE;

using enum key_type;

// One row per key, in the order config.txt holds them; the keys never written come last. A
// window or screen side of 0 means the default size (the window code replaces sides below 32).
constexpr config_key config_keys[] = {
    {.name = "window_size", .type = pair, .field = &vemo_config::window_width,
     .second = &vemo_config::window_height, .lo = 0, .hi = VEMO_MAX_WINDOW_SIDE, .clamp_on_load = true,
     .from_snapshot = true, .before = "\n\n// :: Video Settings\n\n", .after = " // window width, height\n"},
    {.name = "screen_size", .type = pair, .field = &vemo_config::screen_width,
     .second = &vemo_config::screen_height, .lo = 0, .hi = VEMO_MAX_WINDOW_SIDE, .clamp_on_load = true,
     .from_snapshot = true, .before = "", .after = " // screen width, height (stretched to window) \n"},
    {.name = "show_fps", .type = number, .field = &vemo_config::show_fps, .lo = 0, .hi = 1, .from_snapshot = true,
     .before = "", .after = " // Draw frames per second in the corner\n"},
    {.name = "windowed", .type = number, .field = &vemo_config::windowed, .lo = 0, .hi = 1,
     .before = "\n\n// :: Window Settings\n\n", .after = " // 1 to start up in windowed mode\n"},
    {.name = "window_position", .type = pair, .field = &vemo_config::window_x, .second = &vemo_config::window_y,
     .lo = -WINDOW_POSITION_LIMIT, .hi = WINDOW_POSITION_LIMIT, .initial = -1, .before = "",
     .after = " // x and y position of window (-1, -1 to let the window manager decide)\n",
     .after_read = log_window_position},
    {.name = "frameless", .type = number, .field = &vemo_config::frameless, .lo = 0, .hi = 1,
     .from_snapshot = true, .before = "", .after = " // 1 to use a window with no frame\n"},
    {.name = "fullscreen_method", .type = number, .field = &vemo_config::fullscreen_method, .lo = 0, .hi = 2,
     .initial = 1, .before = "",
     .after = " // 0 maximized window (linux)  1 borderless desktop-sized window  2 hardware fullscreen "
              "(warning: erratic behaviour under some drivers)\n"},
    {.name = "blit_method", .type = number, .field = &vemo_config::blit_method, .lo = 0, .hi = 2,
     .from_snapshot = true, .before = "",
     .after = "  // 0 auto  1 software (slower but sometimes more reliable)  2 hardware (can do filtered "
              "scaling) \n\n",
     .after_read = follow_blit_method},
    {.name = "foreground_sleep_ms", .type = number, .field = &vemo_config::foreground_sleep_ms, .lo = 0,
     .hi = 200, .initial = 1, .clamp_on_load = true, .from_snapshot = true,
     .before = "\n\n// :: System Settings\n\n",
     .after = " // number of milliseconds to sleep each frame. Try 10 to conserve battery power\n\n"},
    {.name = "background_sleep_ms", .type = number, .field = &vemo_config::background_sleep_ms, .lo = 0,
     .hi = 200, .initial = 10, .clamp_on_load = true, .from_snapshot = true, .before = "",
     .after = " // number of milliseconds to sleep each frame when running in the background\n\n"},
    {.name = "sessions", .type = number, .field = &vemo_config::sessions, .lo = 0, .skip = 1, .before = "",
     .after = " // number of times program has been run\n\n"},
    {.name = "rmb_key", .type = number, .field = &vemo_config::rmb_key, .lo = 0, .hi = 511, .skip = 1,
     .from_snapshot = true, .before = "// (scancode) hold this key down and left-click to simulate right-click\n",
     .after = " // 0 for none  226 for LALT\n\n"},
    {.name = "desktop_path", .type = path, .from_snapshot = true,
     .before = "// Desktop for saving screenshots etc. Defaults to $HOME/Desktop\n", .after = "\n\n"},
    {.name = "read_controllers_in_background", .type = number, .field = &vemo_config::read_controllers_in_background,
     .lo = 0, .hi = 1, .before = "// 1 to allow controller input even when application is in background\n",
     .after = "\n\n"},
    {.name = "sound_volume", .type = number, .field = &vemo_config::sound_volume, .lo = 0, .hi = 256,
     .initial = 256, .clamp_on_load = true, .before = "\n\n// :: Audio Settings (use \"volume\" for RUMA-7)\n\n",
     .after = " // 0..256\n"},
    {.name = "music_volume", .type = number, .field = &vemo_config::music_volume, .lo = 0, .hi = 256,
     .initial = 256, .clamp_on_load = true, .before = "", .after = " // 0..256\n"},
    {.name = "mix_buffer_size", .type = number, .field = &vemo_config::mix_buffer_size, .lo = 512, .hi = 8192,
     .rule = out_of_range::to_default, .initial = 1024, .clamp_on_load = true,
     .before = "\n\n// :: usually 1024. Try 2048 if you get choppy sound\n\n"},
    {.name = "map_scancodes", .type = scancode_map,
     .before = "\n\n// :: map scancodes. Format: 44=47,80=89,..  (scancode a, scancode b -- when press a, "
               "generates b)\n// run the program with -scancodes to determine which scancodes to use\n"},
    {.name = "use_wget", .type = number, .field = &vemo_config::use_wget, .lo = 0, .hi = 1, .from_snapshot = true,
     .before = "\n\n", .after = " // (Linux) 1 to use wget for downloads instead of libcurl (must be installed)\n\n"},
    // Read, never written.
    {.name = "video_mode", .type = video_mode},
    {.name = "windib", .type = number, .field = &vemo_config::windib, .initial = -1},
    {.name = "opengl_blit", .type = number, .field = &vemo_config::opengl_blit},
    {.name = "large_window", .type = number, .field = &vemo_config::large_window},
};

constexpr bool no_name_begins_another() {
    for (const config_key &a : config_keys)
        for (const config_key &b : config_keys)
            if (&a != &b && vemo_begins_with(a.name, b.name)) return false;
    return true;
}
static_assert(no_name_begins_another(), "the loader takes the first key that begins a line");

int clamp_to_key(const config_key &k, int v) {
    if (v >= k.lo && v <= k.hi) return v;
    return k.rule == out_of_range::to_default ? k.initial : v < k.lo ? k.lo : k.hi;
}

void clamp_key(const config_key &k, vemo_config &c) {
    if (k.field) c.*k.field = clamp_to_key(k, c.*k.field);
    if (k.second) c.*k.second = clamp_to_key(k, c.*k.second);
}

void config_keys_default(vemo_config &c) {
    for (const config_key &k : config_keys) {
        if (k.field) c.*k.field = k.initial;
        if (k.second) c.*k.second = k.initial;
    }
}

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

void apply_config_line(const config_key &k, const char *line) {
    const size_t len = strlen(line), at = strlen(k.name) + k.skip;
    const char *v = line + (at <= len ? at : len);
    vemo_config &c = cconfig;
    switch (k.type) {
    case number:
        read1(v, c.*k.field);
        break;
    case pair:
        read2(v, c.*k.field, c.*k.second);
        break;
    case video_mode:
        read2(v, c.window_width, c.window_height);
        read2(v, c.screen_width, c.screen_height);
        break;
    case path:
        read_desktop_path(v);
        break;
    case scancode_map:
        read_map_scancodes(v);
        break;
    }
    if (k.after_read) k.after_read(c);
}

} // namespace

vemo_file *vemo_load_program_file(const char *path, int64_t limit) {
    vemo_file *f = vemo_load_small_file(path, limit);
    if (!f) {
        const int error = errno;
        if (vemo_found_after_failure(path, error) != vemo_found::nothing)
            vemo_debugf("could not read %s (%s)\n", path, vemo_strerror(error));
        errno = error;
    }
    return f;
}

void vemo_config_load() {
    if (vemo_config_loaded) return;
    cconfig.config_path[0] = 0;

    // Read once: the settings and what tells a change on disk at exit come from the same bytes.
    char path[1024];
    vemo_prefix_with_appdata_path("config.txt", path);
    vemo_file *f = vemo_kept_load(&cconfig.config_file, path, VEMO_CONFIG_FILE_MAX);
    if (!f && cconfig.config_file.found == vemo_found::nothing) {
        vemo_prefix_with_program_path("config.txt", path);
        f = vemo_load_program_file(path, VEMO_CONFIG_FILE_MAX);
    }
    // A per-user config.txt there that could not be read leaves the defaults: the program's copy
    // stands in only for a user who has none, never for settings the user replaced.
    if (!f) return;

    vemo_config_loaded = 1;
    snprintf(cconfig.config_path, sizeof cconfig.config_path, "%s", path);
    vemo_debug("Found config.txt\n");
    vemo_debug(">\n");

    char line[256];
    int logged = 0;
    while (vemo_fgets_sensitive(line, 255, f)) {
        if (line[0] != '/' && line[0] != 0) {
            vemo_debugf("%02d %s\n", ++logged, line);
        }
        const config_key *match = nullptr;
        for (const config_key &k : config_keys) {
            if (vemo_begins_with(line, k.name)) {
                match = &k;
                break;
            }
        }
        if (match)
            apply_config_line(*match, line);
        else
            vemo_service.load_config_line(line);
    }
    vemo_debug("<\n");

    for (const config_key &k : config_keys)
        if (k.clamp_on_load) clamp_key(k, cconfig);
    vemo_fclose(f);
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

} // namespace

vemo_config vemo_config_clamped_for_saving(const vemo_config &in) {
    vemo_config c = in;
    for (const config_key &k : config_keys)
        if (k.before) clamp_key(k, c);
    return c;
}

namespace {

// The entries of the map_scancodes line; none (and logged) when the loader could not read the
// line back whole.
std::string scancode_map_entries(const vemo_config &c) {
    std::string entries;
    for (int a = 0; a < 512; a++) {
        const int b = c.map_scancodes[a];
        if (b >= 1 && b <= 511) entries += std::to_string(a) + "=" + std::to_string(b) + ",";
    }
    if (strlen("map_scancodes ") + entries.size() > LINE_MAX_READ) {
        vemo_debug("config.txt: the scancode map is too long for one line and is not saved\n");
        return "";
    }
    return entries;
}

void write_key(vemo_file *f, const config_key &k, const vemo_config &c) {
    write_text(f, k.before);
    write_text(f, k.name);
    write_text(f, " ");
    switch (k.type) {
    case number:
        write_fmt(f, "%d", c.*k.field);
        break;
    case pair:
        write_fmt(f, "%d %d", c.*k.field, c.*k.second);
        break;
    case path:
        write_text(f, desktop_path_to_save(c.desktop_path));
        break;
    case scancode_map:
        write_text(f, scancode_map_entries(c).c_str());
        break;
    case video_mode:
        break;
    }
    write_text(f, k.after);
}

} // namespace

bool vemo_config_may_save() {
    vemo_kept_file &kept = cconfig.config_file;
    if (!vemo_kept_may_write(&kept)) return false;
    // The writer's own first step, undone at once: its temporary made beside the file and removed.
    vemo_pending p;
    if (vemo_pending_begin(&p, kept.path) < 0) return false;
    vemo_pending_remove(&p);
    return true;
}

void vemo_config_save() {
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
    for (const config_key &k : config_keys)
        if (k.before) write_key(f, k, k.from_snapshot ? c0 : c);
    write_fmt(f, "\n\n// :: %s \n\n", title);

    vemo_service.save_config(f);
    vemo_kept_file &kept = cconfig.config_file;
    if (vemo_kept_replace(&kept, f->data, size_t(f->size > 0 ? f->size : 0)) != 0 && !kept.said) {
        // Saved on the way out, when no window is left to say it in. A file left as it is is
        // said once, at start (by the application) or here.
        const int error = errno;
        kept.said = kept.found == vemo_found::unreadable;
        const char *verb = vemo_kept_read_failed(&kept) ? "read" : "write";
        const std::string path = vemo_escape_controls(kept.path);
        vemo_debugf("config.txt was not saved: could not %s %s (%s)\n", verb, path.c_str(), vemo_strerror(error));
        vemo_printf_stderr("%s: could not %s %s (%s)\n", vemo_state.app_title, verb, path.c_str(),
                           vemo_strerror(error));
    }
    vemo_fclose(f);
}
