// GUI element pool; the elements themselves come with the GUI code.
#include "framework/gui.h"

void vemo_gui_init() {}
void vemo_gui_exit() {}
void vemo_process_gui() {}
