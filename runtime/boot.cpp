// The boot sequence: a script keyed by the console frame counter (boot_init sets it to -15, the
// frame update calls move_boot once per console frame while booting and then counts on): screen
// noise, the logo and version, a mute animation, the banner and the command-line cart's load, and
// the head cart of data.pod with the further carts mounted on the virtual disk.
#include "runtime/app_state.h"
#include "runtime/boot.h"
#include "runtime/console_text.h"
#include "runtime/delvio.h"
#include "runtime/frame.h"
#include "runtime/program.h"
#include "runtime/startup.h"

#include "audio/audio.h"
#include "cart/cart.h"
#include "cart/image.h"
#include "cart/storage/storage.h"
#include "cart/version.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/fixmath.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/log.h"
#include "framework/pod.h"
#include "hardware/console_state.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

int32_t boot_mute_frames;

void logo() { draw_resource_picture(pstate.draw_target, 2, 1, 1); }

void mute_animation() {
    const int m = boot_mute_frames;
    if (m >= 20) {
        pstate.cursor_y = int32_t(uint32_t(pstate.cursor_y) + 8u);
        return;
    }
    if (m == 0) ruma_print("");
    const int y = pstate.cursor_y;
    const int x = m < 4 ? 2 : m < 8 ? 10 : m < 12 ? 18 : 26;
    const int dy = m < 4 ? 0 : m < 8 ? 2 : m < 12 ? 0 : -2;
    draw_resource_picture(pstate.draw_target, 267, x, y + dy);
    boot_mute_frames++;
    pstate.frame_count--; // step 33 again next frame
}

// The first lines of the banner, before the command-line cart is loaded.
void banner() {
    ruma_print("");
    if (get_boot_fps() < 28) {
        pstate.pen_colour = 6;
        ruma_print_col("warning: running below 30fps", COLOUR_HEADING);
        ruma_print("");
    }
    pstate.pen_colour = 6;
    ruma_print("booting cartridge..");
}

// The current directory follows a command-line cart (full: resolved) inside the root folder.
void enter_folder_of(const char *full) {
    if (!pstate.root_folder[0]) return;
    char root[1024], below[1024], dir[1024] = "", base[1024], ext[1024];
    vemo_resolve_filename(pstate.root_folder, root);
    if (!vemo_path_inside(full, root, below)) return;
    vemo_split_filename(below, dir, base, ext);
    std::snprintf(pstate.current_directory, sizeof pstate.current_directory, "%s", dir);
    vemo_debugf("set current path: %s\n", pstate.current_directory);
}

// The cart named on the command line (a path from the working folder unless absolute) becomes
// the working cart; without one, or when it cannot be loaded, nothing is run.
void load_command_line_cart() {
    if (!app.cart_filename[0]) {
        if (app.run_flag == 1) ruma_print("no boot cartridge specified");
        app.run_flag = 0;
        return;
    }
    char name[1024], full[1024];
    const char *f = app.cart_filename;
    if (f[0] == '/' || f[0] == '\\' || (f[0] && f[1] == ':'))
        std::snprintf(name, sizeof name, "%s", f);
    else
        vemo_prefix_with_current_path(f, name);
    vemo_resolve_filename(name, full);
    vemo_debugf("loading %s\n", full);
    vemo_name_input(full); // it may be a pipe, as in execution mode
    enter_folder_of(full);
    app.cart_loaded = load_named_cart(full);
    if (!app.cart_loaded) {
        char line[1200];
        const load_failure &f = last_load_failure;
        std::snprintf(line, sizeof line, "could not load %s (%s)", f.path.c_str(), vemo_strerror(f.reason));
        error_ruma_print_col(line, COLOUR_TEXT); // the log keeps it after the window is gone
        app.run_flag = 0;
    }
}

// The per-user carts folder, made again here; the console warns when there is none.
void warn_without_storage() {
    char carts[1024];
    vemo_prefix_with_appdata_path("carts/", carts);
    vemo_mkdir(carts);
    if (!vemo_directory_exists(carts)) {
        ruma_print_col("** warning: no permanent storage", COLOUR_ERROR);
        ruma_print("");
    }
}

// What the boot goes on to: the cart browser, or the command-line cart run or just loaded.
void announce_next() {
    if (app.kiosk) {
        ruma_print("booting delvio..");
    } else if (app.cart_loaded) {
        if (app.run_flag) {
            ruma_print("booting cartridge..");
        } else {
            char line[1100];
            std::snprintf(line, sizeof line, "loading %s", app.cart_filename);
            ruma_print(line);
        }
        ruma_print("");
    }
}

vemo_file *root_item_file(int slot) {
    if (!data_pod.root_pod || slot < 0 || slot >= data_pod.root_pod->capacity) return nullptr;
    return static_cast<vemo_file *>(cpod_get_item(data_pod.root_pod, slot, CPOD_FILE));
}

// A cart record from a file item holding a 32 KB image; null when it is not one.
ruma7_cart *cart_from_item(vemo_file *f) {
    auto image = std::make_unique<cart_32k_image>();
    // vemo_fseek moves only from the current position: back to the start for a second read.
    vemo_fseek(f, -f->pos, SEEK_CUR);
    if (vemo_fread(image->bytes, 1, CART_32K_IMAGE_SIZE, f) != CART_32K_IMAGE_SIZE) return nullptr;
    ruma7_cart *cart = vemo_create_ruma7_cart();
    if (cart) load_ruma7_cart_32k(cart, image.get());
    return cart;
}

} // namespace

void boot_init() {
    app.url_loaded = 0;
    pstate.frame_count = -15;
    boot_mute_frames = 0;
    pstate.machine_mode = MACHINE_BOOTING;
    reset_lua_machine();
    reset_runtime_state();
    ruma_print("");
    pstate.pen_colour = 7;
    if (pstate.draw_target) vemo_clear_bitmap(pstate.draw_target);
    if (frame_draw.display_image) vemo_clear_bitmap(frame_draw.display_image);
    if (pitem.cart && pitem.cart->gfx) {
        vemo_line(pitem.cart->gfx, 2, 2, 5, 5, 7);
        vemo_line(pitem.cart->gfx, 5, 2, 2, 5, 7);
    }
    ruma7_srand(uint32_t(std::time(nullptr)) + uint32_t(frame_update.clock()));
    vemo_stop_all_sounds();
    cmusic_stop(nullptr, 0);
    app.extpal_glitch_time = 0;
    vemo_keys.buffer_pos = 0;
}

void boot_embedded_cart() {
    clear_embedded_carts();
    vemo_file *head = root_item_file(3);
    if (!head) {
        ruma_print("head cart not found");
        return;
    }
    if (ruma7_cart *cart = cart_from_item(head)) {
        cart->version = 43;
        prepare_loaded_cart(cart, head->name);
    }
    for (int slot = 3; vemo_file *f = root_item_file(slot); slot++) {
        if (ruma7_cart *cart = cart_from_item(f)) {
            mount_embedded_cart(cart, f->name);
            vemo_destroy_ruma7_cart(cart);
        }
    }
    pstate.machine_mode = MACHINE_STOPPED;
    pstate.pending_command = COMMAND_RUN;
}

void move_boot() {
    vemo_bitmap *s = pstate.draw_target;
    const int n = pstate.frame_count;
    auto px = [&](int x, int y) -> uint8_t & { return vemo_row8(s, y)[x]; };
    const bool screen = s && s->width >= 128 && s->height >= 128 && s->bits_per_pixel == 8;
    switch (n) {
    case -3:
        if (screen)
            for (int y = 0; y < 128; y++)
                for (int x = 2; x < 128; x += 8) px(x, y) = uint8_t(y / 32 + int(vemo_random(4)));
        break;
    case 0:
        if (screen)
            for (int y = 0; y < 128; y += 2)
                for (int x = 0; x < 128; x += 4) px(x, y) = uint8_t(((x + y) / 8 & 7) + 6);
        break;
    case 3:
        if (screen)
            for (int y = 0; y < 128; y += 3)
                for (int x = 2; x < 128; x += 4) px(x, y) = uint8_t(vemo_random(4) + 10);
        break;
    case 5:
        if (screen)
            for (int y = 0; y < 128; y++)
                for (int x = 1; x < 127; x += 2) px(x, y) = px(x + 1, y);
        break;
    case 8:
        if (screen)
            for (int y = 1; y < 128; y++)
                if (y % 4) std::memset(vemo_row8(s, y), 0, 128);
        break;
    case 11:
        if (s) vemo_clear_bitmap(s);
        break;
    case 26:
        if (s) vemo_clear_bitmap(s);
        if (data_pod.boot_cart) vemo_play_sfx(&data_pod.boot_cart->sfx[0], data_pod.boot_cart);
        ruma_print("");
        ruma_print("");
        logo();
        pstate.pen_colour = 6;
        break;
    case 31:
        ruma_print("ruma-7 " RUMA7_VERSION);
        logo();
        break;
    case 33:
        if (cconfig.sound_volume == 0) mute_animation();
        break;
    case 36:
        banner();
        load_command_line_cart();
        warn_without_storage();
        announce_next();
        break;
    case 56:
        if (app.kiosk) {
            pstate.machine_mode = MACHINE_STOPPED;
            pstate.pen_colour = 6;
            delvio_enter();
            shell.console_overlay = OVERLAY_BROWSER;
        }
        if (app.cart_loaded && !app.run_flag) pstate.machine_mode = MACHINE_STOPPED;
        break;
    case 76:
        if (app.url_loaded) pstate.pending_command = COMMAND_RUN;
        boot_embedded_cart();
        break;
    case 86:
        if (app.cart_loaded && app.run_flag) pstate.pending_command = COMMAND_RUN;
        break;
    default: break;
    }
    // Once the boot is over the cart browser's lists are made (once a run): favourites.txt and
    // the cached list images are read.
    if (pstate.machine_mode != MACHINE_BOOTING) delvio_init();
}
