// The player: its start-up, frame and shutdown entry points, and the services it gives the layers
// below it.
#pragma once

void vemo_main_init(int argc, char **argv);
void vemo_main_update();
void vemo_main_draw();
void vemo_main_exit();

// Installs what the framework, the script engine, the console hardware and the cart record ask
// of the layers above them, one record each. The program calls it once, before vemo_main.
void ruma7_install_services();

struct lua_State;

// The script state that runs the current program (null while none does).
extern lua_State *L0;

// Status-line message for a number of milliseconds; returns the time it disappears.
int show_message(const char *text, int milliseconds);
// One line of console text in a colour.
void ruma_print_col(const char *text, int colour);
// Raises a script error with the message on behalf of a script function. Returns 0 during the
// reset glitch, which swallows errors, and 1 (message printed) while no program runs.
int ruma7_runtime_error(const char *message);

// ---- Script API registration, frame hooks, cart data, menu items and printh
#include <cstdint>
// Registers the 150 console globals of every new cart state (28 of them fast calls) and refills
// the API name list that the tokenizer reads.
void add_c_functions(lua_State *L);
// Registers the 30 hidden helpers and shell words set again before every compile, and starts a
// new run of printh's per-run caps.
void add_c_functions_system(lua_State *L);
// One row of the registration: global name, handler and kind (bit 0 fast call, pushed with
// LUA_FASTCALL; bit 1 listed in the API name list).
using lua_CFunction = int (*)(lua_State *L);
struct api_row {
    const char *name;
    lua_CFunction handler;
    uint8_t kind;
};
constexpr int API_TABLE_ROWS = 150;
extern const api_row api_table[API_TABLE_ROWS];
// Argument k (from 1) of a fast call as a 16.16 value: 0 beyond the argument count, numeric
// strings converted, other values 0.
int32_t api_fast_arg(lua_State *L, int k);
// The colour argument at index of an ordinary binding (absent: the pen; given: sets the pen and,
// with 0x1000 in the value and the 0x5f34 bits, the fill pattern and inverted fill). mapped != 0
// gives the colour byte through the draw (or secondary) palette, else the pen value.
int getp_col(lua_State *L, int index, int mapped);
// The same for a fast call; always mapped.
int getp_col_fast(lua_State *L, int index);
// (The API name list it refills lives with the tokenizer: script/source_tokens.h.)
// Empties the per-minute lists and counts of printh files and bytes, cstore targets and folder
// opens once more than 60 s passed since the last time; called on every update.
void reset_rate_limits();
// A cart's pause-menu item 1-5 (slot 0 unused): label (empty = none), press filter and the
// pending selection the pause menu leaves for _get_menu_item_selected (0 = none).
struct cart_menu_item {
    char label[64];
    uint8_t filter;
    uint8_t selected;
};
extern cart_menu_item cart_menu_items[6];
// 1/60 s ticks of the running program (advanced by _update_buttons, read by time()).
extern int32_t program_ticks;
// Folder openings of the current minute (extcmd "folder" counts them).
extern int32_t folder_open_count;
// The text last pasted into the program or sent by printh to "@clip" (stat(4) reads it).
const char *app_clipboard_text();
void set_app_clipboard_text(const char *text);
// Forgets the files printh wrote in this run (add_c_functions_system does it before every
// compile, so each program run starts its own count).
void reset_printh_run_files();
// What the run-time reset clears of the above: the menu items, the ticks and printh's files of
// the run.
void reset_api_run_state();
// printh's files: host paths written since the last rate-limit reset, and the bytes.
// Caps per run of a program, on top of the per-minute limits: no file grows past
// PRINTH_FILE_BYTES_MAX through printh and at most PRINTH_RUN_FILES_MAX files are written.
constexpr int PRINTH_FILES_PER_MINUTE = 64;
constexpr int32_t PRINTH_BYTES_PER_MINUTE = 0xa00000;
constexpr int32_t PRINTH_FILE_BYTES_MAX = 1 << 20;
constexpr int PRINTH_RUN_FILES_MAX = 16;
// The script functions of the frame hooks, printh, cart data and menu items.
int rk_flip(lua_State *L);
int rk_holdframe(lua_State *L);
int rk_superyield(lua_State *L);
int rk_set_fps(lua_State *L);
int rk_set_mainloop_exists(lua_State *L);
int rk_update_buttons(lua_State *L);
int rk_mark_cpu(lua_State *L);
int rk_update_frame_rate(lua_State *L);
int rk_time(lua_State *L);
int rk_yield(lua_State *L);
int rk_coresume(lua_State *L);
// "__yielded_to_escape_slice": (n) sets the caller's flag; (coroutine) that coroutine's flag;
// () the caller's. yield() clears its thread's flag, so the header's coresume loop must ask
// about the coroutine, _yielded_to_escape_slice(c): the caller's own flag is also set when its
// slice ends right after a real yield of c, and that yield would be lost.
int rk__yielded_to_escape_slice(lua_State *L);
int rk_get_menu_item_selected(lua_State *L);
int rk_menuitem(lua_State *L);
int rk_cartdata(lua_State *L);
int rk_printh(lua_State *L);
int rk_serial(lua_State *L);
int rk_set_draw_slice(lua_State *L);
int rk_stop(lua_State *L);

// ---- Start-up, options and config keys
struct cpod;
struct ruma7_cart;
struct vemo_file;

// data.pod, its resource pod (palette, title, icon, pictures) and font pod, and the boot cart
// read from its item 0: loaded by vemo_main_init and held for the whole run.
extern cpod *root_pod, *resource_pod, *font_pod;
extern ruma7_cart *boot_cart;
// Resets the code editor's view fields (nothing the player shows).
void init_editor_state();
// The title text of the resource pod (its item 4, fourth string); "" when there is none.
const char *get_embedded_cart_title();
// Parses the player's command-line options into app and pstate.
void process_arguments(int argc, char **argv);
// One config.txt line the framework does not know; returns 0.
int ruma7_load_config(const char *line);
// Writes the player's section of config.txt.
void ruma7_save_config(vemo_file *f);
// Loads data.pod from path: root_pod, boot_cart, resource_pod and font_pod. 1 when the pod cannot
// be read.
int load_data_pod(const char *path);
// Sizes the screen from the options tv_frame, displays_x and displays_y.
void set_screen_layout();
// The current file name: "/untitled.rk", or "/untitled_N.rk" with the first N (up to 1000) whose
// file is absent from the root folder.
void set_untitled_filename();
// The sixteen code tabs, made anew (any earlier ones destroyed) with the editor's cell and tab
// sizes.
void create_code_tabs();
// In-process tests load data.pod from this path instead of the program's folder (null: none).
extern const char *ruma7_data_pod_override;

// ---- Compiling and running programs
#include <cstdint>
struct ctext;

constexpr int RUMA7_CODE_TABS = 16;
constexpr int RUMA7_PROGRAM_CHARS_MAX = 65536;
constexpr int RUMA7_PROGRAM_TOKENS_MAX = 8192;

// The states of the current program: the cart's state, its command-line thread, and L0 (above),
// the one that slices resume.
extern lua_State *L0_cart, *L0_command;
// The code tabs of the working cart.
extern ctext *code_tab[RUMA7_CODE_TABS];
// Running-cart identity and parameter strings (stat(6) reads the current one).
extern char running_filename[1024], running_cart_lid[64], running_cart_hash[41];
extern char current_param_string[1024], next_param_string[1024];
// Set once a cart was started; cleared when its program ends.
extern int32_t program_resumable, single_frame_step, draw_callback_flag;
// The four fixed script texts around every program.
extern const char program_header[], glyph_constants[], global_api_locals[], main_loop_footer[];
// Exec mode (-x): set by the options; makes a failed compile or a runtime error end the process
// with status 1 once its report is printed (ruma7_exit_status).
extern int32_t ruma7_exec_mode;
extern int ruma7_exit_status;

// Starts the working cart: fresh script state, cart data into console memory, run_program.
void run_cart();
// Compiles and starts text: command 0 = cart program on L0_cart, 1 = command line.
void run_program(const char *text, int command);
// A new script state with its command thread and the API; 0 when the host refused memory
// ("out of memory" printed, no state).
int reset_lua_machine();
// The run-time reset of the console state before a program starts.
void reset_runtime_state();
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
bool is_bbs_cart_file(const char *path);
void set_lua_thread(int command);
lua_State *get_current_L0();
// One console frame of the program, and one resume of it with the memory management around it.
void run_slice();
void run_slice_section();
// Stops the program (and in exec mode asks the framework to quit); continue_program undoes it.
void suspend_program();
void continue_program();
// Charges API work: max(n, 1) x 2 cycles; n below 0 charges nothing.
void spend_cpu(int n);
// "__refund_cpu__": gives back (or charges) n x 2 cycles, n >= -17, while refunds are enabled.
int rk_refund_cpu(lua_State *L);
// Cycles since the last flip (api_only: the API-cycle counter).
int32_t get_cpu_cycles_since_flip(int api_only);
// Cycles as a 16.16 fraction of one frame's budget at the target rate.
int32_t cycles_2_frame_capacity(int32_t cycles);
// The frame-rate governor (called through _update_framerate) and its CPU marks (_mark_cpu).
void update_frame_rate();
void mark_cpu(int mark);
// Records a failed assert's message (at most 254 characters); null clears it.
void ruma7_assert_message(const char *text);
extern char assert_message[256];
// The error reports: compile message extraction, runtime message and traceback.
const char *extract_syntax_error(const char *message, int with_position);
void extract_runtime_error(const char *message);
void print_traceback(lua_State *L);
void report_compile_error(const char *message, int command);
void report_runtime_error(lua_State *L);
// In exec mode a failed program ends the process with status 1 (through ruma7_exec_exit, which
// tests replace); ruma7_exit_status records the failure either way.
void ruma7_exec_failed();
extern void (*ruma7_exec_exit)(int status);
// One sample of the CPU and memory overlay (flip stores one to three per frame).
struct resource_sample {
    int32_t memory, cpu, system_cpu, colour, skipped, accumulator, host_fps, event;
};
constexpr int RESOURCE_SAMPLES = 64;
extern resource_sample resource_ring[RESOURCE_SAMPLES];
extern int32_t resource_index;
void record_resource_data();
// The CPU and memory overlay of the resource ring (ctrl-p) and the busy spinner of a program that
// runs long without a flip, drawn on the back page.
struct vemo_bitmap;
void draw_resource_data(vemo_bitmap *b);
void draw_cpu_spinner(vemo_bitmap *b);
// The governor's inputs from the host: window activity and the measured host frame rate (the
// framework's vemo_is_app_active and vemo_get_fps; tests put stand-ins here). The sleeps are the
// framework's settings. And its reset.
extern int (*governor_window_active)();
extern int (*governor_host_fps)();
// Duration of the last frame draw (ms; negative: unknown), set by the frame draw.
extern int32_t last_draw_ms;
void governor_reset();
// Set by the frame update when a frame is still held after its slice.
void set_frame_overrun(int overrun);
int32_t get_throttle_level();
void ruma7_register_cycles_spent_in_skipped_frames(int n);

// ---- Frame update, draw, boot sequence, status line and console text
// Draws item `item` of the resource pod (an 8-bit picture; colour 0 transparent) at (x, y).
struct vemo_bitmap;
void draw_resource_picture(vemo_bitmap *dst, int item, int x, int y);
struct vemo_bitmap;

// The clock the frame update, draw, boot and status line read (ms); vemo_get_time unless a test
// sets its own.
extern int (*runtime_clock)();
// The frame update's own state between updates.
struct frame_update_state {
    int32_t last_t;                     // previous update's time + 72000000
    int32_t frames_skipped_in_sequence; // host frames skipped since a console frame was due
    int32_t moved_mouse_mx, moved_mouse_my;
    int32_t frame_flipper; // 0 or 1, flipped every console frame
    int32_t pause_button_held_frames, pause_button_state_t;
    int32_t dklmx = -1, dklmy = -1, dklmb = -1; // mouse of the previous game frame
};
extern frame_update_state frame_update;
// The typed-key queue that a running program reads: console character codes.
struct typed_key_queue {
    uint8_t chars[256];
    int32_t length;
};
extern typed_key_queue typed_keys;
// 0 none, 1 key configuration, 2 browser: drawn instead of the stopped bar.
extern int32_t console_overlay;
// Mouse changes since the program last asked: x 1, y 2, buttons 4.
extern int32_t mouse_activity;
// Console frames counted for the busy indicator; wraps as an unsigned count.
extern uint32_t busy_indicator_frames;
// The 128 x 128 picture presented for the console screen, and the draws counted for get_boot_fps.
extern vemo_bitmap *display_image;
extern int32_t vemo_main_draws, vemo_main_draw_t0;
// The accumulator after one update's time: gains ((dt x 65536) / 1000) x rate with dt at most
// 32000 ms, capped at two frames at 60 fps and just under two otherwise (0x10000 while the glitch
// test runs).
int32_t pacing_gain(int32_t accumulator, int32_t dt, int rate, int fps, bool glitch_test);
// Reads the framework's typed keys into the console's typed-key queue while a program runs;
// ctrl-p, ctrl-r and ctrl-v act on the way.
void process_running_keypresses();
// Frames per second of the host's draws since the fifth one; 0 until there were more than five.
int get_boot_fps();
// Starts the extended-palette glitch (150 ms) unless it ran since the last boot.
void activate_extpal_glitch();
// Converts display d's screen into the display image through the palettes and screen mode.
void blit_ruma7_back_page_to_ruma7_screen(int display);
// Applies screen mode m in place to the top-left 128 x 128 pixels of bitmap b.
void apply_draw_mode(vemo_bitmap *b, int m);
// The boot sequence: boot_init restarts it, move_boot runs the step of the frame counter,
// boot_embedded_cart loads and mounts the carts of data.pod and asks for the head cart's run.
void boot_init();
void move_boot();
void boot_embedded_cart();
// show_message with a format of up to two integers.
int show_message_2(const char *format, int milliseconds, int a, int b);
// Draws the status line (or the hover text) on the bitmap.
void draw_status_line(vemo_bitmap *b);
// Console scrolling: n rows up, and a carriage return of the print cursor.
void scroll_immediate_mode_screen(int n);
void cursor_cr();
// Console text in colour 6, with a two-integer format, and for error reports (which are also
// written to the log).
void ruma_print(const char *text);
void ruma_print_2(const char *format, int a, int b);
void ruma_print_2_col(const char *format, int a, int b, int colour);
void error_ruma_print_col(const char *text, int colour);
// The "config" command with the text after it: sets or explains one player setting.
void run_config(const char *setting);
// The directory listing. listing_start lists a console path (the current directory for "", every
// file when wildcard is set) from its heading on: 17 entries a page, or all at once to standard
// output in exec mode. ruma7_list_files takes one step (null: the listing in progress) while
// the page has lines left. listing_update, once per update of the stopped machine, ends the
// listing on stop, starts the next page on next_page when the page is full, and takes up to
// two steps.
void ruma7_list_files(const char *path);
void listing_start(const char *path, int wildcard);
void listing_update(int next_page, int stop);
void listing_end();
int listing_in_progress();
int listing_lines_left();

// ---- Expected from others

// ---- Reset glitch, machine reboot and host commands
// The reset glitch's length in console frames: 12 at 60 fps, else 6.
int reset_glitch_length();
// Starts the reset glitch unless it runs or the last accepted start was at most 500 ms before
// now; 1 when started (now becomes the last reset time).
int start_reset_glitch(int now);
// One glitch step per console frame: counts the frame, scrambles console memory once in the
// second and at the end asks for a fresh run with the parameters the cart ran with.
void update_reset_glitch();
// The full reset of pending commands 3 and 5: new cart records and code tabs, the console state
// cleared group by group (surfaces, page formats and draw target kept consistent), unsaved cart
// data written first, and the boot sequence replayed from its start.
void reboot_machine();
// The name a cart gives with extcmd "set_filename" as the output name (out: capacity bytes):
// at most its first 63 characters, cut at the first '.', with every '/' and '\' removed so the
// name never leaves its folder (which also leaves no ".." behind).
void extcmd_output_name(const char *text, char *out, int capacity);
// The window title a cart gives with extcmd "set_title", without '/', '\' and "..".
void extcmd_title(const char *text, char *out, int capacity);

// ---- Pause menu, key configuration and controls screen
// Pause states of app.pause_state.
enum : int32_t { PAUSE_CLOSED = 0, PAUSE_MENU = 1, PAUSE_KEYCONFIG = 2, PAUSE_CONTROLS = 3, PAUSE_OPTIONS = 4 };
// One row of the pause menu: its label (at most 16 characters) and its action code. The row count
// and the selected row are app.menu_rows and app.menu_selected.
struct pause_menu_item {
    char label[68];
    int32_t action;
};
constexpr int PAUSE_MENU_ROWS_MAX = 16;
extern pause_menu_item paused_menu_item[PAUSE_MENU_ROWS_MAX];
// Row action codes (the cart's items 1-5 are PAUSE_ACTION_CART_ITEM + item).
enum : int32_t {
    PAUSE_ACTION_CONTINUE = 0, PAUSE_ACTION_RESET = 1, PAUSE_ACTION_FAVOURITE = 2, PAUSE_ACTION_BROWSER = 3,
    PAUSE_ACTION_STOP = 4, PAUSE_ACTION_BREADCRUMB = 5, PAUSE_ACTION_QUIT = 6, PAUSE_ACTION_UPDATE = 7,
    PAUSE_ACTION_OPTIONS = 8, PAUSE_ACTION_SOUND = 9, PAUSE_ACTION_FULLSCREEN = 10, PAUSE_ACTION_BACK = 11,
    PAUSE_ACTION_KEYCONFIG = 12, PAUSE_ACTION_CONTROLS = 13, PAUSE_ACTION_VOLUME = 19,
    PAUSE_ACTION_CART_ITEM = 256,
};
// Fills the rows for the current pause state (main menu, options page; none on the others).
void build_paused_menu();
// Once per game frame: the update prompt, and a pause press opening the menu (unless the cart
// swallows it through 0x5f30).
void update_paused_menu();
// The menu's input for one pause-menu frame in the main menu or on the options page.
void process_paused_keypresses();
// One pause-menu frame's input for the open screen: key capture, the controls screen's pause
// press, or the menu (typed keys first).
void paused_menu_frame();
// The menu, the key configuration or the controls screen onto the back page.
void draw_paused_menu(vemo_bitmap *b);
// Once per update while a program runs: the audio output is suspended while the pause overlay is
// open or a chosen item waits for the cart (unless 0x5f2f holds 2) and always with 0x5f2f at 1;
// after a suspension the sound returns on the fifth update.
void update_paused_audio();
// Appends one row (label cut to 16 characters) while there is room.
void add_paused_menu_item(const char *label, int action);
// Sets the pause state; leaving the menu empties the typed-key queue.
void set_paused_menu_state(int state);
// Opens the pause overlay in state (menu or controls screen) with its rows rebuilt; the selection
// moves to row 0 when select_first. Blocks the held buttons and the escape key.
void open_paused_menu(int state, bool select_first);
// Pause-button hold of one update (frames held, time of the last change): true when the menu should
// open although the cart swallows short presses: held more than 5 frames and more than 500 ms.
bool pause_hold_opens_menu(int32_t held_frames, int32_t since_ms);

// Key configuration: the binding asked for next (0-12; 13 once all are taken) and whether every
// key has been released since the last one was taken.
struct keyconfig_state {
    int32_t key_index;
    int32_t ready;
};
extern keyconfig_state keyconfig;
constexpr int KEYCONFIG_BINDINGS = 13;
void keyconfig_init();
// One frame of key capture.
void keyconfig_update();
// Leaving before all 13 were taken restores the bindings from the backup.
void keyconfig_close();
// The key handler of the key configuration overlay (console overlay 1).
void keyconfig_keypress(int key);
void keyconfig_draw(vemo_bitmap *b);
void draw_paused_controls_menu(vemo_bitmap *b);
// Line i (0-12) of the key list, "<button> : <key name>"; valid until the next call.
const char *keyconfig_line(int i);
// Row r (0-3) of the controls screen's key names; valid until the next call.
const char *controls_key_row(int r);
// Input while the stopped console shows the key configuration overlay: keys go to the overlay,
// not to the stopped prompt. Called by the stopped console's frames; the prompt waits meanwhile.
void keyconfig_overlay_input();
// The controls screen's way into the key configuration: the K key (while no binding uses it) or
// a click on its hint line.
bool controls_keyconfig_requested();

// ---- capture
struct vemo_bitmap;
// The frame draw's extended-palette glitch, drawn on a 128 x 128 picture in place.
void draw_extpal_glitch(vemo_bitmap *bmp);
// Adds a picture to the GIF recording, with the extended-palette glitch while it shows.
void record_gif_frame(const vemo_bitmap *picture);
// The recording after one console frame (pause state as the frame found it): once a frame at
// 30 fps, every second frame at 60, three times at 15, once for the frame that opened the pause
// menu; nothing while frames are recorded at each flip.
void record_console_frame_gif(int32_t pause_state_before);
// The recording after one pause-menu frame.
void record_paused_frame_gif();
// At a flip while frame-by-frame recording is on: the screen as it is now joins the recording.
void capture_frame_at_flip();
// The capture keys of this update: ctrl-6 or F1/F6 screenshot, ctrl-7 or F2/F7 label, ctrl-8 or
// F3/F8 start the recording, ctrl-9 or F4/F9 save it as a GIF; ctrl-0 cancels; nothing with alt.
void update_capture_keys();
