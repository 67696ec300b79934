// The log: log.txt in the per-user data folder, one "[%06d] " time stamp a line, with block
// indentation opened by '>' and closed by '<'.
#include "framework/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/host.h"
#include "framework/lifecycle.h"

char vemo_debug_string[4096];
char global_str[4096];
static int vemo_debug_indentation;
static int print_debug_timestamp = 1;

void vemo_log_open() {
    char path[1024];
    vemo_prefix_with_appdata_path("log.txt", path);
    vemo_state.log_file = fopen(path, "w");
    vemo_debug_indentation = 0;
    print_debug_timestamp = 1;
}

void vemo_log_close() {
    if (vemo_state.log_file) fclose(vemo_state.log_file);
    vemo_state.log_file = nullptr;
}

void vemo_debug(const char *text) {
    FILE *log = vemo_state.log_file;
    if (!log || !text) return;
    if (print_debug_timestamp) fprintf(log, "[%06d] ", vemo_get_time());
    size_t len = strlen(text);
    if (len > 900) {
        fputs("[debug string too long!]\n", log);
        fflush(log);
        return;
    }
    if (text[0] == '<') {
        if (vemo_debug_indentation > 0) vemo_debug_indentation--;
        text++;
    }
    for (int i = 0; i < vemo_debug_indentation; i++) fputs("  ", log);
    if (text[0] == '>') {
        vemo_debug_indentation++;
        text++;
    }
    fputs(text, log);
    size_t n = strlen(text);
    print_debug_timestamp = n > 0 && text[n - 1] == '\n';
    fflush(log);
}

void vemo_debugf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(vemo_debug_string, sizeof vemo_debug_string, format, ap);
    va_end(ap);
    vemo_debug(vemo_debug_string);
}
