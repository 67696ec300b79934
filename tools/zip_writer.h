// Zip archives for the binary exporter, written with libzip. An archive is built in memory and
// written whole as one entry of an opened folder, through a temporary beside it: it is never
// written through a symbolic link, and an interrupted write leaves only a temporary that the next
// export removes. Two marks change the next add: an executable Unix mode for the next file entry,
// and a new archive in place of an existing one.
#pragma once

#include <cstddef>

// The next file entry gets the mode 0775 (regular file) instead of 0644; cleared by every add.
void mz_set_executable_bit_on_next_file();
// The next open starts a new archive even when the file exists; cleared by that open.
void mz_set_force_create_new_file();

struct zip_archive;
// The archive name of the opened folder, in memory: a new one when the force-new mark is set or
// no file is there, else the entries of the file there (read without following a symbolic link).
// Null when the file cannot be read as an archive, or when a file there cannot be opened for
// writing. The folder stays open until the close.
zip_archive *zip_archive_open(int folder, const char *name);
// Adds an entry: a name ending in '/' is a folder (no data), mode 0775; any other name a file of
// size bytes (copied), deflated at level (0-9). 0 when added; 1 when refused.
int zip_archive_add(zip_archive *archive, const char *name, const void *data, size_t size, const char *comment,
                    int level);
// Writes the archive whole under its name (an archive without entries as an empty one) and frees
// it. 0 when written; 1 when not, as when the file there cannot be opened for writing (the file
// there, if any, is kept).
int zip_archive_close(zip_archive *archive);
// Frees the archive without writing it.
void zip_archive_discard(zip_archive *archive);

// One entry added to the archive file name of the opened folder: open, add, close. 0 when the
// archive was written, 1 otherwise.
int zip_add_mem_to_archive_file_in_place(int folder, const char *archive, const char *name, const void *data,
                                         size_t size, const char *comment, int level);
