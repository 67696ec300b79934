// The editor's forms of the shapes: earlier and plainer variants of the console's lines,
// circles and ellipses. Those marked "pattern-aware" draw under the pixel write rule as the
// console's shapes do (hardware/gfx.h); the rest use the framework's plain clipped pixels and
// spans (no pattern, no masks, the colour's low byte stored as it is).
#pragma once

struct vemo_bitmap;

// Circle outline with the right and lower halves one pixel further (even diameters);
// pattern-aware.
void draw_circle_even(vemo_bitmap *t, int cx, int cy, int r, int colour);
// Filled midpoint circle, pattern-aware. Result: pixels in the clipped spans.
int draw_fillcircle(vemo_bitmap *t, int cx, int cy, int r, int colour);
// The same for even diameters: right and lower halves one pixel further.
int draw_fillcircle_even(vemo_bitmap *t, int cx, int cy, int r, int colour);
// draw_ellipse_1 whose mirror halves are drawn when the offset or the coordinate is nonzero
// (the same pixels for offsets of 0 or more); pattern-aware. Result: as draw_ellipse_1.
int draw_ellipse_1_026b(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour);
// draw_ellipse_1 with plain pixels. Result: as draw_ellipse_1.
int draw_ellipse_1_editor(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour);
// draw_oval with plain pixels and no culls; a flat box is one line per row.
int draw_oval_editor(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour);
// fill_ellipse_1_32bit's rows in 64-bit stepping with plain spans. Result: 0.
int fill_ellipse_1_editor(vemo_bitmap *t, int cx, int cy, int rx, int ry, int ox, int oy, int colour);
// draw_filloval with plain spans, no culls and no inverted fill; a flat box is one line per row.
void draw_filloval_editor(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour);
// Line from pixel centre to pixel centre in max(|dx|, |dy|) 16.16 steps, plain pixels.
void draw_line_editor(vemo_bitmap *t, int x0, int y0, int x1, int y1, int colour);
// Midpoint circle outline and filled circle with plain pixels and spans.
void draw_circle_editor(vemo_bitmap *t, int cx, int cy, int r, int colour);
void draw_fillcircle_editor(vemo_bitmap *t, int cx, int cy, int r, int colour);
