// Input and sound bindings: btn and btnp for eight players, sfx and music.
#include <cstdint>

#include "audio/audio.h"
#include "cart/cart.h"
#include "hardware/console_state.h"
#include "runtime/api_args.h"
#include "runtime/bindings.h"
#include "runtime/slice.h"
#include "script/lua.h"

namespace {

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// btn and btnp differ only in the table they read.
int read_buttons_binding(lua_State *L, const int32_t (&table)[RUMA7_PLAYERS][RUMA7_BUTTONS]) {
    const int n = lua_gettop(L);
    // With no arguments the result is a bitfield for players 0 and 1, eight bits apart: player 1's
    // button 2 sets bit 10. This form returns before spend_cpu.
    if (n == 0) {
        int mask = 0;
        for (int p = 0; p < 2; p++)
            for (int b = 0; b < RUMA7_BUTTONS; b++)
                if (table[p][b]) mask |= 1 << (p * 8 + b);
        push_int(L, mask);
        return 1;
    }
    spend_cpu(4);
    const int b = clamp_int(int_arg(L, 1), 0, RUMA7_BUTTONS - 1);
    int p = 0;
    if (n >= 2) {
        const fix16 pv = lua_tonumber(L, 2);
        // The range is tested on the 16.16 value before the shift. A player outside it reads as
        // not pressed, whereas a button index outside its range is clamped to the nearest one.
        if (pv < 0 || pv >= fix16(RUMA7_PLAYERS << 16)) {
            lua_pushboolean(L, 0);
            return 1;
        }
        p = pv >> 16;
    }
    lua_pushboolean(L, table[p][b] != 0);
    return 1;
}

// Sounds left over from a stopped program are cleared before a request made at the prompt.
void reset_sound_at_prompt() {
    if (pstate.program_running || !ruma7_shared_load(audio.audio_suspended)) return;
    cmusic_stop(nullptr, 0);
    vemo_stop_all_sounds();
    // Clearing the flag makes this happen once, so a second request at the prompt does not cut off
    // the first.
    ruma7_shared_store(audio.audio_suspended, 0);
}

} // namespace

int rk_btn(lua_State *L) { return read_buttons_binding(L, pstate.btn_current); }
int rk_btnp(lua_State *L) { return read_buttons_binding(L, pstate.btn_pressed); }

int rk_sfx(lua_State *L) {
    spend_cpu(4);
    reset_sound_at_prompt();
    const int args = lua_gettop(L);
    if (args == 0) return 0;
    int channel = -1;
    if (args >= 2) {
        const fix16 cv = lua_tonumber(L, 2);
        if (cv < fix16(-2 * 65536) || cv >= fix16(4 * 65536)) return 0;
        // The shift rounds down: 3.9 gives channel 3 and -0.5 gives -1.
        channel = cv >> 16;
    }
    const int offset = args >= 3 ? int_arg(L, 3) : 0;
    const int length = args >= 4 ? int_arg(L, 4) : 0;
    // Channel -2 has a meaning only together with a sound number, so the -1 and -2 commands below
    // treat it as -1.
    const int target = channel == -2 ? -1 : channel;
    const fix16 nv = lua_tonumber(L, 1);
    const int n = nv >> 16;
    ruma7_cart *cart = pstate.ram_cart;
    if (n == -1) {
        push_int(L, vemo_play_sfx_ex(nullptr, 0, 0, cart, target));
        return 1;
    }
    if (n == -2) {
        vemo_release_looping_ruma7_channel(target);
        return 0;
    }
    // From here on the cart's sfx table is indexed, so a cart is required.
    if (!cart) return 0;
    if (channel == -2) {
        // Stopping ignores a number outside the table, while playing clamps it:
        if (nv >= 0 && nv < fix16(RUMA7_SFX_COUNT << 16)) vemo_stop_sfx(&cart->sfx[n]);
        return 0;
    }
    const sfx_record *sfx = &cart->sfx[clamp_int(n, 0, RUMA7_SFX_COUNT - 1)];
    vemo_stop_sfx(sfx);
    push_int(L, vemo_play_sfx_ex(sfx, clamp_int(offset, 0, 31), length, cart, channel));
    return 1;
}

int rk_music(lua_State *L) {
    spend_cpu(4);
    reset_sound_at_prompt();
    const int n = int_arg(L, 1);
    const int fade_ms = int_arg(L, 2);
    const int channel_mask = int_arg(L, 3);
    if (n == -1) {
        cmusic_stop(nullptr, fade_ms);
        return 0;
    }
    // Only -1 stops the music; another negative number, such as -5, is clamped and plays pattern
    // 0.
    vemo_play_ruma7_song(pstate.ram_cart, clamp_int(n, 0, RUMA7_PATTERN_COUNT - 1), fade_ms);
    pstate.music_channel_mask = channel_mask;
    return 0;
}
