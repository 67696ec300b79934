// Compiling and running programs: the script state of the working cart, its start, the compile
// of a program inside the fixed texts with its limits, and the run-time reset of the console.
#include "runtime/api.h"
#include "runtime/app_state.h"
#include "runtime/console_text.h"
#include "runtime/errors.h"
#include "runtime/program.h"
#include "runtime/slice.h"

#include "audio/audio.h"
#include "cart/cart.h"
#include "cart/image.h"
#include "cart/include.h"
#include "cart/storage/storage.h"
#include "cart/text_cart.h"
#include "framework/file.h"
#include "framework/fixmath.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/mem.h"
#include "framework/standard_streams.h"
#include "hardware/buttons.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "hardware/memory.h"
#include "hardware/print.h"
#include "hardware/registers.h"
#include "hardware/script_alloc.h"
#include "hardware/serial.h"
#include "hardware/video_banks.h"
#include "script/auxlib.h"
#include "script/lua.h"
#include "script/source_tokens.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

program_state program;

void ruma7_exit_process(int status) {
    std::exit(status);
}

void ruma7_exec_failed() {
    program.exit_status = 1;
    if (program.exec_mode) program.exec_exit(1);
}

int reset_lua_machine() {
    if (program.L0_cart) lua_close(program.L0_cart);
    program.L0 = program.L0_cart = program.L0_command = nullptr;
    lua_State *L = lua_newstate(ruma7_lua_alloc, nullptr);
    lua_State *command = L ? lua_newthread(L) : nullptr;
    if (!command) {
        // A state that could not be made is not used: the program stops here.
        if (L) lua_close(L);
        error_ruma_print_col("out of memory", COLOUR_TEXT);
        ruma7_exec_failed();
        return 0;
    }
    lua_setfield(L, LUA_REGISTRYINDEX, "ruma7_command_thread"); // keeps the thread alive
    program.L0 = program.L0_cart = L;
    program.L0_command = command;
    add_c_functions(L);
    lua_gc(L, LUA_GCSETPAUSE, 100);
    lua_gc(L, LUA_GCSETSTEPMUL, 200);
    return 1;
}

void set_lua_thread(int command) { program.L0 = command == 1 ? program.L0_command : program.L0_cart; }
lua_State *get_current_L0() { return program.L0; }

bool load_named_cart(const char *path) {
    cart_load_errors why;
    const bool loaded = load_working_cart(path, &why) == 0;
    pstate.cart_load_error = why.refused;
    app.png_load_error = why.png;
    // What a load says goes to standard error under -x, to the console otherwise, and only at
    // load: not while a program runs in the window.
    if (!loaded || (!program.exec_mode && pstate.program_running)) return loaded;
    const char *name = vemo_get_filename_without_path(path);
    const auto say = [](const std::string &line) {
        if (program.exec_mode) vemo_printf_stderr("%s\n", line.c_str());
        else ruma_print_col(line.c_str(), COLOUR_WARNING);
    };
    // A cart read in part runs without what was left out (a plain script cut to the code limit, a
    // NUL byte, a ROM's bytes past its size).
    if (why.code_cut)
        say(std::string(name) + ": cut at " + std::to_string(RUMA7_CODE_MAX - 1) + " characters (the code limit)");
    else if (why.left_out)
        say(std::string(name) + ": read in part (" + vemo_strerror(why.left_out) + ")");
    // A cart whose file holds what the console does not give back as written plays as read; its
    // writes back give those lines back or are refused.
    if (const int held = why.held & TEXT_HELD_WRITTEN)
        say(std::string(name) + ": held other than as written (" + text_held_words(held) + ")");
    if (why.held & TEXT_HELD_NO_VERSION) say(std::string(name) + ": no version line (read as the earliest version)");
    return loaded;
}

namespace {

// The cart about to run: its param string (the one load() passed on) and its identity, a
// library cart's id or the file name under the root folder.
void take_running_cart_identity() {
    vemo_copy_text(program.current_param_string, sizeof program.current_param_string, program.next_param_string);
    program.next_param_string[0] = 0;
    program.running_cart_lid[0] = 0;
    program.running_filename[0] = 0;
    const char *current = pstate.cart_filename;
    if (is_bbs_cart_file(current)) {
        vemo_copy_text(program.running_cart_lid, sizeof program.running_cart_lid, get_lid_from_filename(current));
        app.extpal_glitch_time = 0;
    } else {
        char below[1024];
        vemo_copy_text(program.running_filename, sizeof program.running_filename,
                       vemo_path_inside(current, pstate.root_folder, below) ? below : current);
    }
    vemo_debugf("run_cart current_filename: %s running_filename: %s running_cart_lid: %s\n", current,
                program.running_filename, program.running_cart_lid);
}

// What a cart finds at its start: no cart data, no menu items, a fresh random seed.
void clear_cart_session() {
    pstate.cart_data_id[0] = 0;
    for (auto &slot : pstate.cart_data_slots) slot[0] = 0;
    for (cart_menu_item &item : program.cart_menu_items)
        item = cart_menu_item{};
    ruma7_srand(uint32_t(std::time(nullptr)) + uint32_t(vemo_get_time()));
}

// After the program's start: silence, 30 frames a second, the audio registers cleared, held
// buttons blocked, the cart's hash, and a program that can be resumed.
void settle_started_cart() {
    vemo_stop_all_sounds();
    pstate.fps = pstate.target_fps = 30;
    for (uint32_t a = REG_AUDIO_SPEED; a <= REG_AUDIO_DAMP; a++)
        ruma7_poke(&pstate, pstate.ram_cart, a, 0);
    block_buttons();
    if (pitem.cart) hash_cart(pitem.cart, program.running_cart_hash);
    program.single_frame_step = 0;
    pstate.file_access_cooldown = 0;
    program.resumable = 1;
    set_draw_display(0);
}

} // namespace

void run_cart() {
    merge_code_from_tabs();
    take_running_cart_identity();
    pstate.last_reload_filename[0] = 0;
    if (!reset_lua_machine()) return;
    ruma7_reload(&pstate, pstate.ram_cart, 0, 0, RUMA7_ADDR_DATA_END);
    clear_cart_session();
    run_program(pitem.cart ? pitem.cart->code : "", 0);
    settle_started_cart();
}

namespace {

// "resume", "r" and ".": continue the stopped cart program.
void resume_cart(bool single_step) {
    if (!program.L0_cart || !program.resumable) {
        ruma_print_col("nothing to resume", COLOUR_TEXT);
        return;
    }
    program.L0 = program.L0_cart;
    pstate.program_running = 1;
    pstate.machine_mode = MACHINE_RUNNING;
    block_buttons();
    program.single_frame_step = single_step;
    if (single_step) pstate.fps = pstate.target_fps;
}

// "resume", "resume()" and "r" continue the stopped cart; "." (or an empty line while stepping)
// runs it for one frame. False when text is none of them.
bool resumed(const char *text) {
    if (!std::strcmp(text, "resume") || !std::strcmp(text, "resume()") || !std::strcmp(text, "r")) {
        resume_cart(false);
        return true;
    }
    if (!std::strcmp(text, ".") || (!text[0] && program.single_frame_step)) {
        resume_cart(true);
        return true;
    }
    return false;
}

// The script engine before a compile: the system functions, the CPU refund, the cycle counters
// and the slice budget, and whether the text defines _draw.
void prepare_script_engine(const char *text) {
    program.single_frame_step = 0;
    add_c_functions_system(program.L0);
    pstate.refund_enabled = std::strstr(text, "__refund_cpu__") ? 0 : 1;
    pstate.api_cycles = 0;
    if (std::strstr(text, " _draw")) program.draw_callback_flag = 1;
    lua_reset_cpu_cycles();
    lua_set_cpu_cycles_slice_max(279620);
}

// The text with its include lines expanded into expanded (an include fails in this player);
// false, with the run failed, when that did not work.
bool expand_includes(const char *text, std::string &expanded) {
    expanded.assign(0x40000, '\0');
    if (ruma7_flatten_includes(text, expanded.data(), expanded.size()) != 0) {
        ruma7_exec_failed();
        return false;
    }
    expanded.resize(std::strlen(expanded.c_str()));
    return true;
}

// A cart program's characters and tokens within their limits, with the memory its tokens add;
// false, with the limit reported and the run failed, when it passes one.
bool within_program_limits(const std::string &expanded, int32_t *extra_memory) {
    // Reports a count over its limit and fails the run.
    const auto over = [](const char *message, const char *format, int count, int limit) {
        ruma_print_col(message, COLOUR_TEXT);
        ruma_print_2_col(format, count, limit, COLOUR_TEXT);
        ruma7_exec_failed();
        return false;
    };
    const int length = int(expanded.size());
    if (length > RUMA7_PROGRAM_CHARS_MAX)
        return over("program exceeds char limit", "%d / %d chars\n", length, RUMA7_PROGRAM_CHARS_MAX);
    const int tokens = count_tokens(expanded.c_str());
    if (tokens > RUMA7_PROGRAM_TOKENS_MAX)
        return over("program too large", "%d / %d tokens\n", tokens, RUMA7_PROGRAM_TOKENS_MAX);
    *extra_memory = 12 * tokens;
    return true;
}

// The program inside the fixed header with the glyph constants and (unless the option
// global_api was given) the API's locals.
std::string wrapped_program(const std::string &expanded) {
    std::string code = program_header;
    code += "(function() ";
    code += glyph_constants;
    code += "; end )();";
    if (!app.global_api) code += global_api_locals;
    code += ";\n";
    if (!std::strcmp(program.running_cart_lid, "19488") || !std::strcmp(program.running_cart_lid, "10388"))
        code += " nd=0 ";
    code += expanded;
    return code;
}

// Shell words that a text names alone or with one argument, and their aliases.
const char *const short_command[] = {
    "help", "run",  "cls",     "folder", "reboot", "shutdown", "ls",     "dir",    "mkdir",
    "cd",   "load", "save",    "install_demos", "install_games", "info", "export", "keyconfig",
    "delvio", "import", "login", "logout", "upload", "backup", "reset", "man"};

const char *dealias(const char *word) {
    if (!std::strcmp(word, "man")) return "help";
    if (!std::strcmp(word, "dir")) return "ls";
    return word;
}

// A shell word, alone or with an argument, becomes a call of its function; "s" opens the cart
// browser. Any other text keeps code.
void replace_shell_word(const char *text, std::string &code) {
    for (const char *word : short_command) {
        const char *call = dealias(word);
        const size_t n = std::strlen(word);
        if (!std::strcmp(text, word)) {
            code = std::string(program_header) + " " + call + "()";
        } else if (std::strlen(text) >= n + 2 && !std::strncmp(text, word, n) && text[n] == ' ' && text[n + 1] != '"') {
            code = std::string(program_header) + " " + call + "(\"" + (text + n + 1) + "\")";
        }
    }
    if (!std::strcmp(text, "s")) code = "delvio()";
}

// "config", alone or followed by a blank or a control character, sets a player setting with the
// rest of its line (a cart file's text ends in a line break that is no part of the setting) and
// compiles nothing of its own.
void run_config_command(const char *text, std::string &code) {
    if (std::strncmp(text, "config", 6) || uint8_t(text[6]) > ' ') return;
    const char *rest = text[6] ? text + 7 : "";
    run_config(std::string(rest, std::strcspn(rest, "\r\n")).c_str());
    code.clear();
}

// The text to compile: the wrapped program, a shell word's call or nothing (a config command),
// and the footer: the main loop for a cart program, the end marker for a command line.
std::string program_code(const char *text, const std::string &expanded, int command) {
    std::string code = wrapped_program(expanded);
    replace_shell_word(text, code);
    run_config_command(text, code);
    code += command ? "\n _end_of_program = 1 \n" : main_loop_footer;
    return code;
}

// Compiles code onto program.L0; false, with the error reported and the run failed, when it
// does not compile.
bool compile_program(const std::string &code, int command, int32_t extra_memory) {
    pstate.compile_flag = 1;
    const int status = luaL_loadstring(program.L0, code.c_str());
    pstate.compile_flag = 0;
    pstate.extra_memory = extra_memory;
    if (status == LUA_OK) return true;
    pstate.pen_colour = 6;
    const char *message = lua_tostring(program.L0, -1);
    report_compile_error(message ? message : "", command);
    lua_pop(program.L0, 1);
    ruma7_exec_failed();
    return false;
}

// The compiled program runs from the next console frame; a cart's run resets the console first.
void start_program(int command) {
    block_buttons();
    if (pstate.pending_command == COMMAND_RUN) reset_runtime_state();
    pstate.program_running = command ? 0 : 1;
    pstate.machine_mode = MACHINE_RUNNING;
}

} // namespace

void run_program(const char *text, int command) {
    if (!text) text = "";
    program.draw_callback_flag = 0;
    if (resumed(text) || !program.L0) return;
    prepare_script_engine(text);
    std::string expanded;
    if (!expand_includes(text, expanded)) return;
    int32_t extra_memory = 0;
    if (command == 0 && !within_program_limits(expanded, &extra_memory)) return;
    program.L0 = command ? program.L0_command : program.L0_cart;
    lua_reset_call_state_ruma7(program.L0);
    const std::string code = program_code(text, expanded, command);
    if (!compile_program(code, command, extra_memory)) return;
    start_program(command);
}

void reset_runtime_state() {
    ruma7_reset_registers();
    update_gfx_clipping();

    gpio_open(0);
    program.ticks = 0;
    program.assert_message[0] = 0;
    governor_reset();
    serial_init_runtime();
    pstate.mainloop_kind = 0;
    reset_serial_file_buffers();
    pstate.oom_strikes = 0;
    pstate.output_name[0] = 0;
    reset_print_context();
}
