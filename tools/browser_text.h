// Text clean-up of the cart browser's items, and the base name of the player's output files.
#pragma once

// Cleans a cart title in place: trailing blanks removed, A-Z lowered, every character that cannot
// be typed (below 16, and escape) made a blank and every '|' (the list files' separator) a '_'.
void sanitise_title_string(char *title);

// The base name of screenshots, GIFs and audio recordings: the resource file's title ("RUMA-7"
// when it has none) with every character other than letters, digits, '-', '_' and blanks made a
// blank. Shared buffer, valid until the next call.
const char *get_output_file_name_base();
