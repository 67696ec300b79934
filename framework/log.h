// The log: log.txt in the per-user data folder, rewritten at each start and kept under a size
// limit. Each line begins with "[%06d] " and the milliseconds since start; a text beginning with
// '>' opens an indented block after its line, one beginning with '<' closes one before it.
#pragma once

// log.txt takes at most this many bytes a run (then one last line says that it stopped), so that
// a program that logs in a loop cannot fill the disk.
constexpr int VEMO_LOG_LIMIT = 4 << 20;

extern char vemo_debug_string[4096];
// Shared scratch buffer for formatted text.
extern char global_str[4096];
void vemo_debug(const char *text);
// Writes text as it is, for what a program or its user wrote (a cart's error report): its '<' and
// '>' are no block markers, and it has no length limit but the log's own. Each line still begins
// with the time stamp and the open blocks' indentation.
void vemo_debug_verbatim(const char *text);
// printf-style convenience over vemo_debug_string.
void vemo_debugf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Logs "Assertion failed: " and what, after a blank line; the program goes on.
inline void vemo_assertion_failed(const char *what) { vemo_debugf("\nAssertion failed: %s\n", what); }
// Opens log.txt afresh; anything there but a regular file (a FIFO, a device) is left alone and
// the program runs without a log, as when log.txt cannot be opened.
void vemo_log_open();
void vemo_log_close();
// The system report (SDL versions, drivers, displays, renderers) written to the log.
void log_system_info();
