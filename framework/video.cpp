// Window and presentation. No window is made yet: presentation comes with the window code.
#include "framework/video.h"

#include "framework/config.h"

void vemo_video_init() {}
void vemo_video_exit() {}
void vemo_blit_back_page() {}
int vemo_get_windowed() { return cconfig.windowed; }
SDL_Renderer *vemo_current_renderer() { return nullptr; }

vemo_presentation vemo_last_presentation;

void vemo_present_page(vemo_bitmap *src, vemo_bitmap *dst, int sx, int sy, int dx, int dy, int w,
                       int h, int transparent) {
    vemo_last_presentation = {vemo_last_presentation.calls + 1, src, dst, sx, sy, dx, dy, w, h, transparent};
}
