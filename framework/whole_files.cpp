// The writing side of the door to the disk: files written whole through a marked temporary
// beside them, folders made, names removed and renamed, the clean-up of temporaries that earlier
// runs left behind, and the check that a host path does not lead out of its folder through a
// symbolic link.
#include "framework/file.h"
#include "framework/log.h"
#include "framework/sha1.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// A temporary older than this was not being written by anyone.
constexpr time_t STALE_SECONDS = 3600;
// When this process started (near enough: when its static data was set up).
const time_t process_start = std::time(nullptr);

// What sets the player's temporaries apart from a user's files: "<name>.ruma7-<pid>.tmp". A
// plain "<name>.<digits>.tmp" may be anyone's, and is never taken for one.
constexpr char TEMPORARY_MARK[] = ".ruma7-";
constexpr char TEMPORARY_END[] = ".tmp";

// The process id of a temporary's name, or -1 when the name is not one of the player's.
long temporary_pid(const char *name) {
    const size_t n = std::strlen(name), mark = sizeof TEMPORARY_MARK - 1, tail = sizeof TEMPORARY_END - 1;
    if (n < mark + tail + 2 || std::strcmp(name + n - tail, TEMPORARY_END) != 0) return -1;
    size_t end = n - tail, start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        start--;
    // A name before the mark, and a pid of 1-9 digits.
    if (start == end || end - start > 9 || start < mark + 1 ||
        std::strncmp(name + start - mark, TEMPORARY_MARK, mark) != 0)
        return -1;
    return std::strtol(name + start, nullptr, 10);
}

bool process_gone(long pid) { return pid <= 0 || (kill(pid_t(pid), 0) != 0 && errno == ESRCH); }

// realpath of an existing path as a string; empty, with the reason in error, when it does not
// resolve.
std::string real(const char *path, int *error = nullptr) {
    char out[PATH_MAX];
    if (::realpath(path, out)) return out;
    if (error) *error = errno;
    return {};
}

// Where path leads when a symbolic link stands at its last name (the chain followed, relative
// links from their own folder); path itself otherwise. False when the chain loops or the result
// does not fit.
bool follow_links(const char *path, char *out, size_t capacity) {
    std::string at = path;
    for (int hops = 0;; hops++) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), link, sizeof link - 1);
        if (n <= 0) return false;
        link[n] = 0;
        if (link[0] == '/') {
            at = link;
        } else {
            const size_t slash = at.rfind('/');
            at = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + link;
        }
    }
    if (at.size() + 1 > capacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out, at.c_str(), at.size() + 1);
    return true;
}

// Makes the marked temporary temp in the folder exclusively, never through a link: whatever is
// already at its name (a link, or a temporary an earlier process of this id left; what came out
// of an exchange never stays at that name) goes first. Its descriptor, or -1.
int make_temporary(int folder, const char *temp, mode_t mode) {
    ::unlinkat(folder, temp, 0);
    return ::openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// The end of every write of a whole file: what a stream over fd still buffers flushed, fd synced,
// then closed (by the stream's close when there is a stream). 0 when every byte is on the disk;
// otherwise the errno of the first step that failed, the descriptor closed all the same.
int sync_and_close(int fd, FILE *stream) {
    int error = 0;
    if (stream && (std::fflush(stream) != 0 || std::ferror(stream))) error = errno ? errno : EIO;
    if (!error && ::fsync(fd) != 0) error = errno;
    if ((stream ? std::fclose(stream) : ::close(fd)) != 0 && !error) error = errno;
    return error;
}

// Gives a whole temporary its name: renamed over what is there, or, for vemo_place::only_new,
// only while nothing is there (a rename that replaces nothing, or a hard link where the file
// system has no such rename): EEXIST then, and the temporary stays. 0, or the errno.
int take_name(int folder, const char *temp, const char *name, vemo_place how) {
    if (how == vemo_place::replacing) return ::renameat(folder, temp, folder, name) == 0 ? 0 : errno;
    if (vemo_renameat2(folder, temp, folder, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    if (::linkat(folder, temp, folder, name, 0) != 0) return errno;
    ::unlinkat(folder, temp, 0);
    return 0;
}

// The stale temporaries of an opened folder removed; label names it in the log.
int remove_stale_at(int folder, const char *label) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return 0;
    DIR *dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return 0;
    }
    std::string base = label;
    if (!base.empty() && base.back() != '/') base += '/';
    const time_t now = std::time(nullptr);
    const long self = long(getpid());
    int removed = 0;
    while (const dirent *e = ::readdir(dir)) {
        const long pid = temporary_pid(e->d_name);
        if (pid < 0) continue;
        struct stat st;
        if (::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // Another player still writing its temporary keeps it, and so does this one: a
        // temporary of this id made since this process started is one it is writing now (on a
        // download's thread, say); an older one is an earlier process's that had the same id.
        if (pid == self ? st.st_mtime >= process_start : !process_gone(pid) && now - st.st_mtime < STALE_SECONDS)
            continue;
        if (::unlinkat(folder, e->d_name, 0) == 0) {
            vemo_debugf("removed a temporary left by an earlier run: %s%s\n", base.c_str(), e->d_name);
            removed++;
        }
    }
    ::closedir(dir);
    return removed;
}

// A file system that cannot exchange two names, or take one only where nothing is.
bool rename_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

} // namespace

int (*vemo_renameat2)(int, const char *, int, const char *, unsigned) = ::renameat2;
void (*vemo_before_replace)(const char *path);

bool vemo_temporary_name(const char *path, char *out, size_t capacity) {
    const int n = std::snprintf(out, capacity, "%s%s%d%s", path ? path : "", TEMPORARY_MARK, int(getpid()),
                                TEMPORARY_END);
    return path && path[0] && n > 0 && size_t(n) < capacity;
}

bool vemo_write_all(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

int vemo_pending_begin(vemo_pending *p, const char *path) {
    *p = {};
    p->fd = -1;
    p->folder = AT_FDCWD;
    if (!path || !path[0]) {
        errno = ENOENT;
        return -1;
    }
    // A device name ("nul", "con.rk") is refused wherever the program writes.
    if (vemo_refuse_reserved_name(path)) return -1;
    if (!follow_links(path, p->target, sizeof p->target)) return -1;
    struct stat st;
    if (::lstat(p->target, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
            return -1;
        }
        // A rename needs only the folder's permission: the file's own is asked here, so that a
        // file this user may not write (or one on a read-only mount) is kept.
        const int probe = ::open(p->target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (probe < 0) return -1;
        ::close(probe);
        p->existed = true;
    } else if (errno != ENOENT) {
        return -1;
    }
    if (!vemo_temporary_name(p->target, p->temp, sizeof p->temp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    p->fd = make_temporary(AT_FDCWD, p->temp, 0666);
    if (p->fd < 0) {
        p->temp[0] = 0; // not made here: nothing to remove
        return -1;
    }
    // The permission bits only: set-id bits would pass to a file whoever wrote it now owns.
    if (p->existed) ::fchmod(p->fd, st.st_mode & 0777);
    return p->fd;
}

namespace {

// Removes the temporary and forgets it. 1, errno the reason (saying it is the caller's).
int give_up(vemo_pending *p, int error) {
    ::unlinkat(p->folder, p->temp, 0);
    p->temp[0] = 0;
    errno = error;
    return 1;
}

// Closes the temporary; when ok, what its stream buffers is flushed and it is synced first. A
// temporary closed already stays so. 0 when its bytes are on the disk; otherwise gives it up.
int sync_pending(vemo_pending *p, bool ok) {
    // Without ok the caller's errno is the reason.
    int error = ok ? 0 : errno ? errno : EIO;
    if (p->fd >= 0 || p->stream) {
        if (ok) error = sync_and_close(p->fd, p->stream);
        else if (p->stream) std::fclose(p->stream);
        else ::close(p->fd);
        p->fd = -1;
        p->stream = nullptr;
    }
    return error ? give_up(p, error) : 0;
}

} // namespace

int vemo_pending_write(vemo_pending *p, const char *path, const void *data, size_t size) {
    if (vemo_pending_begin(p, path) < 0) return 1;
    return sync_pending(p, vemo_write_all(p->fd, data, size));
}

int vemo_pending_finish(vemo_pending *p, bool ok) {
    if (!p->temp[0]) return 1;
    if (sync_pending(p, ok) != 0) return 1;
    if (const int error = take_name(p->folder, p->temp, p->target, vemo_place::replacing))
        return give_up(p, error);
    p->temp[0] = 0;
    errno = 0;
    return 0;
}

void vemo_pending_remove(vemo_pending *p) {
    if (!p->temp[0]) return;
    const int error = errno;
    if (p->stream) std::fclose(p->stream);
    else if (p->fd >= 0) ::close(p->fd);
    p->fd = -1;
    p->stream = nullptr;
    give_up(p, error);
}

int vemo_replace_file(const char *path, const void *data, size_t size) {
    vemo_pending p;
    return vemo_pending_write(&p, path, data, size) == 0 ? vemo_pending_finish(&p, true) : 1;
}

int vemo_prove_folder(const char *folder) {
    // A marked temporary of the probe's own: nothing the user keeps in the folder stands at its
    // name, and one a killed run left is swept as any other.
    char name[1100], temp[1100];
    if (!folder || std::snprintf(name, sizeof name, "%s/.proof", folder) >= int(sizeof name) ||
        !vemo_temporary_name(name, temp, sizeof temp))
        return ENAMETOOLONG;
    const int fd = make_temporary(AT_FDCWD, temp, 0600);
    if (fd < 0) return errno;
    static const char line[] = "ruma-7\n";
    int error = 0;
    if (!vemo_write_all(fd, line, sizeof line - 1)) {
        error = errno;
        ::close(fd);
    } else {
        error = sync_and_close(fd, nullptr);
    }
    ::unlink(temp);
    return error;
}

void vemo_ignore_file_size_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int vemo_create_new_file(const char *path) {
    return path ? ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666) : (errno = ENOENT, -1);
}

int vemo_put_in_place(const char *temp, const char *path, vemo_place how) {
    if (!temp || !path) return (errno = ENOENT, -1);
    const int fd = ::open(temp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int error = sync_and_close(fd, nullptr);
    if (!error) error = take_name(AT_FDCWD, temp, path, how);
    return error ? (errno = error, -1) : 0;
}

int vemo_mkdir(const char *path) { return path ? ::mkdir(path, 0755) : (errno = ENOENT, -1); }

int vemo_remove(const char *path) {
    if (!path) return (errno = ENOENT, -1);
    if (::unlink(path) == 0) return 0;
    return errno == EISDIR || errno == EPERM ? ::rmdir(path) : -1;
}

int vemo_open_folder(const char *path) {
    return path && path[0] ? ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : (errno = ENOENT, -1);
}

DIR *vemo_open_listing(const char *path) {
    const int fd = vemo_open_folder(path);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (fd >= 0 && !dir) ::close(fd);
    return dir;
}

int vemo_replace_file_at(int folder, const char *name, const void *data, size_t size, unsigned mode) {
    vemo_pending p{};
    p.fd = -1;
    p.folder = folder;
    if (!name || !name[0] || std::strchr(name, '/') ||
        std::snprintf(p.target, sizeof p.target, "%s", name) >= int(sizeof p.target) ||
        !vemo_temporary_name(name, p.temp, sizeof p.temp))
        return (errno = name && name[0] && !std::strchr(name, '/') ? ENAMETOOLONG : EINVAL, 1);
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link, a folder, a FIFO: nothing is written through or over it.
        if (!S_ISREG(st.st_mode)) return (errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO, 1);
        p.existed = true;
    }
    // Exactly mode, whatever the umask.
    p.fd = make_temporary(folder, p.temp, mode_t(mode));
    if (p.fd < 0) return 1;
    return vemo_pending_finish(&p, ::fchmod(p.fd, mode_t(mode)) == 0 && vemo_write_all(p.fd, data, size));
}

int vemo_open_folder_at(int folder, const char *name, bool make) {
    if (!name || !name[0] || std::strchr(name, '/')) return -1;
    // mkdirat never follows a link at the name; the open below refuses one.
    if (make && ::mkdirat(folder, name, 0755) != 0 && errno != EEXIST) return -1;
    return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int vemo_remove_stale_temporaries(const char *folder) {
    if (!folder || !folder[0]) return 0;
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int removed = remove_stale_at(fd, folder);
    ::close(fd);
    return removed;
}

int vemo_remove_stale_temporaries_at(int folder) { return remove_stale_at(folder, ""); }

bool vemo_path_stays_inside(const char *path, const char *folder) {
    if (!path || !folder) return (errno = EINVAL, false);
    const std::string root = real(folder[0] ? folder : ".");
    if (root.empty()) return true;

    // The longest part of the path that exists, resolved; the rest cannot hold a link.
    const std::string whole = path;
    size_t end = whole.size(); // the part tried: whole[0, end), or "." when end is 0
    std::string resolved;
    while (true) {
        const std::string head = end == 0 ? std::string(".") : whole.substr(0, end);
        int error = 0;
        resolved = real(head.c_str(), &error);
        if (!resolved.empty()) break;
        struct stat st;
        // Something is there but does not resolve: a link that leads nowhere, or a loop. A name
        // too long for the host names nothing, and holds no link.
        if (end == 0 || head == "/" || (error != ENOENT && error != ENAMETOOLONG))
            return (errno = error ? error : EPERM, false);
        if (::lstat(head.c_str(), &st) == 0)
            return (errno = error == ENOENT && S_ISLNK(st.st_mode) ? int(VEMO_EDANGLING) : error, false);
        while (end > 1 && whole[end - 1] == '/')
            end--;
        const size_t slash = whole.rfind('/', end - 1);
        end = slash == std::string::npos ? 0 : slash == 0 ? 1 : slash;
    }
    const size_t rest = whole.find_first_not_of('/', end);
    if (rest != std::string::npos) {
        if (resolved != "/") resolved += '/';
        resolved.append(whole, rest, std::string::npos);
    }
    if (vemo_path_inside(resolved.c_str(), root.c_str())) return true;
    errno = EPERM;
    return false;
}

bool vemo_may_write_at(int folder, const char *name) {
    if (!name || !name[0] || std::strchr(name, '/')) return (errno = EINVAL, false);
    const int fd = ::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// ---- Checked replace -------------------------------------------------------------------------

namespace {

// Reads the regular file name in folder, without following a link, block by block: false when no
// regular file is there, its size is not one size_ok takes, a read fails, or take (told each
// block) returns false.
template <class SizeOk, class Take>
bool read_blocks_at(int folder, const char *name, SizeOk size_ok, Take take) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_ok(int64_t(st.st_size));
    char block[65536];
    while (ok) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = take(block, size_t(n));
    }
    ::close(fd);
    return ok;
}

// The SHA-1 of the regular file name in folder: false when none is there, or one of more than
// VEMO_SMALL_FILE_MAX bytes. Hashed block by block: a large file costs no copy of itself.
bool digest_at(int folder, const char *name, char (&sha1)[41]) {
    sha1_context ctx;
    SHA1Reset(&ctx);
    int64_t total = 0;
    const bool ok = read_blocks_at(
        folder, name, [](int64_t size) { return size <= VEMO_SMALL_FILE_MAX; },
        [&](const char *block, size_t n) {
            SHA1Input(&ctx, block, n);
            total += int64_t(n);
            return total <= VEMO_SMALL_FILE_MAX;
        });
    if (ok) vemo_sha1_finish(&ctx, sha1);
    return ok;
}

// Whether the regular file name in folder holds the size bytes of data: compared block by block,
// up to the first difference.
bool holds_bytes(int folder, const char *name, const void *data, size_t size) {
    const char *want = static_cast<const char *>(data);
    size_t at = 0;
    return read_blocks_at(
               folder, name, [&](int64_t found) { return uint64_t(found) == uint64_t(size); },
               [&](const char *block, size_t n) {
                   const bool same = n <= size - at && std::memcmp(block, want + at, n) == 0;
                   at += n;
                   return same;
               }) &&
           at == size;
}

// Whether name in folder is the file expected: its bytes, or their digest. Nothing expected
// (null) is never there.
bool holds(int folder, const char *name, const vemo_expected *expected) {
    if (!expected) return false;
    if (expected->bytes) return holds_bytes(folder, name, expected->bytes, expected->size);
    char now[41];
    return expected->sha1[0] && digest_at(folder, name, now) && std::strcmp(now, expected->sha1) == 0;
}

// The name a file that must not be lost takes beside the file's own: "<target>.ruma7-<pid>.kept",
// "..._1.kept", ..., which no clean-up of stale temporaries removes (those end in ".tmp").
// The temporary (what came out of an exchange) is moved there, and p->temp names it; false, the
// temporary where it was, when no such name could be taken.
bool move_aside(vemo_pending *p) {
    for (int n = 0; n < 100; n++) {
        char name[sizeof p->temp], number[16] = "";
        if (n) std::snprintf(number, sizeof number, "_%d", n);
        if (std::snprintf(name, sizeof name, "%s%s%d%s.kept", p->target, TEMPORARY_MARK, int(getpid()), number) >=
            int(sizeof name))
            return false;
        const int error = take_name(p->folder, p->temp, name, vemo_place::only_new);
        if (error == 0) {
            std::memcpy(p->temp, name, sizeof name);
            return true;
        }
        if (error != EEXIST) return false;
    }
    return false;
}

// A file left where it was moved aside, for good: said in the log, and no longer the caller's.
void leave_aside(vemo_pending *p) {
    vemo_debugf("%s: a file found there while it was replaced is kept as %s\n", p->target, p->temp);
    p->temp[0] = 0;
}

// The exchange put the new file at the name, and what was there at the temporary's name, from
// where it is moved aside at once, so that no clean-up takes another program's file for a stale
// temporary (its time is its own, maybe hours old). The file read goes; another regular file is
// handed to keep, and goes once kept; otherwise it is put back (exchanged again) and the write
// refused. 0 when the new file stays in place; 1 with errno the reason.
int after_exchange(vemo_pending *p, const vemo_expected *read, const void *data, size_t size, const vemo_keep_fn &keep) {
    move_aside(p);
    if (holds(p->folder, p->temp, read)) {
        ::unlinkat(p->folder, p->temp, 0);
        p->temp[0] = 0;
        errno = 0;
        return 0;
    }
    int error = VEMO_ECHANGED;
    // Only a regular file can be copied to be kept: a link, a folder or a FIFO goes back.
    struct stat st;
    if (keep && ::fstatat(p->folder, p->temp, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        errno = 0;
        if (keep(p->temp)) {
            ::unlinkat(p->folder, p->temp, 0);
            p->temp[0] = 0;
            errno = 0;
            return 0;
        }
        if (errno) error = errno;
    }
    // Put back. What is then beside the name is the new file, unless yet another file came to the
    // name meanwhile: that one stays aside, never removed.
    if (vemo_renameat2(p->folder, p->temp, p->folder, p->target, RENAME_EXCHANGE) == 0) {
        if (holds_bytes(p->folder, p->temp, data, size)) ::unlinkat(p->folder, p->temp, 0);
        else leave_aside(p);
    } else if (errno != ENOENT) {
        // The new file stays at the name; what came out stays aside.
        error = errno;
        leave_aside(p);
    } else if (take_name(p->folder, p->temp, p->target, vemo_place::only_new) != 0) {
        // The new file was taken from the name meanwhile, and something else is there now.
        leave_aside(p);
    }
    p->temp[0] = 0;
    errno = error;
    return 1;
}

// Where the file system cannot exchange: what is at the name compared as late as can be, just
// before a plain rename (a file put there between the two is renamed over). Only a regular file
// there can be kept.
int replace_late(vemo_pending *p, const vemo_expected *read, const vemo_keep_fn &keep) {
    struct stat st;
    if (::fstatat(p->folder, p->target, &st, AT_SYMLINK_NOFOLLOW) == 0 && !holds(p->folder, p->target, read)) {
        if (!keep || !S_ISREG(st.st_mode)) return give_up(p, VEMO_ECHANGED);
        errno = 0;
        if (!keep(p->target)) return give_up(p, errno ? errno : VEMO_ECHANGED);
    }
    return vemo_pending_finish(p, true);
}

} // namespace

int vemo_replace_checked(const char *path, const void *data, size_t size, const vemo_expected &expected,
                         const vemo_keep_fn &keep) {
    vemo_pending p;
    if (vemo_pending_write(&p, path, data, size) != 0) return 1;
    if (vemo_before_replace) vemo_before_replace(path);
    if (expected.what == vemo_expect::anything) return vemo_pending_finish(&p, true);
    const vemo_expected *read = expected.what == vemo_expect::read ? &expected : nullptr;
    if (read) {
        if (vemo_renameat2(p.folder, p.temp, p.folder, p.target, RENAME_EXCHANGE) == 0)
            return after_exchange(&p, read, data, size, keep);
        if (rename_unsupported(errno)) return replace_late(&p, read, keep);
        // Nothing at the name any more: a file removed meanwhile loses nothing by being made again.
        if (errno != ENOENT) return give_up(&p, errno);
    }
    const int error = take_name(p.folder, p.temp, p.target, vemo_place::only_new);
    if (error == 0) {
        p.temp[0] = 0;
        errno = 0;
        return 0;
    }
    if (error != EEXIST || !keep) return give_up(&p, error == EEXIST ? int(VEMO_ECHANGED) : error);
    // A file made there meanwhile: another's, kept by the caller before it is replaced.
    if (vemo_renameat2(p.folder, p.temp, p.folder, p.target, RENAME_EXCHANGE) == 0)
        return after_exchange(&p, nullptr, data, size, keep);
    return rename_unsupported(errno) ? replace_late(&p, nullptr, keep) : give_up(&p, errno);
}
