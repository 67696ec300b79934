/* A test double of a stop signal that lands as a write to a full pipe begins, after the player
 * looked at its stop flag and before the write reaches the kernel: preloaded into the player by
 * signal_run.sh, the first write() to the pipe at standard output that finds no free page in it
 * makes the file $LATE_STOP_MARK and waits for a signal (the script sends SIGTERM once it sees
 * the file); once the handler has run, the write goes on to the kernel. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

ssize_t write(int fd, const void *buf, size_t n) {
    static ssize_t (*next)(int, const void *, size_t);
    static int done;
    if (!next) next = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    const char *mark = getenv("LATE_STOP_MARK");
    struct stat at, out;
    if (mark && !done && fstat(fd, &at) == 0 && fstat(1, &out) == 0 && S_ISFIFO(at.st_mode) &&
        at.st_dev == out.st_dev && at.st_ino == out.st_ino) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 0) == 0) {
            done = 1;
            close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            pause();
        }
    }
    return next(fd, buf, n);
}
