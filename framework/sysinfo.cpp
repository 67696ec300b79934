// The host report in the log: video drivers, render drivers and displays.
#include <SDL.h>

#include <cstring>

#include "framework/config.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/video.h"

// Reports the machine's video setup to the log from SDL's own queries. log_system_info walks the
// video drivers, the render drivers, the renderer in use and then the displays with their modes,
// and passes renderer details to SDLTest_PrintRenderer. Both turn pixel formats into text by a
// linear table search that falls back to a hexadecimal number. The fallback text sits in one
// shared static buffer, so a returned name has to be used before the next lookup.
static const char *pixel_format_name(Uint32 format) {
    struct entry {
        Uint32 format;
        const char *name;
    };
    static const entry names[] = {
        {SDL_PIXELFORMAT_UNKNOWN, "Unknwon"},       {SDL_PIXELFORMAT_INDEX1LSB, "Index1LSB"},
        {SDL_PIXELFORMAT_INDEX1MSB, "Index1MSB"},   {SDL_PIXELFORMAT_INDEX4LSB, "Index4LSB"},
        {SDL_PIXELFORMAT_INDEX4MSB, "Index4MSB"},   {SDL_PIXELFORMAT_INDEX8, "Index8"},
        {SDL_PIXELFORMAT_RGB332, "RGB332"},         {SDL_PIXELFORMAT_RGB444, "RGB444"},
        {SDL_PIXELFORMAT_RGB555, "RGB555"},         {SDL_PIXELFORMAT_RGB565, "RGB565"},
        {SDL_PIXELFORMAT_ARGB4444, "ARGB4444"},     {SDL_PIXELFORMAT_ARGB1555, "ARGB1555"},
        {SDL_PIXELFORMAT_BGR555, "BGR555"},         {SDL_PIXELFORMAT_BGR565, "BGR565"},
        {SDL_PIXELFORMAT_ABGR4444, "ABGR4444"},     {SDL_PIXELFORMAT_ABGR1555, "ABGR1555"},
        {SDL_PIXELFORMAT_RGB888, "RGB888"},         {SDL_PIXELFORMAT_ARGB8888, "ARGB8888"},
        {SDL_PIXELFORMAT_ARGB2101010, "ARGB2101010"}, {SDL_PIXELFORMAT_RGBA8888, "RGBA8888"},
        {SDL_PIXELFORMAT_BGR888, "BGR888"},         {SDL_PIXELFORMAT_ABGR8888, "ABGR8888"},
        {SDL_PIXELFORMAT_BGRA8888, "BGRA8888"},     {SDL_PIXELFORMAT_RGB24, "RGB24"},
        {SDL_PIXELFORMAT_BGR24, "BGR24"},           {SDL_PIXELFORMAT_YV12, "YV12"},
        {SDL_PIXELFORMAT_YUY2, "YUY2"},             {SDL_PIXELFORMAT_YVYU, "YVYU"},
        {SDL_PIXELFORMAT_IYUV, "IYUV"},             {SDL_PIXELFORMAT_UYVY, "UYVY"},
    };
    for (const entry &e : names)
        if (e.format == format) return e.name;
    // Static storage keeps the pointer valid after the return. The text takes 11 bytes: 0x, eight
    // digits and the terminator.
    static char other[16];
    snprintf(other, sizeof other, "0x%8.8x", static_cast<unsigned>(format));
    return other;
}

// A null info stands for the renderer in use, whose details are fetched into a local copy that
// lasts until the call ends. Without such a renderer, or without a log file, nothing is written.
void SDLTest_PrintRenderer(const SDL_RendererInfo *info) {
    FILE *log = vemo_state.log_file;
    SDL_RendererInfo current;
    if (!info) {
        SDL_Renderer *r = vemo_current_renderer();
        if (!r || SDL_GetRendererInfo(r, &current) != 0) return;
        info = &current;
    }
    if (!log) return;
    fprintf(log, "  renderer %s:\n", info->name);
    fprintf(log, "   flags: 0x%8.8X", info->flags);
    fprintf(log, " (");
    bool first = true;
    // Shifting the top bit out of the 32-bit value gives 0, which ends the loop. Flags of 0xE
    // print as Accelerated | PresentVSync | 0x00000008, since bits without a name here appear as
    // numbers.
    for (Uint32 bit = 1; bit; bit <<= 1) {
        if (!(info->flags & bit)) continue;
        if (!first) fprintf(log, " | ");
        first = false;
        if (bit == SDL_RENDERER_ACCELERATED)
            fprintf(log, "Accelerated");
        else if (bit == SDL_RENDERER_PRESENTVSYNC)
            fprintf(log, "PresentVSync");
        else
            fprintf(log, "0x%8.8x", bit);
    }
    fprintf(log, ")\n");
    fprintf(log, "   texture formats (%d): ", static_cast<int>(info->num_texture_formats));
    // SDL_RendererInfo has room for 16 formats, so the second test keeps the index inside the
    // array whatever the count says.
    for (Uint32 i = 0; i < info->num_texture_formats && i < 16; i++) {
        if (i > 0) fprintf(log, ", ");
        fprintf(log, "%s", pixel_format_name(info->texture_formats[i]));
    }
    fprintf(log, "\n");
    // The line is left out only when both limits are 0; one known limit is enough to print the
    // pair.
    if (info->max_texture_width || info->max_texture_height)
        fprintf(log, "   max texture size: %dx%d\n", info->max_texture_width, info->max_texture_height);
    fflush(log);
}

void log_system_info() {
    int n = SDL_GetNumVideoDrivers();
    if (n > 0) {
        vemo_debug("Built-in video drivers:");
        for (int i = 0; i < n; i++) vemo_debugf(" %d %s", i, SDL_GetVideoDriver(i));
        vemo_debug("\n");
    } else {
        vemo_debug("No built-in video drivers\n");
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    // SDL returns null when no video driver has been initialised, and a null pointer must not
    // reach %s.
    vemo_debugf("Current video driver: %s\n", driver ? driver : "(null)");

    n = SDL_GetNumRenderDrivers();
    if (n > 0) {
        vemo_debug("Built-in render drivers:\n");
        for (int i = 0; i < n; i++) {
            SDL_RendererInfo info;
            // A driver whose query fails is left out, because info would then be unset.
            if (SDL_GetRenderDriverInfo(i, &info) == 0) SDLTest_PrintRenderer(&info);
        }
    } else {
        vemo_debug("No built-in render drivers\n");
    }
    // Null selects the renderer in use, so it is listed after the available drivers.
    SDLTest_PrintRenderer(nullptr);

    n = SDL_GetNumVideoDisplays();
    // A negative count is SDL's error result and is reported like zero displays.
    if (n <= 0) {
        vemo_debug("No displays found\n");
        return;
    }
    vemo_debug("Displays:\n");
    for (int d = 0; d < n; d++) {
        const char *name = SDL_GetDisplayName(d);
        vemo_debugf("[%s]\n ", name ? name : "");
        // An error gives a negative count, so the loop below does not run.
        int modes = SDL_GetNumDisplayModes(d);
        for (int m = 0; m < modes; m++) {
            SDL_DisplayMode mode;
            if (SDL_GetDisplayMode(d, m, &mode) != 0) continue;
            vemo_debugf("  display_mode %d: %d x %d (%d) ", m, mode.w, mode.h, mode.refresh_rate);
            vemo_debug(pixel_format_name(mode.format));
            vemo_debug("\n");
        }
    }
}
