// The native function interface: indexes, conversions, pushes, tables, calls, loading, the
// collector's controls, fast native functions and upvalues.
#include <string>
#include <vector>

#include "api_fixture.h"
#include "script/api.h"
#include "script/gc.h"
#include "script/table.h"

namespace {

// Numbers here are signed 16.16 fixed point: F(3) is 0x30000, and a raw constant such as 0x18000
// stands for 1.5. Expected values compared with lua_tonumber need this scale, while lua_tointeger
// gives plain integers.
constexpr fix16 F(int n) { return ruma7_int2num(n); }

// The value tags of the slot at idx.
int tag_at(lua_State *L, int idx) { return rttype(index2addr(L, idx)); }

// The stack as text, bottom to top (numbers as their integer part).
std::string stack_text(lua_State *L) {
    std::string out;
    for (int i = 1; i <= lua_gettop(L); i++) {
        if (i > 1) out += ' ';
        if (lua_type(L, i) == LUA_TNUMBER)
            out += std::to_string(lua_tointeger(L, i));
        else if (lua_type(L, i) == LUA_TSTRING)
            out += lua_tostring(L, i);
        else
            out += lua_typename(L, lua_type(L, i));
    }
    return out;
}

using Api = ApiTest;

TEST_F(Api, StackManipulation) {
    for (int i = 1; i <= 5; i++) lua_pushinteger(L, i);
    EXPECT_EQ(lua_gettop(L), 5);
    EXPECT_EQ(lua_absindex(L, -1), 5);
    EXPECT_EQ(lua_absindex(L, 2), 2);
    EXPECT_EQ(lua_absindex(L, LUA_REGISTRYINDEX), LUA_REGISTRYINDEX);

    // Each case works on the stack left by the one before, so the order of the table matters and a
    // new row changes what the later rows see.
    struct Case {
        void (*op)(lua_State *);
        const char *after;
    };
    // Starting from 1 2 3 4 5, the insert moves the top value 5 to slot 2, and the replace pops 4
    // into slot 1. With six slots in use, lua_settop(-3) means a new top of 6 - 3 + 1 = 4, which
    // drops the two nils.
    const Case cases[] = {
        {[](lua_State *S) { lua_insert(S, 2); }, "1 5 2 3 4"},
        {[](lua_State *S) { lua_remove(S, 1); }, "5 2 3 4"},
        {[](lua_State *S) { lua_replace(S, 1); }, "4 2 3"},
        {[](lua_State *S) { lua_copy(S, 1, -1); }, "4 2 4"},
        {[](lua_State *S) { lua_pushvalue(S, 2); }, "4 2 4 2"},
        {[](lua_State *S) { lua_settop(S, 6); }, "4 2 4 2 nil nil"},
        {[](lua_State *S) { lua_settop(S, -3); }, "4 2 4 2"},
        {[](lua_State *S) { lua_pop(S, 3); }, "4"},
        {[](lua_State *S) { lua_settop(S, 0); }, ""},
    };
    for (const Case &c : cases) {
        c.op(L);
        EXPECT_EQ(stack_text(L), c.after);
    }
}

TEST_F(Api, IndexesBeyondTheTopAreNone) {
    lua_pushinteger(L, 1);
    // Slot 2 is just above the top and slot 100 far above it; both read as none, which is distinct
    // from nil.
    EXPECT_EQ(lua_type(L, 2), LUA_TNONE);
    EXPECT_EQ(lua_type(L, 100), LUA_TNONE);
    EXPECT_STREQ(lua_typename(L, LUA_TNONE), "no value");
    EXPECT_EQ(lua_toboolean(L, 2), 0);
    EXPECT_EQ(lua_tostring(L, 2), nullptr);
    // Starts at 1 so that the later check proves the failed conversion really wrote 0.
    int isnum = 1;
    EXPECT_EQ(lua_tonumberx(L, 2, &isnum), 0);
    EXPECT_EQ(isnum, 0);
    // Upvalue indexes outside any native closure are none as well.
    EXPECT_EQ(lua_type(L, lua_upvalueindex(1)), LUA_TNONE);
    EXPECT_EQ(lua_type(L, LUA_REGISTRYINDEX), LUA_TTABLE);
}

TEST_F(Api, TypeNames) {
    const char *names[] = {"no value", "nil",   "boolean",  "userdata", "number",
                           "string",   "table", "function", "userdata", "thread"};
    // LUA_TNONE is -1, hence the shift by one into the array. The name userdata appears twice
    // because light (2) and full (7) userdata are separate types with the same name.
    for (int t = -1; t <= 8; t++) EXPECT_STREQ(lua_typename(L, t), names[t + 1]);
}

// Conversion to an integer rounds towards minus infinity instead of cutting the fraction off, so
// -0.5 gives -1 and -33.6 gives -34.
TEST_F(Api, NumberConversions) {
    struct Case {
        fix16 pushed;
        lua_Integer integer;
    };
    const Case cases[] = {
        {-0x8000, -1},                 // -0.5
        {0x1FD70, 1},                  // 1.99
        {0x7FFFFD70, 32767},           // 32767.99
        {0x2E666, 2},                  // 2.9
        {-0x219999, -34},              // -33.6
        {fix16(0x80000000u), -32768},
    };
    for (const Case &c : cases) {
        lua_pushnumber(L, c.pushed);
        int isnum = 0;
        EXPECT_EQ(lua_tointegerx(L, -1, &isnum), c.integer) << c.pushed;
        EXPECT_EQ(isnum, 1);
        // For negative values the unsigned result is the same floor value wrapped modulo the
        // unsigned range, which is what the cast computes.
        EXPECT_EQ(lua_tounsignedx(L, -1, nullptr), lua_Unsigned(c.integer));
        lua_pop(L, 1);
    }
    // Integers keep their low 16 bits.
    const std::pair<lua_Integer, fix16> ints[] = {{32768, fix16(0x80000000u)}, {65536, 0}, {-1, -0x10000}, {5, 0x50000}};
    // 32768 lands on the sign bit and reads back as -32768, while 65536 has nothing left in its
    // low 16 bits and becomes 0.
    for (auto [n, v] : ints) {
        lua_pushinteger(L, n);
        EXPECT_EQ(lua_tonumber(L, -1), v) << n;
        lua_pop(L, 1);
    }
    // A number pushed with lua_pushnumber is already fixed point and keeps its fraction.
    lua_pushnumber(L, 0x18000);
    EXPECT_EQ(lua_tonumber(L, -1), 0x18000);
}

// Hexadecimal text and surrounding spaces are accepted, but trailing characters, as in 5x, make
// the whole text fail. A failed conversion gives 0, so only isnum tells it apart from a real zero.
TEST_F(Api, StringToNumber) {
    struct Case {
        const char *text;
        fix16 value;
        int isnum;
    };
    const Case cases[] = {
        {"0x10", 0x100000, 1}, {" 12 ", F(12), 1}, {"1.5", 0x18000, 1},
        {"abc", 0, 0},         {"", 0, 0},         {"5x", 0, 0},
    };
    for (const Case &c : cases) {
        lua_pushstring(L, c.text);
        // -1 is neither valid answer, so the check below cannot pass on an untouched variable.
        int isnum = -1;
        EXPECT_EQ(lua_tonumberx(L, -1, &isnum), c.value) << c.text;
        EXPECT_EQ(isnum, c.isnum) << c.text;
        EXPECT_EQ(lua_isnumber(L, -1), c.isnum) << c.text;
        // This variant takes a slot pointer instead of an index and has no success flag. The last
        // pushed value sits at L->top - 1, because top points at the first free slot.
        EXPECT_EQ(lua_tonumber_from_tvalue(L->top - 1), c.value) << c.text;
        lua_pop(L, 1);
    }
    // A boolean is not converted, not even true to 1.
    lua_pushboolean(L, 1);
    int isnum = -1;
    EXPECT_EQ(lua_tonumberx(L, -1, &isnum), 0);
    EXPECT_EQ(isnum, 0);
    EXPECT_EQ(lua_tonumber_from_tvalue(L->top - 1), 0);
}

TEST_F(Api, ToStringConvertsNumberSlotInPlace) {
    lua_pushnumber(L, 0x18000);
    EXPECT_TRUE(lua_isstring(L, -1));
    size_t len = 0;
    EXPECT_STREQ(lua_tolstring(L, -1, &len), "1.5");
    EXPECT_EQ(len, 3u);
    // The slot now holds the string, so code that still needs the number must read it first or
    // convert a copy.
    EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
    lua_pushboolean(L, 0);
    // A wrong length beforehand shows that a failed conversion also resets len to 0.
    len = 99;
    EXPECT_EQ(lua_tolstring(L, -1, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(lua_isstring(L, -1));
}

// The low four bits of a tag hold the basic type and the next two the variant. A function is 6, so
// a light native function is 6 + 16 = 22, a fast one 6 + 48 = 54, and a native closure 6 + 32 + 64
// = 102, where 64 marks a collectable object.
TEST_F(Api, PushedValueTags) {
    auto fn = [](lua_State *) { return 0; };
    lua_pushcclosure(L, fn, 0);
    EXPECT_EQ(tag_at(L, -1), 22);
    // LUA_FASTCALL goes in the place of the upvalue count and pops nothing from the stack.
    lua_pushcclosure(L, fn, LUA_FASTCALL);
    EXPECT_EQ(tag_at(L, -1), 54);
    EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);
    EXPECT_TRUE(lua_iscfunction(L, -1));
    EXPECT_EQ(lua_tocfunction(L, -1), static_cast<lua_CFunction>(fn));
    EXPECT_NE(lua_topointer(L, -1), nullptr);
    lua_pushinteger(L, 7);
    lua_pushinteger(L, 8);
    lua_pushcclosure(L, fn, 2);
    EXPECT_EQ(tag_at(L, -1), 102);
    EXPECT_EQ(lua_gettop(L), 3); // the upvalues were popped
    // Upvalue 1 is the deeper one.
    EXPECT_STREQ(lua_getupvalue(L, -1, 1), "");
    // 7 was pushed before 8, so it is upvalue 1. The empty string returned above means found but
    // unnamed, as native upvalues have no names; NULL means not found.
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    lua_pop(L, 1);
    EXPECT_STREQ(lua_getupvalue(L, -1, 2), "");
    EXPECT_EQ(lua_tointeger(L, -1), 8);
    lua_pop(L, 1);
    // Out of range: NULL and nothing pushed.
    const int top = lua_gettop(L);
    EXPECT_EQ(lua_getupvalue(L, -1, 0), nullptr);
    EXPECT_EQ(lua_getupvalue(L, -1, 3), nullptr);
    EXPECT_EQ(lua_getupvalue(L, 1, 1), nullptr); // a light function has none
    EXPECT_EQ(lua_gettop(L), top);
    // Collectable objects carry bit 0x40.
    lua_newtable(L);
    // Table is type 5, so 5 + 64 = 69; full userdata gives 7 + 64 = 71 and a thread 8 + 64 = 72.
    EXPECT_EQ(tag_at(L, -1), 69);
    lua_newuserdata(L, 4);
    EXPECT_EQ(tag_at(L, -1), 71);
    lua_pushthread(L);
    EXPECT_EQ(tag_at(L, -1), 72);
    EXPECT_EQ(lua_tothread(L, -1), L);
}

TEST_F(Api, PushFormatted) {
    // The %d option reads a fixed-point argument, which is why 12 is passed as F(12).
    EXPECT_STREQ(lua_pushfstring(L, "%d|%f|%s|%c|%%", F(12), 0x18000, "x", 'y'), "12|1.5|x|y|%");
    EXPECT_STREQ(lua_pushfstring(L, "%s", static_cast<const char *>(nullptr)), "(null)");
    const std::string p = lua_pushfstring(L, "%p", reinterpret_cast<void *>(0xabc0));
    EXPECT_EQ(p, "0xabc0");
    // A null pointer is pushed as nil, so the stack still grows by one slot.
    EXPECT_EQ(lua_pushstring(L, nullptr), nullptr);
    EXPECT_EQ(lua_type(L, -1), LUA_TNIL);
    // An unknown option raises an error, so the call runs protected and the message is then read
    // from the top of the stack.
    const int status = run_protected(L, [&] { lua_pushfstring(L, "%q"); });
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "invalid option '%q' to 'lua_pushfstring'");
}

TEST_F(Api, RawIntegerKeys) {
    // Room for two array slots is reserved, so keys 1 and 2 go to the array part and keys 0, -3
    // and 5 to the hash part.
    lua_createtable(L, 2, 0);
    for (int n : {1, 2, 0, -3, 5}) {
        // lua_rawseti pops this value, so the table stays at index 1 throughout.
        lua_pushinteger(L, n * 10);
        lua_rawseti(L, 1, n);
    }
    Table *t = hvalue(index2addr(L, 1));
    // Storing key 5 did not enlarge the array part.
    EXPECT_EQ(t->sizearray, 2);
    // Keys 0 and -3 live in the hash part as the numbers n << 16.
    lua_Value k;
    setnvalue(&k, F(-3));
    // The value stored under -3 is -3 * 10, in fixed point F(-30). A lookup with the unshifted
    // integer -3 as the raw number would search for a different key.
    EXPECT_EQ(nvalue(luaH_get(t, &k)), F(-30));
    for (int n : {1, 2, 0, -3, 5}) {
        lua_rawgeti(L, 1, n);
        EXPECT_EQ(lua_tointeger(L, -1), n * 10);
        lua_pop(L, 1);
    }
    lua_rawgeti(L, 1, 4);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    // The length is a border: t[2] is set and t[3] is nil, so the value at key 5 does not count.
    EXPECT_EQ(lua_rawlen(L, 1), 2u);
    // Pointer keys.
    static int anchor;
    lua_pushstring(L, "p");
    lua_rawsetp(L, 1, &anchor);
    lua_rawgetp(L, 1, &anchor);
    EXPECT_STREQ(lua_tostring(L, -1), "p");
}

// The string key is stored first but reported last, since traversal walks the array part before
// the hash part.
TEST_F(Api, NextReportsArrayPartFirst) {
    lua_newtable(L);
    lua_pushstring(L, "v");
    lua_setfield(L, 1, "x");
    lua_pushinteger(L, 10);
    lua_rawseti(L, 1, 1);
    lua_pushinteger(L, 20);
    lua_rawseti(L, 1, 2);
    std::vector<std::string> keys;
    lua_pushnil(L);
    // Each round lua_next pops the old key and pushes the next key and its value. Popping just the
    // value leaves the key for the next round, and at the end the key is popped with nothing
    // pushed.
    while (lua_next(L, 1)) {
        // Only string keys may go through lua_tostring here. On a number key it would change the
        // slot to a string, and the following lua_next would look for a key the table does not
        // have.
        if (lua_type(L, -2) == LUA_TNUMBER)
            keys.push_back(std::to_string(lua_tonumber(L, -2)));
        else
            keys.push_back(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    EXPECT_EQ(lua_gettop(L), 1);
    // Number keys appear as raw fixed point: 1 is 65536 and 2 is 131072.
    EXPECT_EQ(keys, (std::vector<std::string>{"65536", "131072", "x"}));
    // A key that is not in the table.
    lua_pushstring(L, "absent");
    EXPECT_EQ(run_protected(L, [&] { lua_next(L, 1); }), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "invalid key to 'next'");
}

TEST_F(Api, RawEqualCompareAndLength) {
    lua_pushstring(L, "abc");
    lua_pushstring(L, "abc");
    lua_pushinteger(L, 3);
    lua_pushstring(L, "3");
    EXPECT_TRUE(lua_rawequal(L, 1, 2));
    EXPECT_FALSE(lua_rawequal(L, 3, 4)); // no coercion
    // Index 9 is above the top, and comparing with none is false rather than an error.
    EXPECT_FALSE(lua_rawequal(L, 1, 9)); // none
    EXPECT_TRUE(lua_compare(L, 1, 2, LUA_OPEQ));
    EXPECT_FALSE(lua_compare(L, 3, 4, LUA_OPEQ));
    EXPECT_FALSE(lua_compare(L, 1, 9, LUA_OPEQ));
    EXPECT_FALSE(lua_compare(L, 1, 2, 7)); // unknown operation
    lua_pushnumber(L, -0x8000);
    // Slot 5 holds -0.5, whose raw value has the high bit set; an unsigned comparison would put it
    // above 3.
    EXPECT_TRUE(lua_compare(L, 5, 3, LUA_OPLT)); // signed 16.16
    EXPECT_TRUE(lua_compare(L, 3, 3, LUA_OPLE));
    EXPECT_EQ(lua_rawlen(L, 1), 3u);
    EXPECT_EQ(lua_rawlen(L, 3), 0u);
    // Unlike lua_rawlen, which returns a size, lua_len pushes the length as a number on the stack,
    // so it reads back as F(3).
    lua_len(L, 1);
    EXPECT_EQ(lua_tonumber(L, -1), F(3));
    // Equality between different types is plainly false, but ordering them raises an error and
    // needs the protected call.
    EXPECT_EQ(run_protected(L, [&] { lua_compare(L, 3, 4, LUA_OPLT); }), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to compare number with string");
}

TEST_F(Api, Arithmetic) {
    struct Case {
        int op;
        fix16 a, b, result;
    };
    // Sums wrap around: 32767 + 1 becomes -32768. Integer division rounds down, so -7 by 2 is -3.5
    // and then -4. The bitwise case gives 6 & 3 = 2.
    const Case cases[] = {
        {LUA_OPADD, F(32767), F(1), F(-32768)},
        {LUA_OPSUB, F(1), F(3), F(-2)},
        {LUA_OPMUL, 0x18000, F(2), F(3)},
        {LUA_OPIDIV, F(-7), F(2), F(-4)},
        {LUA_OPBAND, F(6), F(3), F(2)},
    };
    for (const Case &c : cases) {
        lua_pushnumber(L, c.a);
        lua_pushnumber(L, c.b);
        lua_arith(L, c.op);
        // Two operands were popped and one result pushed.
        EXPECT_EQ(lua_gettop(L), 1);
        EXPECT_EQ(lua_tonumber(L, -1), c.result) << c.op;
        lua_pop(L, 1);
    }
    // Negation takes one operand; numeric strings convert.
    lua_pushnumber(L, F(5));
    lua_arith(L, LUA_OPUNM);
    EXPECT_EQ(lua_tonumber(L, -1), F(-5));
    // The -5 from the negation is still on the stack as the left operand, so the sum is -5 + 10 =
    // 5.
    lua_pushstring(L, "10");
    lua_arith(L, LUA_OPADD);
    EXPECT_EQ(lua_tonumber(L, -1), F(5));
    EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(Api, ConcatCounts) {
    // Concatenating zero values pushes an empty string, and concatenating one value leaves the
    // stack as it is. The string from this call stays in slot 1, which is why the later counts are
    // 2.
    lua_concat(L, 0);
    EXPECT_STREQ(lua_tostring(L, -1), "");
    lua_pushstring(L, "a");
    lua_concat(L, 1);
    EXPECT_EQ(lua_gettop(L), 2);
    lua_pushnumber(L, 0x18000);
    lua_pushstring(L, "b");
    lua_concat(L, 3);
    EXPECT_EQ(lua_gettop(L), 2);
    EXPECT_STREQ(lua_tostring(L, -1), "a1.5b");
}

TEST_F(Api, MetatablesPerValueAndPerType) {
    lua_newtable(L); // 1: a table
    lua_newtable(L); // 2: its metatable
    lua_pushvalue(L, 2);
    // The copied metatable is popped by the call, leaving the original in slot 2 for the
    // comparison.
    EXPECT_EQ(lua_setmetatable(L, 1), 1);
    ASSERT_TRUE(lua_getmetatable(L, 1));
    EXPECT_TRUE(lua_rawequal(L, -1, 2));
    lua_pop(L, 1);
    // Numbers share one metatable.
    lua_pushinteger(L, 1);
    // Without a metatable nothing is pushed, so the number stays on top in slot 3.
    EXPECT_FALSE(lua_getmetatable(L, -1));
    lua_pushvalue(L, 2);
    lua_setmetatable(L, -2);
    // A different number finds the metatable set through the first one, because values without
    // their own metatable field share one for the whole type.
    lua_pushinteger(L, 2);
    ASSERT_TRUE(lua_getmetatable(L, -1));
    EXPECT_TRUE(lua_rawequal(L, -1, 2));
    lua_settop(L, 3);
    lua_pushnil(L);
    // Setting nil removes the shared metatable for all numbers, not just for the one in slot 3.
    lua_setmetatable(L, 3);
    EXPECT_FALSE(lua_getmetatable(L, 3));
}

TEST_F(Api, UserdataAndUserValue) {
    void *block = lua_newuserdata(L, 24);
    EXPECT_EQ(lua_touserdata(L, 1), block);
    EXPECT_EQ(lua_rawlen(L, 1), 24u);
    EXPECT_EQ(lua_topointer(L, 1), block);
    EXPECT_TRUE(lua_isuserdata(L, 1));
    // A new userdata has nil as its user value.
    lua_getuservalue(L, 1);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    lua_newtable(L);
    // The table is popped and attached to the userdata, which the next call reads back.
    lua_setuservalue(L, 1);
    lua_getuservalue(L, 1);
    EXPECT_TRUE(lua_istable(L, -1));
    static int x;
    lua_pushlightuserdata(L, &x);
    EXPECT_EQ(lua_touserdata(L, -1), &x);
    // Both kinds print as userdata, so code that has to tell them apart must compare the type
    // number.
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    // An oversized request ends as an ordinary runtime error with a message, not as a null result.
    EXPECT_EQ(run_protected(L, [&] { lua_newuserdata(L, 0xFFFFFFF0u); }), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "memory allocation error: block too big");
}

TEST_F(Api, CheckStackGrowsAndRefuses) {
    EXPECT_EQ(lua_checkstack(L, 5000), 1);
    // Both limits must rise: the allocated stack has to hold the slots, and the current call frame
    // has to permit their use. Pushing does not grow the stack by itself, so the loop below
    // depends on this.
    EXPECT_GE(L->stack_last - L->top, 5000);
    EXPECT_GE(L->ci->top, L->top + 5000);
    for (int i = 0; i < 5000; i++) lua_pushinteger(L, i);
    EXPECT_EQ(lua_tointeger(L, -1), 4999);
    EXPECT_EQ(lua_checkstack(L, LUAI_MAXSTACK), 0); // too much: refused, no error
    lua_settop(L, 0);
}

TEST_F(Api, XmoveKeepsOrder) {
    lua_State *L1 = lua_newthread(L);
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    // The two values leave L and arrive in L1 in the same order, so 1 is still below 2; only the
    // thread object remains on L.
    lua_xmove(L, L1, 2);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_gettop(L1), 2);
    EXPECT_EQ(lua_tointeger(L1, 1), 1);
    EXPECT_EQ(lua_tointeger(L1, 2), 2);
    lua_xmove(L1, L1, 1); // nothing
    EXPECT_EQ(lua_gettop(L1), 2);
    // The return value is 1 for the main thread and 0 for any other.
    EXPECT_EQ(lua_pushthread(L), 1);
    EXPECT_EQ(lua_pushthread(L1), 0);
}

TEST_F(Api, CollectorCounts) {
    global_State *g = G(L);
    // The counter is changed only to get a predictable reading. It has to be put back before the
    // collections below, which rely on it to pace their work and to report usage.
    const lu_mem saved = g->totalbytes;
    g->totalbytes = lu_mem(3000 - g->GCdebt); // bytes in use: 3000
    // Usage is the sum of totalbytes and GCdebt. LUA_GCCOUNT gives whole kilobytes and
    // LUA_GCCOUNTB the rest: 3000 = 2 * 1024 + 952.
    EXPECT_EQ(lua_gc(L, LUA_GCCOUNT, 0), 2);
    EXPECT_EQ(lua_gc(L, LUA_GCCOUNTB, 0), 952);
    g->totalbytes = saved;
    // Setting a parameter returns its previous value, so the first call shows the default of 200
    // and the second the 100 just stored.
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 100), 200);
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 100), 100);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 300), 200);
    EXPECT_EQ(lua_gc(L, LUA_GCSTOP, 0), 0);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
    EXPECT_EQ(lua_gc(L, LUA_GCRESTART, 0), 0);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
    // An unknown option is answered with -1 instead of an error.
    EXPECT_EQ(lua_gc(L, 99, 0), -1);
    // Garbage goes away in a full collection; a step of 200 KB finishes a small cycle.
    ASSERT_TRUE(lua_checkstack(L, 100));
    for (int i = 0; i < 100; i++) lua_newtable(L);
    lua_settop(L, 0);
    // The two readings are joined into a byte count, as a drop of less than a kilobyte might not
    // show in the first one alone.
    const int before = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    const int after = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
    EXPECT_LT(after, before);
    int finished = 0;
    // A step returns 1 when it completes a cycle; the bound of ten keeps the test from looping
    // forever if that never happens.
    for (int i = 0; i < 10 && !finished; i++) finished = lua_gc(L, LUA_GCSTEP, 200);
    EXPECT_EQ(finished, 1);
}

// ---------------------------------------------------------------------------------------------
// Native functions called from scripts.

int upvalue_type(lua_State *L) {
    // For a function without upvalues the type is LUA_TNONE, so scripts see -1.
    lua_pushinteger(L, lua_type(L, lua_upvalueindex(1)));
    return 1;
}

// A fast native function hands back its one result as the C return value in raw fixed point, not
// as a count of pushed values. Without F the type number would be read as a tiny fraction.
int fast_upvalue_type(lua_State *L) { return F(lua_type(L, lua_upvalueindex(1))); }

int fast_sum(lua_State *L) {
    fix16 sum = 0;
    // A fast function finds its arguments in the top L->nargs slots. With three arguments the
    // first is at top - 3 and the last at top - 1.
    for (int k = 1; k <= L->nargs; k++) {
        const lua_Value *arg = L->top - L->nargs + k - 1;
        // The sum is unsigned so that it wraps, since signed overflow is undefined in C++.
        // Arguments that are not numbers are converted first, so '2' adds 2 and text that is no
        // number adds 0.
        sum = fix16(uint32_t(sum) + uint32_t(ttisnumber(arg) ? nvalue(arg) : lua_tonumber_from_tvalue(arg)));
    }
    return sum;
}

// 0x28000 is 2.5, and the arguments are ignored.
int fast_half(lua_State *) { return 0x28000; }

TEST_F(Api, UpvalueIndexesOfNativeFunctions) {
    reg("light", upvalue_type);
    reg("fast", fast_upvalue_type, LUA_FASTCALL);
    lua_pushstring(L, "u");
    // The string pushed just before becomes the closure's only upvalue, so the script sees type 4,
    // a string.
    reg("closure", upvalue_type, 1);
    EXPECT_EQ(eval("return light()"), "-1");
    EXPECT_EQ(eval("return fast()"), "-1");
    EXPECT_EQ(eval("return closure()"), "4");
}

TEST_F(Api, FastNativeFunctionResults) {
    reg("half", fast_half, LUA_FASTCALL);
    reg("sum", fast_sum, LUA_FASTCALL);
    // A fast call produces exactly one value, so further targets are filled with nil. The lines
    // below check that this single result also holds where a script would take a variable number:
    // last arguments, table constructors and tail calls.
    EXPECT_EQ(eval("local a, b, c = half(1, 2, 3) return str(a, b, c)"), "2.5,nil,nil");
    EXPECT_EQ(eval("return nargs(half())"), "1");
    EXPECT_EQ(eval("return nargs(half(), half())"), "2");
    EXPECT_EQ(eval("local t = {half(), half()} return #t"), "2");
    EXPECT_EQ(eval("return sum(1, '2', 3.5)"), "6.5");
    EXPECT_EQ(eval("local function f() return half() end return f()"), "2.5");
    // From the interface as well.
    lua_getglobal(L, "sum");
    lua_pushinteger(L, 4);
    lua_pushinteger(L, 5);
    // Three results are requested from a function that gives one, so two nils follow the 9.
    lua_call(L, 2, 3);
    EXPECT_EQ(stack_text(L), "9 nil nil");
}

TEST_F(Api, GlobalsHonourMetamethods) {
    reg("rawset2", [](lua_State *S) { // rawset(t, k, v * 2)
        lua_pushinteger(S, lua_tointeger(S, 3) * 2);
        lua_replace(S, 3);
        // The raw store takes key and doubled value from slots 2 and 3 and does not consult
        // __newindex, which would otherwise call this function again.
        lua_rawset(S, 1);
        return 0;
    });
    // rawset2 is read as a global while the metatable is being built, before the metamethods take
    // effect.
    ASSERT_EQ(run("setmt(_ENV, {__index = function(t, k) return k .. '!' end, __newindex = rawset2})"), LUA_OK)
        << lua_tostring(L, -1);
    lua_getglobal(L, "missing");
    EXPECT_STREQ(lua_tostring(L, -1), "missing!");
    lua_pushinteger(L, 21);
    // Since x does not exist yet, the store goes through __newindex and saves 21 * 2 = 42. After
    // that x is present, so reading it does not reach __index.
    lua_setglobal(L, "x");
    lua_getglobal(L, "x");
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    // The globals table in the registry is the same table scripts see as _ENV, so it shows the
    // same x.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_getfield(L, -1, "x");
    EXPECT_EQ(lua_tointeger(L, -1), 42);
}

TEST_F(Api, ProtectedCalls) {
    // The error message, the stack restored below it, errfunc restored.
    lua_pushinteger(L, 99);
    ASSERT_EQ(luaL_loadstring(L, "local t = {} t.x.y = 1"), LUA_OK);
    // The function is popped and replaced by the message, which leaves 99 and the message on the
    // stack.
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_EQ(lua_gettop(L), 2);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to index field 'x' (a nil value)");
    lua_settop(L, 1);
    // With a handler: its result becomes the error value.
    lua_pushcfunction(L, [](lua_State *S) {
        // The handler receives the original error message as its first argument.
        lua_pushfstring(S, "handled: %s", lua_tostring(S, 1));
        return 1;
    });
    ASSERT_EQ(luaL_loadbuffer(L, "local x x = x + 1", 17, "=t"), LUA_OK);
    // The last argument is the stack index of the handler: 99 is in slot 1, the handler in 2 and
    // the chunk in 3.
    EXPECT_EQ(lua_pcall(L, 0, 0, 2), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "handled: attempt to perform arithmetic on local 'x' (a nil value)");
    EXPECT_EQ(L->errfunc, 0);
    // A handler that is not a function gives the error-in-error status.
    lua_settop(L, 1);
    lua_pushinteger(L, 5);
    ASSERT_EQ(luaL_loadstring(L, "local x = nil + 1"), LUA_OK);
    // Slot 2 now holds the number 5. Calling it as the handler fails in turn, so the original
    // arithmetic error is lost.
    EXPECT_EQ(lua_pcall(L, 0, 0, 2), LUA_ERRERR);
    EXPECT_STREQ(lua_tostring(L, -1), "error in error handling");
    // Results are kept.
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadstring(L, "return 1, 2, 3"), LUA_OK);
    // LUA_MULTRET keeps all three results instead of adjusting them to a fixed count.
    EXPECT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK);
    EXPECT_EQ(stack_text(L), "1 2 3");
}

TEST_F(Api, ErrorRaisesAnyValue) {
    reg("raise", [](lua_State *S) {
        lua_newtable(S);
        lua_pushinteger(S, 7);
        // Storing the field pops the 7, which leaves the table on top, where lua_error takes its
        // error value from.
        lua_setfield(S, -2, "code");
        // lua_error does not return; the return statement only gives the compiler a value.
        return lua_error(S);
    });
    ASSERT_EQ(luaL_loadstring(L, "raise()"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    ASSERT_TRUE(lua_istable(L, -1));
    // The caller gets the table itself, with its fields, and no position text is added to it.
    lua_getfield(L, -1, "code");
    EXPECT_EQ(lua_tointeger(L, -1), 7);
}

TEST_F(Api, LoadSetsGlobalsAndChunkName) {
    ASSERT_EQ(luaL_loadstring(L, "answer = 42"), LUA_OK);
    lua_Debug ar;
    // The > option makes lua_getinfo pop the function it describes, so a copy is passed and the
    // original remains for the call below.
    lua_pushvalue(L, -1);
    ASSERT_TRUE(lua_getinfo(L, ">S", &ar));
    EXPECT_STREQ(ar.source, "answer = 42"); // the text is its own chunk name
    EXPECT_STREQ(ar.short_src, "[string \"answer = 42\"]");
    EXPECT_STREQ(ar.what, "main");
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    lua_getglobal(L, "answer");
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_pop(L, 1);
    // An empty text is an empty function.
    ASSERT_EQ(luaL_loadstring(L, ""), LUA_OK);
    EXPECT_TRUE(lua_isfunction(L, -1));
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    // A text whose first byte is 27 never compiles, and leaves only the message.
    const int top = lua_gettop(L);
    EXPECT_EQ(luaL_loadstring(L, "\x1bLua\x52"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a binary chunk (mode is 't')");
    EXPECT_EQ(lua_gettop(L), top + 1);
    lua_pop(L, 1);
    // Modes given to lua_load.
    EXPECT_EQ(luaL_loadbufferx(L, "x = 1", 5, "=m", "b"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to load a text chunk (mode is 'b')");
    lua_pop(L, 1);
    // A syntax error.
    EXPECT_EQ(luaL_loadbuffer(L, "x = = 1", 7, "=m"), LUA_ERRSYNTAX);
    EXPECT_TRUE(lua_isstring(L, -1));
}

// A native function whose continuation finishes after a yield inside lua_callk.
int continuation(lua_State *L) {
    int ctx = 0;
    // After a yield the interrupted native call is not resumed. The continuation runs in its place
    // and gets back the context number given to lua_callk, here 77.
    EXPECT_EQ(lua_getctx(L, &ctx), LUA_YIELD);
    lua_pushinteger(L, ctx);
    // Returns all values on the stack: the results of the called function followed by the context.
    return lua_gettop(L);
}

int call_with_continuation(lua_State *L) {
    // The function to call is the first argument and the rest are passed on to it, hence the count
    // of lua_gettop(L) - 1. If the callee yields, control does not come back to the next
    // statement.
    lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 77, continuation);
    return continuation(L);
}

TEST_F(Api, CallkContinuesAfterYield) {
    reg("callk", call_with_continuation);
    reg("yield", [](lua_State *S) { return lua_yield(S, lua_gettop(S)); });
    lua_State *co = lua_newthread(L);
    ASSERT_EQ(luaL_loadstring(co, "return callk(function(a) local b = yield(a + 1) return b * 2 end, 20)"), LUA_OK);
    // The script function is called with 20 and yields 20 + 1, the only value then visible on the
    // coroutine's stack.
    ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
    ASSERT_EQ(lua_gettop(co), 1);
    EXPECT_EQ(lua_tointeger(co, 1), 21);
    // The yielded value has to go before resuming, so that the stack holds just the argument that
    // yield will return.
    lua_settop(co, 0);
    lua_pushinteger(co, 5);
    // The 5 becomes b and the function returns 10, after which the continuation appends 77.
    ASSERT_EQ(lua_resume(co, L, 1), LUA_OK) << lua_tostring(co, -1);
    EXPECT_EQ(stack_text(co), "10 77");
}

TEST_F(Api, UpvaluesOfScriptClosures) {
    ASSERT_EQ(run("local a, b = 1, 2 return function() return a + b end, function() return b end"), LUA_OK);
    // Stack: f (a, b), g (b).
    EXPECT_STREQ(lua_getupvalue(L, 1, 1), "a");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);
    EXPECT_EQ(lua_getupvalue(L, 1, 3), nullptr);
    // Both functions captured the same local b, so their upvalue ids match, although b is number 2
    // in the first and number 1 in the second.
    EXPECT_EQ(lua_upvalueid(L, 1, 2), lua_upvalueid(L, 2, 1)); // shared b
    EXPECT_NE(lua_upvalueid(L, 1, 1), lua_upvalueid(L, 1, 2));
    lua_pushinteger(L, 40);
    // Pops the 40 into a and returns the variable's name.
    EXPECT_STREQ(lua_setupvalue(L, 1, 1), "a");
    // This changes which variable g refers to rather than copying a value. The first function then
    // gives 40 + 2 = 42, its b being untouched, and the second returns 40.
    lua_upvaluejoin(L, 2, 1, 1, 1); // g's b becomes f's a
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 40);
}

TEST_F(Api, ResetCallStateRunsANewChunk) {
    lua_State *co = lua_newthread(L);
    ASSERT_EQ(luaL_loadstring(co, "local x = {} .. 1"), LUA_OK);
    // Joining a table to a number fails, and the coroutine keeps the error status, which would
    // prevent it from being resumed.
    EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
    EXPECT_EQ(lua_status(co), LUA_ERRRUN);
    // The reset clears the status and returns to the base call frame, so the same thread can be
    // used again without creating a new one.
    lua_reset_call_state_ruma7(co);
    EXPECT_EQ(lua_status(co), LUA_OK);
    EXPECT_EQ(co->ci, &co->base_ci);
    // Drops whatever the failed run left, so the new chunk is the only value when it is resumed.
    lua_settop(co, 0);
    ASSERT_EQ(luaL_loadstring(co, "return 3"), LUA_OK);
    EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);
    EXPECT_EQ(lua_tointeger(co, -1), 3);
}

TEST_F(Api, AllocatorAndPanicAccessors) {
    void *ud = nullptr;
    EXPECT_EQ(lua_getallocf(L, &ud), &CountingAlloc::fn);
    EXPECT_EQ(ud, &alloc);
    lua_CFunction panicf = [](lua_State *) { return 0; };
    // lua_atpanic returns the function it replaces. The second call shows the one just set and
    // removes it again.
    EXPECT_EQ(lua_atpanic(L, panicf), nullptr);
    EXPECT_EQ(lua_atpanic(L, nullptr), panicf);
    // The version is stored as a script number, so 502 appears as F(502). The next line compares
    // addresses, not just values: with or without a state the same variable is returned.
    EXPECT_EQ(*lua_version(L), F(502));
    EXPECT_EQ(lua_version(nullptr), lua_version(L));
}

} // namespace
