// The auxiliary library: argument checks and their messages, positions, text of values,
// lengths, buffers, references, loading and registration helpers.
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include <unistd.h>

#include "api_fixture.h"

namespace {

// Gives whole numbers in the 16.16 scale that %d in message formats and the version check expect;
// F(7) is 0x70000.
constexpr fix16 F(int n) { return ruma7_int2num(n); }

int checkint(lua_State *L) {
    lua_pushinteger(L, luaL_checkinteger(L, 1));
    return 1;
}

// Checks the second argument, so that a method call can supply the receiver as the first.
int checkint2(lua_State *L) {
    lua_pushinteger(L, luaL_checkinteger(L, 2));
    return 1;
}

// A separate function with the same behaviour. When a call has no name, the message finds one by
// searching for the function's own value, and sharing checkint with the global f would make the
// answer ambiguous.
int checkint_b(lua_State *L) { return checkint(L); }

int optint2(lua_State *L) {
    lua_pushinteger(L, luaL_optinteger(L, 2, 1));
    return 1;
}

int len(lua_State *L) {
    lua_pushinteger(L, luaL_len(L, 1));
    return 1;
}

// Returns all of its arguments unchanged. Calling through it, as in id(f)(true), leaves the call
// site without a name for the function.
int id(lua_State *L) { return lua_gettop(L); }

using Aux = ApiTest;

TEST_F(Aux, ArgumentChecksAndMessages) {
    reg("f", checkint);
    reg("opt", optint2);
    reg("id", id);
    lua_newtable(L);
    lua_pushcfunction(L, checkint_b);
    lua_setfield(L, -2, "fn");
    lua_setglobal(L, "lib");
    // The result column holds an integer as text when the call succeeds and the full error message
    // when it fails.
    struct Case {
        const char *code;
        const char *result; // value, or the error message
    };
    // Fractions round down, so -2.1 becomes -3. A missing argument and an explicit nil both select
    // the default, but a failed check names them differently, as no value and nil. Where the call
    // site has a name it wins, so a local alias g is reported as g and not f.
    const Case cases[] = {
        {"return f(2.9)", "2"},
        {"return f(-2.1)", "-3"},
        {"return f('3')", "3"},
        {"return f(' 0x10 ')", "16"},
        {"return opt(0, nil)", "1"},
        {"return opt(0)", "1"},
        {"return opt(0, 5.5)", "5"},
        {"return f(true)", "t:1: bad argument #1 to 'f' (number expected, got boolean)"},
        {"return f()", "t:1: bad argument #1 to 'f' (number expected, got no value)"},
        {"\nreturn f(nil)", "t:2: bad argument #1 to 'f' (number expected, got nil)"},
        {"return f('x1')", "t:1: bad argument #1 to 'f' (number expected, got string)"},
        {"local g = f return g({})", "t:1: bad argument #1 to 'g' (number expected, got table)"},
        {"return lib.fn(true)", "t:1: bad argument #1 to 'fn' (number expected, got boolean)"},
        // No name at the call: found among the globals, one level deep.
        {"return id(lib.fn)(true)", "t:1: bad argument #1 to 'lib.fn' (number expected, got boolean)"},
        {"return id(f)(true)", "t:1: bad argument #1 to 'f' (number expected, got boolean)"},
        {"return opt(0, {})", "t:1: bad argument #2 to 'opt' (number expected, got table)"},
    };
    for (const Case &c : cases) {
        std::string err;
        // A successful run leaves its result on the stack, so the top is restored after each case.
        const int top = lua_gettop(L);
        if (run(c.code, &err) == LUA_OK)
            EXPECT_EQ(std::to_string(lua_tointeger(L, -1)), c.result) << c.code;
        else
            EXPECT_EQ(err, c.result) << c.code;
        lua_settop(L, top);
    }
    EXPECT_EQ(ruma7_runtime_line, 1); // recorded by the position of the last error
}

TEST_F(Aux, MethodCallsDoNotCountTheReceiver) {
    lua_newtable(L);
    lua_pushcfunction(L, checkint2);
    lua_setfield(L, -2, "m");
    lua_pushcfunction(L, checkint);
    lua_setfield(L, -2, "self_is_number");
    lua_setglobal(L, "o");
    // With the colon the receiver is argument 1 and the 4 is argument 2. Messages subtract one for
    // such calls, so the number matches what the script's author wrote.
    EXPECT_EQ(eval("return o:m(4)"), "4");
    EXPECT_EQ(error_of("o:m('x')"), "t:1: bad argument #1 to 'm' (number expected, got string)");
    // Here the failing argument is the receiver itself. Subtracting one would give number 0, so it
    // gets a wording of its own.
    EXPECT_EQ(error_of("o:self_is_number()"), "t:1: calling 'self_is_number' on bad self (number expected, got table)");
    // Called as a plain field, the receiver counts.
    EXPECT_EQ(error_of("o.m(o, 'x')"), "t:1: bad argument #2 to 'm' (number expected, got string)");
}

TEST_F(Aux, ArgumentErrorOutsideAnyFunction) {
    // No function is running at the base frame, so there is neither a name nor a line to put in
    // the message.
    ASSERT_EQ(L->ci, &L->base_ci);
    EXPECT_EQ(run_protected(L, [&] { luaL_argerror(L, 3, "boom"); }), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "bad argument #3 (boom)");
    lua_pop(L, 1);
    // luaL_error without a script caller has no prefix.
    EXPECT_EQ(run_protected(L, [&] { luaL_error(L, "%d apples", F(12)); }), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "12 apples");
}

TEST_F(Aux, ErrorPrefixNamesTheCallingLine) {
    reg("fail", [](lua_State *S) { return luaL_error(S, "bad %s %d", "thing", F(7)); });
    EXPECT_EQ(error_of("local a = 1\n\nfail()"), "t:3: bad thing 7");
    EXPECT_EQ(ruma7_runtime_line, 3);
    // The chunk name of luaL_loadstring is the text itself.
    ASSERT_EQ(luaL_loadstring(L, "-- ruma-7 header\nfail()"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    // A chunk name taken from source text is cut at its first line break and marked with dots,
    // which keeps the message on one line.
    EXPECT_STREQ(lua_tostring(L, -1), "[string \"-- ruma-7 header...\"]:2: bad thing 7");
    lua_pop(L, 1);
    // Lines above 32767 print in full.
    std::string code(40000, '\n');
    code += "fail()";
    EXPECT_EQ(error_of(code), "t:40001: bad thing 7");
}

TEST_F(Aux, OtherChecks) {
    reg("opt", [](lua_State *S) {
        static const char *const list[] = {"alpha", "beta", nullptr};
        // Returns the position in the list, counted from 0, so the default beta gives 1. The null
        // pointer ends the list and must stay last.
        lua_pushinteger(S, luaL_checkoption(S, 1, "beta", list));
        return 1;
    });
    reg("any", [](lua_State *S) {
        // An explicit nil counts as a value and only a missing argument fails, so any(nil, 1) gets
        // as far as the table check.
        luaL_checkany(S, 1);
        luaL_checktype(S, 2, LUA_TTABLE);
        return 0;
    });
    reg("deep", [](lua_State *S) {
        // Asking for the whole maximum on top of the slots already in use cannot succeed, which
        // forces the error.
        luaL_checkstack(S, LUAI_MAXSTACK, "too deep");
        return 0;
    });
    reg("optstr", [](lua_State *S) {
        size_t n = 0;
        const char *s = luaL_optlstring(S, 1, "default", &n);
        // The length is converted to fixed point for %d. A number argument is turned into text
        // first, so 1.5 has length 3.
        lua_pushfstring(S, "%s/%d", s, F(int(n)));
        return 1;
    });
    EXPECT_EQ(eval("return opt('alpha')"), "0");
    EXPECT_EQ(eval("return opt()"), "1");
    EXPECT_EQ(error_of("opt('gamma')"), "t:1: bad argument #1 to 'opt' (invalid option 'gamma')");
    EXPECT_EQ(error_of("any()"), "t:1: bad argument #1 to 'any' (value expected)");
    EXPECT_EQ(error_of("any(nil, 1)"), "t:1: bad argument #2 to 'any' (table expected, got number)");
    EXPECT_EQ(error_of("deep()"), "t:1: stack overflow (too deep)");
    EXPECT_EQ(eval("return optstr()"), "default/7");
    EXPECT_EQ(eval("return optstr(1.5)"), "1.5/3");
    EXPECT_EQ(error_of("optstr({})"), "t:1: bad argument #1 to 'optstr' (string expected, got table)");
}

TEST_F(Aux, TextOfValues) {
    EXPECT_EQ(eval("return str(1.5, true, false, nil, 'x', -0.25)"), "1.5,true,false,nil,x,-0.25");
    // Addresses differ between runs, so only their form is checked.
    EXPECT_TRUE(std::regex_match(eval("return str({})"), std::regex("table: 0x[0-9a-f]+")));
    EXPECT_TRUE(std::regex_match(eval("return str(str)"), std::regex("function: 0x[0-9a-f]+")));
    EXPECT_EQ(eval("return str(setmt({}, {__tostring = function() return 42 end}))"), "42");
    // __tostring returning a table: luaL_tolstring gives NULL.
    ASSERT_EQ(run("return setmt({}, {__tostring = function() return {} end})"), LUA_OK);
    // The result of __tostring is not checked for being text, so callers must allow for a null
    // pointer.
    EXPECT_EQ(luaL_tolstring(L, -1, nullptr), nullptr);
}

TEST_F(Aux, LengthAsInteger) {
    reg("len", len);
    EXPECT_EQ(eval("return len({1, 2, 3})"), "3");
    EXPECT_EQ(eval("return len('hello')"), "5");
    // The length only has to convert to a number: the string '7' is accepted and 2.75 is rounded
    // down to 2.
    EXPECT_EQ(eval("return len(setmt({}, {__len = function() return '7' end}))"), "7");
    EXPECT_EQ(eval("return len(setmt({}, {__len = function() return 2.75 end}))"), "2");
    EXPECT_EQ(error_of("len(setmt({}, {__len = function() return {} end}))"), "t:1: object length is not a number");
    // The operation fails inside the native function and not in script code, so unlike the
    // previous message this one has no line prefix.
    EXPECT_EQ(error_of("local n = 5 len(n)"), "attempt to get length of a number value");
}

TEST_F(Aux, MetafieldsAndUserdataTypes) {
    // The __call entry is deliberately a plain number: reading a metafield returns whatever is
    // stored, callable or not.
    ASSERT_EQ(run("return setmt({}, {__call = 1, __index = function(t) return t end})"), LUA_OK);
    EXPECT_EQ(luaL_getmetafield(L, 1, "__call"), 1);
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);
    // A missing field pushes nothing, so there is nothing to pop afterwards.
    EXPECT_EQ(luaL_getmetafield(L, 1, "__absent"), 0);
    EXPECT_EQ(luaL_callmeta(L, 1, "__index"), 1);
    EXPECT_TRUE(lua_istable(L, -1)); // called with the value as its one argument (k is nil)
    lua_settop(L, 0);
    lua_pushinteger(L, 3);
    EXPECT_EQ(luaL_getmetafield(L, 1, "__index"), 0);
    lua_settop(L, 0);

    EXPECT_EQ(luaL_newmetatable(L, "Point"), 1);
    // 0 means the name was already registered. The existing table is pushed all the same, so
    // callers can rely on finding it on top.
    EXPECT_EQ(luaL_newmetatable(L, "Point"), 0);
    EXPECT_TRUE(lua_rawequal(L, 1, 2));
    lua_settop(L, 0);
    void *block = lua_newuserdata(L, 8);
    luaL_setmetatable(L, "Point");
    // The test compares the userdata's metatable with the one registered under the name. A wrong
    // name or a value that is no userdata gives null, and the stack stays level in either case.
    EXPECT_EQ(luaL_testudata(L, 1, "Point"), block);
    EXPECT_EQ(luaL_testudata(L, 1, "Other"), nullptr);
    lua_pushinteger(L, 1);
    EXPECT_EQ(luaL_testudata(L, 2, "Point"), nullptr);
    EXPECT_EQ(lua_gettop(L), 2);
    reg("point", [](lua_State *S) {
        luaL_checkudata(S, 1, "Point");
        return 0;
    });
    EXPECT_EQ(error_of("point(1)"), "t:1: bad argument #1 to 'point' (Point expected, got number)");
}

TEST_F(Aux, BuffersGrowIntoABox) {
    luaL_Buffer b;
    // This marker shows that growing and finishing the buffer leave lower slots alone.
    lua_pushinteger(L, 99); // something below
    luaL_buffinit(L, &b);
    std::string expect;
    // The pieces come to 20 + 270 + 3600 + 10000 = 13890 bytes, which forces the buffer out of its
    // initial storage.
    for (int i = 0; i < 3000; i++) {
        const std::string piece = std::to_string(i) + ",";
        luaL_addlstring(&b, piece.data(), piece.size());
        expect += piece;
    }
    EXPECT_GT(b.size, size_t(LUAL_BUFFERSIZE));
    // Once the box exists it occupies a stack slot, so code using a buffer must keep its own
    // pushes and pops balanced between buffer calls.
    EXPECT_EQ(lua_gettop(L), 2); // the box
    lua_pushnumber(L, 0x18000);
    // Takes the value from the top, above the box, and pops it; the number is added as its text.
    luaL_addvalue(&b);
    expect += "1.5";
    EXPECT_EQ(lua_gettop(L), 2);
    luaL_addchar(&b, '!');
    // Reserves space without counting it as content. The three bytes become part of the result
    // only through the size passed to luaL_pushresultsize, and the pointer must not be kept across
    // further buffer calls, which may move the storage.
    char *room = luaL_prepbuffsize(&b, 3);
    std::memcpy(room, "xyz", 3);
    luaL_pushresultsize(&b, 3);
    expect += "!xyz";
    EXPECT_EQ(lua_gettop(L), 2); // the box was removed
    EXPECT_EQ(lua_tostring(L, -1), expect);
    EXPECT_EQ(lua_tointeger(L, 1), 99);
    // A small buffer never leaves a box.
    luaL_buffinit(L, &b);
    lua_pushstring(L, "v");
    luaL_addvalue(&b);
    luaL_pushresult(&b);
    // The slots are the marker, the long string and the new result.
    EXPECT_EQ(lua_gettop(L), 3);
    EXPECT_STREQ(lua_tostring(L, -1), "v");
}

TEST_F(Aux, Gsub) {
    EXPECT_STREQ(luaL_gsub(L, "hello world", "o", "0"), "hell0 w0rld");
    // Matches are taken from left to right without overlap: the first two letters become b and the
    // last one has no partner.
    EXPECT_STREQ(luaL_gsub(L, "aaa", "aa", "b"), "ba");
    EXPECT_STREQ(luaL_gsub(L, "abc", "", "x"), "abc"); // an empty pattern replaces nothing
    EXPECT_STREQ(luaL_gsub(L, "abc", "abc", ""), "");
}

TEST_F(Aux, References) {
    lua_newtable(L);
    lua_pushnil(L);
    // Nil is popped but takes no slot in the table; it has a fixed reference of its own.
    EXPECT_EQ(luaL_ref(L, 1), LUA_REFNIL);
    lua_pushstring(L, "a");
    EXPECT_EQ(luaL_ref(L, 1), 1);
    lua_pushstring(L, "b");
    EXPECT_EQ(luaL_ref(L, 1), 2);
    // Releasing a reference puts it at the head of a free list kept inside the table: t[0] holds
    // the latest free reference, and each freed slot holds the next one.
    luaL_unref(L, 1, 1);
    lua_rawgeti(L, 1, 0);
    EXPECT_EQ(lua_tointeger(L, -1), 1); // the free list starts at 1
    lua_pop(L, 1);
    lua_pushstring(L, "c");
    // The freed reference is used again before the table grows, so a reference must not be used
    // after it has been released.
    EXPECT_EQ(luaL_ref(L, 1), 1);
    lua_rawgeti(L, 1, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "c");
    lua_pop(L, 1);
    luaL_unref(L, 1, LUA_REFNIL); // nothing
    // t[0] = 3: reference 3 is reused and t[0] takes the old t[3].
    lua_pushinteger(L, 3);
    // The list is built by hand here: the head is 3 and slot 3 points on to 5. Taking 3 must move
    // the 5 into t[0] before the new value overwrites the slot.
    lua_rawseti(L, 1, 0);
    lua_pushinteger(L, 5);
    lua_rawseti(L, 1, 3);
    lua_pushstring(L, "d");
    EXPECT_EQ(luaL_ref(L, 1), 3);
    lua_rawgeti(L, 1, 0);
    EXPECT_EQ(lua_tointeger(L, -1), 5);
    lua_rawgeti(L, 1, 3);
    EXPECT_STREQ(lua_tostring(L, -1), "d");
    EXPECT_EQ(lua_gettop(L), 3);
}

// Adds a temporary script file to the fixture. Each test writes its content before loading, and
// the file is removed when the test ends.
class AuxFiles : public ApiTest {
protected:
    // Unique per process: the suite may run twice at once (plain and collector stress).
    std::string path = ::testing::TempDir() + "auxlib_load_test_" + std::to_string(getpid()) + ".lua";
    // Binary mode keeps the bytes exactly as given. The stream is a temporary, so the file is
    // flushed and closed before the statement ends and can be loaded straight away.
    void write(const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    void TearDown() override {
        // The result is ignored, so a file that was never written does no harm.
        std::remove(path.c_str());
        ApiTest::TearDown();
    }
};

TEST_F(AuxFiles, LoadFileKeepsLineNumbers) {
    write("#!/usr/bin/env rkscript\nx = 1\nx = = 2\n");
    EXPECT_EQ(luaL_loadfile(L, path.c_str()), LUA_ERRSYNTAX);
    const std::string msg = lua_tostring(L, -1);
    // The message begins with the file's path, which varies, so only the ending is searched for.
    EXPECT_NE(msg.find(":3: unexpected symbol near '='"), std::string::npos) << msg;
    EXPECT_EQ(lua_gettop(L), 1); // only the message
    lua_settop(L, 0);

    // The three leading bytes are the UTF-8 byte order mark, which has to be skipped before
    // compiling.
    write("\xEF\xBB\xBFreturn 7\n");
    ASSERT_EQ(luaL_loadfile(L, path.c_str()), LUA_OK);
    lua_Debug ar;
    lua_pushvalue(L, 1);
    lua_getinfo(L, ">S", &ar);
    // The @ marks the chunk name as a file name, in contrast to source text used as a name.
    EXPECT_EQ(std::string(ar.source), "@" + path);
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    lua_settop(L, 0);

    // A binary chunk is refused by text-only loading.
    write("\x1bLua\x52");
    EXPECT_EQ(luaL_loadfilex(L, path.c_str(), "t"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a binary chunk (mode is 't')");
    lua_settop(L, 0);

    const std::string missing = ::testing::TempDir() + "no_such_dir_x/none.lua";
    // The directory does not exist, so opening fails with LUA_ERRFILE, a status separate from a
    // syntax error.
    EXPECT_EQ(luaL_loadfile(L, missing.c_str()), LUA_ERRFILE);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), "cannot open " + missing + ": No such file or directory");
    EXPECT_EQ(lua_gettop(L), 1);
    // The name without its extension is con, a device on Windows. The refusal has its own message,
    // so it does not come from a failed attempt to open the file.
    const std::string device = ::testing::TempDir() + "con.lua";
    EXPECT_EQ(luaL_loadfile(L, device.c_str()), LUA_ERRFILE);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), "cannot open " + device + ": a name reserved for a device");
}

TEST_F(Aux, RegistrationHelpers) {
    auto upvalue1 = [](lua_State *S) {
        lua_pushvalue(S, lua_upvalueindex(1));
        return 1;
    };
    const luaL_Reg funcs[] = {{"first", upvalue1}, {"second", upvalue1}, {nullptr, nullptr}};
    lua_newtable(L);
    lua_pushstring(L, "shared");
    // Each function receives its own copy of the shared upvalue, which is then popped, so only the
    // table is left. The pair of null pointers marks the end of the list.
    luaL_setfuncs(L, funcs, 1);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_setglobal(L, "lib");
    EXPECT_EQ(eval("return lib.first() .. lib.second()"), "sharedshared");

    // 0 means the table was created and 1 that it already existed. It is pushed in both cases, so
    // the two top slots can be compared.
    EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, "sub"), 0);
    EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, "sub"), 1);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_settop(L, 0);

    // The opener gets the module name as its argument. Its result is stored in the table of loaded
    // modules and, because the last argument is 1, also in a global of that name.
    luaL_requiref(L, "mod", [](lua_State *S) {
        lua_pushfstring(S, "opened %s", lua_tostring(S, 1));
        return 1;
    }, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "opened mod");
    EXPECT_EQ(eval("return mod"), "opened mod");
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(L, -1, "mod");
    EXPECT_STREQ(lua_tostring(L, -1), "opened mod");
    lua_settop(L, 0);

    // Versions are compared as fixed-point numbers, so 501 is passed through F; a mismatch raises
    // an error.
    EXPECT_EQ(run_protected(L, [&] { luaL_checkversion_(L, F(501)); }), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "version mismatch: app. needs 501, Lua core provides 502");
}

TEST_F(Aux, OperatingSystemResults) {
    // Success pushes a single true. Failure pushes three values: nil, the message and the error
    // number.
    EXPECT_EQ(luaL_fileresult(L, 1, "f"), 1);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_settop(L, 0);
    // The failure case reads errno, so it is set directly before the call, with nothing between
    // that could change it.
    errno = ENOENT;
    EXPECT_EQ(luaL_fileresult(L, 0, "f"), 3);
    EXPECT_STREQ(lua_tostring(L, 2), "f: No such file or directory");
    EXPECT_EQ(lua_tointeger(L, 3), ENOENT);
    lua_settop(L, 0);
    EXPECT_EQ(luaL_execresult(L, 0), 3);
    EXPECT_TRUE(lua_toboolean(L, 1));
    EXPECT_STREQ(lua_tostring(L, 2), "exit");
    lua_settop(L, 0);
    // A nonzero status puts nil in the first slot instead of true, with the code still in the
    // third. The count of results is 3 in both cases.
    EXPECT_EQ(luaL_execresult(L, 2), 3);
    EXPECT_TRUE(lua_isnil(L, 1));
    EXPECT_EQ(lua_tointeger(L, 3), 2);
}

TEST(AuxState, NewStateRunsAndCloses) {
    // This test does without the fixture, so it owns the state and has to close it itself.
    lua_State *L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    // Passing null returns the installed function and removes it, so the state runs without a
    // panic function from here on.
    EXPECT_NE(lua_atpanic(L, nullptr), nullptr); // the default panic function was set
    EXPECT_EQ(luaL_dostring(L, "x = 6 * 7"), LUA_OK);
    lua_getglobal(L, "x");
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_close(L);
}

} // namespace
