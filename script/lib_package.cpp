// The package library with require and its searchers. No state of the player opens it (the
// player's program does not contain this file); dynamic libraries are never loaded.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/auxlib.h"
#include "script/lualib.h"

namespace {

constexpr const char *CLIBS = "_CLIBS";
constexpr const char *PRELOAD = "_PRELOAD";
constexpr const char *DLMSG = "dynamic libraries not enabled; check your Lua installation";
constexpr const char *PATH_DEFAULT =
    "/usr/local/share/lua/5.2/?.lua;/usr/local/share/lua/5.2/?/init.lua;"
    "/usr/local/lib/lua/5.2/?.lua;/usr/local/lib/lua/5.2/?/init.lua;./?.lua";
constexpr const char *CPATH_DEFAULT = "/usr/local/lib/lua/5.2/?.so;/usr/local/lib/lua/5.2/loadall.so;./?.so";

// Results of looking for a function in a native library.
constexpr int ERRLIB = 1;
constexpr int ERRFUNC = 2;

void pushglobaltable(lua_State *L) { lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS); }

// The handle of library path in the registry's table of loaded native libraries, or null.
void *checkclib(lua_State *L, const char *path) {
    lua_getfield(L, LUA_REGISTRYINDEX, CLIBS);
    lua_getfield(L, -1, path);
    void *plib = lua_touserdata(L, -1);
    lua_pop(L, 2);
    return plib;
}

// Looks for function sym in library path. Without dynamic libraries only "*" for a library
// already listed succeeds; otherwise the message is pushed.
int lookforfunc(lua_State *L, const char *path, const char *sym) {
    if (checkclib(L, path) == nullptr) {
        lua_pushstring(L, DLMSG);
        return ERRLIB;
    }
    if (*sym == '*') {
        lua_pushboolean(L, 1);
        return 0;
    }
    lua_pushstring(L, DLMSG);
    return ERRFUNC;
}

int ll_loadlib(lua_State *L) {
    const char *path = luaL_checkstring(L, 1);
    const char *init = luaL_checkstring(L, 2);
    const int stat = lookforfunc(L, path, init);
    if (stat == 0) return 1; // true
    lua_pushnil(L);
    lua_insert(L, -2);
    lua_pushstring(L, (stat == ERRLIB) ? "absent" : "init");
    return 3;
}

bool readable(const char *filename) {
    FILE *f = std::fopen(filename, "r");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// Pushes the next template of path (templates are separated by ';'); null at the end.
const char *pushnexttemplate(lua_State *L, const char *path) {
    while (*path == ';') path++; // empty templates are skipped
    if (*path == '\0') return nullptr;
    const char *l = std::strchr(path, ';');
    if (l == nullptr) l = path + std::strlen(path);
    lua_pushlstring(L, path, size_t(l - path));
    return l;
}

// Pushes the first file of path that can be opened for name and returns it; otherwise pushes
// the list of files tried and returns null.
const char *searchpath(lua_State *L, const char *name, const char *path, const char *sep, const char *dirsep) {
    luaL_Buffer msg;
    luaL_buffinit(L, &msg);
    if (*sep != '\0') name = luaL_gsub(L, name, sep, dirsep); // left below the templates
    while ((path = pushnexttemplate(L, path)) != nullptr) {
        const char *filename = luaL_gsub(L, lua_tostring(L, -1), "?", name);
        lua_remove(L, -2); // the template
        if (readable(filename)) return filename;
        lua_pushfstring(L, "\n\tno file '%s'", filename);
        lua_remove(L, -2); // the file name
        luaL_addvalue(&msg);
    }
    luaL_pushresult(&msg);
    return nullptr;
}

int ll_searchpath(lua_State *L) {
    const char *f = searchpath(L, luaL_checkstring(L, 1), luaL_checkstring(L, 2), luaL_optstring(L, 3, "."),
                               luaL_optstring(L, 4, "/"));
    if (f != nullptr) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

const char *findfile(lua_State *L, const char *name, const char *pname, const char *dirsep) {
    lua_getfield(L, lua_upvalueindex(1), pname);
    const char *path = lua_tostring(L, -1);
    if (path == nullptr) luaL_error(L, "'package.%s' must be a string", pname);
    return searchpath(L, name, path, ".", dirsep);
}

int checkload(lua_State *L, bool stat, const char *filename) {
    if (stat) {
        lua_pushstring(L, filename); // the loader's second argument
        return 2;
    }
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), filename,
                      lua_tostring(L, -1));
}

int searcher_Lua(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    const char *filename = findfile(L, name, "path", "/");
    if (filename == nullptr) return 1; // the list of files tried
    return checkload(L, luaL_loadfile(L, filename) == LUA_OK, filename);
}

// The entry function luaopen_<name> with dots as '_'; for "a-b", luaopen_a first, then luaopen_b.
int loadfunc(lua_State *L, const char *filename, const char *modname) {
    modname = luaL_gsub(L, modname, ".", "_");
    const char *mark = std::strchr(modname, '-');
    if (mark) {
        const char *openfunc = lua_pushlstring(L, modname, size_t(mark - modname));
        openfunc = lua_pushfstring(L, "luaopen_%s", openfunc);
        const int stat = lookforfunc(L, filename, openfunc);
        if (stat != ERRFUNC) return stat;
        modname = mark + 1;
    }
    const char *openfunc = lua_pushfstring(L, "luaopen_%s", modname);
    return lookforfunc(L, filename, openfunc);
}

int searcher_C(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    const char *filename = findfile(L, name, "cpath", "/");
    if (filename == nullptr) return 1;
    return checkload(L, loadfunc(L, filename, name) == 0, filename);
}

int searcher_Croot(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    const char *p = std::strchr(name, '.');
    if (p == nullptr) return 0; // not a submodule
    lua_pushlstring(L, name, size_t(p - name));
    const char *filename = findfile(L, lua_tostring(L, -1), "cpath", "/");
    if (filename == nullptr) return 1;
    const int stat = loadfunc(L, filename, name);
    if (stat != 0) {
        if (stat != ERRFUNC) return checkload(L, false, filename);
        lua_pushfstring(L, "\n\tno module '%s' in file '%s'", name, filename);
        return 1;
    }
    lua_pushstring(L, filename);
    return 2;
}

int searcher_preload(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, PRELOAD);
    lua_getfield(L, -1, name);
    if (lua_isnil(L, -1)) lua_pushfstring(L, "\n\tno field package.preload['%s']", name);
    return 1;
}

// Leaves the loader of name and its extra value on the stack.
void findloader(lua_State *L, const char *name) {
    lua_getfield(L, lua_upvalueindex(1), "searchers"); // at index 3
    if (!lua_istable(L, 3)) luaL_error(L, "'package.searchers' must be a table");
    luaL_Buffer msg;
    luaL_buffinit(L, &msg);
    for (int i = 1;; i++) {
        lua_rawgeti(L, 3, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            luaL_pushresult(&msg);
            luaL_error(L, "module '%s' not found:%s", name, lua_tostring(L, -1));
        }
        lua_pushstring(L, name);
        lua_call(L, 1, 2);
        if (lua_isfunction(L, -2)) return;
        if (lua_isstring(L, -2)) { // the searcher's reason
            lua_pop(L, 1);
            luaL_addvalue(&msg);
        } else {
            lua_pop(L, 2);
        }
    }
}

int ll_require(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE); // at index 2
    lua_getfield(L, 2, name);
    if (lua_toboolean(L, -1)) return 1; // already loaded
    lua_pop(L, 1);
    findloader(L, name);
    lua_pushstring(L, name); // the loader's arguments: name and the extra value
    lua_insert(L, -2);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) lua_setfield(L, 2, name);
    lua_getfield(L, 2, name);
    if (lua_isnil(L, -1)) {
        lua_pushboolean(L, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, 2, name);
    }
    return 1;
}

// Would release the native libraries, from the last loaded to the first; there are none.
int gctm(lua_State *L) {
    for (int n = luaL_len(L, 1); n >= 1; n--) {
        lua_rawgeti(L, 1, n);
        lua_pop(L, 1);
    }
    return 0;
}

bool noenv(lua_State *L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");
    const bool b = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return b;
}

// Sets field of the table on top from the first environment variable set, ";;" standing for
// the default.
void setpath(lua_State *L, const char *fieldname, const char *envname1, const char *envname2, const char *def) {
    const char *path = std::getenv(envname1);
    if (path == nullptr) path = std::getenv(envname2);
    if (path == nullptr || noenv(L)) {
        lua_pushstring(L, def);
    } else {
        path = luaL_gsub(L, path, ";;", ";\1;");
        luaL_gsub(L, path, "\1", def);
        lua_remove(L, -2);
    }
    lua_setfield(L, -2, fieldname);
}

const luaL_Reg pk_funcs[] = {
    {"loadlib", ll_loadlib},
    {"searchpath", ll_searchpath},
    {nullptr, nullptr},
};

const luaL_Reg ll_funcs[] = {
    {"require", ll_require},
    {nullptr, nullptr},
};

void createsearcherstable(lua_State *L) {
    static const lua_CFunction searchers[] = {searcher_preload, searcher_Lua, searcher_C, searcher_Croot};
    lua_createtable(L, 4, 0);
    for (int i = 0; i < 4; i++) {
        lua_pushvalue(L, -2); // the package table as upvalue
        lua_pushcclosure(L, searchers[i], 1);
        lua_rawseti(L, -2, i + 1);
    }
}

} // namespace

int luaopen_package(lua_State *L) {
    // The table of native libraries, with its finaliser.
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, gctm);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, CLIBS);
    luaL_newlib(L, pk_funcs);
    createsearcherstable(L);
    lua_setfield(L, -2, "searchers");
    setpath(L, "path", "LUA_PATH_5_2", "LUA_PATH", PATH_DEFAULT);
    setpath(L, "cpath", "LUA_CPATH_5_2", "LUA_CPATH", CPATH_DEFAULT);
    lua_pushstring(L, "/\n;\n?\n!\n-\n");
    lua_setfield(L, -2, "config");
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_setfield(L, -2, "loaded");
    luaL_getsubtable(L, LUA_REGISTRYINDEX, PRELOAD);
    lua_setfield(L, -2, "preload");
    pushglobaltable(L);
    lua_pushvalue(L, -2); // the package table as upvalue of require
    luaL_setfuncs(L, ll_funcs, 1);
    lua_pop(L, 1);
    return 1;
}
