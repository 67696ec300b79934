// The exporter's files replaced only when they may be written.
#include "tools/export_files.h"

#include <cerrno>

#include "framework/file.h"

bool export_may_write_at(int folder, const char *name) {
    // A program that is running refuses writers, yet the rename replaces it safely.
    return vemo_may_write_at(folder, name) || errno == ENOENT || errno == ETXTBSY;
}

int export_replace_file_at(int folder, const char *name, const void *data, size_t size, unsigned mode) {
    if (!export_may_write_at(folder, name)) return 1;
    return vemo_replace_file_at(folder, name, data, size, mode);
}
