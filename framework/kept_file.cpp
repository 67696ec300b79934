// Files the program reads and later writes back whole (its settings, its records, a cart's data):
// written only over what was read, never over a file that could not be read or that changed on
// disk since; and the words for the reasons such a file is left as it is.
#include "framework/file.h"
#include "framework/sha1.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// What is at the name now: nothing, or the bytes' SHA-1 (empty when they cannot be read, error
// the reason).
vemo_found look(const char *path, int64_t limit, char (&sha1)[41], int *error) {
    sha1[0] = 0;
    vemo_file *f = vemo_load_small_file(path, limit);
    if (!f) {
        return vemo_found_after_failure(path, errno, error);
    }
    vemo_sha1(f->data, f->size, sha1);
    vemo_fclose(f);
    *error = 0;
    return vemo_found::read;
}

// A file known to be left as it is (or no name at all): true, with errno the reason.
bool refused(const vemo_kept_file *k) {
    if (k->path[0] && k->found != vemo_found::unreadable) return false;
    errno = k->path[0] ? k->error : ENOENT;
    return true;
}

} // namespace

const char *vemo_strerror(int error) {
    switch (error) {
    case VEMO_ECHANGED:
        return "changed on disk since it was read";
    case VEMO_ENOTCART:
        return "not a cart";
    case VEMO_ELATER:
        return "made by a later version";
    case VEMO_ECODE:
        return "code over the limit";
    case VEMO_EMETA:
        return "meta data over the limit";
    case VEMO_ENOCLIP:
        return "no clipboard";
    case VEMO_EFORM:
        return "its form cannot hold all of it";
    case VEMO_EINCLUDE:
        return "the code holds an #include line";
    case VEMO_ETARGETS:
        return "too many files written in a minute";
    case VEMO_EDANGLING:
        return "a link that leads nowhere";
    case VEMO_ETEXT:
        return "a NUL byte or a broken character";
    case VEMO_EGLYPH:
        return "text the console has no glyph for";
    case VEMO_EDIGITS:
        return "a data row with other characters than its digits";
    case VEMO_EPLACE:
        return "lines the text form gives no place";
    case VEMO_ENOVERSION:
        return "no version line";
    case VEMO_EKEPT:
        return "a line it would not give back as it was";
    case VEMO_EWIDE:
        return "UTF-16 or UTF-32 text, which a text cart cannot hold as read";
    case VEMO_ERESERVED:
        return "a name reserved for a device";
    case VEMO_EREREAD:
        return "what it would write does not read back as the cart";
    case VEMO_EADDED:
        return "code the load adds to a cart of its version, which version 43 would keep";
    default:
        return std::strerror(error);
    }
}

bool vemo_kept_read_failed(const vemo_kept_file *k) {
    return k->found == vemo_found::unreadable && k->error != VEMO_ECHANGED;
}

vemo_found vemo_found_after_failure(const char *path, int error, int *reason) {
    // ENOTDIR: a folder on the way is a file, so nothing can be at the name.
    // A name reserved for a device is refused before anything is looked at: looked at here.
    const auto none = [](int e) { return e == ENOENT || e == ENOTDIR; };
    const bool look = none(error) || error == VEMO_ERESERVED;
    struct stat st;
    const bool named = look && path && ::lstat(path, &st) == 0;
    if (reason) *reason = error == ENOENT && named && S_ISLNK(st.st_mode) ? int(VEMO_EDANGLING) : error;
    if (look && path && !named && none(errno)) return vemo_found::nothing;
    return vemo_found::unreadable;
}

vemo_file *vemo_kept_load(vemo_kept_file *k, const char *path, int64_t limit) {
    *k = {};
    k->limit = limit;
    if (!path || std::snprintf(k->path, sizeof k->path, "%s", path) >= int(sizeof k->path)) {
        k->found = vemo_found::unreadable;
        k->error = ENAMETOOLONG;
        errno = k->error;
        return nullptr;
    }
    vemo_file *f = vemo_load_small_file(path, limit);
    if (f) {
        vemo_sha1(f->data, f->size, k->sha1);
        k->found = vemo_found::read;
        return f;
    }
    k->found = vemo_found_after_failure(path, errno, &k->error);
    if (k->found == vemo_found::nothing) k->error = 0;
    errno = k->error ? k->error : ENOENT;
    return nullptr;
}

bool vemo_kept_may_write(vemo_kept_file *k) {
    if (refused(k)) return false;
    char now[41];
    int error = 0;
    const vemo_found found = look(k->path, k->limit, now, &error);
    // A file removed meanwhile loses nothing by being written again.
    if (found == vemo_found::nothing) return true;
    if (found == vemo_found::read && k->found == vemo_found::read && std::strcmp(now, k->sha1) == 0) return true;
    k->found = vemo_found::unreadable;
    k->error = found == vemo_found::unreadable ? error : VEMO_ECHANGED;
    errno = k->error;
    return false;
}

int vemo_kept_replace(vemo_kept_file *k, const void *data, size_t size) {
    // A file that could not be read, or changed already, is left without a write; one changed
    // later, while the new bytes are written, is put back by the checked replace.
    if (!vemo_kept_may_write(k)) return 1;
    vemo_expected expected{k->found == vemo_found::read ? vemo_expect::read : vemo_expect::nothing};
    std::memcpy(expected.sha1, k->sha1, sizeof k->sha1);
    if (vemo_replace_checked(k->path, data, size, expected) != 0) {
        if (errno == VEMO_ECHANGED) k->found = vemo_found::unreadable, k->error = VEMO_ECHANGED;
        return 1;
    }
    vemo_sha1(data, int(size), k->sha1);
    k->found = vemo_found::read;
    return 0;
}
