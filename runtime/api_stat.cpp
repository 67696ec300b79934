// System queries: stat(n) answers one question about the console per index.
#include <cstdint>
#include <cstring>
#include <string>

#include "audio/audio.h"
#include "cart/cart.h"
#include "framework/charset.h"
#include "framework/config.h"
#include "framework/host.h"
#include "framework/input.h"
#include "framework/lifecycle.h"
#include "framework/sha1.h"
#include "runtime/app_state.h"
#include "runtime/api_args.h"
#include "runtime/bindings.h"
#include "runtime/console_text.h"
#include "runtime/frame.h"
#include "runtime/pause_menu.h"
#include "runtime/program.h"
#include "runtime/run_chain.h"
#include "runtime/slice.h"
#include "hardware/console_state.h"
#include "hardware/registers.h"
#include "hardware/script_alloc.h"
#include "hardware/serial.h"
#include "hardware/video_banks.h"
#include "script/lua.h"

namespace {


// Memory in use in kilobytes as 16.16: bytes held to 0..2 MB, times 64.
void push_memory(lua_State *L) {
    // Held in 64 bits so a reading below zero can be raised to 0 and the product cannot overflow.
    int64_t bytes = ruma7_alloc_memory_in_use();
    bytes = bytes < 0 ? 0 : bytes > 0x200000 ? 0x200000 : bytes;
    // Bytes / 1024 * 65536 is bytes * 64: 1536 bytes give 98304, which is 1.5, and the 2 MB
    // ceiling gives 2048.0, well inside the 16.16 range.
    lua_pushnumber(L, fix16(bytes * 64));
}

bool devkit_on() { return pstate.ram[REG_DEVKIT] & DEVKIT_INPUT; }

// The first devkit query of a running cart with an id shows which input it turned on, once
// until the run chain is reset.
void devkit_notice(const char *text) {
    if (!devkit_on() || shell.devkit_notice_shown) return;
    // Returning here leaves the shown flag clear, so a later query can still bring up the message
    // once a cart with an id is running.
    if (!program.running_cart_lid[0] || !pstate.program_running) return;
    show_message(text, 2000);
    shell.devkit_notice_shown = 1;
}

// The index 0-63 of sfx among the cart's effects (the RAM-side cart when cart is null), or -1.
int sfx_index(const sfx_record *sfx, const ruma7_cart *cart) {
    if (!sfx) return -1;
    // The given cart is searched first, then the RAM-side one; a null entry is skipped.
    for (const ruma7_cart *c : {cart, static_cast<const ruma7_cart *>(pstate.ram_cart)}) {
        if (!c) continue;
        // Compared as integers, because ordering pointers into different arrays is not defined in
        // C++, and sfx may belong to neither cart.
        const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(sfx);
        const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(&c->sfx[0]);
        if (p >= b && p < b + sizeof c->sfx) return int((p - b) / sizeof(sfx_record));
    }
    return -1;
}

// Ticks per note, held to at least 1 because live_channel divides by it.
int sfx_speed(const sfx_record *sfx) {
    const int32_t s = ruma7_shared_load(sfx->speed);
    return s < 1 ? 1 : s;
}

// Live mixer: the sfx index (what 0) or note index (what 1) of console channel ch, else of its
// music channel ch + 4, else -1.
int live_channel(int ch, int what) {
    // The lock covers the whole lookup, so the sfx pointer, its cart and its tick are read as one
    // consistent set.
    vemo_lock_audio();
    int result = -1;
    for (int c : {ch, ch + 4}) {
        const mixer_channel &m = ms0[c];
        if (!m.sfx) continue;
        // Whole notes played so far: tick 37 at speed 16 gives note 2.
        result = what == 0 ? sfx_index(m.sfx, m.cart) : m.tick / sfx_speed(m.sfx);
        // Leaves the loop rather than the function, so the unlock below still runs; it also keeps
        // the music channel from replacing the answer of ch itself.
        break;
    }
    vemo_unlock_audio();
    return result;
}

// The record that describes what the listener hears now on console channel ch (that of its
// music channel when ch has no sfx), or of the music for ch = -1.
mixer_state_record moment_record(int ch) {
    // One clock reading serves both lookups, so the channel and its music channel are judged at
    // the same moment.
    const int now = frame_update.clock();
    if (ch < 0) return *vemo_get_ruma7_mixer_state(-1, now);
    mixer_state_record r = *vemo_get_ruma7_mixer_state(ch, now);
    if (!r.sfx) r = *vemo_get_ruma7_mixer_state(ch + 4, now);
    return r;
}

} // namespace

// The sound rows of stat: 16-26 from the live mixer, 46-56 from what is heard at this moment
// (falling back to the live value of index n - 30).
int audio_stat(int n) {
    if (n >= 16 && n <= 19) return live_channel(n - 16, 0);
    if (n >= 20 && n <= 23) return live_channel(n - 20, 1);
    if (n >= 24 && n <= 26) {
        if (!vemo_music_is_playing()) return -1;
        return n == 24   ? vemo_music_pattern()
               : n == 25 ? vemo_music_pattern_count()
                         : vemo_get_ruma7_song_ticks();
    }
    // -1 stands for "nothing heard" and triggers the live fallback at the end.
    int v = -1;
    if (n >= 46 && n <= 49) {
        // With a null cart, sfx_index searches only the RAM-side cart.
        v = sfx_index(moment_record(n - 46).sfx, nullptr);
    } else if (n >= 50 && n <= 53) {
        const mixer_state_record r = moment_record(n - 50);
        if (r.sfx) v = r.note;
    } else if (n >= 54 && n <= 56) {
        const mixer_state_record r = moment_record(-1);
        if (r.sfx) v = n == 54 ? r.pattern : n == 55 ? r.pattern_count : r.ticks_played;
    } else {
        return 0;
    }
    // Only 46-56 get this far, so n - 30 lands in 16-26 and the call goes one level deep: 50 falls
    // back to 20, the live note of channel 0.
    return v == -1 ? audio_stat(n - 30) : v;
}

// Charges the same 16 cycles whatever the index, and every path pushes exactly one value.
int rk_stat(lua_State *L) {
    spend_cpu(16);
    // No argument counts as index 1. The shift drops the fraction toward minus infinity, so 1.9
    // asks for 1 and -0.5 for -1, which ends at the final 0.
    const int n = lua_gettop(L) == 0 ? 1 : lua_tonumber(L, 1) >> 16;
    switch (n) {
    case 0:
        // Collects first, so the figure leaves out garbage; index 99 reports the same measure
        // without collecting.
        lua_gc(L, LUA_GCCOLLECT, 0);
        push_memory(L);
        return 1;
    case 99:
        push_memory(L);
        return 1;
    case 1:
    case 2:
        lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(n == 2)));
        return 1;
    case 3:
        push_int(L, pstate.current_display & 3);
        return 1;
    case 4: {
        const char *clip = app_clipboard_text();
        std::string out(std::strlen(clip) + 1, '\0');
        // The converter fills the buffer in place and returns the length used, to which the string
        // is then cut.
        out.resize(convert_escaped_to_glyphs_n(clip, out.data(), out.size(), 1));
        lua_pushlstring(L, out.data(), out.size());
        return 1;
    }
    case 5:
        push_int(L, 43);
        return 1;
    case 6: {
        const char *param = get_current_param_string();
        // Reads at most 1024 bytes; index 106 applies the same limit, so it hashes exactly the
        // text given here.
        lua_pushlstring(L, param, strnlen(param, 1024));
        return 1;
    }
    case 7:
        push_int(L, pstate.fps);
        return 1;
    case 8:
        push_int(L, pstate.target_fps);
        return 1;
    case 9:
        push_int(L, vemo_get_fps());
        return 1;
    case 10:
        push_int(L, get_throttle_level());
        return 1;
    case 11:
        push_int(L, get_number_of_displays());
        return 1;
    case 12:
        push_int(L, 23);
        return 1;
    case 13:
        // The menu is built before its row count is used. With 5 rows this gives 63 - 24 = 39, and
        // index 15 gives 68 + 20 = 88.
        build_paused_menu();
        push_int(L, 63 - 4 * (app.menu_rows + 1));
        return 1;
    case 14:
        push_int(L, 104);
        return 1;
    case 15:
        build_paused_menu();
        push_int(L, 68 + 4 * app.menu_rows);
        return 1;
    case 28:
        // Can be called before the devkit test, since it does nothing while devkit input is off.
        devkit_notice("devkit keyboard enabled");
        if (!devkit_on()) {
            lua_pushboolean(L, 0);
        } else if (lua_type(L, 2) == LUA_TNUMBER) {
            lua_pushboolean(L, vemo_get_frame_key_state(lua_tonumber(L, 2) >> 16) != 0);
        } else {
            push_int(L, 0);
        }
        return 1;
    case 29:
        push_int(L, vemo_count_joysticks());
        return 1;
    case 30:
        devkit_notice("devkit keyboard enabled");
        lua_pushboolean(L, devkit_on() && shell.typed_keys.length > 0);
        return 1;
    case 31: {
        devkit_notice("devkit keyboard enabled");
        if (!devkit_on() || shell.typed_keys.length <= 0) {
            lua_pushstring(L, "");
            return 1;
        }
        // Takes the oldest key before the move overwrites it; each query removes one key from the
        // queue.
        const char c = char(shell.typed_keys.chars[0]);
        // The two ranges overlap by all but one byte, hence memmove and not memcpy.
        std::memmove(shell.typed_keys.chars, shell.typed_keys.chars + 1, sizeof shell.typed_keys.chars - 1);
        shell.typed_keys.length--;
        lua_pushlstring(L, &c, 1);
        return 1;
    }
    case 32:
    case 33:
    case 34: {
        devkit_notice("devkit mouse enabled");
        int xyb[3] = {0, 0, 0};
        // With devkit input off the zeros above remain as the answer.
        if (devkit_on()) vemo_get_mouse(&xyb[0], &xyb[1], &xyb[2]);
        push_int(L, xyb[n - 32]);
        return 1;
    }
    case 35:
    case 36:
        devkit_notice("devkit mouse enabled");
        push_int(L, !devkit_on() ? 0 : n == 35 ? pstate.mouse_wheel_x : pstate.mouse_wheel_y);
        return 1;
    case 37:
        devkit_notice("devkit mouse enabled");
        push_int(L, shell.mouse_activity);
        // Reading clears the value, so it covers only what has arrived since the previous query.
        shell.mouse_activity = 0;
        return 1;
    case 38:
    case 39: {
        devkit_notice("devkit mouse enabled");
        // Motion needs both register bits: devkit input and the mouse lock.
        const bool relative = devkit_on() && (pstate.ram[REG_DEVKIT] & DEVKIT_MOUSE_LOCK);
        push_int(L, !relative ? 0 : n == 38 ? pstate.mouse_motion_x : pstate.mouse_motion_y);
        return 1;
    }
    case 57:
        lua_pushboolean(L, vemo_music_is_playing());
        return 1;
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
    case 90:
    case 91:
    case 92:
    case 93:
    case 94:
    case 95: {
        vemo_datetime d{};
        vemo_get_datetime(&d, n >= 90);
        const int fields[6] = {d.year, d.month, d.day, d.hour, d.minute, d.second};
        // The last digit picks the field in either row: 83 and 93 both give the hour.
        push_int(L, fields[n % 10]);
        return 1;
    }
    case 100:
        if (const char *label = get_run_chain_label())
            lua_pushstring(L, label);
        else
            lua_pushnil(L);
        return 1;
    case 101:
        if (program.running_cart_lid[0] && pstate.program_running)
            lua_pushstring(L, program.running_cart_lid);
        else
            lua_pushnil(L);
        return 1;
    case 103:
        lua_pushlstring(L, program.running_cart_hash, strnlen(program.running_cart_hash, 40));
        return 1;
    case 104:
        lua_pushboolean(L, 0);
        return 1;
    case 106: {
        const char *param = get_current_param_string();
        // Parameter string and cart hash are joined with no separator, in this order; changing
        // either the order or the limits changes the digest.
        std::string text(param, strnlen(param, 1024));
        text.append(program.running_cart_hash, strnlen(program.running_cart_hash, 40));
        // SHA-1 as 40 hexadecimal digits plus the ending zero.
        char digest[41];
        vemo_sha1(text.data(), int(text.size()), digest);
        lua_pushstring(L, digest);
        return 1;
    }
    case 107:
        push_int(L, shell.cart_load_status);
        return 1;
    case 108:
        push_int(L, get_serial_sound_queued());
        return 1;
    case 120:
        lua_pushboolean(L, get_serial_file_remaining() > 0);
        return 1;
    case 121:
        lua_pushboolean(L, get_serial_image_file_remaining() > 0);
        return 1;
    case 109:
    case 111:
        push_int(L, cconfig.mix_buffer_size / 4);
        return 1;
    case 110:
        lua_pushboolean(L, program.single_frame_step != 0);
        return 1;
    case 122:
        lua_pushboolean(L, 0);
        return 1;
    case 124:
        lua_pushstring(L, "");
        return 1;
    case 190:
    case 191:
    case 192:
    case 193:
        push_int(L, pstate.bank_flag[n - 190] ? 1 : 0);
        return 1;
    default:
        break;
    }
    // Both ranges match what audio_stat handles; 27 lies between them and gets the final 0.
    if ((n >= 16 && n <= 26) || (n >= 46 && n <= 56)) {
        push_int(L, audio_stat(n));
        return 1;
    }
    // These answer nil, unlike other unhandled indices, which answer 0.
    if (n >= 64 && n <= 71) {
        lua_pushnil(L);
        return 1;
    }
    push_int(L, 0);
    return 1;
}
