// Controllers: eight slots holding SDL game controllers (devices with a mapping) or plain
// joysticks, the mapping files, and reading sticks and buttons with their validity rules.
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/config.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "framework/standard_streams.h"

vemo_controller_slot metacon[VEMO_CONTROLLER_SLOTS];
int vemo_joystick_inited;
vemo_kept_file vemo_controller_mappings_file;

// SDL builds in its own list of controller mappings, which is the list this one would repeat;
// mappings added here come on top of it.
const char *const controller_db_mapping[] = {nullptr};

namespace {

constexpr int joystick_buttons = 21;
constexpr int axis_centre_range = 16383;
constexpr char mapping_file[] = "sdl_controllers.txt";

bool in_use(const vemo_controller_slot &s) { return s.controller || s.joystick; }

void close_slot(vemo_controller_slot &s) {
    if (s.joystick) {
        SDL_JoystickClose(s.joystick);
        if (s.controller) SDL_GameControllerClose(s.controller);
    } else if (s.controller) {
        SDL_GameControllerClose(s.controller);
    }
    s = {};
}

void log_counts(SDL_Joystick *j) {
    vemo_debugf(" Number of Axes: %d\n", SDL_JoystickNumAxes(j));
    vemo_debugf(" Number of Buttons: %d\n", SDL_JoystickNumButtons(j));
    vemo_debugf(" Number of Balls: %d\n", SDL_JoystickNumBalls(j));
}

void connect_device(int d) {
    vemo_controller_slot &s = metacon[d];
    // SDL also announces the devices present at start; the same device connected again must not
    // keep a second handle open.
    close_slot(s);
    vemo_debugf("connecting joystick %d\n", d);
    if (SDL_IsGameController(d)) {
        if (SDL_GameController *c = SDL_GameControllerOpen(d)) {
            s.controller = c;
            const char *name = SDL_GameControllerName(c);
            vemo_debugf("Controller %d: %s\n", d, name ? name : "");
            SDL_Joystick *j = SDL_GameControllerGetJoystick(c);
            if (!j) return;
            s.instance_id = SDL_JoystickInstanceID(j);
            log_counts(j);
            char *mapping = SDL_GameControllerMapping(c);
            vemo_debugf(" Mapping: %s\n", mapping ? mapping : "");
            SDL_free(mapping);
            return;
        }
    }
    if (SDL_Joystick *j = SDL_JoystickOpen(d)) {
        s.joystick = j;
        s.instance_id = SDL_JoystickInstanceID(j);
        const char *name = SDL_JoystickName(j);
        vemo_debugf("Unmapped Joystick %d: %s\n", d, name ? name : "");
        log_counts(j);
    }
}

// The slot's stick or button source is there: the controller still attached, or a joystick.
bool readable(int slot) {
    // The slot first: the device count takes SDL's joystick lock, and every button of every player
    // asks at every frame.
    return vemo_joystick_inited && slot >= 0 && slot < VEMO_CONTROLLER_SLOTS && in_use(metacon[slot]) &&
           slot < SDL_NumJoysticks();
}

// Adds the mappings of a file read whole, and lets go of it.
void add_mappings(const char *path, vemo_file *f) {
    vemo_debugf("Reading controller mappings: %s\n", path);
    char line[1023];
    while (vemo_fgets_sensitive(line, sizeof line, f)) {
        const char *m = vemo_trim(line);
        if (!m[0] || m[0] == '/') continue;
        const int r = SDL_GameControllerAddMapping(m);
        vemo_debugf(r == 1   ? " added controller mapping: %s\n"
                    : r == 0 ? " updated controller mapping: %s\n"
                             : " failed to add controller mapping: %s\n",
                    m);
    }
    vemo_fclose(f);
}

} // namespace

int vemo_read_controller_mappings(const char *path) {
    vemo_file *f = vemo_load_program_file(path, VEMO_CONTROLLER_MAPPINGS_MAX);
    if (!f) return 1;
    add_mappings(path, f);
    return 0;
}

void vemo_joystick_init() {
    for (auto &s : metacon) s = {};
    for (int i = 0; controller_db_mapping[i]; i++) SDL_GameControllerAddMapping(controller_db_mapping[i]);

    char path[2048];
    vemo_prefix_with_program_path(mapping_file, path);
    vemo_read_controller_mappings(path);
    vemo_prefix_with_appdata_path(mapping_file, path);
    // The empty file with its note goes only where nothing is: one that could not be read (too
    // large, not this user's to read, a folder, a link that leads nowhere) is kept as it is, and
    // saying so is the application's.
    vemo_kept_file &user_file = vemo_controller_mappings_file;
    if (vemo_file *f = vemo_kept_load(&user_file, path, VEMO_CONTROLLER_MAPPINGS_MAX)) {
        add_mappings(path, f);
    } else if (user_file.found == vemo_found::nothing) {
        // Made once a run, at start: a note that could not be written is said here.
        static constexpr char note[] = "// add SDL2 game controller mappings to this file\n";
        if (vemo_replace_file(path, note, sizeof note - 1) != 0)
            vemo_debugf("could not write %s (%s)\n", path, vemo_strerror(errno));
    }

    vemo_debug(">searching for joysticks\n");
    const int n = SDL_NumJoysticks();
    vemo_debugf("found %d joysticks\n", n);
    for (int d = 0; d < n && d < VEMO_CONTROLLER_SLOTS; d++) connect_device(d);
    vemo_debug("<ok\n");
    vemo_joystick_inited = 1;
}

void vemo_joystick_exit() {
    if (!vemo_joystick_inited) return;
    for (auto &s : metacon) close_slot(s);
    vemo_joystick_inited = 0;
}

bool vemo_any_controller() {
    if (!vemo_joystick_inited) return false;
    for (const auto &s : metacon)
        if (in_use(s)) return true;
    return false;
}

int vemo_count_joysticks() {
    const int n = SDL_NumJoysticks();
    return n > 0 ? n : 0;
}

void repack_metacon() {
    int to = 0;
    for (int i = 0; i < VEMO_CONTROLLER_SLOTS; i++) {
        if (!in_use(metacon[i])) continue;
        if (to != i) {
            metacon[to] = metacon[i];
            metacon[i] = {};
        }
        to++;
    }
    for (int i = to; i < VEMO_CONTROLLER_SLOTS; i++) metacon[i] = {};
}

void vemo_controller_added(int device) {
    repack_metacon();
    if (device >= 0 && device < VEMO_CONTROLLER_SLOTS) connect_device(device);
    vemo_state.controller_connected = device | 0x100;
}

void vemo_controller_removed(int instance_id) {
    bool found = false;
    for (int i = 0; i < VEMO_CONTROLLER_SLOTS && !found; i++) {
        if (!in_use(metacon[i]) || metacon[i].instance_id != instance_id) continue;
        close_slot(metacon[i]);
        vemo_state.controller_removed = 0x100 + i;
        found = true;
    }
    if (!found) vemo_printf_stdout("** failed to disconnect\n");
    repack_metacon();
}

void vemo_get_joystick_axes(int slot, int axis_x, int axis_y, int *x, int *y) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (!readable(slot)) return;
    vemo_controller_slot &s = metacon[slot];
    const bool attached = s.controller && SDL_GameControllerGetAttached(s.controller);
    if (!attached && !s.joystick) {
        static bool reported;
        if (!reported) vemo_debugf("** could not read joystick %d (not attached)\n", slot);
        reported = true;
        return;
    }
    auto read = [&](int axis) -> int {
        if (axis < 0 || axis >= 32) return 0;
        const int v = attached ? SDL_GameControllerGetAxis(s.controller, SDL_GameControllerAxis(axis))
                               : SDL_JoystickGetAxis(s.joystick, axis);
        if (!s.axis_valid[axis]) {
            // A stick or trigger resting at an extreme is ignored until seen near its centre.
            if (v < -axis_centre_range || v > axis_centre_range) return 0;
            s.axis_valid[axis] = 1;
        }
        return v;
    };
    if (x) *x = read(axis_x);
    if (y) *y = read(axis_y);
}

void vemo_get_joystick(int slot, int *x, int *y, int *buttons) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (buttons) *buttons = 0;
    if (!readable(slot)) return;
    vemo_get_joystick_axes(slot, 0, 1, x, y);
    vemo_controller_slot &s = metacon[slot];
    const bool attached = s.controller && SDL_GameControllerGetAttached(s.controller);
    if (!attached && !s.joystick) return;
    int word = 0;
    for (int b = 0; b < joystick_buttons; b++) {
        const bool down = attached ? SDL_GameControllerGetButton(s.controller, SDL_GameControllerButton(b))
                                   : SDL_JoystickGetButton(s.joystick, b);
        const uint32_t bit = 1u << b;
        if (!down) {
            s.button_valid |= bit;
        } else if (s.button_valid & bit) {
            word |= int(bit);
        } else {
            // A button held when the device was connected counts once it has been released.
            static bool reported;
            if (!reported) vemo_debugf("** button %d not validated on joystick %d\n", b, slot);
            reported = true;
        }
    }
    if (buttons) *buttons = word;
}

int vemo_count_joystick_buttons(int slot) {
    if (slot < 0 || slot >= VEMO_CONTROLLER_SLOTS || !metacon[slot].joystick) return 0;
    return SDL_JoystickNumButtons(metacon[slot].joystick);
}

void debug_metacon_state() {
    std::string text = ":: controllers:\n";
    for (int i = 0; i < VEMO_CONTROLLER_SLOTS; i++) {
        if (!in_use(metacon[i])) continue;
        char line[32];
        snprintf(line, sizeof line, " %d: %s\n", i, metacon[i].joystick ? "joystick" : "controller");
        text += line;
    }
    vemo_write_stdout(text.data(), text.size());
}
