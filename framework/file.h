// File handles over host files, memory buffers and the virtual disk; little-endian values,
// line reading, LZ4 blocks, and the path and file-name rules.
#pragma once

#include <cstdint>
#include <cstdio>

#include "framework/mem.h"

enum : int32_t { VEMO_FILE_HOST = 0, VEMO_FILE_MEMORY = 1 };

struct vemo_file {
    int32_t kind;     // VEMO_FILE_HOST or VEMO_FILE_MEMORY
    int32_t vdisk;    // 1 for a virtual-disk file
    FILE *stream;     // host handle
    uint8_t *data;    // memory handle bytes
    int32_t size;     // valid bytes of a memory handle
    int32_t pos;      // read/write position of a memory handle
    char name[64];    // virtual-disk or pod file item name
    int32_t capacity; // bytes allocated for data; 0 marks a fixed handle that never grows
};

// Handles. A mode that writes ('w', 'a' or '+') opens the host file through vemo_open_output.
vemo_file *vemo_fopen(const char *path, const char *mode);
// A fixed handle over the caller's bytes. Reads, seeks and writes stay within those bytes.
vemo_file *vemo_fopen_memory(void *bytes, int length);
// 0; -1 when a host stream could not be closed whole (what it buffered was not all written); 1
// for a virtual-disk file, which stays untouched.
int vemo_fclose(vemo_file *h);
int vemo_fread(void *dst, int item_size, int count, vemo_file *h);
int vemo_fwrite(const void *src, int item_size, int count, vemo_file *h);
int vemo_feof(vemo_file *h);
// Moves from the start, the current position or the end (SEEK_SET, SEEK_CUR, SEEK_END) as C fseek
// does: 0, or -1 for another whence, a null handle or a failed host seek. A memory handle's
// position is kept within 0 and its end (a growable handle's may pass the end).
int vemo_fseek(vemo_file *h, int offset, int whence);
int vemo_fgetc(vemo_file *h);
char *vemo_fgets(char *buf, int size, vemo_file *h);
// One line without its line end (LF, CR or CR LF); null at the end.
char *vemo_fgets_sensitive(char *buf, int size, vemo_file *h);
int vemo_fprintf_1d(vemo_file *h, const char *format, int a);
int vemo_fprintf_4x(vemo_file *h, const char *format, int a, int b, int c, int d);
int vemo_fprintf_1s(vemo_file *h, const char *format, const char *text);

// Grows a growable memory handle to hold need bytes (capacity becomes 2 x need, new bytes
// zeroed). False, and nothing changed, when need passes VEMO_BUFFER_MAX_NEED.
bool vemo_buffer_grow(vemo_file *buf, int64_t need);

// A host handle over a stream that cannot tell its size (a pipe, a FIFO, a terminal) gives
// readers no end to check a claimed size against. This reads what such a stream still holds, at
// most limit bytes, and turns the handle into a memory handle that owns them, so that readers see
// the real end. Any other handle is left as it is. 0 when done (or nothing to do); 1 when the
// stream held more than limit bytes: the first limit bytes are kept and the handle stands at their
// end, so that nothing more is read from it.
int vemo_fbuffer_stream(vemo_file *h, int64_t limit);

// Output files opened by name, never blocking: a name that is there as anything but a regular
// file (a FIFO, a device, a socket, a folder) is refused before it is opened for good or
// truncated, with errno EISDIR for a folder and ENXIO otherwise. A symbolic link is followed.
// flags are open(2)'s (O_WRONLY or O_RDWR with O_CREAT, O_TRUNC, O_APPEND, O_EXCL); the
// descriptor is close-on-exec. -1 when refused or failed.
int vemo_open_output_fd(const char *path, int flags, unsigned mode);
// The same as a stream for an fopen mode that writes ("w", "a", "r+", "w+", "a+", with 'b' or
// 'x' as fopen takes them); new files get 0666 less the umask. Null when refused or failed (errno
// EINVAL for a mode that only reads).
FILE *vemo_open_output(const char *path, const char *mode);

// Whole files and blocks
vemo_file *vemo_load_file(const char *path);
// The regular file name (no '/') of an opened folder, read without following a symbolic link: a
// new memory buffer, or null.
vemo_file *vemo_load_file_at(int folder, const char *name);
int vemo_copy_file(const char *source, const char *destination);
int vemo_fwrite_lz4(const void *src, int length, vemo_file *h);
int vemo_fread_lz4(void *dst, int capacity, vemo_file *h);

// Little-endian values
int8_t vemo_fread_int8(vemo_file *h);
uint8_t vemo_fread_uint8(vemo_file *h);
int16_t vemo_fread_int16(vemo_file *h);
uint16_t vemo_fread_uint16(vemo_file *h);
int32_t vemo_fread_int32(vemo_file *h);
uint32_t vemo_fread_uint32(vemo_file *h);
float vemo_fread_float(vemo_file *h);
void vemo_fwrite_int8(int8_t v, vemo_file *h);
void vemo_fwrite_uint8(uint8_t v, vemo_file *h);
void vemo_fwrite_int16(int16_t v, vemo_file *h);
void vemo_fwrite_uint16(uint16_t v, vemo_file *h);
void vemo_fwrite_int32(int32_t v, vemo_file *h);
void vemo_fwrite_uint32(uint32_t v, vemo_file *h);
void vemo_fwrite_float(float v, vemo_file *h);
void vemo_fread_int16s(int16_t *dst, int n, vemo_file *h);
void vemo_fwrite_int16s(const int16_t *src, int n, vemo_file *h);
void vemo_fread_int32s(int32_t *dst, int n, vemo_file *h);
void vemo_fwrite_int32s(const int32_t *src, int n, vemo_file *h);
inline int16_t vemo_fix_int16(int16_t v) { return v; }
inline uint16_t vemo_fix_uint16(uint16_t v) { return v; }
inline int32_t vemo_fix_int32(int32_t v) { return v; }
inline uint32_t vemo_fix_uint32(uint32_t v) { return v; }

// The virtual disk: named in-memory files that live for the whole run.
constexpr int VDISK_MAX_FILES = 512;
extern vemo_file *vdisk_file[VDISK_MAX_FILES];
extern int vdisk_files;
vemo_file *vemo_fopen_vdisk(const char *path, const char *mode);
int vdisk_file_owned(const vemo_file *h);
// Releases every virtual-disk file and empties the table (for tests).
void vemo_vdisk_reset();

// Paths and names. Output buffers hold 1024 bytes; results are cut at 1023 characters.
char *vemo_fix_backslashes(char *text);
char *vemo_fix_path_string(const char *path, char *out);
void vemo_get_filename_extension(const char *path, char *out);
void vemo_split_filename_ex(const char *path, char *dir, char *name, char *ext, int double_ext);
void vemo_split_filename(const char *path, char *dir, char *name, char *ext);
const char *vemo_get_filename_without_path(const char *path);
char *vemo_get_path_without_filename(const char *path);
void vemo_resolve_filename(const char *path, char *out);
void vemo_unroll_filename(const char *path, char *out);
int vemo_is_legal_filename(const char *path);

// Files written whole. A file the player rewrites goes to "<path>.ruma7-<pid>.tmp" in its own
// folder first and takes the name only when every byte is on the disk, so a failed write (a full
// disk, a size limit) leaves the old file as it was. The mark ".ruma7-" tells the player's
// temporaries from a user's files that merely end in ".<digits>.tmp".
// The temporary name of path (false when it does not fit in capacity).
bool vemo_temporary_name(const char *path, char *out, size_t capacity);
// Writes size bytes of data as the file path through its temporary. 0 when done; 1 when the write
// failed (logged, the old file kept). A new file gets the mode every new file gets (0666 less the
// umask); a replaced one keeps its own, as a file written in place would.
int vemo_replace_file(const char *path, const void *data, size_t size);
// Gives the temporary the permission bits of the file at path, when there is one (else leaves it
// as made): for writers that replace a file through a temporary of their own.
void vemo_keep_file_mode(const char *path, const char *temp);
// Removes what earlier runs left of their temporaries in folder (not its sub-folders): regular
// files named "<name>.ruma7-<pid>.tmp" whose process is gone, is this one, or that are more than
// an hour old. Any other name is left alone. Returns how many were removed.
int vemo_remove_stale_temporaries(const char *folder);
// The same inside a folder opened as a descriptor, for writers that must not follow a symbolic
// link anywhere below the folder they opened. vemo_replace_file_at writes name (one entry of the
// folder, no '/') with exactly mode; a name that is there as anything but a regular file (a
// symbolic link, a folder) is refused, and a link at the temporary's name is removed, never
// written through. 0 when done, 1 otherwise (logged).
int vemo_replace_file_at(int folder, const char *name, const void *data, size_t size, unsigned mode);
int vemo_remove_stale_temporaries_at(int folder);
// A descriptor of the folder name inside the opened folder (made first, mode 0755, when make is
// set and it is missing); -1 when it cannot be opened or is a symbolic link.
int vemo_open_folder_at(int folder, const char *name, bool make);
// True when the host path, with every symbolic link in the part that exists followed, is folder
// itself or lies inside it (folder resolved the same way). A link that leads nowhere counts as
// outside. A folder that does not exist holds nothing a link could lead from: true.
bool vemo_path_stays_inside(const char *path, const char *folder);
