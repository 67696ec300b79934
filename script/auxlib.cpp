// The auxiliary library over the native function interface.
#include "script/auxlib.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/file.h"
#include "framework/standard_streams.h"
#include "script/debug.h"

namespace {

// Activations shown before and after the gap of a long traceback.
constexpr int LEVELS1 = 12;
constexpr int LEVELS2 = 11;

// Number of activations of L (levels 0 to n - 1): doubling, then bisection for the first level
// that does not exist.
int countlevels(lua_State *L) {
    lua_Debug ar;
    int li = 1, le = 1;
    while (lua_getstack(L, le, &ar)) {
        li = le;
        le *= 2;
    }
    while (li < le) {
        const int m = (li + le) / 2;
        if (lua_getstack(L, m, &ar))
            li = m + 1;
        else
            le = m;
    }
    return le;
}

// Pushes onto L the description of activation ar of L1.
void pushfuncname(lua_State *L, lua_State *L1, lua_Debug *ar) {
    if (*ar->namewhat != '\0') {
        lua_pushfstring(L, "function '%s'", ar->name);
    } else if (*ar->what == 'm') {
        lua_pushstring(L, "main chunk");
    } else if (*ar->what == 'C') {
        const bool found = pushglobalfuncname(L, L1, ar);
        if (found) {
            lua_pushfstring(L, "function '%s'", lua_tostring(L, -1));
            // The formatted string is on top now, so the looked-up name lies just below it.
            lua_remove(L, -2);
        } else {
            lua_pushstring(L, "?");
        }
    } else {
        lua_pushfstring(L, "function <%s:%i>", ar->short_src, ar->linedefined);
    }
}

[[noreturn]] void typeerror(lua_State *L, int narg, const char *tname) {
    // The message stays on the stack, which keeps msg valid while luaL_argerror builds the final
    // text from it.
    const char *msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, narg));
    luaL_argerror(L, narg, msg);
}

[[noreturn]] void tag_error(lua_State *L, int narg, int tag) { typeerror(L, narg, lua_typename(L, tag)); }

// Storage of a buffer that outgrew its inline area is a box on the stack.
inline bool buffonstack(const luaL_Buffer *B) { return B->b != B->initb; }

// Reader over one block of memory.
struct LoadS {
    const char *s;
    size_t size;
};

const char *getS(lua_State *, void *ud, size_t *size) {
    auto *ls = static_cast<LoadS *>(ud);
    if (ls->size == 0) return nullptr;
    *size = ls->size;
    // The whole block is handed out in one piece. Zeroing the size makes the next call return
    // null, which ends the load.
    ls->size = 0;
    return ls->s;
}

// Reader over a file, after the bytes kept by the start-of-file checks.
struct LoadF {
    int n; // bytes kept in buff
    FILE *f;
    char buff[LUAL_BUFFERSIZE];
};

const char *getF(lua_State *, void *ud, size_t *size) {
    auto *lf = static_cast<LoadF *>(ud);
    // Kept bytes go out before the end-of-file test and before fread reuses buff. A file holding
    // only the byte 0xEF has already hit its end in skipBOM, yet its one kept byte must still
    // reach the loader.
    if (lf->n > 0) {
        *size = size_t(lf->n);
        lf->n = 0;
    } else {
        if (std::feof(lf->f)) return nullptr;
        *size = std::fread(lf->buff, 1, sizeof(lf->buff), lf->f);
    }
    return lf->buff;
}

// Replaces the chunk name at fnameindex with an error message, so the caller ends with one value
// in that place. errno is read first because the later calls may change it.
int errfile(lua_State *L, const char *what, int fnameindex) {
    const char *serr = vemo_strerror(errno); // the door's own reasons too
    // The + 1 steps over the '@' or '=' that luaL_loadfilex puts before the name.
    const char *filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

// Skips a UTF-8 byte-order mark; bytes read that do not form it stay in the buffer.
int skipBOM(LoadF *lf) {
    static const unsigned char bom[] = {0xEF, 0xBB, 0xBF};
    lf->n = 0;
    for (const unsigned char b : bom) {
        const int c = std::getc(lf->f);
        if (c == EOF || c != b) return c;
        lf->buff[lf->n++] = char(c);
    }
    lf->n = 0; // the whole mark: dropped
    return std::getc(lf->f);
}

// Skips a first line starting with '#'; *cp gets the first character after what was skipped.
bool skipcomment(LoadF *lf, int *cp) {
    int c = *cp = skipBOM(lf);
    if (c != '#') return false;
    // The newline is consumed along with the line, which is why luaL_loadfilex puts one back for
    // text chunks.
    do c = std::getc(lf->f);
    while (c != EOF && c != '\n');
    *cp = std::getc(lf->f);
    return true;
}

// Allocator for luaL_newstate, covering allocation, resizing and release in one function. A size
// of zero is handled apart, since what realloc does with it varies between C libraries.
void *l_alloc(void *, void *ptr, size_t osize, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    void *p = std::realloc(ptr, nsize);
    // A failed realloc leaves the old block intact, so for a shrink the old pointer still serves.
    // The ptr test comes first because osize does not give a block size when there is no block.
    if (p == nullptr && ptr != nullptr && nsize <= osize) return ptr; // a shrink never fails
    return p;
}

int panic(lua_State *L) {
    // An error value need not be a string: for a table lua_tostring gives null, and the message
    // prints "(null)" instead.
    const char *msg = lua_tostring(L, -1);
    vemo_printf_stderr("PANIC: unprotected error in call to Lua API (%s)\n", msg ? msg : "(null)");
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Positions and tracebacks.

void luaL_where(lua_State *L, int level) {
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            ruma7_runtime_line = ar.currentline;
            lua_pushfstring(L, "%s:%i: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushstring(L, "");
}

// Collects pieces on L while walking the activations of L1, which may be another thread.
// Everything above the saved top is joined after each printed activation, so the stack use stays
// small however deep L1 is.
void luaL_traceback(lua_State *L, lua_State *L1, const char *msg, int level) {
    lua_Debug ar;
    const int top = lua_gettop(L);
    const int numlevels = countlevels(L1);
    // Up to 23 activations are shown without a gap. The value -1 never equals level in a walk that
    // starts at zero or above.
    const int mark = (numlevels > LEVELS1 + LEVELS2) ? LEVELS1 : -1;
    if (msg) lua_pushfstring(L, "%s\n", msg);
    lua_pushstring(L, "stack traceback:");
    while (lua_getstack(L1, level++, &ar)) {
        // level has already moved past the activation just fetched. When it reaches 12, level 11
        // gives way to the dots; with 30 activations the walk goes on at 30 - 11 = 19 and shows
        // levels 19 to 29.
        if (level == mark) { // skip to the last LEVELS2 activations
            lua_pushstring(L, "\n\t...");
            level = numlevels - LEVELS2;
        } else {
            lua_getinfo(L1, "Slnt", &ar);
            lua_pushfstring(L, "\n\t%s:", ar.short_src);
            if (ar.currentline > 0) lua_pushfstring(L, "%i:", ar.currentline);
            lua_pushstring(L, " in ");
            pushfuncname(L, L1, &ar);
            if (ar.istailcall) lua_pushstring(L, "\n\t(...tail calls...)");
            lua_concat(L, lua_gettop(L) - top);
        }
    }
    lua_concat(L, lua_gettop(L) - top);
}

// ---------------------------------------------------------------------------------------------
// Errors.

int luaL_argerror(lua_State *L, int narg, const char *extramsg) {
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) // no function running
        luaL_error(L, "bad argument #%d (%s)", ruma7_int2num(narg), extramsg);
    lua_getinfo(L, "n", &ar);
    if (std::strcmp(ar.namewhat, "method") == 0) {
        // In a call like obj:f(x), x is argument 2 for the native function but the first one the
        // script's author wrote, so it is reported as #1. Argument 1 becomes 0, meaning the object
        // itself is at fault.
        narg--; // the receiver does not count
        if (narg == 0) luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
    }
    // When the call gives no name, one is searched for by pushglobalfuncname. Its string is left
    // on the stack so that ar.name stays valid for the message.
    if (ar.name == nullptr) ar.name = pushglobalfuncname(L, &ar) ? lua_tostring(L, -1) : "?";
    luaL_error(L, "bad argument #%d to '%s' (%s)", ruma7_int2num(narg), ar.name, extramsg);
}

int luaL_error(lua_State *L, const char *fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    // Level 1 is the caller of the running native function, so the position names the script line
    // that made the call. It is pushed before the message, which puts it in front once lua_concat
    // joins the two.
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    // This must come before lua_error, which does not return here.
    va_end(argp);
    lua_concat(L, 2);
    lua_error(L);
    std::abort(); // not reached: lua_error raises
}

// ---------------------------------------------------------------------------------------------
// Argument checks.

int luaL_checkoption(lua_State *L, int narg, const char *def, const char *const lst[]) {
    // The default stands in only for an absent or nil argument. It is looked up in lst like a
    // given name, so it has to be one of the entries. lst ends with a null pointer, and the result
    // is an index into it.
    const char *name = def ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
    for (int i = 0; lst[i]; i++)
        if (std::strcmp(lst[i], name) == 0) return i;
    luaL_argerror(L, narg, lua_pushfstring(L, "invalid option '%s'", name));
}

void luaL_checkstack(lua_State *L, int space, const char *msg) {
    if (!lua_checkstack(L, space + LUA_MINSTACK)) { // room for the error routines too
        if (msg)
            luaL_error(L, "stack overflow (%s)", msg);
        else
            luaL_error(L, "stack overflow");
    }
}

void luaL_checktype(lua_State *L, int narg, int t) {
    if (lua_type(L, narg) != t) tag_error(L, narg, t);
}

void luaL_checkany(lua_State *L, int narg) {
    // An explicit nil passes this check; just a missing argument fails.
    if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char *luaL_checklstring(lua_State *L, int narg, size_t *len) {
    // A number is accepted too: lua_tolstring turns it into a string in its stack slot, so the
    // argument itself changes type.
    const char *s = lua_tolstring(L, narg, len);
    if (!s) tag_error(L, narg, LUA_TSTRING);
    return s;
}

const char *luaL_optlstring(lua_State *L, int narg, const char *def, size_t *len) {
    if (lua_isnoneornil(L, narg)) {
        // A null default is allowed and reports length 0.
        if (len) *len = def ? std::strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State *L, int narg) {
    int isnum;
    // The returned value cannot show failure, as 0 is also a valid number, so isnum decides. The
    // integer and unsigned checks below work in the same way.
    const lua_Number d = lua_tonumberx(L, narg, &isnum);
    if (!isnum) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

lua_Number luaL_optnumber(lua_State *L, int narg, lua_Number def) {
    return lua_isnoneornil(L, narg) ? def : luaL_checknumber(L, narg);
}

lua_Integer luaL_checkinteger(lua_State *L, int narg) {
    int isnum;
    const lua_Integer d = lua_tointegerx(L, narg, &isnum);
    if (!isnum) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

lua_Unsigned luaL_checkunsigned(lua_State *L, int narg) {
    int isnum;
    const lua_Unsigned d = lua_tounsignedx(L, narg, &isnum);
    if (!isnum) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

lua_Integer luaL_optinteger(lua_State *L, int narg, lua_Integer def) {
    return lua_isnoneornil(L, narg) ? def : luaL_checkinteger(L, narg);
}

lua_Unsigned luaL_optunsigned(lua_State *L, int narg, lua_Unsigned def) {
    return lua_isnoneornil(L, narg) ? def : luaL_checkunsigned(L, narg);
}

// ---------------------------------------------------------------------------------------------
// Metatables and userdata.

int luaL_newmetatable(lua_State *L, const char *tname) {
    luaL_getmetatable(L, tname);
    if (!lua_isnil(L, -1)) return 0; // already there
    lua_pop(L, 1);
    lua_newtable(L);
    // lua_setfield consumes this copy, and the original stays as the result.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

void luaL_setmetatable(lua_State *L, const char *tname) {
    luaL_getmetatable(L, tname);
    lua_setmetatable(L, -2);
}

void *luaL_testudata(lua_State *L, int ud, const char *tname) {
    void *p = lua_touserdata(L, ud);
    // Without a metatable nothing has been pushed, so this return needs no pop. Past this point
    // two values are on the stack and both outcomes must drop them.
    if (p == nullptr || !lua_getmetatable(L, ud)) return nullptr;
    luaL_getmetatable(L, tname);
    // Identity of the metatable is the type test. If tname was never registered, nil is compared
    // with a table and the test fails.
    if (!lua_rawequal(L, -1, -2)) p = nullptr;
    lua_pop(L, 2);
    return p;
}

void *luaL_checkudata(lua_State *L, int ud, const char *tname) {
    void *p = luaL_testudata(L, ud, tname);
    if (p == nullptr) typeerror(L, ud, tname);
    return p;
}

int luaL_getmetafield(lua_State *L, int obj, const char *event) {
    if (!lua_getmetatable(L, obj)) return 0;
    lua_pushstring(L, event);
    // The raw read keeps a metatable's own __index from supplying the field.
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2); // the nil and the metatable
        return 0;
    }
    lua_remove(L, -2); // the metatable
    return 1;
}

int luaL_callmeta(lua_State *L, int obj, const char *event) {
    // luaL_getmetafield pushes the handler, which would shift a negative index off the object, so
    // the index is made absolute first.
    obj = lua_absindex(L, obj);
    if (!luaL_getmetafield(L, obj, event)) return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Values.

const char *luaL_tolstring(lua_State *L, int idx, size_t *len) {
    if (!luaL_callmeta(L, idx, "__tostring")) {
        switch (lua_type(L, idx)) {
        case LUA_TNUMBER:
        // A copy is pushed, so the conversion by lua_tolstring at the end changes the copy and
        // leaves a number at idx a number.
        case LUA_TSTRING: lua_pushvalue(L, idx); break;
        case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false"); break;
        case LUA_TNIL: lua_pushstring(L, "nil"); break;
        default: lua_pushfstring(L, "%s: %p", luaL_typename(L, idx), lua_topointer(L, idx)); break;
        }
    }
    return lua_tolstring(L, -1, len);
}

int luaL_len(lua_State *L, int idx) {
    int isnum;
    lua_len(L, idx);
    const int l = int(lua_tointegerx(L, -1, &isnum));
    if (!isnum) luaL_error(L, "object length is not a number");
    lua_pop(L, 1);
    return l;
}

const char *luaL_gsub(lua_State *L, const char *s, const char *p, const char *r) {
    const size_t l = std::strlen(p);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (l > 0) { // an empty pattern matches nowhere (it would never advance)
        const char *wild;
        // Replacing "." by "/" in "a.b.c" adds "a/", then "b/", and the final luaL_addstring adds
        // the tail "c". The scan goes on after the match in s, so inserted text is not searched
        // again.
        while ((wild = std::strstr(s, p)) != nullptr) {
            luaL_addlstring(&b, s, size_t(wild - s));
            luaL_addstring(&b, r);
            s = wild + l;
        }
    }
    luaL_addstring(&b, s);
    luaL_pushresult(&b);
    return lua_tostring(L, -1);
}

// ---------------------------------------------------------------------------------------------
// String buffers.

void luaL_buffinit(lua_State *L, luaL_Buffer *B) {
    B->L = L;
    // b now points into B itself, so a luaL_Buffer must not be copied or moved while in use.
    B->b = B->initb;
    B->n = 0;
    B->size = LUAL_BUFFERSIZE;
}

// Returns room for sz more bytes without counting them; the caller adds what it wrote with
// luaL_addsize. Any growth needs the current box, if there is one, on the top of the stack, and
// leaves the new box there.
char *luaL_prepbuffsize(luaL_Buffer *B, size_t sz) {
    lua_State *L = B->L;
    if (B->size - B->n < sz) { // grow
        size_t newsize = B->size * 2;
        // Doubling is the normal step. With size 1000, n 900 and sz 200 the new size is 2000; with
        // sz 5000 doubling leaves too little room, so it becomes 5900.
        if (newsize - B->n < sz) newsize = B->n + sz;
        // Catches a sum that wrapped around the range of size_t, before anything is allocated.
        if (newsize < B->n || newsize - B->n < sz) luaL_error(L, "buffer too large");
        char *newbuff = static_cast<char *>(lua_newuserdata(L, newsize));
        std::memcpy(newbuff, B->b, B->n);
        // The old box stays on the stack through the allocation and the copy, since the collector
        // could otherwise free the bytes being moved.
        if (buffonstack(B)) lua_remove(L, -2); // the old box
        B->b = newbuff;
        B->size = newsize;
    }
    return B->b + B->n;
}

char *luaL_buffinitsize(lua_State *L, luaL_Buffer *B, size_t sz) {
    luaL_buffinit(L, B);
    return luaL_prepbuffsize(B, sz);
}

void luaL_addlstring(luaL_Buffer *B, const char *s, size_t l) {
    char *b = luaL_prepbuffsize(B, l);
    // memcpy must not be given a null pointer even for zero bytes, so an empty piece skips it.
    if (l > 0) std::memcpy(b, s, l);
    luaL_addsize(B, l);
}

void luaL_addstring(luaL_Buffer *B, const char *s) { luaL_addlstring(B, s, std::strlen(s)); }

void luaL_pushresult(luaL_Buffer *B) {
    lua_State *L = B->L;
    // The engine makes its own string from the bytes, so the box can go afterwards. Removing it at
    // -2 requires that the caller left it on top.
    lua_pushlstring(L, B->b, B->n);
    if (buffonstack(B)) lua_remove(L, -2); // the box
}

void luaL_pushresultsize(luaL_Buffer *B, size_t sz) {
    luaL_addsize(B, sz);
    luaL_pushresult(B);
}

// Appends the value on the top of the stack and removes it. The value has to stay on the stack
// until its bytes are copied, because s points into it.
void luaL_addvalue(luaL_Buffer *B) {
    lua_State *L = B->L;
    size_t l;
    const char *s = lua_tolstring(L, -1, &l);
    if (buffonstack(B)) lua_insert(L, -2); // the value goes below the box
    luaL_addlstring(B, s, l);
    // The box test is repeated because luaL_addlstring may have just created the first box. The
    // value is then below it at -2; with the contents still inline it is on top.
    lua_remove(L, buffonstack(B) ? -2 : -1);
}

// ---------------------------------------------------------------------------------------------
// References: t[0] heads the free list.

int luaL_ref(lua_State *L, int t) {
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    t = lua_absindex(L, t);
    lua_rawgeti(L, t, 0);
    int ref = int(lua_tointeger(L, -1));
    lua_pop(L, 1);
    if (ref != 0) { // reuse a free reference
        // The freed slot holds the next free key, which becomes the new head before the slot is
        // overwritten.
        lua_rawgeti(L, t, ref);
        lua_rawseti(L, t, 0);
    } else {
        // With no free key left, the slots handed out are all filled, so the length plus one is
        // unused.
        ref = int(lua_rawlen(L, t)) + 1;
    }
    lua_rawseti(L, t, ref);
    return ref;
}

void luaL_unref(lua_State *L, int t, int ref) {
    // Negative values such as LUA_REFNIL own no slot. Any other reference may be released just
    // once: a second release of 3 in a row would set t[3] to 3, and luaL_ref would hand out the
    // same key again and again.
    if (ref < 0) return;
    t = lua_absindex(L, t);
    lua_rawgeti(L, t, 0);
    lua_rawseti(L, t, ref); // t[ref] = old head
    lua_pushinteger(L, ref);
    lua_rawseti(L, t, 0);
}

// ---------------------------------------------------------------------------------------------
// Loading.

int luaL_loadfilex(lua_State *L, const char *filename, const char *mode) {
    LoadF lf;
    const int fnameindex = lua_gettop(L) + 1; // where the chunk name goes
    if (filename == nullptr) {
        lua_pushstring(L, "=stdin");
        lf.f = stdin;
    } else {
        lua_pushfstring(L, "@%s", filename);
        lf.f = vemo_open_input(filename); // a regular file, opened without waiting
        if (lf.f == nullptr) return errfile(L, "open", fnameindex);
    }
    int c;
    if (skipcomment(&lf, &c)) lf.buff[lf.n++] = '\n'; // keeps the line numbers right
    if (c == LUA_SIGNATURE[0] && filename) { // binary: read again from the start
        std::rewind(lf.f);
        // This starts with n at 0 again, which drops the newline added above; a binary chunk must
        // begin with its signature.
        skipcomment(&lf, &c);
    }
    // The character read ahead goes after any kept bytes; getF delivers them together before
    // reading on.
    if (c != EOF) lf.buff[lf.n++] = char(c);
    const int status = lua_load(L, getF, &lf, lua_tostring(L, -1), mode);
    const int readstatus = std::ferror(lf.f);
    if (filename) std::fclose(lf.f);
    // To getF a read error looks like the end of the file, so lua_load may have accepted a
    // truncated chunk. The stream's error flag therefore overrides its status.
    if (readstatus) {
        lua_settop(L, fnameindex); // drop what lua_load left
        return errfile(L, "read", fnameindex);
    }
    // Below the chunk or message left by lua_load lies the name, which had to stay there while its
    // text was in use.
    lua_remove(L, fnameindex);
    return status;
}

int luaL_loadbufferx(lua_State *L, const char *buff, size_t size, const char *name, const char *mode) {
    LoadS ls{buff, size};
    return lua_load(L, getS, &ls, name, mode);
}

int luaL_loadstring(lua_State *L, const char *s) {
    // Text only: a text starting with the binary-chunk byte is refused.
    return luaL_loadbufferx(L, s, std::strlen(s), s, "t");
}

// ---------------------------------------------------------------------------------------------
// Registry, modules and versions.

int luaL_getsubtable(lua_State *L, int idx, const char *fname) {
    lua_getfield(L, idx, fname);
    if (lua_istable(L, -1)) return 1;
    idx = lua_absindex(L, idx);
    lua_pop(L, 1);
    lua_newtable(L);
    // One reference goes into the parent table, the other remains on the stack as the result.
    lua_pushvalue(L, -1);
    lua_setfield(L, idx, fname);
    return 0;
}

void luaL_requiref(lua_State *L, const char *modname, lua_CFunction openf, int glb) {
    lua_pushcfunction(L, openf);
    lua_pushstring(L, modname);
    lua_call(L, 1, 1);
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    // The module value lies below the loaded table. It is copied so that it is still on the stack
    // when the function returns, whether or not glb is set.
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, modname);
    lua_pop(L, 1);
    if (glb) {
        lua_pushvalue(L, -1);
        lua_setglobal(L, modname);
    }
}

void luaL_setfuncs(lua_State *L, const luaL_Reg *l, int nup) {
    luaL_checkversion(L);
    luaL_checkstack(L, nup, "too many upvalues");
    for (; l->name != nullptr; l++) {
        // The fixed index walks through the group as the top rises: with nup 2, -2 is first
        // upvalue 1 and, after one push, upvalue 2. Each function gets its own copies, so
        // assigning an upvalue in one does not affect the others.
        for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup); // copies of the upvalues
        lua_pushcclosure(L, l->func, nup);
        // Above the table lie nup upvalues and the new closure, which puts the table at -4 when
        // nup is 2.
        lua_setfield(L, -(nup + 2), l->name);
    }
    lua_pop(L, nup);
}

void luaL_checkversion_(lua_State *L, lua_Number ver) {
    const lua_Number *v = lua_version(L);
    // The addresses are compared, not the numbers: two copies of the engine linked into one
    // program each have their own version variable, even if the values match.
    if (v != lua_version(nullptr))
        luaL_error(L, "multiple Lua VMs detected");
    else if (*v != ver)
        luaL_error(L, "version mismatch: app. needs %f, Lua core provides %f", ver, *v);
}

lua_State *luaL_newstate_on(lua_Alloc f, void *ud) {
    lua_State *L = lua_newstate(f, ud);
    // The allocator may have failed, in which case null goes back to the caller.
    if (L) lua_atpanic(L, panic);
    return L;
}

lua_State *luaL_newstate() { return luaL_newstate_on(l_alloc, nullptr); }

int luaL_fileresult(lua_State *L, int stat, const char *fname) {
    // Saved at once, since the pushes below may change errno.
    const int en = errno;
    if (stat) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    if (fname)
        lua_pushfstring(L, "%s: %s", fname, std::strerror(en));
    else
        lua_pushstring(L, std::strerror(en));
    lua_pushinteger(L, en);
    return 3;
}

int luaL_execresult(lua_State *L, int stat) {
    // Here -1 means the command could not be run, so the reason comes from errno. Other values are
    // passed on as the third result, with true as the first for 0 and nil for the rest.
    if (stat == -1) return luaL_fileresult(L, 0, nullptr);
    if (stat == 0)
        lua_pushboolean(L, 1);
    else
        lua_pushnil(L);
    lua_pushstring(L, "exit");
    lua_pushinteger(L, stat);
    return 3;
}
