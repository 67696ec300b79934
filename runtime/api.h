// The script API's registration: the table of console globals every cart state gets, and the
// argument readers the bindings share.
#pragma once

#include <cstdint>

struct lua_State;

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
