// The door to standard output and standard error, in this process: a FIFO stands at the stream's
// descriptor, and its readers come and go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "framework/lifecycle.h"
#include "framework/standard_streams.h"
#include "tests/support/tempdir.h"

namespace {

// What a reader that does not wait finds in the FIFO now.
std::string drain(int fd) {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    return got;
}

// The first failure ends the stream for the run: a reader that comes to the FIFO after it gets
// nothing more, and what standard error gives up from then on stays in the log, not split between
// the two.
TEST(StandardStreams, AFailedStreamStaysEndedWhenANewReaderComes) {
    const struct {
        int number;
        bool (*write)(const char *, size_t);
        const char *kept; // in the log, for the stream that keeps its lines there
    } cases[] = {{STDOUT_FILENO, vemo_write_stdout, ""}, {STDERR_FILENO, vemo_write_stderr, "standard error: later\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        temp_dir dir;
        const std::string fifo = dir.file("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        FILE *const saved_log = vemo_state.log_file;
        vemo_state.log_file = std::fopen(dir.file("log.txt").c_str(), "w");
        struct sigaction ignore {}, saved_pipe {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &saved_pipe);
        const int first = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        const int saved = ::dup(c.number);
        ::dup2(writer, c.number);

        const bool took = c.write("first\n", 6);
        const std::string read_first = drain(first);
        ::close(first);
        const bool took_gone = c.write("gone\n", 5);
        const int later = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const bool took_later = c.write("later\n", 6);
        const std::string read_later = drain(later);

        ::dup2(saved, c.number);
        for (const int fd : {saved, writer, later}) ::close(fd);
        ::sigaction(SIGPIPE, &saved_pipe, nullptr);
        std::fclose(vemo_state.log_file);
        vemo_state.log_file = saved_log;

        EXPECT_TRUE(took);
        EXPECT_EQ(read_first, "first\n");
        EXPECT_FALSE(took_gone);
        EXPECT_FALSE(took_later);
        EXPECT_EQ(read_later, "");
        const std::string log = dir.read("log.txt");
        EXPECT_NE(log.find("could not write (Broken pipe): nothing more is written there"), std::string::npos) << log;
        EXPECT_NE(log.find(c.kept), std::string::npos) << log;
    }
}

} // namespace
