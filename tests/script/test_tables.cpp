// Tables: keys, array and hash parts, rehash, the border and traversal order.
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "script/strings.h"
#include "script/table.h"

namespace {

constexpr fix16 F(int n) { return ruma7_int2num(n); }

class Tables : public EngineTest {
protected:
    Table *t = nullptr;
    void SetUp() override {
        EngineTest::SetUp();
        t = luaH_new(L);
        sethvalue(L, push(), t); // anchored on the stack
    }
    void set(const lua_Value &key, fix16 v) {
        lua_Value *cell = luaH_set(L, t, &key);
        setnvalue(cell, v);
        t->flags = 0;
        luaC_barrierback(L, t, &key);
    }
    void setnum(fix16 k, fix16 v) { set(num(k), v); }
    void erase(fix16 k) {
        lua_Value key = num(k);
        lua_Value *cell = const_cast<lua_Value *>(luaH_get(t, &key));
        if (cell != luaO_nilobject) setnilvalue(cell);
    }
    static lua_Value num(fix16 k) {
        lua_Value v;
        setnvalue(&v, k);
        return v;
    }
    lua_Value str(const char *s) {
        lua_Value v;
        setsvalue(L, &v, luaS_new(L, s));
        return v;
    }
    const lua_Value *get(fix16 k) {
        lua_Value key = num(k);
        return luaH_get(t, &key);
    }
    // The keys in next order.
    std::vector<lua_Value> keys() {
        std::vector<lua_Value> out;
        StkId k = push();
        push();
        while (luaH_next(L, t, k)) out.push_back(*k);
        L->top -= 2;
        return out;
    }
    std::vector<fix16> numkeys() {
        std::vector<fix16> out;
        for (const auto &k : keys()) out.push_back(ttisnumber(&k) ? nvalue(&k) : -12345);
        return out;
    }
};

TEST_F(Tables, WholeNumbersAndTheirTextAreDifferentKeys) {
    setnum(F(1), F(10));
    EXPECT_EQ(nvalue(luaH_getint(t, 1)), F(10));
    EXPECT_EQ(nvalue(get(F(1))), F(10)); // 1 and 1.0 are one key
    lua_Value s = str("1");
    EXPECT_TRUE(ttisnil(luaH_get(t, &s)));
    set(s, F(20));
    EXPECT_EQ(nvalue(get(F(1))), F(10));
    EXPECT_EQ(nvalue(luaH_get(t, &s)), F(20));
}

TEST_F(Tables, OnlyWholeNumbersOneTo32767UseTheArray) {
    for (int k = 1; k <= 8; k++) setnum(F(k), F(k));
    EXPECT_EQ(t->sizearray, 8);
    EXPECT_TRUE(isdummy(t));
    setnum(0, F(100));
    setnum(F(-1), F(101));
    setnum(0x8000, F(102));
    EXPECT_EQ(t->sizearray, 8);
    EXPECT_EQ(nvalue(get(0)), F(100));
    EXPECT_EQ(nvalue(get(F(-1))), F(101));
    EXPECT_EQ(nvalue(get(0x8000)), F(102));
    // -32768 always has node 0 as its main position.
    lua_Value k = num(INT32_MIN);
    EXPECT_EQ(luaH_mainposition(t, &k), gnode(t, 0));
}

TEST_F(Tables, ArrayNeverGrowsPast32767) {
    luaH_resize(L, t, 50000, 0);
    EXPECT_EQ(t->sizearray, RUMA7_MAXASIZE);
    lua_Value v = num(F(5));
    luaH_setint(L, t, 32767, &v);
    EXPECT_EQ(&t->array[32766], luaH_getint(t, 32767));
    // Integer 32768 is the number -32768 and lives in the hash part.
    luaH_setint(L, t, 32768, &v);
    EXPECT_EQ(nvalue(get(INT32_MIN)), F(5));
    EXPECT_EQ(luaH_getint(t, 32768), get(INT32_MIN));
    EXPECT_EQ(luaH_getint(t, 65536), get(0)); // 65536 is 0
}

TEST_F(Tables, RehashKeepsAnEmptiedArrayPart) {
    for (int k = 1; k <= 16; k++) setnum(F(k), F(k));
    EXPECT_EQ(t->sizearray, 16);
    for (int k = 1; k <= 16; k++) erase(F(k));
    for (int k = 0; k < 40; k++) setnum(0x8000 + F(k), F(k)); // hash keys force rehashes
    EXPECT_EQ(t->sizearray, 16);
    EXPECT_EQ(luaH_getn(t), 0);
}

TEST_F(Tables, Border) {
    // {1, 2, nil, 4}: array of four whose last slot is set.
    luaH_resize(L, t, 4, 0);
    setnum(F(1), 1);
    setnum(F(2), 1);
    setnum(F(4), 1);
    EXPECT_EQ(luaH_getn(t), 4);
    erase(F(4));
    EXPECT_EQ(luaH_getn(t), 2);
}

TEST_F(Tables, BorderOfAHashOnlyTable) {
    setnum(F(2), 1);
    EXPECT_EQ(t->sizearray, 0);
    EXPECT_EQ(luaH_getn(t), 0);
    // Keys 1..3 in the hash part (the array part is kept at 0 by explicit sizing).
    luaH_resize(L, t, 0, 8);
    setnum(F(1), 1);
    setnum(F(3), 1);
    EXPECT_EQ(t->sizearray, 0);
    EXPECT_EQ(luaH_getn(t), 3);
}

TEST_F(Tables, BorderSearchEndsWhenEveryKeyIsPresent) {
    // All of 1..32767 plus the wrapped keys 32768 (-32768) and 65536 (0): the search stops at
    // 32767 instead of doubling for ever.
    for (int k = 1; k <= 32767; k++) setnum(F(k), 1);
    setnum(INT32_MIN, 1);
    setnum(0, 1);
    EXPECT_EQ(t->sizearray, 32767);
    EXPECT_EQ(luaH_getn(t), 32767);
    // The same with every key in the hash part.
    Table *h = luaH_new(L);
    sethvalue(L, push(), h);
    luaH_resize(L, h, 0, 40000);
    for (int k = 1; k <= 32767; k++) {
        const lua_Value key = num(F(k));
        setnvalue(luaH_set(L, h, &key), 1);
    }
    EXPECT_EQ(h->sizearray, 0);
    EXPECT_EQ(luaH_getn(h), 32767);
}

TEST_F(Tables, NextOrderIsArrayThenNodes) {
    // Hand-derived: keys 0, -1, 0.5 end in nodes 0, 1, 2 of a 4-node part (m = 3); the array
    // part of two slots comes first.
    luaH_resize(L, t, 2, 0);
    setnum(0, 1);
    setnum(F(-1), 1);
    setnum(0x8000, 1);
    setnum(F(2), 1);
    setnum(F(1), 1);
    EXPECT_EQ(sizenode(t), 4);
    EXPECT_EQ(t->sizearray, 2);
    EXPECT_EQ(numkeys(), (std::vector<fix16>{F(1), F(2), 0, F(-1), 0x8000}));
}

TEST_F(Tables, CollidingKeysMoveOutOfTheirMainPosition) {
    // Four nodes, m = 3: 3 and 6 share node 0; 1 sits in node 1. Hand-derived placements:
    luaH_resize(L, t, 0, 4);
    setnum(3, 1);  // node 0 (main position)
    setnum(6, 1);  // node 0 taken by a key in its own place: 6 takes the last free node, 3
    setnum(1, 1);  // main position 1 is free
    setnum(4, 1);  // main position 1 taken by 1 (in its own place): 4 takes node 2
    EXPECT_EQ(numkeys(), (std::vector<fix16>{3, 1, 4, 6}));
    // 7 has main position 1 too; no free node is left: rehash to 8 nodes (m = 7), reinserted
    // from the highest old node down: 6 -> 6, 4 -> 4, 1 -> 1, 3 -> 3, then 7 -> 0.
    setnum(7, 1);
    EXPECT_EQ(sizenode(t), 8);
    EXPECT_EQ(numkeys(), (std::vector<fix16>{7, 1, 3, 4, 6}));
}

TEST_F(Tables, NextVisitsEveryKeyOnceAgainstAModel) {
    std::mt19937 rng(7);
    std::map<fix16, fix16> model;
    for (int step = 0; step < 4000; step++) {
        const fix16 k = (rng() % 3 == 0) ? F(int(rng() % 64) + 1) : fix16(rng() % 5000) - 2500;
        if (rng() % 4 == 0) {
            erase(k);
            model.erase(k);
        } else {
            setnum(k, fix16(step));
            model[k] = fix16(step);
        }
    }
    std::map<fix16, fix16> seen;
    StkId key = push();
    push();
    while (luaH_next(L, t, key)) {
        ASSERT_TRUE(ttisnumber(key));
        EXPECT_TRUE(seen.emplace(nvalue(key), nvalue(key + 1)).second) << "key seen twice";
    }
    EXPECT_EQ(seen, model);
}

TEST_F(Tables, RemovedKeyContinuesTraversalAndUnknownKeyFails) {
    for (int k = 1; k <= 4; k++) setnum(0x8000 * k + 1, 1);
    StkId key = push();
    push();
    ASSERT_TRUE(luaH_next(L, t, key));
    erase(nvalue(key)); // removed during traversal
    int rest = 0;
    while (luaH_next(L, t, key)) rest++;
    EXPECT_EQ(rest, 3);
    setnvalue(key, F(999));
    const int status = run_protected(L, [&] { luaH_next(L, t, key); });
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_STREQ(svalue(L->top - 1), "invalid key to 'next'");
}

TEST_F(Tables, NextSkipsNilArraySlots) {
    luaH_resize(L, t, 8, 0);
    setnum(F(3), 1);
    setnum(F(7), 1);
    EXPECT_EQ(numkeys(), (std::vector<fix16>{F(3), F(7)}));
}

TEST_F(Tables, EqualLongStringsAreOneKey) {
    const std::string text(60, 'q');
    lua_Value a, b;
    setsvalue(L, &a, luaS_newlstr(L, text.data(), text.size()));
    sethvalue(L, push(), t);
    setobj(L, push(), &a);
    setsvalue(L, &b, luaS_newlstr(L, text.data(), text.size()));
    setobj(L, push(), &b);
    EXPECT_NE(rawtsvalue(&a), rawtsvalue(&b));
    set(a, F(1));
    EXPECT_EQ(nvalue(luaH_get(t, &b)), F(1));
}

TEST_F(Tables, NilKeyIsAnError) {
    lua_Value nil;
    setnilvalue(&nil);
    EXPECT_EQ(run_protected(L, [&] { luaH_set(L, t, &nil); }), LUA_ERRRUN);
    EXPECT_STREQ(svalue(L->top - 1), "table index is nil");
}

TEST_F(Tables, HugeHashPartIsAnError) {
    EXPECT_EQ(run_protected(L, [&] { luaH_resize(L, t, 0, 0x7FFFFFFF); }), LUA_ERRRUN);
    EXPECT_STREQ(svalue(L->top - 1), "table overflow");
}

} // namespace
