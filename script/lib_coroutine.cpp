// Coroutine functions for carts: cocreate, coresume (reached through the runtime's own entry)
// and costatus. The library's own failures carry the prefix "corolib: ".
#include "script/auxlib.h"
#include "script/lualib.h"
#include "script/state.h"

// The first argument as a coroutine (lua_tothread(L, 1), read directly: every resume runs it).
static lua_State *getco(lua_State *L) {
    const StkId arg = L->ci->func + 1;
    lua_State *co = arg < L->top && ttisthread(arg) ? thvalue(arg) : nullptr;
    luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
    return co;
}

int luaB_cocreate(lua_State *L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State *NL = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, NL, 1); // the body, the only value of the new thread
    return 1;
}

// Resumes co with the narg values on top of L. Returns the number of results moved to L, or -1
// with the failure message on top of L.
static int auxresume(lua_State *L, lua_State *co, int narg) {
    if (!lua_checkstack(co, narg)) {
        lua_pushstring(L, "corolib: too many arguments to resume");
        return -1;
    }
    if (lua_status(co) == LUA_OK && lua_gettop(co) == 0) {
        lua_pushstring(L, "corolib: cannot resume dead coroutine");
        return -1;
    }
    lua_xmove(L, co, narg);
    const int status = lua_resume(co, L, narg);
    if (status == LUA_OK || status == LUA_YIELD) {
        const int nres = lua_gettop(co);
        if (!lua_checkstack(L, nres + 1)) {
            lua_pop(co, nres);
            lua_pushstring(L, "corolib: too many results to resume");
            return -1;
        }
        lua_xmove(co, L, nres);
        return nres;
    }
    lua_xmove(co, L, 1); // the error value
    return -1;
}

int luaB_coresume(lua_State *L) {
    lua_State *co = getco(L);
    const int r = auxresume(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    // true below the r results (auxresume left a free slot above them).
    StkId first = L->top - r;
    for (StkId p = L->top; p > first; p--)
        setobjs2s(L, p, p - 1);
    setbvalue(first, 1);
    L->top++;
    return r + 1;
}

int luaB_costatus(lua_State *L) {
    lua_State *co = getco(L);
    const char *status;
    if (L == co) {
        status = "running";
    } else {
        switch (lua_status(co)) {
        case LUA_YIELD:
            status = "suspended";
            break;
        case LUA_OK: {
            lua_Debug ar;
            if (lua_getstack(co, 0, &ar) > 0)
                status = "normal"; // it resumed another coroutine and waits for it
            else
                status = lua_gettop(co) == 0 ? "dead" : "suspended";
            break;
        }
        default:
            status = "dead"; // died by an error
            break;
        }
    }
    lua_pushstring(L, status);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The rest of the coroutine library (no state of the player registers these).

int luaB_yield(lua_State *L) { return lua_yield(L, lua_gettop(L)); }

// The body of a wrapped coroutine: resumes it and raises its failures, a message with the
// caller's position.
static int luaB_auxwrap(lua_State *L) {
    lua_State *co = lua_tothread(L, lua_upvalueindex(1));
    const int r = auxresume(L, co, lua_gettop(L));
    if (r < 0) {
        if (lua_isstring(L, -1)) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        return lua_error(L);
    }
    return r;
}

int luaB_cowrap(lua_State *L) {
    luaB_cocreate(L);
    lua_pushcclosure(L, luaB_auxwrap, 1);
    return 1;
}

int luaB_corunning(lua_State *L) {
    const int ismain = lua_pushthread(L);
    lua_pushboolean(L, ismain);
    return 2;
}

int luaopen_coroutine(lua_State *L) {
    static const luaL_Reg co_funcs[] = {
        {"create", luaB_cocreate}, {"resume", luaB_coresume}, {"running", luaB_corunning},
        {"status", luaB_costatus}, {"wrap", luaB_cowrap},     {"yield", luaB_yield},
        {nullptr, nullptr},
    };
    luaL_newlib(L, co_funcs);
    return 1;
}
