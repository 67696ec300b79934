// Displays, video banks and the two window registers (0x5f54 sprite window, 0x5f55 screen
// window) that choose the sprite source and the draw target.
#pragma once

struct vemo_bitmap;

// Creates the four 128x128 displays and the four video-bank bitmaps of pstate and makes
// display 0 the draw target. 0 on success, -1 when a bitmap could not be made (all are freed).
int ruma7_create_console_surfaces();
void ruma7_destroy_console_surfaces();

// Bank 0-3 to mode m (0 bytes, nonzero video bank), converting its contents between the RAM
// image and its bitmap and charging 1024 cycles when the mode changes. A bank that the map
// covers (or that lies above a map start in upper memory) stays bytes. Result: the mode it has.
int set_high_vidmem_mode(int bank, int mode);
// Makes display n (clamped to 0-3) current and applies the window registers: the sprite source
// and the draw target. Resets the clip rectangles as update_gfx_clipping does. Result: the target.
vemo_bitmap *set_draw_display(int n);
// The sprite sheet's clip back to the whole bitmap; the draw target's clip from 0x5f20-0x5f23.
void update_gfx_clipping();
// The bitmap that a window byte selects: 0 the sprite sheet, 0x60 the current display, 0x80,
// 0xa0, 0xc0, 0xe0 that video bank when it can be switched on; anything else the fallback.
vemo_bitmap *select_video_memory(int window, vemo_bitmap *fallback);

// The number of displays the back page lays out (console_service.tv_frame and back_page):
// 1 with the tv_frame presentation or without a back page; otherwise (back page width / 128) x
// (back page height / 128), held to 1-4.
int get_number_of_displays();
