// Entries added to zip archive files through libzip.
#include "tools/zip_writer.h"

#include <cstring>

#include <zip.h>

namespace {

bool executable_next = false;
bool force_new_next = false;

// Unix modes in the high half of the external attributes; a folder also keeps its MS-DOS
// folder bit (0x10) in the low half.
constexpr zip_uint32_t ATTR_FILE = 0100644u << 16;
constexpr zip_uint32_t ATTR_EXECUTABLE = 0100775u << 16;
constexpr zip_uint32_t ATTR_FOLDER = (040775u << 16) | 0x10u;

} // namespace

void mz_set_executable_bit_on_next_file() { executable_next = true; }

void mz_set_force_create_new_file() { force_new_next = true; }

int zip_add_mem_to_archive_file_in_place(const char *archive, const char *name, const void *data, size_t size,
                                         const char *comment, int level) {
    const bool executable = executable_next, force_new = force_new_next;
    executable_next = false;
    force_new_next = false;
    if (!archive || !name || !*name) return 1;
    int error = 0;
    zip_t *za = zip_open(archive, ZIP_CREATE | (force_new ? ZIP_TRUNCATE : 0), &error);
    if (!za) return 1;
    const size_t len = std::strlen(name);
    zip_int64_t index;
    zip_uint32_t attributes;
    if (name[len - 1] == '/') {
        index = zip_dir_add(za, name, ZIP_FL_ENC_UTF_8);
        attributes = ATTR_FOLDER;
    } else {
        zip_source_t *source = zip_source_buffer(za, size ? data : nullptr, size, 0);
        index = source ? zip_file_add(za, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        if (source && index < 0) zip_source_free(source);
        if (index >= 0) zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(level));
        attributes = executable ? ATTR_EXECUTABLE : ATTR_FILE;
    }
    bool ok = index >= 0 &&
              zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, attributes) == 0;
    if (ok && comment && *comment)
        ok = zip_file_set_comment(za, zip_uint64_t(index), comment, zip_uint16_t(std::strlen(comment)), 0) == 0;
    if (!ok) {
        zip_discard(za);
        return 1;
    }
    return zip_close(za) == 0 ? 0 : 1;
}
