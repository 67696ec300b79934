// Zip archives for the binary exporter, written with libzip: one entry added at a time to an
// archive file, which is created when missing and otherwise appended to. Two marks change the
// next add: an executable Unix mode for the next file entry, and a new archive in place of an
// existing one.
#pragma once

#include <cstddef>

// The next file entry gets the mode 0775 (regular file) instead of 0644; cleared by every add.
void mz_set_executable_bit_on_next_file();
// The next add starts a new archive even when the file exists; cleared by that add.
void mz_set_force_create_new_file();
// Adds an entry to the archive file: a name ending in '/' is a folder (no data), mode 0775; any
// other name a file of size bytes, deflated at level (0-9). 0 when the archive was written; 1
// when it could not be opened, the entry refused, or the archive not written.
int zip_add_mem_to_archive_file_in_place(const char *archive, const char *name, const void *data, size_t size,
                                         const char *comment, int level);
