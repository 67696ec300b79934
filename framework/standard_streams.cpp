// The door to standard output and standard error (standard_streams.h).
#include "framework/standard_streams.h"
#include "framework/lifecycle.h"
#include "framework/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct standard_stream {
    int number;          // the descriptor: 1 or 2
    const char *name;    // as the log names it
    bool keeps_lines;    // a line given up is kept in the log
    int fd = -1;         // what is written: number, or a handle of the player's own on the pipe at it
    bool chosen = false; // fd was chosen for the file at number, which dev and ino name
    dev_t dev = 0;
    ino_t ino = 0;
    bool failed = false; // given up: nothing more is written there
};

standard_stream out{STDOUT_FILENO, "standard output", false};
standard_stream err{STDERR_FILENO, "standard error", true};

// A pipe or FIFO at the descriptor opened afresh, for this process alone, without blocking (the
// descriptor shares its flags with the shell and the other writers); the descriptor itself for
// anything else, or when that cannot be.
int own_handle(int number, const struct stat &at) {
    if (!S_ISFIFO(at.st_mode)) return number;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", number);
    const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return number;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != at.st_dev || opened.st_ino != at.st_ino) {
        ::close(fd);
        return number;
    }
    return fd;
}

// Chooses what the stream is written through, afresh when another file came to the descriptor
// (a test's capture): that one has not failed. 0, or the errno of a closed descriptor.
int choose(standard_stream &s) {
    struct stat at;
    if (::fstat(s.number, &at) != 0) return errno;
    if (s.chosen && at.st_dev == s.dev && at.st_ino == s.ino) return 0;
    if (s.fd >= 0 && s.fd != s.number) ::close(s.fd);
    s.fd = own_handle(s.number, at);
    s.chosen = true;
    s.dev = at.st_dev;
    s.ino = at.st_ino;
    s.failed = false;
    return 0;
}

// A stop signal came: a write may go on only while there is room for it now.
bool room_at_stop(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

// Writes text whole through the chosen handle: 0, or why not (EINTR: full at a stop signal).
int write_whole(const standard_stream &s, const char *text, size_t size) {
    const bool own = s.fd != s.number;
    while (size > 0) {
        // Past a stop a write to the descriptor itself that would block is never begun: nothing
        // would end it.
        if (vemo_stop_signal && !own && !room_at_stop(s.fd)) return EINTR;
        // (A pipe with room takes PIPE_BUF bytes without blocking.)
        const size_t part = vemo_stop_signal && !own && size > PIPE_BUF ? PIPE_BUF : size;
        const ssize_t n = ::write(s.fd, text, part);
        if (n > 0) {
            text += n;
            size -= size_t(n);
            continue;
        }
        const int e = n < 0 ? errno : EIO;
        if ((e == EAGAIN || e == EINTR) && vemo_stop_signal) return EINTR;
        if (e == EAGAIN) {
            // A full pipe: waits for room, looking at the stop flag at least every 100 ms.
            pollfd p{s.fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (e != EINTR) {
            return e;
        }
    }
    return 0;
}

// Gives the text up: the stream's first failure is said in the log, and a line for standard
// error is kept there. The log says its own failures on standard error: that line, given up, is
// not taken back to the log.
bool give_up(standard_stream &s, int error, const char *text, size_t size) {
    static bool in_log;
    if (in_log) return false;
    in_log = true;
    if (!s.failed && error) {
        s.failed = true;
        vemo_debugf("%s: could not write (%s): nothing more is written there%s\n", s.name,
                    error == EINTR ? "full at a stop signal" : std::strerror(error),
                    s.keeps_lines ? ", its lines are kept here" : "");
    }
    if (s.keeps_lines && size > 0) {
        std::string line = std::string(s.name) + ": " + std::string(text, size);
        if (line.back() != '\n') line += '\n';
        vemo_debug_verbatim(line.c_str());
    }
    in_log = false;
    return false;
}

bool write_stream(standard_stream &s, const char *text, size_t size) {
    int error = choose(s);
    if (!error && s.failed) return give_up(s, 0, text, size);
    if (!error) error = write_whole(s, text, size);
    return !error || give_up(s, error, text, size);
}

std::string formatted(const char *format, va_list ap) {
    va_list measure;
    va_copy(measure, ap);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0) return {};
    std::string text(size_t(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, ap);
    return text;
}

} // namespace

void vemo_standard_streams_open() {
    // open() takes the lowest free descriptor: this one, those below it being open.
    for (int fd = 0; fd <= 2; fd++)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

bool vemo_write_stdout(const char *text, size_t size) { return write_stream(out, text, size); }
bool vemo_write_stderr(const char *text, size_t size) { return write_stream(err, text, size); }

void vemo_printf_stdout(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = formatted(format, ap);
    va_end(ap);
    vemo_write_stdout(text.data(), text.size());
}

void vemo_printf_stderr(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = formatted(format, ap);
    va_end(ap);
    vemo_write_stderr(text.data(), text.size());
}
