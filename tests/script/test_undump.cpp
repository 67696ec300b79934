// Binary chunks: dump and load round trips, the header checks, the loader's edge cases, and
// hand-made hostile chunks (registers, constants, upvalues and jumps out of range; broken
// instruction pairs, open results and loop registers; every truncation) and the fuzzer's
// findings refused with an error before anything runs.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "script/lualib.h"
#include "script/opcodes.h"
#include "script/undump.h"

namespace {

int chunk_append(lua_State *, const void *p, size_t sz, void *ud) {
    static_cast<std::string *>(ud)->append(static_cast<const char *>(p), sz);
    return 0;
}

// ---- A writer of function records for hand-made chunks ---------------------------------------

struct ChunkConst {
    int type;      // LUA_TNIL, LUA_TBOOLEAN, LUA_TNUMBER, LUA_TSTRING or another byte
    uint32_t bits; // boolean or number
    std::string s;
    bool missing = false; // a string of length 0
};

struct ChunkFn {
    int linedefined = 0, lastlinedefined = 0;
    uint8_t numparams = 0, is_vararg = 1, maxstacksize = 2;
    std::vector<uint32_t> code{CREATE_ABC(OP_RETURN, 0, 1, 0)};
    std::vector<ChunkConst> k;
    std::vector<ChunkFn> p;
    std::vector<std::pair<uint8_t, uint8_t>> up{{1, 0}};
    int nlineinfo = -1; // -1: one line per instruction
    std::vector<std::string> locvars;
    bool missing_locvar_name = false;
    int nupnames = 0;
    int startpc = 0;
};

struct ChunkOut {
    std::string b;
    void byte(int v) { b.push_back(char(v)); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) byte(int(v >> (8 * i)) & 0xFF);
    }
    void size(size_t v) {
        for (size_t i = 0; i < sizeof(size_t); i++) byte(int(v >> (8 * i)) & 0xFF);
    }
    void str(const std::string &s) {
        size(s.size() + 1);
        b += s;
        byte(0);
    }
    void fn(const ChunkFn &f) {
        u32(uint32_t(f.linedefined));
        u32(uint32_t(f.lastlinedefined));
        byte(f.numparams);
        byte(f.is_vararg);
        byte(f.maxstacksize);
        u32(uint32_t(f.code.size()));
        for (uint32_t i : f.code) u32(i);
        u32(uint32_t(f.k.size()));
        for (const ChunkConst &c : f.k) {
            byte(c.type);
            if (c.type == LUA_TBOOLEAN) byte(int(c.bits));
            if (c.type == LUA_TNUMBER) u32(c.bits);
            if (c.type == LUA_TSTRING) {
                if (c.missing)
                    size(0);
                else
                    str(c.s);
            }
        }
        u32(uint32_t(f.p.size()));
        for (const ChunkFn &n : f.p) fn(n);
        u32(uint32_t(f.up.size()));
        for (auto [instack, idx] : f.up) {
            byte(instack);
            byte(idx);
        }
        str("=hand");
        const int nline = f.nlineinfo < 0 ? int(f.code.size()) : f.nlineinfo;
        u32(uint32_t(nline));
        for (int i = 0; i < nline; i++) u32(1);
        u32(uint32_t(f.locvars.size()));
        for (const std::string &name : f.locvars) {
            if (f.missing_locvar_name)
                size(0);
            else
                str(name);
            u32(uint32_t(f.startpc));
            u32(uint32_t(f.code.size()));
        }
        u32(uint32_t(f.nupnames));
        for (int i = 0; i < f.nupnames; i++) str("u");
    }
};

std::string chunk_of(const ChunkFn &f) {
    ChunkOut o;
    o.b.resize(LUAC_HEADERSIZE);
    luaU_header(reinterpret_cast<lu_byte *>(o.b.data()));
    o.fn(f);
    return o.b;
}

ChunkConst knum(int n) { return {LUA_TNUMBER, uint32_t(n) << 16, {}}; }
uint32_t jump_ins(int op, int a, int sbx) { return CREATE_ABx(op, a, sbx + MAXARG_sBx); }
uint32_t ret_ins() { return CREATE_ABC(OP_RETURN, 0, 1, 0); }

class Undump : public ApiTest {
protected:
    // Loads bytes as a binary chunk under name; the status, with the closure or message left.
    int load(const std::string &bytes, const char *name = "=hostile") {
        return luaL_loadbufferx(L, bytes.data(), bytes.size(), name, "b");
    }
    std::string load_error(const std::string &bytes, const char *name = "=hostile") {
        const int top = lua_gettop(L);
        const int status = load(bytes, name);
        std::string msg = status == LUA_OK ? "loaded" : lua_tostring(L, -1);
        if (status != LUA_OK && status != LUA_ERRSYNTAX) msg = "status " + std::to_string(status) + ": " + msg;
        lua_settop(L, top);
        return msg;
    }
    // The binary chunk of source text (debug information kept unless strip).
    std::string dump_of(const std::string &text, int strip = 0) {
        EXPECT_EQ(luaL_loadbuffer(L, text.data(), text.size(), "=src"), LUA_OK);
        std::string out;
        const lua_Value *f = L->top - 1;
        EXPECT_EQ(luaU_dump(L, clLvalue(f)->p, chunk_append, &out, strip), 0);
        lua_pop(L, 1);
        return out;
    }
    // Runs the function on top protected; its first result as text, or "error: " and the message.
    std::string call_top() {
        const int top = lua_gettop(L) - 1;
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string e = std::string("error: ") + lua_tostring(L, -1);
            lua_settop(L, top);
            return e;
        }
        std::string r = luaL_tolstring(L, -1, nullptr);
        lua_settop(L, top);
        return r;
    }
};

const char *const ROUND_TRIP_PROGRAMS[] = {
    "return 1 + 2 * 3",
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(15)",
    "local t = {} for i = 1, 120 do t[i] = i * 2 end local s = 0 for k, v in next, {5, 6} do s = s + k * v end "
    "for i = 1, #t do s = s + t[i] end return s",
    "local function mk() local n = 0 return function(...) n = n + select('#', ...) return n end end "
    "local c = mk() c(1, 2) return c(nil, nil, nil)",
    "local s = 'a' .. 'b' .. 3 .. 'c' local t = {x = s, [1] = true, 'y'} return t.x .. tostring(t[1])",
    "local function v(...) local a, b = ... return b, ... end return select('#', v(1, 2, 3))",
    "local r = 0 while true do r += 3 if r > 20 then break end end return r \\ 2",
    "local o = {n = 5} function o:get(k) return self.n + k end return o:get(0x0.8)",
    "local fs = {} do local a, b, c = 1, 2, 3 fs[1] = function() a = a + b + c return a end end "
    "for i = 1, 3 do local x = i fs[#fs + 1] = function() x += 1 return x end end "
    "for k, v in next, {4} do for j = v, 1, -2 do fs[#fs + 1] = function() return j * k end end end "
    "local s = 0 for i = 1, #fs do s = s + fs[i]() end return s",
};

} // namespace

// Every program gives the same result from its binary chunk as from its text, stripped or not,
// and dumping what was loaded gives the same bytes back.
TEST_F(Undump, RoundTripsRunAsTheSource) {
    ruma7_register_cart_functions(L);
    ruma7_register_cart_system_functions(L);
    for (const char *text : ROUND_TRIP_PROGRAMS) {
        SCOPED_TRACE(text);
        ASSERT_EQ(luaL_loadbuffer(L, text, std::strlen(text), "=src"), LUA_OK);
        const std::string expected = call_top();
        EXPECT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
        for (int strip = 0; strip <= 1; strip++) {
            const std::string chunk = dump_of(text, strip);
            ASSERT_EQ(load(chunk), LUA_OK) << lua_tostring(L, -1);
            std::string again;
            EXPECT_EQ(lua_dump(L, chunk_append, &again), 0);
            if (strip == 0) {
                EXPECT_EQ(again, chunk);
            }
            EXPECT_EQ(call_top(), expected);
        }
    }
    // Text compilation stays text only; lua_dump refuses what is not a script function.
    const std::string chunk = dump_of("return 1");
    EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a binary chunk (mode is 't')");
    lua_pushcfunction(L, luaB_type);
    std::string none;
    EXPECT_EQ(lua_dump(L, chunk_append, &none), 1);
    EXPECT_TRUE(none.empty());
    lua_settop(L, 0);
}

TEST_F(Undump, HeaderAndChunkNames) {
    lu_byte h[LUAC_HEADERSIZE];
    luaU_header(h);
    const std::string header(reinterpret_cast<char *>(h), LUAC_HEADERSIZE);
    EXPECT_EQ(header.substr(0, 12), std::string("\x1bLua\x52\x00\x01\x04", 8) + char(sizeof(size_t)) + "\x04\x04\x01");
    EXPECT_EQ(header.substr(12), "\x19\x93\r\n\x1a\n");
    const std::string body = chunk_of(ChunkFn{}).substr(LUAC_HEADERSIZE);
    auto with = [&](int offset, int byte) {
        std::string c = header + body;
        c[size_t(offset)] = char(byte);
        return c;
    };
    const struct {
        std::string bytes;
        const char *name;
        const char *msg;
    } cases[] = {
        {with(1, 'l'), "=x", "x: not a precompiled chunk"},
        {with(4, 0x51), "=x", "x: version mismatch in precompiled chunk"},
        {with(5, 1), "@file.luac", "file.luac: version mismatch in precompiled chunk"},
        {with(8, sizeof(size_t) == 8 ? 4 : 8), "=x", "x: incompatible precompiled chunk"}, // the other build
        {with(11, 0), "=x", "x: incompatible precompiled chunk"},
        {with(15, 0x0D), "=x", "x: corrupted precompiled chunk"}, // only the tail
        {"\x1b", "=x", "x: truncated precompiled chunk"},
        {"\x1b", "\x1bname", "binary string: truncated precompiled chunk"},
        {"\x1b", "plain", "plain: truncated precompiled chunk"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(c.bytes, c.name), c.msg);
    EXPECT_EQ(load_error(header + body), "loaded");
}

// Constants load as their 16.16 bytes; a string length of 1 is the empty string, 0 no string.
TEST_F(Undump, ConstantsAndMissingStrings) {
    ChunkFn f;
    f.maxstacksize = 3;
    f.k = {{LUA_TNUMBER, 0x00010000u, {}}, {LUA_TSTRING, 0, ""}, {LUA_TBOOLEAN, 7, {}}, {9, 0, {}}};
    f.code = {CREATE_ABx(OP_LOADK, 0, 0), CREATE_ABx(OP_LOADK, 1, 1), CREATE_ABx(OP_LOADK, 2, 2),
              CREATE_ABC(OP_RETURN, 0, 4, 0)};
    f.locvars = {"a"};
    ASSERT_EQ(load(chunk_of(f)), LUA_OK) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 3, 0), LUA_OK);
    EXPECT_EQ(lua_tonumber(L, 1), 0x10000);
    EXPECT_EQ(lua_type(L, 2), LUA_TSTRING);
    EXPECT_EQ(lua_rawlen(L, 2), 0u);
    EXPECT_TRUE(lua_toboolean(L, 3));
    lua_settop(L, 0);
    f.k[3] = {LUA_TNUMBER, 1, {}}; // an unknown type byte stays nil and reads no value
    f.k.push_back({9, 0, {}});
    f.code[0] = CREATE_ABx(OP_LOADK, 0, 4);
    ASSERT_EQ(load(chunk_of(f)), LUA_OK) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
}

// Each hand-made chunk would reach outside its function's registers, constants, upvalues,
// nested functions or code if it ran, or break what the interpreter takes on trust (a pair's
// second instruction reached alone, an open top where none was left, a loop step whose numbers
// are not its own): the loader refuses it.
TEST_F(Undump, HostileChunksAreRefused) {
    const auto body = [](std::vector<uint32_t> code) {
        ChunkFn f;
        f.code = std::move(code);
        return f;
    };
    ChunkFn with_k = body({CREATE_ABx(OP_LOADK, 0, 1), ret_ins()});
    with_k.k = {knum(1)};
    ChunkFn rk = body({CREATE_ABC(OP_ADD, 0, RKASK(0), RKASK(3)), ret_ins()});
    rk.k = {knum(1)};
    ChunkFn nested_reg = body({CREATE_ABx(OP_CLOSURE, 0, 0), ret_ins()});
    nested_reg.p = {ChunkFn{}};
    nested_reg.p[0].up = {{1, 2}}; // register 2 of a parent with 2 registers
    ChunkFn nested_up = nested_reg;
    nested_up.p[0].up = {{0, 1}}; // upvalue 1 of a parent with one upvalue
    ChunkFn nested_code = nested_reg;
    nested_code.p[0].up = {{1, 0}};
    nested_code.p[0].code = {CREATE_ABC(OP_MOVE, 0, 7, 0), ret_ins()};
    ChunkFn params = ChunkFn{};
    params.numparams = 3;
    ChunkFn lines = ChunkFn{};
    lines.nlineinfo = 3;
    ChunkFn upnames = ChunkFn{};
    upnames.nupnames = 2;
    ChunkFn locname = ChunkFn{};
    locname.locvars = {"x"};
    locname.missing_locvar_name = true;
    ChunkFn locpc = ChunkFn{};
    locpc.locvars = {"x"};
    locpc.startpc = -1;
    ChunkFn kmissing = ChunkFn{};
    kmissing.k = {{LUA_TSTRING, 0, {}, true}};
    ChunkFn not_vararg = body({CREATE_ABC(OP_VARARG, 0, 2, 0), ret_ins()});
    not_vararg.is_vararg = 0;
    ChunkFn tfor = body({CREATE_ABC(OP_TFORCALL, 0, 0, 1), ret_ins()});
    tfor.maxstacksize = 8;
    ChunkFn tfor_none = body({jump_ins(OP_JMP, 0, 0), CREATE_ABC(OP_TFORCALL, 0, 0, 0), jump_ins(OP_TFORLOOP, 2, -2),
                              ret_ins()});
    tfor_none.maxstacksize = 8;
    ChunkFn tfor_other = tfor_none;
    tfor_other.code[1] = CREATE_ABC(OP_TFORCALL, 0, 0, 1);
    tfor_other.code[2] = jump_ins(OP_TFORLOOP, 1, -2);
    ChunkFn tfor_alone = tfor_other;
    tfor_alone.code[1] = CREATE_ABC(OP_MOVE, 0, 1, 0);
    ChunkFn into_tfor = tfor_other;
    into_tfor.code[2] = jump_ins(OP_TFORLOOP, 2, -2);
    into_tfor.code[0] = jump_ins(OP_JMP, 0, 1);
    ChunkFn into_kx = body({jump_ins(OP_JMP, 0, 1), CREATE_ABx(OP_LOADKX, 0, 0), CREATE_Ax(OP_EXTRAARG, 0), ret_ins()});
    into_kx.k = {knum(1)};
    ChunkFn loops = body({jump_ins(OP_FORPREP, 0, 0), jump_ins(OP_FORLOOP, 0, -1), ret_ins()});
    loops.maxstacksize = 4;
    ChunkFn loop_entered = loops; // the step reached without its FORPREP
    loop_entered.code = {jump_ins(OP_JMP, 0, 0), jump_ins(OP_FORLOOP, 0, -1), ret_ins()};
    ChunkFn loop_written = loops; // the body overwrites the limit
    loop_written.code = {jump_ins(OP_FORPREP, 0, 1), CREATE_ABC(OP_LOADNIL, 1, 0, 0), jump_ins(OP_FORLOOP, 0, -2), ret_ins()};
    ChunkFn loop_shared = loops; // a closure made before the loop can change its step
    loop_shared.code = {CREATE_ABx(OP_CLOSURE, 3, 0), jump_ins(OP_FORPREP, 0, 0), jump_ins(OP_FORLOOP, 0, -1), ret_ins()};
    loop_shared.p = {ChunkFn{}};
    loop_shared.p[0].up = {{1, 2}};
    ChunkFn loop_shared_inside = loop_shared; // ... or one made in its body
    loop_shared_inside.code = {jump_ins(OP_FORPREP, 0, 1), CREATE_ABx(OP_CLOSURE, 3, 0), jump_ins(OP_FORLOOP, 0, -2),
                               ret_ins()};
    // A called function's frame starts above a generic loop's call base, or above the values a
    // concatenation joins (its metamethod): a loop whose numbers stand there loses them.
    ChunkFn loop_under_tfor = loops;
    loop_under_tfor.maxstacksize = 11;
    loop_under_tfor.code = {jump_ins(OP_FORPREP, 7, 2), CREATE_ABC(OP_TFORCALL, 0, 0, 1), jump_ins(OP_TFORLOOP, 2, 0),
                            jump_ins(OP_FORLOOP, 7, -3), ret_ins()};
    ChunkFn loop_under_concat = loops;
    loop_under_concat.maxstacksize = 8;
    loop_under_concat.code = {jump_ins(OP_FORPREP, 4, 1), CREATE_ABC(OP_CONCAT, 0, 1, 2), jump_ins(OP_FORLOOP, 4, -2),
                              ret_ins()};
    ChunkFn negline = ChunkFn{};
    negline.linedefined = -1;
    ChunkFn deep = ChunkFn{};
    for (int i = 0; i < 250; i++) { // deeper than the compiler nests functions
        ChunkFn outer = body({CREATE_ABx(OP_CLOSURE, 0, 0), ret_ins()});
        outer.p = {deep};
        outer.p[0].up = {};
        deep = outer;
    }
    const struct {
        const char *what;
        ChunkFn f;
    } cases[] = {
        {"register A", body({CREATE_ABC(OP_MOVE, 2, 0, 0), ret_ins()})},
        {"register B", body({CREATE_ABC(OP_MOVE, 0, 2, 0), ret_ins()})},
        {"register C", body({CREATE_ABC(OP_GETTABLE, 0, 1, 5), ret_ins()})},
        {"register range of LOADNIL", body({CREATE_ABC(OP_LOADNIL, 1, 1, 0), ret_ins()})},
        {"register of SELF", body({CREATE_ABC(OP_SELF, 1, 0, 0), ret_ins()})},
        {"call arguments", body({CREATE_ABC(OP_CALL, 0, 3, 1), ret_ins()})},
        {"call results", body({CREATE_ABC(OP_CALL, 0, 1, 4), ret_ins()})},
        {"return values", body({CREATE_ABC(OP_RETURN, 1, 3, 0)})},
        {"for-loop registers", body({jump_ins(OP_FORPREP, 0, 0), jump_ins(OP_FORLOOP, 0, -1), ret_ins()})},
        {"concat range", body({CREATE_ABC(OP_CONCAT, 0, 1, 0), ret_ins()})},
        {"constant", with_k},
        {"RK constant", rk},
        {"upvalue", body({CREATE_ABC(OP_GETUPVAL, 0, 1, 0), ret_ins()})},
        {"table upvalue", body({CREATE_ABC(OP_SETTABUP, 3, RKASK(0), 0), ret_ins()})},
        {"nested function", body({CREATE_ABx(OP_CLOSURE, 0, 0), ret_ins()})},
        {"nested register upvalue", nested_reg},
        {"nested upvalue of upvalue", nested_up},
        {"nested function's code", nested_code},
        {"jump past the end", body({jump_ins(OP_JMP, 0, 1), ret_ins()})},
        {"jump before the start", body({jump_ins(OP_JMP, 0, -2), ret_ins()})},
        {"for-loop jump", body({jump_ins(OP_TFORLOOP, 0, 5), ret_ins()})},
        {"close above the frame", body({jump_ins(OP_JMP, 3, 0), ret_ins()})},
        {"falls off the end", body({CREATE_ABC(OP_MOVE, 0, 1, 0)})},
        {"empty code", body({})},
        {"test without its jump", body({CREATE_ABC(OP_EQ, 0, 0, 1), CREATE_ABC(OP_MOVE, 0, 1, 0), ret_ins()})},
        {"skip past the end", body({CREATE_ABC(OP_LOADBOOL, 0, 1, 1), ret_ins()})},
        {"generic call without its loop", tfor},
        {"LOADKX without its argument", body({CREATE_ABx(OP_LOADKX, 0, 0), ret_ins()})},
        {"open results left unused", body({CREATE_ABC(OP_CALL, 0, 1, 0), CREATE_ABC(OP_MOVE, 0, 1, 0), ret_ins()})},
        {"open results below the user", body({CREATE_ABC(OP_VARARG, 0, 0, 0), CREATE_ABC(OP_RETURN, 1, 0, 0)})},
        {"extra arguments outside a vararg function", not_vararg},
        {"no such opcode", body({uint32_t(NUM_OPCODES), ret_ins()})},
        {"parameters above the registers", params},
        {"line information of another size", lines},
        {"names of missing upvalues", upnames},
        {"local without a name", locname},
        {"negative local range", locpc},
        {"missing string constant", kmissing},
        {"negative line", negline},
        {"nesting too deep", deep},
        {"generic call without results", tfor_none},
        {"generic loop of another call", tfor_other},
        {"generic loop without its call", tfor_alone},
        {"jump into a generic call and its loop", into_tfor},
        {"jump onto an extra argument", into_kx},
        {"extra argument after nothing", body({CREATE_ABC(OP_MOVE, 0, 1, 0), CREATE_Ax(OP_EXTRAARG, 0), ret_ins()})},
        {"list batch 0", body({CREATE_ABC(OP_NEWTABLE, 0, 0, 0), CREATE_ABC(OP_SETLIST, 0, 1, 0),
                               CREATE_Ax(OP_EXTRAARG, 0), ret_ins()})},
        {"jump onto a test's jump", body({jump_ins(OP_JMP, 0, 1), CREATE_ABC(OP_TEST, 0, 0, 0), jump_ins(OP_JMP, 0, 0),
                                          ret_ins()})},
        {"open top at the start", body({CREATE_ABC(OP_RETURN, 0, 0, 0)})},
        {"open top after a jump", body({jump_ins(OP_JMP, 0, 0), CREATE_ABC(OP_CALL, 0, 0, 1), ret_ins()})},
        {"open top after a skip", body({CREATE_ABC(OP_LOADBOOL, 0, 0, 1), CREATE_ABC(OP_CALL, 0, 1, 0),
                                        CREATE_ABC(OP_RETURN, 0, 0, 0)})},
        {"tail call without its return", body({CREATE_ABC(OP_TAILCALL, 0, 1, 0), ret_ins()})},
        {"tail call into another call", body({CREATE_ABC(OP_TAILCALL, 1, 1, 0), CREATE_ABC(OP_CALL, 0, 0, 1), ret_ins()})},
        {"loop step without its start", loop_entered},
        {"loop numbers overwritten", loop_written},
        {"loop numbers in reach of an earlier closure", loop_shared},
        {"loop numbers in reach of a closure of the body", loop_shared_inside},
        {"loop numbers where a generic loop's callee runs", loop_under_tfor},
        {"loop numbers where a concatenation's metamethod runs", loop_under_concat},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(chunk_of(c.f)), "hostile: corrupted precompiled chunk") << c.what;
    // Counts that are negative or beyond what an instruction can address.
    std::string neg = chunk_of(ChunkFn{});
    const size_t ncode_at = LUAC_HEADERSIZE + 11;
    neg[ncode_at + 3] = char(0x80);
    EXPECT_EQ(load_error(neg), "hostile: corrupted precompiled chunk");
}

// The forms the checker relies on, made by hand, load and run: the smallest loop, a loop after a
// closure whose upvalue is closed first, and a tail call's open results.
TEST_F(Undump, HandMadeLoopsAndOpenResultsLoad) {
    ChunkFn count;
    count.maxstacksize = 5;
    count.k = {knum(1), knum(4)};
    count.code = {CREATE_ABx(OP_LOADK, 0, 0), CREATE_ABx(OP_LOADK, 1, 1), CREATE_ABx(OP_LOADK, 2, 0),
                  CREATE_ABx(OP_LOADK, 4, 0), jump_ins(OP_FORPREP, 0, 1), CREATE_ABC(OP_ADD, 4, 4, RKASK(0)),
                  jump_ins(OP_FORLOOP, 0, -2), CREATE_ABC(OP_RETURN, 4, 2, 0)};
    ChunkFn closed = count; // register 2 captured, then closed before the loop starts
    closed.code.insert(closed.code.begin(), {CREATE_ABx(OP_CLOSURE, 0, 0), jump_ins(OP_JMP, 1, 0)});
    closed.p = {ChunkFn{}};
    closed.p[0].up = {{1, 2}};
    ChunkFn no_values = count; // an instruction with an empty range writes none of them
    no_values.code[4] = jump_ins(OP_FORPREP, 0, 2);
    no_values.code.insert(no_values.code.begin() + 5, CREATE_ABC(OP_VARARG, 2, 1, 0));
    no_values.code[7] = jump_ins(OP_FORLOOP, 0, -3);
    ChunkFn tail; // return select('#', 1, 2), through the native function's open results
    tail.maxstacksize = 4;
    tail.k = {{LUA_TSTRING, 0, "select"}, {LUA_TSTRING, 0, "#"}, knum(1), knum(2)};
    tail.code = {CREATE_ABC(OP_GETTABUP, 0, 0, RKASK(0)), CREATE_ABx(OP_LOADK, 1, 1), CREATE_ABx(OP_LOADK, 2, 2),
                 CREATE_ABx(OP_LOADK, 3, 3), CREATE_ABC(OP_TAILCALL, 0, 4, 0), CREATE_ABC(OP_RETURN, 0, 0, 0),
                 ret_ins()};
    ruma7_register_cart_functions(L);
    const struct {
        const char *what;
        ChunkFn f;
        const char *result;
    } cases[] = {{"loop", count, "5"}, {"loop after a closed upvalue", closed, "5"},
                 {"loop with an empty range", no_values, "5"}, {"tail call", tail, "2"}};
    for (const auto &c : cases) {
        ASSERT_EQ(load(chunk_of(c.f)), LUA_OK) << c.what << ": " << lua_tostring(L, -1);
        EXPECT_EQ(call_top(), c.result) << c.what;
    }
}

// The fuzzer's finding: a compiled chunk whose one generic loop asks its call for no results
// (a single bit of the loop's C) stopped at the pairs loop's step; it is refused at load now.
TEST_F(Undump, FuzzFindingsAreRefused) {
    const std::string dir = std::string(RUMA7_SOURCE_DIR) + "/tests/fuzz/corpus/undump/";
    auto read = [&](const char *name) {
        std::ifstream in(dir + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string clean = read("iteration.luac"), finding = read("iteration_no_loop_values.luac");
    ASSERT_EQ(clean.size(), 4403u);
    ASSERT_EQ(finding.size(), clean.size());
    EXPECT_EQ(load_error(clean), "loaded");
    EXPECT_EQ(load_error(finding), "hostile: corrupted precompiled chunk");
}

// A list stored into a register that holds no table is a runtime error, not a wild write.
TEST_F(Undump, ListIntoANonTableIsAnError) {
    ChunkFn f;
    f.maxstacksize = 3;
    f.k = {knum(4)};
    f.code = {CREATE_ABx(OP_LOADK, 0, 0), CREATE_ABx(OP_LOADK, 1, 0), CREATE_ABC(OP_SETLIST, 0, 1, 1), ret_ins()};
    ASSERT_EQ(load(chunk_of(f)), LUA_OK) << lua_tostring(L, -1);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("attempt to index a number value"), std::string::npos)
        << lua_tostring(L, -1);
    lua_settop(L, 0);
}

// Every proper prefix of a real chunk is refused as truncated, whatever byte it ends at.
TEST_F(Undump, EveryTruncationIsRefused) {
    const std::string chunk = dump_of("local t = {1, 'two', false, x = 3.5}\n"
                                      "local function f(a, ...) local b = a return function() return b, t end end\n"
                                      "return f(1)");
    ASSERT_EQ(load_error(chunk), "loaded");
    for (size_t n = 1; n < chunk.size(); n++) {
        const std::string msg = load_error(chunk.substr(0, n));
        ASSERT_EQ(msg, "hostile: truncated precompiled chunk") << n;
    }
}
