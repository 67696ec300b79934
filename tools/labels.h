// Cart labels cut out of cart files.
#pragma once

struct ruma7_cart;
struct vemo_bitmap;

// The label of a cart file: a new 128x128 8-bit bitmap of console colours (0-15 and 128-143)
// owned by the caller, or null. A path containing ".png" (any case) is read as a PNG cart's
// 160x205 picture, whose label area at (16, 24) is converted through the current palette
// (vemo_palette; none: null); any other path as a text cart, whose label is copied. Null for no
// or an empty path, a picture of another size, a text cart without label or an unreadable file.
vemo_bitmap *create_label_from_file(const char *path);

// Gives the cart the label of its file when the file has one, replacing any label it had; the
// cart storage's label_from_file service.
void attach_label_from_file(ruma7_cart *cart, const char *path);
