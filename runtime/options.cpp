// The player's command-line options and its config.txt keys. Options are read after config.txt,
// so an option overrides a key; every value lands in app or, for the folders and the parameter
// string, in pstate.
#include "runtime/app_state.h"
#include "runtime/config_keys.h"
#include "runtime/options.h"
#include "runtime/program.h"

#include "cart/cart.h"
#include "cart/version.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "hardware/console_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// "%d" of the whole text; a text that is not a number reads as 0.
int option_number(const char *text) {
    // v is ignored unless the scan succeeds, so whatever a failed scan leaves in it cannot reach a
    // setting. The scan moves p, which is why it works on a copy of the pointer.
    int v = 0;
    const char *p = text;
    return vemo_scan_int(p, v) ? v : 0;
}

// The options that take a number and the setting each one writes.
struct number_option {
    // Matched whole against the option's name without its dash, so it need not equal the
    // config.txt key: the option is "joystick" while the key is "joystick_index".
    const char *name;
    int32_t app_state::*field;
};
// Values from this table are stored as given, with no range test. "-gif_len 500" puts 500 in
// app.gif_len, and the row's range of 0 to 120 is applied only when config_key_clamp sees the
// value, as in ruma7_save_config.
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

// Opens a file only while the slot is empty, so when an option is repeated the first file that
// opened is kept. Only the first letter of the mode chooses the path taken: 'w' goes to the output
// opener, and other modes use the named-stream opener, which is not given the mode.
void open_option_file(FILE *&file, const char *path, const char *mode) {
    if (!file) file = mode[0] == 'w' ? vemo_open_output(path, mode) : vemo_open_named_stream(path);
}

// The value of one option that waits for it. Unknown options drop their value.
void apply_option(const char *name, const char *value) {
    // A view lets the names below be compared by content with ==, where two char pointers would
    // compare by address.
    const std::string_view n = name;
    for (const number_option &o : number_options) {
        if (n == o.name) {
            app.*o.field = option_number(value);
            return;
        }
    }
    if (n == "p" || n == "param") {
        // sizeof gives the capacity here and in the copies below because the destinations are
        // arrays. If one became a pointer, the limit would silently shrink to the size of a
        // pointer.
        vemo_copy_text(program.next_param_string, sizeof program.next_param_string, value);
    } else if (n == "root_path") {
        // Both folders go through the same path fixing as the folder rows in ruma7_load_config, so
        // an option and a config line give the same form.
        vemo_fix_path_string(value, pstate.root_folder);
    } else if (n == "cdata_path") {
        vemo_fix_path_string(value, pstate.cart_data_folder);
    } else if (n == "export") {
        vemo_copy_text(app.export_name, sizeof app.export_name, value);
    } else if (n == "volume") {
        // "-volume 300" becomes 256 and "-volume -x" never arrives here, since a word with a dash
        // is taken as the next option. A text that is not a number gives 0.
        app.volume = std::clamp(option_number(value), 0, 256);
        // sound_volume is what sounds now and app.volume is the level to return to, so a muted
        // player takes the new level without becoming audible. A level of 0 mutes a player that
        // was sounding.
        if (cconfig.sound_volume != 0) cconfig.sound_volume = app.volume;
    } else if (n == "i") {
        open_option_file(app.input_file, value, "rb");
    } else if (n == "o") {
        open_option_file(app.output_file, value, "wb");
    } else if (n == "url_code") {
        vemo_copy_text(app.url_code, sizeof app.url_code, value);
    } else if (n == "url_gfx") {
        vemo_copy_text(app.url_gfx, sizeof app.url_gfx, value);
    } else if (n == "cid") {
        vemo_copy_text(app.cid, sizeof app.cid, value);
    }
}

// Options that act at once; false for any other name.
bool apply_flag(std::string_view n) {
    if (n == "run") {
        // run and kiosk both write app.kiosk, so the later of the two on the command line decides
        // it. run_flag and kiosk_option are not cleared by the other option.
        app.kiosk = 0;
        app.run_flag = 1;
    } else if (n == "x" || n == "exec") {
        program.exec_mode = 1;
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

// Walks the words once with one piece of state, the option still waiting for its value. In
// "-volume 128 foo a b", 128 goes to apply_option, foo becomes the cart's filename, and a and b
// become params[0] and params[1]. An option left waiting at the end has no effect, except that
// export has already set its flags.
void process_arguments(int argc, char **argv) {
    // Cleared before the early return, so a start without arguments also leaves an empty parameter
    // list.
    app.param_count = 0;
    if (argc < 2 || !argv) return;
    const char *waiting = nullptr; // option name whose value comes next
    for (int i = 1; i < argc && argv[i]; i++) {
        const char *a = argv[i];
        // A word that begins with a shell's redirect, background or pipe sign ends the parsing,
        // even where a value was expected. The words after it are not looked at.
        if (a[0] == '>' || a[0] == '&' || a[0] == '|') break;
        // The value of export may itself begin with a dash, so it must be told apart before the
        // dash test. For other options a dash always starts a new option, and the one that was
        // waiting is dropped without a value.
        const bool export_value = waiting && std::strcmp(waiting, "export") == 0;
        if (a[0] == '-' && !export_value) {
            // The name is a pointer into argv just past the dash, so nothing is copied and argv
            // must outlive the loop. A lone "-" waits under an empty name, which apply_option does
            // not know, and so drops the next word.
            waiting = apply_flag(a + 1) ? nullptr : a + 1;
            if (waiting && std::strcmp(waiting, "export") == 0) {
                // Set as soon as the option is seen, not when its value arrives, so an export with
                // no name after it still runs headless.
                cconfig.headless = 1;
                app.export_option = 1;
            }
            continue;
        }
        if (waiting) {
            apply_option(waiting, a);
            waiting = nullptr;
        } else if (!app.cart_filename[0]) {
            // The first word that is neither an option nor a value is the cart. An empty filename
            // marks it as not yet given, so a name already in app.cart_filename makes this word a
            // parameter instead.
            vemo_copy_text(app.cart_filename, sizeof app.cart_filename, a);
        } else if (app.param_count < APP_PARAMS_MAX) {
            // The count rises with each stored word, so params[0] to params[param_count - 1] are
            // the valid ones. Words past APP_PARAMS_MAX are dropped.
            vemo_copy_text(app.params[app.param_count++], sizeof app.params[0], a);
        }
    }
}

// ---- config.txt

namespace {

// The framework's settings that follow the player's when a line or the config command sets them.
void follow_volume() {
    if (cconfig.sound_volume != 0) ruma7_shared_store(cconfig.sound_volume, app.volume); // muted stays muted
}
void follow_accept_future() { cconfig.accept_future = app.accept_future; }

using enum config_key_type;

// One row per key, in the order config.txt holds them; the rows never written come last. The
// loader tests every row against each line, which is safe as no name begins another (checked
// below), so the order only matters to the writer.
constexpr config_key key_table[] = {
    {.name = "volume", .type = number, .field = &app_state::volume, .lo = 0, .hi = 256,
     .comment = "// audio volume: 0..256 \n", .follow = follow_volume,
     .settable = true, .command = {8, 256, "val", {"val: 8 quiet .. 256 loud"}}},
    {.name = "root_path", .type = folder, .folder = &console_state::root_folder, .user_folder = "carts/",
     .comment = "\n// Location of ruma-7's root folder\n"},
    {.name = "cdata_path", .type = folder, .folder = &console_state::cart_data_folder, .user_folder = "cdata/",
     .comment = "\n// Location of cartridge save data\n"},
    {.name = "joystick_index", .type = number, .field = &app_state::joystick_index, .lo = 0, .hi = 7,
     .comment = "\n// Specify which player index joystick control begins at (0..7)\n"},
    {.name = "merge_joysticks", .type = number, .field = &app_state::merge_joysticks, .lo = 0, .hi = 8,
     .comment = "\n// Treat the first n controllers as if they were a single merged controller\n"
                "// e.g. merge_joysticks 2 --> P0 gets controllers 0,1, P1 gets controller 2..\n"},
    {.name = "button_keys", .type = scancodes, .list = &app_state::button_keys, .lo = 0, .hi = 511,
     .comment = "\n// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5, menu_button, player2 "
                "0..5, player3 0..5\n"},
    {.name = "live_notes", .type = flag, .field = &app_state::live_notes,
     .comment = "// Play notes as they are plotted in frequency mode\n"},
    {.name = "cursor_snap", .type = flag, .field = &app_state::cursor_snap,
     .comment = "// iff 1: when using keyboard cursor, snap to closest pixel / map cel\n"},
    {.name = "gui_theme", .type = number, .field = &app_state::gui_theme, .lo = 0, .hi = 3,
     .comment = "// 0 default  1 dark blue background in code editor  2 black background in code editor   3 "
                "gray background in code editor   \n"},
    {.name = "screenshot_scale", .type = number, .field = &app_state::screenshot_scale, .lo = 1, .hi = 32,
     .initial = 3, .comment = "// scale of screenshots and gifs // 2 means 256x256\n", .after = "\n",
     .settable = true, .command = {1, 8, "size"}},
    {.name = "gif_scale", .type = number, .field = &app_state::gif_scale, .lo = 1, .hi = 8, .initial = 3,
     .comment = "", .settable = true, .command = {1, 8, "size"}},
    {.name = "gif_len", .type = number, .field = &app_state::gif_len, .lo = 0, .hi = 120, .initial = 16,
     .comment = "// maximum gif length in seconds (0..120; 0 means no gif recording)\n",
     .settable = true, .command = {1, 120, "seconds"}},
    {.name = "gif_reset_mode", .type = flag, .field = &app_state::gif_reset_mode, .read = false,
     .comment = "// when 1, reset the recording when pressing ctrl-9 (useful for creating a non-overlapping "
                "sequence)\n",
     .settable = true,
     .command = {0, 1, "mode", {" 0: don't reset after recording", " 1: reset after each recording", ""}}},
    {.name = "host_framerate_control", .type = number, .field = &app_state::host_framerate_control, .lo = 0,
     .hi = 2, .initial = 1,
     .comment = "// 0 for off. 1 for auto. 2 to allow control of a cart's framerate due to host machine's cpu "
                "capacity\n"},
    {.name = "delvio_filter", .type = flag, .field = &app_state::delvio_filter,
     .comment = "// filter delvio cartridges\n"
                "// 0 off   1 on (exclude cartridge tagged as 'mature' by community)\n"},
    {.name = "boot_to_delvio", .type = flag, .field = &app_state::boot_to_delvio,
     .comment = "// 0 off   1 on: always start in delvio (same as ruma7 -delvio)\n"},
    {.name = "tab_width", .type = number, .field = &app_state::tab_width, .lo = 1, .hi = 4, .initial = 1,
     .comment = "// tab display width (1 ~ 4 spaces)\n", .settable = true, .command = {1, 8, "width"}},
    {.name = "draw_tabs", .type = flag, .field = &app_state::draw_tabs,
     .comment = "// 0 off 1 on: draw tab characters as small vertical lines\n"},
    {.name = "record_activity_log", .type = flag, .field = &app_state::record_activity_log, .initial = 1,
     .comment = "// 0 off 1 on: record the current cartridge and editor view every 3 seconds (see "
                "[appdata]/activity.log.txt)\n"},
    {.name = "allow_function_keys", .type = flag, .field = &app_state::allow_function_keys, .initial = 1,
     .comment = "// 0 off 1 on: allow F6..F9 (alternative: ctrl 6..9)\n"},
    {.name = "check_for_cart_updates", .type = flag, .field = &app_state::check_for_cart_updates, .initial = 1,
     .comment = "// 0 off 1 on: automatically check for a newer version of a BBS cart each time it is run.\n"},
    {.name = "enable_gpio", .type = flag, .field = &app_state::enable_gpio, .initial = 1,
     .comment = "// 0 off 1 on: allow access to hardware GPIO at 0x5f80..0x5fff (might need to sudo ruma7)\n",
     .settable = true, .command = {0, 1, "0|1"}},
    {.name = "flip_ampersand", .type = flag, .field = &app_state::flip_ampersand, .saved = config_saved::when_set},
    {.name = "auto_hide_mouse_cursor", .type = number, .field = &app_state::auto_hide_mouse_cursor, .lo = 0,
     .hi = 3600, .initial = 5, .comment = "// hide mouse cursor for n seconds when typing.\n"},
    {.name = "aggressive_backups", .type = flag, .field = &app_state::aggressive_backups,
     .comment = "// 0 off 1 on: backup with a new timestamped filename on every run\n"
                "// normally not needed -- was used for debugging crash-on-run\n"},
    {.name = "periodic_backups", .type = number, .field = &app_state::periodic_backups, .lo = 0, .hi = 24 * 60,
     .initial = 20,
     .comment = "// back up cartridge in editor every n minutes when not idle (0 for no periodic backups)\n"},
    {.name = "transform_screen", .type = choice, .field = &app_state::transform_screen, .lo = 129, .hi = 135,
     .comment = "// global screen transformations:\n"
                "//  129 flip horizontally\n"
                "//  130 flip vertically\n"
                "//  133 rotate CW 90 degrees\n"
                "//  134 rotate CW 180 degrees\n"
                "//  135 rotate CW 270 degrees\n"},
    {.name = "gfx_grid_lines", .type = number, .field = &app_state::gfx_grid_lines, .lo = 0, .hi = 16,
     .comment = "// 0 off  > 1: colour to draw pixel grid in the gfx editor at zoom:8 and zoom:4 (16 for "
                "black)\n"},
    {.name = "capture_timestamps", .type = flag, .field = &app_state::capture_timestamps,
     .comment = "// file naming for screenshot / gif / wav captures\n"
                "// 0 sequential (foo_0.png, foo_1.png)    1 timestamp (foo_20240115_120823.png)\n"},
    {.name = "max_prefetch_threads", .type = number, .field = &app_state::max_prefetch_threads, .lo = 0,
     .hi = 16, .initial = 4,
     .comment = "// how many threads to use for downloading carts in the background while in delvio\n"
                "// 0 to turn off pre-fetching -> carts are only downloaded once they are selected\n"},
    {.name = "delvio_site", .type = text, .text = &app_state::delvio_site,
     .initial_text = "https://www.tannerlode.com",
     .comment = "// address of the online cart library that delvio lists and downloads carts from\n"},
    {.name = "delvio_cart_server", .type = text, .text = &app_state::delvio_cart_server,
     .initial_text = "https://carts.tannerlode.com",
     .comment = "// address of the library's cart image server (pre-fetching)\n"},
    {.name = "accept_future", .type = flag, .field = &app_state::accept_future,
     .comment = "// 1 to allow cartridges to load even if created by a future version of RUMA-7\n",
     .follow = follow_accept_future},
    // Read, never written.
    {.name = "shift_glyphs", .type = flag, .field = &app_state::shift_glyphs, .initial = 1,
     .saved = config_saved::never},
    {.name = "show_backup_messages", .type = flag, .field = &app_state::show_backup_messages, .initial = 1,
     .saved = config_saved::never},
    {.name = "content_filter", .type = filter_level, .field = &app_state::delvio_filter,
     .saved = config_saved::never},
    // Only the config command sets it.
    {.name = "sfx_filters", .type = flag, .field = &app_state::sfx_filters, .read = false,
     .saved = config_saved::never, .settable = true, .command = {0, 1}},
};

// Compares each ordered pair of different rows, because the prefix test works in one direction
// only. With keys "gif" and "gif_len", the line "gif_len 16" would match both rows, and the first
// would try to read its number from "_len 16".
constexpr bool no_name_begins_another() {
    for (const config_key &a : key_table)
        for (const config_key &b : key_table)
            if (&a != &b && vemo_begins_with(a.name, b.name)) return false;
    return true;
}
// Checked at compile time, so a new key whose name begins another, or is begun by one, stops the
// build.
static_assert(no_name_begins_another(), "a line would set two keys");

// Tests the start value of number and flag rows only. The order of lo and hi is tested on every
// row, since std::clamp has undefined behaviour when lo is above hi; the command's range is tested
// where the row is settable.
constexpr bool defaults_in_range() {
    for (const config_key &k : key_table) {
        const bool in = k.type == number ? k.lo <= k.initial && k.initial <= k.hi
                        : k.type == flag ? k.initial == 0 || k.initial == 1
                                         : true;
        if (!in || k.lo > k.hi || (k.settable && k.command.lo > k.command.hi)) return false;
    }
    return true;
}
static_assert(defaults_in_range(), "a default config.txt would not keep");

// " %d" after the key; false (nothing stored) when no number follows.
bool key_number(const char *line, const char *key, int &out) {
    // The caller must already have matched the key, or this pointer could pass the end of a
    // shorter line.
    const char *p = line + std::strlen(key);
    return vemo_scan_int(p, out);
}

} // namespace

// The span views the constant table, which lives as long as the program, so callers may keep it
// and never free it.
std::span<const config_key> config_keys() { return key_table; }

// Returns the value as the row allows it and changes no setting. It suits rows that hold numbers;
// a folder or text row has no number to pass.
int32_t config_key_clamp(const config_key &k, int32_t value) {
    switch (k.type) {
    case flag:
        // The row's own lo and hi are not used for a flag: 7 becomes 1 and -1 becomes 0.
        return std::clamp(value, 0, 1);
    case choice:
        // A choice outside the range falls back to its start value and not to the nearest end,
        // which would switch on a different choice. For transform_screen 130 passes, while 200
        // gives the start value and not 135.
        return value == k.initial || (value >= k.lo && value <= k.hi) ? value : k.initial;
    default:
        return std::clamp(value, k.lo, k.hi);
    }
}

// Must run before config.txt is loaded, because the loader writes only the keys it finds and a
// missing key keeps what is set here. Folders and button_keys are left alone, and no follow
// function is called, so the framework's own settings do not change.
void config_keys_default() {
    for (const config_key &k : key_table) {
        // content_filter shares app.delvio_filter with the delvio_filter row. Without this test
        // its start value, coming later in the table, would replace that row's.
        if (k.field && k.type != filter_level) app.*k.field = k.initial;
        if (k.type == text) std::snprintf(app.*k.text, sizeof(app.*k.text), "%s", k.initial_text);
    }
}

namespace {
bool text_is_clean(const char *t) {
    // The test stops at the line end, so a trailing newline does not count as a control character.
    // An empty text passes.
    for (; *t && *t != '\n' && *t != '\r'; t++)
        if (static_cast<unsigned char>(*t) < 32 || *t == 127) return false;
    return true;
}
} // namespace

// Stores one line in each row whose name it begins with, then runs that row's follow function. A
// line that matches no row changes nothing, and the last of several lines for one key wins.
int ruma7_load_config(const char *line) {
    if (!line) return 0;
    for (const config_key &k : key_table) {
        if (!k.read || !vemo_begins_with(line, k.name)) continue;
        const size_t n = std::strlen(k.name);
        int v = 0;
        switch (k.type) {
        case folder: // the value starts one character after the key
            // With one character after the key, line + n + 1 is the terminator and the path is an
            // empty string. With none it would point past the line, hence the test.
            if (std::strlen(line) > n) vemo_fix_path_string(line + n + 1, pstate.*k.folder);
            break;
        case text: // the rest of the line after one blank; one with a control character is refused
            // This needs one character more than a folder does, so a line that ends right after
            // the blank keeps the text already set.
            if (std::strlen(line) > n + 1 && text_is_clean(line + n + 1)) {
                std::snprintf(app.*k.text, sizeof(app.*k.text), "%s", line + n + 1);
                // The cut is made in the copy, so the caller's line is not changed. strcspn stops
                // at the terminator when there is no line end, so the write stays inside the
                // array.
                const size_t end = std::strcspn(app.*k.text, "\r\n");
                (app.*k.text)[end] = 0;
            }
            break;
        case scancodes: {
            const char *p = line + n;
            for (int32_t &b : app.*k.list) { // up to the first that is not a number
                // The scan moves p past each number it reads, which leads the loop through the
                // line. A short list changes only its first entries, and numbers beyond the array
                // are ignored.
                if (!vemo_scan_int(p, v)) break;
                b = v;
            }
            break;
        }
        case filter_level:
            // This key's levels are reduced to the on or off of delvio_filter: 2 turns the filter
            // on and any other number turns it off.
            if (key_number(line, k.name, v)) app.*k.field = v == 2;
            break;
        default: // not range-tested here: each user of a setting clamps what it uses
            if (key_number(line, k.name, v)) app.*k.field = v;
            break;
        }
        // Runs after the value is stored, since the follow functions copy it from app. It also
        // runs when the line held no number, and then passes on the unchanged value.
        if (k.follow) k.follow();
    }
    return 0;
}

namespace {

// The text must not be null, because its length is taken first. An empty one writes no bytes.
void put(vemo_file *f, const char *text) { vemo_fwrite(text, 1, int(std::strlen(text)), f); }

// The longest config.txt line the loader reads whole.
constexpr size_t CONFIG_LINE_MAX = 254;

// A folder as its config line may hold it: one that the line cannot carry whole (too long, or
// holding a control character) is dropped, so that the next start takes the default folder.
const char *folder_to_save(const char *key, const char *path) {
    // A control character such as a newline would split the value, and the rest would be read back
    // as a line of its own, possibly as another key.
    const size_t n = std::strlen(path);
    bool clean = true;
    for (size_t i = 0; i < n; i++)
        clean = clean && static_cast<unsigned char>(path[i]) >= 32;
    // The key, one blank and the value must fit together. For root_path, 9 characters long, that
    // leaves 254 - 9 - 1 = 244 for the path.
    if (clean && std::strlen(key) + 1 + n <= CONFIG_LINE_MAX) return path;
    vemo_debugf("config.txt: %s cannot be kept on one line and is not saved\n", key);
    return "";
}

} // namespace

// Each value is written in its row's range, so that a value that came in from a hostile file or
// option does not go back out; the settings themselves stay as they are.
void ruma7_save_config(vemo_file *f) {
    if (!f) return;
    vemo_fprintf_1s(f, "version %s\n\n", RUMA7_VERSION);
    for (const config_key &k : key_table) {
        if (k.saved == config_saved::never) continue;
        // Tests the clamped value, so a flag of -1 counts as unset and is left out. The test reads
        // the row's field, so only a row that has one may use when_set.
        if (k.saved == config_saved::when_set && config_key_clamp(k, app.*k.field) == 0) continue;
        // The comment carries its own line breaks and comes before the key, which keeps the key at
        // the start of its line, where the loader's prefix test needs it.
        put(f, k.comment);
        put(f, k.name);
        put(f, " ");
        switch (k.type) {
        case folder:
            put(f, folder_to_save(k.name, pstate.*k.folder));
            break;
        case text:
            put(f, folder_to_save(k.name, app.*k.text));
            break;
        case scancodes:
            // The numbers are parted by blanks in list order, which is the form the loader scans
            // back. Each is held to the row's 0 to 511.
            for (int32_t b : app.*k.list)
                vemo_fprintf_1d(f, "%d ", config_key_clamp(k, b));
            break;
        default:
            vemo_fprintf_1d(f, "%d", config_key_clamp(k, app.*k.field));
            break;
        }
        put(f, k.after);
    }
}
