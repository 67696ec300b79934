// The window and the presentation of the back page: renderer path (streaming texture, vertical
// sync) and software path (nearest-neighbour copy into the window surface).
#include "framework/video.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/text.h"

// Opens the main window, keeps its geometry across full-screen switches and puts the page on it.
// vemo_set_screen settles the sizes and mode, makes the page and opens the window; after that
// vemo_present_page turns each page into 32-bit words and hands it to the renderer or to the
// window surface. Both paths take the target rectangle from a view, a snapshot of window, page and
// settings made afresh on each request. Replacing a window destroys its renderer and textures too,
// so its placement has to be worked out while the old window still exists.
vemo_bitmap *vemo_back_page;
// 1 is full screen, 0 windowed. A change takes effect on the window only when open_window runs
// again.
int vemo_screen_mode = 1;
int vemo_video_inited;
// Taken from display 0 at start and replaced by the chosen display's mode when going full screen.
// Both stay 0 when headless or when SDL cannot tell.
int desktop_w, desktop_h;
SDL_Window *sdl_window;
SDL_Renderer *sdl_renderer;
SDL_Window *sdl_window2;
// Records the arguments of the latest vemo_present_page call and a running count, including calls
// that showed nothing.
vemo_presentation vemo_last_presentation;

namespace {

SDL_Texture *sdl_texture;
// The size the texture was made with, 0 when there is none, so that a failed creation is tried
// again at the next presentation.
int sdl_texture_w, sdl_texture_h;
SDL_Texture *fps_texture;
vemo_bitmap *fps_bmp;
vemo_bitmap *window_icon_bmp; // our own copy
int last_win_x = VEMO_WINDOWPOS_UNDEFINED, last_win_y = VEMO_WINDOWPOS_UNDEFINED;
int last_win_w, last_win_h;
int last_fullscreen;
// Set once vemo_set_window_size has been called; from then on that size, not the page's, decides
// how large the window is.
int window_size_set;
vemo_bitmap *fattened_back_page; // the page enlarged by the pre-blit scale
vemo_bitmap *bmp32;              // 32-bit copy of the page for presentation
vemo_bitmap screen_descriptor;   // what vemo_screen points at: a size and a clip, no pixels
std::vector<uint32_t> convert_buffer; // scaled rows for a window surface of another format
const char *scale_quality_hint;       // last value given to SDL

// A bitmap of that size and depth, made again when the one given differs.
vemo_bitmap *ensure_bitmap(vemo_bitmap *b, int w, int h, int depth) {
    // The bitmap passed in is gone when a new one is made, so callers must store the result, which
    // can be null. The old picture is not carried over.
    if (b && b->width == w && b->height == h && b->bits_per_pixel == depth) return b;
    vemo_destroy_bitmap(b);
    return vemo_create_bitmap(w, h, depth);
}

void set_scale_quality(const char *value) {
    // Compares pointers, not text. The callers pass string literals, and an equal text at another
    // address would only set the same hint again.
    if (scale_quality_hint == value) return;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, value);
    scale_quality_hint = value;
}

bool is_x11() {
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0;
}

void set_screen_descriptor(int w, int h, int depth) {
    // Starting from an empty descriptor also drops any clip set on the old one; the new clip
    // covers the whole area.
    screen_descriptor = {};
    screen_descriptor.width = w;
    screen_descriptor.height = h;
    screen_descriptor.bits_per_pixel = depth;
    screen_descriptor.clip_x1 = w;
    screen_descriptor.clip_y1 = h;
    vemo_screen = &screen_descriptor;
}

// The live size of the window's drawing area; false without a window.
bool live_window_size(int *w, int *h) {
    *w = *h = 0;
    // The renderer's output size is in pixels, the unit the destination rectangle is used in.
    if (sdl_renderer && !cconfig.software_blit) return SDL_GetRendererOutputSize(sdl_renderer, w, h) == 0;
    if (!sdl_window) return false;
    SDL_GetWindowSize(sdl_window, w, h);
    return true;
}

// The descriptor follows the window as it is resized or switched to full screen.
void refresh_screen_descriptor() {
    int w, h;
    // Nothing changes when vemo_screen points at another bitmap or the window reports an empty
    // size, so the last usable size stays.
    if (vemo_screen == &screen_descriptor && live_window_size(&w, &h) && w > 0 && h > 0 &&
        (w != screen_descriptor.width || h != screen_descriptor.height))
        set_screen_descriptor(w, h, screen_descriptor.bits_per_pixel);
}

void apply_window_icon() {
    if (!sdl_window || !window_icon_bmp || window_icon_bmp->bits_per_pixel != 32) return;
    // The surface only borrows the bitmap's pixels. SDL keeps its own copy of the icon, so the
    // surface can go at once, but each new window has to be given the icon again.
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(window_icon_bmp->pixels, window_icon_bmp->width,
                                                        window_icon_bmp->height, 32, window_icon_bmp->width * 4,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!s) return;
    SDL_SetWindowIcon(sdl_window, s);
    SDL_FreeSurface(s);
}

void destroy_textures() {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (fps_texture) SDL_DestroyTexture(fps_texture);
    sdl_texture = fps_texture = nullptr;
    sdl_texture_w = sdl_texture_h = 0;
}

void close_window() {
    // Destroying a renderer also frees its textures, so they go first, while their pointers are
    // still valid, and are then set to null.
    destroy_textures();
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_renderer = nullptr;
    sdl_window = nullptr;
}

// Keeps the windowed window's geometry for the window made when leaving full screen. SDL gives
// where the drawing area is, but a window manager that decorates windows puts the frame, not the
// drawing area, where a new window is asked to be: the frame's top and left borders are taken off,
// or every round trip through full screen would move the window by them.
void save_windowed_geometry() {
    SDL_GetWindowPosition(sdl_window, &last_win_x, &last_win_y);
    SDL_GetWindowSize(sdl_window, &last_win_w, &last_win_h);
    int top = 0, left = 0;
    if (SDL_GetWindowBordersSize(sdl_window, &top, &left, nullptr, nullptr) == 0) {
        // A drawing area at 105,130 inside borders of 5 on the left and 30 on top is remembered as
        // 100,100, the corner of the frame.
        last_win_x -= left;
        last_win_y -= top;
    }
}

// Position and size of the window about to be made (saving the windowed geometry when leaving
// it for full screen).
vemo_window_rect window_placement(int width, int height) {
    vemo_placement p{};
    p.fullscreen = vemo_screen_mode;
    p.width = width;
    p.height = height;
    p.window_x = cconfig.window_x;
    p.window_y = cconfig.window_y;
    int display = cconfig.display;
    // A display setting of -1 means the display the present window is on, which is why this has to
    // run before close_window.
    if (display == -1 && sdl_window) display = SDL_GetWindowDisplayIndex(sdl_window);
    // A display number out of range leaves has_display at 0, and the placement goes on without
    // bounds.
    if (display >= 0 && display < SDL_GetNumVideoDisplays()) {
        SDL_Rect b{};
        SDL_GetDisplayBounds(display, &b);
        p.has_display = 1;
        p.bounds = {b.x, b.y, b.w, b.h};
        vemo_debugf("adding display boundary offset: %d %d (%d %d)\n", b.x, b.y, b.w, b.h);
    }
    if (vemo_screen_mode) {
        SDL_DisplayMode mode;
        if (p.has_display && SDL_GetCurrentDisplayMode(display, &mode) == 0) {
            desktop_w = mode.w;
            desktop_h = mode.h;
            vemo_debugf("fullscreen; updated desktop of display %d to %d %d\n", display, desktop_w, desktop_h);
        }
        vemo_debugf("setting fullscreen window size to %d %d\n", desktop_w, desktop_h);
        // Saved only on the step from windowed to full screen. Going from one full-screen window
        // to another would otherwise overwrite the windowed geometry with the full-screen one.
        if (sdl_window && !last_fullscreen) save_windowed_geometry();
        last_fullscreen = 1;
    } else {
        last_fullscreen = 0;
    }
    p.desktop_w = desktop_w;
    p.desktop_h = desktop_h;
    p.last_window = {last_win_x, last_win_y, last_win_w, last_win_h};
    vemo_window_rect r = vemo_place_window(p);
    // Without a known desktop a full-screen window starts at the windowed size.
    if (r.w <= 0 || r.h <= 0) {
        r.w = width;
        r.h = height;
    }
    return r;
}

Uint32 window_flags() {
    if (!vemo_screen_mode) return SDL_WINDOW_RESIZABLE | (cconfig.frameless ? SDL_WINDOW_BORDERLESS : 0);
    // While the second window is open, the full-screen main window grabs the input. Method 0 grabs
    // it in either case.
    Uint32 grab = sdl_window2 ? SDL_WINDOW_INPUT_GRABBED : 0;
    if (cconfig.fullscreen_method == 2) return SDL_WINDOW_FULLSCREEN | grab;
    // Method 2 asks SDL for real full screen, which can change the display's mode; 0 imitates it
    // with a maximized window without borders; other values cover the desktop at its present mode.
    if (cconfig.fullscreen_method == 0)
        return SDL_WINDOW_BORDERLESS | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_INPUT_GRABBED;
    return SDL_WINDOW_FULLSCREEN_DESKTOP | grab;
}

// The window is made hidden and shown once its renderer or its surface is made: SDL can make the
// window anew for either, at the place it last heard of. Were the window shown, that is where the
// window manager had put its drawing area, and the new window would land its frame there, a
// border lower and to the right.
void create_window(const vemo_window_rect &r) {
    const char *title = vemo_state.window_title ? vemo_state.window_title : "";
    sdl_window = SDL_CreateWindow(title, r.x, r.y, r.w, r.h, window_flags() | SDL_WINDOW_HIDDEN);
}

void open_window_software(int width, int height) {
    // Applies only to a size asked for through vemo_set_window_size. If either side is below 32,
    // both are replaced, so 800 by 20 becomes 640 by 480.
    if (window_size_set && (width < 32 || height < 32)) {
        width = 640;
        height = 480;
    }
    vemo_debugf(" vemo_set_screen_software() window size: %d %d\n", width, height);
    // Reads the old window's display and geometry, so it comes before close_window.
    vemo_window_rect r = window_placement(width, height);
    close_window();
    create_window(r);
    apply_window_icon();
    if (sdl_window) {
        SDL_GetWindowSurface(sdl_window);
        SDL_ShowWindow(sdl_window);
    }
    SDLTest_PrintRenderer(nullptr);
}

void open_window(int width, int height, int page_w, int page_h) {
    vemo_system_active = 1;
    // Elsewhere than under X11 the one window is made once and stays full screen.
    if (!is_x11()) {
        vemo_screen_mode = 1;
        // The page may have changed size since this window was made; present_renderer notices that
        // and makes the texture again.
        if (sdl_window) return;
    }
    if (cconfig.software_blit) {
        open_window_software(width, height);
        return;
    }
    vemo_window_rect r = window_placement(width, height);
    close_window();
    create_window(r);
    // Fatal on this path only. The software path carries on without a window, and
    // vemo_present_page then returns early.
    if (!sdl_window) vemo_fatal_error("Unable to create window");
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!sdl_renderer) {
        vemo_debug(" could not create sdl_renderer! dropping down to software_blit\n");
        // The setting stays on, so later windows go straight to the software path. The window just
        // made is closed and replaced there, since its placement is worked out again.
        cconfig.software_blit = 1;
        open_window_software(width, height);
        return;
    }
    SDL_ShowWindow(sdl_window);
    const int page_width = vemo_back_page ? vemo_back_page->width : 0;
    // SDL reads the scale hint when a texture is created, so the filter is chosen before the
    // textures below are made.
    if (vemo_get_pixel_perfect()) {
        vemo_debugf("  setting filter to nearest (screen_mode %d  back page width: %d)\n", vemo_screen_mode, page_width);
        set_scale_quality("nearest");
    } else {
        vemo_debugf("  setting filter to linear (screen_mode %d  back page width: %d)\n", vemo_screen_mode, page_width);
        set_scale_quality("linear");
    }
    // Shows black until the first page arrives.
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderPresent(sdl_renderer);

    sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, page_w, page_h);
    sdl_texture_w = sdl_texture ? page_w : 0;
    sdl_texture_h = sdl_texture ? page_h : 0;
    fps_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 128, 8);
    // Blending lets the picture show through wherever the counter's bitmap has alpha 0.
    if (fps_texture) SDL_SetTextureBlendMode(fps_texture, SDL_BLENDMODE_BLEND);
    fps_bmp = vemo_destroy_bitmap(fps_bmp);
    fps_bmp = vemo_create_bitmap(128, 8, 32);
    apply_window_icon();
    SDLTest_PrintRenderer(nullptr);
}

// Re-opens the window for the current mode with the configured window size.
void reopen_window() {
    // Without a page there is nothing to size a texture by; the new mode is kept for the window
    // that vemo_set_screen opens.
    if (!vemo_back_page) return;
    open_window(cconfig.window_width, cconfig.window_height, vemo_back_page->width, vemo_back_page->height);
}

// A 32-bit page to present: an 8-bit one expanded through the palette into bmp32.
const vemo_bitmap *page_as_32(const vemo_bitmap *page) {
    // A 32-bit page is returned itself, not copied, so the result must not be drawn on unless it
    // is bmp32. Depths other than 8 and 32 give null and nothing is shown.
    if (page->bits_per_pixel == 32) return page;
    if (page->bits_per_pixel != 8) return nullptr;
    bmp32 = ensure_bitmap(bmp32, page->width, page->height, 32);
    if (!bmp32) return nullptr;
    calculate_emucol(emucol, 1);
    blit_from_8_to_32(page, 0, 0, page->width, page->height, reinterpret_cast<uint32_t *>(bmp32->pixels),
                      page->width * 4);
    return bmp32;
}

bool words_as_surface(const SDL_PixelFormat *f) {
    // Alpha is left out of the test: with these colour masks a page word can be copied unchanged,
    // whatever the surface does with its top byte.
    return f->BytesPerPixel == 4 && f->Rmask == 0xFF0000 && f->Gmask == 0xFF00 && f->Bmask == 0xFF;
}

void present_software(const vemo_bitmap *page) {
    if (cconfig.show_fps) {
        // Drawn on our copy, never on the caller's page.
        if (page != bmp32) {
            // An 8-bit page has already been expanded into bmp32 and can be drawn on in place;
            // only a caller's 32-bit page needs this copy.
            bmp32 = ensure_bitmap(bmp32, page->width, page->height, 32);
            if (!bmp32) return;
            std::memcpy(bmp32->pixels, page->pixels, size_t(vemo_bitmap_pixel_bytes(page)));
            page = bmp32;
        }
        char text[16];
        snprintf(text, sizeof text, "%03d", vemo_get_fps());
        vemo_draw_text_phat(bmp32, text, vemo_font1, 1, 1, 0, int(0xFF000000u), int(0xFFFFFFFFu));
    }
    // Asked for at each presentation because SDL replaces the surface when the window is resized,
    // and an old pointer would be invalid.
    SDL_Surface *s = SDL_GetWindowSurface(sdl_window);
    if (!s) return;
    vemo_view v = vemo_current_view();
    // The surface's own size wins over the window's, because the pixel writes below must stay
    // within the surface.
    v.window_w = s->w;
    v.window_h = s->h;
    if (!v.page_w) {
        v.page_w = page->width;
        v.page_h = page->height;
    }
    vemo_window_rect r = vemo_view_dest_rect(v);
    // The whole surface is blackened first, so the bars around the picture hold nothing from the
    // previous frame.
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    // The corner clamped into the surface, the size cut to what is left: a rectangle crossing
    // the edge is squeezed into the visible part.
    r.x = std::clamp(r.x, 0, s->w);
    r.y = std::clamp(r.y, 0, s->h);
    // On a surface 640 wide, x 600 with width 100 leaves 40 columns, and x -20 with width 700
    // becomes x 0 with width 640. The full page is scaled into that, not cropped.
    r.w = std::min(r.w, s->w - r.x);
    r.h = std::min(r.h, s->h - r.y);
    if (SDL_LockSurface(s) != 0) return;
    if (s->pixels && r.w > 0 && r.h > 0) {
        const auto *src = reinterpret_cast<const uint32_t *>(page->pixels);
        auto *target = static_cast<uint8_t *>(s->pixels) + size_t(r.y) * size_t(s->pitch) +
                       size_t(r.x) * s->format->BytesPerPixel;
        if (words_as_surface(s->format)) {
            // The row step is given in words while SDL's pitch is in bytes: 2560 bytes are 640
            // words.
            vemo_scale_nearest(src, page->width, page->height, page->width, reinterpret_cast<uint32_t *>(target), r.w,
                               r.h, s->pitch / 4);
        } else {
            // Other formats are scaled to 32-bit words first and converted afterwards, so the
            // scaler only has to handle one format.
            convert_buffer.resize(size_t(r.w) * size_t(r.h));
            vemo_scale_nearest(src, page->width, page->height, page->width, convert_buffer.data(), r.w, r.h, r.w);
            SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_ARGB8888, convert_buffer.data(), r.w * 4, s->format->format,
                              target, s->pitch);
        }
    }
    SDL_UnlockSurface(s);
    SDL_UpdateWindowSurface(sdl_window);
}

void present_renderer(const vemo_bitmap *page) {
    // The page's size can change between calls: with a pre-blit scale of 2, a 384 by 216 page
    // arrives here as 768 by 432.
    if (!sdl_texture || page->width != sdl_texture_w || page->height != sdl_texture_h) {
        if (sdl_texture) SDL_DestroyTexture(sdl_texture);
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        page->width, page->height);
        sdl_texture_w = sdl_texture ? page->width : 0;
        sdl_texture_h = sdl_texture ? page->height : 0;
        if (!sdl_texture) return;
    }
    // The page's words are shown as they are, whatever their alpha.
    SDL_SetTextureBlendMode(sdl_texture, SDL_BLENDMODE_NONE);
    SDL_UpdateTexture(sdl_texture, nullptr, page->pixels, page->width * 4);
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    int rect[4];
    get_dest_rect(rect);
    // The hint reaches only textures made later; the texture made before follows it here.
    SDL_SetTextureScaleMode(sdl_texture, vemo_get_pixel_perfect() ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    const SDL_Rect r{rect[0], rect[1], rect[2], rect[3]};
    if (r.w > 0 && r.h > 0) SDL_RenderCopy(sdl_renderer, sdl_texture, nullptr, &r);
    // The counter is left out when the picture is smaller than its 128 by 8 texture.
    if (r.w >= 128 && r.h >= 8 && cconfig.show_fps && fps_bmp && fps_texture) {
        vemo_clear_bitmap(fps_bmp);
        char text[16];
        snprintf(text, sizeof text, "%03d fps", vemo_get_fps());
        vemo_draw_text_ex(fps_bmp, text, vemo_font2, 1, 1, 0, 0);
        // Drawing keeps the cleared target's alpha of 0: make the text opaque over the picture.
        auto *px = reinterpret_cast<uint32_t *>(fps_bmp->pixels);
        for (size_t i = 0, n = size_t(fps_bmp->width) * size_t(fps_bmp->height); i < n; i++)
            if (px[i]) px[i] |= 0xFF000000u;
        SDL_UpdateTexture(fps_texture, nullptr, fps_bmp->pixels, fps_bmp->width * 4);
        const SDL_Rect corner{0, 0, 128, 8};
        SDL_RenderCopy(sdl_renderer, fps_texture, nullptr, &corner);
    }
    // The renderer was created with vertical sync, so this call can wait for the display's
    // refresh.
    SDL_RenderPresent(sdl_renderer);
}

void present(const vemo_bitmap *page) {
    page = page_as_32(page);
    if (!page) return;
    if (cconfig.software_blit || !sdl_renderer)
        present_software(page);
    else
        present_renderer(page);
}

} // namespace

// ---- Lifecycle

void vemo_video_init() {
    // A second call does nothing until vemo_video_exit has run.
    if (vemo_video_inited) return;
    // A palette that already exists is kept, but its colours are overwritten: entry i becomes the
    // grey i, i, i.
    if (!vemo_palette) vemo_palette = vemo_create_palette();
    if (vemo_palette)
        for (int i = 0; i < 256; i++)
            vemo_palette->rgb[i][0] = vemo_palette->rgb[i][1] = vemo_palette->rgb[i][2] = uint8_t(i);
    desktop_w = desktop_h = 0;
    SDL_DisplayMode mode;
    if (!cconfig.headless && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        desktop_w = mode.w;
        desktop_h = mode.h;
    }
    window_size_set = 0;
    vemo_video_inited = 1;
}

void vemo_video_exit() {
    vemo_back_page = vemo_destroy_bitmap(vemo_back_page);
    vemo_mouse_exit();
    vemo_destroy_palette(vemo_palette);
    vemo_palette = nullptr;
    fattened_back_page = vemo_destroy_bitmap(fattened_back_page);
    bmp32 = vemo_destroy_bitmap(bmp32);
    fps_bmp = vemo_destroy_bitmap(fps_bmp);
    window_icon_bmp = vemo_destroy_bitmap(window_icon_bmp);
    convert_buffer = {};
    close_window();
    if (sdl_window2) SDL_DestroyWindow(sdl_window2);
    sdl_window2 = nullptr;
    // The descriptor holds no usable screen after this; a vemo_screen that points at some other
    // bitmap is left alone.
    if (vemo_screen == &screen_descriptor) vemo_screen = nullptr;
    vemo_video_inited = 0;
}

void vemo_set_window_size(int width, int height) {
    // Only remembers the size; an open window keeps its own until it is made again.
    cconfig.window_width = width;
    cconfig.window_height = height;
    window_size_set = 1;
}

int vemo_set_screen(int width, int height, int depth, int flags) {
    vemo_debugf("vemo_set_screen %d %d %d %x\n", width, height, depth, flags);
    // If either side is 0, both are taken from the desktop. When that is unknown too, missing
    // becomes true and the page falls back to 384 by 216.
    if (width == 0 || height == 0) {
        width = desktop_w;
        height = desktop_h;
        vemo_debugf("retrieving desktop resolution: %d %d\n", width, height);
    }
    const bool missing = width <= 0 || height <= 0;
    int window_w, window_h;
    if (window_size_set) {
        window_w = cconfig.window_width;
        window_h = cconfig.window_height;
        if (window_w < 32 || window_h < 32) {
            window_w = cconfig.window_width = 640;
            window_h = cconfig.window_height = 540;
        }
        vemo_debugf(" window size: %d %d\n", window_w, window_h);
    } else {
        window_w = width;
        window_h = height;
    }
    if (flags & VEMO_SCREEN_FROM_CONFIG) {
        // The configuration can only switch to windowed here; with windowed off, the mode stays as
        // it was.
        if (cconfig.windowed) vemo_screen_mode = 0;
    } else {
        if (flags & VEMO_SCREEN_WINDOWED) vemo_screen_mode = 0;
        // Tested last, so full screen wins when both flags are given. With neither, the mode does
        // not change.
        if (flags & VEMO_SCREEN_FULLSCREEN) vemo_screen_mode = 1;
    }
    if (missing) {
        width = 384;
        height = 216;
        if (!window_size_set) {
            window_w = 384;
            window_h = 216;
        }
    }
    if (!window_size_set) {
        // Stored so that reopen_window makes the next window at this size.
        cconfig.window_width = window_w;
        cconfig.window_height = window_h;
    }
    // Pages are palette indices or 0xAARRGGBB words.
    if (depth != 32) depth = 8;
    // The old page is destroyed when size or depth changes, so pointers to it must be fetched
    // again after this call.
    vemo_back_page = ensure_bitmap(vemo_back_page, width, height, depth);

    if (!cconfig.framebuffer && !cconfig.headless) open_window(window_w, window_h, width, height);
    // The requested size serves as a start, and the next call replaces it with the real size of an
    // open window. Without a window it stays.
    set_screen_descriptor(window_w, window_h, depth);
    refresh_screen_descriptor();
    vemo_debugf(" desktop size: %d %d\n", desktop_w, desktop_h);
    vemo_debug("ok\n");
    return 0;
}

// The mode is 1 in full screen, which read as the windowed argument asks for a window, and 0 asks
// for full screen.
void vemo_toggle_fullscreen() { vemo_set_windowed(vemo_screen_mode); }

void vemo_set_windowed(int windowed) {
    if (cconfig.headless || cconfig.framebuffer) return;
    vemo_screen_mode = windowed ? 0 : 1;
    // Outside X11, open_window sets the mode back to 1, so a request for a window has no effect
    // there.
    reopen_window();
    refresh_screen_descriptor();
}

// Before any window exists the setting answers, so that a run without one keeps it.
int vemo_get_windowed() { return sdl_window ? (vemo_screen_mode == 0) : cconfig.windowed; }

int vemo_get_window_width() {
    // In full screen the desktop's size is the answer, even where the descriptor says otherwise.
    if (vemo_screen_mode) return desktop_w;
    return vemo_screen ? vemo_screen->width : 0;
}

int vemo_get_window_height() {
    if (vemo_screen_mode) return desktop_h;
    return vemo_screen ? vemo_screen->height : 0;
}

int vemo_get_desktop_width() { return desktop_w; }
int vemo_get_desktop_height() { return desktop_h; }

void vemo_set_window_icon(const vemo_bitmap *bitmap) {
    if (!bitmap || bitmap->bits_per_pixel != 32 || !bitmap->pixels) return;
    // The copy lets the caller release its bitmap and is used again for each window opened later.
    window_icon_bmp = ensure_bitmap(window_icon_bmp, bitmap->width, bitmap->height, 32);
    if (!window_icon_bmp) return;
    std::memcpy(window_icon_bmp->pixels, bitmap->pixels, size_t(vemo_bitmap_pixel_bytes(bitmap)));
    apply_window_icon();
}

// Nothing is left to do here, as both presentation paths end by showing the finished picture
// themselves.
void vemo_flip_screen() {}

SDL_Renderer *vemo_current_renderer() { return sdl_renderer; }

// ---- Presentation

void vemo_blit_back_page() {
    if (!vemo_back_page || !vemo_screen) return;
    refresh_screen_descriptor();
    vemo_blit(vemo_back_page, vemo_screen, 0, 0, 0, 0, vemo_screen->width, vemo_screen->height);
}

void vemo_present_page(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                       int h, int transparent) {
    vemo_last_presentation = {vemo_last_presentation.calls + 1, src, dst, sx, sy, dx, dy, w, h, transparent};
    if (!sdl_window || !src || !src->pixels || dst != vemo_screen) return;
    if (!transparent) {
        const int s = vemo_get_preblit_scale();
        if (s >= 2) {
            // The whole page enlarged on the CPU, whatever the rectangle was.
            fattened_back_page = ensure_bitmap(fattened_back_page, src->width * s, src->height * s, src->bits_per_pixel);
            if (!fattened_back_page) return;
            vemo_stretch_blit(src, fattened_back_page, 0, 0, fattened_back_page->width, fattened_back_page->height, 0);
            present(fattened_back_page);
            return;
        }
    }
    // Without the enlargement, only a blit from origin to origin is shown. Its width and height
    // are not looked at, because the whole page is presented.
    if (sx || sy || dx || dy) return;
    present(src);
}

// ---- Scaling decisions of the open window

vemo_view vemo_current_view() {
    vemo_view v{};
    // With no window to ask, the size of vemo_screen stands in, so the scaling decisions still get
    // an answer in a headless run.
    if (!live_window_size(&v.window_w, &v.window_h) && vemo_screen) {
        v.window_w = vemo_screen->width;
        v.window_h = vemo_screen->height;
    }
    if (vemo_back_page) {
        // This is the back page's size even while an enlarged copy is being presented, so the
        // destination does not depend on the copy.
        v.page_w = vemo_back_page->width;
        v.page_h = vemo_back_page->height;
    }
    v.windowed = vemo_screen_mode == 0;
    v.pixel_perfect = cconfig.pixel_perfect;
    v.preblit_scale = cconfig.preblit_scale;
    v.software_blit = cconfig.software_blit;
    v.framebuffer = cconfig.framebuffer;
    std::copy(std::begin(cconfig.draw_rect), std::end(cconfig.draw_rect), v.draw_rect);
    return v;
}

int vemo_get_pixel_perfect() { return vemo_view_pixel_perfect(vemo_current_view()); }
int vemo_get_preblit_scale() { return vemo_view_preblit_scale(vemo_current_view()); }

void get_dest_rect(int rect[4]) {
    const vemo_view v = vemo_current_view();
    const vemo_window_rect r = vemo_view_dest_rect(v);
    // A configured draw rectangle leaves the scale hint untouched; otherwise the hint follows the
    // present window size.
    if (!(v.draw_rect[2] > 0 && v.draw_rect[3] > 0) && v.window_w > 0 && v.window_h > 0)
        set_scale_quality(vemo_view_pixel_perfect(v) ? "nearest" : "linear");
    rect[0] = r.x;
    rect[1] = r.y;
    rect[2] = r.w;
    rect[3] = r.h;
}

// ---- Second display (dormant)

int vemo_num_video_displays() { return std::max(0, SDL_GetNumVideoDisplays()); }

bool vemo_display_name_matches(const char *name, const char *pattern) {
    if (!name) return false;
    std::string lower(name);
    // Only the display's name is lowered, so a pattern has to be in lower case to match. An empty
    // pattern matches any name.
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](const char *part) { return part && lower.find(part) != std::string::npos; };
    if (has("lkg") || has(pattern)) return true;
    return pattern && std::strcmp(pattern, "looking") == 0 && (has("holoplay") || has("generic pnp monitor"));
}

int vemo_choose_display(const char *pattern, int width, int height) {
    const int n = vemo_num_video_displays();
    if (n < 2) return -1;
    // A configured number above 0 is returned without a look at modes or names; vemo_open_display
    // checks its range.
    if (cconfig.ext_display > 0) return cconfig.ext_display;
    auto offers_mode = [&](int display) {
        for (int m = 0; m < SDL_GetNumDisplayModes(display); m++) {
            SDL_DisplayMode mode;
            if (SDL_GetDisplayMode(display, m, &mode) == 0 && mode.w == width && mode.h == height) return true;
        }
        return false;
    };
    // Searches from the last display down, first for mode and name together, then for the mode
    // alone. If displays 1 and 2 offer the mode and only 1 has a fitting name, the result is 1;
    // with no fitting name it is 2.
    for (int i = n - 1; i >= 0; i--)
        if (offers_mode(i) && vemo_display_name_matches(SDL_GetDisplayName(i), pattern)) return i;
    for (int i = n - 1; i >= 0; i--)
        if (offers_mode(i)) return i;
    return -1;
}

int vemo_open_display(int index, int width, int height) {
    vemo_debugf("vemo_open_display: %d %d (%d %d)\n", index, vemo_num_video_displays(), width, height);
    SDL_Rect b;
    if (index < 0 || index >= vemo_num_video_displays() || SDL_GetDisplayBounds(index, &b) != 0) return -1;
    // Each side that is not positive is filled in from the display's bounds on its own.
    if (width <= 0) width = b.w;
    if (height <= 0) height = b.h;
    // There is only one second window; opening another display replaces it.
    if (sdl_window2) SDL_DestroyWindow(sdl_window2);
    sdl_window2 = SDL_CreateWindow("", b.x, b.y, width, height,
                                   SDL_WINDOW_BORDERLESS | SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    return sdl_window2 ? 0 : -1;
}
