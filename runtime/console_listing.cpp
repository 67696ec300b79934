// The console's paged directory listing: a heading, the folders, then the cart files (every file
// when the pattern ends in "*"), one entry per step and 17 entries a page. The frame update takes
// two steps an update while the machine is stopped; a full page ends with "--more--" and waits
// for a button (the next page) or escape (the end). In exec mode nobody answers, so the whole
// listing goes to standard output at once.
#include "runtime/console_text.h"
#include "runtime/program.h"

#include "cart/storage/storage.h"
#include "framework/file.h"
#include "framework/host.h"
#include "hardware/console_state.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int FOLDER_MODE = 0x4000;
constexpr int LISTING_PAGE_LINES = 17;

enum : int { LISTING_IDLE = 0, LISTING_FOLDERS = 1, LISTING_FOLDERS_DONE = 2, LISTING_FILES = 3 };

struct listing_state {
    int phase;             // a LISTING_ value
    int lines_left;        // entries still to print on this page
    int wildcard;          // the pattern ended in "*": every file is listed
    int first_found;       // what vemo_find_first found, not yet taken
    int first_pending;
    vemo_find_data find;   // the open listing
    char host_path[sizeof(vemo_find_data{}.path)];
};

listing_state console_listing;

void open_listing(int mask) {
    listing_state &l = console_listing;
    vemo_find_close(&l.find);
    l.find = vemo_find_data{};
    l.first_found = vemo_find_first(l.host_path, "*", &l.find, mask) == 0;
    l.first_pending = 1;
}

// The next entry of the open listing; false when there is none.
bool next_entry() {
    listing_state &l = console_listing;
    if (l.first_pending) {
        l.first_pending = 0;
        return l.first_found;
    }
    return vemo_find_next(&l.find) == 0;
}

void print_more() { ruma_print_col("--more--", COLOUR_NOTE); }

} // namespace

void ruma7_list_files(const char *path) {
    listing_state &l = console_listing;
    if (l.lines_left == 0) return;
    if (l.phase == LISTING_IDLE) {
        if (!path) return;
        std::string console_path = path;
        if (!console_path.empty() && console_path.back() == '*') console_path.pop_back();
        char shown[1024];
        normalise_ruma7_path(console_path.c_str(), shown);
        char line[1100];
        std::snprintf(line, sizeof line, "directory: %s", shown[0] ? shown : "/");
        ruma_print_col(line, COLOUR_NOTE);
        // Checked against the root folder before it is read: the host path never leaves it.
        const char *host = resolve_to_host_filename(console_path.c_str());
        if (!host[0] || std::strlen(host) >= sizeof l.host_path || // longer: the framework cannot list it
             !vemo_directory_exists(host)) {
            ruma_print("not found");
            return;
        }
        std::snprintf(l.host_path, sizeof l.host_path, "%s", host);
        open_listing(FOLDER_MODE);
        l.phase = LISTING_FOLDERS;
    }
    if (l.phase == LISTING_FOLDERS_DONE) {
        open_listing(~FOLDER_MODE);
        l.phase = LISTING_FILES;
    }
    if (l.phase == LISTING_FOLDERS) {
        for (;;) {
            if (!next_entry()) {
                l.phase = LISTING_FOLDERS_DONE;
                if (l.lines_left == 0) print_more();
                return;
            }
            if (!std::strcmp(l.find.name, ".") || !std::strcmp(l.find.name, "..")) continue;
            ruma_print_col(l.find.name, COLOUR_FOLDER);
            break;
        }
    } else {
        for (;;) {
            if (!next_entry()) {
                listing_end();
                return;
            }
            if (vemo_name_has(l.find.name, ".rk", true)) {
                ruma_print_col(l.find.name, COLOUR_TEXT);
            } else if (!(l.find.mode & FOLDER_MODE) && l.wildcard) {
                ruma_print_col(l.find.name, COLOUR_OTHER_FILE);
            } else {
                continue;
            }
            break;
        }
    }
    l.lines_left--;
    if (l.lines_left == 0 && l.phase != LISTING_IDLE) print_more();
}

void listing_start(const char *path, int wildcard) {
    listing_end();
    listing_state &l = console_listing;
    l.wildcard = wildcard;
    if (!program.exec_mode) {
        l.lines_left = LISTING_PAGE_LINES;
        ruma7_list_files(path);
        return;
    }
    // Standard output has no pager: one page as long as the listing.
    l.lines_left = INT_MAX;
    ruma7_list_files(path);
    while (l.phase != LISTING_IDLE)
        ruma7_list_files(nullptr);
    l.lines_left = 0;
}

void listing_update(int next_page, int stop) {
    listing_state &l = console_listing;
    if (l.phase == LISTING_IDLE) return;
    if (stop) {
        listing_end();
        return;
    }
    if (next_page && l.lines_left == 0) l.lines_left = LISTING_PAGE_LINES;
    for (int i = 0; i < 2 && l.phase != LISTING_IDLE && l.lines_left > 0; i++)
        ruma7_list_files(nullptr);
}

void listing_end() {
    listing_state &l = console_listing;
    vemo_find_close(&l.find);
    l.find = vemo_find_data{};
    l.phase = LISTING_IDLE;
    l.first_pending = l.first_found = 0;
}

int listing_in_progress() { return console_listing.phase != LISTING_IDLE; }

int listing_lines_left() { return console_listing.lines_left; }
