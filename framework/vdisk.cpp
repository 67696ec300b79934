// The virtual disk: up to 512 named in-memory files that live for the whole run.
#include <cstring>

#include "framework/file.h"

vemo_file *vdisk_file[VDISK_MAX_FILES];
int vdisk_files;

namespace {

// The file name with its extension, without the directory. False for a path that cannot name
// a virtual-disk file: too long to split, an empty name, or one that does not fit in `name`.
bool vdisk_key(const char *path, char (&key)[64]) {
    if (std::strlen(path) >= 1024) return false;
    char name[1024], ext[1024];
    vemo_split_filename(path, nullptr, name, ext);
    size_t nl = std::strlen(name), el = std::strlen(ext);
    if (nl + el == 0 || nl + el >= sizeof key) return false;
    std::memcpy(key, name, nl);
    std::memcpy(key + nl, ext, el + 1);
    return true;
}

} // namespace

vemo_file *vemo_fopen_vdisk(const char *path, const char *mode) {
    char key[64];
    if (!path || !mode || !vdisk_key(path, key)) return nullptr;
    for (int i = 0; i < vdisk_files; i++) {
        vemo_file *h = vdisk_file[i];
        if (std::strcmp(h->name, key) != 0) continue;
        // Every opener shares this one handle.
        if (mode[0] == 'r') {
            h->pos = 0;
            return h;
        }
        if (mode[0] == 'w') {
            h->size = h->pos = 0;
            return h;
        }
        return nullptr;
    }
    if (mode[0] != 'w' || vdisk_files >= VDISK_MAX_FILES) return nullptr;
    vemo_file *h = vemo_create_buffer(0);
    h->vdisk = 1;
    std::memcpy(h->name, key, sizeof key);
    vdisk_file[vdisk_files++] = h;
    return h;
}

int vdisk_file_owned(const vemo_file *h) {
    if (!h) return 0;
    for (int i = 0; i < vdisk_files; i++)
        if (vdisk_file[i] == h) return 1;
    return 0;
}

void vemo_vdisk_reset() {
    int n = vdisk_files;
    vdisk_files = 0;
    for (int i = 0; i < n; i++) {
        vemo_fclose(vdisk_file[i]);
        vdisk_file[i] = nullptr;
    }
}
