// Refusal of include lines in cart code: the code is copied through line by line, and the first
// line that asks to include another file ("#include " after optional blanks and tabs) fails the
// copy with a message. No include is ever resolved, so no include record is ever filled.
#pragma once

#include <cstddef>

// Include records that were filled by the last flattening: always 0.
extern int num_includes;

// Copies the code into out (zero-terminated, at most out_capacity bytes with the zero; what does
// not fit is dropped). Stops after 0x10000 lines. 0 on success; 1 at an include line, after
// printing "can not #include" in colour 6.
int ruma7_flatten_includes(const char *code, char *out, size_t out_capacity);

// num_includes.
int last_included_files();
// The first code line, last code line and file name of include record n: 0, 0 and null when n is
// not below num_includes.
int included_start(int n);
int included_end(int n);
const char *included_name(int n);

// Code tabs: tab 0 is the code up to the first "\n-->8\n", tab i the text after the i-th such
// separator up to the next one or the end. The start of tab n within code and its length, or
// null when the code has fewer tabs (or n is negative).
const char *find_tab_content(const char *code, int n, int *length_out);
