// Input: the event pump, keys, mouse and controllers.
#pragma once

void vemo_keys_init();
void vemo_keys_exit();
void vemo_mouse_init();
void vemo_joystick_init();
void vemo_joystick_exit();
int vemo_handle_system_messages();
void vemo_get_mouse(int *x, int *y, int *buttons);
int vemo_app_active();
