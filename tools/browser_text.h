// The base name of the player's output files; the title clean-up itself lives with the cart.
#pragma once

#include "cart/title.h" // sanitise_title_string

// The base name of screenshots, GIFs and audio recordings: the resource file's title ("RUMA-7"
// when it has none) with every character other than letters, digits, '-', '_' and blanks made a
// blank. Shared buffer, valid until the next call.
const char *get_output_file_name_base();
