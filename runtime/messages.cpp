// The player's words to the user: status-line messages and their drawing, and the runtime errors
// that script functions raise.
#include "runtime/app_state.h"
#include "runtime/console_text.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/program.h"
#include "runtime/startup.h"

#include "framework/bitmap.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/log.h"
#include "framework/pod.h"
#include "framework/standard_streams.h"
#include "framework/text.h"
#include "hardware/console_state.h"
#include "script/lua.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

int show_message(const char *text, int milliseconds) {
    const int now = frame_update.clock();
    // A longer text is cut to the line's 255 characters.
    const size_t n = text ? strnlen(text, sizeof app.status_text - 1) : 0;
    if (n) std::memcpy(app.status_text, text, n);
    app.status_text[n] = 0;
    app.status_start = now;
    app.status_colour = 15;
    // The extra 400 ms are the slide in and out.
    app.status_end = int32_t(uint32_t(now) + uint32_t(milliseconds) + 400u);
    return app.status_end;
}

int show_message_2(const char *format, int milliseconds, int a, int b) {
    char text[260];
    std::snprintf(text, sizeof text, format ? format : "", a, b);
    return show_message(text, milliseconds);
}

namespace {

// The status line's text is drawn from x = 1 on the 128-pixel page: it shows whole up to this
// width, or, with no font to measure, this many characters.
constexpr int STATUS_LINE_WIDTH = 127;
constexpr size_t STATUS_LINE_CHARACTERS = 32;

bool fits_status_line(const std::string &text) {
    if (!data_pod.font_pod) return text.size() <= STATUS_LINE_CHARACTERS;
    return vemo_get_text_width(text.c_str(), data_pod.font_pod) <= STATUS_LINE_WIDTH;
}

// The last name of a path (a folder's, for a path ending in '/').
std::string last_name(const char *path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos || name.size() == 1 ? name : name.substr(slash + 1);
}

// head and as much of name as the line shows: a name too long loses characters from its middle,
// marked "..", more of its end kept than of its start (the extension shows).
std::string status_with_name(const std::string &head, const std::string &name) {
    // Every character takes at least a pixel: no more than the line's width of them can fit.
    for (size_t keep = std::min(name.size(), size_t(STATUS_LINE_WIDTH)); keep > 0; keep--) {
        std::string shown = name;
        if (keep < name.size()) {
            const size_t room = keep > 2 ? keep - 2 : 0, tail = room - room / 2;
            shown = keep > 2 ? name.substr(0, room / 2) + ".." + name.substr(name.size() - tail)
                             : name.substr(name.size() - keep);
        }
        if (fits_status_line(head + shown)) return head + shown;
    }
    return head;
}

// A name as a message line can hold it: control characters written as escapes ("\n", "\x01",
// "\x9b"), so that a name a cart gave cannot break the line or reach a terminal as a code, and a
// very long one cut in its middle.
std::string printable_name(const char *path) {
    constexpr size_t SHOWN_MAX = 1000;
    std::string name = path ? path : "";
    if (name.size() > SHOWN_MAX)
        name = name.substr(0, SHOWN_MAX / 2) + "..." + name.substr(name.size() - SHOWN_MAX / 2);
    return vemo_escape_controls(name);
}

// Parts told apart by a 64-bit FNV-1a hash of each, ended by a zero byte (a null part counts as
// empty); never 0, which marks an empty place.
uint64_t said_hash(std::initializer_list<const char *> parts) {
    uint64_t h = 0xcbf29ce484222325u;
    for (const char *p : parts) {
        for (const char *c = p ? p : ""; *c; c++) h = (h ^ uint8_t(*c)) * 0x100000001b3u;
        h *= 0x100000001b3u;
    }
    return h ? h : 1;
}

constexpr uint32_t SAID_MAX = sizeof app.said_failures / sizeof app.said_failures[0];

// True when a failure (whole, the hash of all its parts) is not marked as said, and marks it, with
// the hash of its file (0 for none): a cart that fails the same way at every frame or autosave is
// told once, and so is the log, until the file is written.
bool first_time_said(uint64_t whole, uint64_t file) {
    const app_state::said_failure *said = app.said_failures, *end = said + std::min(app.said_count, SAID_MAX);
    for (const app_state::said_failure *s = said; s != end; s++)
        if (s->whole == whole) return false;
    // Past SAID_MAX failures the count runs over [SAID_MAX, 2 SAID_MAX): the next place is the
    // oldest one's.
    app_state::said_failure &place = app.said_failures[app.said_count % SAID_MAX];
    if (app.said_count >= SAID_MAX && place.file) app.said_files--;
    place = {whole, file};
    if (file) app.said_files++;
    app.said_count = app.said_count + 1 < 2 * SAID_MAX ? app.said_count + 1 : SAID_MAX;
    return true;
}

// "WHAT: could not VERB PATH (REASON)" on standard error in execution mode and in the log; on the
// status line the beginning and the file's last name. Once for what failed, the verb, the file and
// the reason, until the file is next written.
void show_file_failure(const char *what, const char *verb, const char *path, int error, int milliseconds,
                       int line = 0) {
    const std::string reason = std::to_string(error) + ":" + std::to_string(line);
    if (!first_time_said(said_hash({what, verb, path, reason.c_str()}), said_hash({path}))) return;
    const std::string head = what ? what : "";
    const std::string shown = printable_name(path);
    const char *file = shown.c_str();
    std::string text = head.empty() ? "" : head + ": ";
    text += std::string("could not ") + verb + " " + file;
    if (error && line) text += " (line " + std::to_string(line) + ": " + vemo_strerror(error) + ")";
    else if (error) text += std::string(" (") + vemo_strerror(error) + ")";
    std::string status;
    if (head.empty()) status = std::string("could not ") + verb + " ";
    else if (head.size() >= 6 && head.compare(head.size() - 6, 6, "failed") == 0) status = head + ": ";
    else status = head + " failed: ";
    show_message(status_with_name(status, last_name(file)).c_str(), milliseconds);
    if (program.exec_mode) vemo_printf_stderr("%s\n", text.c_str());
    vemo_debugf("%s\n", text.c_str());
}

} // namespace

void show_write_failed(const char *what, const char *path, int error, int milliseconds) {
    show_file_failure(what, "write", path, error, milliseconds);
}

void show_read_failed(const char *what, const char *path, int error, int milliseconds) {
    show_file_failure(what, "read", path, error, milliseconds);
}

void show_write_refused(const char *what, const char *path, int line, int error, int milliseconds) {
    show_file_failure(what, "write", path, error, milliseconds, line);
}

void show_write_failed(const char *text, int milliseconds) {
    const char *line = text ? text : "";
    if (!first_time_said(said_hash({line}), 0)) return;
    show_message(line, milliseconds);
    if (program.exec_mode) vemo_printf_stderr("%s\n", line);
    vemo_debugf("%s\n", line);
}

void show_file_written(const char *path) {
    // Nothing to look for in the common case: no failure of a file is marked.
    if (app.said_files == 0 || !path) return;
    const uint64_t file = said_hash({path});
    const uint32_t n = std::min(app.said_count, SAID_MAX);
    for (uint32_t i = 0; i < n; i++) {
        app_state::said_failure &s = app.said_failures[i];
        if (s.file != file) continue;
        s = {};
        app.said_files--;
    }
}

void show_key_failure(const char *text, int milliseconds) {
    show_message(text, milliseconds);
    show_write_failed(text, milliseconds);
}

namespace {

// Slide offset in rows: 10 to 0 over the first 200 ms, 0 to 10 over the last 200 ms.
int status_slide(int now) {
    if (app.status_start == 0) return 0;
    const int32_t since = int32_t(uint32_t(now) - uint32_t(app.status_start));
    const int32_t left = int32_t(uint32_t(app.status_end) - uint32_t(now));
    if (left < 200) return int32_t(uint32_t(now) - uint32_t(app.status_end) + 200u) / 20;
    if (since < 200) return int32_t(uint32_t(app.status_start) + 200u - uint32_t(now)) / 20;
    return 0;
}

} // namespace

void draw_status_line(vemo_bitmap *b) {
    if (!b) return;
    const int now = frame_update.clock();
    if (int32_t(uint32_t(now) - uint32_t(app.status_end)) < 0) {
        const int e = status_slide(now);
        if (!std::strcmp(app.status_text, "devkit mouse enabled") ||
            !std::strcmp(app.status_text, "devkit keyboard enabled")) {
            const bool mouse = app.status_text[7] == 'm';
            vemo_rect(b, 0, 119 + e, 101, 127 + e, 0);
            vemo_rectfill(b, 1, 120 + e, mouse ? 100 : 127, 126 + e, 6);
            vemo_draw_text_ex(b, app.status_text, data_pod.font_pod, 16, 121 + e, VEMO_TEXT_ONE_COLOUR, 1);
            draw_resource_picture(b, mouse ? 226 : 227, mouse ? 2 : 109, 112 + 2 * e);
            return;
        }
        vemo_rectfill(b, 0, 121 + e, 128, 127 + e, 8);
        vemo_draw_text_ex(b, app.status_text, data_pod.font_pod, 1, 122 + e, VEMO_TEXT_ONE_COLOUR,
                          app.status_colour);
        return;
    }
    if (app.hover_text[0]) {
        vemo_rectfill(b, 0, 121, 127, 127, 8);
        vemo_draw_text_ex(b, app.hover_text, data_pod.font_pod, 1, 122, VEMO_TEXT_ONE_COLOUR, 2);
    }
}

int ruma7_runtime_error(const char *message) {
    if (pstate.reset_glitch_frames > 0) return 0; // the glitch swallows errors
    if (!program.L0) {
        ruma_print_col(message, COLOUR_ERROR);
        return 1;
    }
    // On the thread that called the script function: when a coroutine called it, the coroutine
    // fails and its resumer's coresume returns the message.
    lua_State *L = lua_running_ruma7(program.L0);
    lua_pushstring(L, message);
    return lua_error(L); // does not return
}
