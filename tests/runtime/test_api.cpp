// The console API of a cart state: the registration table with its calling conventions, the
// argument and colour readers, and the frame hooks, menu items, printh and serial of a running
// cart, each driven through the script engine as a cart calls them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cart/storage/storage.h"
#include "framework/config.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "runtime/app_state.h"
#include "hardware/console_state.h"
#include "hardware/draw_state.h"
#include "hardware/serial.h"
#include "runtime/runtime.h"
#include "script/auxlib.h"
#include "script/lua.h"
#include "script/source_tokens.h"
#include "tests/support/tempdir.h"
#include "tests/runtime/api_fixture.h"

namespace {

// The registration order, written out here from the table the console publishes; fast calls are
// marked with '!', names that enter the API name list with '+'.
const char *const expected_rows[] = {
    "+deli", "+add", "+del", "+count", "+flip", "__flip", "__superyield", "+reset", "+camera", "+clip",
    "+cls", "folder", "+ls", "dir", "cd", "mkdir", "backup", "install_demos", "install_games",
    "keyconfig", "delvio", "+!pset", "+!pget", "+color", "+print", "+printh", "+tostr", "__tostr",
    "__print", "__printh", "+cursor", "+tonum", "+spr", "+sspr", "+!rect", "+!rectfill", "+rrect",
    "+rrectfill", "+circ", "+circfill", "+oval", "+ovalfill", "+line", "+tline", "+pal", "+palt",
    "+fillp", "+mapdraw", "+map", "+mget", "+mset", "+fget", "+fset", "+sget", "+sset", "+music",
    "+sfx", "+serial", "+memcpy", "+memset", "+reload", "+cstore", "+rnd", "+!srand", "+!ceil",
    "+!sgn", "+!abs", "+!mid", "+!cos", "+!sin", "+!sqrt", "+!atan2", "+!bnot", "+!flr", "+!band",
    "+!bor", "+!bxor", "+!shl", "+!shr", "+!lshr", "+!rotl", "+!rotr", "+!min", "+!max", "+peek",
    "+peek2", "+peek4", "+!poke", "+!poke2", "+!poke4", "__load", "+load", "save", "+run", "+stop",
    "reboot", "shutdown", "exit", "info", "export", "import", "help", "+time", "t", "+scoresub",
    "+extcmd", "__extcmd", "+set_draw_slice", "+btn", "+btnp", "_menuitem", "+cartdata", "+dget",
    "+dset", "+stat", "+sub", "+chr", "+ord", "+split", "__pairs__", "__ipairs__", "+type", "+next",
    "+inext", "+setmetatable", "+getmetatable", "+rawequal", "+rawlen", "+rawget", "+rawset",
    "+assert", "+cocreate", "+coresume", "+yield", "+costatus", "+unpack", "+pack", "+select",
    "__trace", "trace", "holdframe", "_startframe", "_get_menu_item_selected", "_update_buttons",
    "_update_framerate", "_set_mainloop_exists", "_set_fps", "_mark_cpu", "_map_display",
    "__refund_cpu__"};

struct row_spec {
    std::string name;
    bool fast, listed;
};

std::vector<row_spec> expected_table() {
    std::vector<row_spec> rows;
    for (const char *r : expected_rows) {
        row_spec s{r, false, false};
        if (s.name[0] == '+') s.listed = true, s.name.erase(0, 1);
        if (s.name[0] == '!') s.fast = true, s.name.erase(0, 1);
        rows.push_back(s);
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Registration.

TEST_F(ApiState, TableHasTheOrderKindsAndNameListOfTheConsole) {
    const std::vector<row_spec> want = expected_table();
    ASSERT_EQ(want.size(), size_t(API_TABLE_ROWS));
    int fast = 0, listed = 0;
    std::vector<std::string> listed_names;
    for (int i = 0; i < API_TABLE_ROWS; i++) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(std::string(api_table[i].name), want[i].name) << "row " << i + 1;
        EXPECT_EQ((api_table[i].kind & 1) != 0, want[i].fast);
        EXPECT_EQ((api_table[i].kind & 2) != 0, want[i].listed);
        fast += want[i].fast;
        if (want[i].listed) listed_names.push_back(want[i].name);
    }
    listed = int(listed_names.size());
    EXPECT_EQ(fast, 28);
    EXPECT_EQ(listed, 110);

    // The name list holds the listed names in order, refilled (not appended) on a second state.
    lua_State *other = luaL_newstate();
    add_c_functions(other);
    lua_close(other);
    ASSERT_EQ(api_function_name_count(), 110);
    for (int i = 0; i < listed; i++)
        EXPECT_EQ(std::string(api_function_name_at(i)), listed_names[i]);
    EXPECT_STREQ(api_function_name_at(0), "deli");
    EXPECT_STREQ(api_function_name_at(109), "select");
}

TEST_F(ApiState, GlobalsShareHandlersOnlyWhereTheTableSaysSo) {
    // Every row is a function global; exactly twelve handlers stand under two names.
    std::set<std::pair<std::string, std::string>> shared;
    for (int i = 0; i < API_TABLE_ROWS; i++) {
        lua_getglobal(L, api_table[i].name);
        ASSERT_EQ(lua_type(L, -1), LUA_TFUNCTION) << api_table[i].name;
        for (int j = i + 1; j < API_TABLE_ROWS; j++) {
            lua_getglobal(L, api_table[j].name);
            if (lua_rawequal(L, -1, -2)) shared.insert({api_table[i].name, api_table[j].name});
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    const std::set<std::pair<std::string, std::string>> want = {
        {"flip", "__flip"}, {"printh", "__printh"}, {"tostr", "__tostr"}, {"print", "__print"},
        {"ls", "dir"},      {"mapdraw", "map"},     {"__load", "load"},   {"shutdown", "exit"},
        {"time", "t"},      {"extcmd", "__extcmd"}, {"__trace", "trace"}, {"holdframe", "_startframe"}};
    EXPECT_EQ(shared, want);
}

TEST_F(ApiState, FastCallsGiveExactlyOneNumberAndOrdinaryPlaceholdersNothing) {
    // Run as a cart would: each fast global, called with a table, gives one value; a result
    // list of two gets that value and nil.
    // The maths and bit rows (the drawing and memory ones need the console's surfaces).
    for (const row_spec &row : expected_table()) {
        if (!row.fast || row.name[0] == 'p' || row.name.find("rect") != std::string::npos) continue;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run("n = select('#', " + row.name + "({})) a, b = " + row.name + "(1)"), "");
        EXPECT_EQ(global("n"), "1");
        EXPECT_EQ(global("b"), "nil");
    }
    EXPECT_EQ(run("a, b = srand(1)"), "");
    EXPECT_EQ(global("a"), "0");
    EXPECT_EQ(global("b"), "nil");
    // type() with no argument returns nothing; with one, the engine's name.
    EXPECT_EQ(run("n = select('#', type()) s = type({})"), "");
    EXPECT_EQ(global("n"), "0");
    EXPECT_EQ(global("s"), "table");
}

TEST_F(ApiState, SystemRegistrationAddsThirtyHiddenAndShellGlobals) {
    std::vector<std::pair<std::string, bool>> before; // name, was a global with the same handler
    const char *names[] = {"__refund_cpu__",
                           "__pairs__",
                           "__ipairs__",
                           "__stop",
                           "__print",
                           "__printh",
                           "__tostr",
                           "__load",
                           "__extcmd",
                           "__tostring__",
                           "tostring",
                           "__type",
                           "__select",
                           "__coresume",
                           "__yielded_to_escape_slice",
                           "cd",
                           "mkdir",
                           "run",
                           "ls",
                           "login",
                           "load",
                           "save",
                           "help",
                           "reboot",
                           "reset",
                           "shutdown",
                           "exit",
                           "info",
                           "export",
                           "import"};
    for (const char *n : names)
        lua_getglobal(L, n);
    add_c_functions_system(L);
    int repeated = 0;
    for (int i = 29; i >= 0; i--) {
        lua_getglobal(L, names[i]);
        EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION) << names[i];
        if (lua_type(L, -2) != LUA_TNIL) {
            EXPECT_TRUE(lua_rawequal(L, -1, -2)) << names[i] << " changed its handler";
            repeated++;
        }
        lua_pop(L, 2);
    }
    EXPECT_EQ(repeated, 22);
    EXPECT_EQ(run("s = tostring(12) t = __type('x')"), "");
    EXPECT_EQ(global("s"), "12");
    EXPECT_EQ(global("t"), "string");
}

// ---------------------------------------------------------------------------------------------
// Argument and colour readers.

int fast_arg1(lua_State *L) { return api_fast_arg(L, 1); }
int fast_arg3(lua_State *L) { return api_fast_arg(L, 3); }

TEST_F(ApiState, FastArgumentsConvertStringsAndReadOthersAsZero) {
    reg("a1", fast_arg1, true);
    reg("a3", fast_arg3, true);
    const struct {
        const char *call;
        fix16 want;
    } cases[] = {
        {"a1(2.5)", 0x28000},
        {"a1('0x10')", 0x100000},
        {"a1({})", 0},
        {"a1('ten')", 0},
        {"a1(nil)", 0},
        {"a1(true)", 0},
        {"a3(1, 2)", 0},
        {"a3(1, 2, -3)", -0x30000},
        {"a1(' 0b101 ')", 0x50000},
        {"a1()", 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(run(std::string("v = ") + c.call), "") << c.call;
        EXPECT_EQ(number("v"), c.want) << c.call;
    }
}

int col_pen(lua_State *L) {
    lua_pushnumber(L, fix16(uint32_t(getp_col(L, 1, 0)) << 16));
    return 1;
}
int col_byte(lua_State *L) {
    lua_pushnumber(L, fix16(uint32_t(getp_col(L, 1, 1)) << 16));
    return 1;
}
int col_fast(lua_State *L) { return fix16(uint32_t(getp_col_fast(L, 2)) << 16); }

TEST_F(ApiState, ColourArgumentsSetPenFillPatternAndInvertedFill) {
    reg("pen", col_pen);
    reg("byte", col_byte);
    reg("fastcol", col_fast, true);
    for (int i = 0; i < 16; i++)
        pstate.draw_pal[i] = pstate.secondary_pal[i] = i;
    pstate.pen_colour = 9;

    // Absent: the pen, unchanged. Explicit nil: present, reads as 0.
    EXPECT_EQ(run("v = pen()"), "");
    EXPECT_EQ(number("v"), 9 << 16);
    EXPECT_EQ(run("v = pen(nil)"), "");
    EXPECT_EQ(pstate.pen_colour, 0);

    // 0x1107.8000: pen 7; with 0x5f34 bit 0 the fraction becomes the pattern, 0x100 transparency.
    pstate.colour_mode = 0;
    pstate.fill_pattern = 0x1234;
    EXPECT_EQ(run("v = pen(0x1107.8)"), "");
    EXPECT_EQ(number("v"), 7 << 16);
    EXPECT_EQ(pstate.pen_colour, 7);
    EXPECT_EQ(pstate.fill_pattern, 0x1234);
    pstate.colour_mode = 1;
    EXPECT_EQ(run("v = pen(0x1107.8)"), "");
    EXPECT_EQ(uint32_t(pstate.fill_pattern), 0x8000u | FILLP_TRANSPARENT);
    EXPECT_EQ(run("pen(0x1607.0001)"), "");
    EXPECT_EQ(uint32_t(pstate.fill_pattern), 0x0001u | FILLP_SPRITE | FILLP_SECONDARY);
    // Without 0x1000 the fill settings stay.
    EXPECT_EQ(run("pen(0x0107.8)"), "");
    EXPECT_EQ(uint32_t(pstate.fill_pattern), 0x0001u | FILLP_SPRITE | FILLP_SECONDARY);

    // Bit 1 of 0x5f34: 0x800 sets and clears the inverted fill.
    pstate.colour_mode = 2;
    EXPECT_EQ(run("pen(0x1805)"), "");
    EXPECT_EQ(pstate.inverted_fill, 1);
    EXPECT_EQ(run("pen(0x1005)"), "");
    EXPECT_EQ(pstate.inverted_fill, 0);

    // Mapped: low nibble through the draw palette, high nibble as the second colour; with the
    // secondary-palette flag, the secondary entry of the low one.
    pstate.fill_pattern = 0;
    pstate.draw_pal[3] = 0x1b; // only the low nibble counts for the first colour
    pstate.draw_pal[2] = 5;
    EXPECT_EQ(run("v = byte(0x23)"), "");
    EXPECT_EQ(number("v"), 0x5b << 16);
    EXPECT_EQ(pstate.pen_colour, 0x23);
    pstate.fill_pattern = int32_t(FILLP_SECONDARY);
    pstate.secondary_pal[11] = 0x4e;
    EXPECT_EQ(run("v = byte(3)"), "");
    EXPECT_EQ(number("v"), 0x4e << 16);
    // The fast form reads its argument from the slots and maps too.
    EXPECT_EQ(run("v = fastcol(0, 3)"), "");
    EXPECT_EQ(number("v"), 0x4e << 16);
    pstate.pen_colour = 3;
    EXPECT_EQ(run("v = fastcol(0)"), "");
    EXPECT_EQ(number("v"), 0x4e << 16);
}

// ---------------------------------------------------------------------------------------------
// Frame hooks, time, yields and menu items.

TEST_F(ApiState, FlipEndsTheFrameAndTheSliceThere) {
    pstate.fps = pstate.target_fps = 30;
    lua_State *co = lua_newthread(L);
    ASSERT_EQ(luaL_loadstring(co, "holdframe() after = 0 flip() after = 1"), LUA_OK);
    pstate.api_cycles = 500;
    cpu_cycles_frame = 1000;
    EXPECT_EQ(lua_resume(co, nullptr, 0), LUA_YIELD); // the forced yield ends the slice at flip
    EXPECT_EQ(global("after"), "0");
    EXPECT_EQ(pstate.frame_held, 0);
    EXPECT_EQ(pstate.api_cycles, 0);
    EXPECT_EQ(cpu_cycles_frame, 0);
    EXPECT_EQ(pstate.pending_command, COMMAND_NONE);
    lua_cpu_prepare_for_resume();
    EXPECT_EQ(lua_resume(co, nullptr, 0), LUA_OK);
    EXPECT_EQ(global("after"), "1");

    // Stepping one frame from the prompt: flip asks for a stop and homes the cursor.
    program.single_frame_step = 1;
    pstate.cursor_x = 40;
    pstate.cursor_y = 50;
    pstate.print_home_x = 8;
    ASSERT_EQ(luaL_loadstring(co, "flip()"), LUA_OK);
    lua_cpu_prepare_for_resume();
    EXPECT_EQ(lua_resume(co, nullptr, 0), LUA_YIELD);
    program.single_frame_step = 0;
    EXPECT_EQ(pstate.pending_command, COMMAND_STOP);
    EXPECT_EQ(pstate.cursor_x, 0);
    EXPECT_EQ(pstate.cursor_y, 0);
    EXPECT_EQ(pstate.print_home_x, 0);

    // The overlay's ring gets a sample per 1/60 s of the frame that ends.
    for (const auto &[fps, samples] : {std::pair{60, 1}, {30, 2}, {15, 3}}) {
        pstate.fps = fps;
        const int32_t before = budget.resource_index;
        lua_State *t = lua_newthread(L);
        ASSERT_EQ(luaL_loadstring(t, "flip()"), LUA_OK);
        lua_cpu_prepare_for_resume();
        EXPECT_EQ(lua_resume(t, nullptr, 0), LUA_YIELD);
        EXPECT_EQ((budget.resource_index - before + RESOURCE_SAMPLES) % RESOURCE_SAMPLES, samples) << fps;
    }
}

TEST_F(ApiState, MainLoopHooksSetRatesKindTicksAndTime) {
    EXPECT_EQ(run("_set_fps(15.9) _set_mainloop_exists(2)"), "");
    EXPECT_EQ(pstate.fps, 15);
    EXPECT_EQ(pstate.target_fps, 15);
    EXPECT_EQ(pstate.mainloop_kind, 2);
    program.ticks = 90;
    EXPECT_EQ(run("v = time() w = t()"), "");
    EXPECT_EQ(number("v"), 0x18000); // 1.5
    EXPECT_EQ(number("w"), 0x18000);
    program.ticks = 88;
    EXPECT_EQ(run("_update_buttons(2) v = time()"), "");
    EXPECT_EQ(number("v"), 0x18000);
    program.ticks = 1; // 1/60 truncated to 16 fraction bits
    EXPECT_EQ(run("v = time()"), "");
    EXPECT_EQ(number("v"), 65536 / 60);
}

TEST_F(ApiState, YieldHandsItsArgumentsToTheResumer) {
    EXPECT_EQ(run("c = cocreate(function(a) local x, y = yield(a, 2, 'z') r = x + y end) "
                  "ok, p, q, s = coresume(c, 1) ok2 = coresume(c, 3, 4) st = costatus(c)"),
              "");
    EXPECT_EQ(global("ok"), "true");
    EXPECT_EQ(global("p"), "1");
    EXPECT_EQ(global("q"), "2");
    EXPECT_EQ(global("s"), "z");
    EXPECT_EQ(global("r"), "7");
    EXPECT_EQ(global("st"), "dead");
}

TEST_F(ApiState, EscapeSliceFlagIsSetReadAndClearedPerThread) {
    add_c_functions_system(L);
    EXPECT_EQ(run("__yielded_to_escape_slice(1) a = __yielded_to_escape_slice() "
                  "__yielded_to_escape_slice(0) b = __yielded_to_escape_slice() "
                  "__yielded_to_escape_slice('1') c = __yielded_to_escape_slice()"),
              "");
    EXPECT_EQ(global("a"), "true");
    EXPECT_EQ(global("b"), "false");
    EXPECT_EQ(global("c"), "false"); // a string is not the one number argument: only a query
    // With a coroutine: that coroutine's flag, which its own yield clears.
    EXPECT_EQ(run("co = cocreate(function() yield() end) d = __yielded_to_escape_slice(co)"), "");
    EXPECT_EQ(global("d"), "false");
}

// A coroutine's yield that spends the last cycles of the slice.
int yield_at_slice_end(lua_State *L) {
    lua_add_cpu_cycles(cpu_cycles_slice_max + 1);
    return rk_yield(L);
}

TEST_F(ApiState, CoresumeKeepsAYieldThatEndsTheSlice) {
    // The program header's coresume, run slice by slice as the runtime runs a program: each
    // real yield reaches the caller, also when the slice ends right after it; budget yields
    // inside the coroutine are resumed again.
    add_c_functions_system(L);
    reg("yield_at_slice_end", yield_at_slice_end);
    lua_State *T = lua_newthread(L);
    ASSERT_EQ(
        luaL_loadstring(T, "local _y, _co = __yielded_to_escape_slice, __coresume "
                           "local function cor(c, ...) _y(0) local r = pack(_co(c, ...)) "
                           "while _y(c) and costatus(c) == 'suspended' do _y(0) r = pack(_co(c, ...)) end "
                           "_y(0) return unpack(r, 1, r.n) end "
                           "local c = cocreate(function() for n = 1, 4 do "
                           "local s = 0 for i = 1, 3000 do s = s + i end "
                           "if n % 2 == 1 then yield_at_slice_end('real' .. n) else yield('real' .. n) end "
                           "end end) "
                           "got = '' for k = 1, 4 do local ok, v = cor(c) got = got .. v .. ' ' end"),
        LUA_OK);
    cpu_cycles_slice_max = 2000;
    int status = LUA_YIELD, slices = 0;
    while (status == LUA_YIELD && slices < 1000) {
        lua_cpu_prepare_for_slice();
        lua_cpu_prepare_for_resume();
        status = lua_resume(T, nullptr, 0);
        slices++;
    }
    ASSERT_EQ(status, LUA_OK) << lua_tostring(T, -1);
    EXPECT_GT(slices, 8); // budget yields happened inside the coroutine too
    EXPECT_EQ(global("got"), "real1 real2 real3 real4 ");
}

TEST_F(ApiState, MenuItemsTakeLabelFilterAndPendingSelection) {
    const struct {
        const char *call;
        int item;
        const char *label;
        int filter;
    } cases[] = {
        {"_menuitem(3, 'jump')", 3, "jump", 0},
        {"_menuitem(3)", 3, "", 0},
        {"_menuitem(0x103, 'x')", 3, "x", 1},
        {"_menuitem(0x205, 12)", 5, "12", 2},
        {"_menuitem(1, string_63)", 1, nullptr, 0},
        {"_menuitem(1, string_64)", 1, "", 0},
        {"_menuitem(2, {})", 2, "", 0},
    };
    ASSERT_EQ(run("string_63 = '" + std::string(63, 'a') + "' string_64 = string_63 .. 'b'"), "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        std::snprintf(program.cart_menu_items[c.item].label, 64, "old");
        ASSERT_EQ(run(c.call), "");
        EXPECT_EQ(std::string(program.cart_menu_items[c.item].label),
                  c.label ? c.label : std::string(63, 'a'));
        EXPECT_EQ(program.cart_menu_items[c.item].filter, c.filter);
    }
    // Items outside 1..5 are left alone.
    const cart_menu_item before = program.cart_menu_items[5];
    EXPECT_EQ(run("_menuitem(6, 'no') _menuitem(0, 'no')"), "");
    EXPECT_EQ(std::string(program.cart_menu_items[5].label), before.label);

    program.cart_menu_items[4].selected = 0x20;
    EXPECT_EQ(run("a = _get_menu_item_selected(4) n = select('#', _get_menu_item_selected(4))"), "");
    EXPECT_EQ(global("a"), "32");
    EXPECT_EQ(global("n"), "0");
    EXPECT_EQ(program.cart_menu_items[4].selected, 0);
}

TEST_F(ApiState, StopAsksForAStopAndEndsTheSlice) {
    pstate.camera_x = 5;
    pstate.camera_y = -3;
    lua_State *co = lua_newthread(L);
    ASSERT_EQ(luaL_loadstring(co, "stop() after = 1"), LUA_OK);
    EXPECT_EQ(lua_resume(co, nullptr, 0), LUA_YIELD);
    EXPECT_EQ(global("after"), "nil");
    EXPECT_EQ(pstate.pending_command, COMMAND_STOP);
    EXPECT_EQ(pstate.camera_x, 0);
    EXPECT_EQ(pstate.camera_y, 0);
}

TEST_F(ApiState, CartdataOpensASlotForAShortTextId) {
    temp_dir cdata;
    std::string values;
    for (int i = 0; i < 64; i++)
        values += i == 0 ? "00050000" : "00000000";
    cdata.write("hi.rkd.txt", values);
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 1;
    std::snprintf(pstate.cart_data_folder, sizeof pstate.cart_data_folder, "%s/", cdata.path.c_str());
    EXPECT_EQ(run("a = cartdata('hi') b = cartdata('other') "
                  "n = select('#', cartdata()) + select('#', cartdata(12)) + select('#', cartdata(long))"),
              "");
    EXPECT_EQ(global("a"), "true");  // read from its file
    EXPECT_EQ(global("b"), "false"); // no file: values start at 0
    EXPECT_EQ(global("n"), "0");
    EXPECT_EQ(pstate.api_cycles, 2 * 64); // 32 units per opened slot
    EXPECT_STREQ(pstate.cart_data_id, "other");
    ASSERT_EQ(run("long = '" + std::string(65, 'a') + "' n = select('#', cartdata(long))"), "");
    EXPECT_EQ(global("n"), "0");
}

TEST_F(ApiState, SerialWithoutChannelsMovesNothing) {
    EXPECT_EQ(run("n = select('#', serial(0x804, 'baud=9600'))"), "");
    EXPECT_EQ(global("n"), "0");
    EXPECT_EQ(run("a = serial(0x804, 0x4300, 16, 0) b = serial(0x804, 0x4300, 16)"), "");
    EXPECT_EQ(global("a"), "0");
    EXPECT_EQ(global("b"), "0");
}

// serial(): lengths in bytes with bit fractions, repeat counts, what it returns and charges,
// parameters, the packets that flip replays onto the pins, and the stat rows of the channels.
TEST_F(ApiState, SerialTransfersParametersAndStatRows) {
    serial_destroy();
    for (int i = 0; i < 8; i++)
        pstate.ram[0x4300 + i] = uint8_t(0x11 * (i + 1));
    struct {
        const char *call;
        const char *result;
        int32_t charged; // API cycles: 2 per unit of bits / 64
    } cases[] = {
        {"serial(5, 0x4300, 2)", "2", 2},         // 16 bits
        {"serial(5, 0x4300, 0.5)", "0", 2},       // 4 bits: under a byte
        {"serial(5, 0x4300, 4, 3)", "12", 2},     // three times 32 bits
        {"serial(5, 0x4300, 4, 0)", "0", 2},      // no repeat
        {"serial(5, 0x4300, -4)", "0", 2},
        {"serial(256, 0x4300, 200)", "200", 2 * 25},
        {"serial(0x804, 0x4300, 16)", "0", 2},
        {"serial(4096, 0x4300, 16)", "0", 2},
        {"serial(-3, 0x4300, 16)", "0", 2},
        {"serial(0x808, 0x4300, 8)", "8", 2},
        {"serial(0x808, 0x4300, 32767.99)", "32767", 2 * 4095}, // 262143 bits
    };
    for (const auto &c : cases) {
        pstate.api_cycles = 0;
        ASSERT_EQ(run(std::string("r = ") + c.call), "") << c.call;
        EXPECT_EQ(global("r"), c.result) << c.call;
        EXPECT_EQ(pstate.api_cycles, c.charged) << c.call;
    }
    EXPECT_EQ(run("q = stat(108)"), "");
    EXPECT_EQ(global("q"), std::to_string(SERIAL_SOUND_RING));

    // Parameters: a string alone, nothing returned; a channel after a transfer keeps its own.
    EXPECT_EQ(run("n = select('#', serial(9, 'freq:1000 leds:60')) serial(5, 'leds:3')"), "");
    EXPECT_EQ(global("n"), "0");
    EXPECT_EQ(serial_hw.channel[9]->freq, 1000);
    EXPECT_EQ(serial_hw.channel[9]->leds, 60);
    EXPECT_EQ(serial_hw.channel[5]->leds, 0);

    // flip replays the frame's packets: pin 5 holds the last byte sent on channel 5.
    lua_State *co = lua_newthread(L);
    ASSERT_EQ(luaL_loadstring(co, "serial(6, 0x4302, 1) serial(5, 0x4305, 1) flip()"), LUA_OK);
    lua_cpu_prepare_for_resume();
    EXPECT_EQ(lua_resume(co, nullptr, 0), LUA_YIELD);
    EXPECT_EQ(pstate.ram[0x5f85], 0x66);
    EXPECT_EQ(pstate.ram[0x5f86], 0x33);

    // Dropped file and picture: stat(120) and stat(121) while bytes are left.
    const uint8_t bytes[3] = {7, 8, 9};
    serial_set_dropped_file(bytes, 3);
    EXPECT_EQ(run("a = stat(120) b = stat(121) n = serial(0x800, 0x4400, 2) c = stat(120) "
                  "m = serial(0x800, 0x4400, 2) d = stat(120) k = serial(0x800, 0x4400, 2)"),
              "");
    EXPECT_EQ(global("a") + global("b") + global("c") + global("d"), "truefalsetruefalse");
    EXPECT_EQ(global("n") + global("m") + global("k"), "210");
    EXPECT_EQ(pstate.ram[0x4400], 9);
    serial_destroy();
}

// ---------------------------------------------------------------------------------------------
// printh.

// A cart state whose output folder and desktop lie in a temporary home, with a test clock.
class Printh : public ApiState {
  protected:
    temp_dir home;
    std::string saved_home;
    static inline int now = 1000;

    void SetUp() override {
        ApiState::SetUp();
        if (const char *h = std::getenv("HOME")) saved_home = h;
        setenv("HOME", home.path.c_str(), 1);
        cconfig.home_path[0] = 0;
        std::snprintf(vemo_state.app_title, sizeof vemo_state.app_title, "ruma-7");
        std::snprintf(pstate.root_folder, sizeof pstate.root_folder, "%s/root/", home.path.c_str());
        frame_update.clock = [] { return now; };
        now += 120000; // a minute since any earlier test
        reset_rate_limits();
        now += 60001;
        reset_rate_limits();
    }
    void TearDown() override {
        frame_update.clock = vemo_get_time;
        setenv("HOME", saved_home.c_str(), 1);
        ApiState::TearDown();
    }
    // The host path printh writes for a name.
    static std::string out_path(const std::string &name) {
        char out[1024];
        prefix_with_file_output_path(name.c_str(), out);
        return out;
    }
    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(Printh, OneArgumentGoesToStandardOutputAsUtf8) {
    testing::internal::CaptureStdout();
    // Capitals stay capitals; console character 127 is the open circle.
    EXPECT_EQ(run("printh('Hi \\127') printh(1.5) printh(true) printh({}) printh()"), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Hi \xE2\x97\x8B\n1.5\ntrue\n[table]\n");
}

TEST_F(Printh, FilesAppendOrOverwriteWithTheLogExtension) {
    EXPECT_EQ(run("printh('one', 'log') printh('two', 'log') printh(3, 'data.csv') "
                  "printh('x', 'notes.dat') printh('a\\0b', 'cut.txt') printh('new', 'over.txt', true) "
                  "printh('newer', 'over.txt', true) printh('n', 'sub/deep.txt')"),
              "");
    EXPECT_EQ(read(out_path("log.rkl")), "one\ntwo\n");
    EXPECT_EQ(read(out_path("data.csv")), "3\n");
    EXPECT_EQ(read(out_path("notes.dat.rkl")), "x\n");
    EXPECT_EQ(read(out_path("cut.txt")), "a"); // a zero character ends the text and the line
    EXPECT_EQ(read(out_path("over.txt")), "newer\n");
    // A file argument that is no text or number does nothing.
    EXPECT_EQ(run("printh('q', {}) printh('q', true)"), "");
}

// A name that is there as a FIFO (with or without a reader) or a folder is refused at once like a
// file that cannot be written: the open never waits for a reader, and nothing goes into the FIFO.
// Each is said with the file and the reason, once: appending after overwriting fails the same way.
TEST_F(Printh, NamesThatAreNoFilesAreNotWritten) {
    run("printh('x', 'made')"); // makes the output folder
    const std::string fifo = out_path("fifo.rkl"), read_fifo = out_path("reader.rkl");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(read_fifo.c_str(), 0600), 0);
    const int reader = ::open(read_fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::filesystem::create_directory(out_path("folder.rkl"));
    const struct {
        const char *call, *file, *reason;
        bool said; // the first failure of the file for that reason this run
    } cases[] = {{"printh('a', 'fifo')", "fifo.rkl", "No such device or address", true},
                 {"printh('a', 'fifo', true)", "fifo.rkl", "No such device or address", false},
                 {"printh('a', 'reader', true)", "reader.rkl", "No such device or address", true},
                 {"printh('a', 'reader')", "reader.rkl", "No such device or address", false},
                 {"printh('a', 'folder')", "folder.rkl", "Is a directory", true},
                 {"printh('a', 'folder', true)", "folder.rkl", "Is a directory", false}};
    const int32_t saved_mode = program.exec_mode;
    program.exec_mode = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        app.status_text[0] = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.call), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.said ? "printh: could not write " + out_path(c.file) + " (" + c.reason + ")\n" : "");
        EXPECT_EQ(std::string(app.status_text), c.said ? std::string("printh failed: ") + c.file : "");
    }
    program.exec_mode = saved_mode;
    char byte;
    EXPECT_EQ(::read(reader, &byte, 1), 0);
    ::close(reader);
}

TEST_F(Printh, BadNamesRaiseTheirError) {
    for (const char *name : {"Log", "../up", "a/../b", "x-y", "tab\\t", "", "a..b"}) {
        SCOPED_TRACE(name);
        const std::string err = run(std::string("printh('x', '") + name + "')");
        if (std::string(name).empty()) {
            // An empty name has nothing wrong in it: it becomes ".rkl".
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, "printh: bad log file name");
        }
    }
    // A name over 127 characters, and one that with the root folder and current directory passes
    // 1022 characters.
    for (const size_t length : {128u, 5000u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(run("printh('x', '" + std::string(length, 'a') + "')"), "printh: bad log file name");
    }
    EXPECT_EQ(run("printh('x', '" + std::string(127, 'a') + "')"), "");
    EXPECT_EQ(read(out_path(std::string(127, 'a') + ".rkl")), "x\n");
    std::snprintf(pstate.current_directory, sizeof pstate.current_directory, "%s/",
                  std::string(900, 'd').c_str());
    EXPECT_EQ(run("printh('x', '" + std::string(127, 'a') + "')"), "printh: bad log file name");
}

TEST_F(Printh, SixtyFourFilesAMinuteAndSixteenARun) {
    // Within one run: the seventeenth file is refused, files already written go on.
    std::string text;
    for (int i = 0; i < PRINTH_RUN_FILES_MAX; i++)
        text += "printh('x', 'f" + std::to_string(i) + "') ";
    EXPECT_EQ(run(text), "");
    EXPECT_EQ(run("printh('x', 'f16')"), "printh: too many log files in one run (16 max)");
    EXPECT_EQ(run("printh('y', 'f3')"), "");
    EXPECT_EQ(read(out_path("f3.rkl")), "x\ny\n");

    // Across runs in one minute (each compile starts a run): the 65th distinct file is refused,
    // and a minute later allowed.
    for (int i = 16; i < 64; i++) {
        if (i % 16 == 0) add_c_functions_system(L);
        ASSERT_EQ(run("printh('x', 'f" + std::to_string(i) + "')"), "") << i;
    }
    add_c_functions_system(L);
    EXPECT_EQ(run("printh('x', 'f64')"), "too many printh files");
    EXPECT_EQ(run("printh('x', 'f0')"), ""); // a file of the list
    now += 60001;
    reset_rate_limits();
    EXPECT_EQ(run("printh('x', 'f64')"), "");
}

TEST_F(Printh, FileSizeIsCappedPerFile) {
    // Appending stops at the cap whatever the file held before; overwriting starts again.
    const std::string big = std::string(PRINTH_FILE_BYTES_MAX / 2, 'a');
    lua_pushstring(L, big.c_str());
    lua_setglobal(L, "big");
    EXPECT_EQ(run("printh(big, 'big')"), "");
    EXPECT_EQ(run("printh(big, 'big')"), "printh: log file too large (1mb max)");
    EXPECT_EQ(read(out_path("big.rkl")).size(), big.size() + 1);
    EXPECT_EQ(run("printh(big, 'big', true)"), "");
    reset_api_run_state(); // a new run still sees the file's size
    EXPECT_EQ(run("printh(big, 'big')"), "printh: log file too large (1mb max)");
}

// Each call counts its text and its line break, so empty texts count too.
TEST_F(Printh, TenMegabytesAMinute) {
    const std::string big = std::string(PRINTH_FILE_BYTES_MAX - 2, 'a');
    lua_pushstring(L, big.c_str());
    lua_setglobal(L, "big");
    for (int i = 0; i < 10; i++) {
        if (i % 8 == 0) reset_api_run_state();
        ASSERT_EQ(run("printh(big, 'b" + std::to_string(i) + "', true)"), "") << i;
    }
    EXPECT_EQ(run("printh(big, 'b10', true)"), "printh: too much log data (10mb max)");
    // 10 bytes short of the limit: nine empty texts fit, the tenth does not.
    EXPECT_EQ(run("for i = 1, 9 do printh('', 'e') end"), "");
    EXPECT_EQ(run("printh('', 'e')"), "printh: too much log data (10mb max)");
    now += 60001;
    reset_rate_limits();
    EXPECT_EQ(run("printh(big, 'b0', true)"), "");
}

} // namespace
