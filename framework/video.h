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
