// The player's command-line options and its config.txt keys. Options are read after config.txt,
// so an option overrides a key; every value lands in app or, for the folders and the parameter
// string, in pstate.
#include "runtime/runtime.h"

#include "framework/config.h"
#include "framework/file.h"
#include "framework/log.h"
#include "runtime/app_state.h"
#include "hardware/console_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Bounded copy that always terminates; the text is cut at size - 1 characters.
void copy_text(char *out, size_t size, const char *text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

// "%d" of the whole text; a text that is not a number reads as 0.
int option_number(const char *text) {
    int v = 0;
    const char *p = text;
    return vemo_scan_int(p, v) ? v : 0;
}

// The options that take a number and the setting each one writes.
struct number_option {
    const char *name;
    int32_t app_state::*field;
};
constexpr number_option number_options[] = {
    {"joystick", &app_state::joystick_index},
    {"gif_len", &app_state::gif_len},
    {"gui_theme", &app_state::gui_theme},
    {"screenshot_scale", &app_state::screenshot_scale},
    {"gif_scale", &app_state::gif_scale},
    {"gif_reset_mode", &app_state::gif_reset_mode},
    {"tv_frame", &app_state::tv_frame},
    {"displays_x", &app_state::displays_x},
    {"displays_y", &app_state::displays_y},
    {"accept_future", &app_state::accept_future},
    {"delvio_filter", &app_state::delvio_filter},
    {"gpio_base", &app_state::gpio_base},
    {"glitch_test", &app_state::glitch_test},
};

void open_option_file(FILE *&file, const char *path, const char *mode) {
    if (!file) file = std::fopen(path, mode);
}

// The value of one option that waits for it. Unknown options drop their value.
void apply_option(const char *name, const char *value) {
    const std::string_view n = name;
    for (const number_option &o : number_options) {
        if (n == o.name) {
            app.*o.field = option_number(value);
            return;
        }
    }
    if (n == "p" || n == "param") {
        copy_text(next_param_string, sizeof next_param_string, value);
    } else if (n == "root_path") {
        vemo_fix_path_string(value, pstate.root_folder);
    } else if (n == "cdata_path") {
        vemo_fix_path_string(value, pstate.cart_data_folder);
    } else if (n == "export") {
        copy_text(app.export_name, sizeof app.export_name, value);
    } else if (n == "volume") {
        app.volume = std::clamp(option_number(value), 0, 256);
        if (cconfig.sound_volume != 0) cconfig.sound_volume = app.volume;
    } else if (n == "i") {
        open_option_file(app.input_file, value, "rb");
    } else if (n == "o") {
        open_option_file(app.output_file, value, "wb");
    } else if (n == "url_code") {
        copy_text(app.url_code, sizeof app.url_code, value);
    } else if (n == "url_gfx") {
        copy_text(app.url_gfx, sizeof app.url_gfx, value);
    } else if (n == "cid") {
        copy_text(app.cid, sizeof app.cid, value);
    }
}

// Options that act at once; false for any other name.
bool apply_flag(std::string_view n) {
    if (n == "run") {
        app.kiosk = 0;
        app.run_flag = 1;
    } else if (n == "x" || n == "exec") {
        ruma7_exec_mode = 1;
        cconfig.headless = 1;
        app.run_flag = 1;
        app.kiosk = 0;
    } else if (n == "global_api") {
        app.global_api = 1;
    } else if (n == "kiosk") {
        app.kiosk_option = 1;
        app.kiosk = 1;
    } else {
        return false;
    }
    return true;
}

} // namespace

void process_arguments(int argc, char **argv) {
    app.param_count = 0;
    if (argc < 2 || !argv) return;
    const char *waiting = nullptr; // option name whose value comes next
    for (int i = 1; i < argc && argv[i]; i++) {
        const char *a = argv[i];
        if (a[0] == '>' || a[0] == '&' || a[0] == '|') break;
        const bool export_value = waiting && std::strcmp(waiting, "export") == 0;
        if (a[0] == '-' && !export_value) {
            waiting = apply_flag(a + 1) ? nullptr : a + 1;
            if (waiting && std::strcmp(waiting, "export") == 0) {
                cconfig.headless = 1;
                app.export_option = 1;
            }
            continue;
        }
        if (waiting) {
            apply_option(waiting, a);
            waiting = nullptr;
        } else if (!app.cart_filename[0]) {
            copy_text(app.cart_filename, sizeof app.cart_filename, a);
        } else if (app.param_count < APP_PARAMS_MAX) {
            copy_text(app.params[app.param_count++], sizeof app.params[0], a);
        }
    }
}

// ---- config.txt

namespace {

// The number keys in the order ruma7_load_config tests them, with whether ruma7_save_config
// writes them (the writer has its own order and comments below).
constexpr number_option number_keys[] = {
    {"joystick_index", &app_state::joystick_index},
    {"merge_joysticks", &app_state::merge_joysticks},
    {"live_notes", &app_state::live_notes},
    {"cursor_snap", &app_state::cursor_snap},
    {"gif_len", &app_state::gif_len},
    {"volume", &app_state::volume},
    {"gui_theme", &app_state::gui_theme},
    {"screenshot_scale", &app_state::screenshot_scale},
    {"gif_scale", &app_state::gif_scale},
    {"shift_glyphs", &app_state::shift_glyphs},
    {"show_backup_messages", &app_state::show_backup_messages},
    {"host_framerate_control", &app_state::host_framerate_control},
    {"delvio_filter", &app_state::delvio_filter},
    {"boot_to_delvio", &app_state::boot_to_delvio},
    {"tab_width", &app_state::tab_width},
    {"draw_tabs", &app_state::draw_tabs},
    {"record_activity_log", &app_state::record_activity_log},
    {"allow_function_keys", &app_state::allow_function_keys},
    {"check_for_cart_updates", &app_state::check_for_cart_updates},
    {"enable_gpio", &app_state::enable_gpio},
    {"flip_ampersand", &app_state::flip_ampersand},
    {"auto_hide_mouse_cursor", &app_state::auto_hide_mouse_cursor},
    {"aggressive_backups", &app_state::aggressive_backups},
    {"periodic_backups", &app_state::periodic_backups},
    {"transform_screen", &app_state::transform_screen},
    {"gfx_grid_lines", &app_state::gfx_grid_lines},
    {"capture_timestamps", &app_state::capture_timestamps},
    {"max_prefetch_threads", &app_state::max_prefetch_threads},
    {"accept_future", &app_state::accept_future},
};

bool starts_with(const char *line, const char *key) { return std::strncmp(line, key, std::strlen(key)) == 0; }

// " %d" after the key; false (nothing stored) when no number follows.
bool key_number(const char *line, const char *key, int &out) {
    const char *p = line + std::strlen(key);
    return vemo_scan_int(p, out);
}

} // namespace

int ruma7_load_config(const char *line) {
    if (!line) return 0;
    if (starts_with(line, "root_path") && std::strlen(line) >= 10) vemo_fix_path_string(line + 10, pstate.root_folder);
    if (starts_with(line, "cdata_path") && std::strlen(line) >= 11)
        vemo_fix_path_string(line + 11, pstate.cart_data_folder);
    if (starts_with(line, "button_keys")) {
        const char *p = line + std::strlen("button_keys");
        for (int32_t &k : app.button_keys)
            if (int v; vemo_scan_int(p, v)) k = v;
            else break;
    }
    int v = 0;
    if (starts_with(line, "content_filter") && key_number(line, "content_filter", v)) app.delvio_filter = v == 2;
    for (const number_option &k : number_keys) {
        if (!starts_with(line, k.name)) continue;
        if (key_number(line, k.name, v)) app.*k.field = v;
        if (k.field == &app_state::volume && cconfig.sound_volume != 0) cconfig.sound_volume = app.volume;
        if (k.field == &app_state::accept_future) cconfig.accept_future = app.accept_future;
    }
    return 0;
}

namespace {

void put(vemo_file *f, const char *text) { vemo_fwrite(text, 1, int(std::strlen(text)), f); }

// The longest config.txt line the loader reads whole.
constexpr size_t CONFIG_LINE_MAX = 254;

// A folder as its config line may hold it: one that the line cannot carry whole (too long, or
// holding a control character) is dropped, so that the next start takes the default folder.
const char *folder_to_save(const char *key, const char *folder) {
    const size_t n = std::strlen(folder);
    bool clean = true;
    for (size_t i = 0; i < n; i++)
        clean = clean && static_cast<unsigned char>(folder[i]) >= 32;
    if (clean && std::strlen(key) + 1 + n <= CONFIG_LINE_MAX) return folder;
    vemo_debugf("config.txt: %s cannot be kept on one line and is not saved\n", key);
    return "";
}

// The settings as config.txt may hold them: each in its valid range, so that a value that came in
// from a hostile file or option does not go back out.
void clamp_for_saving(app_state &c) {
    auto flag = [](int32_t &v) { v = std::clamp(v, 0, 1); };
    c.volume = std::clamp(c.volume, 0, 256);
    c.joystick_index = std::clamp(c.joystick_index, 0, 7);
    c.merge_joysticks = std::clamp(c.merge_joysticks, 0, 8);
    for (int32_t &k : c.button_keys)
        k = std::clamp(k, 0, 511);
    flag(c.live_notes);
    flag(c.cursor_snap);
    c.gui_theme = std::clamp(c.gui_theme, 0, 3);
    c.screenshot_scale = std::clamp(c.screenshot_scale, 1, 32);
    c.gif_scale = std::clamp(c.gif_scale, 1, 8);
    c.gif_len = std::clamp(c.gif_len, 0, 120);
    flag(c.gif_reset_mode);
    c.host_framerate_control = std::clamp(c.host_framerate_control, 0, 2);
    flag(c.delvio_filter);
    flag(c.boot_to_delvio);
    c.tab_width = std::clamp(c.tab_width, 1, 4);
    flag(c.draw_tabs);
    flag(c.record_activity_log);
    flag(c.allow_function_keys);
    flag(c.check_for_cart_updates);
    flag(c.enable_gpio);
    flag(c.flip_ampersand);
    c.auto_hide_mouse_cursor = std::clamp(c.auto_hide_mouse_cursor, 0, 3600);
    flag(c.aggressive_backups);
    c.periodic_backups = std::clamp(c.periodic_backups, 0, 24 * 60);
    if (c.transform_screen != 0 && (c.transform_screen < 129 || c.transform_screen > 135))
        c.transform_screen = 0;
    c.gfx_grid_lines = std::clamp(c.gfx_grid_lines, 0, 16);
    flag(c.capture_timestamps);
    c.max_prefetch_threads = std::clamp(c.max_prefetch_threads, 0, 16);
    flag(c.accept_future);
}

} // namespace

void ruma7_save_config(vemo_file *f) {
    if (!f) return;
    // A copy (the record is large: not on the stack) whose values are clamped.
    const auto saving = std::make_unique<app_state>(::app);
    clamp_for_saving(*saving);
    const app_state &app = *saving;
    auto d = [f](const char *format, int value) { vemo_fprintf_1d(f, format, value); };
    vemo_fprintf_1s(f, "version %s\n\n", "0.2.7");
    put(f, "// audio volume: 0..256 \n");
    d("volume %d\n\n", app.volume);
    put(f, "\n// Location of ruma-7's root folder\n");
    vemo_fprintf_1s(f, "root_path %s\n\n", folder_to_save("root_path", pstate.root_folder));
    put(f, "\n// Location of cartridge save data\n");
    vemo_fprintf_1s(f, "cdata_path %s\n\n", folder_to_save("cdata_path", pstate.cart_data_folder));
    put(f, "\n// Specify which player index joystick control begins at (0..7)\n");
    d("joystick_index %d\n\n", app.joystick_index);
    put(f, "\n// Treat the first n controllers as if they were a single merged controller\n");
    put(f, "// e.g. merge_joysticks 2 --> P0 gets controllers 0,1, P1 gets controller 2..\n");
    d("merge_joysticks %d\n\n", app.merge_joysticks);
    put(f, "\n// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5, menu_button, player2 0..5, player3 "
           "0..5\n");
    put(f, "button_keys ");
    for (int32_t k : app.button_keys) d("%d ", k);
    put(f, "\n\n");
    put(f, "// Play notes as they are plotted in frequency mode\n");
    d("live_notes %d\n\n", app.live_notes);
    put(f, "// iff 1: when using keyboard cursor, snap to closest pixel / map cel\n");
    d("cursor_snap %d\n\n", app.cursor_snap);
    put(f, "// 0 default  1 dark blue background in code editor  2 black background in code editor   3 gray "
           "background in code editor   \n");
    d("gui_theme %d\n\n", app.gui_theme);
    put(f, "// scale of screenshots and gifs // 2 means 256x256\n");
    d("screenshot_scale %d\n", app.screenshot_scale);
    d("gif_scale %d\n\n", app.gif_scale);
    put(f, "// maximum gif length in seconds (0..120; 0 means no gif recording)\n");
    d("gif_len %d\n\n", app.gif_len);
    put(f, "// when 1, reset the recording when pressing ctrl-9 (useful for creating a non-overlapping sequence)\n");
    d("gif_reset_mode %d\n\n", app.gif_reset_mode);
    put(f, "// 0 for off. 1 for auto. 2 to allow control of a cart's framerate due to host machine's cpu capacity\n");
    d("host_framerate_control %d\n\n", app.host_framerate_control);
    put(f, "// filter delvio cartridges\n");
    put(f, "// 0 off   1 on (exclude cartridge tagged as 'mature' by community)\n");
    d("delvio_filter %d\n\n", app.delvio_filter);
    put(f, "// 0 off   1 on: always start in delvio (same as ruma7 -delvio)\n");
    d("boot_to_delvio %d\n\n", app.boot_to_delvio);
    put(f, "// tab display width (1 ~ 4 spaces)\n");
    d("tab_width %d\n\n", app.tab_width);
    put(f, "// 0 off 1 on: draw tab characters as small vertical lines\n");
    d("draw_tabs %d\n\n", app.draw_tabs);
    put(f, "// 0 off 1 on: record the current cartridge and editor view every 3 seconds (see "
           "[appdata]/activity.log.txt)\n");
    d("record_activity_log %d\n\n", app.record_activity_log);
    put(f, "// 0 off 1 on: allow F6..F9 (alternative: ctrl 6..9)\n");
    d("allow_function_keys %d\n\n", app.allow_function_keys);
    put(f, "// 0 off 1 on: automatically check for a newer version of a BBS cart each time it is run.\n");
    d("check_for_cart_updates %d\n\n", app.check_for_cart_updates);
    put(f, "// 0 off 1 on: allow access to hardware GPIO at 0x5f80..0x5fff (might need to sudo ruma7)\n");
    d("enable_gpio %d\n\n", app.enable_gpio);
    if (app.flip_ampersand) put(f, "flip_ampersand 1\n\n");
    put(f, "// hide mouse cursor for n seconds when typing.\n");
    d("auto_hide_mouse_cursor %d\n\n", app.auto_hide_mouse_cursor);
    put(f, "// 0 off 1 on: backup with a new timestamped filename on every run\n");
    put(f, "// normally not needed -- was used for debugging crash-on-run\n");
    d("aggressive_backups %d\n\n", app.aggressive_backups);
    put(f, "// back up cartridge in editor every n minutes when not idle (0 for no periodic backups)\n");
    d("periodic_backups %d\n\n", app.periodic_backups);
    put(f, "// global screen transformations:\n");
    put(f, "//  129 flip horizontally\n");
    put(f, "//  130 flip vertically\n");
    put(f, "//  133 rotate CW 90 degrees\n");
    put(f, "//  134 rotate CW 180 degrees\n");
    put(f, "//  135 rotate CW 270 degrees\n");
    d("transform_screen %d\n\n", app.transform_screen);
    put(f, "// 0 off  > 1: colour to draw pixel grid in the gfx editor at zoom:8 and zoom:4 (16 for black)\n");
    d("gfx_grid_lines %d\n\n", app.gfx_grid_lines);
    put(f, "// file naming for screenshot / gif / wav captures\n");
    put(f, "// 0 sequential (foo_0.png, foo_1.png)    1 timestamp (foo_20240115_120823.png)\n");
    d("capture_timestamps %d\n\n", app.capture_timestamps);
    put(f, "// how many threads to use for downloading carts in the background while in delvio\n");
    put(f, "// 0 to turn off pre-fetching -> carts are only downloaded once they are selected\n");
    d("max_prefetch_threads %d\n\n", app.max_prefetch_threads);
    put(f, "// 1 to allow cartridges to load even if created by a future version of RUMA-7\n");
    d("accept_future %d\n\n", app.accept_future);
}
