// Damaged pod files: a valid pod of every kind cut at every byte and patched with hostile values
// must load without reading or writing outside any buffer (the sanitizer build checks that), and
// leave no live object behind once destroyed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "framework/pod.h"
#include "tests/framework/test_pod_items.h"
#include "tests/framework/test_pod_util.h"
#include "tests/support/tempdir.h"

namespace {

// Loads every pod the bytes hold, and the pods inside their file items, from a block of exactly
// that size (so a read past its end is a sanitizer report), then destroys them. Gives the number
// of items loaded.
int load_everything(const uint8_t *data, size_t n) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(exact.get(), data, n);
    cpod *set[CPOD_SET_SIZE];
    vemo_load_pod_set_from_memory(exact.get(), int(n), set);
    int items = 0;
    for (cpod *pod : set) {
        if (!pod) continue;
        items += pod->count;
        for (int i = 0; i < pod->count; i++) {
            if (pod->types[i] != CPOD_FILE) continue;
            cpod *inner = vemo_load_pod_file("", static_cast<vemo_file *>(pod->items[i]));
            if (inner) items += inner->count;
            vemo_destroy_pod(inner);
        }
    }
    cpod_set_clear(set);
    return items;
}

std::vector<uint8_t> every_kind_bytes(int compressed) {
    compress_mode mode(compressed);
    cpod *pod = make_every_kind_pod();
    std::vector<uint8_t> bytes = pod_to_bytes(pod);
    vemo_destroy_pod(pod);
    return bytes;
}

struct HostileTest : ::testing::TestWithParam<int> {
    int start = vemo_items_created;
    log_capture quiet; // the damaged chunks log a line each
    void TearDown() override { EXPECT_EQ(vemo_items_created, start); }
};

} // namespace

TEST_P(HostileTest, TruncatedAtEveryByte) {
    std::vector<uint8_t> bytes = every_kind_bytes(GetParam());
    int whole = load_everything(bytes.data(), bytes.size());
    EXPECT_EQ(whole, 13 + 2);
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        EXPECT_LE(load_everything(bytes.data(), cut), whole) << "cut at " << cut;
        ASSERT_EQ(vemo_items_created, start) << "cut at " << cut;
    }
}

// Every byte offset in turn takes each hostile 32-bit value (written little-endian from that
// offset, so every field of every chunk gets each value, whatever its alignment): -1, the
// int32 extremes, the int16 minimum and 33 (one past the synth's nodes). The compressed form
// differs only in its bulk blocks, which the fuzz target covers: it gets the first two.
TEST_P(HostileTest, PatchedWithHostileValues) {
    std::vector<uint8_t> bytes = every_kind_bytes(GetParam());
    const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x00008000u, 0x00000021u};
    size_t used = GetParam() ? 2 : std::size(values);
    std::vector<uint8_t> patched;
    for (size_t at = 0; at + 4 <= bytes.size(); at++) {
        for (size_t i = 0; i < used; i++) {
            patched = bytes;
            std::memcpy(patched.data() + at, &values[i], 4);
            load_everything(patched.data(), patched.size());
        }
        ASSERT_EQ(vemo_items_created, start) << "patch at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "Compressed" : "Plain"; });

// Host streams take another path through the reader (end-of-file flags, relative seeks): a few
// cuts through a host file.
TEST(HostileHostFile, TruncatedHostFiles) {
    int start = vemo_items_created;
    log_capture quiet;
    temp_dir dir;
    std::vector<uint8_t> bytes = every_kind_bytes(1);
    for (size_t cut = 0; cut < bytes.size(); cut += 97) {
        dir.write("cut.pod", std::string(bytes.begin(), bytes.begin() + long(cut)));
        cpod *set[CPOD_SET_SIZE];
        ASSERT_EQ(vemo_load_pod_set(dir.file("cut.pod").c_str(), set), 0);
        cpod_set_clear(set);
    }
    dir.write("whole.pod", std::string(bytes.begin(), bytes.end()));
    cpod *pod = vemo_load_pod(dir.file("whole.pod").c_str());
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(pod->count, 13);
    vemo_destroy_pod(pod);
    EXPECT_EQ(vemo_items_created, start);
}

// ---------------------------------------------------------------------------------------------
// Inputs that expand far beyond their size: nested compressed file items, streams that cannot
// tell their size, pods nested thousands deep.

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

// One LZ4 block that decodes to n zero bytes (n >= 13), made by hand: a literal zero, one match
// of offset 1 over all but the last five bytes, and five final literals. About n / 255 bytes.
std::vector<uint8_t> lz4_zeros(int64_t n) {
    std::vector<uint8_t> b = {0x1F, 0x00, 0x01, 0x00};
    int64_t extra = n - 1 - 5 - 4 - 15; // match length beyond what the token holds
    b.insert(b.end(), size_t(extra / 255), 0xFF);
    b.push_back(uint8_t(extra % 255));
    b.push_back(0x50);
    b.insert(b.end(), 5, 0x00);
    return b;
}

// A compressed file chunk of length bytes given as the block.
pod_bytes &cfil(pod_bytes &p, const char *name, int64_t length, const std::vector<uint8_t> &block) {
    return p.header("cFIL", 0).i32(int32_t(length)).text(name, 64).i32(int32_t(block.size())).raw(block);
}

pod_bytes &palette(pod_bytes &p) { return p.header("CPAL", 768).fill(768, 7); }

// Runs body in a child process whose address space may grow by extra bytes at most, so that an
// allocation far beyond that ends the child instead of succeeding; feed runs meanwhile in this
// process. The child's exit code (body's result), or -1 when it did not exit.
int run_capped(int64_t extra, const std::function<int()> &body, const std::function<void()> &feed = {}) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlimit cap{};
        cap.rlim_cur = cap.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(extra);
        if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(99);
        _exit(body());
    }
    if (feed) feed();
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Room for the budget, the sanitizer's quarantine of released blocks and the reader's temporary
// blocks: far below the gigabytes the inputs below claim.
constexpr int64_t CHILD_ROOM = 512 * MiB;

// The items of the pod the bytes hold, or -1 for none.
int count_items(const std::vector<uint8_t> &bytes) {
    pod_source src(bytes);
    cpod *pod = src.load();
    int n = pod ? pod->count : -1;
    vemo_destroy_pod(pod);
    return n;
}

// A 16 KB pod whose compressed file item holds a 4 MB pod, whose compressed file item claims
// 1000 MiB: each block within what LZ4 can expand to, their product not. The inner pod has a
// palette before it.
std::vector<uint8_t> nested_bomb() {
    pod_bytes inner;
    inner.pod("inner");
    palette(inner);
    cfil(inner, "big", 1000 * MiB, lz4_zeros(1000 * MiB));
    compress_mode on(1);
    cpod *outer = vemo_create_pod(0);
    vemo_file *f = vemo_create_buffer(0);
    vemo_fwrite(inner.v.data(), 1, int(inner.size()), f);
    std::strcpy(f->name, "inner.pod");
    cpod_add_item(outer, CPOD_FILE, f);
    std::vector<uint8_t> bytes = pod_to_bytes(outer);
    vemo_destroy_pod(outer);
    return bytes;
}

} // namespace

TEST(HostileExpansion, HandMadeBlockDecodesToZeros) {
    std::vector<uint8_t> block = lz4_zeros(100000);
    std::vector<char> out(100001, 1);
    ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char *>(block.data()), out.data(), int(block.size()),
                                  int(out.size())),
              100000);
    EXPECT_EQ(std::count(out.begin(), out.end() - 1, 0), 100000);
}

// Reading the outer pod gives the 4 MB file item; reading that as a pod keeps the palette and
// refuses the 1 GB item, in a process that could not have made it.
TEST(HostileExpansion, NestedCompressedFilesAreRefused) {
    int start = vemo_items_created;
    std::vector<uint8_t> bytes = nested_bomb();
    EXPECT_LT(bytes.size(), 32u * 1024);
    int result = run_capped(CHILD_ROOM, [&] {
        log_capture log;
        pod_source src(bytes);
        cpod *outer = src.load();
        if (!outer || outer->count != 1 || outer->types[0] != CPOD_FILE) return 1;
        auto *f = static_cast<vemo_file *>(outer->items[0]);
        if (f->size < 4000000) return 2;
        cpod *inner = vemo_load_pod_file("", f);
        bool kept = inner && inner->count == 1 && inner->types[0] == CPOD_PALETTE;
        vemo_destroy_pod(inner);
        vemo_destroy_pod(outer);
        if (!kept) return 3;
        return log.count("vemo_load_pod_file: damaged chunk cFIL: past the read budget\n") == 1 ? 0 : 4;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(vemo_items_created, start);
}

// The budget (64 MiB) covers the whole read, not each chunk: of five 16 MiB files the fourth
// passes it and ends the pod; three, and a palette after them, read as ever.
TEST(HostileExpansion, BudgetCoversEveryItemOfARead) {
    int start = vemo_items_created;
    log_capture log;
    std::vector<uint8_t> block = lz4_zeros(16 * MiB);
    pod_bytes five, three;
    five.pod("five");
    three.pod("three");
    for (int i = 0; i < 5; i++)
        cfil(five, "part", 16 * MiB, block);
    for (int i = 0; i < 3; i++)
        cfil(three, "part", 16 * MiB, block);
    palette(three);

    EXPECT_EQ(count_items(five.v), 3);
    EXPECT_EQ(log.count("damaged chunk cFIL: past the read budget"), 1);

    pod_source src(three.v);
    cpod *pod = src.load();
    ASSERT_NE(pod, nullptr);
    ASSERT_EQ(pod->count, 4);
    auto *f = static_cast<vemo_file *>(pod->items[2]);
    ASSERT_EQ(f->size, 16 * MiB);
    EXPECT_EQ(std::count(f->data, f->data + f->size, 0), 16 * MiB);
    EXPECT_EQ(pod->types[3], CPOD_PALETTE);
    vemo_destroy_pod(pod);
    EXPECT_EQ(log.count("past the read budget"), 1);
    EXPECT_EQ(vemo_items_created, start);
}

namespace {

// A FIFO in a temporary folder that a writer fills once a reader has opened it.
struct fifo {
    temp_dir dir;
    std::string path = dir.file("pod.fifo");
    fifo() { EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); }

    // Writes the bytes and closes; gives up when no reader opens the FIFO within ten seconds.
    void write(const std::vector<uint8_t> &bytes) const {
        int fd = -1;
        for (int i = 0; i < 1000 && fd < 0; i++) {
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) usleep(10000);
        }
        if (fd < 0) return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fd);
    }
};

// SIGPIPE ignored while it lives: a reader may close a FIFO before the writer is done.
struct no_sigpipe {
    struct sigaction saved {};
    no_sigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved);
    }
    ~no_sigpipe() { sigaction(SIGPIPE, &saved, nullptr); }
};

} // namespace

// A stream that cannot tell its size is bounded by what it really holds: a few hundred bytes
// claiming a 1 GB bitmap or a 1 GB compressed file are refused, in a process that could not
// make either.
TEST(HostileStream, SmallPodsClaimingGigabytesAreRefused) {
    pod_bytes bitmap, file;
    bitmap.pod("bitmap").header("CBMP", 0).i32(16000).i32(16000).i32(32).i32(0).i32(0).fill(160, 1);
    file.pod("file");
    cfil(file, "big", 1000 * MiB, std::vector<uint8_t>(100, 0xFF));
    for (const pod_bytes *p : {&bitmap, &file}) {
        EXPECT_LT(p->size(), 300u);
        fifo pipe;
        int result = run_capped(
            CHILD_ROOM,
            [&] {
                log_capture log;
                vemo_name_input(pipe.path.c_str());
                cpod *pod = vemo_load_pod(pipe.path.c_str());
                bool refused = pod == nullptr && log.count("vemo_load_pod_file: damaged chunk ") == 1;
                vemo_destroy_pod(pod);
                return refused ? 0 : 1;
            },
            [&] { pipe.write(p->v); });
        EXPECT_EQ(result, 0) << p->v.size() << " bytes";
    }
}

// A whole pod arrives through a FIFO as it would from a file; one longer than the bound is
// refused after reading no more than the bound.
TEST(HostileStream, FifoReadsLikeAFileUpToItsBound) {
    int start = vemo_items_created;
    no_sigpipe quiet_pipe;
    log_capture log;
    std::vector<uint8_t> bytes = every_kind_bytes(1);
    {
        fifo pipe;
        std::thread writer([&] { pipe.write(bytes); });
        cpod *set[CPOD_SET_SIZE];
        // Only an input the user names may be a FIFO.
        EXPECT_EQ(vemo_load_pod_set(pipe.path.c_str(), set), 1);
        vemo_name_input(pipe.path.c_str());
        EXPECT_EQ(vemo_load_pod_set(pipe.path.c_str(), set), 0);
        writer.join();
        ASSERT_NE(set[0], nullptr);
        EXPECT_EQ(set[0]->count, 13);
        EXPECT_EQ(set[1], nullptr);
        cpod_set_clear(set);
    }
    {
        // The pod again, then padding past the 64 MiB bound.
        std::vector<uint8_t> longer = bytes;
        longer.resize(size_t(64 * MiB + 1), 0);
        fifo pipe;
        std::thread writer([&] { pipe.write(longer); });
        vemo_name_input(pipe.path.c_str());
        cpod *pod = vemo_load_pod(pipe.path.c_str());
        writer.join();
        EXPECT_EQ(pod, nullptr);
        vemo_destroy_pod(pod);
        EXPECT_EQ(log.count(pipe.path + ": longer than 67108864 bytes: not read\n"), 1);
    }
    vemo_name_input(nullptr);
    EXPECT_EQ(vemo_items_created, start);
}

namespace {

// A chain of depth pods, each holding the next in a plain file item (and, with trailer, an empty
// synth after it); the innermost holds a palette. Every level adds 152 bytes (180 with trailer).
std::vector<uint8_t> nested_chain(int depth, bool trailer) {
    pod_bytes innermost;
    palette(innermost.pod("innermost"));
    pod_bytes synth;
    synth.header("CSYN", 0).i32(100).i32(1).i32(1).i32(0).i32(0);
    int64_t tail = trailer ? int64_t(synth.size()) : 0;
    int64_t level = 76 + 8 + 4 + 64;
    pod_bytes p;
    for (int k = 0; k < depth; k++) {
        int64_t inside = int64_t(depth - 1 - k) * (level + tail) + int64_t(innermost.size());
        p.pod("level").header("CFIL", 0).i32(int32_t(inside)).text("next.pod", 64);
    }
    p.raw(innermost.v);
    for (int k = 0; k < depth && trailer; k++)
        p.raw(synth.v);
    return p.v;
}

// Runs a program with its standard output into a file and gives its exit status (-1 when it did
// not exit) and its peak resident size in KB, sampled from /proc as it runs (the peak only
// grows, so sampling misses at most the last few milliseconds). Started without copying this
// process, so that the peak is the program's own; the sanitizer's quarantine of released blocks
// is switched off, so that it is what the program holds.
std::pair<int, long> run_measured(const std::string &program, const std::string &arg,
                                  const std::string &out) {
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
    const char *asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=0");
    std::vector<char *> envp,
        argv = {const_cast<char *>(program.c_str()), const_cast<char *>(arg.c_str()), nullptr};
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {-1, 0};
    long peak = 0;
    std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    int status = 0;
    for (;;) {
        if (FILE *f = std::fopen(status_path.c_str(), "r")) {
            char line[256];
            long kb;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "VmHWM: %ld", &kb) == 1 && kb > peak) peak = kb;
            std::fclose(f);
        }
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        usleep(5000);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, peak};
}

} // namespace

// podls on a pod nested 1500 deep: the levels' copies would take some 170 MB together; listing
// them one after the other takes little more than the file (0.3 MB).
TEST(HostilePodls, DeepNestingTakesLinearMemory) {
    // The peak is read from the process's own record: under an emulator it would be the emulator's.
    if (RUMA7_EMULATOR[0]) GTEST_SKIP() << "measures a native process";
    const std::string podls = RUMA7_PODLS;
    constexpr int depth = 1500;
    temp_dir dir;
    for (bool trailer : {false, true}) {
        std::vector<uint8_t> bytes = nested_chain(depth, trailer);
        dir.write("deep.pod", std::string(bytes.begin(), bytes.end()));
        auto [status, peak_kb] = run_measured(podls, dir.file("deep.pod"), dir.file("out.txt"));
        EXPECT_EQ(status, 0);
        EXPECT_LT(peak_kb, 100 * 1024) << "trailer " << trailer;
        std::string listing = dir.read("out.txt");
        EXPECT_NE(listing.find("pod \"innermost\": 1 items (depth 1500)\n"), std::string::npos);
        size_t pods = 0;
        for (size_t at = listing.find("pod \""); at != std::string::npos; at = listing.find("pod \"", at + 1))
            pods++;
        EXPECT_EQ(pods, size_t(depth + 1));
    }
}
