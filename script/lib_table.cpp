// List functions for carts: add, deli, del, count, pack and unpack.
//
// Lists are read and written raw, but their length is the '#' operator's (with __len). Positions
// are integers that travel to the table as whole numbers, so they wrap at 16 bits. Each function
// charges its work to the virtual CPU through the console's spend_cpu.
#include <climits>

#include "script/auxlib.h"
#include "script/gc.h"
#include "framework/services.h"
#include "script/lualib.h"
#include "script/state.h"
#include "script/strings.h"
#include "script/table.h"
#include "script/value.h"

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
    if (n > RUMA7_MAXASIZE) [[unlikely]] {
        // More than an array part holds. Indexes wrap like every whole number, as in a table
        // constructor: set from the last down, so that where two wrap to one key (65537 and 1)
        // the earlier argument holds it, and a key is never both in the array part and the hash.
        lua_createtable(L, RUMA7_MAXASIZE, 1);
        for (int i = n; i >= 1; i--) {
            lua_pushvalue(L, i);
            lua_rawseti(L, -2, int16_t(uint16_t(i)));
        }
        lua_pushinteger(L, n);
        lua_setfield(L, -2, "n");
        spend_cpu(2 * n);
        return 1;
    }
    lua_createtable(L, n, 1);
    // The new table's array part has exactly n slots, and being new it needs no barrier.
    Table *t = hvalue(L->top - 1);
    const lua_Value *args = L->ci->func + 1;
    for (int i = 0; i < n; i++)
        setobj2t(L, &t->array[i], args + i);
    // t.n = n: the hash part is a single free node, which is every key's main position.
    Node *node = gnode(t, 0);
    setsvalue(L, gkey(node), luaS_newlstr(L, "n", 1));
    setnvalue(gval(node), ruma7_int2num(n));
    luaC_barrierback(L, t, gkey(node));
    spend_cpu(2 * n);
    return 1;
}

// unpack(t [, i [, j]]): t[i] .. t[j], by default the whole list.
int unpack(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    int i, j;
    const StkId args = L->ci->func + 1;
    if (L->top - args == 3 && ttisnumber(args + 1) && ttisnumber(args + 2)) {
        // unpack(t, i, j) with numbers, as coresume's wrapper calls it: the checks below pass
        i = int(ruma7_num2int(nvalue(args + 1)));
        j = int(ruma7_num2int(nvalue(args + 2)));
    } else {
        i = luaL_optint(L, 2, 1);
        j = lua_isnoneornil(L, 3) ? luaL_len(L, 1) : luaL_checkint(L, 3);
    }
    if (i > j) return 0;
    const long long count = static_cast<long long>(j) - i + 1;
    if (count >= INT_MAX || !lua_checkstack(L, static_cast<int>(count)))
        return luaL_error(L, "too many results to unpack");
    const int n = static_cast<int>(count);
    Table *t = hvalue(L->ci->func + 1);
    for (int k = 0; k < n; k++, L->top++) // by count: j may be the largest int
        setobj2s(L, L->top, luaH_getint(t, i + k));
    spend_cpu(2 * n);
    return n;
}

// ---------------------------------------------------------------------------------------------
// The rest of the table library (no state of the player registers these).

static void addfield(lua_State *L, luaL_Buffer *b, int i) {
    lua_rawgeti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (%s) at index %d in table for 'concat'", luaL_typename(L, -1),
                   ruma7_int2num(i));
    luaL_addvalue(b);
}

// concat(t [, sep [, i [, j]]]): the elements i .. j joined with sep between them.
int tconcat(lua_State *L) {
    size_t lsep;
    const char *sep = luaL_optlstring(L, 2, "", &lsep);
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 3, 1);
    const int last = lua_isnoneornil(L, 4) ? luaL_len(L, 1) : luaL_checkint(L, 4);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (; i < last; i++) {
        addfield(L, &b, i);
        luaL_addlstring(&b, sep, lsep);
    }
    if (i == last) addfield(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

// Sorting: quicksort with the median of three as pivot, recursing on the smaller part.

static void set2(lua_State *L, int i, int j) {
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

// Whether the value at a sorts before the value at b (by the function at 2, or '<').
static bool sort_comp(lua_State *L, int a, int b) {
    if (lua_isnil(L, 2)) return lua_compare(L, a, b, LUA_OPLT);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a - 1); // the indexes moved by one push
    lua_pushvalue(L, b - 2);
    lua_call(L, 2, 1);
    const bool res = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return res;
}

static void auxsort(lua_State *L, int l, int u) {
    while (l < u) {
        // Order t[l] and t[u].
        lua_rawgeti(L, 1, l);
        lua_rawgeti(L, 1, u);
        if (sort_comp(L, -1, -2))
            set2(L, l, u);
        else
            lua_pop(L, 2);
        if (u - l == 1) break;
        // The middle element between them.
        int i = (l + u) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, l);
        if (sort_comp(L, -2, -1)) {
            set2(L, i, l);
        } else {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, u);
            if (sort_comp(L, -1, -2))
                set2(L, i, u);
            else
                lua_pop(L, 2);
        }
        if (u - l == 2) break;
        // The pivot goes to u - 1 and stays on the stack while the parts are made.
        lua_rawgeti(L, 1, i);
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, u - 1);
        set2(L, i, u - 1);
        i = l;
        int j = u - 1;
        for (;;) {
            while (lua_rawgeti(L, 1, ++i), sort_comp(L, -1, -2)) {
                if (i >= u) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), sort_comp(L, -3, -1)) {
                if (j <= l) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i) {
                lua_pop(L, 3);
                break;
            }
            set2(L, i, j);
        }
        lua_rawgeti(L, 1, u - 1);
        lua_rawgeti(L, 1, i);
        set2(L, u - 1, i);
        // Recurse on the smaller part, loop on the larger.
        if (i - l < u - i) {
            j = l;
            i = i - 1;
            l = i + 2;
        } else {
            j = i + 1;
            i = u;
            u = j - 2;
        }
        auxsort(L, j, i);
    }
}

// sort(t [, comp]): sorts t[1 .. #t] in place.
int sort(lua_State *L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const int n = luaL_len(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    auxsort(L, 1, n);
    return 0;
}

int luaopen_table(lua_State *L) {
    static const luaL_Reg tab_funcs[] = {
        {"concat", tconcat}, {"insert", tinsert}, {"pack", pack},  {"unpack", unpack},
        {"remove", tremove}, {"sort", sort},      {nullptr, nullptr},
    };
    luaL_newlib(L, tab_funcs);
    return 1;
}
