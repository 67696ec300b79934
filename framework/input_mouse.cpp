// The mouse: position in back-page pixels, buttons with their keyboard stand-ins, the lock with
// its virtual pointer, and the cursor bitmap.
#include <SDL.h>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/video.h"

// Reports the pointer in back-page pixels and draws the cursor there. vemo_get_mouse starts from
// the host pointer, or from the virtual one while the mouse is locked, and maps it through the
// destination rectangle unless vemo_set_mouse has forced a position. While locked,
// vemo_mouse_locked_motion turns each move away from the window's centre into virtual position and
// accumulated motion, then puts the host pointer back.
vemo_bitmap *vemo_mouse_bmp;
// What is drawn: the built-in cross or a bitmap set by the caller. This code destroys only the
// cross, so a caller's bitmap must outlive its use here.
vemo_bitmap *vemo_current_mouse_bmp;
int vemo_mouse_focus_x, vemo_mouse_focus_y;
int mouse_visible = 1;
// In window coordinates, like the host pointer they stand in for.
int virtual_mx, virtual_my;

namespace {

// vemo_set_mouse: the position reported until the host pointer has left where it was.
struct forced_position {
    // x and y are page pixels, host_x and host_y window coordinates.
    int active, x, y, host_x, host_y;
};
forced_position forced;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool window_size(SDL_Window *w, int *width, int *height) {
    *width = *height = 0;
    if (!w) return false;
    SDL_GetWindowSize(w, width, height);
    return true;
}

} // namespace

void vemo_mouse_init() {
    // Frees the cross of an earlier init, so init may be called again.
    vemo_mouse_exit();
    vemo_bitmap *b = vemo_create_bitmap(33, 33, 32);
    if (b) {
        // Painted in order, each over the last: white bars with a grey core, then a cleared
        // middle, a thin white cross in it and a cleared centre. All are symmetric about pixel 16,
        // the focus set below.
        static constexpr struct {
            int x0, y0, x1, y1;
            uint32_t colour;
        } cross[] = {{15, 8, 17, 24, 0xFFFFFFFF},  {8, 15, 24, 17, 0xFFFFFFFF},  {16, 9, 16, 23, 0xFFA0A0A0},
                     {9, 16, 23, 16, 0xFFA0A0A0},  {11, 11, 21, 21, 0},          {16, 11, 16, 21, 0xFFFFFFFF},
                     {11, 16, 21, 16, 0xFFFFFFFF}, {14, 14, 18, 18, 0}};
        for (auto r : cross) vemo_rectfill(b, r.x0, r.y0, r.x1, r.y1, int(r.colour));
    }
    vemo_mouse_bmp = vemo_current_mouse_bmp = b;
    vemo_mouse_focus_x = vemo_mouse_focus_y = 16;
}

void vemo_mouse_exit() {
    // Compared before the cross is destroyed, or the current pointer would be left dangling.
    if (vemo_current_mouse_bmp == vemo_mouse_bmp) vemo_current_mouse_bmp = nullptr;
    vemo_mouse_bmp = vemo_destroy_bitmap(vemo_mouse_bmp);
}

void vemo_map_mouse_to_page(int px, int py, const int rect[4], int page_w, int page_h, int *x, int *y) {
    if (rect[2] > 0 && rect[3] > 0) {
        // With the rectangle 480 wide starting at 80 and a page of 128, px 320 gives 128 * 240 /
        // 480 = 64. Nothing is clamped, and division rounds toward zero: px 77 still gives 0, px
        // 76 gives -1. The product is 64-bit so that it cannot overflow.
        px = int(int64_t(page_w) * (int64_t(px) - rect[0]) / rect[2]);
        py = int(int64_t(page_h) * (int64_t(py) - rect[1]) / rect[3]);
    }
    *x = px;
    *y = py;
}

void vemo_get_mouse(int *x, int *y, int *buttons) {
    if (!vemo_back_page) {
        if (x) *x = 0;
        if (y) *y = 0;
        if (buttons) *buttons = 0;
        return;
    }
    int px, py;
    const Uint32 host = SDL_GetMouseState(&px, &py);
    if (vemo_state.mouse_locked) {
        px = virtual_mx;
        py = virtual_my;
    }
    int w, h;
    if (!window_size(sdl_window, &w, &h) || w <= 0 || h <= 0) return;

    int b = 0;
    if (host & SDL_BUTTON_LMASK) {
        const bool as_right = cconfig.rmb_key && vemo_get_key_state(cconfig.rmb_key);
        b |= as_right ? 2 : 1;
    }
    if (host & SDL_BUTTON_RMASK) b |= 2;
    if (host & SDL_BUTTON_MMASK) b |= 4;
    if (vemo_state.left_button_key && vemo_get_key_state(vemo_state.left_button_key)) b |= 1;
    if (vemo_state.right_button_key && vemo_get_key_state(vemo_state.right_button_key)) b |= 2;

    int mx, my;
    // The forced position holds until both coordinates differ. Set with the host at (200, 150), it
    // survives a move to (210, 150) and ends at (210, 151); going back does not revive it.
    if (forced.active && (px == forced.host_x || py == forced.host_y)) {
        mx = forced.x;
        my = forced.y;
    } else {
        forced.active = 0;
        int rect[4];
        get_dest_rect(rect);
        vemo_map_mouse_to_page(px, py, rect, vemo_back_page->width, vemo_back_page->height, &mx, &my);
    }
    if (x) *x = mx;
    if (y) *y = my;
    if (buttons) *buttons = b;
}

void vemo_lock_mouse_cursor(int on) {
    SDL_Window *win = sdl_window;
    int w, h;
    window_size(win, &w, &h);
    if (on && !vemo_state.mouse_locked) {
        // Taken before the warp, which would otherwise make the centre the starting point.
        // Unlocking warps the host pointer to where the virtual one ended.
        SDL_GetMouseState(&virtual_mx, &virtual_my);
        if (win && w > 1 && h > 1) SDL_WarpMouseInWindow(win, w / 2, h / 2);
    } else if (!on && vemo_state.mouse_locked) {
        if (win) SDL_WarpMouseInWindow(win, virtual_mx, virtual_my);
    }
    vemo_state.mouse_locked = on;
}

void vemo_mouse_locked_motion(SDL_Window *window, int x, int y) {
    int w, h;
    if (!window_size(window, &w, &h) || w <= 1 || h <= 1) return;
    // The halves must be rounded as in the warp below, or each event would add a false step.
    const int dx = x - w / 2, dy = y - h / 2;
    virtual_mx = clamp(int(int64_t(virtual_mx) + dx), 0, w - 1);
    virtual_my = clamp(int(int64_t(virtual_my) + dy), 0, h - 1);
    // Motion counts even where the virtual pointer stops: at 630 in a window 640 wide, a dx of 20
    // leaves it at 639 but adds 20 here. Unsigned sums wrap instead of overflowing.
    vemo_state.motion_x = int(unsigned(vemo_state.motion_x) + unsigned(dx));
    vemo_state.motion_y = int(unsigned(vemo_state.motion_y) + unsigned(dy));
    SDL_WarpMouseInWindow(window, w / 2, h / 2);
}

void vemo_get_mouse_deltas(int *dx, int *dy) {
    int x, y;
    vemo_get_mouse(&x, &y, nullptr);
    // The last position is only read here, so repeated calls measure from the same point until it
    // is updated.
    if (dx) *dx = int(unsigned(x) - unsigned(vemo_last_mouse_x));
    if (dy) *dy = int(unsigned(y) - unsigned(vemo_last_mouse_y));
}

// The host pointer itself is not moved.
void vemo_set_mouse(int x, int y) {
    forced.active = 1;
    forced.x = x;
    forced.y = y;
    SDL_GetMouseState(&forced.host_x, &forced.host_y);
}

void vemo_draw_mouse_cursor(vemo_bitmap *page) {
    if (!mouse_visible || !vemo_current_mouse_bmp) return;
    int x, y;
    vemo_get_mouse(&x, &y, nullptr);
    vemo_draw_sprite(vemo_current_mouse_bmp, page, 0, 0, x - vemo_mouse_focus_x, y - vemo_mouse_focus_y,
                     vemo_current_mouse_bmp->width, vemo_current_mouse_bmp->height);
}

void vemo_set_mouse_bmp(vemo_bitmap *bmp) { vemo_current_mouse_bmp = bmp; }

// Counted in the cursor bitmap's pixels. vemo_set_mouse_bmp leaves it alone, so a new bitmap keeps
// the old focus until this is called.
void vemo_set_mouse_focus(int x, int y) {
    vemo_mouse_focus_x = x;
    vemo_mouse_focus_y = y;
}

void vemo_hide_mouse() { mouse_visible = 0; }
void vemo_show_mouse() { mouse_visible = 1; }
