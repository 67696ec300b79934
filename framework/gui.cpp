// The GUI element pool and the per-frame pass that turns the mouse into element messages.
#include "framework/gui.h"

#include <cstdint>

#include "framework/bitmap.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/pod.h"

cpod *vemo_gui;
vemo_gui_clicks vemo_gui_click;

namespace {

constexpr int click_ms = 400;         // presses and releases closer in time than this pair up
constexpr int64_t click_reach2 = 400; // squared distance within which a release pairs up
constexpr int quick_click_ms = 499;   // the input layer's quick click counts for this long

// Host ms differences, wrapping like the tick counter.
int ms_since(int then, int now) { return int(unsigned(now) - unsigned(then)); }

int64_t distance2(int x0, int y0, int x1, int y1) {
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    return dx * dx + dy * dy;
}

bool holds(const cpod *pod, int slot) {
    return pod && slot >= 0 && slot < pod->capacity && pod->types[slot] != CPOD_FREE;
}

// The element at position p of the order.
vemo_guie *at(const cpod *pod, int p) { return static_cast<vemo_guie *>(pod->items[pod->order[p]]); }

bool inside(const vemo_guie *e, int px, int py) {
    return int64_t(px) >= e->x && int64_t(px) < int64_t(e->x) + e->w && int64_t(py) >= e->y &&
           int64_t(py) < int64_t(e->y) + e->h;
}

void send(vemo_guie *e, int message, int a, int b, int c) {
    if (e->handler) e->handler(e, a, b, c, message);
}

void mouse_now(int *x, int *y, int *buttons) {
    *x = *y = *buttons = 0;
    vemo_get_mouse(x, y, buttons);
}

// One element's part of the pass. Returns false when a handler replaced or removed the pool, so
// nothing more may be touched.
struct pass_input {
    int mx, my, buttons, now;
    int64_t d1; // squared distance of the mouse from the last press
    vemo_guie *hit;
};

bool pass_element(vemo_guie *e, const pass_input &in) {
    const cpod *pod = vemo_gui;
    vemo_gui_clicks &k = vemo_gui_click;
    const int mx = in.mx, my = in.my, buttons = in.buttons, now = in.now;
    // Each send may run any code: the pool is checked again after every one.
    auto say = [&](int message, int a, int b, int c) {
        send(e, message, a, b, c);
        return vemo_gui == pod;
    };

    if (e == in.hit) {
        if (buttons && !(e->flags & VEMO_GUIE_PRESSED) && k.lmb == 0) {
            e->flags |= VEMO_GUIE_PRESSED;
            if (!say(VEMO_GUI_PRESS, mx, my, buttons)) return false;
            const int64_t r = e->target ? e->target->width / 64 : 0;
            const bool near = in.d1 < r * r;
            if (near && ms_since(k.click1b_t, now) < click_ms && !say(VEMO_GUI_TRIPLE_CLICK, mx, my, buttons))
                return false;
            if (near && ms_since(k.click1_t, now) < click_ms) {
                if (!say(VEMO_GUI_DOUBLE_CLICK, mx, my, buttons)) return false;
                k.click1b_t = now;
            }
            k.click1_x = mx;
            k.click1_y = my;
            k.click1_t = now;
        }
        if (!buttons && !(e->flags & VEMO_GUIE_PRESSED) && !say(VEMO_GUI_HOVER, mx, my, 0)) return false;
        if (!(e->flags & VEMO_GUIE_HOVER)) {
            e->flags |= VEMO_GUIE_HOVER;
            if (!say(VEMO_GUI_ENTER, mx, my, buttons)) return false;
        }
        if (vemo_state.wheel_x || vemo_state.wheel_y) {
            const int wx = vemo_state.wheel_x, wy = vemo_state.wheel_y;
            vemo_state.wheel_x = vemo_state.wheel_y = 0;
            if (!say(VEMO_GUI_WHEEL, wx, wy, buttons)) return false;
        }
    } else {
        if (e->flags & VEMO_GUIE_HOVER) {
            e->flags &= ~VEMO_GUIE_HOVER;
            if (!say(VEMO_GUI_LEAVE, mx, my, buttons)) return false;
        }
        e->flags &= ~VEMO_GUIE_RAISED;
    }

    // A release close in time and place to the previous one.
    auto release_check = [&] {
        if (ms_since(k.click2_t, now) < click_ms &&
            distance2(k.click2_x, k.click2_y, mx, my) < click_reach2 &&
            !say(VEMO_GUI_DOUBLE_RELEASE, mx, my, k.lmb))
            return false;
        k.click2_x = mx;
        k.click2_y = my;
        k.click2_t = now;
        return true;
    };

    if ((e->flags & VEMO_GUIE_PRESSED) && !buttons) {
        e->flags &= ~VEMO_GUIE_PRESSED;
        if (!say(VEMO_GUI_RELEASE, mx, my, 0)) return false;
        if (ms_since(k.click1_t, now) < click_ms && in.d1 < click_reach2 &&
            !say(VEMO_GUI_CLICK, mx, my, k.lmb))
            return false;
        if (!release_check()) return false;
    } else {
        const int quick = vemo_state.click_button;
        if ((e->flags & VEMO_GUIE_HOVER) && quick && ms_since(vemo_state.click_time, now) <= quick_click_ms) {
            k.lmb = quick;
            if (!say(VEMO_GUI_CLICK, mx, my, quick) || !release_check()) return false;
        }
        if ((e->flags & VEMO_GUIE_PRESSED) && buttons && !say(VEMO_GUI_HELD, mx, my, buttons)) return false;
    }
    if ((e->flags & VEMO_GUIE_HOVER) && k.lmb_drop && !buttons && !say(VEMO_GUI_DROP, mx, my, 0))
        return false;
    return true;
}

} // namespace

void vemo_gui_init() {
    vemo_gui_exit();
    vemo_gui = vemo_create_pea_pod(VEMO_GUI_POOL_SIZE, int(sizeof(vemo_guie)));
    vemo_gui_click = {};
}

void vemo_gui_exit() {
    vemo_destroy_pod(vemo_gui);
    vemo_gui = nullptr;
}

int vemo_add_guie(vemo_bitmap *target, int x, int y, int w, int h, int type, vemo_gui_handler handler) {
    const int slot = cpod_get_free_item(vemo_gui);
    if (slot < 0) return -1;
    auto *e = static_cast<vemo_guie *>(vemo_gui->items[slot]);
    *e = vemo_guie{};
    e->target = target;
    e->x = x;
    e->y = y;
    e->w = w;
    e->h = h;
    e->type = type;
    e->handler = handler;
    return slot;
}

void vemo_delete_guie(int slot) { cpod_delete_item(vemo_gui, slot); }

void vemo_gui_clear() {
    cpod_clear(vemo_gui);
    vemo_gui_click.lmb = 1;
    vemo_gui_click.lmb_drop = 0;
}

int vemo_gui_num_elements() { return vemo_gui ? vemo_gui->count : 0; }

vemo_guie *vemo_get_gui_element(int slot) {
    if (!vemo_gui || slot < 0 || slot >= vemo_gui->capacity) return nullptr;
    return static_cast<vemo_guie *>(vemo_gui->items[slot]);
}

int vemo_gui_cursor_element() {
    // Over every element in use, not only the slots below the count: after deletions a used
    // slot can lie above it.
    const cpod *pod = vemo_gui;
    int best = -1;
    for (int p = 0; pod && p < pod->count; p++) {
        const int slot = pod->order[p];
        if (slot > best && (at(pod, p)->flags & VEMO_GUIE_HOVER)) best = slot;
    }
    return best;
}

void vemo_gui_elevate_element(vemo_guie *e) {
    if (e) e->flags |= VEMO_GUIE_RAISED;
}

void vemo_gui_broadcast(int message, int type) {
    int mx, my, buttons;
    mouse_now(&mx, &my, &buttons);
    for (int p = 0; vemo_gui && p < vemo_gui->count; p++) {
        vemo_guie *e = at(vemo_gui, p);
        if (type == 0 || e->type == type) send(e, message, mx, my, buttons);
    }
}

void vemo_gui_message(int slot, int message) {
    if (!holds(vemo_gui, slot)) return;
    int mx, my, buttons;
    mouse_now(&mx, &my, &buttons);
    send(vemo_get_gui_element(slot), message, mx, my, buttons);
}

void vemo_gui_message_ex(int slot, int message, int a, int b, int c) {
    if (holds(vemo_gui, slot)) send(vemo_get_gui_element(slot), message, a, b, c);
}

void vemo_gui_key_event(int key) {
    for (int p = 0; vemo_gui && p < vemo_gui->count; p++) {
        vemo_guie *e = at(vemo_gui, p);
        if ((e->type == VEMO_GUIE_TEXT_FIELD && (e->flags & VEMO_GUIE_FOCUS)) ||
            e->type == VEMO_GUIE_ALL_KEYS)
            send(e, VEMO_GUI_KEY, key, 0, 0);
    }
}

void vemo_gui_set_keyboard_focus(vemo_guie *e) {
    for (int p = 0; vemo_gui && p < vemo_gui->count; p++) {
        vemo_guie *other = at(vemo_gui, p);
        if (other == e)
            other->flags |= VEMO_GUIE_FOCUS;
        else
            other->flags &= ~VEMO_GUIE_FOCUS;
    }
}

vemo_guie *vemo_gui_get_keyboard_focus() {
    for (int p = 0; vemo_gui && p < vemo_gui->count; p++)
        if (at(vemo_gui, p)->flags & VEMO_GUIE_FOCUS) return at(vemo_gui, p);
    return nullptr;
}

void vemo_gui_pass(int mx, int my, int buttons, int now) {
    cpod *const pod = vemo_gui;
    if (!pod || pod->count == 0) return;
    vemo_gui_clicks &k = vemo_gui_click;
    pass_input in{mx, my, buttons, now, distance2(k.click1_x, k.click1_y, mx, my), nullptr};
    vemo_audio_lock_scope lock; // handlers may touch sound state

    // The last element in order under the mouse wins, unless an earlier one is raised.
    for (int p = 0; p < pod->count; p++) {
        vemo_guie *e = at(pod, p);
        if (inside(e, mx, my) && !(in.hit && (in.hit->flags & VEMO_GUIE_RAISED))) in.hit = e;
    }
    // From the last in order to the first; handlers may add or remove elements meanwhile.
    for (int p = pod->count - 1; p >= 0; p--) {
        if (p >= pod->count) continue;
        if (!pass_element(at(pod, p), in)) return;
    }
    k.lmb = k.lmb_drop = buttons;
    vemo_state.click_button = 0;
}

void vemo_process_gui() {
    if (!vemo_gui || vemo_gui->count == 0) return;
    int mx, my, buttons;
    mouse_now(&mx, &my, &buttons);
    vemo_gui_pass(mx, my, buttons, vemo_get_time());
}
