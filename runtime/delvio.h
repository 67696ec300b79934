// The cart browser's screen side and its downloads: the one foreground download slot (fields of
// app) with its worker, the library requests, the completion steps of the browser and of the
// frame update, the update check of a running cart, and the browser's entry points, keys, buttons,
// cart menu, search entry and launch. The browser draws nothing in this player.
#pragma once

#include "cart/version.h"

#include <array>
#include <cstddef>
#include <cstdint>

// ---- Downloads (delvio_download.cpp)

// The library's request texts: the player's version as two digits a number.
constexpr std::array<char, 7> DELVIO_VERSION_DIGITS = [] {
    std::array<char, 7> d{};
    const int parts[3] = {RUMA7_VERSION_MAJOR, RUMA7_VERSION_MINOR, RUMA7_VERSION_PATCH};
    for (std::size_t i = 0; i < 3; i++) {
        d[2 * i] = char('0' + parts[i] / 10 % 10);
        d[2 * i + 1] = char('0' + parts[i] % 10);
    }
    return d;
}();
constexpr const char *DELVIO_VERSION = DELVIO_VERSION_DIGITS.data();
enum delvio_download_purpose : int32_t {
    DOWNLOAD_FOR_LAUNCH = 0,   // a list page, a cart, or an info file naming the cart to fetch
    DOWNLOAD_UPDATE_CHECK = 1, // an info file for the update check of the running cart
    DOWNLOAD_FAVOURITE = 2,    // an info file that refreshes the selected favourite
};
// A downloaded file copied whole to another name (DELVIO_DOWNLOAD_MAX bytes at most) through a
// temporary beside it; false when it was not, said with the file and the reason (once a run for
// one file and reason). Main thread only.
bool delvio_copy_whole(const char *from, const char *to);
// The slot's status word as the main thread reads it (acquire).
int32_t download_state();
// Sets the status word from the main thread: 0 idle, 1 foreground, -1 background.
void set_download_state(int32_t state);
void download_list(const char *name, const char *query, int start_index);
void download_bbs_cart(const char *lid);
void download_file(const char *address, const char *path, int purpose);
int download_worker(void *data);
// Download workers still at work, abandoned ones included (tests wait for them).
int delvio_download_workers();
void cancel_download(const char *message);
void reset_download();
void update_delvio_download();
int check_cart_update_nfo(const char *path);
void delvio_update_cartridge_to_newer_version();
int check_bbs_file_ok(const char *path);
void dl_on_load();
void dl_on_error();
// The framework's "timeout" setting in seconds (1-240; 30 when unset).
int download_timeout_seconds();
// The foreground download frame of a running machine: time-out, cancel, and the hand-over of a
// finished download (a cart, or an info file that names one) to the run. Results for stat(107):
// 5 a cart named by an info file loaded, 6 a downloaded cart loaded, -1 the info file names no
// cart, -2 fetching the cart failed, -3 no connection, -10 - e a cart that failed with load error e.
void update_load_download();

// ---- The browser (delvio_screen.cpp)

constexpr int CART_MENU_ROWS_MAX = 8;
struct cart_menu_row {
    int32_t action;
    char label[64];
};
struct delvio_screen_state {
    int32_t cart_menu; // 0 none, 1 cart menu, 4 cart options, 5 system menu
    cart_menu_row cart_menu_item[CART_MENU_ROWS_MAX];
    int32_t cart_menu_items, cart_menu_index;
    int32_t cart_menu_tt, cart_menu_y0, cart_menu_y1; // set by a drawing
    int32_t exit_menu, exit_menu_item;
    int32_t selected_t, anim_t, glow_t, expand_cats; // clocks kept for a drawing
};
extern delvio_screen_state delvio_screen;

void delvio_init();
void delvio_enter();
// key: a typed character, or -1 for a key that types none (the key tables tell which).
void delvio_keypress(int key);
void delvio_controls();
int delvio_entering_text();
void delvio_cancel_text_entry();
void initiate_search();
void move_search_cursor(int step);
void spin_letter_wheel(int direction);
void action_current_delvio_item();
void generate_cart_menu(int menu);
void cart_menu_pop();
void process_cart_menu_action(int action);
void update_list_y(int list);
void print_delvio_exit_message();
void reset_delvio_animation();
void delvio_draw();
void delvio_update();
// The query of a search: "cat=7&search=%s&max=32" with the text made unable to add request
// fields ('&', '=', '?' and '#' become blanks). A shared buffer.
const char *delvio_search_query(const char *text);
