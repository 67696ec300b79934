// Host services: time, threads, downloads and the desktop opener, the clipboard, the program's
// folders and their listing, the date, and the audio device with its recursive lock.
#pragma once

#include <dirent.h>

#include "framework/file.h"

#include <atomic>
#include <cstdint>
#include <ctime>

struct SDL_Thread;

// The host clock: milliseconds (SDL's tick count) and a sleep, which vemo_get_time and vemo_delay
// go through. Tests put a clock of their own here.
struct vemo_clock_record {
    int (*now)();
    void (*sleep)(int ms);
};
extern vemo_clock_record vemo_clock;
int vemo_get_time();
void vemo_delay(int ms);

// Threads. A record holds the host thread; threads are never joined: destroying a record detaches
// its thread, which runs on to its end. vemo_num_threads counts threads started and not yet
// detached; records are made and destroyed on the main thread only.
using vemo_thread_fn = int (*)(void *data);
struct vemo_thread {
    SDL_Thread *handle; // null when the host could not start it
};
vemo_thread *vemo_create_thread(vemo_thread_fn fn);
vemo_thread *vemo_create_thread_ex(vemo_thread_fn fn, void *data);
void vemo_destroy_thread(vemo_thread *t);
int vemo_num_threads();

// Downloads through the host's wget, started directly (never through a shell) with the address
// after "--", quiet, with a bounded number of tries and the configured timeout. The body goes to
// a temporary file beside path that becomes path only when wget ends with status 0, and a file
// already at path is removed first: path exists afterwards exactly when this download finished.
// Addresses beginning "http://" or "https://" are percent-encoded (capitals made small).
// Result: 1 for an address longer than 256 characters (nothing runs), else 0 whatever wget did.
int vemo_wget(const char *url, const char *path);
// The same, sending the file post_file (null: none) as the request body.
int vemo_wget_ex(const char *url, const char *path, const char *post_file);

// The download ring: vemo_wget_with_callbacks runs a download on a worker thread in the next of
// 256 job slots. The worker calls on_done(path) and sets status 1 when the file arrived, or
// on_fail(path) and status 2 when it did not (an address over 256 characters included); the
// callbacks run on the worker. The sweep, run by the event pump, detaches and frees the thread
// records of finished jobs.
using vemo_wget_callback = void (*)(const char *path);
constexpr int VEMO_WGET_JOBS = 256;
struct vemo_wget_job {
    std::atomic<int> status; // 0 running, 1 done, 2 failed; written once by the worker
    int index;
    vemo_thread *thread; // null once swept
    char url[1024];
    char path[1024];
    vemo_wget_callback on_done, on_fail;
};
extern vemo_wget_job dl_job[VEMO_WGET_JOBS];
extern int dl_job_index;
// 0 when the job started; 1 when the next slot still holds a running job (nothing starts, no
// callback), or the worker thread could not be started (on_fail has been called).
int vemo_wget_with_callbacks(const char *url, const char *path, vemo_wget_callback on_done,
                             vemo_wget_callback on_fail);
void vemo_sweep_wget_job_threads();

// Opens a web address, file or folder with the desktop's xdg-open in the background, started
// directly with the target as its one argument; the child is reaped when it ends. "http:" and
// "https:" addresses are percent-encoded and cut at 1020 characters; a path beginning with '-'
// is given as "./" + path so that it cannot read as an option.
void vemo_launch_html(const char *target);

// The host clipboard. Setting it returns 0, or 1 when the host refused (no video subsystem, for
// one); the text read is a new vemo_malloc copy that the caller frees, empty when there is none.
int vemo_set_clipboard_text(const char *text);
char *vemo_get_clipboard_text();
// Does nothing on this host.
int vemo_set_clipboard_text_preemptive(const char *text = nullptr);
int vemo_has_clipboard_text();
// Puts the file's first 1048576 bytes on the clipboard as text; 1 when it cannot be opened, or
// when the host has no clipboard (errno VEMO_ENOCLIP).
int vemo_load_clipboard_from_file(const char *path);
// Writes the clipboard text to the file; 1 when there is none or the file cannot be written.
int vemo_save_clipboard_to_file(const char *path);

// Folders: each writes at most 1023 characters and a terminating zero into out[1024].
void vemo_prefix_with_appdata_path(const char *name, char *out);
void vemo_prefix_with_program_path(const char *name, char *out);
void vemo_prefix_with_desktop_path(const char *name, char *out);
void vemo_prefix_with_current_path(const char *name, char *out);
// Makes the per-user folder into which vemo_prefix_with_appdata_path leads: the -home folder with
// its missing parents, or .tannerlode/<application title> below HOME (HOME itself is never made).
// Its path goes to folder[1024]; the result is 0 when it is a folder the program can write, else
// the errno that says why not (ENOENT when there is neither -home nor HOME).
int vemo_make_user_folder(char *folder);

// One folder listing. The pattern "*" + suffix keeps names ending in suffix (letter case
// ignored); an entry is also kept only when its mode (stat, links followed) shares a bit with
// mode_mask: -1 everything, 0x4000 folders. "." and ".." are entries like any other.
struct vemo_find_data {
    char path[256];
    char name[256];
    unsigned mode;
    int size;
    unsigned mtime;
    char suffix[256];
    int suffix_len;
    int mode_mask;
    DIR *dir;
};
// 0 when an entry was found (it is in data), 1 when there is none or the folder cannot be read.
int vemo_find_first(const char *folder, const char *pattern, vemo_find_data *data, int mode_mask);
int vemo_find_next(vemo_find_data *data);
// Closes the listing; null is accepted.
void vemo_find_close(vemo_find_data *data);
// Whether vemo_fopen(path, "r") succeeds (host or virtual-disk file).
int vemo_file_exists(const char *path);
// Whether the folder can be listed and holds at least one entry.
int vemo_directory_exists(const char *path);

// The current date and time: local when local is non-zero, else UTC. Returns the fields filled
// (6); the leading field is left alone.
struct vemo_datetime {
    int reserved;
    int year, month, day, hour, minute, second;
};
int vemo_get_datetime(vemo_datetime *record, int local);
// year * 10000 + month * 100 + day of the local date, filling the outputs given; 0 when unknown.
int vemo_get_date(int *year, int *month, int *day);
// "%Y-%m-%d %H:%M:%S" of the local time t into out[32].
void vemo_print_date(time_t t, char *out);

// Opens the audio device at rate and channels (signed 16-bit samples, mix_buffer_size frames a
// buffer) and starts it; nothing when mix_buffer_size is 0 or a device is already open. Returns 0.
int vemo_sound_init_plat(int rate, int channels);
// Pauses and closes the device, so that its callback never runs again. Returns 0.
int vemo_sound_exit_plat();

extern int vemo_sound_inited;
// Depth of the recursive audio lock; the outermost level holds the device, so the callback does
// not run while any level is held. An unlock without a lock is logged and changes nothing.
extern int vemo_audio_is_locked;
void vemo_lock_audio_plat();
void vemo_unlock_audio_plat();
// Holds the recursive audio lock for a scope.
struct vemo_audio_lock_scope {
    vemo_audio_lock_scope() { vemo_lock_audio_plat(); }
    ~vemo_audio_lock_scope() { vemo_unlock_audio_plat(); }
    vemo_audio_lock_scope(const vemo_audio_lock_scope &) = delete;
    vemo_audio_lock_scope &operator=(const vemo_audio_lock_scope &) = delete;
};
// The open audio device (0 while none is open).
extern unsigned int vemo_audio_device;
