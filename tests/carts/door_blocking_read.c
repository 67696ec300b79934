/* A test double of a read that blocks for ever, as the read of some kernel files does: preloaded
 * into the player by door_run.sh, it makes each read of a file whose path ends in
 * $BLOCKING_READ_NAME wait, going on after any signal handler returns, once it has made the
 * file $BLOCKING_READ_MARK (that the script knows the read has begun). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

ssize_t read(int fd, void *buf, size_t n) {
    static ssize_t (*next)(int, void *, size_t);
    if (!next) next = (ssize_t (*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    const char *name = getenv("BLOCKING_READ_NAME"), *mark = getenv("BLOCKING_READ_MARK");
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = name && mark ? readlink(link, path, sizeof path - 1) : -1;
    if (length > 0) {
        path[length] = 0;
        const size_t k = strlen(name);
        if ((size_t)length >= k && strcmp(path + length - k, name) == 0) {
            close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            for (;;) pause();
        }
    }
    return next(fd, buf, n);
}
