// The services the player gives the layers below it.
#include "audio/audio.h"
#include "cart/cart.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/input.h"
#include "framework/services.h"
#include "framework/video.h"
#include "runtime/app_state.h"
#include "runtime/console_text.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/program.h"
#include "runtime/slice.h"
#include "runtime/startup.h"
#include "hardware/memory.h"
#include "hardware/serial.h"
#include "hardware/services.h"
#include "script/services.h"
#include "tools/labels.h"
#include "tools/browser_text.h"
#include "tools/editor_support.h"

// Hands the framework, script, console and cart layers one table of functions each, through which
// they call up into the player by field and need no name from the runtime's headers. Fields whose
// signature matches take the function itself; the rest take small lambdas that capture nothing and
// read the globals when called, so a layer sees the value of that moment and not the one at
// installation. The initialisers name their fields, and C++20 wants them in the order the struct
// declares them. A layer can reach the player through its table only after this function has run.
void ruma7_install_services() {
    // The spend_cpu given here is the one the time slices use, so work charged through this table
    // counts in the same cycle counters as the rest of the program's frame.
    vemo_install_services({
        .main_init = vemo_main_init,
        .main_update = vemo_main_update,
        .main_draw = vemo_main_draw,
        .main_exit = vemo_main_exit,
        .ms_until_frame = ms_until_next_frame,
        .music_stop = cmusic_stop,
        .update_music_fading = vemo_update_music_fading,
        .sound_exit = vemo_sound_exit,
        .sound_detach = vemo_sound_detach,
        .mixer_callback = vemo_mixer_callback,
        .set_sound_volume = vemo_set_sound_volume,
        .set_music_volume = vemo_set_music_volume,
        .spend_cpu = spend_cpu,
    });
    script_install_services({
        .peek_1 = ruma7_peek_1,
        .peek_2 = ruma7_peek_2,
        .peek_4 = ruma7_peek_4,
        .find_tab_line = find_tab_line,
        .assert_message = ruma7_assert_message,
    });
    // The working cart can be null, as run_cart also allows for, and the back page goes out as a
    // pointer to const, so the console reads the page without writing to it.
    console_install_services({
        .activate_extpal_glitch = activate_extpal_glitch,
        .working_cart = [] { return pitem.cart; },
        .tv_frame = [] { return int(app.tv_frame); },
        .back_page = [] { return static_cast<const vemo_bitmap *>(vemo_back_page); },
        .key_state = vemo_get_key_state,
        .alloc_print = [](const char *text) { ruma_print_col(text, COLOUR_TEXT); },
        .sound_command = vemo_print_sound,
        .button_key = [](int binding) { return int(app.button_keys[binding]); },
        .joystick_index = [] { return int(app.joystick_index); },
        .merge_joysticks = [] { return int(app.merge_joysticks); },
        .pause_state = [] { return int(app.pause_state); },
        .glitch_test = [] { return int(app.glitch_test); },
        .take_pause_press_request =
            [] {
                // Read and clear go together, so one request is reported once: the next call gives
                // 0 until a new request is set.
                const int request = app.pause_press_request;
                app.pause_press_request = 0;
                return request;
            },
        .show_message = [](const char *text, int ms) { show_message(text, ms); },
        .audio_suspended = [] { return int(ruma7_shared_load(audio.audio_suspended)); },
    });
    // clear_param empties the running cart's string only. The string waiting in next_param_string
    // for the next run is left alone, since run_cart still has to take it over.
    cart_install_services({
        .stop_sounds = ruma7_stop_cart_sounds,
        .forget = ruma7_forget_cart,
        .print = ruma_print_col,
        .show_message = [](const char *text, int ms) { show_message(text, ms); },
        .runtime_error = ruma7_runtime_error,
        .join_code_tabs = merge_code_from_tabs,
        .split_code_tabs = split_code_to_tabs,
        .reset_editor_state = init_editor_state,
        .clear_param = [] { program.current_param_string[0] = 0; },
        .backup_gfx = backup_gfx,
        .label_from_picture = attach_label_from_picture,
        .cart_title = get_embedded_cart_title,
        .output_base = get_output_file_name_base,
        .dropped_image = serial_set_dropped_image_file,
        .dropped_file = serial_set_dropped_file,
        .write_failed = [](const char *what, const char *path, int error) {
            // show_write_failed serves two fields: with what, path and error here, and with the
            // text alone in say_once.
            show_write_failed(what, path, error);
        },
        .read_failed = [](const char *what, const char *path, int error) { show_read_failed(what, path, error); },
        .write_refused = [](const char *what, const char *path, int line,
                            int error) { show_write_refused(what, path, line, error); },
        .say_once = [](const char *text) { show_write_failed(text); },
        .file_written = show_file_written,
        .set_cart_changed = [](int changed) { app.cart_changed = changed; },
        .set_sfx_filters = [](int on) { app.sfx_filters = on; },
        .capture_timestamps = [] { return int(app.capture_timestamps); },
        .screenshot_scale = [] { return int(app.screenshot_scale); },
    });
}
