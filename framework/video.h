// Window and presentation. Only what start-up, shutdown and config.txt need so far; the window
// itself comes with the presentation code.
#pragma once

struct SDL_Renderer;
struct SDL_RendererInfo;

void vemo_video_init();
void vemo_video_exit();
void vemo_blit_back_page();
int vemo_get_windowed();
SDL_Renderer *vemo_current_renderer();
void SDLTest_PrintRenderer(const SDL_RendererInfo *info);

struct vemo_bitmap;

// Presentation of a page copied onto vemo_screen, already clipped: source, destination, the four
// offsets, width, height and the transparency mark (0 from vemo_blit, 1 from vemo_draw_sprite).
// Until the window exists it only notes the request.
struct vemo_presentation {
    int calls;
    vemo_bitmap *src, *dst;
    int sx, sy, dx, dy, w, h, transparent;
};
extern vemo_presentation vemo_last_presentation;
void vemo_present_page(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                       int h, int transparent);
