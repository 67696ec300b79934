// A script state for tests of the native interface, the auxiliary library and the debug
// information: compile and run text, register native functions, read error messages.
#pragma once

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "script/auxlib.h"
#include "script/services.h"
#include "engine_fixture.h"

class ApiTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ruma7_runtime_line = 0;
        saved_slice_max = cpu_cycles_slice_max;
        cpu_cycles_slice_max = 0x3FFFFFFF; // no budget yields in these tests
        cpu_cycles_slice = 0;
        reg("str", str);
        reg("nargs", nargs);
        reg("setmt", setmt);
    }
    void TearDown() override {
        cpu_cycles_slice_max = saved_slice_max;
        cpu_cycles_slice = 0;
        script_install_services(script_services_default);
        EngineTest::TearDown();
    }

    // Registers a native function as a global (closure count as lua_pushcclosure takes it).
    void reg(const char *name, lua_CFunction f, int n = 0) {
        lua_pushcclosure(L, f, n);
        lua_setglobal(L, name);
    }

    // Compiles text under the chunk name "=t" and runs it protected with all results kept.
    // Returns the status; on failure *err gets the message text.
    int run(const std::string &text, std::string *err = nullptr) {
        int status = luaL_loadbuffer(L, text.data(), text.size(), "=t");
        if (status == LUA_OK) status = lua_pcall(L, 0, LUA_MULTRET, 0);
        if (status != LUA_OK && err) {
            const char *m = lua_tostring(L, -1);
            *err = m ? m : "(not text)";
        }
        return status;
    }

    // The error message of text that must fail ("" when it runs).
    std::string error_of(const std::string &text) {
        std::string err;
        const int top = lua_gettop(L);
        const int status = run(text, &err);
        lua_settop(L, top);
        return status == LUA_OK ? std::string() : err;
    }

    // Runs text that must succeed and returns its first result as text ("nil" when none).
    std::string eval(const std::string &text) {
        const int top = lua_gettop(L);
        std::string err;
        const int status = run(text, &err);
        std::string out;
        if (status != LUA_OK) {
            ADD_FAILURE() << text << ": " << err;
            out = "error: " + err;
        } else if (lua_gettop(L) > top) {
            size_t len = 0;
            const char *s = luaL_tolstring(L, top + 1, &len);
            out.assign(s, len);
        } else {
            out = "nil";
        }
        lua_settop(L, top);
        return out;
    }

    // str(...): the texts of the arguments joined by ",".
    static int str(lua_State *L) {
        const int n = lua_gettop(L);
        std::string out;
        for (int i = 1; i <= n; i++) {
            if (i > 1) out += ',';
            size_t len = 0;
            const char *s = luaL_tolstring(L, i, &len);
            out.append(s, len);
            lua_pop(L, 1);
        }
        lua_pushlstring(L, out.data(), out.size());
        return 1;
    }
    // nargs(...): the number of arguments.
    static int nargs(lua_State *L) {
        lua_pushinteger(L, lua_gettop(L));
        return 1;
    }
    // setmt(v, mt): sets the metatable and returns v.
    static int setmt(lua_State *L) {
        lua_settop(L, 2);
        lua_setmetatable(L, 1);
        return 1;
    }

private:
    int32_t saved_slice_max = 0;
};
