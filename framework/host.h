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

extern int vemo_sound_inited;
extern int vemo_audio_is_locked;
void vemo_lock_audio_plat();
void vemo_unlock_audio_plat();
// The open audio device (0 while none is open).
extern unsigned int vemo_audio_device;
