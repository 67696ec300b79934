/* What the preloaded test doubles of the write-back cells share: a line added to the file named by
 * the environment variable seen, opened by open_file (the double's own, where it replaces open()),
 * each time the double acts, so that the cell can tell it acted. */
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void preload_seen(int (*open_file)(const char *, int, ...), const char *seen, const char *line) {
    const char *mark = getenv(seen);
    const int fd = mark ? open_file(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    if (fd >= 0) {
        const ssize_t ignored = write(fd, line, strlen(line));
        (void)ignored;
        close(fd);
    }
}
