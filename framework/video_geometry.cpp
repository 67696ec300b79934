// The scaling decisions and the window placement: pure functions of their inputs, so that the
// window code and the tests share them.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "framework/video.h"

namespace {

int to_int(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

bool has_page(const vemo_view &v) { return v.page_w > 0 && v.page_h > 0; }

// The pixel-perfect test without the software and framebuffer rule.
int pixel_perfect_by_setting_or_size(const vemo_view &v) {
    if (!has_page(v)) return 0;
    if (v.pixel_perfect >= 0) return v.pixel_perfect ? 1 : 0;
    if (v.page_w >= 720) return 0;
    const int64_t w = v.window_w, h = v.window_h, pw = v.page_w, ph = v.page_h;
    if (w <= 0 || h <= 0) return 0;
    if (v.windowed && w >= pw && h >= ph) return 1;
    // The limiting side is the one where the window is relatively smaller than the page.
    if (w * 256 / h < pw * 256 / ph) return pw * (w / pw) >= w * 9 / 10;
    return ph * (h / ph) >= h * 9 / 10;
}

} // namespace

int vemo_view_pixel_perfect(const vemo_view &v) {
    if (v.software_blit || v.framebuffer) return 1;
    return pixel_perfect_by_setting_or_size(v);
}

int vemo_view_preblit_scale(const vemo_view &v) {
    if (v.software_blit || v.framebuffer || pixel_perfect_by_setting_or_size(v)) return 1;
    if (v.preblit_scale > 0) return std::min(v.preblit_scale, 8);
    const int sw = v.window_w, sh = v.window_h;
    if (v.page_w < sw / 3 || v.page_h < sh / 3) return 3;
    if (v.page_w >= sw / 2 && v.page_h >= sh / 2) return 1;
    return 2;
}

vemo_window_rect vemo_view_dest_rect(const vemo_view &v) {
    if (v.draw_rect[2] > 0 && v.draw_rect[3] > 0)
        return {v.draw_rect[0], v.draw_rect[1], v.draw_rect[2], v.draw_rect[3]};
    const int64_t W = v.window_w, H = v.window_h, pw = v.page_w, ph = v.page_h;
    if (W <= 0 || H <= 0 || !has_page(v)) return {0, 0, 0, 0};
    if (vemo_view_pixel_perfect(v)) {
        const int64_t k = std::max<int64_t>(1, std::min(W / pw, H / ph));
        // Halves round toward zero: a page larger than the window gets a negative offset.
        return {to_int((W - k * pw) / 2), to_int((H - k * ph) / 2), to_int(k * pw), to_int(k * ph)};
    }
    // pw / ph > W / H, compared without division.
    if (pw * H > W * ph) {
        const int64_t h = ph * W / pw;
        return {0, to_int((H - h) / 2), to_int(W), to_int(h)};
    }
    const int64_t w = pw * H / ph;
    return {to_int((W - w) / 2), 0, to_int(w), to_int(H)};
}

vemo_window_rect vemo_place_window(const vemo_placement &p) {
    constexpr int64_t undefined = VEMO_WINDOWPOS_UNDEFINED;
    int64_t x, y;
    if (p.fullscreen) {
        x = y = 0;
    } else {
        x = p.window_x == -1 ? undefined : p.window_x;
        y = p.window_y == -1 ? undefined : p.window_y;
    }
    if (p.has_display) {
        if (x == undefined) x = 0;
        if (y == undefined) y = 0;
        if (p.fullscreen) {
            x += p.bounds.x;
            y += p.bounds.y;
        } else {
            // Centred on that display, the settings an offset from there.
            x += p.bounds.x + (int64_t(p.bounds.w) - p.width) / 2;
            y += p.bounds.y + (int64_t(p.bounds.h) - p.height) / 2;
        }
    }
    if (p.fullscreen) return {to_int(x), to_int(y), p.desktop_w, p.desktop_h};
    int w = p.width, h = p.height;
    if (p.last_window.x != VEMO_WINDOWPOS_UNDEFINED) {
        x = p.last_window.x;
        y = p.last_window.y;
        if (p.last_window.w > 0) w = p.last_window.w;
        if (p.last_window.h > 0) h = p.last_window.h;
    }
    return {to_int(x), to_int(y), w, h};
}
