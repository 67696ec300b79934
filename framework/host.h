// Host services: time, folders, the audio device and its lock.
#pragma once

int vemo_get_time();
void vemo_delay(int ms);

void vemo_prefix_with_appdata_path(const char *name, char *out);
void vemo_prefix_with_program_path(const char *name, char *out);
void vemo_prefix_with_desktop_path(const char *name, char *out);
void vemo_prefix_with_current_path(const char *name, char *out);
int vemo_mkdir(const char *path);
int vemo_remove(const char *path);

// The host clipboard. Setting it returns 0, or 1 when the host refused (no video subsystem, for
// one); the text read is a new vemo_malloc copy that the caller frees, empty when there is none.
int vemo_set_clipboard_text(const char *text);
char *vemo_get_clipboard_text();

extern int vemo_sound_inited;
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
