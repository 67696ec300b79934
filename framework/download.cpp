// Downloads through wget and the desktop opener xdg-open: host programs started directly with
// separate arguments, never through a shell, and always waited for.
#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "framework/config.h"
#include "framework/host.h"
#include "framework/log.h"
#include "framework/mem.h"

extern char **environ;

vemo_wget_job dl_job[VEMO_WGET_JOBS];
// Job threads not yet destroyed: the per-frame sweep has nothing to look at while it is 0.
static int live_job_threads;
int dl_job_index;

namespace {

constexpr size_t MAX_WGET_URL = 256;
constexpr size_t MAX_LAUNCH_URL = 1020;
constexpr int WGET_TRIES = 3;

// Starts the program args[0], found on PATH, with standard input from /dev/null and no other
// descriptor than the standard three. Returns 0 with the child's id, or the error number.
int spawn(const std::vector<std::string> &args, pid_t &pid) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child gets nothing else of ours: a socket or file left open in it would outlive us.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The signals the player ignores for itself (a reader gone, a file too large) are the
    // child's to take as it would anywhere.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Waits for the child to end: its exit status, or -1 when it did not exit normally.
int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int reaper(void *data) {
    wait_child(static_cast<pid_t>(reinterpret_cast<intptr_t>(data)));
    return 0;
}

// A child that runs on by itself is still waited for, by a detached thread, so that it does not
// linger as a zombie.
void reap_in_background(pid_t pid) {
    SDL_Thread *t =
        SDL_CreateThread(reaper, "vemo_reaper", reinterpret_cast<void *>(static_cast<intptr_t>(pid)));
    if (t)
        SDL_DetachThread(t);
    else
        vemo_debug("launch: no thread to wait for the child\n");
}


// Letters, digits and - . / : & = ? _ stay (capitals made small when asked); every other byte
// becomes '%' and two lower-case hexadecimal digits.
std::string percent_encode(const char *url, bool lower_capitals) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char *p = url; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (lower_capitals && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            strchr("-./:&=?_", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int timeout_seconds() {
    const int t = cconfig.timeout;
    return t < 1 ? 30 : t > 240 ? 240 : t;
}

// Makes the empty file "<path>.XXXXXX.part" that wget writes to, under a name no other file has,
// with the mode every new file gets (0666 less the umask), so that the download has it too.
// Returns its descriptor and name, or -1.
int create_part_file(const char *path, std::string &temp) {
    static std::atomic<uint64_t> made{0}; // downloads run on several threads
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // splitmix64 of the process, a count and the time: spread over all 62^6 names.
        uint64_t v = uint64_t(getpid()) << 40 ^ made.fetch_add(1) << 20 ^ uint64_t(now.tv_nsec) ^
                     uint64_t(now.tv_sec) * 1000000007u;
        v += 0x9E3779B97F4A7C15u;
        v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9u;
        v = (v ^ (v >> 27)) * 0x94D049BB133111EBu;
        v ^= v >> 31;
        temp = std::string(path) + ".";
        for (int i = 0; i < 6; i++, v /= 62)
            temp += letters[v % 62];
        temp += ".part";
        const int fd = vemo_create_new_file(temp.c_str());
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// One download; true when the file arrived at path. It writes no log lines, as it runs on worker
// threads too.
bool fetch(const char *url, const char *path, const char *post_file) {
    const bool web = vemo_begins_with(url, "http://") || vemo_begins_with(url, "https://");
    const std::string address = web ? percent_encode(url, true) : std::string(url);
    vemo_remove(path); // a file left from before must not pass for this download
    std::string temp;
    const int fd = create_part_file(path, temp);
    if (fd < 0) return false;
    close(fd);
    std::vector<std::string> args = {"wget",
                                     "-q",
                                     "--tries=" + std::to_string(WGET_TRIES),
                                     "--timeout=" + std::to_string(timeout_seconds()),
                                     "-O",
                                     temp};
    if (post_file) {
        args.emplace_back("--post-file");
        args.emplace_back(post_file);
    }
    args.emplace_back("--");
    args.push_back(address);
    pid_t pid = 0;
    const bool done = spawn(args, pid) == 0 && wait_child(pid) == 0 && vemo_put_in_place(temp.c_str(), path) == 0;
    if (!done) vemo_remove(temp.c_str());
    return done;
}

int wget_worker(void *data) {
    vemo_wget_job &job = *static_cast<vemo_wget_job *>(data);
    const bool done = strlen(job.url) <= MAX_WGET_URL && fetch(job.url, job.path, nullptr);
    if (vemo_wget_callback callback = done ? job.on_done : job.on_fail) callback(job.path);
    job.status.store(done ? 1 : 2); // the last touch: the main thread may reuse the job after it
    return 0;
}

} // namespace

int vemo_wget_ex(const char *url, const char *path, const char *post_file) {
    if (!url || !path || strlen(url) > MAX_WGET_URL) return 1;
    fetch(url, path, post_file);
    return 0;
}

int vemo_wget(const char *url, const char *path) { return vemo_wget_ex(url, path, nullptr); }

int vemo_wget_with_callbacks(const char *url, const char *path, vemo_wget_callback on_done,
                             vemo_wget_callback on_fail) {
    const int index = (dl_job_index + 1) % VEMO_WGET_JOBS;
    vemo_wget_job &job = dl_job[index];
    if (job.thread) {
        // The ring came round to a job still at work: it keeps its slot.
        if (job.status.load() == 0) {
            vemo_debugf("vemo_wget_with_callbacks: job %d still running\n", index);
            return 1;
        }
        vemo_destroy_thread(job.thread);
        job.thread = nullptr;
        live_job_threads--;
    }
    dl_job_index = index;
    job.status.store(0);
    job.index = index;
    job.on_done = on_done;
    job.on_fail = on_fail;
    snprintf(job.url, sizeof job.url, "%s", url ? url : "");
    snprintf(job.path, sizeof job.path, "%s", path ? path : "");
    job.thread = vemo_create_thread_ex(wget_worker, &job);
    if (!job.thread || !job.thread->handle) {
        vemo_destroy_thread(job.thread);
        job.thread = nullptr;
        if (on_fail) on_fail(job.path);
        job.status.store(2);
        return 1;
    }
    live_job_threads++;
    return 0;
}

void vemo_sweep_wget_job_threads() {
    if (live_job_threads == 0) return;
    for (vemo_wget_job &job : dl_job) {
        if (!job.thread || job.status.load() == 0) continue;
        vemo_destroy_thread(job.thread);
        job.thread = nullptr;
        live_job_threads--;
    }
}

void vemo_launch_html(const char *target) {
    if (!target) return;
    std::string arg;
    if (vemo_begins_with(target, "http:") || vemo_begins_with(target, "https:")) {
        arg = percent_encode(target, false);
        if (arg.size() > MAX_LAUNCH_URL) arg.resize(MAX_LAUNCH_URL);
    } else {
        // xdg-open takes no "--": a path that reads as an option is made relative instead.
        arg = target[0] == '-' ? std::string("./") + target : std::string(target);
    }
    vemo_debugf("launch: [xdg-open %.800s] ", arg.c_str());
    pid_t pid = 0;
    const int error = spawn({"xdg-open", arg}, pid);
    if (error == 0) reap_in_background(pid);
    vemo_debugf("result: %d\n", error);
}
