// The player: its start-up, frame and shutdown entry points, and the services it gives the layers
// below it.
#pragma once

void vemo_main_init(int argc, char **argv);
void vemo_main_update();
void vemo_main_draw();
void vemo_main_exit();

// Installs what the framework, the script engine, the console hardware and the cart record ask
// of the layers above them, one record each. The program calls it once, before vemo_main.
void ruma7_install_services();
