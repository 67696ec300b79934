// The running program: its script states, the code tabs it is compiled from, the four fixed texts
// around it, and compiling, starting and resetting it.
#pragma once

#include <cstdint>

struct ctext;
struct lua_State;

constexpr int RUMA7_CODE_TABS = 16;
constexpr int RUMA7_PROGRAM_CHARS_MAX = 65536;
constexpr int RUMA7_PROGRAM_TOKENS_MAX = 8192;

// A cart's pause-menu item 1-5 (slot 0 unused): label (empty = none), press filter and the
// pending selection the pause menu leaves for _get_menu_item_selected (0 = none).
struct cart_menu_item {
    char label[64];
    uint8_t filter;
    uint8_t selected;
};

// Flushes standard output and ends the process with the status: exec_exit's default.
void ruma7_exit_process(int status);

// The running program, the global program: its script states, code tabs, identity, flags and
// what it set up for the pause menu.
struct program_state {
    // The script state that runs the current program (null while none does): the one slices
    // resume; the cart's state and its command-line thread.
    lua_State *L0, *L0_cart, *L0_command;
    // The code tabs of the working cart; the tabs the last split made, and those of them up to the
    // last one holding text (merge_code_from_tabs gives that code back as it was).
    ctext *code_tab[RUMA7_CODE_TABS];
    int32_t split_tabs, split_text_tabs;
    // Running-cart identity and parameter strings (stat(6) reads the current one).
    char running_filename[1024], running_cart_lid[64], running_cart_hash[41];
    char current_param_string[1024], next_param_string[1024];
    // Set once a cart was started; cleared when its program ends.
    int32_t resumable;
    int32_t single_frame_step, draw_callback_flag;
    // 1/60 s ticks of the running program (advanced by _update_buttons, read by time()).
    int32_t ticks;
    // The cart's pause-menu items (menuitem).
    cart_menu_item cart_menu_items[6];
    // The message of the last failed assert (ruma7_assert_message); empty when none.
    char assert_message[256];
    // Exec mode (-x): set by the options; makes a failed compile or a runtime error end the
    // process with status 1 once its report is printed (exit_status records the failure either
    // way, through ruma7_exec_failed; tests replace exec_exit).
    int32_t exec_mode;
    int exit_status;
    void (*exec_exit)(int status) = ruma7_exit_process;
};
extern program_state program;
// The four fixed script texts around every program.
extern const char program_header[], glyph_constants[], global_api_locals[], main_loop_footer[];
// In exec mode a failed program ends the process with status 1 (through program.exec_exit);
// program.exit_status records the failure either way.
void ruma7_exec_failed();

// Loads the cart file at path as the working cart and keeps why a load failed (the reason a reader
// refused it in pstate.cart_load_error, the PNG cart's code in app.png_load_error); true when
// loaded. A plain script file cut to the code limit is named in a line on standard error in
// execution mode, else on the console while no program runs.
bool load_named_cart(const char *path);
// Starts the working cart: fresh script state, cart data into console memory, run_program.
void run_cart();
// Compiles and starts text: command 0 = cart program on L0_cart, 1 = command line.
void run_program(const char *text, int command);
// A new script state with its command thread and the API; 0 when the host refused memory
// ("out of memory" printed, no state).
int reset_lua_machine();
// The run-time reset of the console state before a program starts.
void reset_runtime_state();
void set_lua_thread(int command);
lua_State *get_current_L0();

// ---- The program's text (program_text.cpp)
// Joins the code tabs into the working cart's code, and splits it back.
void merge_code_from_tabs();
void split_code_to_tabs();
// Code tabs up to the last one holding text (at least 1).
int visible_code_tabs();
// Maps a line of the compiled text to a line in a code tab (tab stored through tab).
int find_tab_line(int line, int *tab);
// Line n (1-based) of text, "<eof>" past its end; valid until the next call.
const char *get_nth_line_ex(const char *text, int n, int flatten);
const char *get_nth_line(const char *text, int n);
// The cart id of a cart file name ("" when none); valid until the next call.
const char *get_lid_from_filename(const char *filename);
