// The engine's standard libraries that no cart state opens: the string library's errors and
// character classes, maths and bit32 argument errors, the rest of the base, coroutine and table
// libraries, os, package and the library opener. (The differential scripts of run_diff.sh
// compare the string, maths and bit32 results with lua5.2.)
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "api_fixture.h"
#include "script/lualib.h"

namespace {

class StdLibs : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        const struct {
            const char *name;
            lua_CFunction f;
        } libs[] = {{"_G", luaopen_base},       {"string", luaopen_string},   {"math", luaopen_math},
                    {"bit32", luaopen_bit32},    {"table", luaopen_table},     {"coroutine", luaopen_coroutine},
                    {"os", luaopen_os},          {"package", luaopen_package}};
        for (auto l : libs) {
            luaL_requiref(L, l.name, l.f, 1);
            lua_pop(L, 1);
        }
    }
};

struct StdCase {
    const char *code;
    const char *result; // the first result as text, or the error message after "t:1: "
};

} // namespace

TEST_F(StdLibs, StringErrorsAndLimits) {
    const StdCase cases[] = {
        {"return string.rep('x', 3, '')", "xxx"},
        {"local s = string.rep('x', 30000) return string.rep(s .. s .. s, 32767)", "resulting string too large"},
        {"return string.char(256)", "bad argument #1 to 'char' (value out of range)"},
        {"return string.char(65, -1)", "bad argument #2 to 'char' (value out of range)"},
        {"return string.byte('abc', {})", "bad argument #2 to 'byte' (number expected, got table)"},
        {"return string.find('a', '%')", "malformed pattern (ends with '%')"},
        {"return string.find('a', '[a')", "malformed pattern (missing ']')"},
        {"return string.find('a', '%b')", "malformed pattern (missing arguments to '%b')"},
        {"return string.find('a', '%fa')", "missing '[' after '%f' in pattern"},
        {"return string.find('a', '%1')", "invalid capture index %1"},
        {"return string.match('a', 'a)')", "invalid pattern capture"},
        {"return string.match('a', '(a')", "unfinished capture"},
        {"return string.gsub('a', 'a', '%2')", "invalid capture index"},
        {"return string.gsub('a', 'a', '%x')", "invalid use of '%' in replacement string"},
        {"return string.gsub('a', 'a', {a = {}})", "invalid replacement value (a table)"},
        {"return string.gsub('a', 'a', true)", "bad argument #3 to 'gsub' (string/function/table expected)"},
        {"return string.find(string.rep('a', 300), string.rep('a?', 300) .. 'b')", "pattern too complex"},
        {"return string.match('x', string.rep('()', 33))", "too many captures"},
        {"return string.format('%d')", "bad argument #2 to 'format' (no value)"},
        {"return string.format('%------d', 1)", "invalid format (repeated flags)"},
        {"return string.format('%100d', 1)", "invalid format (width or precision too long)"},
        {"return string.format('%.123f', 1)", "invalid format (width or precision too long)"},
        {"return string.format('%y', 1)", "invalid option '%y' to 'format'"},
        {"return string.format('%s', 'a\\0b')", "bad argument #2 to 'format' (string contains zeros)"},
        {"return string.dump(string.len)", "unable to dump given function"},
        {"return #string.format('%99.99f', 1)", "101"},
        {"return string.format('%5.1s|', string.rep('x', 200))", "    x|"},
        {"return #string.format('%5s', string.rep('x', 200))", "200"},
    };
    for (const StdCase &c : cases) {
        const std::string err = error_of(c.code);
        if (err.empty())
            EXPECT_EQ(eval(c.code), c.result) << c.code;
        else
            EXPECT_EQ(err, std::string("t:1: ") + c.result) << c.code;
    }
}

// Bytes 128-255 and the glyph codes 30 and 31 are letters of %a, %l and %w only, not of any
// complement; as a class letter after '%' they match nothing.
TEST_F(StdLibs, ConsoleGlyphClasses) {
    const StdCase cases[] = {
        {"return str(string.find('x\\200y', '%a%a%a'))", "1,3"},
        {"return str(string.find('\\30', '%l'))", "1,1"},
        {"return str(string.find('\\31', '%w'))", "1,1"},
        {"return str(string.find('\\200', '%A'))", "nil"},
        {"return str(string.find('\\200', '%W'))", "nil"},
        {"return str(string.find('\\200', '%u'))", "nil"},
        {"return str(string.find('\\200', '%p'))", "nil"},
        {"return str(string.find('\\30', '%c'))", "nil"},
        {"return str(string.find('\\30', '%C'))", "nil"},
        {"return str(string.find('\\200', '%\\200'))", "nil"},
        {"return str(string.find('\\200', '[\\128-\\255]'))", "1,1"},
        {"return str(string.find('\\200', '.'))", "1,1"},
        {"return str(string.find('\\1', '%c'))", "1,1"},
        {"return str(string.gsub('a\\150b!', '%l', '*'))", "***!,3"},
    };
    for (const StdCase &c : cases) EXPECT_EQ(eval(c.code), c.result) << c.code;
}

TEST_F(StdLibs, MathAndBitErrors) {
    const StdCase cases[] = {
        {"return math.random(1, 2, 3)", "wrong number of arguments"},
        {"return math.random(0)", "bad argument #1 to 'random' (interval is empty)"},
        {"return math.random(3, 2)", "bad argument #2 to 'random' (interval is empty)"},
        {"return math.sqrt('x')", "bad argument #1 to 'sqrt' (number expected, got string)"},
        {"return bit32.extract(1, -1)", "bad argument #2 to 'extract' (field cannot be negative)"},
        {"return bit32.extract(1, 0, 0)", "bad argument #3 to 'extract' (width must be positive)"},
        {"return bit32.replace(1, 1, 30, 3)", "trying to access non-existent bits"},
        {"return bit32.band(1, {})", "bad argument #2 to 'band' (number expected, got table)"},
    };
    for (const StdCase &c : cases) EXPECT_EQ(error_of(c.code), std::string("t:1: ") + c.result) << c.code;
}

TEST_F(StdLibs, DormantBaseCoroutineAndTableFunctions) {
    const StdCase cases[] = {
        {"return _VERSION", "Lua 5.2"},
        {"return _G == _G._G", "true"},
        {"return str(pcall(function(a) return a + 1 end, 1))", "true,2"},
        {"return str(pcall(error, 'boom', 0))", "false,boom"},
        {"return str(pcall(error))", "false,nil"},
        {"return str(xpcall(function() error('x') end, function(m) return 'handled ' .. m end))",
         "false,handled t:1: x"},
        {"return str(tonumber('0x10'), tonumber(' 12 '), tonumber('z'), tonumber('ff', 16), tonumber('-101', 2))",
         "16,12,nil,255,-5"},
        {"return str(tonumber('8', 8), tonumber('1e1', 36))", "nil,1801"},
        {"return tonumber('1', 99)", "error"},
        {"return str(load('return 1 + ...')(2))", "3"},
        {"return str(load('x = '))", "nil,[string \"x = \"]:1: unexpected symbol near <eof>"},
        {"local n = 0 return str(load(function() n = n + 1 return ({'return ', '7'})[n] end)())", "7"},
        {"return str(load(string.dump(function(a) return a * 2 end))(21))", "42"},
        {"return str(load(string.dump(function() return 1 end), 'b', 't'))",
         "nil,attempt to load a binary chunk (mode is 't')"},
        {"return type(collectgarbage('count'))", "number"},
        {"return str(collectgarbage('isrunning'), collectgarbage('count') > 0)", "true,true"},
        {"return collectgarbage('nope')", "error"},
        {"local f = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
         "return str(f(1), f(5))", "2,10"},
        {"local f = coroutine.wrap(function() error('w', 0) end) return str(pcall(f))", "false,w"},
        {"return str(select(2, coroutine.running()))", "true"},
        {"local t = {3, 1, 2, 5, 4} table.sort(t) return table.concat(t, ',')", "1,2,3,4,5"},
        {"local t = {'b', 'c', 'a'} table.sort(t, function(a, b) return a > b end) return table.concat(t)",
         "cba"},
        {"return table.concat({1, 2, 3}, '-', 2, 3) .. table.concat({}, 'x')", "2-3"},
        {"return table.concat({1, {}, 3})", "error"},
    };
    for (const StdCase &c : cases) {
        std::string got = error_of(c.code);
        if (got.empty())
            got = eval(c.code);
        else
            got = "error";
        EXPECT_EQ(got, c.result) << c.code;
    }
    EXPECT_EQ(error_of("return table.concat({1, {}, 3})"),
              "t:1: invalid value (table) at index 2 in table for 'concat'");
    EXPECT_EQ(error_of("return table.sort({3, 2, 1, 4}, function() return true end)"),
              "t:1: invalid order function for sorting");
}

TEST_F(StdLibs, OsFunctions) {
    const StdCase cases[] = {
        {"local t = os.time() return os.difftime(t, t)", "0"},
        {"return os.date('!*t', 0).year", "1970"},
        {"return os.date('!%Y-%m-%d %H:%M:%S', 0)", "1970-01-01 00:00:00"},
        {"local d = os.date('*t') return os.time(d) == os.time({year = d.year, month = d.month, day = d.day, "
         "hour = d.hour, min = d.min, sec = d.sec, isdst = d.isdst})", "true"},
        {"return os.time({year = '2000', month = 1, day = 1}) ~= nil", "true"},
        {"return os.getenv('RUMA7_SURELY_UNSET_VARIABLE')", "nil"},
        {"return os.setlocale() ~= nil", "true"},
        {"return type(os.clock())", "number"},
    };
    for (const StdCase &c : cases) EXPECT_EQ(eval(c.code), c.result) << c.code;
    EXPECT_EQ(error_of("return os.date('%Q')"), "t:1: bad argument #1 to 'date' (invalid conversion specifier '%Q')");
    EXPECT_EQ(error_of("return os.time({year = 2000})"), "t:1: field 'day' missing in date table");
    EXPECT_EQ(error_of("return os.setlocale(nil, 'colour')"), "t:1: bad argument #2 to 'setlocale' (invalid option 'colour')");
    // tmpname makes the file; rename and remove report failures with the system's text.
    ASSERT_EQ(run("local n = os.tmpname() local ok = os.remove(n) return n, ok, os.remove(n)"), LUA_OK);
    const std::string name = lua_tostring(L, 1);
    EXPECT_EQ(name.rfind("/tmp/lua_", 0), 0u);
    EXPECT_TRUE(lua_toboolean(L, 2));
    EXPECT_TRUE(lua_isnil(L, 3));
    EXPECT_EQ(std::string(lua_tostring(L, 4)), name + ": No such file or directory");
    lua_settop(L, 0);
    EXPECT_EQ(eval("return select(2, os.rename('/nonexistent/a', '/nonexistent/b'))"), "No such file or directory");
}

TEST_F(StdLibs, OsExitEndsTheProcess) {
    EXPECT_EXIT(run("os.exit(false)"), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(run("os.exit(3)"), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(run("os.exit(true, true)"), testing::ExitedWithCode(0), "");
}

TEST_F(StdLibs, RequireAndSearchers) {
    EXPECT_EQ(eval("return package.config"), "/\n;\n?\n!\n-\n");
    EXPECT_EQ(eval("return #package.searchers"), "4");
    EXPECT_EQ(eval("return package.loaded.string == string"), "true");
    // A preloaded module is returned without touching the file system, and kept.
    EXPECT_EQ(eval("package.preload.m = function(name) return {name = name} end "
                   "local a = require('m') return a.name .. tostring(require('m') == a)"),
              "mtrue");
    EXPECT_EQ(eval("package.preload.n = function() end require('n') return package.loaded.n"), "true");
    // Files on package.path; a native module fails to load.
    const std::string dir = ::testing::TempDir() + "stdlibs_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    std::ofstream(dir + "/mod.lua") << "local name, file = ... return {name = name, file = file}\n";
    std::ofstream(dir + "/bad.lua") << "return = 1\n";
    std::ofstream(dir + "/nat.so") << "";
    lua_pushstring(L, (dir + "/?.lua").c_str());
    lua_setglobal(L, "P");
    lua_pushstring(L, (dir + "/?.so").c_str());
    lua_setglobal(L, "C");
    EXPECT_EQ(eval("package.path = P local m = require('mod') return m.name .. ' ' .. m.file"),
              "mod " + dir + "/mod.lua");
    EXPECT_EQ(eval("return package.searchpath('a.mod', P)"), "nil");
    EXPECT_EQ(eval("return select(2, package.searchpath('x.y', 'a/?.lua;;b/?'))"),
              "\n\tno file 'a/x/y.lua'\n\tno file 'b/x/y'");
    const std::string bad = error_of("package.path = P require('bad')");
    // Raised inside a searcher, whose caller is require: no position.
    EXPECT_EQ(bad.rfind("error loading module 'bad' from file '" + dir + "/bad.lua':\n\t", 0), 0u) << bad;
    EXPECT_EQ(error_of("package.path = P package.cpath = C require('zz')"),
              "t:1: module 'zz' not found:\n\tno field package.preload['zz']\n\tno file '" + dir +
                  "/zz.lua'\n\tno file '" + dir + "/zz.so'");
    const std::string nat = error_of("package.cpath = C require('nat')");
    EXPECT_NE(nat.find("dynamic libraries not enabled; check your Lua installation"), std::string::npos) << nat;
    EXPECT_EQ(eval("return str(package.loadlib('x.so', '*'))"),
              "nil,dynamic libraries not enabled; check your Lua installation,absent");
    EXPECT_EQ(error_of("package.path = {} require('q')"), "'package.path' must be a string");
    EXPECT_EQ(error_of("package.searchers = 1 require('q')"), "t:1: 'package.searchers' must be a table");
    std::system(("rm -rf " + dir).c_str());
}

// The opener opens nothing; io has no table.
TEST(Openers, OpenlibsOpensNoLibrary) {
    CountingAlloc alloc;
    lua_State *L = lua_newstate(CountingAlloc::fn, &alloc);
    ASSERT_NE(L, nullptr);
    lua_pushnumber(L, 5);
    lua_setfield(L, LUA_REGISTRYINDEX, "_PRELOAD"); // not a table
    luaL_openlibs(L);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushnil(L);
    EXPECT_EQ(lua_next(L, -2), 0); // no globals at all
    lua_pop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
    ASSERT_TRUE(lua_istable(L, -1));
    lua_pushnil(L);
    EXPECT_EQ(lua_next(L, -2), 0);
    lua_pop(L, 1);
    EXPECT_EQ(luaopen_io(L), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
}
