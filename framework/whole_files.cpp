// Files written whole through a temporary beside them, the clean-up of temporaries that earlier
// runs left behind, and the check that a host path does not lead out of its folder through a
// symbolic link.
#include "framework/file.h"
#include "framework/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// A temporary older than this was not being written by anyone.
constexpr time_t STALE_SECONDS = 3600;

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

bool write_all(int fd, const unsigned char *p, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// realpath of an existing path as a string; empty, with the reason in error, when it does not
// resolve.
std::string real(const char *path, int *error = nullptr) {
    char out[PATH_MAX];
    if (::realpath(path, out)) return out;
    if (error) *error = errno;
    return {};
}

// Writes data as name in folder (AT_FDCWD: name is a path) through its temporary. A temporary
// that is already there (a link, or a file of an earlier process of this id) is removed first and
// the new one made exclusively, so the bytes never go through a link planted at its name. With
// exact, the file gets mode whatever the umask; otherwise mode less the umask for a new file, and
// the old file's permissions for one it replaces, as a write in place would leave them.
int replace_at(int folder, const char *name, const void *data, size_t size, mode_t mode, bool exact) {
    char temp[1100];
    if (!vemo_temporary_name(name, temp, sizeof temp)) return 1;
    ::unlinkat(folder, temp, 0);
    const int fd = ::openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    struct stat old;
    if (fd >= 0 && !exact && ::fstatat(folder, name, &old, 0) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 0777);
    bool ok = fd >= 0 && (!exact || ::fchmod(fd, mode) == 0) &&
              write_all(fd, static_cast<const unsigned char *>(data), size);
    if (fd >= 0) {
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
    }
    ok = ok && ::renameat(folder, temp, folder, name) == 0;
    if (!ok) {
        const int error = errno;
        if (fd >= 0) ::unlinkat(folder, temp, 0);
        vemo_debugf("could not write %s (%s): the old file is kept\n", name, std::strerror(error));
        return 1;
    }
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
        // Another player still writing its temporary keeps it.
        if (pid != self && !process_gone(pid) && now - st.st_mtime < STALE_SECONDS) continue;
        if (::unlinkat(folder, e->d_name, 0) == 0) {
            vemo_debugf("removed a temporary left by an earlier run: %s%s\n", base.c_str(), e->d_name);
            removed++;
        }
    }
    ::closedir(dir);
    return removed;
}

} // namespace

bool vemo_temporary_name(const char *path, char *out, size_t capacity) {
    const int n = std::snprintf(out, capacity, "%s%s%d%s", path ? path : "", TEMPORARY_MARK, int(getpid()),
                                TEMPORARY_END);
    return path && path[0] && n > 0 && size_t(n) < capacity;
}

void vemo_keep_file_mode(const char *path, const char *temp) {
    const int error = errno; // a write's failure stays the one reported
    struct stat st, made;
    // Only the temporary itself: never a file that a link in its place leads to.
    if (path && temp && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::lstat(temp, &made) == 0 &&
        S_ISREG(made.st_mode))
        ::chmod(temp, st.st_mode & 0777);
    errno = error;
}

int vemo_replace_file(const char *path, const void *data, size_t size) {
    return replace_at(AT_FDCWD, path, data, size, 0666, false);
}

int vemo_replace_file_at(int folder, const char *name, const void *data, size_t size, unsigned mode) {
    struct stat st;
    if (!name || !name[0] || std::strchr(name, '/')) return 1;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        vemo_debugf("could not write %s: it is no regular file\n", name);
        return 1;
    }
    return replace_at(folder, name, data, size, mode_t(mode), true);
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
    if (!path || !folder) return false;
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
        if (end == 0 || head == "/" || (error != ENOENT && error != ENAMETOOLONG) ||
            ::lstat(head.c_str(), &st) == 0)
            return false;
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
    if (root == "/") return true;
    return resolved.compare(0, root.size(), root) == 0 &&
           (resolved.size() == root.size() || resolved[root.size()] == '/');
}
