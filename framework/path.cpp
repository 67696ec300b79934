// Path and file-name rules, and the reserved device names that no open accepts.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/config.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/log.h"

namespace {

// One less than the 1024-byte buffers, so the terminating zero still fits after the longest
// result.
constexpr size_t path_max = 1023; // characters a path result may hold

// Copies text into a 1024-byte buffer, cut at path_max characters.
void copy_out(std::string_view text, char *out) {
    size_t n = text.size() < path_max ? text.size() : path_max;
    // memcpy needs the two ranges apart: text must not be a view of the out buffer.
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Folds ASCII capitals only, whatever the locale; other bytes, UTF-8 ones included, pass
// unchanged.
char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

constexpr std::array<const char *, 24> illegal_name = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool equal_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; a++, b++)
        if (fold(*a) != fold(*b)) return false;
    // The loop stops when either string ends, so this holds only if both ended: "COM" against
    // "COM1" compares 0 with '1' and fails.
    return *a == *b;
}

} // namespace

char *vemo_fix_backslashes(char *text) {
    if (text)
        for (char *p = text; *p; p++)
            if (*p == '\\') *p = '/';
    return text;
}

// Builds the result in a separate string, so out may be path itself. With "  a\b//c " the outer
// spaces go, the backslash turns, the double slash collapses and a closing one is added: "a/b/c/".
// An empty result stays empty and does not become the root.
char *vemo_fix_path_string(const char *path, char *out) {
    // Used when out is null; the next such call overwrites the earlier result.
    static char shared[1024];
    if (!out) out = shared;
    std::string s;
    const char *p = path ? path : "";
    while (*p == ' ')
        p++;
    for (; *p; p++) {
        char c = *p;
        // The cast keeps bytes from 0x80 up, which would count as negative where char is signed.
        if (static_cast<unsigned char>(c) < ' ') continue;
        if (c == '\\') c = '/';
        // Runs of separators collapse to one.
        if (c == '/' && !s.empty() && s.back() == '/') continue;
        s += c;
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    // Leaves one character free for the closing slash: 1022 + 1 = 1023.
    if (s.size() > path_max - 1) s.resize(path_max - 1);
    if (!s.empty() && s.back() != '/') s += '/';
    copy_out(s, out);
    return out;
}

void vemo_get_filename_extension(const char *path, char *out) {
    const char *dot = path ? std::strrchr(path, '.') : nullptr;
    copy_out(dot ? dot + 1 : "", out);
}

// Cuts path into three adjoining pieces, so dir + name + ext spell it again: "a/b/c.png" gives
// "a/b/", "c" and ".png". Any output may be null. The outputs are cleared before path is read, so
// none may share its buffer.
void vemo_split_filename_ex(const char *path, char *dir, char *name, char *ext, int double_ext) {
    if (dir) dir[0] = 0;
    if (name) name[0] = 0;
    if (ext) ext[0] = 0;
    if (!path) return;
    size_t len = std::strlen(path);
    if (len >= 1024) {
        vemo_debug("vemo_split_filename_ex: file_name too long\n");
        return;
    }
    const char *slash = std::strrchr(path, '/');
    size_t base = slash ? size_t(slash - path) + 1 : 0;
    // The search starts at the file name, so a dot in a folder name is not taken for an extension.
    const char *dot = std::strrchr(path + base, '.');
    size_t e = dot ? size_t(dot - path) : len;
    if (double_ext && dot) {
        // An earlier dot of the same file name joins a second part: "c.rk.png" gives ".rk.png".
        for (size_t i = e; i > base; i--) {
            if (path[i - 1] == '.') {
                e = i - 1;
                break;
            }
        }
    }
    std::string_view p(path, len);
    if (dir) copy_out(p.substr(0, base), dir);
    if (name) copy_out(p.substr(base, e - base), name);
    if (ext) copy_out(p.substr(e), ext);
}

void vemo_split_filename(const char *path, char *dir, char *name, char *ext) {
    vemo_split_filename_ex(path, dir, name, ext, 0);
}

// Returns a pointer into path, not a copy; a path ending in a separator gives the empty string.
const char *vemo_get_filename_without_path(const char *path) {
    if (!path) return nullptr;
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (is_separator(*p)) base = p + 1;
    return base;
}

char *vemo_get_path_without_filename(const char *path) {
    static char shared[1024];
    copy_out(path ? path : "", shared);
    size_t len = std::strlen(shared);
    if (len < 2) return shared;
    // Cut the last character in any case, then back to a separator or drive colon; the first
    // character always stays.
    len--;
    // "a/b/c.png" gives "a/b/", and "a/b/" gives "a/", because its closing separator was already
    // cut.
    while (len > 1 && !is_separator(shared[len - 1]) && shared[len - 1] != ':')
        len--;
    shared[len] = 0;
    return shared;
}

// Resolves by text alone, without looking at the disk: "/a/b/../c" grows to "/a/b/", falls back to
// "/a/" and ends as "/a/c". Since path is copied first, out may be the same buffer.
void vemo_resolve_filename(const char *path, char *out) {
    std::string in(path ? path : "");
    if (in.size() > path_max) in.resize(path_max);
    bool absolute = (!in.empty() && is_separator(in[0])) || (in.size() > 1 && in[1] == ':');
    if (!absolute) {
        char full[1024]; // the prefix helper writes at most 1024 bytes
        vemo_prefix_with_current_path(in.c_str(), full);
        full[sizeof full - 1] = 0;
        in = full;
    }

    std::string res;
    size_t start = 0;
    bool first = true;
    for (;;) {
        size_t end = start;
        while (end < in.size() && !is_separator(in[end]))
            end++;
        std::string_view comp(in.data() + start, end - start);
        bool more = end < in.size(); // a separator follows
        // The first component is kept as it stands because it carries the root: empty before a
        // leading separator, or a drive such as "c:".
        if (first) {
            res.append(comp);
            if (more) res += '/';
        } else if (comp.empty() || comp == ".") {
            // dropped
        } else if (comp == "..") {
            // Remove the last component back to a separator or drive colon, never the root.
            if (res.size() >= 2) {
                res.pop_back();
                while (res.size() > 1 && !is_separator(res.back()) && res.back() != ':')
                    res.pop_back();
            }
        } else if (comp == "~") {
            // Home replaces everything gathered so far, which also discards the current path put
            // before a relative "~/x". Without HOME the component is dropped.
            if (const char *home = std::getenv("HOME")) {
                res.assign(home, strnlen(home, path_max));
                res += '/';
            }
        } else {
            res.append(comp);
            if (more) res += '/';
        }
        first = false;
        if (!more) break;
        start = end + 1;
    }
    copy_out(res, out);
}

void vemo_unroll_filename(const char *path, char *out) {
    vemo_resolve_filename(path, out);
    size_t n = std::strlen(out);
    // At 1022 characters the slash lands at index 1022 and the zero at 1023, the last byte; a full
    // 1023 characters stay without a slash.
    if (n < path_max) {
        out[n] = '/';
        out[n + 1] = 0;
    }
}

int vemo_is_legal_filename(const char *path) {
    if (!path) return 0;
    char name[1024];
    // Both extension parts are split off, so "con.tar.gz" is tested as "con" and refused.
    vemo_split_filename_ex(path, nullptr, name, nullptr, 1);
    for (const char *reserved : illegal_name)
        if (equal_ignoring_case(name, reserved)) return 0;
    return 1;
}

bool vemo_refuse_reserved_name(const char *path) {
    // The name, and every name a chain of symbolic links at it leads to (relative links from
    // their own folder): a link is no way round the rule.
    std::string at = path ? path : "";
    // The limit ends the walk when links form a loop.
    for (int hops = 0; hops <= 40; hops++) {
        if (!vemo_is_legal_filename(at.c_str())) {
            errno = VEMO_ERESERVED;
            return true;
        }
        struct stat st;
        char link[PATH_MAX];
        // lstat describes the link itself, where stat would follow it; a missing name or a
        // non-link ends the chain.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        // readlink writes no terminator, so one byte is held back for it.
        const ssize_t n = ::readlink(at.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        link[n] = 0;
        const size_t slash = at.rfind('/');
        // A link "d/x" to "y" continues at "d/y"; an absolute target replaces the whole name.
        at = link[0] == '/' || slash == std::string::npos ? std::string(link) : at.substr(0, slash + 1) + link;
    }
    return false;
}

bool vemo_name_has(const char *path, const char *part, bool exact_case) {
    if (!path || !part) return false;
    const char *name = vemo_get_filename_without_path(path);
    return exact_case ? std::strstr(name, part) != nullptr : vemo_strcasestr(name, part) != nullptr;
}

// Compares text, resolving neither ".." nor links. For "/pods/a/b" in "/pods/" the root becomes
// "/pods" and below gets "a/b"; "/pods2" leaves "2" and is refused. The folder itself counts as
// inside, with below empty.
bool vemo_path_inside(const char *path, const char *folder, char *below) {
    if (below) below[0] = 0;
    if (!path || !folder || !folder[0]) return false;
    std::string_view root(folder);
    // The size test keeps the root folder "/" from shrinking to nothing.
    while (root.size() > 1 && root.back() == '/')
        root.remove_suffix(1);
    const std::string_view whole(path);
    if (!whole.starts_with(root)) return false;
    std::string_view rest = whole.substr(root.size());
    // The folder ends at a separator: its own, one in path, or path's end.
    if (!rest.empty() && rest[0] != '/' && root.back() != '/') return false;
    while (!rest.empty() && rest[0] == '/')
        rest.remove_prefix(1);
    if (below) copy_out(rest, below);
    return true;
}
