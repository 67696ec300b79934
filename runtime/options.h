// The player's command-line options and its config.txt keys.
#pragma once

struct vemo_file;

// Parses the player's command-line options into app and pstate.
void process_arguments(int argc, char **argv);
// One config.txt line the framework does not know; returns 0.
int ruma7_load_config(const char *line);
// Writes the player's section of config.txt.
void ruma7_save_config(vemo_file *f);
