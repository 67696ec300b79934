// A full disk for the writes of one scope: while a file_size_limit lives, no regular file of this
// process grows past the given size (0: no byte can be added to any file). A write past it fails
// with EFBIG as a write to a full disk fails, instead of raising SIGXFSZ. Devices such as
// /dev/full are no stand-in: output files are refused unless they are regular files.
#pragma once

#include <signal.h>
#include <sys/resource.h>

struct file_size_limit {
    rlimit saved{};
    struct sigaction saved_action {};
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved_action);
        const rlimit limit{bytes, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &saved_action, nullptr);
    }
    file_size_limit(const file_size_limit &) = delete;
    file_size_limit &operator=(const file_size_limit &) = delete;
};
