// A script state for compiler tests, and helpers that compile text and list the result.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "script/compile.h"
#include "script/listing.h"
#include "script/state.h"

namespace compile_fixture {

inline void *plain_alloc(void *, void *ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

struct ScriptState {
    lua_State *L = lua_newstate(plain_alloc, nullptr);
    ScriptState() { EXPECT_NE(L, nullptr); }
    ~ScriptState() {
        if (L) lua_close(L);
    }
    ScriptState(const ScriptState &) = delete;
    ScriptState &operator=(const ScriptState &) = delete;

    // Compiles text; on success returns the main prototype (kept on the stack until reset).
    Proto *compile(const std::string &text, std::string *error = nullptr) {
        L->top = L->stack + 1;
        const int status = ruma7_compile_text(L, text.data(), text.size(), "=t");
        if (status != LUA_OK) {
            if (error) *error = svalue(L->top - 1);
            return nullptr;
        }
        return clLvalue(L->top - 1)->p;
    }

    // The compile error message ("" when the text compiles).
    std::string error_of(const std::string &text) {
        std::string error;
        return compile(text, &error) ? std::string() : error;
    }

    // The constants of the main function as the listing shows them, space-separated.
    std::string constants(const std::string &text) {
        std::string error;
        const Proto *p = compile(text, &error);
        if (!p) return "error: " + error;
        std::string out;
        for (int k = 0; k < p->sizek; k++) {
            if (k) out += ' ';
            out += ruma7_listing_constant(p, k);
        }
        return out;
    }

    // The listing of the main function (and nested ones with LISTING_NESTED), or the error.
    std::string listing(const std::string &text, unsigned flags = 0) {
        std::string error;
        const Proto *p = compile(text, &error);
        return p ? ruma7_listing(p, flags) : "error: " + error;
    }
};

} // namespace compile_fixture
