// The auxiliary library: argument checks with the standard messages, errors with a source
// position, text of any value, string buffers, metatable and reference helpers, chunk loading
// and tracebacks. Built on the native function interface of lua.h.
#pragma once

#include <cstddef>
#include <cstdio>

#include "script/lua.h"

// Status of a file load that could not open or read its file.
#define LUA_ERRFILE (LUA_ERRERR + 1)

// Reference values of luaL_ref.
#define LUA_NOREF (-2)
#define LUA_REFNIL (-1)

// Inline storage of a string buffer.
#define LUAL_BUFFERSIZE 8192

// Registry key of the table of loaded modules.
#define LUA_LOADED_TABLE "_LOADED"

// A name and a native function; lists end with a null name.
struct luaL_Reg {
    const char *name;
    lua_CFunction func;
};

// A string buffer. Its storage starts as the inline area; once it outgrows it, the storage is a
// full userdata (the box) kept on the stack until the result is pushed.
struct luaL_Buffer {
    char *b;     // current storage
    size_t size; // capacity
    size_t n;    // bytes used
    lua_State *L;
    char initb[LUAL_BUFFERSIZE];
};

// ---------------------------------------------------------------------------------------------
// Version check and library registration.
void luaL_checkversion_(lua_State *L, lua_Number ver);
inline void luaL_checkversion(lua_State *L) { luaL_checkversion_(L, lua_Number(uint32_t(LUA_VERSION_NUM) << 16)); }

int luaL_getmetafield(lua_State *L, int obj, const char *e);
int luaL_callmeta(lua_State *L, int obj, const char *e);
// Pushes the text form of any value and returns its bytes.
const char *luaL_tolstring(lua_State *L, int idx, size_t *len);

// ---------------------------------------------------------------------------------------------
// Argument checks; each raises the standard argument error.
[[noreturn]] int luaL_argerror(lua_State *L, int numarg, const char *extramsg);
const char *luaL_checklstring(lua_State *L, int numArg, size_t *l);
const char *luaL_optlstring(lua_State *L, int numArg, const char *def, size_t *l);
lua_Number luaL_checknumber(lua_State *L, int numArg);
lua_Number luaL_optnumber(lua_State *L, int nArg, lua_Number def);
lua_Integer luaL_checkinteger(lua_State *L, int numArg);
lua_Integer luaL_optinteger(lua_State *L, int nArg, lua_Integer def);
lua_Unsigned luaL_checkunsigned(lua_State *L, int numArg);
lua_Unsigned luaL_optunsigned(lua_State *L, int numArg, lua_Unsigned def);
void luaL_checkstack(lua_State *L, int sz, const char *msg);
void luaL_checktype(lua_State *L, int narg, int t);
void luaL_checkany(lua_State *L, int narg);
int luaL_checkoption(lua_State *L, int narg, const char *def, const char *const lst[]);

// ---------------------------------------------------------------------------------------------
// Metatables and userdata.
int luaL_newmetatable(lua_State *L, const char *tname);
void luaL_setmetatable(lua_State *L, const char *tname);
void *luaL_testudata(lua_State *L, int ud, const char *tname);
void *luaL_checkudata(lua_State *L, int ud, const char *tname);

// ---------------------------------------------------------------------------------------------
// Errors with a position: luaL_where pushes "%s:%d: " for the activation at level (and records
// its line in ruma7_runtime_line), or "". luaL_error raises the position of the calling script
// code followed by the formatted message (formatter of lua_pushfstring: %d takes a fix16).
void luaL_where(lua_State *L, int lvl);
[[noreturn]] int luaL_error(lua_State *L, const char *fmt, ...);

// ---------------------------------------------------------------------------------------------
// References.
int luaL_ref(lua_State *L, int t);
void luaL_unref(lua_State *L, int t, int ref);

// ---------------------------------------------------------------------------------------------
// Loading. Each leaves the function, or the error message, on the stack and returns the status.
int luaL_loadfilex(lua_State *L, const char *filename, const char *mode);
int luaL_loadbufferx(lua_State *L, const char *buff, size_t sz, const char *name, const char *mode);
// Compiles the zero-terminated text under the chunk name of the text itself. Text that starts
// with the binary-chunk byte 27 is refused: untrusted code never loads as bytecode.
int luaL_loadstring(lua_State *L, const char *s);
inline int luaL_loadfile(lua_State *L, const char *f) { return luaL_loadfilex(L, f, nullptr); }
inline int luaL_loadbuffer(lua_State *L, const char *s, size_t sz, const char *n) {
    return luaL_loadbufferx(L, s, sz, n, nullptr);
}

// A state on the C library's allocator with the default panic function; null on failure.
lua_State *luaL_newstate();
// The same on another allocation function.
lua_State *luaL_newstate_on(lua_Alloc f, void *ud);

// The length of a value as '#' gives it, as an integer; "object length is not a number" else.
int luaL_len(lua_State *L, int idx);

// Pushes s with every occurrence of p replaced by r; returns the result.
const char *luaL_gsub(lua_State *L, const char *s, const char *p, const char *r);

void luaL_setfuncs(lua_State *L, const luaL_Reg *l, int nup);
int luaL_getsubtable(lua_State *L, int idx, const char *fname);
// Pushes the traceback of thread L1 (msg first when not null) onto L.
void luaL_traceback(lua_State *L, lua_State *L1, const char *msg, int level);
void luaL_requiref(lua_State *L, const char *modname, lua_CFunction openf, int glb);

// Results of operating-system calls.
int luaL_fileresult(lua_State *L, int stat, const char *fname);
int luaL_execresult(lua_State *L, int stat);

// ---------------------------------------------------------------------------------------------
// Convenience forms.
inline void luaL_argcheck(lua_State *L, bool cond, int numarg, const char *extramsg) {
    if (!cond) luaL_argerror(L, numarg, extramsg);
}
inline const char *luaL_checkstring(lua_State *L, int n) { return luaL_checklstring(L, n, nullptr); }
inline const char *luaL_optstring(lua_State *L, int n, const char *d) { return luaL_optlstring(L, n, d, nullptr); }
inline int luaL_checkint(lua_State *L, int n) { return int(luaL_checkinteger(L, n)); }
inline int luaL_optint(lua_State *L, int n, int d) { return int(luaL_optinteger(L, n, d)); }
inline const char *luaL_typename(lua_State *L, int i) { return lua_typename(L, lua_type(L, i)); }
inline void luaL_getmetatable(lua_State *L, const char *n) { lua_getfield(L, LUA_REGISTRYINDEX, n); }
inline int luaL_dostring(lua_State *L, const char *s) {
    return luaL_loadstring(L, s) || lua_pcall(L, 0, LUA_MULTRET, 0);
}
inline void luaL_newlibtable(lua_State *L, const luaL_Reg *l) {
    int n = 0;
    while (l[n].name) n++;
    lua_createtable(L, 0, n);
}
inline void luaL_newlib(lua_State *L, const luaL_Reg *l) {
    luaL_newlibtable(L, l);
    luaL_setfuncs(L, l, 0);
}

// ---------------------------------------------------------------------------------------------
// String buffers.
void luaL_buffinit(lua_State *L, luaL_Buffer *B);
char *luaL_prepbuffsize(luaL_Buffer *B, size_t sz);
void luaL_addlstring(luaL_Buffer *B, const char *s, size_t l);
void luaL_addstring(luaL_Buffer *B, const char *s);
void luaL_addvalue(luaL_Buffer *B);
void luaL_pushresult(luaL_Buffer *B);
void luaL_pushresultsize(luaL_Buffer *B, size_t sz);
char *luaL_buffinitsize(lua_State *L, luaL_Buffer *B, size_t sz);
inline char *luaL_prepbuffer(luaL_Buffer *B) { return luaL_prepbuffsize(B, LUAL_BUFFERSIZE); }
inline void luaL_addchar(luaL_Buffer *B, char c) {
    if (B->n >= B->size) luaL_prepbuffsize(B, 1);
    B->b[B->n++] = c;
}
inline void luaL_addsize(luaL_Buffer *B, size_t s) { B->n += s; }
