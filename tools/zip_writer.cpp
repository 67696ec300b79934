// Zip archives built in memory through libzip and written whole into an opened folder.
#include "tools/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zip.h>

#include "framework/file.h"
#include "framework/mem.h"
#include "tools/export_files.h"

namespace {

bool executable_next = false;
bool force_new_next = false;

// Unix modes in the high half of the external attributes; a folder also keeps its MS-DOS
// folder bit (0x10) in the low half.
constexpr zip_uint32_t ATTR_FILE = 0100644u << 16;
constexpr zip_uint32_t ATTR_EXECUTABLE = 0100775u << 16;
constexpr zip_uint32_t ATTR_FOLDER = (040775u << 16) | 0x10u;
constexpr unsigned ARCHIVE_MODE = 0644;
// An archive without entries: only its end record.
constexpr unsigned char EMPTY_ARCHIVE[22] = {'P', 'K', 5, 6};

} // namespace

struct zip_archive {
    zip_source_t *source; // the archive's bytes; kept past zip_close to read them back
    zip_t *zip;
    int folder;
    std::string name;
};

void mz_set_executable_bit_on_next_file() { executable_next = true; }

void mz_set_force_create_new_file() { force_new_next = true; }

zip_archive *zip_archive_open(int folder, const char *name) {
    const bool force_new = force_new_next;
    force_new_next = false;
    // An archive there that may not be written is kept: nothing is packed for it.
    if (!name || !*name || !export_may_write_at(folder, name)) return nullptr;
    void *bytes = nullptr;
    size_t size = 0;
    if (!force_new) {
        vemo_file *old = vemo_load_file_at(folder, name);
        struct stat st;
        // No file there starts a new archive; anything else that cannot be read (a link, a
        // folder) refuses the open.
        if (!old && !(::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)) return nullptr;
        if (old && old->size > 0) {
            size = size_t(old->size);
            bytes = std::malloc(size);
            if (bytes) std::memcpy(bytes, old->data, size);
        }
        vemo_destroy_buffer(old);
        if (size && !bytes) return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The source owns the old bytes (freed by libzip).
    zip_source_t *source = zip_source_buffer_create(bytes, size, 1, &error);
    if (!source) {
        std::free(bytes);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t *za = zip_open_from_source(source, size ? 0 : ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!za) {
        zip_source_free(source);
        return nullptr;
    }
    zip_source_keep(source);
    return new zip_archive{source, za, folder, name};
}

int zip_archive_add(zip_archive *archive, const char *name, const void *data, size_t size, const char *comment,
                    int level) {
    const bool executable = executable_next;
    executable_next = false;
    if (!archive || !name || !*name) return 1;
    zip_t *za = archive->zip;
    const size_t len = std::strlen(name);
    zip_int64_t index;
    zip_uint32_t attributes;
    if (name[len - 1] == '/') {
        index = zip_dir_add(za, name, ZIP_FL_ENC_UTF_8);
        attributes = ATTR_FOLDER;
    } else {
        // libzip reads the data only when the archive is written: it gets its own copy.
        void *copy = size ? std::malloc(size) : nullptr;
        if (size && !copy) return 1;
        if (copy) std::memcpy(copy, data, size);
        zip_source_t *source = zip_source_buffer(za, copy, size, 1);
        if (!source) std::free(copy);
        index = source ? zip_file_add(za, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        if (source && index < 0) zip_source_free(source);
        if (index >= 0) zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(level));
        attributes = executable ? ATTR_EXECUTABLE : ATTR_FILE;
    }
    bool ok = index >= 0 &&
              zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, attributes) == 0;
    if (ok && comment && *comment)
        ok = zip_file_set_comment(za, zip_uint64_t(index), comment, zip_uint16_t(std::strlen(comment)), 0) == 0;
    if (!ok && index >= 0) zip_delete(za, zip_uint64_t(index));
    return ok ? 0 : 1;
}

void zip_archive_discard(zip_archive *archive) {
    if (!archive) return;
    if (archive->zip) zip_discard(archive->zip);
    zip_source_free(archive->source);
    delete archive;
}

int zip_archive_close(zip_archive *archive) {
    if (!archive) return 1;
    // libzip removes an archive left without entries; it is written as an empty one instead.
    if (zip_get_num_entries(archive->zip, 0) == 0) {
        const int folder = archive->folder;
        const std::string name = archive->name;
        zip_archive_discard(archive);
        return export_replace_file_at(folder, name.c_str(), EMPTY_ARCHIVE, sizeof EMPTY_ARCHIVE, ARCHIVE_MODE) == 0 ? 0 : 1;
    }
    if (zip_close(archive->zip) != 0) {
        zip_archive_discard(archive);
        return 1;
    }
    archive->zip = nullptr;
    // The written archive, read back out of its source.
    std::vector<unsigned char> bytes;
    zip_source_t *source = archive->source;
    bool ok = zip_source_open(source) == 0;
    if (ok) {
        unsigned char block[65536];
        zip_int64_t got;
        while ((got = zip_source_read(source, block, sizeof block)) > 0)
            bytes.insert(bytes.end(), block, block + got);
        ok = got == 0;
        zip_source_close(source);
    }
    ok = ok && export_replace_file_at(archive->folder, archive->name.c_str(), bytes.data(), bytes.size(),
                                      ARCHIVE_MODE) == 0;
    zip_archive_discard(archive);
    return ok ? 0 : 1;
}

int zip_add_mem_to_archive_file_in_place(int folder, const char *archive, const char *name, const void *data,
                                         size_t size, const char *comment, int level) {
    zip_archive *a = zip_archive_open(folder, archive);
    if (!a) return 1;
    if (zip_archive_add(a, name, data, size, comment, level) != 0) {
        zip_archive_discard(a);
        return 1;
    }
    return zip_archive_close(a);
}
