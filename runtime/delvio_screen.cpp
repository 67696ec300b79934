// The cart browser's entry points and input: making the lists after the boot, entering it, its
// keys and buttons, the cart menu and its actions, the search text entry with its letter wheel,
// launching the selected entry and the console text shown on leaving it. The player draws no
// browser screen: delvio_draw and delvio_update do nothing.
#include "runtime/delvio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cart/cart.h"
#include "cart/storage/storage.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/string_table.h"
#include "framework/video.h"
#include "hardware/buttons.h"
#include "hardware/console_state.h"
#include "hardware/video_banks.h"
#include "runtime/app_state.h"
#include "runtime/console_text.h"
#include "runtime/frame.h"
#include "runtime/program.h"
#include "tools/delvio.h"

// The menu half of the browser's state, used alike by the key path (delvio_keypress) and the
// button path (delvio_controls). What belongs to one list, such as its cursor, scroll and text
// entry, is kept in its delvio_list record and outlasts a change of list.
delvio_screen_state delvio_screen;

namespace {

// The blank comes first, so a character that is not on the wheel can be treated as index 0. One
// step up from the blank gives "a", one step down gives ":".
constexpr char LETTER_WHEEL[] = " abcdefghijklmnopqrstuvwxyz0123456789_-:";
// Leaves out the closing null, which gives 40 places; with it counted, a turn could write a null
// into the middle of the text.
constexpr int WHEEL_SIZE = sizeof LETTER_WHEEL - 1;

// These are key codes for vemo_get_key_state and is_key_bound, not characters. Delete and the
// paging keys reach the key handlers as -1 and are then looked up by these codes.
enum : int {
    SCANCODE_F = 9,
    SCANCODE_HOME = 74,
    SCANCODE_PAGE_UP = 75,
    SCANCODE_DELETE = 76,
    SCANCODE_END = 77,
    SCANCODE_PAGE_DOWN = 78,
};

// generate_cart_menu stores one of these in each row and process_cart_menu_action switches on it,
// so a new action needs a place in both. Values 4 and 5 equal the number of the menu they open.
enum cart_action : int32_t {
    ACTION_RUN = 1,
    ACTION_FAVOURITE = 3,
    ACTION_MENU_4 = 4,
    ACTION_OPTIONS = 5,
    ACTION_BACK = 6,
    ACTION_EDIT = 16,
    ACTION_REDOWNLOAD = 17,
    ACTION_OPEN_PAGE = 18,
    ACTION_BY_AUTHOR = 19,
    ACTION_SIMILAR = 20,
    ACTION_THREAD = 21,
    ACTION_SOUND = 32,
    ACTION_FULLSCREEN = 33,
    ACTION_SHUTDOWN = 34,
};

int now_ms() { return frame_update.clock(); }
bool pressed(int scancode) { return vemo_get_key_state(scancode) == 3; }
// Follows list_index at the time of the call. A reference taken earlier stays on the old list
// after list_index changes, which is why delvio_controls calls this again after a list change.
delvio_list_record &current() { return delvio_list[list_index]; }
delvio_item *selected() { return get_delvio_item(&current(), current().cursor); }
// Control keys such as 8 and 13 fall outside, as does -1 for keys without a character. 127 does
// pass, so text_entry_key tests for it as a delete key before it asks here.
bool is_input_char(int c) { return c >= 16 && c <= 255 && c != 27; }

// Leaves cart_menu and exit_menu as they are; a caller that can get here with one of them open has
// to close it itself.
void leave_browser() {
    shell.console_overlay = OVERLAY_NONE;
    reset_runtime_state();
}

// For an empty list the upper bound would be -1; the inner max raises it to 0, since std::clamp
// needs its bounds in order, and the cursor rests at 0.
void clamp_cursor(delvio_list_record &l) { l.cursor = std::clamp(l.cursor, 0, std::max(0, l.count() - 1)); }

void add_row(const char *label, int action) {
    delvio_screen_state &s = delvio_screen;
    // Rows beyond the array are dropped without notice, so a longer menu loses its last rows, and
    // "back" comes last.
    if (s.cart_menu_items >= CART_MENU_ROWS_MAX) return;
    cart_menu_row &row = s.cart_menu_item[s.cart_menu_items++];
    row.action = action;
    delvio_copy(row.label, label);
}

// Starts the search of the list with its search text.
void start_search(delvio_list_record &l) {
    // The query is copied into the list because delvio_search_query returns a static buffer, and
    // because the update and load-more entries send l.query again later.
    std::snprintf(l.query, sizeof l.query, "%s", delvio_search_query(l.search_text));
    download_list(l.name, l.query, 0);
    delvio_copy(l.title, l.search_text);
    l.text_entry = 0;
}

// The library search of a text from the cart menu: on the search list.
void search_for(const char *text) {
    // Has to come before current(), so that l is the search list and not the list the cart menu
    // was opened on.
    list_index = DELVIO_LIST_SEARCH;
    delvio_list_record &l = current();
    delvio_copy(l.search_text, text);
    update_list_favourites(&l);
    clamp_cursor(l);
    start_search(l);
    block_buttons();
}

// Text cursor one place left or right; right at the end of a short text appends a blank.
void text_cursor_step(delvio_list_record &l, int step) {
    const int len = int(std::strlen(l.search_text));
    if (step < 0) {
        l.text_cursor = std::max(0, l.text_cursor - 1);
        return;
    }
    // Gives the letter wheel a character to turn: with "cat" and the cursor at 3, the text becomes
    // "cat " and the cursor goes to 4. One character short of the limit no blank is added and the
    // cursor stays at the end.
    if (l.text_cursor >= len && len < DELVIO_SEARCH_TEXT_MAX - 1) {
        l.search_text[len] = ' ';
        l.search_text[len + 1] = 0;
    }
    l.text_cursor = std::min(l.text_cursor + 1, int(std::strlen(l.search_text)));
}

// Turns the character at the text cursor one step on the letter wheel; at the end of the text a
// new character comes ("a" up, ":" down).
void wheel_step(delvio_list_record &l, int direction) {
    const int len = int(std::strlen(l.search_text));
    l.text_cursor = std::clamp(l.text_cursor, 0, len);
    if (l.text_cursor >= len) {
        // A text one short of the limit still grows, with its null then at index
        // DELVIO_SEARCH_TEXT_MAX, so search_text must hold that many characters plus one.
        if (len >= DELVIO_SEARCH_TEXT_MAX) return;
        // The cursor stays on the new character, so the next turn changes it: up twice gives "a",
        // then "b".
        l.search_text[len] = direction > 0 ? 'a' : ':';
        l.search_text[len + 1] = 0;
        return;
    }
    char &c = l.search_text[l.text_cursor];
    const char *at = std::strchr(LETTER_WHEEL, c);
    // strchr also finds the closing null, hence the test of c. A character that is not on the
    // wheel, such as a capital, turns as if it were the blank.
    const int i = at && c ? int(at - LETTER_WHEEL) : 0;
    // The second modulo is there because the remainder of a negative number is negative in C++:
    // blank turned down is -1, then 39, which is ":". Turning ":" up gives 40, then 0, the blank.
    c = LETTER_WHEEL[((i + (direction > 0 ? 1 : -1)) % WHEEL_SIZE + WHEEL_SIZE) % WHEEL_SIZE];
}

// Keeps the typed text, whereas delvio_cancel_text_entry erases it and shows no message.
void text_entry_cancelled(delvio_list_record &l) {
    l.text_entry = 0;
    show_message("cancelled", 1000);
}

void text_entry_key(delvio_list_record &l, int key) {
    // State 1 waits for the first key to choose between typing (2) and the letter wheel (3). The
    // key is not used up by the choice: a "c" is also inserted below, and Enter starts the search
    // at once.
    if (l.text_entry == 1) {
        if (pressed(VEMO_KEY_UP) || pressed(VEMO_KEY_DOWN))
            l.text_entry = 3;
        else if (is_input_char(key) || key == 13)
            l.text_entry = 2;
    }
    // Escape ends the entry in whichever state it is, before any editing, and keeps the text.
    if (key == 27) {
        l.text_entry = 0;
        return;
    }
    const int len = int(std::strlen(l.search_text));
    l.text_cursor = std::clamp(l.text_cursor, 0, len);
    if (l.text_entry == 2) {
        if (key == 8 || key == 127) {
            if (l.text_cursor > 0) {
                // The count includes the closing null. With "cart" and the cursor at 2, three
                // bytes move down by one, leaving "crt" and the cursor at 1.
                std::memmove(l.search_text + l.text_cursor - 1, l.search_text + l.text_cursor,
                             size_t(len - l.text_cursor + 1));
                l.text_cursor--;
            }
        } else if (key == 13) {
            start_search(l);
            block_buttons();
            return;
        } else if (is_input_char(key)) {
            if (len < DELVIO_SEARCH_TEXT_MAX) {
                // Opens a gap at the cursor by moving the tail and its null up one place. The
                // ranges overlap, so memcpy would not do; the length test above keeps the null
                // inside the buffer.
                std::memmove(l.search_text + l.text_cursor + 1, l.search_text + l.text_cursor,
                             size_t(len - l.text_cursor + 1));
                l.search_text[l.text_cursor++] = char(key);
            }
        } else if (key == -1 && pressed(SCANCODE_DELETE) && l.text_cursor > 0 && l.text_cursor < len) {
            // Removes the character at the cursor, which stays where it is: "cart" with the cursor
            // at 1 becomes "crt". The count covers the characters after the removed one and the
            // null.
            std::memmove(l.search_text + l.text_cursor, l.search_text + l.text_cursor + 1, size_t(len - l.text_cursor));
        }
    }
    // On the wheel, buttons 2 and 3 turn the letter and 4 or 5 start the search. Typed characters
    // have no effect in this state.
    if (l.text_entry == 3) {
        if (button_pressed_nok(2, 0)) wheel_step(l, 1);
        if (button_pressed_nok(3, 0)) wheel_step(l, -1);
        if (button_pressed_nok(4, 0) || button_pressed_nok(5, 0)) {
            start_search(l);
            block_buttons();
            return;
        }
        if (button_pressed_nok(BUTTON_PAUSE, 0)) {
            text_entry_cancelled(l);
            return;
        }
    }
    if ((l.text_entry == 2 || l.text_entry == 3) && key == -1) {
        if (pressed(VEMO_KEY_LEFT)) text_cursor_step(l, -1);
        if (pressed(VEMO_KEY_RIGHT)) text_cursor_step(l, 1);
    }
}

} // namespace

const char *delvio_search_query(const char *text) {
    // Static, so the returned text holds only until the next call; start_search copies it at once.
    // At most 13 + 63 + 7 characters are written, well within 160.
    static char query[160];
    char clean[64];
    std::snprintf(clean, sizeof clean, "%s", text ? text : "");
    // These characters divide the parts of a web address. Left in, a text such as "a&max=9" would
    // add a parameter of its own to the query instead of being searched for.
    for (char &c : clean)
        if (c == '&' || c == '=' || c == '?' || c == '#') c = ' ';
    std::snprintf(query, sizeof query, "cat=7&search=%s&max=32", clean);
    return query;
}

void delvio_init() {
    delvio_inited = 1;
    running_item = delvio_item{};
    vemo_debug("delvio_init\n");
    // A repeated call still resets the flag and running_item above, but the cleaning and the
    // making of the lists are done only while there are no lists.
    if (delvio_lists) return;
    // What an interrupted download left beside the library's files.
    for (const char *folder : {"bbs/", "bbs/carts/"}) {
        char path[1024];
        vemo_prefix_with_appdata_path(folder, path);
        vemo_remove_stale_temporaries(path);
    }
    delvio_make_lists(app.kiosk_option);
}

// Reads the local folder again on each entry, so files added or removed meanwhile show up.
// validate_current_list runs before current() is first used here, because that call indexes the
// lists with list_index.
void delvio_enter() {
    if (!delvio_lists) delvio_init();
    app.restart_code = 0;
    populate_delvio_list_from_directory(&delvio_list[DELVIO_LIST_LOCAL], pstate.current_directory);
    validate_current_list();
    if (list_index != DELVIO_LIST_FAVOURITES) update_list_favourites(&current());
    delvio_screen.exit_menu = 0;
    reset_delvio_animation();
}

int delvio_entering_text() { return current().text_entry; }

void delvio_cancel_text_entry() {
    current().text_entry = 0;
    current().search_text[0] = 0;
}

void initiate_search() { start_search(current()); }

void move_search_cursor(int step) { text_cursor_step(current(), step); }

void spin_letter_wheel(int direction) { wheel_step(current(), direction); }

// The order decides who gets a key: text entry takes everything, so "f" can be typed there; then
// Escape; then an open exit menu swallows the rest; then the favourite keys, and last the paging
// keys.
void delvio_keypress(int key) {
    delvio_list_record &l = current();
    delvio_screen_state &s = delvio_screen;
    if (l.text_entry) {
        text_entry_key(l, key);
        return;
    }
    if (key == 27) {
        // Escape undoes one thing at a time: a running download first, then one level of the cart
        // menu. Only with neither does it open or close the exit menu in kiosk mode, or leave the
        // browser otherwise.
        if (download_state() > 0) {
            cancel_download("download cancelled");
        } else if (app.kiosk) {
            if (s.cart_menu) {
                cart_menu_pop();
            } else {
                s.exit_menu = !s.exit_menu;
                s.exit_menu_item = 0;
            }
        } else if (s.cart_menu) {
            cart_menu_pop();
        } else {
            leave_browser();
        }
        return;
    }
    if (s.exit_menu) return;
    // Skipped when F is bound to a button, so that one press does not act twice. On the favourites
    // list this key does nothing; the delete keys below do the removing there.
    if ((key == 'f' || key == 'F') && list_index != DELVIO_LIST_FAVOURITES && !is_key_bound(SCANCODE_F)) {
        delvio_toggle_favourite();
        return;
    }
    if (list_index == DELVIO_LIST_FAVOURITES && !s.cart_menu &&
        (key == 8 || key == 127 || (key == -1 && pressed(SCANCODE_DELETE) && !is_key_bound(SCANCODE_DELETE)))) {
        delvio_toggle_favourite();
        return;
    }
    const bool page_up = pressed(SCANCODE_PAGE_UP) && !is_key_bound(SCANCODE_PAGE_UP);
    const bool page_down = pressed(SCANCODE_PAGE_DOWN) && !is_key_bound(SCANCODE_PAGE_DOWN);
    const bool home = pressed(SCANCODE_HOME) && !is_key_bound(SCANCODE_HOME);
    const bool end = pressed(SCANCODE_END) && !is_key_bound(SCANCODE_END);
    if (key != -1 || !(page_up || page_down || home || end)) return;
    if (!s.cart_menu) {
        // The cursor may leave the list here, as clamp_cursor below brings it back: page up from 3
        // gives -3, then 0. End on an empty list gives -1, then 0 as well.
        if (page_up) l.cursor -= 6;
        if (page_down) l.cursor += 6;
        if (home) l.cursor = 0;
        if (end) l.cursor = l.count() - 1;
        clamp_cursor(l);
        reset_delvio_animation();
    } else {
        const int last = std::max(0, s.cart_menu_items - 1);
        // The first four rows go straight to row 0, so the subtraction cannot go below it; row 6
        // goes to row 2.
        if (page_up)
            s.cart_menu_index = s.cart_menu_index < 4               ? 0
                                : s.cart_menu_items < s.cart_menu_index - 2 ? last
                                                                      : s.cart_menu_index - 4;
        if (page_down) s.cart_menu_index = std::min(s.cart_menu_index + 4, last);
        if (home) s.cart_menu_index = 0;
        if (end) s.cart_menu_index = last;
    }
}

// The modes are tested in a fixed order, and each returns: text entry, exit menu, running
// download, cart menu, and only then the list itself. A press therefore acts on one mode only.
void delvio_controls() {
    delvio_list_record &l = current();
    delvio_screen_state &s = delvio_screen;
    auto bp = [](int b) { return button_pressed(b, 0) != 0; };
    if (l.text_entry) {
        if (bp(6)) {
            text_entry_cancelled(l);
        } else if (bp(4) || bp(5)) {
            start_search(l);
            block_buttons();
        } else {
            if (bp(2)) wheel_step(l, 1);
            if (bp(3)) wheel_step(l, -1);
            if (bp(0)) text_cursor_step(l, -1);
            if (bp(1)) text_cursor_step(l, 1);
        }
        return;
    }
    if (s.exit_menu) {
        // Adding 2 modulo 3 is one step up that wraps without a negative remainder: row 0 goes to
        // 2. Row 0 quits, row 1 leaves for the console and row 2 closes the menu.
        if (bp(2)) s.exit_menu_item = (s.exit_menu_item + 2) % 3;
        if (bp(3)) s.exit_menu_item = (s.exit_menu_item + 1) % 3;
        if (bp(4) || bp(5) || bp(6)) {
            if (s.exit_menu_item == 0) {
                vemo_quit = 1;
            } else if (s.exit_menu_item == 1) {
                print_delvio_exit_message();
                leave_browser();
                vemo_keys.buffer_pos = 0;
                s.exit_menu = 0;
            } else {
                s.exit_menu = 0;
            }
        }
        return;
    }
    if (download_state() > 0) {
        if (bp(6)) cancel_download("download cancelled");
        return;
    }
    if (s.cart_menu) {
        int row = s.cart_menu_index;
        if (bp(2)) row--;
        if (bp(3)) row++;
        // Stepping past either end, or pressing left or right, goes back one level: an options
        // menu returns to menu 1, and menu 1 closes.
        if (row < 0 || row >= s.cart_menu_items || bp(0) || bp(1)) {
            cart_menu_pop();
            // cart_menu_items is now the count of the menu that came up, so the row is wrapped
            // into that one: -1 with 4 rows gives 3, its last row.
            if (s.cart_menu_items > 0) row = ((row % s.cart_menu_items) + s.cart_menu_items) % s.cart_menu_items;
        }
        // Tested again, as the pop above may have closed the menu; then neither the row nor an
        // action applies.
        if (s.cart_menu) s.cart_menu_index = std::clamp(row, 0, std::max(0, s.cart_menu_items - 1));
        if (s.cart_menu && (bp(4) || bp(5) || bp(6)))
            process_cart_menu_action(s.cart_menu_item[s.cart_menu_index].action);
        return;
    }
    // Remembered so that the animation restarts only on a real change: up on the top entry is
    // clamped back to it and leaves the animation running.
    const int before_list = list_index, before_cursor = l.cursor;
    if (bp(2)) l.cursor--;
    if (bp(3)) l.cursor++;
    if (app.kiosk_option) {
        list_index = DELVIO_LIST_FAVOURITES;
    } else if (bp(0) || bp(1)) {
        // Adding DELVIO_LISTS - 1 is one step left with wrapping: from list 0 it reaches the last
        // list.
        list_index = (list_index + (bp(1) ? 1 : DELVIO_LISTS - 1)) % DELVIO_LISTS;
        update_list_favourites(&current());
    }
    // current() and not l, because a left or right press may just have switched to a list with a
    // cursor of its own.
    if (bp(0) || bp(1) || bp(2) || bp(3)) clamp_cursor(current());
    if (list_index != before_list || current().cursor != before_cursor) reset_delvio_animation();
    const delvio_item *it = selected();
    // Button 6 opens the cart menu on a cart. On other entries, and in kiosk mode, it acts like
    // buttons 4 and 5.
    if (bp(6) && it->kind == DELVIO_CART && !app.kiosk_option)
        generate_cart_menu(1);
    else if (bp(4) || bp(5) || bp(6))
        action_current_delvio_item();
}

namespace {

// A folder entry of the local list: the listing moves into it, inside the root folder only (by
// name and through links alike).
void enter_listed_folder(delvio_list_record &l, const delvio_item *it) {
    char joined[3200], resolved[1024], root[1024], below[1024];
    std::snprintf(joined, sizeof joined, "%s%s%s/", pstate.root_folder, pstate.current_directory, it->title);
    vemo_resolve_filename(joined, resolved);
    vemo_resolve_filename(pstate.root_folder, root);
    if (!vemo_path_inside(resolved, root, below) || !vemo_path_stays_inside(resolved, pstate.root_folder))
        return;
    // current_directory is relative to the root folder: empty for the root itself, otherwise
    // ending in a slash. The joining above relies on this form.
    std::string folder = below;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::snprintf(pstate.current_directory, sizeof pstate.current_directory, "%s", folder.c_str());
    populate_delvio_list_from_directory(&l, pstate.current_directory);
    l.scroll = 0;
    l.cursor = std::min(l.first_entry, l.count());
}

// Asks the library for a cart's info file in the background (kind: why).
void request_cart_info(const char *lid, const std::string &nfo, int kind) {
    char tail[400];
    std::snprintf(tail, sizeof tail, "/bbs/cpost_lister3.php?nfo=1&version=%s%c&lid=%s", DELVIO_VERSION,
                  get_platform_char(), lid);
    download_file((std::string(app.delvio_site) + tail).c_str(), nfo.c_str(), kind);
    // A negative state keeps this request out of the tests for download_state() > 0, so the
    // browser goes on taking input while it runs.
    set_download_state(-1);
}

// A library cart: its author from a cached info file when the entry lacks one, then the cart
// from the cache, or a download when it is not there; with update checks on, its info again.
void launch_library_cart(const delvio_item *it) {
    // A copy, because set_item_from_nfo below writes into the selected entry, the one this pointer
    // came from.
    const std::string lid = it->lid;
    if (!it->author[0]) {
        // Tries the info file of the exact version first, then the one without a version, and
        // stops at the first that loads.
        for (const std::string &id : {lid, std::string(strip_lid_version(lid.c_str()))}) {
            vemo_stable *table = vemo_load_stable_config(get_bbs_cart_filename_nfo(id.c_str()));
            if (!table) continue;
            set_item_from_nfo(selected(), table);
            vemo_destroy_stable(table);
            save_delvio_favourites();
            break;
        }
    }
    const std::string file = get_bbs_cart_filename(lid.c_str());
    // An unusable name and a failed load both lead to the download. The return skips the update
    // check for a cart that is being fetched anyway.
    if (file.empty() || load_working_cart(file.c_str()) != 0) {
        download_bbs_cart(lid.c_str());
        return;
    }
    if (app.check_for_cart_updates) {
        const std::string stem = strip_lid_version(lid.c_str());
        const std::string nfo = get_bbs_cart_filename_nfo(stem.c_str());
        if (!nfo.empty()) request_cart_info(stem.c_str(), nfo, DOWNLOAD_UPDATE_CHECK);
    }
}

// A cart file of the local list; one from the library cache gets its info file fetched again.
void launch_local_cart(const delvio_item *it) {
    char path[1200];
    std::snprintf(path, sizeof path, "/%s", it->file);
    const std::string host = resolve_to_host_filename(path);
    const bool loaded = !host.empty() && load_working_cart(host.c_str()) == 0;
    // Does not depend on whether the cart loaded: the info file is requested either way, and the
    // failure message comes after it.
    if (!host.empty() && is_bbs_cart_file(host.c_str())) {
        const std::string lid = get_lid_from_filename(host.c_str());
        const std::string nfo = get_bbs_cart_filename_nfo(lid.c_str());
        if (!nfo.empty()) request_cart_info(lid.c_str(), nfo, DOWNLOAD_FAVOURITE);
    }
    if (!loaded) show_message("could not load", 1500);
}

} // namespace

void action_current_delvio_item() {
    delvio_list_record &l = current();
    delvio_item *it = selected();
    switch (it->kind) {
    case DELVIO_FOLDER: enter_listed_folder(l, it); break;
    case DELVIO_CART:
        running_item = *it;
        // The struct copy above also took over the entry's label pointer; running_item must not
        // keep sharing it with the list.
        running_item.label = nullptr;
        if (it->lid[0])
            launch_library_cart(it);
        else
            launch_local_cart(it);
        break;
    case DELVIO_UPDATE: download_list(l.name, l.query, 0); break;
    case DELVIO_REFRESH: populate_delvio_list_from_directory(&delvio_list[DELVIO_LIST_LOCAL], pstate.current_directory); break;
    // The third argument is 0 for a fresh list. Here it is the row count less two, so a list of 34
    // rows asks with 32.
    case DELVIO_LOAD_MORE: download_list(l.name, l.query, l.count() - 2); break;
    case DELVIO_SEARCH:
        l.text_cursor = 0;
        // State 1 leaves open whether the text is typed or dialled; the next key decides in
        // text_entry_key.
        l.text_entry = 1;
        l.search_text[0] = 0;
        vemo_keys.buffer_pos = 0;
        break;
    default: break;
    }
}

// Rebuilds the rows from nothing and puts the index on the first one. Menu 1 depends on the
// selected entry and the current list, so it is made anew each time it is returned to.
void generate_cart_menu(int menu) {
    delvio_screen_state &s = delvio_screen;
    s.cart_menu = menu;
    s.cart_menu_items = 0;
    s.cart_menu_index = 0;
    if (menu == 1) {
        add_row("run cart", ACTION_RUN);
        add_row("options", ACTION_OPTIONS);
        add_row(list_index == DELVIO_LIST_FAVOURITES ? "remove from favourites" : "favourite", ACTION_FAVOURITE);
        const delvio_item *it = selected();
        if (it->kind == DELVIO_CART && it->lid[0]) {
            const std::string label = std::string("carts by @") + it->author;
            add_row(label.c_str(), ACTION_BY_AUTHOR);
            add_row("similar carts", ACTION_SIMILAR);
            add_row("search bbs thread", ACTION_THREAD);
            add_row("open thread in browser", ACTION_OPEN_PAGE);
        }
        add_row("[back]", ACTION_BACK);
    } else if (menu == 4) {
        add_row("edit cart", ACTION_EDIT);
        add_row("re-download", ACTION_REDOWNLOAD);
        add_row("open in browser", ACTION_OPEN_PAGE);
        add_row("back", ACTION_BACK);
    } else if (menu == 5) {
        add_row("volume", ACTION_SOUND);
        add_row("fullscreen", ACTION_FULLSCREEN);
        add_row("shutdown ruma-7", ACTION_SHUTDOWN);
        add_row("back", ACTION_BACK);
    }
}

void cart_menu_pop() {
    delvio_screen_state &s = delvio_screen;
    if (s.cart_menu == 0) return;
    if (s.cart_menu == 1) {
        s.cart_menu = 0;
    } else if (s.cart_menu == 4 || s.cart_menu == 5) {
        generate_cart_menu(1);
    } else {
        s.cart_menu_items = 0;
        s.cart_menu_index = 0;
    }
}

void process_cart_menu_action(int action) {
    delvio_screen_state &s = delvio_screen;
    const delvio_item *it = selected();
    switch (action) {
    case ACTION_RUN: action_current_delvio_item(); break;
    case ACTION_FAVOURITE:
        delvio_toggle_favourite();
        // The toggle took the menu's own cart off this list, so the menu has nothing left to act
        // on. On the other lists it stays open.
        if (list_index == DELVIO_LIST_FAVOURITES) s.cart_menu = 0;
        break;
    case ACTION_MENU_4: generate_cart_menu(4); break;
    case ACTION_OPTIONS: generate_cart_menu(5); break;
    case ACTION_BACK: cart_menu_pop(); break;
    case ACTION_EDIT:
        // The editor view is not part of this player: leaving the browser is all that remains.
        leave_browser();
        s.cart_menu = 0;
        break;
    case ACTION_OPEN_PAGE:
        // The lid becomes part of an address handed to the host's web browser, so it has to pass
        // this check first; if it fails, the menu just closes.
        if (delvio_lid_is_safe(it->lid)) {
            const std::string page = std::string(app.delvio_site) + "/bbs/?pid=" + it->lid;
            vemo_launch_html(page.c_str());
        }
        s.cart_menu = 0;
        break;
    case ACTION_BY_AUTHOR:
    case ACTION_SIMILAR:
    case ACTION_THREAD: {
        // Built in a local buffer before search_for switches lists and starts a download, so the
        // text no longer depends on the entry it came from.
        char text[200];
        if (action == ACTION_BY_AUTHOR)
            std::snprintf(text, sizeof text, "by:%s", it->author);
        else
            std::snprintf(text, sizeof text, action == ACTION_SIMILAR ? "similar:%s" : "thread:%s",
                          strip_lid_version(it->lid));
        s.cart_menu = 0;
        search_for(text);
        break;
    }
    case ACTION_SOUND:
        // Works as a mute switch: any volume goes to 0, and 0 goes back to app.volume, or to 256
        // when that is 0 too.
        ruma7_shared_store(cconfig.sound_volume, cconfig.sound_volume != 0 ? 0 : app.volume ? app.volume : 256);
        break;
    case ACTION_FULLSCREEN: vemo_toggle_fullscreen(); break;
    case ACTION_SHUTDOWN: vemo_quit = 1; break;
    default: break; // 17: nothing
    }
}

void update_list_y(int index) {
    if (index < 0 || index >= DELVIO_LISTS_MAX) return;
    delvio_list_record &l = delvio_list[index];
    // Keeps two rows above the cursor without scrolling past the end: 20 rows with the cursor at
    // 10 give min(14, 8) = 8. In a short list the first part turns negative and the second, at
    // most first_entry, takes over.
    const int top = std::max(std::min(l.count() - 6, l.cursor - 2), std::min(l.cursor, l.first_entry));
    // Fixed point with 16 fraction bits, 7 units a row plus a half: top 8 gives 56.5 units. 64
    // bits are needed, since 32 would overflow after about 4680 rows.
    const int64_t want = int64_t(top) * 7 * 65536 + 32768;
    if (l.scroll == want) return;
    // An eighth of the way on each call. The added 0x1000 keeps it moving once the eighth rounds
    // to zero, and the min and max below stop it exactly on the target.
    const int64_t step = (want - l.scroll) / 8 + (want > l.scroll ? 0x1000 : -0x1000);
    l.scroll = want > l.scroll ? std::min(want, l.scroll + step) : std::max(want, l.scroll + step);
}

void print_delvio_exit_message() {
    // Cursor, left margin and clipping are put back to the full screen first, because a program
    // may have left them where the text would be cut off.
    pstate.cursor_x = pstate.cursor_y = 0;
    pstate.print_home_x = 0;
    pstate.clip_x0 = pstate.clip_y0 = 0;
    pstate.clip_x1 = pstate.clip_y1 = 128;
    update_gfx_clipping();
    if (vemo_bitmap *screen = pstate.display[0]) vemo_clear_bitmap(screen);
    ruma_print_col("::::::  ruma-7 console  ::::::", COLOUR_BRIGHT);
    ruma_print_col("", COLOUR_BRIGHT);
    ruma_print_col("type delvio to return to delvio", COLOUR_HINT);
    ruma_print_col("type help for help", COLOUR_HINT);
    ruma_print_col("", COLOUR_HINT);
    // Puts the text into the display image right away instead of leaving it to a later frame draw;
    // skipped when the image does not exist yet or has another depth.
    if (pstate.display[0] && frame_draw.display_image &&
        pstate.display[0]->bits_per_pixel == frame_draw.display_image->bits_per_pixel)
        vemo_blit(pstate.display[0], frame_draw.display_image, 0, 0, 0, 0, 128, 128);
}

void reset_delvio_animation() { delvio_screen.selected_t = now_ms(); }

void delvio_draw() {}

void delvio_update() {}
