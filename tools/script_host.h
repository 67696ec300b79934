// Stand-ins for the console's host functions, for programs that run scripts on the bare engine:
// the script runner and the execution fuzz target.
//
// The memory operators read a 64 KB block whose byte at address a is (a + (a >> 8)) & 0xff, and
// spend_cpu charges two cycles a unit (at least one unit, nothing below 0), as the console does.
#pragma once

#include <cstdio>

struct lua_State;

// Installs the memory reads and the CPU charge.
void script_host_install();
// Registers the engine's cart functions and printh(v) (the text of v, made even when printh_out
// is null, and a line break on printh_out), yield (hands its arguments to the resumer) and
// coresume (re-resuming a coroutine that the budget cut off), and the console's failing host
// functions: printh(v, file) (a bad file name), cartdata(id) (a bad id) and dget and dset (before
// cartdata), which raise their errors as the console does, on the running thread found from L.
// Then runs the prelude that builds pairs, ipairs and type as the console's program header does.
// Runs on the main thread, which cannot yield. LUA_OK, or the prelude's error status with its
// message on the stack.
int script_host_open(lua_State *L, FILE *printh_out);
