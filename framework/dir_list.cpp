// Folder listings, and whether a file or folder is there.
#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/file.h"
#include "framework/host.h"

// Returns what vemo_find_next returns: 0 with the first match in data, 1 when there is none. The
// listing stays open either way, so vemo_find_close is due even after 1.
int vemo_find_first(const char *folder, const char *pattern, vemo_find_data *data, int mode_mask) {
    memset(data, 0, sizeof *data);
    snprintf(data->path, sizeof data->path, "%s", folder ? folder : "");
    // Only a leading '*' counts: "*.png" keeps the suffix ".png", while "a*.png" leaves it empty,
    // which fits every name.
    if (pattern && pattern[0] == '*') snprintf(data->suffix, sizeof data->suffix, "%s", pattern + 1);
    data->suffix_len = static_cast<int>(strlen(data->suffix));
    data->mode_mask = mode_mask;
    data->dir = vemo_open_listing(data->path);
    return vemo_find_next(data);
}

int vemo_find_next(vemo_find_data *data) {
    if (!data || !data->dir) return 1;
    while (const dirent *entry = readdir(data->dir)) {
        snprintf(data->name, sizeof data->name, "%s", entry->d_name);
        const std::string full = std::string(data->path) + "/" + data->name;
        struct stat st {};
        if (stat(full.c_str(), &st) != 0) st = {}; // unreadable: no mode bits, so never kept
        data->mode = st.st_mode;
        data->size = st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
        data->mtime = static_cast<unsigned>(st.st_mtime);
        const size_t n = strlen(data->name);
        const size_t k = static_cast<size_t>(data->suffix_len);
        // Case is ignored: for "A.PNG" and ".png", n = 5 and k = 4, so the comparison starts at
        // index 1. The length test comes first because n - k is unsigned and would wrap.
        if (n < k || strcasecmp(data->name + n - k, data->suffix) != 0) continue;
        // One shared bit is enough; a mask of 0 keeps nothing.
        if ((data->mode & static_cast<unsigned>(data->mode_mask)) == 0) continue;
        return 0;
    }
    return 1;
}

void vemo_find_close(vemo_find_data *data) {
    if (!data || !data->dir) return;
    closedir(data->dir);
    // Makes a second close, or a later vemo_find_next, harmless.
    data->dir = nullptr;
}

int vemo_file_exists(const char *path) {
    vemo_file *f = vemo_fopen(path, "r");
    if (!f) return 0;
    vemo_fclose(f);
    return 1;
}

// A folder that opens but yields no entry counts as absent.
int vemo_directory_exists(const char *path) {
    DIR *dir = vemo_open_listing(path);
    if (!dir) return 0;
    const bool any = readdir(dir) != nullptr;
    closedir(dir);
    return any ? 1 : 0;
}
