// Host services: downloads and the desktop opener (through stand-in wget and xdg-open scripts that
// record their arguments), threads, the clipboard, folders and their listing, the date, and the
// audio device with its recursive lock under SDL's dummy audio driver.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/config.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/services.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "tests/support/app_stub.h"
#include "tests/support/log_lines.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for a scope, and puts back what was there.
struct env_override {
    std::string name;
    // An empty optional means the variable was not set at all, which the destructor tells apart
    // from a variable set to the empty string.
    std::optional<std::string> old;
    // The previous value is copied into a std::string before the environment changes, because
    // setenv and unsetenv may invalidate the pointer getenv returned. A null value removes the
    // variable for the scope.
    env_override(const char *n, const char *value) : name(n) {
        if (const char *v = getenv(n)) old = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~env_override() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Polls until the condition holds or 30 seconds pass (a guard against hangs: on a busy machine a
// child process or a thread can take seconds to start).
bool eventually(const std::function<bool()> &condition) {
    // 6000 rounds of 5 ms make the 30 seconds; time spent in the condition itself comes on top.
    for (int i = 0; i < 6000; i++) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return condition();
}

// Cuts the text at each NUL, which ends an item rather than separating two: "a\0b\0" gives {"a",
// "b"}. Empty items are kept, empty text gives no items, and anything after the last NUL is
// dropped.
std::vector<std::string> split_nul(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// The children of this process, zombies included.
int child_processes() {
    // Reads the parent pid from each /proc/<pid>/stat and counts those equal to this process. A
    // zombie keeps its /proc entry until it is waited for, which is why it shows up here.
    int n = 0;
    const std::string self = std::to_string(getpid());
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        // Skips entries of /proc that are not processes, and processes that ended between the
        // listing and the read.
        if (!std::getline(in, stat)) continue;
        // The line reads "pid (name) state ppid ...". The name may itself contain spaces and
        // parentheses, so the fields are taken from after the last ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        char ppid[32] = {};
        if (sscanf(stat.c_str() + close + 1, " %c %31s", &state, ppid) == 2 && self == ppid) n++;
    }
    return n;
}

// The folder logged in: log.txt of a temporary home; tests read what the log received.
struct logged_home {
    // The destructor body runs before the members are destroyed, so the log is closed while its
    // folder still exists.
    temp_dir home;
    // The home path is written after the defaults, which could otherwise replace it, and before
    // the log opens, since the log's place depends on it.
    logged_home() {
        vemo_config_default();
        snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s", home.path.c_str());
        snprintf(vemo_state.app_title, sizeof vemo_state.app_title, "ruma-7");
        vemo_log_open();
    }
    ~logged_home() { vemo_log_close(); }
    // Tests call this while the log is still open, so they count on each line having reached the
    // file by then.
    std::string log() const { return home.read("log.txt"); }
};

// ---- Downloads and the desktop opener ------------------------------------------------------

// Stand-ins first on PATH: each call leaves its arguments, NUL-separated, in a file of its own
// named after the program; wget writes RUMA7_FAKE_BODY to its -O file and exits RUMA7_FAKE_STATUS;
// xdg-open also lists its open descriptors in a file "fds.<pid>".
constexpr const char *fake_wget = R"(#!/bin/sh
printf '%s\0' "$@" > "$RUMA7_FAKE_LOG/tmp.$$" && mv "$RUMA7_FAKE_LOG/tmp.$$" "$RUMA7_FAKE_LOG/wget.$$"
out=
while [ $# -gt 0 ]; do
    [ "$1" = "--" ] && break
    if [ "$1" = "-O" ]; then out=$2; shift; fi
    shift
done
[ -n "$out" ] && printf '%s' "$RUMA7_FAKE_BODY" > "$out"
exit "${RUMA7_FAKE_STATUS:-0}"
)";
// Each record is written under a "tmp." name and renamed, so a polling test never reads half a
// file. The descriptor listing comes first and the arguments last: once xdg-open.<pid> exists,
// fds.<pid> is complete. Since $$ is the shell's pid, the listing shows what the script inherited,
// not the descriptors of ls.
constexpr const char *fake_xdg_open = R"(#!/bin/sh
ls /proc/$$/fd > "$RUMA7_FAKE_LOG/tmp.$$" && mv "$RUMA7_FAKE_LOG/tmp.$$" "$RUMA7_FAKE_LOG/fds.$$"
printf '%s\0' "$@" > "$RUMA7_FAKE_LOG/tmp.$$" && mv "$RUMA7_FAKE_LOG/tmp.$$" "$RUMA7_FAKE_LOG/xdg-open.$$"
)";

struct ExternalTest : ::testing::Test {
    logged_home logged;
    temp_dir bin, calls, out;
    // Calling emplace again first destroys the held override, which restores the original value,
    // and then saves that original afresh. A test can therefore change a variable repeatedly and
    // the end state is still what was there before the fixture.
    std::optional<env_override> path, log_dir, body, status;

    void SetUp() override {
        for (auto [name, text] : {std::pair{"wget", fake_wget}, std::pair{"xdg-open", fake_xdg_open}}) {
            // The scripts must be executable as well as present, or the search along PATH would
            // not start them.
            bin.write(name, text);
            chmod(bin.file(name).c_str(), 0755);
        }
        const char *old_path = getenv("PATH");
        path.emplace("PATH", (bin.path + ":" + (old_path ? old_path : "/usr/bin:/bin")).c_str());
        log_dir.emplace("RUMA7_FAKE_LOG", calls.path.c_str());
        body.emplace("RUMA7_FAKE_BODY", "body");
        status.emplace("RUMA7_FAKE_STATUS", "0");
    }
    // Argument lists of the recorded calls of one program; each read is forgotten.
    std::vector<std::vector<std::string>> take_calls(const std::string &program) {
        // Matches files by the prefix "<program>.", so the "tmp." and "fds." files are left alone.
        // Removing what was read makes the next call return new records only. The order is that of
        // the directory, not the order of the calls.
        std::vector<std::vector<std::string>> out_calls;
        for (const auto &entry : fs::directory_iterator(calls.path)) {
            if (entry.path().filename().string().rfind(program + ".", 0) != 0) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            // The file is read in binary as a whole because the arguments are separated by NULs
            // and may contain line breaks.
            out_calls.push_back(split_nul({std::istreambuf_iterator<char>(in), {}}));
            fs::remove(entry.path());
        }
        return out_calls;
    }
    std::set<std::string> files_in_out() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(out.path))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// The temporary name wget writes to: the output path, six characters, ".part".
void expect_temp_name(const std::string &temp, const std::string &path) {
    // 12 is one dot, six characters and the five of ".part". The assertion leaves this helper
    // early, because substr below would throw on a string shorter than its start position; the
    // calling test carries on.
    ASSERT_EQ(temp.size(), path.size() + 12) << temp;
    EXPECT_EQ(temp.substr(0, path.size() + 1), path + ".");
    EXPECT_EQ(temp.substr(path.size() + 7), ".part");
}

// Checks the exact argument list for each address, then that the body ended up under the final
// name. Since the arguments are compared one by one, a space or a quote in an address that split
// it would change the count of 7.
TEST_F(ExternalTest, WgetArgumentsAndTheFinishedFile) {
    const std::string dest = out.file("cart.rk.png");
    // This file would appear only if a shell interpreted the "$(touch ...)" in an address instead
    // of passing it on as plain text.
    const std::string injected = out.file("injected");
    struct {
        std::string url, address;
    } cases[] = {
        // web addresses: capitals made small, everything outside the kept set percent-encoded
        {"https://Example.com/Cart A_b?x=1&y=2", "https://example.com/cart%20a_b?x=1&y=2"},
        {"http://h/\x01\x7f\xff~", "http://h/%01%7f%ff%7e"},
        {"http://h/$(touch x)", "http://h/%24%28touch%20x%29"},
        // only the lower-case schemes are recognised; anything else goes as it is, after "--"
        {"HTTPS://Example.com/A B", "HTTPS://Example.com/A B"},
        {"-O/etc/passwd", "-O/etc/passwd"},
        {"--post-file=/etc/passwd", "--post-file=/etc/passwd"},
        {"ftp://h/$(touch " + injected + ")`id`;x", "ftp://h/$(touch " + injected + ")`id`;x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(vemo_wget(c.url.c_str(), dest.c_str()), 0);
        // No polling is needed here: vemo_wget returns after the child has finished, so its record
        // and the output file are already in place.
        auto got = take_calls("wget");
        ASSERT_EQ(got.size(), 1u);
        const auto &args = got[0];
        ASSERT_EQ(args.size(), 7u);
        EXPECT_EQ(args[0], "-q");
        EXPECT_EQ(args[1], "--tries=3");
        // 30 is what the default configuration gives; the next test shows the value following
        // cconfig.timeout.
        EXPECT_EQ(args[2], "--timeout=30");
        EXPECT_EQ(args[3], "-O");
        expect_temp_name(args[4], dest);
        // "--" ends the options, so an address such as "-O/etc/passwd" reaches wget as an address
        // and not as a second output option.
        EXPECT_EQ(args[5], "--");
        EXPECT_EQ(args[6], c.address);
        EXPECT_EQ(out.read("cart.rk.png"), "body");
        EXPECT_EQ(files_in_out(), std::set<std::string>{"cart.rk.png"}); // the temporary file is gone
        EXPECT_FALSE(fs::exists(injected));
    }
}

// The post file adds two arguments between the temporary name and "--", so 7 becomes 9. Its name
// starts with a dash and holds a space to show that it stays one argument, the value of
// --post-file.
TEST_F(ExternalTest, WgetPostFileAndTimeout) {
    cconfig.timeout = 240;
    const std::string dest = out.file("reply");
    EXPECT_EQ(vemo_wget_ex("http://h/q", dest.c_str(), "-post body"), 0);
    auto got = take_calls("wget");
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 9u);
    EXPECT_EQ(got[0][2], "--timeout=240");
    expect_temp_name(got[0][4], dest);
    EXPECT_EQ(std::vector<std::string>(got[0].begin() + 5, got[0].end()),
              (std::vector<std::string>{"--post-file", "-post body", "--", "http://h/q"}));
}

// The return value stays 0 when wget fails or cannot be started, so callers have to look at the
// output file instead. A failed download also removes an older file of that name: neither it nor
// the temporary file is left.
TEST_F(ExternalTest, FailedDownloadLeavesNoFinishedFile) {
    const std::string dest = out.file("cart.rk.png");
    out.write("cart.rk.png", "an older copy");
    status.emplace("RUMA7_FAKE_STATUS", "8"); // wget wrote part of the body, then failed
    EXPECT_EQ(vemo_wget("http://h/cart.rk.png", dest.c_str()), 0);
    EXPECT_EQ(take_calls("wget").size(), 1u);
    EXPECT_TRUE(files_in_out().empty());

    // A program that cannot be started at all: the same.
    path.emplace("PATH", out.path.c_str());
    // PATH now holds only the empty output folder, so no wget is found.
    EXPECT_EQ(vemo_wget("http://h/cart.rk.png", dest.c_str()), 0);
    EXPECT_TRUE(files_in_out().empty());

    // An output folder that does not exist: wget is not started.
    path.emplace("PATH", bin.path.c_str());
    EXPECT_EQ(vemo_wget("http://h/x", out.file("missing/x").c_str()), 0);
    EXPECT_TRUE(take_calls("wget").empty());
}

TEST_F(ExternalTest, WgetAddressLengthLimit) {
    const std::string dest = out.file("f");
    const std::string at_limit = "http://h/" + std::string(256 - 9, 'a');
    EXPECT_EQ(vemo_wget((at_limit + "a").c_str(), dest.c_str()), 1);
    EXPECT_TRUE(take_calls("wget").empty());
    EXPECT_TRUE(files_in_out().empty());
    EXPECT_EQ(vemo_wget(at_limit.c_str(), dest.c_str()), 0);
    EXPECT_EQ(take_calls("wget").size(), 1u);
}

// A download gets the mode every new file gets, as one the test makes itself under the same umask.
TEST_F(ExternalTest, DownloadTakesTheUmask) {
    // The reference file lives in the calls folder so that it does not mix with the downloads;
    // take_calls skips it because its name lacks the "wget." prefix.
    const std::string dest = out.file("cart.rk.png"), made = calls.file("made");
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        char trace[16];
        std::snprintf(trace, sizeof trace, "umask %03o", unsigned(mask));
        SCOPED_TRACE(trace);
        // The umask belongs to the whole process. It is put back before the first assertion, which
        // could otherwise leave the test with the changed mask still in force.
        const mode_t old_mask = umask(mask);
        const int result = vemo_wget("http://h/cart.rk.png", dest.c_str());
        // The reference is removed first because opening an existing file for writing keeps its
        // old mode. The download's target does stay from the round before, so later rounds also
        // check that replacing a file does not carry its mode over.
        std::remove(made.c_str());
        std::fclose(std::fopen(made.c_str(), "w"));
        umask(old_mask);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(take_calls("wget").size(), 1u);
        struct stat st {};
        struct stat reference {};
        ASSERT_EQ(stat(dest.c_str(), &st), 0);
        ASSERT_EQ(stat(made.c_str(), &reference), 0);
        EXPECT_EQ(st.st_mode & 0777, reference.st_mode & 0777);
        // Worked out: mask 022 gives 0644, 077 gives 0600 and 002 gives 0664. This also catches
        // the case where both files share the same unexpected mode.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

// The callbacks are plain function pointers without a context argument, so they record into
// globals. The mutex is needed because they run on the download's worker thread while the test
// thread reads the list.
std::mutex callback_mutex;
std::vector<std::string> callback_calls;
void on_done(const char *path) {
    std::lock_guard lock(callback_mutex);
    callback_calls.push_back(std::string("done ") + path);
}
void on_fail(const char *path) {
    std::lock_guard lock(callback_mutex);
    callback_calls.push_back(std::string("fail ") + path);
}

// Takes each job through its whole life: start, wait for the status, check the one callback and
// the file, then sweep the thread. The status is 0 while the job runs, 1 after success and 2 after
// failure.
TEST_F(ExternalTest, DownloadsOnWorkers) {
    callback_calls.clear();
    const int threads_before = vemo_num_threads();
    struct {
        std::string url, fake_status, callback;
        int status;
        bool file;
    } cases[] = {
        {"http://h/ok", "0", "done", 1, true},
        {"http://h/broken", "4", "fail", 2, false},
        {"http://h/" + std::string(248, 'x'), "0", "fail", 2, false}, // 257 characters: wget never runs
    };
    int calls_expected = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // Set before the job starts, because the child takes its environment from this process.
        // The previous worker has been swept by then, so nothing else is using the variable.
        status.emplace("RUMA7_FAKE_STATUS", c.fake_status.c_str());
        const std::string dest = out.file("job");
        // Starting succeeds even for the address that is too long; that failure is reported later
        // through the fail callback and the status.
        ASSERT_EQ(vemo_wget_with_callbacks(c.url.c_str(), dest.c_str(), on_done, on_fail), 0);
        // After a start dl_job_index names the slot that was used. The reference stays usable
        // after the sweep, which clears the slot's thread pointer.
        vemo_wget_job &job = dl_job[dl_job_index];
        EXPECT_EQ(job.index, dl_job_index);
        EXPECT_EQ(vemo_num_threads(), threads_before + 1);
        // The callback must have run before the status leaves 0, since the list is expected to
        // hold its one entry as soon as this wait ends.
        ASSERT_TRUE(eventually([&] { return job.status.load() != 0; }));
        EXPECT_EQ(job.status.load(), c.status);
        {
            std::lock_guard lock(callback_mutex);
            ASSERT_EQ(callback_calls.size(), 1u);
            EXPECT_EQ(callback_calls[0], c.callback + " " + dest);
            callback_calls.clear();
        }
        EXPECT_EQ(fs::exists(dest), c.file);
        fs::remove(dest);
        calls_expected += c.url.size() <= 256;
        EXPECT_EQ(take_calls("wget").size(), c.url.size() <= 256 ? 1u : 0u);
        // The sweep collects the finished worker: it clears the slot's thread pointer and brings
        // the thread count back to where it was.
        vemo_sweep_wget_job_threads();
        EXPECT_EQ(job.thread, nullptr);
        EXPECT_EQ(vemo_num_threads(), threads_before);
    }
    EXPECT_EQ(calls_expected, 2);
}

// Unlike a download, a launch does not wait for the program, so both the recorded arguments and
// the disappearance of the child have to be polled for.
TEST_F(ExternalTest, LaunchArgumentsAndReaping) {
    const std::string injected = out.file("injected");
    // 10 characters of prefix and 1100 letters make 1110, and the argument is cut to 1020. The
    // letters need no encoding, so the cut falls at the same place in the input and the output.
    const std::string long_address = "https://h/" + std::string(1100, 'A');
    struct {
        std::string target, argument;
    } cases[] = {
        {"https://Host/A b?q=\"x\"", "https://Host/A%20b?q=%22x%22"}, // both letter cases stay
        {"http:x y", "http:x%20y"},
        {long_address, long_address.substr(0, 1020)},
        {"/home/me/carts/a b", "/home/me/carts/a b"}, // paths go as they are
        {"-x", "./-x"},                               // xdg-open would take it for an option
        {"$(touch " + injected + ")", "$(touch " + injected + ")"},
        {"a;touch " + injected + "|`id`", "a;touch " + injected + "|`id`"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        vemo_launch_html(c.target.c_str());
        std::vector<std::vector<std::string>> got;
        // take_calls deletes what it reads, so the condition stores the result in got; a second
        // read would find nothing.
        ASSERT_TRUE(eventually([&] { return !(got = take_calls("xdg-open")).empty(); }));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], std::vector<std::string>{c.argument});
        EXPECT_FALSE(fs::exists(injected));
    }
    // Every launched child has been waited for: none is left, not even as a zombie.
    EXPECT_TRUE(eventually([] { return child_processes() == 0; })) << child_processes();
    // The log is searched for the argument as it was passed on, "./-x", not for the target as
    // given.
    const auto lines = log_lines(logged.log());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "launch: [xdg-open ./-x] result: 0"), lines.end())
        << logged.log();

    // Without an opener on PATH the failure is logged and nothing is left behind.
    path.emplace("PATH", out.path.c_str());
    vemo_launch_html("/x");
    // No opener ran, so no record can appear; the test reads the outcome from the log line
    // instead.
    EXPECT_NE(logged.log().find("launch: [xdg-open /x] result: 2\n"), std::string::npos);
}

// A launched program inherits standard input, output and error only: no other descriptor of the
// player (a socket, a log file) stays open in it.
TEST_F(ExternalTest, ChildrenInheritOnlyTheStandardDescriptors) {
    const int fd = open("/dev/null", O_RDONLY); // without close-on-exec
    ASSERT_GE(fd, 0);
    // 200 is far above the descriptors normally in use, so finding it in the listing can only mean
    // it was inherited. dup2 leaves close-on-exec off on the copy, so it would pass to a child
    // unless the launch closes it.
    ASSERT_EQ(dup2(fd, 200), 200);
    vemo_launch_html("/x");
    // Waiting for the argument record is enough, because the script writes the descriptor listing
    // before it. The descriptors are closed only afterwards, so they are open during the whole
    // launch.
    ASSERT_TRUE(eventually([&] { return !take_calls("xdg-open").empty(); }));
    close(200);
    close(fd);
    std::string listing;
    for (const auto &entry : fs::directory_iterator(calls.path))
        if (entry.path().filename().string().rfind("fds.", 0) == 0) {
            std::ifstream in(entry.path());
            listing.append(std::istreambuf_iterator<char>(in), {});
        }
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing.find("200"), std::string::npos) << listing;
}

// ---- Threads -----------------------------------------------------------------------------

TEST(Threads, StartAndDetach) {
    const int before = vemo_num_threads();
    // The thread functions are lambdas without captures, as a plain function pointer requires, so
    // they can reach only a static. It is atomic because the worker writes it while the test
    // polls.
    static std::atomic<int> seen;
    seen = 0;
    int value = 7;
    vemo_thread *t = vemo_create_thread_ex(
        [](void *data) {
            seen = *static_cast<int *>(data);
            return 0;
        },
        &value);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->handle, nullptr);
    EXPECT_EQ(vemo_num_threads(), before + 1);
    // value lives on this stack, so the worker must have read it before the test moves on; the
    // wait guarantees that.
    ASSERT_TRUE(eventually([] { return seen.load() == 7; }));
    vemo_destroy_thread(t);
    EXPECT_EQ(vemo_num_threads(), before);

    // The short form passes a null argument. Storing 1 or -1 tells a wrong argument from a thread
    // that has not run yet, which would leave the 7 of the first part.
    vemo_thread *u = vemo_create_thread([](void *data) {
        seen = data == nullptr ? 1 : -1;
        return 0;
    });
    EXPECT_EQ(vemo_num_threads(), before + 1);
    ASSERT_TRUE(eventually([] { return seen.load() == 1; }));
    vemo_destroy_thread(u);
    // Destroying a null thread is allowed and must not lower the count.
    vemo_destroy_thread(nullptr);
    EXPECT_EQ(vemo_num_threads(), before);
}

// ---- Clipboard ---------------------------------------------------------------------------

struct ClipboardTest : ::testing::Test {
    temp_dir dir;
    // SDL's clipboard calls need the video subsystem, so each test starts it and shuts it down
    // again.
    void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    std::string clipboard() {
        // The caller owns the returned text and frees it with vemo_free. Building a std::string
        // from it requires a non-null pointer, so an empty clipboard has to come back as an empty
        // string.
        char *text = vemo_get_clipboard_text();
        std::string s = text;
        vemo_free(text);
        return s;
    }
};

TEST_F(ClipboardTest, TextAndFiles) {
    EXPECT_EQ(vemo_set_clipboard_text("h\xc3\xa9llo"), 0);
    EXPECT_EQ(vemo_has_clipboard_text(), 1);
    EXPECT_EQ(clipboard(), "h\xc3\xa9llo");
    // The preemptive setter reports success but leaves the clipboard as it was.
    EXPECT_EQ(vemo_set_clipboard_text_preemptive("other"), 0);
    EXPECT_EQ(clipboard(), "h\xc3\xa9llo");

    EXPECT_EQ(vemo_save_clipboard_to_file(dir.file("saved").c_str()), 0);
    EXPECT_EQ(dir.read("saved"), "h\xc3\xa9llo");
    EXPECT_EQ(vemo_save_clipboard_to_file(dir.file("missing/saved").c_str()), 1);

    // A 2 MB file: its first 1048576 bytes.
    std::string big(2 * 1048576, 'a');
    // The repeating alphabet shows which part of the file was loaded. 1048576 modulo 26 is 22, so
    // the second megabyte starts with 'w' and cannot be mistaken for the first.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>('a' + i % 26);
    dir.write("big", big);
    EXPECT_EQ(vemo_load_clipboard_from_file(dir.file("big").c_str()), 0);
    EXPECT_EQ(clipboard(), big.substr(0, 1048576));
    // A file that cannot be opened returns 1 and leaves the previous text, still 1048576 bytes, in
    // the clipboard.
    EXPECT_EQ(vemo_load_clipboard_from_file(dir.file("none").c_str()), 1);
    EXPECT_EQ(clipboard().size(), 1048576u);

    dir.write("empty", "");
    // An empty file counts as loaded and clears the clipboard. Saving that empty clipboard is
    // refused with 1, and no empty file is made.
    EXPECT_EQ(vemo_load_clipboard_from_file(dir.file("empty").c_str()), 0);
    EXPECT_EQ(vemo_has_clipboard_text(), 0);
    EXPECT_EQ(clipboard(), "");
    EXPECT_EQ(vemo_save_clipboard_to_file(dir.file("nothing").c_str()), 1);
    EXPECT_FALSE(fs::exists(dir.file("nothing")));
}

// ---- Folders, listings, dates ------------------------------------------------------------

std::string prefixed(void (*prefix)(const char *, char *), const char *name) {
    // The prefix functions receive no size, so the buffer has to match the limit they cut to: 1023
    // characters and the terminating NUL.
    char out[1024];
    prefix(name, out);
    return out;
}

TEST(Folders, DataAndDesktopFolders) {
    temp_dir dir;
    vemo_config_default();
    snprintf(vemo_state.app_title, sizeof vemo_state.app_title, "ruma-7");
    env_override home("HOME", dir.path.c_str());

    // Settings name the folders: created on first use, '/' added only when missing.
    for (const char *setting : {"data", "data2/"}) {
        snprintf(cconfig.home_path, sizeof cconfig.home_path, "%s/%s", dir.path.c_str(), setting);
        snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/desk", dir.path.c_str());
        const std::string folder = cconfig.home_path;
        const std::string slash = folder.back() == '/' ? "" : "/";
        // Asking for a path is what creates the folder; the directory check after it depends on
        // this call having been made.
        EXPECT_EQ(prefixed(vemo_prefix_with_appdata_path, "log.txt"), folder + slash + "log.txt");
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(prefixed(vemo_prefix_with_desktop_path, "a.png"), dir.file("desk/a.png"));
        EXPECT_TRUE(fs::is_directory(dir.file("desk")));
    }

    // Empty or blank settings: the folders under HOME.
    snprintf(cconfig.home_path, sizeof cconfig.home_path, " %s", dir.path.c_str());
    cconfig.desktop_path[0] = 0;
    EXPECT_EQ(prefixed(vemo_prefix_with_appdata_path, "log.txt"), dir.file(".tannerlode/ruma-7/log.txt"));
    EXPECT_TRUE(fs::is_directory(dir.file(".tannerlode/ruma-7")));
    EXPECT_EQ(prefixed(vemo_prefix_with_desktop_path, "a.png"), dir.file("Desktop/a.png"));
    // The fallback desktop folder is only named, not created, unlike the one from the settings.
    EXPECT_FALSE(fs::exists(dir.file("Desktop")));

    // Without HOME: the bare name, so config.txt and log.txt land in the working folder.
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        // Lives for one round, so HOME points at the temporary folder again for the length check
        // below. An unset HOME and an empty one are treated alike.
        env_override no_home("HOME", value);
        EXPECT_EQ(prefixed(vemo_prefix_with_appdata_path, "config.txt"), "config.txt");
        EXPECT_EQ(prefixed(vemo_prefix_with_desktop_path, "a.png"), "a.png");
    }

    // A result longer than the buffer is cut to 1023 characters.
    const std::string long_name(2000, 'n');
    EXPECT_EQ(prefixed(vemo_prefix_with_appdata_path, long_name.c_str()).size(), 1023u);
}

TEST(Folders, ProgramAndWorkingFolders) {
    // Linux gives the running program's full path through this link; everything up to and
    // including the last '/' is the expected prefix.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(prefixed(vemo_prefix_with_program_path, "data.pod"),
              exe.substr(0, exe.rfind('/') + 1) + "data.pod");
    EXPECT_EQ(prefixed(vemo_prefix_with_current_path, "x"), fs::current_path().string() + "/x");
}

// Names the listing gives, in order of the host, as a set.
std::set<std::string> listing(const std::string &folder, const char *pattern, int mask) {
    // Collecting into a set makes the comparison independent of the directory's order.
    std::set<std::string> names;
    vemo_find_data data;
    // 0 means the record holds an entry, 1 that there is none left or the folder could not be
    // opened.
    for (int r = vemo_find_first(folder.c_str(), pattern, &data, mask); r == 0; r = vemo_find_next(&data))
        names.insert(data.name);
    // Runs even when the first call failed on a missing folder, so vemo_find_first must set up the
    // otherwise uninitialised record well enough to be closed.
    vemo_find_close(&data);
    return names;
}

TEST(Folders, Listing) {
    temp_dir dir;
    dir.write("a.RK", "12345");
    dir.write("b.rk", "");
    dir.write("c.txt", "12345");
    dir.write("rk", "");
    fs::create_directory(dir.file("sub.rk"));
    ASSERT_EQ(symlink("sub.rk", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling.rk").c_str()), 0);
    using names = std::set<std::string>;
    // The suffix is compared without regard to case and includes the dot, which leaves out the
    // file named just "rk". "dangling.rk" is missing although it matches, because its target
    // cannot be examined.
    EXPECT_EQ(listing(dir.path, "*.rk", -1), (names{"a.RK", "b.rk", "sub.rk"}));
    EXPECT_EQ(listing(dir.path, "*.RK", -1), (names{"a.RK", "b.rk", "sub.rk"}));
    // The mask is tested against the mode of a link's target, so "link" is listed among the
    // folders.
    EXPECT_EQ(listing(dir.path, "*", 0x4000), (names{".", "..", "sub.rk", "link"}));
    EXPECT_EQ(listing(dir.path, "*", 0x8000), (names{"a.RK", "b.rk", "c.txt", "rk"}));
    // The mask is matched bit by bit: the folder bit's complement still meets a folder's
    // permission bits.
    EXPECT_EQ(listing(dir.path, "*", ~0x4000).count("sub.rk"), 1u);
    // A pattern without '*' filters nothing: "x" lists the same entries as "*".
    EXPECT_EQ(listing(dir.path, "x", -1),
              (names{".", "..", "a.RK", "b.rk", "c.txt", "rk", "sub.rk", "link"}));
    EXPECT_TRUE(listing(dir.file("missing"), "*", -1).empty());

    // The record holds the entry's stat.
    vemo_find_data data;
    ASSERT_EQ(vemo_find_first(dir.path.c_str(), "*.TXT", &data, 0x8000), 0);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("c.txt").c_str(), &st), 0);
    EXPECT_STREQ(data.name, "c.txt");
    EXPECT_STREQ(data.path, dir.path.c_str());
    // The suffix is taken from the pattern, in the pattern's own case, not from the file found.
    // Its length of 4 includes the dot.
    EXPECT_STREQ(data.suffix, ".TXT");
    EXPECT_EQ(data.suffix_len, 4);
    EXPECT_EQ(data.size, 5);
    EXPECT_EQ(data.mode, st.st_mode);
    EXPECT_EQ(data.mtime, static_cast<unsigned>(st.st_mtime));
    EXPECT_EQ(vemo_find_next(&data), 1);
    vemo_find_close(&data);
    // Closing clears the folder handle. That is what lets a later vemo_find_next return 1 and a
    // second close do nothing.
    EXPECT_EQ(data.dir, nullptr);
    EXPECT_EQ(vemo_find_next(&data), 1);
    vemo_find_close(&data);
    vemo_find_close(nullptr);

    EXPECT_EQ(vemo_file_exists(dir.file("c.txt").c_str()), 1);
    EXPECT_EQ(vemo_file_exists(dir.file("d.txt").c_str()), 0);
    EXPECT_EQ(vemo_directory_exists(dir.file("sub.rk").c_str()), 1);
    EXPECT_EQ(vemo_directory_exists(dir.file("c.txt").c_str()), 0);
    EXPECT_EQ(vemo_directory_exists(dir.file("missing").c_str()), 0);
}

TEST(Dates, NowInUtcAndLocalTime) {
    {
        env_override tz("TZ", "XYZ-5:30"); // half an hour past a whole-hour offset from UTC
        // Makes the C library take up the changed TZ before any local time is computed.
        tzset();
        for (int local : {0, 1}) {
            SCOPED_TRACE(local);
            vemo_datetime d{};
            // A marker in the field the call must leave alone; it is compared again afterwards.
            d.reserved = 99;
            // The clock may tick during the call, so the result is checked to lie between a
            // reading before and one after it.
            const time_t before = time(nullptr);
            ASSERT_EQ(vemo_get_datetime(&d, local), 6);
            const time_t after = time(nullptr);
            EXPECT_EQ(d.reserved, 99);
            tm t{};
            // struct tm counts years from 1900 and months from 0, while the record holds them as
            // written in a calendar.
            t.tm_year = d.year - 1900;
            t.tm_mon = d.month - 1;
            t.tm_mday = d.day;
            t.tm_hour = d.hour;
            t.tm_min = d.minute;
            t.tm_sec = d.second;
            // The inverse conversion has to match the kind of time asked for: mktime reads the
            // fields as local time, timegm as UTC.
            const time_t read_back = local ? mktime(&t) : timegm(&t);
            EXPECT_GE(read_back, before);
            EXPECT_LE(read_back, after);
        }
        int y = 0, m = 0, day = 0;
        const int ymd = vemo_get_date(&y, &m, &day);
        EXPECT_EQ(ymd, y * 10000 + m * 100 + day);
        // Each output pointer may be null. Dividing the packed number by 10000 drops month and
        // day: 20240305 gives 2024.
        EXPECT_EQ(vemo_get_date(nullptr, nullptr, nullptr) / 10000, y);
        char text[32];
        // 86400 + 10800 + 240 + 5 seconds is 03:04:05 UTC on the second day; the zone adds 5:30,
        // which gives 08:34:05.
        vemo_print_date(86400 + 3 * 3600 + 4 * 60 + 5, text);
        EXPECT_STREQ(text, "1970-01-02 08:34:05");
    }
    // Stands after the inner scope, where the old TZ is already back, so the C library returns to
    // the original zone.
    tzset();
}

// ---- Audio device and lock ---------------------------------------------------------------

std::atomic<int> mixer_calls;
// Shared with the mixer callback on SDL's audio thread, hence atomic. A callback that finds it
// true adds to intrusions, which is how the tests notice that the lock failed to keep it out.
std::atomic<bool> main_holds_lock;
std::atomic<int> intrusions;
int volumes[2];

// Installs a mixer callback that writes silence and counts its runs, and volume setters that
// record their values. Tests open and close the device themselves; TearDown closes it again in
// case one did not.
struct AudioTest : ::testing::Test {
    std::optional<env_override> driver;
    std::optional<logged_home> logged;
    void SetUp() override {
        if (!getenv("SDL_AUDIODRIVER")) driver.emplace("SDL_AUDIODRIVER", "dummy");
        logged.emplace();
        mixer_calls = 0;
        intrusions = 0;
        main_holds_lock = false;
        // -1 marks a volume that was never applied, as in the test where no device is wanted.
        volumes[0] = volumes[1] = -1;
        cconfig.sound_volume = 100;
        cconfig.music_volume = 200;
        vemo_install_services({
            .mixer_callback =
                [](void *, uint8_t *buffer, int length) {
                    memset(buffer, 0, static_cast<size_t>(length));
                    if (main_holds_lock) intrusions++;
                    mixer_calls++;
                },
            .set_sound_volume = [](int v) { volumes[0] = v; },
            .set_music_volume = [](int v) { volumes[1] = v; },
        });
    }
    void TearDown() override {
        // The device is closed before the services are replaced, so the callback is not exchanged
        // while it may be running. The last check makes sure no test ends with the lock held.
        vemo_sound_exit_plat();
        vemo_install_services(vemo_services_default);
        EXPECT_EQ(vemo_audio_is_locked, 0);
    }
    // Holds the lock as the main thread does, and tells the callback so.
    static void lock() {
        // The flag goes up only once the lock is held and comes down before the outermost release.
        // The other order would count callbacks that ran quite properly without the lock.
        vemo_lock_audio_plat();
        main_holds_lock = true;
    }
    static void unlock() {
        // A depth of 1 means the unlock that follows is the outermost one; at deeper levels the
        // flag stays up.
        if (vemo_audio_is_locked == 1) main_holds_lock = false;
        vemo_unlock_audio_plat();
    }
    // True when the callback has not run for a while.
    static bool callback_quiet() {
        const int before = mixer_calls;
        // 1024 frames at 22050 Hz last about 46 ms, so three take about 139 ms, and a running
        // callback would be noticed within the 150.
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // three buffers of 1024 frames
        return mixer_calls == before;
    }
};

TEST_F(AudioTest, OpensAt22050MonoAndTheLockKeepsTheCallbackOut) {
    ASSERT_EQ(vemo_sound_init_plat(22050, 1), 0);
    ASSERT_NE(vemo_audio_device, 0u) << logged->log();
    EXPECT_EQ(vemo_sound_inited, 1);
    EXPECT_EQ(vemo_state.obtained_rate, 22050);
    EXPECT_EQ(vemo_state.obtained_channels, 1);
    EXPECT_EQ(volumes[0], 100);
    EXPECT_EQ(volumes[1], 200);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(vemo_audio_device), SDL_AUDIO_PLAYING);
    const auto lines = log_lines(logged->log());
    for (const char *expected : {"vemo_sound_init", "SDL_INIT_AUDIO ok", "SDL_OpenAudio ok", " freq:22050",
                                 " channels:1", "Current audio driver: dummy"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n"
                                                                                << logged->log();
    ASSERT_TRUE(eventually([] { return mixer_calls > 0; }));

    // Nested levels: the device is held until the outermost unlock.
    lock();
    lock();
    EXPECT_EQ(vemo_audio_is_locked, 2);
    EXPECT_TRUE(callback_quiet());
    // The depth goes from 2 to 1 here, so the callback must still stay out.
    unlock();
    EXPECT_TRUE(callback_quiet());
    unlock();
    EXPECT_EQ(vemo_audio_is_locked, 0);
    const int resumed_from = mixer_calls;
    EXPECT_TRUE(eventually([&] { return mixer_calls > resumed_from; }));
    {
        // The scope object takes the lock without going through the fixture's lock(), so the flag
        // is raised and lowered by hand, inside the lifetime of the lock.
        vemo_audio_lock_scope scope;
        main_holds_lock = true;
        EXPECT_TRUE(callback_quiet());
        main_holds_lock = false;
    }
    EXPECT_EQ(intrusions, 0);

    // A stray unlock is logged and leaves the depth at 0; the lock still works afterwards.
    vemo_unlock_audio_plat();
    EXPECT_EQ(vemo_audio_is_locked, 0);
    EXPECT_NE(logged->log().find("vemo_unlock_audio_plat: unlock without a lock\n"), std::string::npos);
    lock();
    EXPECT_EQ(vemo_audio_is_locked, 1);
    EXPECT_TRUE(callback_quiet());
    unlock();
    EXPECT_EQ(intrusions, 0);

    // A second start keeps the device it has.
    const unsigned device = vemo_audio_device;
    // A repeated start returns success and leaves the device id unchanged, so no second device is
    // opened.
    EXPECT_EQ(vemo_sound_init_plat(22050, 1), 0);
    EXPECT_EQ(vemo_audio_device, device);

    // Closing stops the callback for good.
    EXPECT_EQ(vemo_sound_exit_plat(), 0);
    EXPECT_EQ(vemo_audio_device, 0u);
    EXPECT_EQ(vemo_sound_inited, 0);
    // The old id is used on purpose: the global is already 0, and SDL reports an id that is no
    // longer open as stopped.
    EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_STOPPED);
    EXPECT_TRUE(callback_quiet());
}

// Covers a lock whose lifetime does not match the device's: taken before opening, and released
// only after closing.
TEST_F(AudioTest, LocksAroundOpeningAndClosing) {
    // A lock taken before the device opens keeps the new device's callback out too.
    lock();
    ASSERT_EQ(vemo_sound_init_plat(22050, 1), 0);
    ASSERT_NE(vemo_audio_device, 0u);
    EXPECT_TRUE(callback_quiet());
    EXPECT_EQ(mixer_calls, 0);
    // Closing while locked neither hangs nor upsets the count.
    EXPECT_EQ(vemo_sound_exit_plat(), 0);
    // Closing does not reset the depth, so the unlock below still has a lock to release and must
    // not be logged as a stray one.
    EXPECT_EQ(vemo_audio_is_locked, 1);
    unlock();
    EXPECT_EQ(logged->log().find("without a lock"), std::string::npos);
    // And the device opens again.
    ASSERT_EQ(vemo_sound_init_plat(22050, 1), 0);
    // The callback running again shows that the earlier lock did not carry over to the new device.
    EXPECT_TRUE(eventually([] { return mixer_calls > 0; }));
    EXPECT_EQ(intrusions, 0);
}

// A buffer size of 0 turns sound off: the start returns 0 but opens nothing, logs nothing and
// applies no volumes.
TEST_F(AudioTest, NoDeviceWithBufferSizeZero) {
    cconfig.mix_buffer_size = 0;
    EXPECT_EQ(vemo_sound_init_plat(22050, 1), 0);
    EXPECT_EQ(vemo_audio_device, 0u);
    EXPECT_EQ(vemo_sound_inited, 0);
    EXPECT_EQ(volumes[0], -1);
    EXPECT_EQ(logged->log().find("vemo_sound_init"), std::string::npos);
    // The lock is a plain count without a device.
    lock();
    EXPECT_EQ(vemo_audio_is_locked, 1);
    unlock();
}

TEST_F(AudioTest, FailedOpenIsLoggedAndVolumesStillApply) {
    // 200 channels cannot be opened. The start still returns 0, so a caller learns of the failure
    // from vemo_sound_inited or the device id, and the requested rate and channels are reset to 0.
    vemo_state.requested_rate = 22050;
    vemo_state.requested_channels = 200;
    EXPECT_EQ(vemo_sound_init_plat(22050, 200), 0);
    EXPECT_EQ(vemo_audio_device, 0u);
    EXPECT_EQ(vemo_sound_inited, 0);
    EXPECT_EQ(vemo_state.requested_rate, 0);
    EXPECT_EQ(vemo_state.requested_channels, 0);
    EXPECT_EQ(volumes[0], 100);
    EXPECT_EQ(volumes[1], 200);
    EXPECT_NE(logged->log().find("SDL_OpenAudio failed\n"), std::string::npos) << logged->log();
}

TEST(AudioOption, CommandLineBufferSizeKeepsToTheConfigRange) {
    // 0 and the range 512 to 8192 are taken over, both ends included. Values outside, such as 511,
    // 8193 or a negative one, end at 1024, the value set before parsing.
    struct {
        const char *arg;
        int size;
    } cases[] = {{"0", 0},      {"512", 512},  {"8192", 8192}, {"2048", 2048},
                 {"100", 1024}, {"511", 1024}, {"8193", 1024}, {"-1024", 1024}};
    for (const auto &c : cases) {
        // argv holds pointers into these strings, so words must stay alive and unchanged while the
        // arguments are processed.
        std::vector<std::string> words = {"ruma7", "-mix_buffer_size", c.arg};
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        vemo_argc = 3;
        vemo_argv = argv.data();
        cconfig.mix_buffer_size = 1024;
        vemo_process_arguments();
        EXPECT_EQ(cconfig.mix_buffer_size, c.size) << c.arg;
    }
    // The arrays lived inside the loop, so the globals are cleared to keep no pointer to freed
    // memory.
    vemo_argc = 0;
    vemo_argv = nullptr;
}

// Goes through a full start and exit with the stub application, to check the order of shutdown:
// when the application's exit hook runs, the device is already closed.
TEST(AudioShutdown, DeviceClosedBeforeTheApplicationExits) {
    temp_dir home;
    std::optional<env_override> driver;
    if (!getenv("SDL_AUDIODRIVER")) driver.emplace("SDL_AUDIODRIVER", "dummy");
    env_override marker("RUMA7_PICADE_MARKER", home.file("none").c_str());
    std::vector<std::string> words = {"ruma7", "-home", home.path, "-foreground_sleep_ms", "0"};
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    vemo_argc = static_cast<int>(words.size());
    vemo_argv = argv.data();
    vemo_config_loaded = 0;
    app_stub = {};
    vemo_install_services(app_stub_services());
    // Static because the exit hook is a lambda without captures. It starts at 1, so reading 0
    // later proves that the hook ran and saw a closed device.
    static unsigned device_at_exit;
    device_at_exit = 1;
    app_stub.on_exit = [] { device_at_exit = vemo_audio_device; };

    ASSERT_EQ(vemo_init(), 0);
    ASSERT_EQ(vemo_sound_init_plat(22050, 1), 0);
    ASSERT_NE(vemo_audio_device, 0u);
    vemo_exit();
    EXPECT_EQ(app_stub.exit, 1);
    EXPECT_EQ(device_at_exit, 0u);
    EXPECT_EQ(vemo_sound_inited, 0);

    vemo_argc = 0;
    vemo_argv = nullptr;
    // Puts the default services back, so that the stub does not stay installed for tests that run
    // later in the same process.
    vemo_install_services(vemo_services_default);
}

} // namespace
