// The script engine's public interface: status and type codes, operator codes, number types and
// the native function interface. Numbers are 16.16 fixed point (fix16) throughout.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "framework/fixmath.h"

#define LUA_VERSION_MAJOR "5"
#define LUA_VERSION_MINOR "2"
#define LUA_VERSION_NUM 502
#define LUA_VERSION "Lua 5.2"

// First bytes of a binary chunk: the escape byte and "Lua".
#define LUA_SIGNATURE "\x1bLua"

// Wanted-results count meaning "all of them".
#define LUA_MULTRET (-1)

// Stack limits.
#define LUAI_MAXSTACK 1000000
#define LUA_REGISTRYINDEX (-LUAI_MAXSTACK - 1000)
#define lua_upvalueindex(i) (LUA_REGISTRYINDEX - (i))
#define LUA_MINSTACK 20

// Status codes.
#define LUA_OK 0
#define LUA_YIELD 1
#define LUA_ERRRUN 2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM 4
#define LUA_ERRGCMM 5
#define LUA_ERRERR 6

// Basic type codes.
#define LUA_TNONE (-1)
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
#define LUA_TLIGHTUSERDATA 2
#define LUA_TNUMBER 3
#define LUA_TSTRING 4
#define LUA_TTABLE 5
#define LUA_TFUNCTION 6
#define LUA_TUSERDATA 7
#define LUA_TTHREAD 8
#define LUA_NUMTAGS 9

// Fast native function: function type 6, variant 3. Pushed with the closure count LUA_FASTCALL.
#define LUA_TFASTCF (LUA_TFUNCTION | (3 << 4))
#define LUA_FASTCALL (-3333)

// Registry keys.
#define LUA_RIDX_MAINTHREAD 1
#define LUA_RIDX_GLOBALS 2
#define LUA_RIDX_LAST LUA_RIDX_GLOBALS

// Operator codes shared by lua_arith, luaO_arith, the metamethod events (event 6 + code) and the
// code generator (opcode 13 + code). Codes 14 and 16-19 are unary.
#define LUA_OPADD 0
#define LUA_OPSUB 1
#define LUA_OPMUL 2
#define LUA_OPDIV 3
#define LUA_OPMOD 4
#define LUA_OPPOW 5
#define LUA_OPBAND 6
#define LUA_OPBOR 7
#define LUA_OPBXOR 8
#define LUA_OPSHL 9
#define LUA_OPSHR 10
#define LUA_OPLSHR 11
#define LUA_OPROTL 12
#define LUA_OPROTR 13
#define LUA_OPBNOT 14
#define LUA_OPIDIV 15
#define LUA_OPPEEK 16
#define LUA_OPPEEK2 17
#define LUA_OPPEEK4 18
#define LUA_OPUNM 19

// Comparison codes of lua_compare.
#define LUA_OPEQ 0
#define LUA_OPLT 1
#define LUA_OPLE 2

// lua_gc operations.
#define LUA_GCSTOP 0
#define LUA_GCRESTART 1
#define LUA_GCCOLLECT 2
#define LUA_GCCOUNT 3
#define LUA_GCCOUNTB 4
#define LUA_GCSTEP 5
#define LUA_GCSETPAUSE 6
#define LUA_GCSETSTEPMUL 7
#define LUA_GCSETMAJORINC 8
#define LUA_GCISRUNNING 9
#define LUA_GCGEN 10
#define LUA_GCINC 11

// Debug hook events and masks (the hooks are stored but never called).
#define LUA_HOOKCALL 0
#define LUA_HOOKRET 1
#define LUA_HOOKLINE 2
#define LUA_HOOKCOUNT 3
#define LUA_HOOKTAILCALL 4
#define LUA_MASKCALL (1 << LUA_HOOKCALL)
#define LUA_MASKRET (1 << LUA_HOOKRET)
#define LUA_MASKLINE (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT (1 << LUA_HOOKCOUNT)

// Size of short source names in messages.
#define LUA_IDSIZE 60

struct lua_State;
struct lua_Debug;
struct lua_Value;

using lua_Number = fix16;
using lua_Integer = int32_t;
using lua_Unsigned = uint32_t;

using lua_CFunction = int (*)(lua_State *L);
// A fast native function has the same form; see LUA_FASTCALL.
using rkf_function = lua_CFunction;
using lua_Reader = const char *(*)(lua_State *L, void *ud, size_t *sz);
using lua_Writer = int (*)(lua_State *L, const void *p, size_t sz, void *ud);
// Allocation function: (user data, block, old size or type code, new size) -> block or null.
using lua_Alloc = void *(*)(void *ud, void *ptr, size_t osize, size_t nsize);
// Set in the type code of a new block that the engine fills entirely itself: the allocation
// function need not clear it. The type code is the old size's low byte.
constexpr size_t RUMA7_ALLOC_FILLED = 0x100;
using lua_Hook = void (*)(lua_State *L, lua_Debug *ar);

struct lua_Debug {
    int event;
    const char *name;
    const char *namewhat;
    const char *what;
    const char *source;
    int currentline;
    int linedefined;
    int lastlinedefined;
    unsigned char nups;
    unsigned char nparams;
    char isvararg;
    char istailcall;
    char short_src[LUA_IDSIZE];
    struct CallInfo *i_ci; // active function
};

// ---------------------------------------------------------------------------------------------
// State manipulation.
lua_State *lua_newstate(lua_Alloc f, void *ud);
void lua_close(lua_State *L);
lua_State *lua_newthread(lua_State *L);
lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf);
const lua_Number *lua_version(lua_State *L);

// Stack manipulation.
int lua_absindex(lua_State *L, int idx);
int lua_gettop(lua_State *L);
void lua_settop(lua_State *L, int idx);
void lua_pushvalue(lua_State *L, int idx);
void lua_remove(lua_State *L, int idx);
void lua_insert(lua_State *L, int idx);
void lua_replace(lua_State *L, int idx);
void lua_copy(lua_State *L, int fromidx, int toidx);
int lua_checkstack(lua_State *L, int sz);
void lua_xmove(lua_State *from, lua_State *to, int n);

// Access functions.
int lua_isnumber(lua_State *L, int idx);
int lua_isstring(lua_State *L, int idx);
int lua_iscfunction(lua_State *L, int idx);
int lua_isuserdata(lua_State *L, int idx);
int lua_type(lua_State *L, int idx);
const char *lua_typename(lua_State *L, int tp);
lua_Number lua_tonumberx(lua_State *L, int idx, int *isnum);
lua_Integer lua_tointegerx(lua_State *L, int idx, int *isnum);
lua_Unsigned lua_tounsignedx(lua_State *L, int idx, int *isnum);
int lua_toboolean(lua_State *L, int idx);
const char *lua_tolstring(lua_State *L, int idx, size_t *len);
size_t lua_rawlen(lua_State *L, int idx);
lua_CFunction lua_tocfunction(lua_State *L, int idx);
void *lua_touserdata(lua_State *L, int idx);
lua_State *lua_tothread(lua_State *L, int idx);
const void *lua_topointer(lua_State *L, int idx);
// The number conversion of lua_tonumberx applied to one value slot (fast native functions).
lua_Number lua_tonumber_from_tvalue(const lua_Value *o);

// Arithmetic and comparison.
void lua_arith(lua_State *L, int op);
int lua_rawequal(lua_State *L, int idx1, int idx2);
int lua_compare(lua_State *L, int idx1, int idx2, int op);

// Push functions.
void lua_pushnil(lua_State *L);
void lua_pushnumber(lua_State *L, lua_Number n);
void lua_pushinteger(lua_State *L, lua_Integer n);
void lua_pushunsigned(lua_State *L, lua_Unsigned n);
const char *lua_pushlstring(lua_State *L, const char *s, size_t l);
const char *lua_pushstring(lua_State *L, const char *s);
const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp);
const char *lua_pushfstring(lua_State *L, const char *fmt, ...);
void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n);
void lua_pushboolean(lua_State *L, int b);
void lua_pushlightuserdata(lua_State *L, void *p);
int lua_pushthread(lua_State *L);

// Get functions.
void lua_getglobal(lua_State *L, const char *var);
void lua_gettable(lua_State *L, int idx);
void lua_getfield(lua_State *L, int idx, const char *k);
void lua_rawget(lua_State *L, int idx);
void lua_rawgeti(lua_State *L, int idx, int n);
void lua_rawgetp(lua_State *L, int idx, const void *p);
void lua_createtable(lua_State *L, int narr, int nrec);
void *lua_newuserdata(lua_State *L, size_t sz);
int lua_getmetatable(lua_State *L, int objindex);
void lua_getuservalue(lua_State *L, int idx);

// Set functions.
void lua_setglobal(lua_State *L, const char *var);
void lua_settable(lua_State *L, int idx);
void lua_setfield(lua_State *L, int idx, const char *k);
void lua_rawset(lua_State *L, int idx);
void lua_rawseti(lua_State *L, int idx, int n);
void lua_rawsetp(lua_State *L, int idx, const void *p);
int lua_setmetatable(lua_State *L, int objindex);
void lua_setuservalue(lua_State *L, int idx);

// Calls, loading and coroutines.
void lua_callk(lua_State *L, int nargs, int nresults, int ctx, lua_CFunction k);
int lua_getctx(lua_State *L, int *ctx);
int lua_pcallk(lua_State *L, int nargs, int nresults, int errfunc, int ctx, lua_CFunction k);
int lua_load(lua_State *L, lua_Reader reader, void *dt, const char *chunkname, const char *mode);
int lua_dump(lua_State *L, lua_Writer writer, void *data);
int lua_yieldk(lua_State *L, int nresults, int ctx, lua_CFunction k);
int lua_resume(lua_State *L, lua_State *from, int narg);
int lua_status(lua_State *L);
// Status back to OK and the call stack back to its base frame.
void lua_reset_call_state_ruma7(lua_State *L);
// The thread of L's state that runs now: the one of the innermost resume in progress, or L itself
// while no thread of that state is being resumed. An error raised for the program by code that
// holds no thread of its own (a host function's helper) belongs there: only that thread's
// recovery point can catch it.
lua_State *lua_running_ruma7(lua_State *L);

// Collector control.
int lua_gc(lua_State *L, int what, int data);

// Miscellaneous.
int lua_error(lua_State *L);
int lua_next(lua_State *L, int idx);
void lua_concat(lua_State *L, int n);
void lua_len(lua_State *L, int idx);
lua_Alloc lua_getallocf(lua_State *L, void **ud);
void lua_setallocf(lua_State *L, lua_Alloc f, void *ud);

// Debug interface.
int lua_getstack(lua_State *L, int level, lua_Debug *ar);
int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar);
const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n);
const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n);
const char *lua_getupvalue(lua_State *L, int funcindex, int n);
const char *lua_setupvalue(lua_State *L, int funcindex, int n);
void *lua_upvalueid(lua_State *L, int fidx, int n);
void lua_upvaluejoin(lua_State *L, int fidx1, int n1, int fidx2, int n2);
int lua_sethook(lua_State *L, lua_Hook func, int mask, int count);
lua_Hook lua_gethook(lua_State *L);
int lua_gethookmask(lua_State *L);
int lua_gethookcount(lua_State *L);

// ---------------------------------------------------------------------------------------------
// The virtual CPU's cycle budget (shared by every state; main thread only).
extern int32_t cpu_cycles_slice;     // cycles used in the current slice
extern int32_t cpu_cycles_slice_max; // budget of the current slice (139810 at start)
extern int32_t cpu_cycles_frame;     // cycles of the earlier slices of this console frame
extern int32_t cpu_superyield;       // 0, or 0x40000000 while a forced yield is pending

constexpr int32_t RUMA7_SUPERYIELD = 0x40000000;

// Requests a forced yield of the running program at the interpreter's next instruction check;
// returns x (the allocator hands its user data through).
void *lua_cpu_superyield(void *x = nullptr);
void lua_set_cpu_cycles_slice_max(int32_t n);
void lua_cpu_prepare_for_slice();
void lua_cpu_prepare_for_resume();
void lua_add_cpu_cycles(int32_t n);
int32_t lua_get_cpu_cycles();
void lua_reset_cpu_cycles();

// Line of the last runtime error (0 at start) and the line of the statement the compiler began
// last (-1 at start; written by the parser).
extern int ruma7_runtime_line;
extern int ruma7_last_line_number;

// Convenience forms.
inline lua_Number lua_tonumber(lua_State *L, int i) { return lua_tonumberx(L, i, nullptr); }
inline lua_Integer lua_tointeger(lua_State *L, int i) { return lua_tointegerx(L, i, nullptr); }
inline void lua_pop(lua_State *L, int n) { lua_settop(L, -(n)-1); }
inline void lua_newtable(lua_State *L) { lua_createtable(L, 0, 0); }
inline void lua_pushcfunction(lua_State *L, lua_CFunction f) { lua_pushcclosure(L, f, 0); }
inline const char *lua_tostring(lua_State *L, int i) { return lua_tolstring(L, i, nullptr); }
inline void lua_call(lua_State *L, int n, int r) { lua_callk(L, n, r, 0, nullptr); }
inline int lua_pcall(lua_State *L, int n, int r, int f) { return lua_pcallk(L, n, r, f, 0, nullptr); }
inline int lua_yield(lua_State *L, int n) { return lua_yieldk(L, n, 0, nullptr); }
inline bool lua_isfunction(lua_State *L, int n) { return lua_type(L, n) == LUA_TFUNCTION; }
inline bool lua_istable(lua_State *L, int n) { return lua_type(L, n) == LUA_TTABLE; }
inline bool lua_isnil(lua_State *L, int n) { return lua_type(L, n) == LUA_TNIL; }
inline bool lua_isboolean(lua_State *L, int n) { return lua_type(L, n) == LUA_TBOOLEAN; }
inline bool lua_isthread(lua_State *L, int n) { return lua_type(L, n) == LUA_TTHREAD; }
inline bool lua_isnone(lua_State *L, int n) { return lua_type(L, n) == LUA_TNONE; }
inline bool lua_isnoneornil(lua_State *L, int n) { return lua_type(L, n) <= 0; }
