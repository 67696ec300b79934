// The console's text: the status line's messages, lines printed on the console screen, the
// directory listing and the "config" command.
#pragma once

#include "cart/message_colours.h" // the colours its lines are printed in

struct vemo_bitmap;

// ---- The status line (messages.cpp)
// Status-line message for a number of milliseconds; returns the time it disappears.
int show_message(const char *text, int milliseconds);
// show_message with a format of up to two integers.
int show_message_2(const char *format, int milliseconds, int a, int b);
// A file the player could not write, said where the person sees it: on standard error in
// execution mode (no window shows the status line there) and in log.txt as "WHAT: could not
// write PATH (REASON)", the reason strerror(error) (none for 0; no "WHAT: " for an empty what);
// on the status line as "WHAT failed: NAME" ("failed" not repeated; "could not write NAME" for
// an empty what), NAME the path's last name, cut in its middle when the line cannot show it whole.
// Said once for what failed, the verb, the file and the reason, until the file is next written
// (show_file_written; a new run of the player starts afresh too): a call that fails the same way
// again is not said again, while a failure that comes back after a write that succeeded is.
void show_write_failed(const char *what, const char *path, int error, int milliseconds = 1500);
// The same for a file that had to be read before it was written: "could not read".
void show_read_failed(const char *what, const char *path, int error, int milliseconds = 1500);
// The same for a write refused for one line of the file: "... (line N: REASON)".
void show_write_refused(const char *what, const char *path, int line, int error, int milliseconds = 1500);
// The same for a failure that names no file, said in a short text of its own (once a run for the
// text).
void show_write_failed(const char *text, int milliseconds = 1500);
// The file at path was written whole (read first, where it is read before it is written): its
// failures said before, to read or to write it, are said again when they come back. Does nothing
// while no failure of a file is marked.
void show_file_written(const char *path);
// A failure that met the person's own action (a capture key, a running cart's save()): the
// status line answers every time, while standard error and the log say it once a run, as
// show_write_failed does.
void show_key_failure(const char *text, int milliseconds);
// Draws the status line (or the hover text) on the bitmap.
void draw_status_line(vemo_bitmap *b);

// ---- Console lines (console_text.cpp)
// Console scrolling: n rows up, and a carriage return of the print cursor.
void scroll_immediate_mode_screen(int n);
void cursor_cr();
// One line of console text in a colour (a COLOUR_ name); in COLOUR_TEXT; with a two-integer
// format; and for error reports (which are also written to the log).
void ruma_print_col(const char *text, int colour);
void ruma_print(const char *text);
void ruma_print_2(const char *format, int a, int b);
void ruma_print_2_col(const char *format, int a, int b, int colour);
void error_ruma_print_col(const char *text, int colour);
// The "config" command with the text after it: sets or explains one player setting.
void run_config(const char *setting);

// ---- The directory listing (console_listing.cpp)
// listing_start lists a console path (the current directory for "", every file when wildcard is
// set) from its heading on: 17 entries a page, or all at once to standard output in exec mode.
// ruma7_list_files takes one step (null: the listing in progress) while the page has lines left.
// listing_update, once per update of the stopped machine, ends the listing on stop, starts the
// next page on next_page when the page is full, and takes up to two steps.
void ruma7_list_files(const char *path);
void listing_start(const char *path, int wildcard);
void listing_update(int next_page, int stop);
void listing_end();
int listing_in_progress();
int listing_lines_left();
