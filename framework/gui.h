// GUI elements.
#pragma once

void vemo_gui_init();
void vemo_gui_exit();
void vemo_process_gui();
