// The collector, closures and upvalues, threads, stacks and states.
#include <string>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "script/func.h"
#include "script/memory.h"
#include "script/strings.h"
#include "script/table.h"

namespace {

constexpr fix16 F(int n) { return ruma7_int2num(n); }

class Collector : public EngineTest {
protected:
    Table *registry() { return hvalue(&G(L)->l_registry); }
    // Stores v in the registry under a string key (reachable).
    void anchor(const char *name, const lua_Value &v) {
        lua_Value k;
        setsvalue(L, &k, luaS_new(L, name));
        setobj(L, luaH_set(L, registry(), &k), &v);
    }
    void setfield(Table *t, const char *name, const lua_Value &v) {
        lua_Value k;
        setsvalue(L, &k, luaS_new(L, name));
        setobj(L, luaH_set(L, t, &k), &v);
        t->flags = 0;
        luaC_barrierback(L, t, &v);
    }
    bool alive(const void *p) const { return alloc.live.count(const_cast<void *>(p)) != 0; }
    static lua_Value tv(Table *t) {
        lua_Value v;
        setgcovalue_tag(&v, t, ctb(LUA_TTABLE));
        return v;
    }
    static lua_Value tv(TString *s) {
        lua_Value v;
        setgcovalue_tag(&v, s, ctb(s->gch.tt));
        return v;
    }
};

TEST_F(Collector, FreesGarbageKeepsReachable) {
    Table *kept = luaH_new(L);
    anchor("kept", tv(kept));
    lua_Value n;
    setnvalue(&n, F(42));
    luaH_setint(L, kept, 1, &n);
    luaC_fullgc(L, 0);
    const size_t baseline = alloc.live.size();
    std::vector<Table *> garbage;
    for (int i = 0; i < 500; i++) {
        Table *t = luaH_new(L);
        luaH_resize(L, t, 4, 4);
        garbage.push_back(t);
    }
    EXPECT_GT(alloc.live.size(), baseline + 500);
    luaC_fullgc(L, 0);
    EXPECT_EQ(alloc.live.size(), baseline);
    for (Table *t : garbage) EXPECT_FALSE(alive(t));
    EXPECT_TRUE(alive(kept));
    EXPECT_EQ(nvalue(luaH_getint(kept, 1)), F(42));
}

TEST_F(Collector, IncrementalStepsCollectAndTheBackwardBarrierKeepsNewValues) {
    Table *holder = luaH_new(L);
    anchor("holder", tv(holder));
    for (int i = 0; i < 2000; i++) luaH_new(L); // garbage
    // Run a cycle until the holder has been traversed (black).
    luaC_runtilstate(L, 1 << GCSpropagate);
    for (int i = 0; i < 1000 && !isblack(obj2gco(holder)); i++) {
        luaE_setdebt(G(L), -400000); // a large credit: the step does a single unit of work
        luaC_forcestep(L);
    }
    ASSERT_TRUE(isblack(obj2gco(holder)));
    ASSERT_EQ(G(L)->gcstate, GCSpropagate);
    Table *late = luaH_new(L); // white, only reachable through the black holder
    lua_Value v = tv(late);
    luaH_setint(L, holder, 1, &v);
    luaC_barrierback(L, holder, &v);
    luaC_runtilstate(L, 1 << GCSpause);
    EXPECT_TRUE(alive(late));
    const size_t before = alloc.live.size();
    // Steps driven by debt finish further cycles and free the garbage made meanwhile.
    for (int i = 0; i < 2000; i++) luaH_new(L);
    for (int i = 0; i < 200 && alloc.live.size() > before; i++) {
        luaE_setdebt(G(L), 100000);
        luaC_step(L);
    }
    EXPECT_LE(alloc.live.size(), before);
    EXPECT_TRUE(alive(late));
}

TEST_F(Collector, GenerationalModeCollectsYoungGarbage) {
    Table *kept = luaH_new(L);
    anchor("kept", tv(kept));
    luaC_changemode(L, KGC_GEN);
    EXPECT_EQ(G(L)->gckind, KGC_GEN);
    const size_t baseline = alloc.live.size();
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 300; i++) luaH_new(L);
        Table *young = luaH_new(L); // reachable through an old table: the barrier keeps it
        lua_Value v = tv(young);
        luaH_setint(L, kept, round + 1, &v);
        luaC_barrierback(L, kept, &v);
        luaC_forcestep(L); // a minor (or, the first time, a major) collection
        EXPECT_TRUE(alive(young));
        EXPECT_LE(alloc.live.size(), baseline + size_t(round + 1) * 3 + 2);
    }
    luaC_changemode(L, KGC_NORMAL);
    EXPECT_EQ(G(L)->gckind, KGC_NORMAL);
    luaC_fullgc(L, 0);
    for (int k = 1; k <= 3; k++) EXPECT_TRUE(ttistable(luaH_getint(kept, k)));
}

TEST_F(Collector, ObjectWithGcMetamethodSurvivesOneCollection) {
    Table *mt = luaH_new(L);
    anchor("mt", tv(mt));
    lua_Value yes;
    setbvalue(&yes, 1);
    setfield(mt, "__gc", yes);
    Table *t = luaH_new(L);
    t->metatable = mt;
    luaC_checkfinalizer(L, obj2gco(t), mt);
    EXPECT_TRUE(t->gch.marked & (1 << SEPARATED));
    luaC_fullgc(L, 0);
    EXPECT_TRUE(alive(t)); // kept one collection longer
    luaC_fullgc(L, 0);
    EXPECT_FALSE(alive(t));
    // A metatable without "__gc" separates nothing.
    Table *plain = luaH_new(L);
    Table *u = luaH_new(L);
    anchor("u", tv(u));
    u->metatable = plain;
    luaC_checkfinalizer(L, obj2gco(u), plain);
    EXPECT_FALSE(u->gch.marked & (1 << SEPARATED));
}

TEST_F(Collector, WeakTables) {
    Table *weakv = luaH_new(L), *weakk = luaH_new(L), *mtv = luaH_new(L), *mtk = luaH_new(L);
    anchor("weakv", tv(weakv));
    anchor("weakk", tv(weakk));
    lua_Value mode;
    setsvalue(L, &mode, luaS_new(L, "v"));
    setfield(mtv, "__mode", mode);
    setsvalue(L, &mode, luaS_new(L, "k"));
    setfield(mtk, "__mode", mode);
    weakv->metatable = mtv;
    weakk->metatable = mtk;
    // Weak values: strings stay, an unreferenced table goes.
    const std::string longtext(50, 'w');
    lua_Value v = tv(luaS_newlstr(L, longtext.data(), longtext.size()));
    luaH_setint(L, weakv, 1, &v);
    v = tv(luaS_new(L, "short"));
    luaH_setint(L, weakv, 2, &v);
    Table *dropped = luaH_new(L);
    v = tv(dropped);
    luaH_setint(L, weakv, 3, &v);
    Table *held = luaH_new(L);
    anchor("held", tv(held));
    v = tv(held);
    luaH_setint(L, weakv, 4, &v);
    // Weak keys: an entry whose key is only reachable from its own value goes.
    Table *k1 = luaH_new(L), *v1 = luaH_new(L);
    lua_Value key = tv(k1);
    setfield(v1, "back", key);
    setobj(L, luaH_set(L, weakk, &key), &(v = tv(v1)));
    Table *k2 = luaH_new(L);
    anchor("k2", tv(k2));
    key = tv(k2);
    setobj(L, luaH_set(L, weakk, &key), &(v = tv(luaH_new(L))));
    luaC_fullgc(L, 0);
    EXPECT_TRUE(ttisstring(luaH_getint(weakv, 1)));
    EXPECT_TRUE(ttisstring(luaH_getint(weakv, 2)));
    EXPECT_TRUE(ttisnil(luaH_getint(weakv, 3)));
    EXPECT_TRUE(ttistable(luaH_getint(weakv, 4)));
    EXPECT_FALSE(alive(dropped));
    EXPECT_FALSE(alive(k1));
    EXPECT_FALSE(alive(v1));
    key = tv(k2);
    EXPECT_TRUE(ttistable(luaH_get(weakk, &key)));
}

TEST_F(Collector, UpvaluesOpenCloseAndFollowTheStack) {
    for (int i = 0; i < 5; i++) setnvalue(push(), F(i));
    StkId base = L->top - 5;
    UpVal *u3 = luaF_findupval(L, base + 3);
    UpVal *u1 = luaF_findupval(L, base + 1);
    EXPECT_EQ(luaF_findupval(L, base + 3), u3);
    EXPECT_EQ(gco2uv(L->openupval), u3); // highest slot first
    // Keep them reachable through a closure anchored in the registry.
    LClosure *cl = luaF_newLclosure(L, 2);
    lclosure_upvals(cl)[0] = u3;
    lclosure_upvals(cl)[1] = u1;
    lua_Value clv;
    setclLvalue(L, &clv, cl);
    anchor("cl", clv);
    cl->p = luaF_newproto(L);
    // Growing the stack moves the open upvalues with it.
    const ptrdiff_t off = savestack(L, base);
    luaD_reallocstack(L, 500);
    base = restorestack(L, off);
    EXPECT_EQ(u3->v, base + 3);
    setnvalue(base + 3, F(33));
    luaC_fullgc(L, 0); // also shrinks the stack again
    base = restorestack(L, off);
    EXPECT_LT(L->stacksize, 500);
    EXPECT_EQ(u3->v, base + 3);
    EXPECT_TRUE(alive(u3));
    luaF_close(L, base + 2);
    EXPECT_EQ(u3->v, &u3->u.value); // closed: holds its own copy
    EXPECT_EQ(nvalue(u3->v), F(33));
    EXPECT_EQ(u1->v, base + 1); // still open
    setnvalue(base + 3, F(0));
    luaC_fullgc(L, 0);
    EXPECT_EQ(nvalue(u3->v), F(33));
    L->top = restorestack(L, off);
}

TEST_F(Collector, ThreadsAreCollectedWhenUnreachable) {
    lua_State *L1 = lua_newthread(L);
    EXPECT_TRUE(ttisthread(L->top - 1));
    EXPECT_EQ(L1->stacksize, BASIC_STACK_SIZE);
    EXPECT_EQ(L1->top, L1->stack + 1);
    EXPECT_EQ(L1->ci->top, L1->stack + 1 + LUA_MINSTACK);
    EXPECT_EQ(L1->nargs, 0);
    EXPECT_EQ(L1->yielded_to_escape_slice, 0);
    EXPECT_EQ(G(L1), G(L));
    setnvalue(L1->top++, F(5));
    luaF_findupval(L1, L1->top - 1); // an open upvalue nobody holds
    luaC_fullgc(L, 0);
    EXPECT_TRUE(alive(L1));
    L->top--; // drop it
    luaC_fullgc(L, 0);
    EXPECT_FALSE(alive(L1));
}

TEST_F(Collector, RefusedMemoryIsAMemoryError) {
    // Collector running: one emergency collection first (the garbage goes), then the error.
    Table *garbage = luaH_new(L);
    alloc.refuse_all = true;
    EXPECT_EQ(run_protected(L, [&] { luaH_new(L); }), LUA_ERRMEM);
    EXPECT_FALSE(alive(garbage));
    EXPECT_EQ(gettotalbytes(G(L)), alloc.bytes); // nothing charged for what was refused
    // Collector stopped: the error comes at once.
    alloc.refuse_all = false;
    garbage = luaH_new(L);
    G(L)->gcrunning = 0;
    alloc.refuse_all = true;
    EXPECT_EQ(run_protected(L, [&] { luaS_new(L, "never interned before"); }), LUA_ERRMEM);
    EXPECT_TRUE(alive(garbage));
    EXPECT_EQ(gettotalbytes(G(L)), alloc.bytes);
    alloc.refuse_all = false;
    G(L)->gcrunning = 1;
}

TEST_F(Collector, StackOverflowAndGrowth) {
    luaD_checkstack(L, 100);
    EXPECT_GE(L->stack_last - L->top, 100);
    L->top = L->stack + 1;
    luaD_shrinkstack(L);
    EXPECT_LT(L->stacksize, 100);
    const int status = run_protected(L, [&] { luaD_growstack(L, LUAI_MAXSTACK); });
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_STREQ(svalue(L->top - 1), "stack overflow");
    EXPECT_EQ(L->stacksize, ERRORSTACKSIZE);
    L->top = L->stack + 1;
    luaD_shrinkstack(L);
    EXPECT_LT(L->stacksize, 100);
}

TEST(States, FailingAllocatorGivesNullAndLeaksNothing) {
    CountingAlloc none;
    none.refuse_all = true;
    EXPECT_EQ(lua_newstate(CountingAlloc::fn, &none), nullptr);
    // Fail at every point of the construction in turn.
    CountingAlloc probe;
    lua_State *L = lua_newstate(CountingAlloc::fn, &probe);
    ASSERT_NE(L, nullptr);
    const long needed = probe.requests;
    lua_close(L);
    EXPECT_TRUE(probe.live.empty());
    for (long n = 0; n < needed; n++) {
        CountingAlloc a;
        a.fail_after = n;
        EXPECT_EQ(lua_newstate(CountingAlloc::fn, &a), nullptr) << n;
        EXPECT_TRUE(a.live.empty()) << n;
    }
}

TEST(States, StressModeRunsAFullCollectionAtEveryCheck) {
    luai_setgcstress(1);
    CountingAlloc a;
    lua_State *L = lua_newstate(CountingAlloc::fn, &a);
    luai_setgcstress(-1);
    ASSERT_NE(L, nullptr);
    EXPECT_TRUE(G(L)->gcstress);
    luaC_fullgc(L, 0);
    const size_t baseline = a.live.size();
    Table *garbage = luaH_new(L);
    lua_newthread(L); // checks the collector first
    EXPECT_EQ(a.live.count(garbage), 0u);
    EXPECT_EQ(a.live.size(), baseline + 2); // the thread and its stack
    lua_close(L);
    EXPECT_TRUE(a.live.empty());
}

} // namespace
