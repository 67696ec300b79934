// The player's start-up and shutdown: the application record's defaults, the framework's
// start, the options, the per-user folders, data.pod and its pods, the screen, the console's
// surfaces, the code tabs and the working cart; then either the boot or, with the execution
// option, the named cart at once.
#include "runtime/app_state.h"
#include "runtime/boot.h"
#include "runtime/config_keys.h"
#include "runtime/console_text.h"
#include "runtime/frame.h"
#include "runtime/keyconfig.h"
#include "runtime/options.h"
#include "runtime/program.h"
#include "runtime/startup.h"

#include "audio/audio.h"
#include "cart/cart.h"
#include "cart/image.h"
#include "cart/png_cart.h"
#include "cart/share_url.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/ctext.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/pod.h"
#include "framework/standard_streams.h"
#include "framework/string_table.h"
#include "framework/video.h"
#include "hardware/console_state.h"
#include "hardware/print.h"
#include "hardware/serial.h"
#include "hardware/video_banks.h"
#include "tools/capture.h"
#include "tools/delvio.h"
#include "tools/editor_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

data_pod_state data_pod;

namespace {

// The resource pod's title, read once per resource pod.
char embedded_title[256];
const cpod *embedded_title_pod;

// The file item of a pod rewound to its start; null when the slot holds something else.
vemo_file *rewound_file_item(cpod *pod, int slot) {
    auto *h = static_cast<vemo_file *>(cpod_get_item(pod, slot, CPOD_FILE));
    if (h) vemo_fseek(h, 0, SEEK_SET);
    return h;
}

void set_default_app_config() {
    config_keys_default();
    app.gpio_base = -1; // an option, not a config key
}

void make_user_folders() {
    static constexpr const char *folders[] = {"carts/",  "backup/", "cdata/",      "cstore/",
                                              "plates/", "bbs/",    "bbs/carts/", "bbs/labels/"};
    for (const char *f : folders) {
        char path[1024];
        vemo_prefix_with_appdata_path(f, path);
        vemo_mkdir(path);
    }
}

// An empty or unlistable folder becomes the per-user one.
void fall_back_to_user_folder(char (&folder)[1024], const char *user_folder) {
    vemo_find_data data{};
    if (folder[0] && vemo_find_first(folder, "*", &data, -1) == 0) {
        vemo_find_close(&data);
        return;
    }
    vemo_find_close(&data);
    vemo_prefix_with_appdata_path(user_folder, folder);
}

} // namespace

void set_untitled_filename() {
    std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "/untitled.rk");
    for (int n = 1; n <= 1000 && vemo_file_exists(resolve_to_host_filename(pstate.cart_filename)); n++)
        std::snprintf(pstate.cart_filename, sizeof pstate.cart_filename, "/untitled_%d.rk", n);
}

void create_code_tabs() {
    const int tab = app.tab_width <= 0 ? 4 : 4 * std::min(app.tab_width, 4);
    for (ctext *&t : program.code_tab) {
        vemo_destroy_ctext(t);
        t = vemo_create_ctext(nullptr, 65538);
        if (!t) continue;
        t->char_width = 4;
        t->line_height = 6;
        t->tab_width = tab;
        t->keep_capitals = 0;
    }
    program.split_tabs = program.split_text_tabs = 0; // split from no code
}

namespace {

// Execution and export: the named cart is loaded at once; only execution returns.
void start_named_cart() {
    char absolute[1024];
    vemo_resolve_filename(app.cart_filename, absolute);
    std::snprintf(app.cart_filename, sizeof app.cart_filename, "%s", absolute);
    // The cart named on the command line may be a pipe (ruma7 <(cat game.rk)): read once, whole.
    vemo_name_input(app.cart_filename);
    app.cart_loaded = load_named_cart(app.cart_filename);
    if (!app.cart_loaded) {
        const load_failure &f = last_load_failure;
        vemo_printf_stdout("could not load %s (%s)\n", f.path.c_str(), vemo_strerror(f.reason));
        std::exit(1);
    }
    if (app.export_option) {
        // The export's console paths are taken from the working folder; its messages go to
        // standard output. The status is 1 when nothing or not all was exported: a name it cannot
        // use, or a file it cannot write. An empty name (or none) is reported as unusable, not
        // taken for the output folder itself.
        program.exec_mode = 1;
        char root[sizeof pstate.root_folder];
        std::memcpy(root, pstate.root_folder, sizeof root);
        std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "./");
        pstate.current_directory[0] = 0;
        char path[1024] = "";
        if (app.export_name[0]) prefix_with_file_output_path(app.export_name, path);
        const int exported = do_export(path, pitem.cart);
        std::memcpy(pstate.root_folder, root, sizeof root);
        std::exit(exported == EXPORT_OK ? 0 : 1);
    }
    pstate.machine_mode = MACHINE_STOPPED;
    pstate.pending_command = COMMAND_RUN;
}

// The per-user files read at start that are there but could not be read, each left as it is:
// config.txt (the player runs on its defaults; said here, the framework does not say it again at
// exit) and sdl_controllers.txt (the mappings built in and the program folder's). Said once the
// messages can show them (longer on the status line: the window has only just opened).
void say_unread_start_files() {
    vemo_kept_file &config = cconfig.config_file;
    if (vemo_kept_read_failed(&config)) {
        config.said = true;
        show_read_failed("", config.path, config.error, 4000);
    }
    const vemo_kept_file &mappings = vemo_controller_mappings_file;
    if (vemo_kept_read_failed(&mappings)) show_read_failed("", mappings.path, mappings.error, 4000);
}

} // namespace

void init_editor_state() {
    // The code editor's view state is not part of the player: nothing to reset.
}

const char *get_embedded_cart_title() {
    if (data_pod.resource_pod == embedded_title_pod) return embedded_title;
    embedded_title_pod = data_pod.resource_pod;
    embedded_title[0] = 0;
    vemo_file *h = rewound_file_item(data_pod.resource_pod, 4);
    if (!h) return embedded_title;
    vemo_stable *table = vemo_load_stable_from_file(h);
    if (table && table->string_count >= 4)
        std::snprintf(embedded_title, sizeof embedded_title, "%s", table->strings[3]);
    vemo_destroy_stable(table);
    return embedded_title;
}

int load_data_pod(const char *path) {
    embedded_title_pod = nullptr; // a new resource pod may come at the old one's address
    embedded_title[0] = 0;
    data_pod.root_pod = vemo_load_pod(path);
    if (!data_pod.root_pod) return 1;
    if (vemo_file *h = rewound_file_item(data_pod.root_pod, 0))
        data_pod.boot_cart = vemo_load_ruma7_cart_from_file(h, 0);
    if (vemo_file *h = rewound_file_item(data_pod.root_pod, 1))
        data_pod.resource_pod = vemo_load_pod_file("", h);
    if (vemo_file *h = rewound_file_item(data_pod.root_pod, 2)) data_pod.font_pod = vemo_load_pod_file("", h);
    return 0;
}

void set_screen_layout() {
    if (app.tv_frame) {
        vemo_set_screen(144, 136, 8, 256);
    } else if (app.displays_x < 2 && app.displays_y < 2) {
        vemo_set_screen(128, 128, 8, 256);
        cconfig.display = -1;
    } else {
        vemo_set_screen(128 * std::clamp(app.displays_x, 1, 8), 128 * std::clamp(app.displays_y, 1, 8), 8, 256);
    }
}

namespace {

// The records start from their defaults; a restart finds the records of the last run and lets
// them go before the state is cleared.
void start_records_afresh() {
    app = {};
    init_print_context();
    set_default_app_config();
    vemo_set_application_title("ruma-7");
    vemo_set_load_config_func(ruma7_load_config);
    vemo_set_save_config_func(ruma7_save_config);
    ruma7_destroy_console_surfaces();
    vemo_destroy_ruma7_cart(pstate.ram_cart);
    pstate = {};
    vemo_init();
}

void read_command_line(int argc, char **argv) {
    app.kiosk = app.boot_to_delvio;
    process_arguments(argc, argv);
    if (!app.cart_filename[0]) app.run_flag = 0; // nothing named, nothing to run
}

// The per-user folders, the window's size and the folder settings (an unusable one becomes the
// per-user folder).
void settle_folders_and_window() {
    make_user_folders();
    if (cconfig.screen_width < 32 || cconfig.screen_height < 32) {
        cconfig.screen_width = 580;
        cconfig.screen_height = 540;
    }
    vemo_set_window_size(cconfig.window_width, cconfig.window_height);
    for (const config_key &k : config_keys())
        if (k.type == config_key_type::folder) fall_back_to_user_folder(pstate.*k.folder, k.user_folder);
}

// data.pod from the program's folder (or the tests' path), its font for the printer and its
// title for the window. Without its resources the player cannot start: status 1.
void load_resources() {
    char pod_path[1024];
    vemo_prefix_with_program_path("data.pod", pod_path);
    if (data_pod.path_override) std::snprintf(pod_path, sizeof pod_path, "%s", data_pod.path_override);
    if (program.exec_mode) vemo_printf_stdout("RUNNING: %s\n", app.cart_filename);
    if (load_data_pod(pod_path) != 0) {
        vemo_printf_stdout("couldn't load %s\n", pod_path);
        std::exit(1);
    }
    ruma7_print_set_font_pod(data_pod.font_pod);
    if (app.flip_ampersand) ruma7_flip_ampersand(data_pod.font_pod);
    vemo_set_window_title(get_embedded_cart_title());
}

// The screen's layout, the window icon, the palette, and the art PNG carts are drawn with (the
// cartridge template, the console font and the current palette).
void set_up_screen() {
    set_screen_layout();
    vemo_set_window_icon(static_cast<vemo_bitmap *>(cpod_get_item(data_pod.resource_pod, 6, CPOD_BITMAP)));
    if (auto *palette =
            static_cast<vemo_rgb_palette *>(cpod_get_item(data_pod.resource_pod, 1, CPOD_PALETTE)))
        vemo_set_palette(palette);
    png_cart_art_installed = {
        static_cast<vemo_bitmap *>(cpod_get_item(data_pod.resource_pod, 145, CPOD_BITMAP)), data_pod.font_pod,
        vemo_palette};
}

void create_surfaces() {
    ruma7_create_console_surfaces();
    if (!frame_draw.display_image) frame_draw.display_image = vemo_create_bitmap(128, 128, 8);
    app.gif_frame = vemo_create_bitmap(128, 128, 8);
    editor_support_init(); // the editors' backup records
}

// An empty working cart, untitled, with its code tabs, and the boot sequence at its start.
void start_empty_working_cart() {
    pitem.filename[0] = 0;
    vemo_destroy_ruma7_cart(pitem.cart);
    pitem.cart = vemo_create_ruma7_cart();
    pitems = 1;
    boot_init();
    create_code_tabs();
    set_untitled_filename();
    hash_cart(pitem.cart, program.running_cart_hash);
}

// The audio device at 22050 Hz mono, the sound chip in console mode.
void start_sound() {
    vemo_sound_init(22050, 1);
    cconfig.console_mode = 1;
    audio.console_mode = 1;
}

// The share URL's code and sprite texts, when given, become the working cart the boot runs.
void take_share_url_cart() {
    if (!app.url_code[0] && !app.url_gfx[0]) return;
    share_url_load(pitem.cart, app.url_code, app.url_gfx);
    split_code_to_tabs();
    app.url_loaded = 1;
}

} // namespace

void vemo_main_init(int argc, char **argv) {
    start_records_afresh();
    read_command_line(argc, argv);
    vemo_set_post_mix_func(mix_serial_sound_buffer);
    settle_folders_and_window();
    init_editor_state();
    pstate.ram_cart = vemo_create_ruma7_cart();
    load_resources();
    // No temporary files of an earlier run; the output folder's name is the title data.pod gave.
    storage_remove_stale_temporaries();
    set_up_screen();
    create_surfaces();
    start_empty_working_cart();
    start_sound();
    say_unread_start_files();
    if (program.exec_mode || app.export_option) start_named_cart();
    app.play_source = 2;
    cconfig.accept_future = app.accept_future;
    take_share_url_cart();
}

void vemo_main_exit() {
    // Runs before config.txt is written, however the player ends: a key setup left half-way
    // leaves the bindings it started with.
    keyconfig_close();
    // The last save of cart data is said whenever it fails, whatever was said of it before.
    save_cdata(true);
    listing_end();
    gpio_close(0);
    if (app.input_file) std::fclose(app.input_file);
    if (app.output_file) std::fclose(app.output_file);
    app.input_file = app.output_file = nullptr;
    // The resources live for the whole run; the printer lets go of the font first.
    ruma7_print_set_font_pod(nullptr);
    png_cart_art_installed = {};
    vemo_destroy_ruma7_cart(data_pod.boot_cart);
    vemo_destroy_pod(data_pod.font_pod);
    vemo_destroy_pod(data_pod.resource_pod);
    vemo_destroy_pod(data_pod.root_pod);
    data_pod.boot_cart = nullptr;
    data_pod.font_pod = data_pod.resource_pod = data_pod.root_pod = nullptr;
    app.gif_frame = vemo_destroy_bitmap(app.gif_frame);
    editor_support_exit();
    capture_destroy(); // the recording's frames and the last label
    frame_draw.display_image = vemo_destroy_bitmap(frame_draw.display_image);
    delvio_free_lists();
    vemo_destroy_ruma7_cart(pitem.cart);
    pitem.cart = nullptr;
    ruma7_destroy_console_surfaces();
    vemo_destroy_ruma7_cart(pstate.ram_cart);
    pstate.ram_cart = nullptr;
    serial_destroy(); // the audio device, which plays its sound ring, is closed by now
    vemo_exit();
}
