// The reset glitch: a few console frames of scrambled console memory before the cart restarts
// with the parameters it ran with, and the machine reboot, a full reset of the console that
// replays the boot sequence.
#include "runtime/app_state.h"
#include "runtime/bindings.h"
#include "runtime/boot.h"
#include "runtime/program.h"
#include "runtime/reset_glitch.h"
#include "runtime/run_chain.h"
#include "runtime/startup.h"

#include "cart/cart.h"
#include "cart/image.h"
#include "cart/storage/storage.h"
#include "framework/bitmap.h"
#include "framework/ctext.h"
#include "framework/fixmath.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "hardware/memory.h"
#include "hardware/registers.h"
#include "hardware/video_banks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

int rnd(uint32_t n) { return int(vemo_random(n)); }

// One scramble of the sprite, map and draw-state areas, written through the console's own
// memory paths on the RAM-side cart so that every decoded form follows.
void scramble_console_memory() {
    console_state *s = &pstate;
    ruma7_cart *cart = s->ram_cart;
    const int kept_persist = ruma7_peek(s, cart, REG_PERSIST);
    const bool testing = app.glitch_test != 0;
    const int rounds = testing ? app.glitch_captures : 2;

    if (rnd(8) == 0) s->screen_mode = rnd(4); // the decoded mode only: no side effects
    for (int i = 0; i < 4; i++)
        ruma7_poke(s, cart, REG_AUDIO_SPEED, rnd(256));
    if (rnd(4) == 0) ruma7_poke(s, cart, REG_BITPLANE, rnd(16) | 0xf0);
    rnd(3);
    rnd(10);
    const int pokes = testing ? 20 * app.glitch_captures : 40;
    for (int i = 0; i < pokes; i++) {
        const int address = rnd(0x3000);
        ruma7_poke(s, cart, address, rnd(256));
    }
    for (int i = 0; i < 2; i++) {
        const int address = int(REG_DRAW_PAL) + rnd(32); // a draw or display palette entry
        ruma7_poke(s, cart, address, rnd(140));
    }
    if (rnd(4) == 0)
        for (uint32_t a = REG_FILL_PATTERN; a <= REG_FILL_FLAGS; a++)
            ruma7_poke(s, cart, a, rnd(256));
    if (rnd(4) == 0)
        for (uint32_t a = REG_PRINT_ATTR; a <= REG_PRINT_OFFSET; a++)
            ruma7_poke(s, cart, a, rnd(256));
    for (int i = 0; i < rounds; i++) {
        const int d = rnd(0x2800) + 0x400;
        const int a = rnd(0x800);
        const int b = rnd(0x800);
        const int l = rnd(0x400);
        ruma7_memcpy(s, cart, d, d + a - b, l);
        const int dest = rnd(0x2c00);
        const int src = rnd(0x2c00);
        ruma7_memcpy(s, cart, dest, src, rnd(0x400));
    }
    for (int i = 0; i < rounds; i++) {
        const int dest = rnd(0x2e00);
        const int value = rnd(256);
        ruma7_memset(s, cart, dest, value, rnd(0x200));
    }
    ruma7_poke(s, cart, REG_PERSIST, kept_persist);
}

// The console's memory and surfaces back to their start: every bank plain RAM again (so the
// page formats follow), the RAM image zero, the displays and bank bitmaps blank, the registers
// at their defaults and display 0 the draw target.
void reset_console_memory() {
    for (int k = 0; k < 4; k++) set_high_vidmem_mode(k, 0);
    std::memset(pstate.ram, 0, sizeof pstate.ram);
    for (vemo_bitmap *b : pstate.display)
        if (b) vemo_clear_bitmap(b);
    for (vemo_bitmap *b : pstate.video_bank)
        if (b) vemo_clear_bitmap(b);
    update_mem_section_formats();
    ruma7_reset_registers();
    set_draw_display(0);
}

} // namespace

int reset_glitch_length() { return pstate.fps == 60 ? 12 : 6; }

int start_reset_glitch(int now) {
    if (pstate.reset_glitch_frames != 0) return 0;
    if (int32_t(uint32_t(now) - uint32_t(app.last_reset_time)) <= 500) return 0;
    pstate.reset_glitch_frames = 1;
    app.last_reset_time = now;
    return 1;
}

void update_reset_glitch() {
    if (pstate.reset_glitch_frames <= 0) return;
    pstate.reset_glitch_frames++;
    if (pstate.reset_glitch_frames > reset_glitch_length()) {
        pstate.reset_glitch_frames = 0;
        pstate.pending_command = COMMAND_RUN;
        // The restart forgets the cart data id: what the program set since the last timed save
        // is written now rather than lost.
        if (pstate.cart_data_changed) save_cdata();
        if (!program.next_param_string[0])
            std::snprintf(program.next_param_string, sizeof program.next_param_string, "%s",
                          program.current_param_string);
        return;
    }
    if (pstate.reset_glitch_frames == 2) scramble_console_memory();
}

void reboot_machine() {
    // Unsaved cart data is written before the id and values are cleared.
    if (pstate.cart_data_changed) save_cdata();

    vemo_destroy_ruma7_cart(pstate.ram_cart); // the forget service moves a draw target off it
    pstate.ram_cart = nullptr;
    vemo_destroy_ruma7_cart(pitem.cart);
    pitem.cart = nullptr;
    for (ctext *&t : program.code_tab) {
        vemo_destroy_ctext(t);
        t = nullptr;
    }

    // Group by group; the surfaces, the host folders and the script allocator's own counter
    // stay, since they are owned by others or outlive a reboot.
    console_state &s = pstate;
    s.frame_held = 0;
    s.reset_glitch_frames = 0;
    s.cart_filename[0] = 0;
    s.saved_cart_hash[0] = s.loaded_cart_hash[0] = 0;
    s.cart_load_error = 0;
    s.current_directory[0] = 0;
    s.output_name[0] = 0;
    s.cart_data_id[0] = 0;
    std::memset(s.cart_data_slots, 0, sizeof s.cart_data_slots);
    std::memset(s.cart_data_values, 0, sizeof s.cart_data_values);
    s.cart_data_changed = 0;
    s.cart_data_save_time = 0;
    s.last_reload_filename[0] = 0;
    s.file_access_stall = s.file_access_cooldown = 0;
    s.machine_mode = MACHINE_STOPPED;
    s.pending_command = COMMAND_NONE;
    s.program_running = 0;
    std::memset(s.btn_current, 0, sizeof s.btn_current);
    std::memset(s.btn_previous, 0, sizeof s.btn_previous);
    std::memset(s.btn_blocked, 0, sizeof s.btn_blocked);
    std::memset(s.btn_pressed, 0, sizeof s.btn_pressed);
    std::memset(s.btn_repeat, 0, sizeof s.btn_repeat);
    s.mouse_wheel_x = s.mouse_wheel_y = s.mouse_motion_x = s.mouse_motion_y = 0;
    for (int32_t &o : s.btn_override) o = -1;
    s.mainloop_kind = 0;
    s.music_channel_mask = 0;
    for (int32_t &fx : s.audio_fx) ruma7_shared_store(fx, 0);
    s.slice_count = 0;
    s.compile_flag = s.extra_memory = s.governor_state = 0;
    s.fps = s.target_fps = 0;
    s.cursor_x = s.cursor_y = s.line_x = s.line_y = 0; // the registers' reset keeps these
    s.colour_mode = s.inverted_fill = 0;
    s.escape_request = s.oom_strikes = s.host_alloc_error = 0;
    program.running_filename[0] = program.running_cart_lid[0] = program.running_cart_hash[0] = 0;
    program.current_param_string[0] = program.next_param_string[0] = 0;
    reset_run_chain();
    reset_api_run_state();

    init_editor_state();
    pstate.ram_cart = vemo_create_ruma7_cart();
    pitem.filename[0] = 0;
    pitem.cart = vemo_create_ruma7_cart();
    pitems = 1;
    create_code_tabs();
    reset_console_memory(); // the draw state with it

    boot_init();
    set_untitled_filename();
    if (pitem.cart) hash_cart(pitem.cart, program.running_cart_hash);
}
