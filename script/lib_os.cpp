// The os library. It can run programs, end the process and remove files, so no state of the
// player ever opens it: nothing in the player refers to luaopen_os (the player's program does
// not even contain this file), and luaL_openlibs opens no library.
//
// Times are raw: the 32-bit pattern of a number is the count of seconds, so "time", "date" and
// "difftime" work with each other but their numbers are not seconds in a script.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "script/auxlib.h"
#include "script/lualib.h"

namespace {

lua_Number raw(int64_t v) { return lua_Number(uint32_t(uint64_t(v))); }
time_t raw_time(lua_Number n) { return time_t(int32_t(n)); }

int os_execute(lua_State *L) {
    const char *cmd = luaL_optstring(L, 1, nullptr);
    const int stat = std::system(cmd);
    if (cmd != nullptr) return luaL_execresult(L, stat);
    lua_pushboolean(L, stat); // whether a shell is available
    return 1;
}

int os_remove(lua_State *L) {
    const char *filename = luaL_checkstring(L, 1);
    return luaL_fileresult(L, std::remove(filename) == 0, filename);
}

int os_rename(lua_State *L) {
    const char *fromname = luaL_checkstring(L, 1);
    const char *toname = luaL_checkstring(L, 2);
    return luaL_fileresult(L, std::rename(fromname, toname) == 0, nullptr);
}

int os_tmpname(lua_State *L) {
    char buff[] = "/tmp/lua_XXXXXX";
    const int fd = mkstemp(buff);
    if (fd == -1) return luaL_error(L, "unable to generate a unique filename");
    close(fd);
    lua_pushstring(L, buff);
    return 1;
}

int os_getenv(lua_State *L) {
    lua_pushstring(L, std::getenv(luaL_checkstring(L, 1))); // null pushes nil
    return 1;
}

int os_clock(lua_State *L) {
    lua_pushnumber(L, raw(int64_t(std::clock()) / 1000000));
    return 1;
}

void setfield(lua_State *L, const char *key, int value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void setboolfield(lua_State *L, const char *key, int value) {
    if (value < 0) return; // unknown
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}

int getboolfield(lua_State *L, const char *key) {
    lua_getfield(L, -1, key);
    const int res = lua_isnil(L, -1) ? -1 : lua_toboolean(L, -1);
    lua_pop(L, 1);
    return res;
}

// A field of the date table: the integer part of a number or numeric string; d when absent
// (d < 0: the field is required).
int getfield(lua_State *L, const char *key, int d) {
    int isnum;
    lua_getfield(L, -1, key);
    int res = int(lua_tointegerx(L, -1, &isnum));
    if (!isnum) {
        if (d < 0) return luaL_error(L, "field '%s' missing in date table", key);
        res = d;
    }
    lua_pop(L, 1);
    return res;
}

// Checks the conversion after a '%' at conv; returns the length it takes (1).
void checkoption(lua_State *L, const char *conv, char *buff) {
    static const char options[] = "aAbBcdHIjmMpSUwWxXyYz%";
    if (*conv != '\0' && std::strchr(options, *conv) != nullptr) {
        buff[1] = *conv;
        buff[2] = '\0';
        return;
    }
    luaL_argerror(L, 1, lua_pushfstring(L, "invalid conversion specifier '%%%s'", conv));
}

int os_date(lua_State *L) {
    const char *s = luaL_optstring(L, 1, "%c");
    const time_t t = lua_isnoneornil(L, 2) ? std::time(nullptr) : raw_time(luaL_checknumber(L, 2));
    struct tm tmr;
    struct tm *stm;
    if (*s == '!') { // UTC
        stm = gmtime_r(&t, &tmr);
        s++;
    } else {
        stm = localtime_r(&t, &tmr);
    }
    if (stm == nullptr) {
        lua_pushnil(L);
    } else if (std::strcmp(s, "*t") == 0) {
        lua_createtable(L, 0, 9);
        setfield(L, "sec", stm->tm_sec);
        setfield(L, "min", stm->tm_min);
        setfield(L, "hour", stm->tm_hour);
        setfield(L, "day", stm->tm_mday);
        setfield(L, "month", stm->tm_mon + 1);
        setfield(L, "year", stm->tm_year + 1900);
        setfield(L, "wday", stm->tm_wday + 1);
        setfield(L, "yday", stm->tm_yday + 1);
        setboolfield(L, "isdst", stm->tm_isdst);
    } else {
        char cc[4] = {'%', 0, 0, 0};
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        while (*s) {
            if (*s != '%') {
                luaL_addchar(&b, *s++);
                continue;
            }
            s++;
            checkoption(L, s, cc);
            s++;
            char buff[200]; // at most 200 characters an item
            const size_t reslen = std::strftime(buff, sizeof buff, cc, stm);
            luaL_addlstring(&b, buff, reslen);
        }
        luaL_pushresult(&b);
    }
    return 1;
}

int os_time(lua_State *L) {
    time_t t;
    if (lua_isnoneornil(L, 1)) {
        t = std::time(nullptr);
    } else {
        struct tm ts;
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
        ts.tm_sec = getfield(L, "sec", 0);
        ts.tm_min = getfield(L, "min", 0);
        ts.tm_hour = getfield(L, "hour", 12);
        ts.tm_mday = getfield(L, "day", -1);
        ts.tm_mon = getfield(L, "month", -1) - 1;
        ts.tm_year = getfield(L, "year", -1) - 1900;
        ts.tm_isdst = getboolfield(L, "isdst");
        t = std::mktime(&ts);
    }
    if (t == time_t(-1))
        lua_pushnil(L);
    else
        lua_pushnumber(L, raw(int64_t(t)));
    return 1;
}

int os_difftime(lua_State *L) {
    const time_t t2 = raw_time(luaL_checknumber(L, 1));
    const time_t t1 = raw_time(luaL_optnumber(L, 2, 0));
    lua_pushnumber(L, raw(int64_t(std::difftime(t2, t1))));
    return 1;
}

int os_setlocale(lua_State *L) {
    static const int cat[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
    static const char *const catnames[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
    const char *l = luaL_optstring(L, 1, nullptr);
    const int op = luaL_checkoption(L, 2, "all", catnames);
    lua_pushstring(L, std::setlocale(cat[op], l));
    return 1;
}

int os_exit(lua_State *L) {
    int status;
    if (lua_isboolean(L, 1))
        status = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
    else
        status = int(luaL_optinteger(L, 1, EXIT_SUCCESS));
    if (lua_toboolean(L, 2)) lua_close(L);
    std::exit(status);
}

const luaL_Reg syslib[] = {
    {"clock", os_clock},   {"date", os_date},         {"difftime", os_difftime}, {"execute", os_execute},
    {"exit", os_exit},     {"getenv", os_getenv},     {"remove", os_remove},     {"rename", os_rename},
    {"setlocale", os_setlocale}, {"time", os_time},   {"tmpname", os_tmpname},   {nullptr, nullptr},
};

} // namespace

int luaopen_os(lua_State *L) {
    luaL_newlib(L, syslib);
    return 1;
}
