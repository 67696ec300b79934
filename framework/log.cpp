// The log: log.txt in the per-user data folder, one "[%06d] " time stamp a line, with block
// indentation opened by '>' and closed by '<'.
#include "framework/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/file.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/standard_streams.h"

char vemo_debug_string[4096];
char global_str[4096];
static int vemo_debug_indentation;
static int print_debug_timestamp = 1;
// Bytes written to log.txt this run; past VEMO_LOG_LIMIT it is closed with one last line.
static long log_bytes;
static bool log_full;

// Writes text to the log and counts it. Control characters other than line ends go as escapes:
// a name a cart gave must not reach a terminal that shows the log as codes.
static void put(FILE *log, const char *text) {
    const std::string safe = vemo_escape_controls(text, true);
    fputs(safe.c_str(), log);
    log_bytes += long(safe.size());
}

// Flushes the log and checks what it was given went out. A failed write (a full disk) is said
// once a run on standard error, the only place left to say it; the log goes on trying.
static bool log_failure_said;
static void flush_checked(FILE *log) {
    if (fflush(log) == 0 && !ferror(log)) return;
    clearerr(log);
    if (log_failure_said) return;
    log_failure_said = true;
    vemo_printf_stderr("%s: log.txt could not be written whole\n", vemo_state.app_title);
}

// True when the log may take no more; the first time it writes the line that says so.
static bool log_at_limit(FILE *log) {
    if (log_full) return true;
    if (log_bytes < VEMO_LOG_LIMIT) return false;
    log_full = true;
    fprintf(log, "%s[%06d] log.txt has reached its size limit (%d bytes): nothing more is logged\n",
            print_debug_timestamp ? "" : "\n", vemo_get_time(), VEMO_LOG_LIMIT);
    flush_checked(log);
    return true;
}

// A log.txt that cannot be opened (a folder, a FIFO, a file this user may not write) is said once
// a run on standard error, as a failed write is; the program runs on without a log.
static bool log_open_failure_said;

void vemo_log_open() {
    char path[1024];
    vemo_prefix_with_appdata_path("log.txt", path);
    // Only a regular file: a FIFO or device at log.txt is not waited for nor written.
    vemo_state.log_file = vemo_open_output(path, "w");
    if (!vemo_state.log_file && !log_open_failure_said) {
        log_open_failure_said = true;
        vemo_printf_stderr("%s: could not write %s (%s)\n", vemo_state.app_title, path, strerror(errno));
    }
    vemo_debug_indentation = 0;
    print_debug_timestamp = 1;
    log_bytes = 0;
    log_full = false;
    log_failure_said = false;
}

void vemo_log_close() {
    if (vemo_state.log_file) fclose(vemo_state.log_file);
    vemo_state.log_file = nullptr;
}

// Begins what a text adds to the log: the time stamp when it starts a line (the line is then
// open), and with indent the open blocks' indentation.
static void put_line_start(FILE *log, bool indent) {
    if (print_debug_timestamp) {
        char stamp[32];
        snprintf(stamp, sizeof stamp, "[%06d] ", vemo_get_time());
        put(log, stamp);
        print_debug_timestamp = 0;
    }
    if (indent)
        for (int i = 0; i < vemo_debug_indentation; i++)
            put(log, "  ");
}

void vemo_debug(const char *text) {
    FILE *log = vemo_state.log_file;
    if (!log || !text || log_at_limit(log)) return;
    if (strlen(text) > 900) {
        put_line_start(log, false);
        put(log, "[debug string too long!]\n");
        print_debug_timestamp = 1;
        flush_checked(log);
        return;
    }
    if (text[0] == '<') {
        if (vemo_debug_indentation > 0) vemo_debug_indentation--;
        text++;
    }
    put_line_start(log, true);
    if (text[0] == '>') {
        vemo_debug_indentation++;
        text++;
    }
    put(log, text);
    size_t n = strlen(text);
    print_debug_timestamp = n > 0 && text[n - 1] == '\n';
    flush_checked(log);
}

void vemo_debug_verbatim(const char *text) {
    FILE *log = vemo_state.log_file;
    if (!log || !text) return;
    while (*text && !log_at_limit(log)) {
        if (print_debug_timestamp) put_line_start(log, true);
        // One line at a time, each with its stamp; the last one cut where the log's limit falls,
        // and none when the stamp reached it.
        const long room = VEMO_LOG_LIMIT - log_bytes;
        if (room <= 0) {
            log_at_limit(log);
            break;
        }
        const char *newline = strchr(text, '\n');
        const long n = newline ? long(newline - text) + 1 : long(strlen(text));
        std::string line = vemo_escape_controls({text, size_t(n)}, true);
        if (long(line.size()) > room) line.resize(size_t(room));
        fwrite(line.data(), 1, line.size(), log);
        log_bytes += long(line.size());
        print_debug_timestamp = line.back() == '\n';
        text += n;
    }
    flush_checked(log);
}

void vemo_debugf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(vemo_debug_string, sizeof vemo_debug_string, format, ap);
    va_end(ap);
    vemo_debug(vemo_debug_string);
}
