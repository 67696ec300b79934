// The boot sequence: the console's start-up picture and sound, then the head cart of data.pod.
#pragma once

// boot_init restarts the sequence, move_boot runs the step of the frame counter,
// boot_embedded_cart loads and mounts the carts of data.pod and asks for the head cart's run.
void boot_init();
void move_boot();
void boot_embedded_cart();
