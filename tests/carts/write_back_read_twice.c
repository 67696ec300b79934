/* A test double of a file replaced between two reads: preloaded into the player by
 * write_back_run.sh, each open() of the file $READ_TWICE_PATH for reading adds a line to
 * $READ_TWICE_SEEN, and the second one first moves the file $READ_TWICE_WITH over it. A player
 * that reads the file once never sees the other file (and one that reads it by another call
 * than open() shows no read at all, which the script takes for a failure). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "preload_seen.h"

typedef int (*open_fn)(const char *, int, ...);

static void before_open(open_fn real, const char *path, int flags) {
    static int reads;
    const char *target = getenv("READ_TWICE_PATH");
    if (!path || !target || strcmp(path, target) != 0 || (flags & O_ACCMODE) != O_RDONLY) return;
    if (++reads == 2) rename(getenv("READ_TWICE_WITH"), target);
    preload_seen(real, "READ_TWICE_SEEN", "read\n");
}

int open(const char *path, int flags, ...) {
    static open_fn next;
    if (!next) next = (open_fn)dlsym(RTLD_NEXT, "open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    before_open(next, path, flags);
    return next(path, flags, mode);
}
