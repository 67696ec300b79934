// Window, scaling and presentation.
//
// All drawing goes to one back page (8-bit palette indices or 32-bit words). Once per host frame
// the page is expanded through vemo_palette to 32 bits when it is 8-bit, optionally enlarged by a
// whole factor on the CPU, and scaled into a destination rectangle of the window: by the GPU
// through a streaming texture, or in software mode by a nearest-neighbour copy into the window
// surface. Every scaling decision is made on the live size of the window, so full screen and
// resizing scale correctly. The decisions themselves are pure functions of a vemo_view.
#pragma once

#include <cstdint>

struct SDL_Renderer;
struct SDL_RendererInfo;
struct SDL_Window;
struct vemo_bitmap;

// ---- Globals of the window

extern vemo_bitmap *vemo_back_page; // made and replaced by vemo_set_screen
extern int vemo_screen_mode;         // 1 full screen, 0 windowed
extern int vemo_video_inited;
extern int desktop_w, desktop_h; // desktop size of the display; 0 while unknown
extern SDL_Window *sdl_window;
extern SDL_Renderer *sdl_renderer; // null in software mode
extern SDL_Window *sdl_window2;    // the second display's window (dormant); null when none
// Palette entry i as 0xFF000000 + red x 65536 + green x 256 + blue, refreshed before each
// 8-bit page is presented.
extern uint32_t emucol[256];

// Flags of vemo_set_screen.
enum : int {
    VEMO_SCREEN_WINDOWED = 4,     // windowed mode
    VEMO_SCREEN_FULLSCREEN = 8,   // full screen (after the windowed flag)
    VEMO_SCREEN_FROM_CONFIG = 0x100, // windowed when the windowed setting is on; the two above ignored
};

// SDL's "undefined" window position.
constexpr int VEMO_WINDOWPOS_UNDEFINED = 0x1FFF0000;

// ---- Lifecycle

// Once: the grey-ramp palette and, unless headless, the desktop size of display 0.
void vemo_video_init();
// Once: back page, palette, scratch pages, icon, textures, renderer and window.
void vemo_video_exit();
// Makes the back page of width x height at depth (8 or 32) and opens the window (not when
// headless or drawing to a framebuffer). A 0 side means the desktop's. Returns 0.
int vemo_set_screen(int width, int height, int depth, int flags);
// The window size to use instead of the page size; call it before vemo_set_screen.
void vemo_set_window_size(int width, int height);
void vemo_toggle_fullscreen();
void vemo_set_windowed(int windowed);
int vemo_get_windowed();
int vemo_get_window_width();
int vemo_get_window_height();
int vemo_get_desktop_width();
int vemo_get_desktop_height();
// A 32-bit bitmap becomes the window icon (a copy is kept for windows made later); anything
// else is ignored.
void vemo_set_window_icon(const vemo_bitmap *bitmap);
void vemo_flip_screen();
SDL_Renderer *vemo_current_renderer();
// Writes one renderer report to the log; null: the current renderer (nothing when none).
void SDLTest_PrintRenderer(const SDL_RendererInfo *info);

// ---- Presentation

// vemo_blit of the whole back page onto vemo_screen; nothing without a back page.
void vemo_blit_back_page();

// A copy onto vemo_screen, already clipped: source, destination, the four offsets, width, height
// and the transparency mark (0 from vemo_blit, 1 from vemo_draw_sprite). Copies from vemo_blit
// are first enlarged by the pre-blit scale when it is 2 or more (then any rectangle shows the
// whole source); otherwise only a copy from (0, 0) to (0, 0) shows the source. The last request
// is noted in vemo_last_presentation whether or not a window exists.
struct vemo_presentation {
    int calls;
    vemo_bitmap *src, *dst;
    int sx, sy, dx, dy, w, h, transparent;
};
extern vemo_presentation vemo_last_presentation;
void vemo_present_page(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                       int h, int transparent);

// ---- Scaling decisions

// A rectangle in window pixels.
struct vemo_window_rect {
    int x, y, w, h;
    bool operator==(const vemo_window_rect &) const = default;
};

// What the scaling decisions look at.
struct vemo_view {
    int window_w, window_h; // live size of the window's drawing area
    int page_w, page_h;     // back page; 0 x 0 when there is none
    int windowed;           // 1 windowed, 0 full screen
    int pixel_perfect;      // setting: negative decides by size
    int preblit_scale;      // setting: positive forces that factor (at most 8)
    int software_blit, framebuffer;
    int draw_rect[4];       // setting: x, y, width, height; used when width and height are positive
};
// Whole-factor scaling with nearest filtering: always in software mode and on a framebuffer;
// else by the setting, or by size (pages 720 wide or more never; a window at least as large
// as the page; else a whole multiple of the page reaching 9/10 of the window's limiting side).
int vemo_view_pixel_perfect(const vemo_view &v);
// The factor by which the CPU enlarges the page before the GPU scales the rest (1: none).
int vemo_view_preblit_scale(const vemo_view &v);
// Where the page goes in the window: the draw_rect setting; else the largest whole multiple of
// the page, centred (pixel perfect); else the page's aspect fitted and centred. All zero when
// the window has no area or there is no page.
vemo_window_rect vemo_view_dest_rect(const vemo_view &v);
// The view of the window now open (or of vemo_screen without one).
vemo_view vemo_current_view();

// The decisions for the window now open. get_dest_rect also sets SDL's scale-quality hint to
// "nearest" or "linear" by the pixel-perfect decision; rect is x, y, width, height.
int vemo_get_pixel_perfect();
int vemo_get_preblit_scale();
void get_dest_rect(int rect[4]);

// Where a window is opened. Windowed: at window_x, window_y (-1: undefined), centred on the
// display when one is chosen, or where the last windowed window was. Full screen: the display's
// origin and the desktop size.
struct vemo_placement {
    int fullscreen;
    int width, height;            // the windowed window's size
    int window_x, window_y;       // settings; -1 undefined
    int has_display;              // a display is chosen and exists
    vemo_window_rect bounds;      // that display's bounds
    int desktop_w, desktop_h;     // that display's (or the first display's) current mode
    vemo_window_rect last_window; // saved windowed geometry; x VEMO_WINDOWPOS_UNDEFINED: none
};
vemo_window_rect vemo_place_window(const vemo_placement &p);

// ---- Pixel work

// 256 colours of vemo_palette (black without one), each channel divided by divisor (1 or more).
void calculate_emucol(uint32_t out[256], int divisor);
// Expands the rectangle (x, y, w, h) of an 8-bit page through emucol into out, pitch bytes per
// row; the rectangle must lie inside the page.
void blit_from_8_to_32(const vemo_bitmap *page, int x, int y, int w, int h, uint32_t *out, int pitch);
// Nearest-neighbour scaling of a src_w x src_h picture into dst_w x dst_h: target row i takes
// source row src_h x i / dst_h (a repeated source row is copied), column j source column
// src_w x j / dst_w. Pitches are in 32-bit words.
void vemo_scale_nearest(const uint32_t *src, int src_w, int src_h, int src_pitch, uint32_t *dst,
                        int dst_w, int dst_h, int dst_pitch);

// ---- Second display (dormant)

int vemo_num_video_displays();
// A display offering a width x height mode, preferring one whose name holds the pattern; -1 with
// fewer than two displays or when none fits; ext_display when positive.
int vemo_choose_display(const char *pattern, int width, int height);
// Opens a borderless window covering that display (0 sides: the display's size); 0 when made.
int vemo_open_display(int index, int width, int height);

// Whether that display name matches the pattern for vemo_choose_display's first pass.
bool vemo_display_name_matches(const char *name, const char *pattern);
