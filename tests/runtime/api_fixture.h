// A fresh cart state with the console API registered, as the runtime makes one, for tests that
// drive the bindings through the script engine.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "hardware/console_state.h"
#include "runtime/runtime.h"
#include "script/auxlib.h"
#include "script/lua.h"
#include "script/state.h"

// A cart state with the console API registered and an unlimited slice budget, for any fixture:
// open() after the console is set up, close() before it is taken down.
struct api_script {
    lua_State *L = nullptr;
    int32_t saved_slice_max = 0;

    void open() {
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        program.L0 = L;
        add_c_functions(L);
        saved_slice_max = cpu_cycles_slice_max;
        cpu_cycles_slice_max = 0x3fffffff;
        lua_cpu_prepare_for_resume(); // no yield request left over from an earlier test
        lua_reset_cpu_cycles();
    }
    void close() {
        lua_cpu_prepare_for_resume();
        lua_reset_cpu_cycles();
        cpu_cycles_slice_max = saved_slice_max;
        lua_close(L);
        program.L0 = nullptr;
    }
    // Runs text protected; "" when it ran, else the error message.
    std::string run(const std::string &text) {
        const int top = lua_gettop(L);
        std::string err;
        if (luaL_loadstring(L, text.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
            const char *m = lua_tostring(L, -1);
            err = m ? m : "(not text)";
        }
        lua_settop(L, top);
        return err;
    }
    // The value of a global as text via tostring ("nil" when nil).
    std::string global(const char *name) {
        lua_getglobal(L, name);
        std::string out;
        if (lua_type(L, -1) == LUA_TBOOLEAN)
            out = lua_toboolean(L, -1) ? "true" : "false";
        else if (lua_type(L, -1) == LUA_TNIL)
            out = "nil";
        else if (const char *s = lua_tostring(L, -1))
            out = s;
        lua_pop(L, 1);
        return out;
    }
    fix16 number(const char *name) {
        lua_getglobal(L, name);
        const fix16 v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
    void reg(const char *name, lua_CFunction f, bool fast = false) {
        lua_pushcclosure(L, f, fast ? LUA_FASTCALL : 0);
        lua_setglobal(L, name);
    }
};

// A fresh console state with the script state above, as the runtime makes one.
class ApiState : public ::testing::Test, protected api_script {
  protected:
    void SetUp() override {
        pstate = console_state{};
        reset_api_run_state();
        open();
    }
    void TearDown() override {
        close();
        pstate = console_state{};
        reset_api_run_state();
    }
};
