// The door to standard output and standard error: every line the player writes to either goes
// through it. A pipe or FIFO there is written through a handle of the player's own that never
// blocks, and a full one is waited on only until a stop signal; anything else (a terminal, a
// file, a socket, another user's pipe, which the player may not open) through the descriptor
// itself, where a stop signal ends a write that waits (its handler has no SA_RESTART).
// After a stop a write that would wait is not begun. The first write to a stream that fails (a
// reader gone, a stop while it is full, any error) is said in the log, and nothing more is written
// there this run; a line for standard error that is given up is kept in the log instead. Called
// on the main thread, as the log is.
#pragma once

#include <cstddef>

// Opens /dev/null at each of descriptors 0-2 that is closed, so that no file opened later takes
// the place of a standard stream (log.txt as standard output would take every printed line).
// First thing at start.
void vemo_standard_streams_open();
// Writes text whole; false when it was given up (then and for every later write to the stream).
bool vemo_write_stdout(const char *text, size_t size);
bool vemo_write_stderr(const char *text, size_t size);
// printf-style lines through the same door.
void vemo_printf_stdout(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vemo_printf_stderr(const char *format, ...) __attribute__((format(printf, 1, 2)));
