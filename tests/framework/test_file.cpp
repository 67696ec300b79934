// File handles: memory and host handles, values, line reading, whole files and the virtual disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/sha1.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/tempdir.h"

namespace {

struct FileTest : ::testing::Test {
    temp_dir dir;
    void SetUp() override { vemo_vdisk_reset(); }
    void TearDown() override { vemo_vdisk_reset(); }
};

std::string contents(const vemo_file *h) {
    return std::string(reinterpret_cast<const char *>(h->data), h->size);
}

// Every line that vemo_fgets_sensitive yields until null.
std::vector<std::string> lines_of(vemo_file *h, int size = 256) {
    std::vector<std::string> out;
    std::vector<char> buf(size_t(size), 'q');
    while (out.size() < 100 && vemo_fgets_sensitive(buf.data(), size, h)) // bounded: a fault must not hang
        out.emplace_back(buf.data());
    EXPECT_EQ(buf[0], 0);
    return out;
}

// A socket file at path, bound and left there (the descriptor closed).
void make_socket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(fd);
}

// What is at a name, to see it untouched: its type and bytes (a regular file's), or its link.
std::string what_is_at(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) {
        char to[512] = {};
        return "link to " + std::string(to, size_t(readlink(path.c_str(), to, sizeof to - 1)));
    }
    if (!S_ISREG(st.st_mode)) return "type " + std::to_string(st.st_mode & S_IFMT);
    FILE *f = std::fopen(path.c_str(), "rb");
    std::string bytes(size_t(st.st_size), '\0');
    if (f) bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f)), std::fclose(f);
    return "file " + bytes;
}

// Any of the door's temporaries left in the folder.
bool temporaries_left(const std::string &folder) {
    return std::system(("ls -A '" + folder + "' | grep -q '\\.ruma7-'").c_str()) == 0;
}

} // namespace

// Files the program reads on its own open only when they are regular files, at once: a FIFO
// (with or without a writer), a socket, a device or a folder at the name reads as a file that is
// not there, and nothing waits.
TEST_F(FileTest, InputsOpenOnlyRegularFiles) {
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    make_socket(dir.file("socket"));
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero-link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    dir.write("file", "bytes");
    ASSERT_EQ(symlink(dir.file("file").c_str(), dir.file("file-link").c_str()), 0);
    const struct {
        const char *name;
        int error; // 0: opens
    } cases[] = {{"fifo", ENXIO},   {"socket", ENXIO}, {"zero-link", ENXIO},
                 {"folder", EISDIR}, {"file", 0},      {"file-link", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        errno = 0;
        const int fd = vemo_open_input_fd(path.c_str());
        EXPECT_EQ(fd >= 0, c.error == 0);
        if (fd >= 0) {
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0); // reads block as any file's do
            close(fd);
        } else {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(vemo_may_read(path.c_str()), c.error == 0);
        vemo_file *h = vemo_fopen(path.c_str(), "rb");
        EXPECT_EQ(h != nullptr, c.error == 0);
        vemo_fclose(h);
        vemo_file *whole = vemo_load_file(path.c_str());
        EXPECT_EQ(whole ? contents(whole) : "", c.error ? "" : "bytes");
        vemo_fclose(whole);
        errno = 0;
        vemo_file *small = vemo_load_small_file(path.c_str(), 16);
        EXPECT_EQ(small ? contents(small) : "", c.error ? "" : "bytes");
        if (!small) {
            EXPECT_EQ(errno, c.error);
        }
        vemo_fclose(small);
    }
    EXPECT_TRUE(vemo_may_read(dir.file("missing").c_str()));
}

// A small file is read whole when it holds no more than its limit, and not at all (EFBIG) when it
// holds more, by its size or by what a read finds past that size (a file that grew meanwhile: a
// file of /proc tells a size of 0 and holds more).
TEST_F(FileTest, SmallFilesAreReadWholeWithinTheirLimit) {
    const struct {
        size_t size;
        int64_t limit;
        bool read;
    } cases[] = {{0, 0, true},           {5, 5, true},           {6, 5, false},
                 {200000, 200000, true}, {200001, 200000, false}, {5, INT64_MAX, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
        std::string bytes(c.size, '\0');
        for (size_t i = 0; i < c.size; i++) bytes[i] = char('a' + i % 26);
        dir.write("small", bytes);
        errno = 0;
        vemo_file *h = vemo_load_small_file(dir.file("small").c_str(), c.limit);
        EXPECT_EQ(h != nullptr, c.read);
        if (h) {
            EXPECT_EQ(contents(h), bytes);
            EXPECT_EQ(h->pos, 0);
        } else {
            EXPECT_EQ(errno, EFBIG);
        }
        vemo_fclose(h);
    }
    struct stat st {};
    ASSERT_EQ(stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    vemo_file *status = vemo_load_small_file("/proc/self/status", 1 << 20);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(contents(status).rfind("Name:", 0), 0u);
    vemo_fclose(status);
    errno = 0;
    EXPECT_EQ(vemo_load_small_file("/proc/self/status", 16), nullptr);
    EXPECT_EQ(errno, EFBIG);
}

// What a checked replace's test does once the new bytes are on the disk, just before the name is
// taken, and inside keep.
std::function<void()> before_taken, inside_keep;

// A renameat2 of a file system that can neither exchange two names nor take one only where nothing
// is.
int renameat2_unsupported(int, const char *, int, const char *, unsigned) { return (errno = EINVAL, -1); }

// A checked replace takes the name only from the file read (compared by its bytes, however late it
// changed), or where nothing is: any other file found there at that moment (one renamed there, a
// file made, a folder) is put back and the write refused, or handed to keep, which keeps a copy
// (the write then goes on) or fails (put back, keep's reason). Nothing but the file read, the one
// kept and the new file is ever removed: a file that comes to the name while another is put back
// is set aside beside it. What came out is never where a clean-up of stale temporaries takes it,
// however old it is, while keep copies it. Only a regular file is kept: a link renamed there goes
// back. Where the file system cannot exchange, what is at the name is compared just before the
// rename. A link at the name is written through and stays a link.
TEST_F(FileTest, ACheckedReplaceTakesOnlyTheFileRead) {
    const std::string path = dir.file("cart.rk"), kept = dir.file("kept");
    vemo_before_replace = [](const char *) { before_taken(); };
    const auto put = [&](const std::string &bytes) {
        dir.write("put", bytes);
        ASSERT_EQ(std::rename(dir.file("put").c_str(), path.c_str()), 0);
    };
    // Another program's file, last written two hours ago.
    const auto put_old = [&](const std::string &bytes) {
        dir.write("put", bytes);
        const struct timeval two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
        ASSERT_EQ(utimes(dir.file("put").c_str(), two_hours_ago), 0);
        ASSERT_EQ(std::rename(dir.file("put").c_str(), path.c_str()), 0);
    };
    enum class keeping { none, copies, fails };
    const struct {
        const char *what;
        vemo_expect expect;
        bool exchange; // the file system can exchange
        std::function<void()> before;
        keeping keep;
        int error;             // 0: written
        std::string after;     // what is at the name afterwards
        std::string kept_copy; // what keep copied ("nothing": not called)
        std::function<void()> in_keep = [] {};
        std::string aside = "nothing"; // what was set aside
    } rows[] = {
        {"the file read", vemo_expect::read, true, [] {}, keeping::none, 0, "file new", "nothing"},
        {"another file renamed there", vemo_expect::read, true, [&] { put("other"); }, keeping::none, VEMO_ECHANGED,
         "file other", "nothing"},
        {"another file, kept", vemo_expect::read, true, [&] { put("other"); }, keeping::copies, 0, "file new",
         "file other"},
        {"another file, not kept", vemo_expect::read, true, [&] { put("other"); }, keeping::fails, EIO, "file other",
         "nothing"},
        {"the file read, removed", vemo_expect::read, true, [&] { unlink(path.c_str()); }, keeping::none, 0, "file new",
         "nothing"},
        {"a folder", vemo_expect::read, true, [&] { unlink(path.c_str()), mkdir(path.c_str(), 0755); }, keeping::none,
         VEMO_ECHANGED, "type 16384", "nothing"},
        {"nothing, and nothing made", vemo_expect::nothing, true, [&] { unlink(path.c_str()); }, keeping::none, 0,
         "file new", "nothing"},
        {"nothing, a file made", vemo_expect::nothing, true, [&] { put("made"); }, keeping::none, VEMO_ECHANGED,
         "file made", "nothing"},
        {"nothing, a file made, kept", vemo_expect::nothing, true, [&] { put("made"); }, keeping::copies, 0,
         "file new", "file made"},
        {"a third file while one is put back", vemo_expect::read, true, [&] { put("other"); }, keeping::fails, EIO,
         "file other", "nothing", [&] { put("third"); }, "file third"},
        {"an old file, kept while the stale temporaries are cleared", vemo_expect::read, true,
         [&] { put_old("other"); }, keeping::copies, 0, "file new", "file other",
         [&] { vemo_remove_stale_temporaries(dir.path.c_str()); }},
        {"a link renamed there, with keep", vemo_expect::read, true,
         [&] { unlink(path.c_str()), symlink("elsewhere", path.c_str()); }, keeping::copies, VEMO_ECHANGED,
         "link to elsewhere", "nothing"},
        {"no exchange: the file read", vemo_expect::read, false, [] {}, keeping::none, 0, "file new", "nothing"},
        {"no exchange: another file", vemo_expect::read, false, [&] { put("other"); }, keeping::none, VEMO_ECHANGED,
         "file other", "nothing"},
        {"no exchange: another file, kept", vemo_expect::read, false, [&] { put("other"); }, keeping::copies, 0,
         "file new", "file other"},
        {"no exchange: nothing, a file made", vemo_expect::nothing, false, [&] { put("made"); }, keeping::none,
         VEMO_ECHANGED, "file made", "nothing"},
    };
    for (const auto &row : rows) {
        for (const int way : {0, 1, 2}) {
            // The file read known by its digest, through a link, or by its bytes.
            const bool linked = way == 1, by_bytes = way == 2;
            SCOPED_TRACE(std::string(row.what) + (linked ? ", through a link" : by_bytes ? ", by its bytes" : ""));
            for (const auto &e : std::filesystem::directory_iterator(dir.path)) std::filesystem::remove_all(e.path());
            std::string at = path;
            if (linked) {
                ASSERT_EQ(symlink("cart.rk", dir.file("link.rk").c_str()), 0);
                at = dir.file("link.rk");
            }
            dir.write("cart.rk", "read");
            vemo_expected expected{row.expect};
            const std::string read = "read";
            if (row.expect == vemo_expect::read && by_bytes) expected.bytes = read.data(), expected.size = read.size();
            else if (row.expect == vemo_expect::read) vemo_sha1("read", 4, expected.sha1);
            before_taken = row.before;
            inside_keep = row.in_keep;
            vemo_renameat2 = row.exchange ? ::renameat2 : renameat2_unsupported;
            vemo_keep_fn keep;
            if (row.keep != keeping::none)
                keep = [&](const char *displaced) {
                    inside_keep();
                    if (row.keep == keeping::fails) return (errno = EIO, false);
                    return std::filesystem::copy_file(displaced, kept);
                };
            errno = 0;
            const int result = vemo_replace_checked(at.c_str(), "new", 3, expected, keep);
            vemo_renameat2 = ::renameat2;
            EXPECT_EQ(result, row.error ? 1 : 0);
            EXPECT_EQ(errno, row.error);
            EXPECT_EQ(what_is_at(path), row.after);
            EXPECT_EQ(what_is_at(kept), row.kept_copy);
            if (linked) {
                EXPECT_EQ(what_is_at(at), "link to cart.rk");
            }
            std::string aside = "nothing";
            for (const auto &e : std::filesystem::directory_iterator(dir.path))
                if (e.path().string().ends_with(".kept")) aside = what_is_at(e.path());
            EXPECT_EQ(aside, row.aside);
            EXPECT_FALSE(std::system(("ls -A '" + dir.path + "' | grep -q '\\.tmp$'").c_str()) == 0);
        }
    }
    vemo_before_replace = nullptr;
}

// What a kept file's test does while the new bytes are written: after the sync, before the
// comparison.
std::function<void()> while_written;

// A file read and later written back is written only over what was read: not over one that was
// there but could not be read, nor over one changed since, also while the new bytes were written
// and synced; nothing there, or a file removed since, may be written. A file not written leaves no
// temporary. What is left as it is is said "could not read" when it could not be read, "could not
// write" when it changed or was made since.
TEST_F(FileTest, KeptFilesAreWrittenOnlyOverWhatWasRead) {
    const std::string path = dir.file("kept.txt");
    vemo_before_replace = [](const char *) { while_written(); };
    const struct {
        const char *what;
        std::function<void()> before; // sets up the name before the read
        std::function<void()> during; // changes it between the read and the write
        bool read, written;
        int error;         // why it is left as it is
        bool read_failed;  // and its verb: "read" (true) or "write"
        std::string after; // the bytes at the name after the write
        std::function<void()> in_write = [] {}; // changes it between the sync and the rename
    } cases[] = {
        {"missing", [] {}, [] {}, false, true, 0, false, "new"},
        {"read", [&] { dir.write("kept.txt", "old"); }, [] {}, true, true, 0, false, "new"},
        {"over its limit", [&] { dir.write("kept.txt", std::string(17, 'x')); }, [] {}, false, false, EFBIG, true,
         std::string(17, 'x')},
        {"a folder", [&] { mkdir(path.c_str(), 0755); }, [] {}, false, false, EISDIR, true, "<folder>"},
        {"a dangling link", [&] { symlink("nowhere", path.c_str()); }, [] {}, false, false, VEMO_EDANGLING, true,
         "<link>"},
        {"changed", [&] { dir.write("kept.txt", "old"); }, [&] { dir.write("kept.txt", "edited"); }, true, false,
         VEMO_ECHANGED, false, "edited"},
        {"made meanwhile", [] {}, [&] { dir.write("kept.txt", "user's"); }, false, false, VEMO_ECHANGED, false,
         "user's"},
        {"grown past its limit", [&] { dir.write("kept.txt", "old"); },
         [&] { dir.write("kept.txt", std::string(17, 'y')); }, true, false, EFBIG, true, std::string(17, 'y')},
        {"removed meanwhile", [&] { dir.write("kept.txt", "old"); }, [&] { unlink(path.c_str()); }, true, true, 0,
         false, "new"},
        {"changed while written", [&] { dir.write("kept.txt", "old"); }, [] {}, true, false, VEMO_ECHANGED,
         false, "edited", [&] { dir.write("kept.txt", "edited"); }},
        {"made while written", [] {}, [] {}, false, false, VEMO_ECHANGED, false, "user's",
         [&] { dir.write("kept.txt", "user's"); }},
        {"removed while written", [&] { dir.write("kept.txt", "old"); }, [] {}, true, true, 0, false, "new",
         [&] { unlink(path.c_str()); }},
        // A link whose file is edited while the name is moved to a copy of the old bytes: the file
        // renamed over is the one compared, and its edit stays (checked below).
        {"its link moved while written",
         [&] {
             dir.write("target_a", "old");
             symlink("target_a", path.c_str());
         },
         [] {}, true, false, VEMO_ECHANGED, false, "<link>",
         [&] {
             dir.write("target_a", "edited");
             dir.write("target_b", "old");
             unlink(path.c_str());
             symlink("target_b", path.c_str());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path);
        c.before();
        vemo_kept_file k{};
        vemo_file *f = vemo_kept_load(&k, path.c_str(), 16);
        EXPECT_EQ(f != nullptr, c.read);
        vemo_fclose(f);
        c.during();
        while_written = c.in_write;
        errno = 0;
        EXPECT_EQ(vemo_kept_replace(&k, "new", 3) == 0, c.written);
        while_written = [] {};
        if (!c.written) {
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(k.error, c.error);
        }
        EXPECT_EQ(vemo_kept_read_failed(&k), c.read_failed);
        std::error_code ec;
        const std::string after = std::filesystem::is_symlink(path, ec)   ? "<link>"
                                  : std::filesystem::is_directory(path, ec) ? "<folder>"
                                                                            : dir.read("kept.txt");
        EXPECT_EQ(after, c.after);
        for (const auto &e : std::filesystem::directory_iterator(dir.path))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        // Once written, the file is what it holds: a second write goes over it.
        if (c.written) {
            EXPECT_EQ(vemo_kept_replace(&k, "newer", 5), 0);
        }
    }
    EXPECT_EQ(dir.read("target_a"), "edited");
    EXPECT_EQ(dir.read("target_b"), "old");
    vemo_before_replace = nullptr;
    // Under a file no name can be: nothing there.
    std::filesystem::remove_all(path);
    dir.write("kept.txt", "a file");
    vemo_kept_file k{};
    EXPECT_EQ(vemo_kept_load(&k, (path + "/under").c_str(), 16), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(k.found, vemo_found::nothing);
    EXPECT_STREQ(vemo_strerror(VEMO_ECHANGED), "changed on disk since it was read");
    EXPECT_STREQ(vemo_strerror(EACCES), "Permission denied");
}

// The cart the user names may be a pipe: it is read once, whole, and every open gives its bytes.
// While the door waits for its writer, a stop signal ends the program (the frame loop never
// gets to look at the signal's flag there).
TEST_F(FileTest, NamedInputIsReadOnceAndAStopSignalEndsItsWait) {
    const std::string fifo = dir.file("cart.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    vemo_name_input(fifo.c_str());
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        FILE *f = std::fopen(fifo.c_str(), "wb");
        std::fputs("cart bytes", f);
        std::_Exit(std::fclose(f) == 0 ? 0 : 1);
    }
    for (int i = 0; i < 2; i++) {
        vemo_file *h = vemo_load_file(fifo.c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(contents(h), "cart bytes");
        vemo_fclose(h);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);

    // A regular file named so is read afresh each time: what the program writes there (a cart
    // storing into its own file) is what it reads back. A named folder is no input.
    const std::string cart = dir.file("cart.rk");
    dir.write("cart.rk", "first");
    vemo_name_input(cart.c_str());
    for (const char *text : {"first", "second"}) {
        ASSERT_EQ(vemo_replace_file(cart.c_str(), text, std::strlen(text)), 0);
        vemo_file *h = vemo_load_file(cart.c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(contents(h), text);
        vemo_fclose(h);
    }
    // What replaces it later (a FIFO no writer opens, a link to an endless device or to standard
    // input) is refused at once, as at any other name: a regular file at its first look never
    // becomes a stream to wait on.
    const std::string in_place = dir.file("stdin_fifo");
    ASSERT_EQ(mkfifo(in_place.c_str(), 0600), 0);
    const std::function<void()> replacements[] = {
        [&] { ASSERT_EQ(mkfifo(cart.c_str(), 0600), 0); },
        [&] { ASSERT_EQ(symlink("/dev/zero", cart.c_str()), 0); },
        [&] { ASSERT_EQ(symlink(in_place.c_str(), cart.c_str()), 0); },
    };
    for (const auto &replace : replacements) {
        std::filesystem::remove(cart);
        replace();
        EXPECT_TRUE(vemo_may_read(cart.c_str()) == false);
        errno = 0;
        EXPECT_EQ(vemo_fopen(cart.c_str(), "rb"), nullptr);
        EXPECT_EQ(errno, ENXIO);
        EXPECT_EQ(vemo_load_file(cart.c_str()), nullptr);
    }
    vemo_name_input(dir.path.c_str());
    errno = 0;
    EXPECT_EQ(vemo_fopen(dir.path.c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    vemo_name_input(nullptr);

    const pid_t waiting = fork();
    ASSERT_GE(waiting, 0);
    if (waiting == 0) {
        vemo_catch_stop_signals();
        vemo_name_input(fifo.c_str());
        vemo_file *h = vemo_fopen(fifo.c_str(), "rb"); // no writer: waits until the signal
        std::_Exit(h ? 3 : 4);
    }
    // The signal may come before the child waits, or while it does: either way it ends it.
    usleep(200 * 1000);
    kill(waiting, SIGTERM);
    pid_t ended = 0;
    for (int i = 0; i < 300 && ended == 0; i++) { // 30 s: only a guard against a hang
        ended = waitpid(waiting, &status, WNOHANG);
        if (ended == 0) usleep(100 * 1000);
    }
    if (ended == 0) {
        kill(waiting, SIGKILL);
        waitpid(waiting, &status, 0);
        FAIL() << "the wait on the named FIFO outlived SIGTERM";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A file written whole replaces only a regular file this user may write, through a temporary in
// its folder; what else is at the name stays as it was, and a link is written through to its
// target, staying a link. A write that fails leaves the old file and no temporary.
TEST_F(FileTest, WholeFilesReplaceOnlyWhatIsTheirs) {
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    const std::string name = dir.file("out/name"), target = dir.file("elsewhere/target");
    enum class planted { fifo, socket, null_link, folder, file, link, none };
    const struct {
        planted what;
        int error; // 0: written
    } cases[] = {{planted::fifo, ENXIO},   {planted::socket, ENXIO}, {planted::null_link, ENXIO},
                 {planted::folder, EISDIR}, {planted::file, 0},      {planted::link, 0},
                 {planted::none, 0}};
    for (bool through_handle : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(int(c.what)) + (through_handle ? " handle" : " bytes"));
            std::filesystem::remove_all(name);
            std::filesystem::remove_all(target);
            switch (c.what) {
            case planted::fifo: ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); break;
            case planted::socket: make_socket(name); break;
            case planted::null_link: ASSERT_EQ(symlink("/dev/null", name.c_str()), 0); break;
            case planted::folder: ASSERT_EQ(mkdir(name.c_str(), 0755), 0); break;
            case planted::file: dir.write("out/name", "old"); break;
            case planted::link:
                dir.write("elsewhere/target", "old");
                ASSERT_EQ(chmod(target.c_str(), 0640), 0);
                ASSERT_EQ(symlink("../elsewhere/target", name.c_str()), 0);
                break;
            case planted::none: break;
            }
            const std::string before = what_is_at(name);
            errno = 0;
            int result;
            if (through_handle) {
                vemo_file *h = vemo_fopen(name.c_str(), "wb");
                result = h && vemo_fwrite("new", 1, 3, h) == 3 && vemo_fclose(h) == 0 ? 0 : 1;
            } else {
                result = vemo_replace_file(name.c_str(), "new", 3);
            }
            EXPECT_EQ(result, c.error ? 1 : 0);
            if (c.error) {
                EXPECT_EQ(errno, c.error);
                EXPECT_EQ(what_is_at(name), before);
            } else if (c.what == planted::link) {
                EXPECT_EQ(what_is_at(name), before);
                EXPECT_EQ(what_is_at(target), "file new");
                struct stat st {};
                ASSERT_EQ(stat(target.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0640u);
            } else {
                EXPECT_EQ(what_is_at(name), "file new");
            }
            EXPECT_FALSE(temporaries_left(dir.file("out")));
            EXPECT_FALSE(temporaries_left(dir.file("elsewhere")));
        }
    }

    // A full disk: the old file stays whole, and so does a file written through a handle that
    // its writer dropped half-way.
    dir.write("out/name", "old");
    {
        file_size_limit full(2);
        EXPECT_EQ(vemo_replace_file(name.c_str(), "new", 3), 1);
        vemo_file *h = vemo_fopen(name.c_str(), "wb");
        ASSERT_NE(h, nullptr);
        vemo_fwrite("new", 1, 3, h);
        EXPECT_EQ(vemo_fclose(h), -1);
    }
    vemo_file *h = vemo_fopen(name.c_str(), "wb");
    ASSERT_NE(h, nullptr);
    vemo_fwrite("ne", 1, 2, h);
    vemo_fdiscard(h);
    EXPECT_EQ(what_is_at(name), "file old");
    EXPECT_FALSE(temporaries_left(dir.file("out")));
}

TEST_F(FileTest, ValuesAreLittleEndianBothWays) {
    vemo_file *b = vemo_create_buffer(0);
    vemo_fwrite_int8(-5, b);
    vemo_fwrite_uint8(250, b);
    vemo_fwrite_int16(-2, b);
    vemo_fwrite_uint16(0xBEEF, b);
    vemo_fwrite_int32(-123456, b);
    vemo_fwrite_uint32(0xDEADBEEF, b);
    vemo_fwrite_float(1.5f, b);
    const int16_t s16[2] = {0x1234, -1};
    vemo_fwrite_int16s(s16, 2, b);
    const uint8_t expected[] = {0xFB, 0xFA, 0xFE, 0xFF, 0xEF, 0xBE, 0xC0, 0x1D, 0xFE, 0xFF, 0xEF,
                                0xBE, 0xAD, 0xDE, 0x00, 0x00, 0xC0, 0x3F, 0x34, 0x12, 0xFF, 0xFF};
    ASSERT_EQ(b->size, int(sizeof expected));
    EXPECT_EQ(std::memcmp(b->data, expected, sizeof expected), 0);

    b->pos = 0;
    EXPECT_EQ(vemo_fread_int8(b), -5);
    EXPECT_EQ(vemo_fread_uint8(b), 250);
    EXPECT_EQ(vemo_fread_int16(b), -2);
    EXPECT_EQ(vemo_fread_uint16(b), 0xBEEF);
    EXPECT_EQ(vemo_fread_int32(b), -123456);
    EXPECT_EQ(vemo_fread_uint32(b), 0xDEADBEEFu);
    EXPECT_EQ(vemo_fread_float(b), 1.5f);
    int16_t back[3] = {7, 7, 7};
    vemo_fread_int16s(back, 3, b); // one value more than there is: zero
    EXPECT_EQ(back[0], 0x1234);
    EXPECT_EQ(back[1], -1);
    EXPECT_EQ(back[2], 0);
    vemo_fclose(b);
}

// A host stream keeps what it was given in its buffer: a full disk shows when it is closed. A
// write that came up short gives its own reason at the close, whatever errno holds by then. A
// file written whole that cannot take its name (a folder put there after the open) is reported:
// its temporary goes and the folder stays.
TEST_F(FileTest, CloseReportsWhatCouldNotBeWritten) {
    const char text[] = "abc";
    {
        file_size_limit full(0);
        vemo_file *f = vemo_fopen(dir.file("full").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(vemo_fwrite(text, 1, 3, f), 3);
        EXPECT_EQ(vemo_fclose(f), -1);
    }
    vemo_file *f = vemo_fopen(dir.file("room").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vemo_fwrite(text, 1, 3, f), 3);
    EXPECT_EQ(vemo_fclose(f), 0);
    EXPECT_EQ(dir.read("room"), "abc");

    // More than the stream buffers, past a size limit: the write itself comes up short (EFBIG).
    const std::string big(65536, 'x');
    for (const char *mode : {"wb", "ab"}) {
        SCOPED_TRACE(mode);
        file_size_limit full(2);
        f = vemo_fopen(dir.file(std::string("short-") + mode[0]).c_str(), mode);
        ASSERT_NE(f, nullptr);
        EXPECT_LT(vemo_fwrite(big.data(), 1, int(big.size()), f), int(big.size()));
        errno = ENOENT; // what later calls left
        EXPECT_EQ(vemo_fclose(f), -1);
        EXPECT_EQ(errno, EFBIG);
    }

    const std::string taken = dir.file("taken");
    f = vemo_fopen(taken.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vemo_fwrite(text, 1, 3, f), 3);
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    dir.write("taken/inside.txt", "the user's");
    EXPECT_EQ(vemo_fclose(f), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(dir.read("taken/inside.txt"), "the user's");
    EXPECT_FALSE(temporaries_left(dir.path));
}

// A whole temporary takes its name over what is there, or only where nothing is: then anything at
// the name (a file, a link that leads nowhere) stays, and so does the temporary, for another name.
TEST_F(FileTest, PutInPlaceOnlyNewReplacesNothing) {
    const std::string temp = dir.file("made.ruma7-1.tmp");
    dir.write("made.ruma7-1.tmp", "new");
    dir.write("taken", "old");
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    for (const char *name : {"taken", "dangling"}) {
        errno = 0;
        EXPECT_EQ(vemo_put_in_place(temp.c_str(), dir.file(name).c_str(), vemo_place::only_new), -1) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(what_is_at(dir.file("taken")), "file old");
    EXPECT_EQ(what_is_at(dir.file("dangling")), "link to nowhere");
    EXPECT_NE(access(dir.file("nowhere").c_str(), F_OK), 0);
    EXPECT_EQ(what_is_at(temp), "file new");

    EXPECT_EQ(vemo_put_in_place(temp.c_str(), dir.file("free").c_str(), vemo_place::only_new), 0);
    EXPECT_EQ(what_is_at(dir.file("free")), "file new");
    dir.write("made.ruma7-1.tmp", "newer");
    EXPECT_EQ(vemo_put_in_place(temp.c_str(), dir.file("taken").c_str()), 0);
    EXPECT_EQ(what_is_at(dir.file("taken")), "file newer");
    EXPECT_FALSE(temporaries_left(dir.path));
}

// An output name that is there as anything but a regular file is refused, never opened for good:
// a FIFO would hold the open up until a reader came (or, with a reader, take the bytes), and a
// device or a folder is no file to write. A regular file is truncated or appended to as the mode
// says, through a stream that blocks as any other.
TEST_F(FileTest, OutputsOpenOnlyRegularFiles) {
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("read-fifo").c_str(), 0600), 0);
    const int reader = open(dir.file("read-fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(symlink(dir.file("fifo").c_str(), dir.file("fifo-link").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    const struct {
        std::string path;
        int error;
    } refused[] = {
        {dir.file("fifo"), ENXIO},  {dir.file("read-fifo"), ENXIO}, {dir.file("fifo-link"), ENXIO},
        {"/dev/null", ENXIO},       {dir.file("folder"), EISDIR},
    };
    for (const auto &r : refused) {
        for (const char *mode : {"wb", "ab", "w+", "r+"}) {
            SCOPED_TRACE(r.path + " " + mode);
            errno = 0;
            EXPECT_EQ(vemo_open_output(r.path.c_str(), mode), nullptr);
            EXPECT_EQ(errno, r.error);
        }
        errno = 0;
        EXPECT_EQ(vemo_open_output_fd(r.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), -1) << r.path;
        EXPECT_EQ(errno, r.error);
        EXPECT_EQ(vemo_fopen(r.path.c_str(), "wb"), nullptr) << r.path;
    }
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0); // nothing went into the FIFO (and it has no writer)
    close(reader);

    dir.write("file", "old");
    FILE *f = vemo_open_output(dir.file("file").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fcntl(fileno(f), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    std::fputs("+more", f);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(dir.read("file"), "old+more");
    f = vemo_open_output(dir.file("file").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(dir.read("file"), "new");
    errno = 0;
    EXPECT_EQ(vemo_open_output(dir.file("file").c_str(), "wbx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(vemo_open_output(dir.file("file").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dir.read("file"), "new");
}

TEST_F(FileTest, ShortReadsTakeWhatRemains) {
    uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    vemo_file *h = vemo_fopen_memory(bytes, 6);
    EXPECT_EQ(vemo_fread_int32(h), 0x44332211);
    EXPECT_EQ(vemo_fread_int32(h), 0x6655); // two bytes left: the low-order ones
    EXPECT_EQ(h->pos, 6);
    EXPECT_TRUE(vemo_feof(h));
    EXPECT_EQ(vemo_fread_int32(h), 0);
    EXPECT_EQ(vemo_fgetc(h), 0);
    EXPECT_EQ(h->pos, 6);
    vemo_fclose(h);

    // The same at the end of a host file.
    dir.write("v", std::string("\x01\x02\x03", 3));
    h = vemo_fopen(dir.file("v").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vemo_fread_uint16(h), 0x0201);
    EXPECT_EQ(vemo_fread_uint32(h), 0x03u);
    EXPECT_EQ(vemo_fread_uint32(h), 0u);
    EXPECT_TRUE(vemo_feof(h));
    vemo_fclose(h);
}

TEST_F(FileTest, GrowableWrites) {
    vemo_file *b = vemo_create_buffer(4);
    EXPECT_EQ(vemo_fwrite("ab", 1, 2, b), 2);
    EXPECT_EQ(vemo_fwrite(nullptr, 2, 3, b), 6); // a null source writes zeros
    EXPECT_EQ(contents(b), std::string("ab\0\0\0\0\0\0", 8));
    // Moving past the end and writing raises size to the new end.
    EXPECT_EQ(vemo_fseek(b, 4, SEEK_CUR), 0);
    EXPECT_EQ(vemo_fwrite("z", 1, 1, b), 1);
    EXPECT_EQ(b->size, 13);
    EXPECT_EQ(b->data[12], 'z');
    EXPECT_EQ(b->data[9], 0);
    // Seeks move from the start, the position or the end; never before the start.
    EXPECT_EQ(vemo_fseek(b, 2, SEEK_SET), 0);
    EXPECT_EQ(b->pos, 2);
    EXPECT_EQ(vemo_fseek(b, -3, SEEK_END), 0);
    EXPECT_EQ(b->pos, 10);
    EXPECT_EQ(vemo_fseek(b, 0, 7), -1); // no such origin: nothing moves
    EXPECT_EQ(b->pos, 10);
    EXPECT_EQ(vemo_fseek(nullptr, 0, SEEK_SET), -1);
    vemo_fseek(b, -100, SEEK_CUR);
    EXPECT_EQ(b->pos, 0);
    char out[32];
    EXPECT_EQ(vemo_fread(out, 4, 8, b), 13); // bytes copied, not items
    EXPECT_EQ(vemo_fread(out, 1, 1, b), 0);
    EXPECT_EQ(vemo_fwrite("x", -1, 1, b), 0);
    // A write that would need a buffer beyond the growth limit writes nothing.
    vemo_fseek(b, 0x7FFFFFF0, SEEK_CUR);
    EXPECT_EQ(vemo_fwrite("x", 1, 1, b), 0);
    EXPECT_EQ(b->capacity, 16);
    EXPECT_EQ(b->size, 13);
    vemo_fclose(b);
}

TEST_F(FileTest, FixedHandlesStayInsideTheirBytes) {
    uint8_t block[12];
    std::memset(block, '#', sizeof block);
    vemo_file *h = vemo_fopen_memory(block + 2, 8);
    EXPECT_EQ(h->capacity, 0);
    EXPECT_EQ(vemo_fwrite("0123456", 1, 7, h), 7);
    EXPECT_EQ(vemo_fwrite("789", 1, 3, h), 1); // only one byte of room left
    EXPECT_EQ(h->size, 8);
    vemo_fseek(h, 100, SEEK_CUR);
    EXPECT_EQ(h->pos, 8);
    EXPECT_EQ(vemo_fwrite(nullptr, 1, 4, h), 0);
    vemo_fseek(h, -3, SEEK_CUR);
    EXPECT_EQ(vemo_fwrite(nullptr, 1, 9, h), 3);
    EXPECT_EQ(cbuffer_add_uint8(h, 'x'), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block), 12), std::string("##01234\0\0\0##", 12));
    vemo_fseek(h, -100, SEEK_CUR);
    EXPECT_EQ(h->pos, 0);
    vemo_fclose(h); // releases the handle, not the caller's bytes
    EXPECT_EQ(block[2], '0');
}

TEST_F(FileTest, LineEnds) {
    const std::string text = "a\r\nb\rc\n";
    vemo_file *m = vemo_create_buffer(0);
    vemo_fwrite(text.data(), 1, int(text.size()), m);
    m->pos = 0;
    EXPECT_EQ(lines_of(m), (std::vector<std::string>{"a", "b", "c"}));

    // A host stream notices its end only after a failed read: one more, empty, line.
    dir.write("lines", text);
    vemo_file *h = vemo_fopen(dir.file("lines").c_str(), "r");
    EXPECT_EQ(lines_of(h), (std::vector<std::string>{"a", "b", "c", ""}));
    vemo_fclose(h);

    struct {
        std::string bytes;
        int size;
        std::vector<std::string> memory, host;
    } cases[] = {
        {"x\r", 256, {"x"}, {"x"}},
        {"\n\n", 256, {"", ""}, {"", "", ""}},
        {"abcdefg\nh", 4, {"abc", "def", "g", "h"}, {"abc", "def", "g", "h"}},
        {"abc\nd", 4, {"abc", "", "d"}, {"abc", "", "d"}}, // the cut leaves the LF for the next call
        {"\xFFskip\nz", 256, {"", "skip", "z"}, {"", "skip", "z"}},
        {"q\r\r\nw", 256, {"q", "", "w"}, {"q", "", "w"}},
        {"a\xFF"
         "b",
         256,
         {"a\xFF"
          "b"},
         {"a\xFF"
          "b"}},
    };
    for (auto &c : cases) {
        vemo_clear_buffer(m);
        vemo_fwrite(c.bytes.data(), 1, int(c.bytes.size()), m);
        m->pos = 0;
        EXPECT_EQ(lines_of(m, c.size), c.memory) << c.bytes;
        dir.write("case", c.bytes);
        h = vemo_fopen(dir.file("case").c_str(), "rb");
        EXPECT_EQ(lines_of(h, c.size), c.host) << c.bytes;
        vemo_fclose(h);
    }
    vemo_fclose(m);

    char buf[8] = "unset";
    EXPECT_EQ(vemo_fgets_sensitive(buf, 8, nullptr), nullptr);
    EXPECT_EQ(buf[0], 0);

    // A folder is no file to read lines from.
    EXPECT_EQ(vemo_fopen(dir.path.c_str(), "r"), nullptr);

    // vemo_fgets keeps the line end of host files.
    h = vemo_fopen(dir.file("lines").c_str(), "r");
    char line[16];
    EXPECT_STREQ(vemo_fgets(line, 16, h), "a\r\n");
    vemo_fclose(h);
}

TEST_F(FileTest, FormattedText) {
    vemo_file *b = vemo_create_buffer(0);
    EXPECT_EQ(vemo_fprintf_1d(b, "n=%d;", -42), 0);
    vemo_fprintf_4x(b, "%d,%d,%d,%x;", 1, 2, 3, 255);
    std::string long_text(3000, 'L');
    vemo_fprintf_1s(b, "[%s]", long_text.c_str());
    EXPECT_EQ(contents(b), "n=-42;1,2,3,ff;[" + long_text + "]");
    vemo_clear_buffer(b);
    vemo_fprintf_1d(b, "%2000d", 5); // cut to 1023 characters
    EXPECT_EQ(b->size, 1023);
    vemo_fclose(b);
}

TEST_F(FileTest, ReservedNamesAreRefused) {
    // Refused with their own reason wherever the door opens, reads or writes, and nothing is
    // written. What a read found is looked at: the file there, or nothing.
    for (const char *name : {"CON.txt", "con.rk.png", "Lpt3", "nul"}) {
        SCOPED_TRACE(name);
        dir.write(name, "data");
        const std::string path = dir.file(name);
        for (const char *mode : {"rb", "wb", "ab", "r+b"}) {
            errno = 0;
            EXPECT_EQ(vemo_fopen(path.c_str(), mode), nullptr) << mode;
            EXPECT_EQ(errno, VEMO_ERESERVED) << mode;
        }
        errno = 0;
        EXPECT_EQ(vemo_open_input(path.c_str()), nullptr);
        EXPECT_EQ(errno, VEMO_ERESERVED);
        EXPECT_EQ(vemo_found_after_failure(path.c_str(), errno), vemo_found::unreadable);
        errno = 0;
        EXPECT_EQ(vemo_replace_file(path.c_str(), "new", 3), 1);
        EXPECT_EQ(errno, VEMO_ERESERVED);
        errno = 0;
        EXPECT_EQ(vemo_open_output(path.c_str(), "a"), nullptr);
        EXPECT_EQ(errno, VEMO_ERESERVED);
        vemo_pending p;
        errno = 0;
        EXPECT_EQ(vemo_pending_begin(&p, path.c_str()), -1);
        EXPECT_EQ(errno, VEMO_ERESERVED);
        EXPECT_EQ(dir.read(name), "data");
        std::filesystem::remove(path);
        EXPECT_EQ(vemo_found_after_failure(path.c_str(), VEMO_ERESERVED), vemo_found::nothing);
    }
    dir.write("console.txt", "data");
    vemo_file *h = vemo_fopen(dir.file("console.txt").c_str(), "rb");
    EXPECT_NE(h, nullptr);
    vemo_fclose(h);
    // A link at a fine name that leads to a reserved one (directly, or through another link) is
    // refused the same way: the file it leads to is neither read nor written, nor made.
    for (const bool there : {true, false}) {
        SCOPED_TRACE(there ? "nul.rk there" : "nothing at nul.rk");
        std::filesystem::remove(dir.file("nul.rk"));
        if (there) dir.write("nul.rk", "data");
        std::filesystem::remove(dir.file("x.rk"));
        std::filesystem::remove(dir.file("y.rk"));
        ASSERT_EQ(symlink("nul.rk", dir.file("x.rk").c_str()), 0);
        ASSERT_EQ(symlink(dir.file("x.rk").c_str(), dir.file("y.rk").c_str()), 0);
        for (const char *name : {"x.rk", "y.rk"}) {
            const std::string path = dir.file(name);
            errno = 0;
            EXPECT_EQ(vemo_open_input(path.c_str()), nullptr) << name;
            EXPECT_EQ(errno, VEMO_ERESERVED) << name;
            for (const char *mode : {"rb", "wb", "ab"}) {
                errno = 0;
                EXPECT_EQ(vemo_fopen(path.c_str(), mode), nullptr) << name << " " << mode;
                EXPECT_EQ(errno, VEMO_ERESERVED) << name << " " << mode;
            }
            errno = 0;
            EXPECT_EQ(vemo_replace_checked(path.c_str(), "new", 3, vemo_expected{}), 1) << name;
            EXPECT_EQ(errno, VEMO_ERESERVED) << name;
        }
        EXPECT_EQ(what_is_at(dir.file("nul.rk")), there ? "file data" : "nothing");
    }
}

TEST_F(FileTest, VirtualDisk) {
    EXPECT_EQ(vemo_fopen_vdisk("game.rk", "r"), nullptr);
    vemo_file *w = vemo_fopen_vdisk("carts/game.rk", "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->vdisk, 1);
    EXPECT_EQ(w->capacity, 4);
    EXPECT_STREQ(w->name, "game.rk");
    vemo_fwrite("cart text", 1, 9, w);
    EXPECT_EQ(vemo_fclose(w), 1); // stays
    EXPECT_EQ(vdisk_files, 1);
    EXPECT_TRUE(vdisk_file_owned(w));

    // A read open of a name missing on the host falls back to it, at position 0.
    std::string missing = dir.file("a/b/game.rk");
    vemo_file *r = vemo_fopen(missing.c_str(), "rb");
    EXPECT_EQ(r, w);
    EXPECT_EQ(r->pos, 0);
    EXPECT_EQ(contents(r), "cart text");
    EXPECT_EQ(vemo_fopen(missing.c_str(), "wb"), nullptr); // writing never falls back
    EXPECT_EQ(vemo_fopen_vdisk("game.rk", "a"), nullptr);
    EXPECT_EQ(vemo_fopen_vdisk("GAME.rk", "r"), nullptr); // names compare exactly
    EXPECT_EQ(vemo_fopen_vdisk("game", "r"), nullptr);

    // One handle for every opener; "w" empties it for all of them.
    vemo_file *again = vemo_fopen_vdisk("game.rk", "w");
    EXPECT_EQ(again, r);
    EXPECT_EQ(r->size, 0);
    vemo_fwrite("new", 1, 3, again);
    vemo_fclose(again);
    r = vemo_fopen_vdisk("x/game.rk", "r");
    EXPECT_EQ(r->pos, 0);
    EXPECT_EQ(contents(r), "new");
    EXPECT_EQ(vemo_fread_uint8(r), 'n');
    vemo_destroy_buffer(r); // closers leave virtual-disk files alone
    EXPECT_EQ(vdisk_files, 1);

    // A name that does not fit the 63 characters of `name` is refused rather than cut.
    EXPECT_NE(vemo_fopen_vdisk((std::string(59, 'n') + ".txt").c_str(), "w"), nullptr);
    EXPECT_EQ(vemo_fopen_vdisk((std::string(60, 'n') + ".txt").c_str(), "w"), nullptr);
    EXPECT_EQ(vemo_fopen_vdisk("dir/", "w"), nullptr);
    EXPECT_EQ(vdisk_files, 2);

    // The table holds 512 files; further creations fail, existing ones still open.
    for (int i = vdisk_files; i < VDISK_MAX_FILES; i++)
        ASSERT_NE(vemo_fopen_vdisk(("f" + std::to_string(i)).c_str(), "w"), nullptr);
    EXPECT_EQ(vemo_fopen_vdisk("one-too-many", "w"), nullptr);
    EXPECT_EQ(vdisk_files, VDISK_MAX_FILES);
    EXPECT_NE(vemo_fopen_vdisk("f100", "w"), nullptr);
    EXPECT_FALSE(vdisk_file_owned(nullptr));
}

TEST_F(FileTest, LoadFileAppendsAfterTheLoadedBytes) {
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char(i % 251);
    dir.write("big", big);
    vemo_file *b = vemo_load_file(dir.file("big").c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, VEMO_FILE_MEMORY);
    EXPECT_EQ(contents(b), big);
    EXPECT_EQ(b->pos, b->size);
    vemo_fwrite_uint8(0xAB, b);
    EXPECT_EQ(b->size, 200001);
    EXPECT_EQ(b->data[200000], 0xAB);
    vemo_fclose(b);

    dir.write("empty", "");
    b = vemo_load_file(dir.file("empty").c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 0);
    vemo_fclose(b);

    // Host files only: a virtual-disk file of that name is not found.
    vemo_fopen_vdisk("only-on-vdisk", "w");
    EXPECT_EQ(vemo_load_file(dir.file("only-on-vdisk").c_str()), nullptr);
}

TEST_F(FileTest, CopyFile) {
    std::string src = dir.file("src"), dst = dir.file("dst");
    EXPECT_EQ(vemo_copy_file(src.c_str(), dst.c_str()), 1);
    EXPECT_NE(access(dst.c_str(), F_OK), 0);

    std::string data(150000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 13);
    dir.write("src", data);
    EXPECT_EQ(vemo_copy_file(src.c_str(), dir.file("no/such/dir").c_str()), 2);
    EXPECT_EQ(vemo_copy_file(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(std::system(("cmp -s '" + src + "' '" + dst + "'").c_str()), 0);
}

// A file rewritten whole through its temporary: a new one gets the mode every new file gets (as
// one the test makes itself under the same umask), a replaced one keeps its own.
TEST_F(FileTest, ReplacedFileKeepsItsModeANewOneTakesTheUmask) {
    const struct {
        mode_t umask, before; // 0: no file before
    } cases[] = {{022, 0}, {077, 0}, {002, 0}, {022, 0600}, {077, 0664}, {002, 0444}};
    const std::string path = dir.file("config.txt"), made = dir.file("made");
    for (const auto &c : cases) {
        char trace[40];
        std::snprintf(trace, sizeof trace, "umask %03o, file before %03o", unsigned(c.umask),
                      unsigned(c.before));
        SCOPED_TRACE(trace);
        std::remove(path.c_str());
        std::remove(made.c_str());
        if (c.before) {
            dir.write("config.txt", "old");
            ASSERT_EQ(chmod(path.c_str(), c.before), 0);
        }
        const mode_t old_mask = umask(c.umask);
        const int result = vemo_replace_file(path.c_str(), "new", 3);
        std::fclose(std::fopen(made.c_str(), "w"));
        umask(old_mask);
        // Only root writes over a read-only file; any other user is refused and the file kept.
        if (c.before && !(c.before & 0200) && geteuid() != 0) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(dir.read("config.txt"), "old");
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(dir.read("config.txt"), "new");
        struct stat st {};
        struct stat reference {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(stat(made.c_str(), &reference), 0);
        EXPECT_EQ(st.st_mode & 0777, c.before ? c.before : reference.st_mode & 0777);
    }
}

TEST_F(FileTest, HostHandles) {
    std::string path = dir.file("out.bin");
    vemo_file *h = vemo_fopen(path.c_str(), "wb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, VEMO_FILE_HOST);
    EXPECT_EQ(vemo_fwrite("abcd", 2, 2, h), 2); // items
    EXPECT_EQ(vemo_fwrite(nullptr, 1, 3, h), 3);
    vemo_fwrite_uint32(0x01020304, h);
    vemo_fprintf_1s(h, "<%s>", "t");
    EXPECT_EQ(vemo_fclose(h), 0);
    EXPECT_EQ(dir.read("out.bin"), std::string("abcd\0\0\0\x04\x03\x02\x01<t>", 14));

    h = vemo_fopen(path.c_str(), "rb");
    EXPECT_EQ(vemo_fgetc(h), 'a');
    EXPECT_EQ(vemo_fseek(h, 2, SEEK_CUR), 0);
    EXPECT_EQ(vemo_fgetc(h), 'd');
    EXPECT_EQ(vemo_fseek(h, -2, SEEK_END), 0);
    EXPECT_EQ(vemo_fgetc(h), 't');
    EXPECT_EQ(vemo_fseek(h, 1, SEEK_SET), 0);
    EXPECT_EQ(vemo_fgetc(h), 'b');
    EXPECT_EQ(vemo_fseek(h, 0, 7), -1);
    EXPECT_EQ(vemo_fgetc(h), 'c');
    EXPECT_EQ(vemo_fseek(h, 2, SEEK_CUR), 0);
    EXPECT_EQ(vemo_fgetc(h), 0);
    char rest[12];
    EXPECT_EQ(vemo_fread(rest, 4, 3, h), 2); // whole items of the 8 bytes left
    EXPECT_EQ(vemo_fclose(nullptr), 0);
    vemo_fclose(h);
}

namespace {

// Writing inside an opened folder: no symbolic link below it is followed, nor is one at the
// temporary's name; what earlier processes left is cleared.
TEST_F(FileTest, WritesInAnOpenedFolderFollowNoLink) {
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("outside").c_str(), 0755), 0);
    dir.write("outside.txt", "keep");
    const int out = open(dir.file("out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(out, 0);
    auto plant = [&](const std::string &target, const std::string &name) {
        ASSERT_EQ(symlink(dir.file(target).c_str(), dir.file("out/" + name).c_str()), 0);
    };
    plant("outside.txt", "file-link");
    plant("outside", "folder-link");
    plant("nowhere", "dangling");
    const std::string self = std::to_string(getpid());
    char temp_name[64];
    ASSERT_TRUE(vemo_temporary_name("fresh", temp_name, sizeof temp_name));
    EXPECT_EQ(temp_name, "fresh.ruma7-" + self + ".tmp");
    plant("outside.txt", temp_name);

    // A link where the file goes is refused and stays; one at the temporary's name is removed.
    for (const char *name : {"file-link", "folder-link", "dangling", "a/b", ""})
        EXPECT_EQ(vemo_replace_file_at(out, name, "new", 3, 0644), 1) << name;
    EXPECT_EQ(vemo_replace_file_at(out, "fresh", "new", 3, 0775), 0);
    EXPECT_EQ(dir.read("out/fresh"), "new");
    EXPECT_NE(access(dir.file(std::string("out/") + temp_name).c_str(), F_OK), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("out/fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u); // whatever the umask
    EXPECT_EQ(dir.read("outside.txt"), "keep");
    EXPECT_EQ(dir.read("out/file-link"), "keep");
    EXPECT_NE(access(dir.file("nowhere").c_str(), F_OK), 0);

    // Folders: made and opened, but never through a link; files read only when regular.
    for (const char *name : {"folder-link", "dangling", "file-link", "x/y"})
        EXPECT_EQ(vemo_open_folder_at(out, name, true), -1) << name;
    EXPECT_NE(access(dir.file("nowhere").c_str(), F_OK), 0);
    EXPECT_EQ(vemo_open_folder_at(out, "made", false), -1);
    const int made = vemo_open_folder_at(out, "made", true);
    EXPECT_GE(made, 0);
    close(made);
    EXPECT_EQ(vemo_load_file_at(out, "file-link"), nullptr);
    EXPECT_EQ(vemo_load_file_at(out, "made"), nullptr);
    vemo_file *read = vemo_load_file_at(out, "fresh");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(contents(read), "new");
    vemo_fclose(read);

    // Temporaries of an ended process (no such id) and of an earlier one with this id go; another
    // live process's (init's), this one's own, a link of the form and every name without the
    // player's mark stay: a user's files that end in ".<digits>.tmp", and the temporaries of older
    // versions, which look the same.
    const std::vector<std::string> gone = {"a.ruma7-999999999.tmp", "e.ruma7-" + self + ".tmp"};
    const std::vector<std::string> kept = {
        "b.ruma7-1.tmp",   "c.tmp",           "d.x.tmp",     "draft.2024.tmp",       "notes.1.tmp",
        "a.999999999.tmp", "e." + self + ".tmp", "g.ruma7-.tmp", ".ruma7-999999999.tmp", "h.ruma7-9x.tmp",
        "i.ruma7-" + self + ".tmp", // this process's, made since it started: being written
    };
    for (const std::string &name : gone)
        dir.write("out/" + name, "partial");
    // This id's temporary from before this process started: an earlier process's with the same id.
    const timespec long_ago[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("out/e.ruma7-" + self + ".tmp").c_str(), long_ago, 0), 0);
    for (const std::string &name : kept)
        dir.write("out/" + name, "partial");
    plant("outside.txt", "f.ruma7-999999999.tmp");
    EXPECT_EQ(vemo_remove_stale_temporaries_at(out), 2);
    for (const std::string &name : gone)
        EXPECT_NE(access(dir.file("out/" + name).c_str(), F_OK), 0) << name;
    for (const std::string &name : kept)
        EXPECT_EQ(access(dir.file("out/" + name).c_str(), F_OK), 0) << name;
    EXPECT_EQ(access(dir.file("out/f.ruma7-999999999.tmp").c_str(), F_OK), 0);
    EXPECT_EQ(dir.read("outside.txt"), "keep");
    close(out);
}

} // namespace
