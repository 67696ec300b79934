// Resolving an include line's file: the name it gives, and the code text of that file. No path
// of the player reaches these (include lines are refused, cart/include.h).
//
// A name beginning with '/' lies in the console's root folder, any other in the folder of the
// working cart's file. Names are checked as the cart file functions check theirs: no control
// characters, no ".." component, and never a place outside their folder, through a symbolic
// link either; only regular files are read.
#pragma once

struct vemo_file;

// From an include argument ("name" or "name:tab", tab in hexadecimal), trimmed: the host path
// (path_out, 1024 bytes), the tab (-1 when none given) and the display name (name_out, 256
// bytes: the argument's first 255 characters). 1 when the name is allowed; 0, path_out empty,
// when it is refused.
int get_include_filename(const char *argument, char *path_out, int *tab_out, char *name_out);
// The code text the file gives, with a newline added, in a new memory buffer (size: the text's
// length; a zero follows it): for a cart, its code tabs one after another (tab -1) or tab `tab`
// alone; for any other file, its text read as a plain script file. Null when the file cannot be
// read, or when the cart has no such tab ("could not find tab %d" is printed in colour 6).
vemo_file *load_included_text(const char *path, int tab);
