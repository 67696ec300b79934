// The door to the disk (every host file and folder the programs open, make, rename or remove),
// file handles over host files, memory buffers and the virtual disk; little-endian values, line
// reading, LZ4 blocks, and the path and file-name rules.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <functional>

#include "framework/mem.h"

enum : int32_t { VEMO_FILE_HOST = 0, VEMO_FILE_MEMORY = 1 };

struct vemo_pending;

struct vemo_file {
    int32_t kind;     // VEMO_FILE_HOST or VEMO_FILE_MEMORY
    int32_t vdisk;    // 1 for a virtual-disk file
    FILE *stream;     // host handle
    uint8_t *data;    // memory handle bytes
    int32_t size;     // valid bytes of a memory handle
    int32_t pos;      // read/write position of a memory handle
    char name[64];    // virtual-disk or pod file item name
    int32_t capacity; // bytes allocated for data; 0 marks a fixed handle that never grows
    vemo_pending *pending; // a host file written whole: its temporary, renamed by vemo_fclose
    int32_t failed;        // 1 once a write to the host stream came up short
    int32_t error;         // that write's errno, the reason its close gives
};

// Handles. Reading ('r' without '+') opens a regular file only (vemo_open_input), or the bytes
// of an input the user named (vemo_name_input), and falls back to the virtual disk. 'w' writes
// the file whole through its temporary (vemo_pending_begin): vemo_fclose puts it in place, and
// a failed write or close leaves the old file as it was. 'a' and '+' modes write in place
// through vemo_open_output.
vemo_file *vemo_fopen(const char *path, const char *mode);
// A fixed handle over the caller's bytes. Reads, seeks and writes stay within those bytes.
vemo_file *vemo_fopen_memory(void *bytes, int length);
// 0; -1 when a host stream could not be closed whole (a write came up short, what it buffered
// was not all written, or a file written whole could not be put in place), with errno the reason
// (after a short write, that write's own); 1 for a virtual-disk file, which stays untouched.
int vemo_fclose(vemo_file *h);
// Closes a handle without putting a file written whole in place: its temporary is removed and
// the old file stays. Any other handle is closed as vemo_fclose closes it.
void vemo_fdiscard(vemo_file *h);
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

// ---- The door to the disk ----------------------------------------------------------------
// Every host file the player and its tools open, make, rename or remove goes through the
// functions of this header. Its rules: an open never waits (a FIFO, socket, device or folder at a
// name the program reads or writes on its own is refused, as a file that cannot be read or
// written); a file written whole goes through a marked temporary beside it and replaces the old
// one only when every byte is on the disk; a file's own name that is a reserved device name
// ("nul", "con.rk", vemo_is_legal_filename), or a link there that leads to one, is refused for
// every open and write, with errno VEMO_ERESERVED; a failure is returned, never hidden, and never
// said: its caller says it once, in its own words.

// Inputs: a regular file (a symbolic link followed), opened without waiting. Anything else at
// the name is refused with errno EISDIR for a folder and ENXIO otherwise. -1 / null when refused
// or failed.
int vemo_open_input_fd(const char *path);
FILE *vemo_open_input(const char *path);
// False when something other than a regular file is at path on the host (a missing name may
// still be a virtual-disk file), unless it is the input the user named, read as a stream
// (vemo_is_named_stream).
bool vemo_may_read(const char *path);
// True when a and b name one file: the same text, or names that lead (links followed) to the same
// file on the same device, however they are spelled.
bool vemo_same_file(const char *a, const char *b);
// The user named path on the command line as an input (the cart): it may be a pipe or a FIFO.
// When the first look at it finds one, its first open reads it whole, waiting for a writer if it
// must (a stop signal ends the program there); every open of it gives those bytes. Anything else
// found there at that first look (a regular file, a device) is opened as at any other name for
// the rest of the run: a FIFO or a link to a device put there later is refused, never waited on.
// A stream that holds more than VEMO_NAMED_INPUT_MAX bytes does not open (errno EFBIG, and a line
// in the log at its first open). One name; null forgets it.
constexpr int64_t VEMO_NAMED_INPUT_MAX = 64 << 20;
void vemo_name_input(const char *path);
// True when path is the named input and the first look found a pipe or a FIFO: read once, whole, so
// that what it held (or why it could not be read) comes from vemo_fopen, never from a new open.
bool vemo_is_named_stream(const char *path);
// A stream over an input the user named (the -i option), opened as the user gave it: a FIFO
// waits for its writer, and a stop signal ends the program while it waits.
FILE *vemo_open_named_stream(const char *path);
// A small file the program keeps for itself (settings, mappings, lists, records), read whole
// with a bound: opened as vemo_open_input_fd opens an input, and refused when it holds more than
// limit bytes (at most VEMO_SMALL_FILE_MAX), before it is read or when it grows past limit while
// it is read (errno EFBIG). A new memory buffer standing at its first byte, or null with errno;
// saying why a file was not read is the caller's, once, in its own words.
constexpr int64_t VEMO_SMALL_FILE_MAX = 64 << 20;
vemo_file *vemo_load_small_file(const char *path, int64_t limit);

// Files read, then written back. A file the program reads and later writes back whole (its
// settings, its records, a cart's data) is written only over what it read. Nothing at the name
// (ENOENT) lets the file be made; a file there that could not be read whole (over its limit, not
// readable by this user, not in its form, of a later version) is left as it is for the whole run,
// and so is one that changed on disk since it was read or last written.
enum class vemo_found : int8_t { nothing, read, unreadable };
// What a read of path that failed with error found: nothing only for ENOENT with no name at all
// there (a link that leads nowhere is something), ENOTDIR (a folder on the way is a file), or
// VEMO_ERESERVED with no name there; otherwise a file that could not be read. reason, when given,
// is set to why in a person's words: VEMO_EDANGLING for a link that leads nowhere, error
// otherwise.
vemo_found vemo_found_after_failure(const char *path, int error, int *reason = nullptr);
// Reasons beside errno's that a file is left as it is or could not be written; vemo_strerror
// gives their words, and strerror's for an errno. VEMO_ECODE: a cart's code (not its file) is over
// the limit of its form; VEMO_EMETA: its meta sections are over their count or byte limit;
// VEMO_ENOCLIP: the name asks for the clipboard, and there is none; VEMO_EFORM: the form a cart
// file is written in cannot hold all of the cart (meta data, a change mask, a label);
// VEMO_EINCLUDE: the code holds an include line, which a form that stores resolved code cannot take; VEMO_ETARGETS: a
// program wrote to more files than a minute allows it; VEMO_EDANGLING: a symbolic link at the name
// (or on the way to it) leads nowhere, so nothing there could be read; VEMO_ETEXT: a cart's text
// holds a NUL byte or a character cut short, which its reader left out. What a cart file holds other
// than as its record gives it back, so that a write-back over it that would rewrite those bytes is
// refused: VEMO_EGLYPH, text the console has no glyph for (bytes its character conversion does not
// give back as read); VEMO_EDIGITS, a data row with other characters than its digits; VEMO_EPLACE,
// lines the text form gives no place. VEMO_ENOVERSION: a text cart without its version line, read
// as the earliest version. VEMO_EKEPT: a write back over a file would not give one of its lines
// back as it was. VEMO_EWIDE: a plain script in UTF-16 or UTF-32, which a text cart cannot hold as
// read. VEMO_ERESERVED: the file's own name is one reserved for a device. VEMO_EREREAD: the text a
// write back would put in place of a file does not read back as the cart. VEMO_EADDED: the code of
// a cart of an earlier version holds what the load adds to it, which a file made version 43 would
// keep as its own code.
enum : int {
    VEMO_ECHANGED = 0x10000,
    VEMO_ENOTCART,
    VEMO_ELATER,
    VEMO_ECODE,
    VEMO_EMETA,
    VEMO_ENOCLIP,
    VEMO_EFORM,
    VEMO_EINCLUDE,
    VEMO_ETARGETS,
    VEMO_EDANGLING,
    VEMO_ETEXT,
    VEMO_EGLYPH,
    VEMO_EDIGITS,
    VEMO_EPLACE,
    VEMO_ENOVERSION,
    VEMO_EKEPT,
    VEMO_EWIDE,
    VEMO_ERESERVED,
    VEMO_EREREAD,
    VEMO_EADDED
};
const char *vemo_strerror(int error);
struct vemo_kept_file {
    char path[1024];
    int64_t limit;     // the most bytes it is read with
    vemo_found found;  // unreadable also once it changed on disk
    int error;         // why it is left as it is (an errno or a VEMO_E reason); 0 otherwise
    char sha1[41];     // of the bytes read or last written; empty while nothing is there
    bool said;         // said by the first of two places that may say it (config.txt's start)
};
// The verb of what failed, for the words that say a kept file was not written: true ("could not
// read") for one left as it is because it could not be read (at the start, or when looked at again
// before a write: over its limit, not readable by this user, not in its form, a later version, a
// folder, a link that leads nowhere); false ("could not write") for one that changed on disk or
// was made since it was read, and for a write that failed.
bool vemo_kept_read_failed(const vemo_kept_file *k);
// Reads path whole within limit (vemo_load_small_file), noting in k what was found: a new memory
// buffer standing at the first byte; or null with errno (ENOENT for nothing there). Saying that a
// file is left as it is falls to the caller, with its own words.
vemo_file *vemo_kept_load(vemo_kept_file *k, const char *path, int64_t limit);
// True when the file may be written now: nothing was there or it was read, and it is so still
// (read again and compared); a file removed since may be written again. False with errno the
// reason otherwise (VEMO_ECHANGED for a change, which holds for the rest of the run).
bool vemo_kept_may_write(vemo_kept_file *k);
// Writes the file whole and takes what it wrote as what the file holds: refused at once when the
// file is known unreadable, or when vemo_kept_may_write finds it so or changed; then written
// through vemo_replace_checked, which replaces only the file last read or written (or makes the
// file where nothing is): one changed however late, even while the new bytes were written, is put
// back and left as it is (VEMO_ECHANGED), but on a file system that cannot exchange two names,
// where one put there just before the rename is replaced (vemo_replace_checked). 0 when written;
// 1 with errno the reason (the temporary removed, the file as it was).
int vemo_kept_replace(vemo_kept_file *k, const void *data, size_t size);

// A write past the process's file size limit fails with EFBIG, as one to a full disk fails, and
// is reported like it, instead of ending the program with SIGXFSZ. The player and every tool call
// this first.
void vemo_ignore_file_size_signal();

// A file written whole: the target (the name, or where a symbolic link at it leads, so that the
// link stays a link) and its temporary "<target>.ruma7-<pid>.tmp" beside it, open as fd.
// Refused (-1, errno set, nothing made) when the name is too long, when a FIFO, socket, device or
// folder is there, or when the file there may not be written by this user. The temporary gets
// the old file's permission bits (a new file: 0666 less the umask).
struct vemo_pending {
    char target[1024];
    char temp[1100];
    int fd;
    bool existed; // a file was at target before
    int folder;   // what target and temp are relative to: AT_FDCWD, or an opened folder
    FILE *stream; // a stream over fd, which its close closes; null when fd is written directly
};
int vemo_pending_begin(vemo_pending *p, const char *path);
// Begins the file path (vemo_pending_begin) and writes size bytes of data to its temporary,
// synced and closed: 0 with every byte on the disk and the old file still in place (finished or
// removed next); 1 when refused or failed (errno the reason, no temporary left).
int vemo_pending_write(vemo_pending *p, const char *path, const void *data, size_t size);
// Puts the temporary in place when ok: the stream flushed, fd synced and closed (unless
// vemo_pending_write did so), the temporary renamed, every step checked. Otherwise, or when any
// step fails, removes it and leaves the old file. 0 when the file is in place; 1 when not
// (errno is the reason, the caller's own when ok was false).
int vemo_pending_finish(vemo_pending *p, bool ok);
// Removes the temporary and leaves the old file, without a word (the caller says why); errno
// stays.
void vemo_pending_remove(vemo_pending *p);
// Writes all bytes to a descriptor, going on after interruptions; false on a short write.
bool vemo_write_all(int fd, const void *data, size_t size);
// The longest folder path the player keeps files in, from the -home and -desktop options or
// HOME: the 1024-character path buffers keep room for the names below it. A longer one is
// refused at start, never cut.
constexpr size_t VEMO_FOLDER_MAX = 767;
// Proves a folder writable with a real write: a marked temporary of its own (never a name a
// user's file may hold) written, synced and removed. 0, or the errno of the step that failed.
int vemo_prove_folder(const char *folder);
// A new empty file made exclusively (never through a link), for a writer outside the program (a
// download) to fill: its descriptor, or -1.
int vemo_create_new_file(const char *path);
// How a whole temporary takes its name: over whatever file is there, or only where nothing is
// (taken atomically: a file that appeared meanwhile is never replaced).
enum class vemo_place { replacing, only_new };
// Syncs the file temp that such a writer (or a writer of whole files, at a marked temporary
// name) filled and gives it the name path: 0, or -1 (errno) with temp left for the caller to
// remove or to put at another name (only_new: EEXIST when something is at path).
int vemo_put_in_place(const char *temp, const char *path, vemo_place how = vemo_place::replacing);
// A file written whole over the file that was read there: the name is replaced only when what
// is at it at that moment is what the caller expects. The new bytes go to the temporary
// (vemo_pending_write), which is then exchanged with what is at the name in one step
// (renameat2 RENAME_EXCHANGE), and what came out is moved at once beside the name as
// "<name>.ruma7-<pid>.kept" (a name no clean-up of temporaries takes) and compared with the bytes
// read (as they are, or by their SHA-1): the file read goes; any other regular file is handed to keep, which copies it
// where it is to stay and returns true, and then goes; anything else (a folder, a link, a FIFO),
// or a file without keep or when keep returns false (errno its reason), is put back at the name
// (exchanged again) and the write refused, errno VEMO_ECHANGED. Nothing is ever removed that is not
// the file read, one kept, or the new file: when yet another file came to the name while one was
// put back, or the putting back failed, it stays aside under that name, said in the log. Where nothing was read (vemo_expect::nothing), or the file read
// is no longer there, the new file takes the name only where nothing is (RENAME_NOREPLACE); a file
// made there meanwhile is refused, or with keep exchanged out and kept. vemo_expect::anything
// replaces whatever is there (a file the user named to be written over). On a file system that
// cannot exchange, what is at the name is compared just before a plain rename, and a file put
// there between the two is replaced. 0 when the new file is in place; 1 with errno the reason, the
// temporary removed and what was at the name as it was.
enum class vemo_expect : int8_t { anything, nothing, read };
struct vemo_expected {
    vemo_expect what = vemo_expect::anything;
    char sha1[41] = "";          // of the bytes read, for vemo_expect::read
    const void *bytes = nullptr; // or the bytes read themselves, compared as they are (then sha1 is
    size_t size = 0;             // not needed): the caller keeps them for the call
};
// Keeps a file that is to be replaced although it is not the one read: its name now (beside the
// file's own); true when it is kept elsewhere, so that it may go.
using vemo_keep_fn = std::function<bool(const char *displaced)>;
int vemo_replace_checked(const char *path, const void *data, size_t size, const vemo_expected &expected,
                         const vemo_keep_fn &keep = {});
// For tests: called by vemo_replace_checked (and so vemo_kept_replace) with the path once the new
// bytes are on the disk, just before the name is taken; and the renameat2 the door calls (a test
// makes it fail with EINVAL, as a file system that cannot exchange does). Null / ::renameat2 but in
// tests.
extern void (*vemo_before_replace)(const char *path);
extern int (*vemo_renameat2)(int, const char *, int, const char *, unsigned);
// Folders and names: 0, or -1 with errno.
int vemo_mkdir(const char *path);  // a folder, mode 0755 less the umask
int vemo_remove(const char *path); // a file, or an empty folder
// A descriptor of an existing folder (for listing or *_at calls); -1 when it is none.
int vemo_open_folder(const char *path);
// An existing folder opened for listing (closedir ends it); null when it is none.
DIR *vemo_open_listing(const char *path);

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
// Copies the regular file source whole to destination (written whole). 0 when done; 1 when source
// cannot be read whole; 2 when destination cannot be written; 3 when source holds more than limit
// bytes (a negative limit: no limit).
int vemo_copy_file(const char *source, const char *destination, int64_t limit = -1);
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
// The file's own name: what follows the last '/' or '\\' of path (path itself when neither is
// there).
const char *vemo_get_filename_without_path(const char *path);
char *vemo_get_path_without_filename(const char *path);
void vemo_resolve_filename(const char *path, char *out);
void vemo_unroll_filename(const char *path, char *out);
// False when the file's own name, its last one or two extensions aside ("con.rk.png"), is one
// reserved for a device in any case: CON, PRN, AUX, NUL, COM0-COM9 and LPT0-LPT9.
int vemo_is_legal_filename(const char *path);
// True, errno VEMO_ERESERVED, when vemo_is_legal_filename refuses path, or a name that a symbolic
// link at path leads to (the chain followed): the door's opens and writes ask it first.
bool vemo_refuse_reserved_name(const char *path);
// True when the file's own name (vemo_get_filename_without_path) holds part, in any case of its
// ASCII letters unless exact_case is set. What a file is (a cart's form, an extension, a marker
// such as "@clip") is read from its own name, never from the folders it lies in.
bool vemo_name_has(const char *path, const char *part, bool exact_case = false);
// True when path is folder itself or lies inside it, compared by whole components as written (no
// link followed, nothing resolved: give both in one form, vemo_resolve_filename for paths that
// may be relative): "/a/bbs" and "/a/bbs/x.rk" lie in "/a/bbs/", "/a/bbsx/y.rk" and "/b/a/bbs/x"
// do not. Separators that end folder do not count; an empty folder holds nothing. below, when
// given (1024 bytes), receives the part of path under folder ("" for folder itself, "sub/x.rk").
bool vemo_path_inside(const char *path, const char *folder, char *below = nullptr);

// Files written whole. A file the player rewrites goes to "<path>.ruma7-<pid>.tmp" in its own
// folder first and takes the name only when every byte is on the disk, so a failed write (a full
// disk, a size limit) leaves the old file as it was. The mark ".ruma7-" tells the player's
// temporaries from a user's files that merely end in ".<digits>.tmp".
// The temporary name of path (false when it does not fit in capacity).
bool vemo_temporary_name(const char *path, char *out, size_t capacity);
// Writes size bytes of data as the file path whole (vemo_pending_begin and _finish). 0 when
// done; 1 when refused or failed (errno the reason, the old file as it was).
int vemo_replace_file(const char *path, const void *data, size_t size);
// Removes what earlier runs left of their temporaries in folder (not its sub-folders): regular
// files named "<name>.ruma7-<pid>.tmp" whose process is gone or more than an hour old, or of this
// process's id but older than this process (an earlier process that had the same id). Any other
// name is left alone. Returns how many were removed.
int vemo_remove_stale_temporaries(const char *folder);
// The same inside a folder opened as a descriptor, for writers that must not follow a symbolic
// link anywhere below the folder they opened. vemo_replace_file_at writes name (one entry of the
// folder, no '/') with exactly mode; a name that is there as anything but a regular file (a
// symbolic link, a folder) is refused (errno EISDIR for a folder, ENXIO otherwise), and a link at
// the temporary's name is removed, never written through. 0 when done, 1 otherwise with errno the
// reason.
int vemo_replace_file_at(int folder, const char *name, const void *data, size_t size, unsigned mode);
int vemo_remove_stale_temporaries_at(int folder);
// A descriptor of the folder name inside the opened folder (made first, mode 0755, when make is
// set and it is missing); -1 when it cannot be opened or is a symbolic link.
int vemo_open_folder_at(int folder, const char *name, bool make);
// True when the host path, with every symbolic link in the part that exists followed, is folder
// itself or lies inside it (folder resolved the same way). A link that leads nowhere counts as
// outside. A folder that does not exist holds nothing a link could lead from: true. False with
// errno the reason: VEMO_EDANGLING for a link that leads nowhere, ELOOP for a loop of links, EPERM
// for a path that leads out of the folder.
bool vemo_path_stays_inside(const char *path, const char *folder);
// True when name (one entry of the opened folder, no '/') is there and this user may open it for
// writing: asked with an open that follows no link, truncates nothing and never waits. False
// otherwise, with errno (ENOENT when nothing is there).
bool vemo_may_write_at(int folder, const char *name);
