// Cart labels cut out of cart files.
#pragma once

struct ruma7_cart;
struct vemo_bitmap;

// The label of a PNG cart's 160x205 picture: its label area at (16, 24) converted through the
// current palette (vemo_palette) into a new 128x128 8-bit bitmap of console colours (0-15 and
// 128-143) owned by the caller. Null without a palette or for no picture of that size.
vemo_bitmap *create_label_from_picture(const vemo_bitmap *picture);

// The label of a cart file, told by its bytes as the load chain tells it, whatever its name: a
// PNG cart's cut from its picture as above, a text cart's copied. Null for no or an empty path,
// a picture of another size, a text cart without label or an unreadable file.
vemo_bitmap *create_label_from_file(const char *path);

// Gives the cart the label cut from the picture it was read from when one can be cut, replacing
// any label it had; the cart storage's label_from_picture service.
void attach_label_from_picture(ruma7_cart *cart, const vemo_bitmap *picture);
