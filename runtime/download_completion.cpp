// The frame update's download frame: while the browser's foreground download runs and the
// machine is running, each console frame goes here instead of to the program. It times the
// download out, lets the user cancel it, and hands a finished download to the run: a cart file,
// or an info file that names the cart to fetch next. Its result is what stat(107) reports.
#include "runtime/delvio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cart/cart.h"
#include "cart/png_cart.h"
#include "cart/storage/storage.h"
#include "framework/file.h"
#include "framework/input.h"
#include "framework/string_table.h"
#include "hardware/buttons.h"
#include "hardware/console_state.h"
#include "runtime/app_state.h"
#include "runtime/console_text.h"
#include "runtime/frame.h"
#include "runtime/program.h"
#include "runtime/run_chain.h"
#include "tools/delvio.h"

namespace {

using stable_ptr = std::unique_ptr<vemo_stable, void (*)(vemo_stable *)>;

// Decides where messages go: without a program the console screen is free for text, with one they
// have to go through show_message.
bool no_program() { return !pstate.program_running; }

// A console line over the previous one.
void overprint(const char *text, int colour) {
    // Goes up the 6 pixels of one text line, so a progress line is replaced instead of repeated;
    // at the top it stays at 0.
    pstate.cursor_y = std::max(0, pstate.cursor_y - 6);
    ruma_print_col(text, colour);
}

// Both copies must agree. Positive values mean a cart is in place (5 from the cache, 6 just
// downloaded), negative ones a failure.
void set_result(int32_t result) {
    shell.cart_load_status = result;
    app.download_result = result;
}

int code_length() { return pitem.cart && pitem.cart->code ? int(std::strlen(pitem.cart->code)) : 0; }

// A cart is in place: run it at once when a program runs, else say what was loaded.
void hand_over(const char *lid) {
    if (pstate.program_running && !program.exec_mode) {
        // The pending chain is confirmed before the run is queued; the failure paths call
        // run_chain_cancel_pending instead. Nothing is printed here, since the screen belongs to
        // the running program.
        run_chain_confirm_pending();
        pstate.pending_command = COMMAND_RUN;
        pstate.file_access_stall = 20;
        return;
    }
    overprint("downloading.. ok", COLOUR_TEXT);
    ruma_print_col(app.download_title, COLOUR_HEADING);
    char line[160];
    std::snprintf(line, sizeof line, "loaded #%.64s (%d chars)", lid, code_length());
    ruma_print_col(line, COLOUR_TEXT);
}

void message(const char *text, int milliseconds) {
    if (no_program())
        overprint(text, COLOUR_TEXT);
    else
        show_message(text, milliseconds);
}

void cart_arrived(const char *path) {
    int error = 0;
    ruma7_cart *cart = load_ruma7_cart_png(path, &error);
    if (cart) {
        prepare_loaded_cart(cart, path);
        set_result(6);
        hand_over(get_lid_from_filename(path));
        return;
    }
    // Keeps load errors apart from the other failures: error 1 becomes -11 and error 4 becomes
    // -14. The messages below stand in the order of the error codes.
    set_result(-10 - error);
    static constexpr const char *messages[] = {"could not connect to bbs", "could not load",
                                               "future version. please update!", "cartridge data is corrupted"};
    if (error >= 1 && error <= 4) show_message(messages[error - 1], 1500);
}

void info_arrived(const char *path) {
    stable_ptr table(vemo_load_stable_config(path), vemo_destroy_stable);
    // The final name: the path without the "temp-" its own name starts with.
    std::string final_name = path;
    // The prefix is looked for only at the start of the file's own name, so a folder with "temp-"
    // in its path is left alone: "x/temp-12.nfo" becomes "x/12.nfo".
    const size_t name = size_t(vemo_get_filename_without_path(path) - path);
    if (final_name.compare(name, 5, "temp-") == 0) final_name.erase(name, 5);
    // A lid of two or more characters counts as a real answer and replaces the kept info file.
    // Otherwise that older file is read instead, unless catsub "0" says that there is no such
    // cart; that answer is kept for the -1 result below.
    if (table && std::strlen(vemo_sts(table.get(), "lid", 0)) > 1) {
        if (final_name != path) delvio_copy_whole(path, final_name.c_str());
    } else if (!(table && !std::strcmp(vemo_sts(table.get(), "catsub", 0), "0"))) {
        table.reset(vemo_load_stable_config(final_name.c_str()));
        if (!table) {
            if (no_program()) overprint("could not connect to bbs", COLOUR_TEXT);
            run_chain_cancel_pending();
            set_result(-3);
            return;
        }
    }
    const char *lid = vemo_sts(table.get(), "lid", 0);
    if (std::strlen(lid) <= 1) {
        if (!std::strcmp(vemo_sts(table.get(), "catsub", 0), "0")) {
            set_result(-1);
            if (no_program()) overprint("could not find cart", COLOUR_TEXT);
        } else {
            message("could not fetch cart", 1500);
            set_result(-2);
        }
        run_chain_cancel_pending();
        pstate.file_access_stall = 0;
    } else {
        // A cart already in the cache is handed over now with result 5. Otherwise a second
        // download starts, and cart_arrived sets the result when it ends.
        const std::string cart_file = get_bbs_cart_filename(lid);
        const bool loaded = !cart_file.empty() && load_working_cart(cart_file.c_str()) == 0;
        set_running_item_from_nfo(table.get());
        if (!loaded) {
            download_bbs_cart(lid);
            std::snprintf(app.download_title, sizeof app.download_title, "%s", vemo_sts(table.get(), "title", 0));
            sanitise_title_string(app.download_title);
        } else {
            set_result(5);
            std::snprintf(app.download_title, sizeof app.download_title, "%s", vemo_sts(table.get(), "title", 0));
            sanitise_title_string(app.download_title);
            hand_over(lid);
        }
    }
    frame_draw.busy_indicator_frames = 0;
}

} // namespace

void update_load_download() {
    int32_t state = download_state();
    if (state == 0) return;
    // Subtracted as unsigned, so the elapsed time stays right when the millisecond clock wraps.
    const int32_t elapsed = int32_t(uint32_t(frame_update.clock()) - uint32_t(app.download_start_time));
    if (state == 1 && elapsed > 1000 * download_timeout_seconds()) {
        cancel_download(nullptr);
        run_chain_cancel_pending();
        if (no_program()) overprint("download timed out", COLOUR_TEXT);
        // Read again because the cancel may have changed it; the tests below must not act on the
        // old state.
        state = download_state();
        if (state == 0) return;
    }
    if (vemo_get_key_state(VEMO_KEY_ESCAPE) || (pstate.program_running && button_pressed(BUTTON_PAUSE, 0))) {
        cancel_download(nullptr);
        run_chain_cancel_pending();
        if (no_program()) overprint("downloading.. cancelled", COLOUR_TEXT);
        // Clears and blocks the button, so the press that cancelled the download is not also taken
        // as a pause press by the program's frame.
        pstate.btn_pressed[0][BUTTON_PAUSE] = 0;
        pstate.btn_blocked[0][BUTTON_PAUSE] = 1;
        return;
    }
    if (state == 2) {
        // Cleared before the handlers run, because info_arrived may start the cart's own download,
        // and clearing afterwards would wipe the state of that one.
        set_download_state(0);
        const char *path = app.download_path;
        if (vemo_name_has(path, ".nfo", true) && app.download_kind == DOWNLOAD_UPDATE_CHECK)
            check_cart_update_nfo(path);
        else if (vemo_name_has(path, ".nfo", true) && app.download_kind == DOWNLOAD_FAVOURITE)
            mend_local_bbs_favourite_from_nfo(path);
        else if (vemo_name_has(path, ".nfo", true))
            info_arrived(path);
        else
            cart_arrived(path);
    } else if (state == 3) {
        set_download_state(0);
        set_result(-3);
        run_chain_cancel_pending();
        if (no_program())
            overprint("download failed", COLOUR_TEXT);
        else
            show_message("download failed", 1900);
    }
}
