// List functions for carts: add, deli, del, count, pack and unpack.
//
// Lists are read and written raw, but their length is the '#' operator's (with __len). Positions
// are integers that travel to the table as whole numbers, so they wrap at 16 bits. Each function
// charges its work to the virtual CPU through the console's spend_cpu.
#include <climits>

#include "script/auxlib.h"
#include "framework/services.h"
#include "script/libs.h"

static inline void spend_cpu(int n) { vemo_spend_cpu(n); }

// add(t, v [, i]): appends v, or inserts it at i moving the rest up; returns v. Quietly does
// nothing for a non-table.
int tinsert(lua_State *L) {
    if (lua_type(L, 1) != LUA_TTABLE) return 0;
    const int e = luaL_len(L, 1) + 1; // first free position
    const int n = lua_gettop(L);
    if (n < 2) return 0;
    if (n == 2) {
        lua_pushvalue(L, 2);
        lua_rawseti(L, 1, e);
        return 1;
    }
    lua_settop(L, 3);
    int p;
    if (lua_isnil(L, 3)) {
        luaL_argcheck(L, e >= 1, 3, "position out of bounds");
        spend_cpu(0);
        p = e;
    } else {
        p = lua_tointegerx(L, 3, nullptr);
        luaL_argcheck(L, 1 <= p && p <= e, 3, "position out of bounds");
        for (int k = e; k > p; k--) {
            lua_rawgeti(L, 1, k - 1);
            lua_rawseti(L, 1, k);
        }
        spend_cpu(e - p);
    }
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    lua_rawseti(L, 1, p);
    return 1;
}

// Removes element p of the list at index 1 whose length is len (1 <= p <= len), leaving it on
// top: the elements after it move down one place.
static void remove_at(lua_State *L, int p, int len) {
    lua_rawgeti(L, 1, p);
    for (int k = p; k < len; k++) {
        lua_rawgeti(L, 1, k + 1);
        lua_rawseti(L, 1, k);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, len);
}

// deli(t [, i]): removes and returns element i (default the last); nothing when i is outside
// the list.
int tremove(lua_State *L) {
    if (lua_type(L, 1) != LUA_TTABLE) return 0;
    const int len = luaL_len(L, 1);
    const int p = lua_gettop(L) >= 2 ? lua_tointegerx(L, 2, nullptr) : len;
    if (p < 1 || p > len) return 0;
    spend_cpu(len - p);
    remove_at(L, p, len);
    return 1;
}

// Whether the value on top equals argument 2: same type and equal as '==' compares them.
static bool equals_arg2(lua_State *L) {
    return lua_type(L, -1) == lua_type(L, 2) && lua_compare(L, -1, 2, LUA_OPEQ);
}

// del(t, v): removes the first element equal to v and returns it.
int tdel(lua_State *L) {
    if (lua_gettop(L) < 2 || lua_type(L, 1) != LUA_TTABLE) return 0;
    const int len = luaL_len(L, 1);
    for (int k = 1; k <= len; k++) {
        lua_rawgeti(L, 1, k);
        const bool found = equals_arg2(L);
        lua_pop(L, 1);
        if (found) {
            spend_cpu(len);
            remove_at(L, k, len);
            return 1;
        }
    }
    spend_cpu(len);
    return 0;
}

// count(t [, v]): the length, or how many elements equal v.
int tcount(lua_State *L) {
    if (lua_type(L, 1) != LUA_TTABLE) return 0;
    const int len = luaL_len(L, 1);
    if (lua_gettop(L) < 2) {
        spend_cpu(0);
        lua_pushinteger(L, len);
        return 1;
    }
    int c = 0;
    for (int k = 1; k <= len; k++) {
        lua_rawgeti(L, 1, k);
        if (equals_arg2(L)) c++;
        lua_pop(L, 1);
    }
    spend_cpu(len < 1 ? 0 : len);
    lua_pushinteger(L, c);
    return 1;
}

// pack(...): a table of the arguments with their count in field n.
int pack(lua_State *L) {
    const int n = lua_gettop(L);
    lua_createtable(L, n, 1);
    lua_insert(L, 1);
    lua_pushinteger(L, n);
    lua_setfield(L, 1, "n");
    for (int i = n; i >= 1; i--)
        lua_rawseti(L, 1, i);
    spend_cpu(2 * n);
    return 1;
}

// unpack(t [, i [, j]]): t[i] .. t[j], by default the whole list.
int unpack(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const int i = luaL_optint(L, 2, 1);
    const int j = lua_isnoneornil(L, 3) ? luaL_len(L, 1) : luaL_checkint(L, 3);
    if (i > j) return 0;
    const long long count = static_cast<long long>(j) - i + 1;
    if (count >= INT_MAX || !lua_checkstack(L, static_cast<int>(count)))
        return luaL_error(L, "too many results to unpack");
    const int n = static_cast<int>(count);
    for (int k = i; k <= j; k++)
        lua_rawgeti(L, 1, k);
    spend_cpu(2 * n);
    return n;
}
