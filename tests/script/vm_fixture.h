// A state for interpreter, budget and coroutine tests: compiles text with the compiler entry,
// runs it on the main thread or in coroutines through the call machinery, and offers a few
// native functions (output, yields, budget control).
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "script/call.h"
#include "script/compile.h"
#include "script/services.h"
#include "script/func.h"
#include "script/strings.h"
#include "script/table.h"
#include "script/vm.h"

class VmTest : public EngineTest {
  protected:
    static inline std::string out; // what out() printed

    void SetUp() override {
        EngineTest::SetUp();
        out.clear();
        lua_reset_cpu_cycles();
        lua_set_cpu_cycles_slice_max(0x3FFFFFFF); // no budget yields unless a test asks
        lua_cpu_prepare_for_resume();
        ruma7_runtime_line = 0;
        reg("out", native_out);
        reg("sy", native_superyield);
        reg("exhaust", native_exhaust);
        reg("yield", native_yield);
        reg("count", native_count);
        reg("cycles", native_cycles);
        reg("cocreate", native_cocreate);
        reg("coresume", native_coresume);
    }
    void TearDown() override {
        lua_reset_cpu_cycles();
        lua_set_cpu_cycles_slice_max(0x22222);
        lua_cpu_prepare_for_resume();
        script_install_services(script_services_default);
        EngineTest::TearDown();
    }

    Table *globals() { return hvalue(luaH_getint(hvalue(&G(L)->l_registry), LUA_RIDX_GLOBALS)); }

    // Registers a native function as a global (closure count as lua_pushcclosure takes it).
    void reg(const char *name, lua_CFunction f, int n = 0) {
        lua_pushcclosure(L, f, n);
        lua_setglobal(L, name);
    }

    // Compiles text onto thread T's stack as a closure whose _ENV is the globals table.
    int load(lua_State *T, const std::string &text, std::string *err = nullptr) {
        const int status = ruma7_compile_text(T, text.data(), text.size(), "=t");
        if (status != LUA_OK) {
            if (err) *err = svalue(T->top - 1);
            return status;
        }
        UpVal *env = lclosure_upvals(clLvalue(T->top - 1))[0];
        sethvalue(T, env->v, globals());
        luaC_barrier(T, env, env->v);
        return LUA_OK;
    }

    // Calls the function below nargs arguments on the main thread, protected (non-yieldable).
    int pcall(int nargs, int nresults) {
        struct Call {
            ptrdiff_t func;
            int nresults;
        } c{savestack(L, L->top - nargs - 1), nresults};
        return luaD_pcall(
            L,
            [](lua_State *L1, void *ud) {
                auto *call = static_cast<Call *>(ud);
                luaD_call(L1, restorestack(L1, call->func), call->nresults, 0);
            },
            &c, c.func, 0);
    }

    // Runs text on the main thread; returns the output, or "error: " and the message.
    std::string run(const std::string &text) {
        out.clear();
        const int top = lua_gettop(L);
        std::string err;
        int status = load(L, text, &err);
        if (status == LUA_OK) {
            status = pcall(0, 0);
            if (status != LUA_OK) err = ttisstring(L->top - 1) ? svalue(L->top - 1) : "(not text)";
        }
        lua_settop(L, top);
        return status == LUA_OK ? out : "error: " + err;
    }

    // A new coroutine (kept on the main stack) whose body is the compiled text.
    lua_State *coroutine(const std::string &text) {
        lua_State *co = lua_newthread(L);
        std::string err;
        EXPECT_EQ(load(co, text, &err), LUA_OK) << err;
        return co;
    }

    // Runs text in a coroutine, resuming it until it ends: after a budget or forced yield the
    // resume continues in a fresh slice. Returns the output (or the error).
    std::string run_resumed(const std::string &text, int *yields = nullptr) {
        out.clear();
        const int top = lua_gettop(L);
        lua_State *co = coroutine(text);
        int status, n = 0;
        while ((status = lua_resume(co, nullptr, 0)) == LUA_YIELD) {
            n++;
            lua_cpu_prepare_for_slice();
            lua_cpu_prepare_for_resume();
            lua_settop(co, 0);
            if (n > 100000) break;
        }
        std::string result = out;
        if (status != LUA_OK)
            result = "error: " + std::string(ttisstring(co->top - 1) ? svalue(co->top - 1) : "?");
        if (yields) *yields = n;
        lua_settop(L, top);
        return result;
    }

    // Cycles the text uses when run once on the main thread, less those of an empty chunk.
    int32_t cost(const std::string &text) {
        const int top = lua_gettop(L);
        EXPECT_EQ(load(L, text), LUA_OK);
        lua_reset_cpu_cycles();
        EXPECT_EQ(pcall(0, 0), LUA_OK);
        const int32_t used = lua_get_cpu_cycles();
        lua_settop(L, top);
        return used - 2; // the empty chunk's RETURN
    }

    static std::string text_of(lua_State *L1, int i) {
        const lua_Value *o = L1->ci->func + i;
        if (ttisnumber(o)) {
            char buff[RUMA7_NUMBER_TEXT_SIZE];
            const int n = ruma7_fixed_to_string(buff, nvalue(o));
            return std::string(buff, size_t(n));
        }
        if (ttisstring(o)) return std::string(svalue(o), tsvalue(o)->len);
        if (ttisnil(o)) return "nil";
        if (ttisboolean(o)) return bvalue(o) ? "true" : "false";
        return objtypename(o);
    }

    // out(...): the texts of the arguments, separated by spaces, and a line break.
    static int native_out(lua_State *L1) {
        const int n = lua_gettop(L1);
        for (int i = 1; i <= n; i++) {
            if (i > 1) out += ' ';
            out += text_of(L1, i);
        }
        out += '\n';
        return 0;
    }
    // sy(): requests a forced yield.
    static int native_superyield(lua_State *) {
        lua_cpu_superyield();
        return 0;
    }
    // exhaust(): spends the rest of the slice.
    static int native_exhaust(lua_State *) {
        cpu_cycles_slice = cpu_cycles_slice_max + 1;
        return 0;
    }
    // yield(...): yields all arguments.
    static int native_yield(lua_State *L1) { return lua_yield(L1, lua_gettop(L1)); }
    // count(...): the number of arguments.
    static int native_count(lua_State *L1) {
        lua_pushinteger(L1, lua_gettop(L1));
        return 1;
    }
    // cocreate(f): a new coroutine with body f.
    static int native_cocreate(lua_State *L1) {
        lua_State *co = lua_newthread(L1);
        lua_pushvalue(L1, 1);
        lua_xmove(L1, co, 1);
        return 1;
    }
    // coresume(co, ...): true and the values yielded or returned, or false and the message.
    static int native_coresume(lua_State *L1) {
        lua_State *co = lua_tothread(L1, 1);
        const int nargs = lua_gettop(L1) - 1;
        lua_xmove(L1, co, nargs);
        const int status = lua_resume(co, L1, nargs);
        if (status == LUA_OK || status == LUA_YIELD) {
            const int n = lua_gettop(co);
            lua_xmove(co, L1, n);
            lua_pushboolean(L1, 1);
            lua_insert(L1, -(n + 1));
            return n + 1;
        }
        lua_xmove(co, L1, 1); // the message (nothing moves when co is the caller)
        lua_pushboolean(L1, 0);
        lua_insert(L1, -2);
        return 2;
    }
    // cycles(): the slice count (as a whole number).
    static int native_cycles(lua_State *L1) {
        lua_pushinteger(L1, cpu_cycles_slice);
        return 1;
    }
};
