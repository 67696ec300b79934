// The record of the desktop files this player wrote for carts, so that a cart can rewrite its own
// outputs but never a file the user put there.
//
// The record is "outputs.txt" in the per-user folder: one line a file, "device inode size
// mtime-nanoseconds path", the most recently written last, at most OUTPUT_RECORD_MAX lines. A
// file counts as the player's own only while all four values still match: a file the user
// edited, replaced or copied over is somebody else's. The record is replaced whole through a
// temporary file; a record lost or out of date only makes the next output take a new name. A
// record file that could not be read, or that changed on disk since, is left as it is, and the
// record lives in memory for the run.
#include "cart/services.h"
#include "cart/storage/storage.h"

#include "framework/file.h"
#include "framework/host.h"
#include "framework/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t RECORD_PATH_BUFFER = 1024;
static_assert(OUTPUT_RECORD_MAX * (RECORD_PATH_BUFFER + 96) <= OUTPUT_RECORD_FILE_MAX,
              "the record at its cap is read");
constexpr size_t CLAIMS_MAX = 64;
// Numbered names tried beside a name that is somebody else's.
constexpr int SUFFIX_LIMIT = 1000;
// Changes of entries already listed reach the disk at most once in this time (and at exit).
constexpr int FLUSH_INTERVAL_MS = 1000;

struct output_entry {
    std::string path;
    uint64_t device = 0, inode = 0;
    int64_t size = 0, mtime_ns = 0;
};

struct output_record {
    std::string file; // the record's own host path, empty before the first use
    vemo_kept_file kept{}; // the file as it was read: written back only over that
    std::vector<output_entry> entries;
    std::vector<std::string> claims; // names handed out and not yet written
    bool dirty = false;
    int flush_time = 0;
    bool exit_hook = false;
};
output_record record;

std::string record_file_name() {
    char path[RECORD_PATH_BUFFER];
    vemo_prefix_with_appdata_path("outputs.txt", path);
    return path;
}

// A path a line can hold.
bool storable(std::string_view path) {
    return !path.empty() && path.size() < RECORD_PATH_BUFFER && path.find_first_of("\r\n") == std::string_view::npos;
}

void load(const std::string &file) {
    record.file = file;
    record.entries.clear();
    record.claims.clear();
    record.dirty = false;
    // A record that is there but cannot be read is left as it is: the record is kept in memory
    // for the run.
    vemo_file *f = vemo_kept_load(&record.kept, file.c_str(), OUTPUT_RECORD_FILE_MAX);
    if (!f) {
        if (record.kept.found == vemo_found::unreadable)
            storage_say_kept_failure("", &record.kept, record.kept.error);
        return;
    }
    std::string_view rest(reinterpret_cast<const char *>(f->data), size_t(f->size));
    std::string line;
    // A record edited by hand to be huge is read only so far.
    for (int lines = 0; lines < OUTPUT_RECORD_MAX * 4 && !rest.empty(); lines++) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        line.assign(rest.substr(0, end));
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        output_entry e;
        unsigned long long device, inode;
        long long size, mtime;
        int at = 0;
        const int fields =
            std::sscanf(line.c_str(), "%llu %llu %lld %lld %n", &device, &inode, &size, &mtime, &at);
        if (fields != 4 || at <= 0) continue;
        std::string_view path = line.c_str() + at;
        if (!storable(path) || size < 0) continue;
        e.path = path;
        e.device = device, e.inode = inode, e.size = size, e.mtime_ns = mtime;
        record.entries.push_back(std::move(e));
    }
    vemo_fclose(f);
    if (record.entries.size() > size_t(OUTPUT_RECORD_MAX))
        record.entries.erase(record.entries.begin(), record.entries.end() - OUTPUT_RECORD_MAX);
}

// The record as the text of its file.
std::string record_text() {
    std::string text;
    char line[RECORD_PATH_BUFFER + 96];
    for (const output_entry &e : record.entries) {
        const int n = std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " ", e.device,
                                    e.inode, e.size, e.mtime_ns);
        text.append(line, size_t(n));
        text += e.path;
        text += '\n';
    }
    return text;
}

void flush_at_exit() { output_record_flush(); }

bool flush_due(int now) { return int32_t(uint32_t(now) - uint32_t(record.flush_time)) >= FLUSH_INTERVAL_MS || now < record.flush_time; }

// The record of the current per-user folder, loaded at its first use (and again when the folder
// changed, as between tests).
output_record &current() {
    const std::string file = record_file_name();
    if (file != record.file) {
        if (!record.file.empty()) output_record_flush();
        load(file);
    }
    if (!record.exit_hook) {
        record.exit_hook = true;
        std::atexit(flush_at_exit);
    }
    return record;
}

bool same_file(const output_entry &e, const struct stat &st) {
    return e.device == uint64_t(st.st_dev) && e.inode == uint64_t(st.st_ino) && e.size == int64_t(st.st_size) &&
           e.mtime_ns == int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

output_entry *find(std::string_view path) {
    for (output_entry &e : record.entries)
        if (e.path == path) return &e;
    return nullptr;
}

// Free for this write: nothing there, or the player's own file as it left it. A name that
// cannot be looked up (too long, a missing folder) is no file: the write itself fails.
bool usable(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return true;
    const output_entry *e = find(path);
    return e && S_ISREG(st.st_mode) && same_file(*e, st);
}

void claim(const std::string &path) {
    if (!storable(path) || find(path)) return;
    for (const std::string &c : record.claims)
        if (c == path) return;
    if (record.claims.size() >= CLAIMS_MAX) record.claims.erase(record.claims.begin());
    record.claims.push_back(path);
}

} // namespace

void output_record_choose(const char *path, char *out) {
    current();
    const std::string wanted = path ? path : "";
    // No name at all (a folder): left as it is, the write fails.
    if (wanted.empty() || wanted.back() == '/' || usable(wanted)) {
        claim(wanted);
        std::snprintf(out, RECORD_PATH_BUFFER, "%s", wanted.c_str());
        return;
    }
    // name_N.ext beside it: the number goes before the extension of the last component.
    const size_t slash = wanted.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = wanted.rfind('.');
    if (dot == std::string::npos || dot <= start) dot = wanted.size();
    const std::string stem = wanted.substr(0, dot), ext = wanted.substr(dot);
    for (int n = 1; n < SUFFIX_LIMIT; n++) {
        const std::string candidate = stem + "_" + std::to_string(n) + ext;
        if (candidate.size() >= RECORD_PATH_BUFFER) break;
        if (!usable(candidate)) continue;
        vemo_debugf("output file %s is not the player's: writing %s\n", wanted.c_str(), candidate.c_str());
        claim(candidate);
        std::snprintf(out, RECORD_PATH_BUFFER, "%s", candidate.c_str());
        return;
    }
    vemo_debugf("output file %s is not the player's and no free name is left beside it\n", wanted.c_str());
    out[0] = 0;
}

void output_record_written(const char *path) {
    if (!path || !path[0]) return;
    current();
    const std::string name = path;
    output_entry *e = find(name);
    bool added = false;
    if (!e) {
        auto c = record.claims.begin();
        while (c != record.claims.end() && *c != name) ++c;
        if (c == record.claims.end()) return; // a numbered name, never rewritten: not recorded
        record.claims.erase(c);
        record.entries.push_back({name});
        e = &record.entries.back();
        added = true;
    }
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    e->device = uint64_t(st.st_dev), e->inode = uint64_t(st.st_ino), e->size = int64_t(st.st_size);
    e->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The most recent last, so that the oldest leave a full record first.
    if (e != &record.entries.back()) {
        output_entry moved = std::move(*e);
        record.entries.erase(record.entries.begin() + (e - record.entries.data()));
        record.entries.push_back(std::move(moved));
    }
    if (record.entries.size() > size_t(OUTPUT_RECORD_MAX)) record.entries.erase(record.entries.begin());
    record.dirty = true;
    const int now = vemo_get_time();
    if (added || flush_due(now)) output_record_flush();
}

void output_record_flush() {
    if (!record.dirty || record.file.empty()) return;
    record.dirty = false;
    record.flush_time = vemo_get_time();
    const std::string text = record_text();
    if (vemo_kept_replace(&record.kept, text.data(), text.size()) != 0)
        storage_say_kept_failure("", &record.kept, errno);
}

void output_record_flush_due() {
    if (record.dirty && flush_due(vemo_get_time())) output_record_flush();
}
