// The frame draw: console screen memory becomes the display image through the display and
// secondary palettes and the screen mode, then the back page gets it with the shell's overlays
// (stopped bar, busy indicator, status line, extended-palette glitch, tv frame, further
// displays) and the final screen transformation.
#include "runtime/app_state.h"
#include "runtime/delvio.h"
#include "runtime/console_text.h"
#include "runtime/frame.h"
#include "runtime/keyconfig.h"
#include "runtime/pause_menu.h"
#include "runtime/program.h"
#include "runtime/slice.h"
#include "runtime/startup.h"

#include "cart/cart.h"
#include "framework/bitmap.h"
#include "framework/pod.h"
#include "framework/text.h"
#include "framework/video.h"
#include "hardware/console_state.h"
#include "hardware/registers.h"
#include "hardware/video_banks.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

// display_image holds the last mapped console screen between frames. When a frame skips the
// mapping, for example during a file access, the old image is simply copied to the page again.
frame_draw_state frame_draw;

namespace {

// Working copy of the picture for draw_tv_frame, made on first use and then kept.
vemo_bitmap *draw_tv_frame_bmp;

vemo_bitmap *ensure_display_image() {
    if (!frame_draw.display_image) frame_draw.display_image = vemo_create_bitmap(128, 128, 8);
    return frame_draw.display_image;
}

void copy_128(const vemo_bitmap *src, vemo_bitmap *dst, int dx, int dy) {
    // A negative dx copies nothing, while a negative dy is clipped: with dy = -8 the copy starts
    // at source row 8.
    if (!src || !dst || dx < 0) return;
    const int w = std::min({128, src->width, dst->width - dx});
    if (w <= 0) return;
    const int y0 = std::max(0, -dy), y1 = std::min({128, src->height, dst->height - dy});
    vemo_copy_rows8(src, dst, dx, dy, w, y0, y1);
}

bool is_set(int address, int bit) { return (pstate.ram[address] >> bit & 1) != 0; }

// o[x] = table[s[x] & 15] for a row of 128: one byte shuffle per 16 pixels where the processor
// has one, else a lookup per pixel.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("ssse3")]] void map_row_shuffle(const uint8_t *s, uint8_t *o, const uint8_t *table) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(table));
    const __m128i low = _mm_set1_epi8(15);
    for (int x = 0; x < 128; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x));
        // The mask is needed because the shuffle writes 0 for an index byte with its top bit set.
        // With it pixel 0x85 looks up entry 5, the same as in the plain loop.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + x), _mm_shuffle_epi8(t, _mm_and_si128(v, low)));
    }
}
// Asked at run time, since an x86 processor may lack these instructions; map_row then takes the
// plain loop.
const bool row_shuffle = __builtin_cpu_supports("ssse3");
#elif defined(__aarch64__)
void map_row_shuffle(const uint8_t *s, uint8_t *o, const uint8_t *table) {
    const uint8x16_t t = vld1q_u8(table), low = vdupq_n_u8(15);
    // The table lookup gives 0 for an index above 15, so the mask is needed here too.
    for (int x = 0; x < 128; x += 16) vst1q_u8(o + x, vqtbl1q_u8(t, vandq_u8(vld1q_u8(s + x), low)));
}
constexpr bool row_shuffle = true;
#else
// Only there so that map_row compiles; with row_shuffle false it is not called.
void map_row_shuffle(const uint8_t *, uint8_t *, const uint8_t *) {}
constexpr bool row_shuffle = false;
#endif

void map_row(const uint8_t *s, uint8_t *o, const uint8_t *table) {
    if (row_shuffle) return map_row_shuffle(s, o, table);
    for (int x = 0; x < 128; x++) o[x] = table[s[x] & 15];
}

} // namespace

// Leaves the first five draws out, as draw_frame starts the clock at the sixth: 15 draws with 330
// ms since then are 33 ms each, which gives 30. Returns 0 while there is nothing to measure.
int get_boot_fps() {
    if (frame_draw.vemo_main_draws <= 5) return 0;
    const int32_t elapsed = int32_t(uint32_t(frame_update.clock()) - uint32_t(frame_draw.vemo_main_draw_t0));
    const int32_t per_draw = elapsed / (frame_draw.vemo_main_draws - 5);
    return per_draw > 0 ? 1000 / per_draw : 0;
}

void activate_extpal_glitch() {
    // 0 means not yet armed. Once set, the time stays, so later calls neither restart nor prolong
    // the effect.
    if (app.extpal_glitch_time == 0) app.extpal_glitch_time = int32_t(uint32_t(frame_update.clock()) + 150u);
}

void blit_ruma7_back_page_to_ruma7_screen(int d) {
    vemo_bitmap *out = ensure_display_image();
    if (!out) return;
    d = std::clamp(d, 0, 3);
    vemo_bitmap *src = pstate.display[0];
    if (pstate.program_running) {
        src = pstate.display[d];
        // With this register at 0 the cart's sprite sheet memory is shown as the screen. Without a
        // running program display 0 is shown, whatever d is.
        if (pstate.ram[REG_SCREEN_WINDOW] == 0 && pstate.ram_cart && pstate.ram_cart->gfx)
            src = pstate.ram_cart->gfx;
    }
    if (!src || src->width < 128 || src->height < 128) return;
    // The palettes come from their draw-state fields, which poke, pal() and the run-time reset
    // all write; the RAM image's copy of 0x5f60-0x5f6f is stale after pal().
    int32_t second[16];
    // Clears bits 4 to 6 and keeps bit 7 with the low four: 0x9c becomes 0x8c.
    for (int i = 0; i < 16; i++) second[i] = pstate.secondary_pal[i] & ~0x70;
    int32_t display[16];
    for (int i = 0; i < 16; i++) display[i] = pstate.display_pal[i] & ~0x70;
    const int m = pstate.ram[REG_PALETTE_MODE];
    const bool row_palette = m == 0x10;
    const bool half_screen = m == 0x20 && pstate.screen_mode == 1 && pstate.machine_mode == MACHINE_RUNNING;
    const bool gradient = m >= 0x30 && m <= 0x3f;
    uint8_t lookup[16];
    for (int v = 0; v < 16; v++) lookup[v] = uint8_t(display[v]);
    for (int y = 0; y < 128; y++) {
        const uint8_t *s = vemo_row8(src, y);
        uint8_t *o = vemo_row8(out, y);
        // One bit for each screen row, 16 bytes in all: row 10 is bit 2 of byte 1.
        const bool row_bit = is_set(int(REG_ROW_BITS) + y / 8, y & 7);
        if (row_palette) {
            const int32_t *pal = row_bit ? second : display;
            for (int x = 0; x < 128; x++) o[x] = uint8_t(pal[s[x] & 15]);
        } else if (half_screen) {
            // The left half holds the colours and the right half chooses the palette for each of
            // them. Only 64 pixels are written, as screen mode 1 then stretches them over the full
            // width in apply_draw_mode.
            for (int x = 0; x < 64; x++) o[x] = uint8_t((s[x + 64] ? second : display)[s[x] & 15]);
        } else if (gradient) {
            // Colour g is replaced by an entry of the secondary palette that changes every 8 rows;
            // a set row bit moves on to the next one. Row 20 uses entry 2, or 3 with its bit set.
            const int k = (y / 8 + (row_bit ? 1 : 0)) & 15;
            const int g = m - 0x30;
            for (int x = 0; x < 128; x++) o[x] = s[x] == g ? uint8_t(second[k]) : uint8_t(display[s[x] & 15]);
        } else {
            map_row(s, o, lookup);
        }
    }
    // The secondary-palette modes count as extended colours: they arm the glitch once per boot.
    if (row_palette || half_screen || gradient) activate_extpal_glitch();
    if (pstate.machine_mode == MACHINE_RUNNING && pstate.program_running) apply_draw_mode(out, pstate.screen_mode);
}

void apply_draw_mode(vemo_bitmap *bmp, int m) {
    if (!bmp || bmp->width < 128 || bmp->height < 128 || bmp->bits_per_pixel != 8) return;
    // a ignores bits 6 and 1, b only bit 6, so one number can trigger two steps: mode 3 has a = 1
    // and b = 3 and stretches both ways, and mode 7 mirrors both ways.
    const int a = m & ~0x42, b = m & ~0x40;
    auto px = [&](int x, int y) -> uint8_t & { return vemo_row8(bmp, y)[x]; };
    auto row = [&](int y) { return vemo_row8(bmp, y); };
    // Works in place from right to left, because pixel x reads x / 2; from the left, a source
    // pixel would be overwritten before its second use. The vertical stretch below runs from the
    // bottom up for the same reason.
    if (a == 1)
        for (int y = 0; y < 128; y++)
            for (int x = 127; x >= 0; x--) px(x, y) = px(x / 2, y);
    if (b == 2 || b == 3)
        for (int y = 127; y >= 0; y--) std::memmove(row(y), row(y / 2), 128);
    if (a == 5)
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 64; x++) px(127 - x, y) = px(x, y);
    if (b == 6 || b == 7)
        for (int y = 0; y < 64; y++) std::memmove(row(127 - y), row(y), 128);
    if (b == 130 || b == 131 || b == 134)
        for (int y = 0; y < 64; y++) std::swap_ranges(row(y), row(y) + 128, row(127 - y));
    if (a == 129 || b == 134)
        for (int y = 0; y < 128; y++) std::reverse(row(y), row(y) + 128);
    if (b == 133 || b == 135) {
        // A quarter turn cannot be done row by row in place, so it reads from this copy. 133 turns
        // clockwise, with the bottom left corner going to the top left, and 135 the other way.
        static uint8_t old[128][128];
        for (int y = 0; y < 128; y++) std::memcpy(old[y], row(y), 128);
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) px(x, y) = b == 133 ? old[127 - x][y] : old[x][127 - y];
    }
}

void draw_extpal_glitch(vemo_bitmap *bmp) {
    if (!bmp || bmp->width < 128 || bmp->height < 128) return;
    // Changes only every four seconds, so the pattern normally stands still during the short time
    // it is shown.
    const uint32_t t = uint32_t(frame_update.clock()) / 4000u;
    const uint32_t a = (t + 101u) * 101u;
    for (int y = 0; y < 127; y += 2) {
        const uint32_t k = uint32_t(y / 2);
        uint8_t *r = vemo_row8(bmp, y);
        const uint8_t first = r[0];
        std::memmove(r, r + 1, 127);
        r[127] = first;
        if (y % 4) continue;
        // Pseudo-random value per pixel, advanced by addition; unsigned, so wrapping is well
        // defined. It is used on every fourth row and there only for the first two of each eight
        // pixels.
        uint32_t f = 1104103u * a + 2206u * a * k;
        const uint32_t step = 1001u * a + 2u * a * k;
        for (int x = 0; x < 127; x++, f += step)
            if (f % 19u && (x & 6) == 0) r[x] = (r[x] & 15) == 0 ? 1 : uint8_t(r[x] ^ 0x80);
    }
}

void draw_tv_frame(vemo_bitmap *bmp) {
    if (!bmp || bmp->width < 128 || bmp->height < 128) return;
    if (!draw_tv_frame_bmp) draw_tv_frame_bmp = vemo_create_bitmap(128, 128, 8);
    if (!draw_tv_frame_bmp) return;
    copy_128(bmp, draw_tv_frame_bmp, 0, 0);
    vemo_clear_bitmap(bmp);
    const int w = bmp->width, h = bmp->height;
    copy_128(draw_tv_frame_bmp, bmp, (w - 128) / 2, (h - 128) / 2);
    auto *pal = data_pod.resource_pod
                    ? static_cast<vemo_rgb_palette *>(cpod_get_item(data_pod.resource_pod, 1, CPOD_PALETTE))
                    : nullptr;
    // The picture is already centred on the page by now, so without a palette only the coloured
    // border is missing.
    if (!pal) return;
    pal->rgb[255][0] = 73, pal->rgb[255][1] = 51, pal->rgb[255][2] = 59;
    for (int side = 0; side < 2; side++) {
        const int base = side ? 144 : 16;
        for (int band = 0; band < 32; band++) {
            // Average colour of four rows over the half of the picture next to this side. Bright
            // pixels and those near the edge weigh more; the smallest weight is 17, from a black
            // pixel at d = 63.
            uint64_t sum[3] = {}, weights = 0;
            for (int y = band * 4; y < band * 4 + 4; y++)
                for (int d = 0; d < 64; d++) {
                    const int x = side ? 127 - d : d;
                    const uint8_t *c = pal->rgb[draw_tv_frame_bmp->rows[y][x]];
                    const uint64_t wgt = uint64_t(c[0] + c[1] + c[2] + (80 - d));
                    for (int ch = 0; ch < 3; ch++) sum[ch] += wgt * c[ch];
                    weights += wgt;
                }
            for (int ch = 0; ch < 3; ch++) pal->rgb[base + band][ch] = uint8_t(weights ? sum[ch] / weights : 0);
        }
    }
    // Odd and even passes take turns, so each side is smoothed 64 times, with weights 1, 6 and 1
    // out of 8. The end entries use themselves as the missing neighbour.
    for (int pass = 0; pass < 128; pass++) {
        const int base = pass % 2 ? 144 : 16;
        for (int j = 0; j < 32; j++)
            for (int ch = 0; ch < 3; ch++) {
                const int prev = pal->rgb[base + std::max(j - 1, 0)][ch];
                const int next = pal->rgb[base + std::min(j + 1, 31)][ch];
                pal->rgb[base + j][ch] = uint8_t((prev + 6 * pal->rgb[base + j][ch] + next) / 8);
            }
    }
    if (auto *pic = static_cast<vemo_bitmap *>(cpod_get_item(data_pod.resource_pod, 249, CPOD_BITMAP));
        pic && pic->bits_per_pixel == 32) {
        for (int side = 0; side < 2; side++)
            for (int j = 0; j < 32; j++) {
                // Takes 32 samples down one column near the picture's edge and uses them as the
                // base colour, to which a fifth of the averaged glow is added.
                const uint32_t p = vemo_row32(pic, j * pic->height / 32)[side ? pic->width - 2 : 1];
                const int rgb[3] = {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
                uint8_t *e = pal->rgb[(side ? 144 : 16) + j];
                for (int ch = 0; ch < 3; ch++) e[ch] = uint8_t(rgb[ch] + e[ch] / 5);
            }
    }
    vemo_set_palette(pal);
    // Scales the rows to the 32 border entries of each side: with h = 128, row 64 uses entry 16 +
    // 16 on the left and 144 + 16 on the right.
    for (int y = 0; y < h; y++) {
        vemo_hline(bmp, 0, 2, y, 16 + y * 32 / h);
        vemo_hline(bmp, w - 3, w - 1, y, 144 + y * 32 / h);
    }
    vemo_putpixel(bmp, 0, 0, 172);
    vemo_putpixel(bmp, w - 1, 0, 172);
    vemo_putpixel(bmp, 0, h - 1, 172);
    vemo_putpixel(bmp, w - 1, h - 1, 172);
}

namespace {

void draw_frame() {
    if (frame_draw.vemo_main_draws == 5) frame_draw.vemo_main_draw_t0 = frame_update.clock();
    frame_draw.vemo_main_draws = int32_t(uint32_t(frame_draw.vemo_main_draws) + 1u);
    app.hover_text[0] = 0;
    // Nothing is drawn while a command waits, so the page keeps its last picture.
    if (pstate.pending_command != COMMAND_NONE) return;
    vemo_bitmap *page = vemo_back_page;
    if (!page) return;
    // The display image is copied over the page below: a page of its size needs no clearing.
    const vemo_bitmap *image = ensure_display_image();
    if (!image || page->width != image->width || page->height != image->height) vemo_clear_bitmap(page);
    const int now = frame_update.clock();

    // The stopped machine shows the key configuration overlay, or the stopped bar without one.
    if (pstate.machine_mode == MACHINE_STOPPED && shell.console_overlay == OVERLAY_KEYCONFIG &&
        pstate.display[0])
        keyconfig_draw(pstate.display[0]);
    if (shell.console_overlay == OVERLAY_BROWSER) delvio_draw(); // draws nothing in this player
    if (pstate.machine_mode == MACHINE_STOPPED && shell.console_overlay == OVERLAY_NONE &&
        pstate.display[0]) {
        vemo_bitmap *s = pstate.display[0];
        vemo_rectfill(s, 0, 121, 127, 127, 6);
        vemo_hline(s, 0, 127, 120, 0);
        vemo_draw_text_ex(s, " stopped. press button to exit", data_pod.font_pod, 1, 122,
                          VEMO_TEXT_ONE_COLOUR, 1);
    }
    if (download_state() != 0 && !pstate.program_running && pstate.machine_mode == MACHINE_RUNNING) {
        // The download text is copied as it is, without the palettes and screen mode that the
        // other branch applies.
        if (ensure_display_image()) copy_128(pstate.display[0], frame_draw.display_image, 0, 0);
    } else if (!(pstate.file_access_stall > 0 || app.menu_callback_pending || pstate.frame_held)) {
        blit_ruma7_back_page_to_ruma7_screen(0);
    }
    copy_128(ensure_display_image(), page, 0, 0);
    // The pause menu over the screen, also while a menu item's callback is pending.
    if (app.pause_state != PAUSE_CLOSED || app.menu_callback_pending) draw_paused_menu(page);

    if (pstate.machine_mode == MACHINE_RUNNING && pstate.program_running &&
        (pstate.file_access_stall > 0 || pstate.file_access_cooldown > 140)) {
        // Each picture stays for two counts; 16 of them are used for a download and 12 for other
        // file access.
        const uint32_t n = frame_draw.busy_indicator_frames / 2;
        const bool download = download_state() > 0 ||
                              (!std::strcmp(app.status_text, "download failed") && app.status_text[0] &&
                               int32_t(uint32_t(now) - uint32_t(app.status_end)) < 0);
        draw_resource_picture(page, download ? 229 + int(n & 15) : 212 + int(n % 12), 3, 3);
    }
    // Taken at this point so that the recorded frame has the pause menu and busy indicator, but
    // not the status line and the effects drawn after it.
    if (app.gif_frame) copy_128(page, app.gif_frame, 0, 0);
    draw_status_line(page);
    // True for the 149 ms before the stored time. Comparing signed differences keeps this right
    // when the clock wraps.
    if (app.extpal_glitch_time && int32_t(uint32_t(now) - uint32_t(app.extpal_glitch_time)) < 0 &&
        int32_t(uint32_t(now) - uint32_t(app.extpal_glitch_time) + 149u) >= 0)
        draw_extpal_glitch(page);
    if (app.tv_frame) draw_tv_frame(page);

    if (program.running_cart_lid[0] == 0 && pstate.program_running && !app.tv_frame &&
        (pstate.ram[REG_COMPAT] & COMPAT_MULTI_DISPLAY)) {
        // Counts how many whole 128-pixel screens fit: a page of 256 by 256 shows display 1 at the
        // top right and 2 and 3 below. Display 0 is already in place.
        const int c = page->width / 128, r = page->height >= 128 ? page->height / 128 : 0;
        for (int i = 0; i < r; i++)
            for (int j = 0; j < c; j++) {
                const int d = i * c + j;
                if (d < 1 || d > 3) continue;
                // Overwrites the shared display image, so each display has to be copied to the
                // page before the next is mapped.
                blit_ruma7_back_page_to_ruma7_screen(d);
                copy_128(frame_draw.display_image, page, 128 * j, 128 * i);
            }
    } else {
        set_draw_display(0);
        for (int d = 1; d < get_number_of_displays() && d < 4; d++)
            if (pstate.display[d]) vemo_clear_bitmap(pstate.display[d]);
    }
    if (app.resource_overlay) draw_resource_data(page);
    if (app.pause_state == PAUSE_CLOSED) draw_cpu_spinner(page);
    // Comes last, so the overlays are turned along with the picture; values below 128 would
    // stretch or mirror and are left out.
    if (app.transform_screen >= 128) apply_draw_mode(page, app.transform_screen);
}

} // namespace

void vemo_main_draw() {
    const int started = frame_update.clock();
    draw_frame();
    budget.last_draw_ms = int32_t(uint32_t(frame_update.clock()) - uint32_t(started));
}

// Resource pictures are 8-bit bitmap items of the resource pod; a missing one draws nothing.
void draw_resource_picture(vemo_bitmap *dst, int item, int x, int y) {
    if (!data_pod.resource_pod || !dst) return;
    auto *pic = static_cast<vemo_bitmap *>(cpod_get_item(data_pod.resource_pod, item, CPOD_BITMAP));
    if (!pic || pic->bits_per_pixel != 8) return;
    // Colour 0 is transparent: those pixels leave the destination as it was.
    for (int py = 0; py < pic->height; py++)
        for (int px = 0; px < pic->width; px++)
            if (const int c = vemo_row8(pic, py)[px]) vemo_putpixel(dst, x + px, y + py, c);
}
