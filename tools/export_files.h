// The files the binary exporter writes into opened folders. A file is replaced through a
// temporary and a rename, which asks only the folder's permission: a file there that may not be
// written (read-only, on a read-only mount) would be swapped for a new one all the same. So a
// file that is there is first opened for writing, as a write in place would open it, and kept
// as it is when that is refused.
#pragma once

#include <cstddef>

// False when name is there in the opened folder and cannot be opened for writing (no permission,
// a read-only file system, a symbolic link, a folder); true when it can be, or nothing is there.
bool export_may_write_at(int folder, const char *name);
// vemo_replace_file_at (the file written whole with exactly mode) when export_may_write_at allows
// it: 0 when written, 1 when not (the file there kept).
int export_replace_file_at(int folder, const char *name, const void *data, size_t size, unsigned mode);
