// Strings: hashing, interning, the string table; input streams and growable vectors.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "script/memory.h"
#include "script/strings.h"
#include "script/table.h"
#include "script/zio.h"

namespace {

TEST(StringHash, HandComputedValues) {
    EXPECT_EQ(luaS_hash("", 0, 0), 0u);
    EXPECT_EQ(luaS_hash("a", 1, 0), 128u);
    EXPECT_EQ(luaS_hash("ab", 2, 0), 5161u);
    EXPECT_NE(luaS_hash("ab", 2, 1), luaS_hash("ab", 2, 0));
}

TEST(StringHash, AtMost32BytesTakePart) {
    // 64 bytes: step 3 from the end, so bytes 63, 60, ..., 3 count and byte 0 does not.
    std::string a(64, 'x'), b = a, c = a;
    b[0] = 'y';
    c[63] = 'y';
    EXPECT_EQ(luaS_hash(a.data(), a.size(), 9), luaS_hash(b.data(), b.size(), 9));
    EXPECT_NE(luaS_hash(a.data(), a.size(), 9), luaS_hash(c.data(), c.size(), 9));
}

class Strings : public EngineTest {};

TEST_F(Strings, ShortStringsAreInterned) {
    TString *a = luaS_new(L, "hello");
    EXPECT_EQ(luaS_new(L, "hello"), a);
    EXPECT_EQ(a->hash, luaS_hash("hello", 5, 0x1234)); // the pinned seed
    const std::string forty(40, 'f'), fortyone(41, 'f');
    EXPECT_EQ(luaS_newlstr(L, forty.data(), 40), luaS_newlstr(L, forty.data(), 40));
    TString *l1 = luaS_newlstr(L, fortyone.data(), 41);
    TString *l2 = luaS_newlstr(L, fortyone.data(), 41);
    EXPECT_NE(l1, l2);
    EXPECT_EQ(l1->gch.tt, LUA_TLNGSTR);
    EXPECT_TRUE(luaS_eqstr(l1, l2));
    EXPECT_FALSE(luaS_eqstr(l1, luaS_newlstr(L, forty.data(), 40)));
    // A long string's hash is computed on first use.
    EXPECT_EQ(l1->extra, 0);
    EXPECT_EQ(luaS_lnghash(l1), luaS_hash(fortyone.data(), 41, 0x1234));
    EXPECT_EQ(l1->extra, 1);
    // Zero bytes are part of a string.
    TString *z = luaS_newlstr(L, "a\0b", 3);
    EXPECT_EQ(z->len, 3u);
    EXPECT_NE(z, luaS_newlstr(L, "a", 1));
}

// From 32 bytes on only every other byte takes part in the hash: strings of one length that
// differ elsewhere share a hash, and only the comparison of their bytes tells them apart. Every
// length from there to the longest short string, and a difference at each unhashed byte.
TEST_F(Strings, EqualHashesAreToldApartByTheirBytes) {
    for (size_t len = 32; len <= 40; len++) {
        const std::string base(len, 'q');
        TString *interned = luaS_newlstr(L, base.data(), len);
        for (size_t at = len % 2; at < len; at += 2) { // the bytes the hash skips
            std::string other = base;
            other[at] = 'r';
            ASSERT_EQ(luaS_hash(other.data(), len, 7), luaS_hash(base.data(), len, 7)) << len << " " << at;
            TString *t = luaS_newlstr(L, other.data(), len);
            ASSERT_NE(t, interned) << len << " " << at;
            EXPECT_EQ(luaS_newlstr(L, other.data(), len), t);
            EXPECT_EQ(luaS_newlstr(L, base.data(), len), interned);
        }
    }
}

TEST_F(Strings, ReservedWordsAndEventNamesAreFixed) {
    TString *index = luaS_new(L, "__index");
    EXPECT_EQ(index, G(L)->tmname[TM_INDEX]);
    EXPECT_TRUE(index->gch.marked & (1 << FIXEDBIT));
    EXPECT_TRUE(isreserved(luaS_new(L, "while")));
    EXPECT_FALSE(isreserved(luaS_new(L, "whilst")));
    luaC_fullgc(L, 0);
    EXPECT_EQ(luaS_new(L, "__index"), index);
}

TEST_F(Strings, TableGrowsAndShrinks) {
    global_State *g = G(L);
    EXPECT_EQ(g->strt.size & (g->strt.size - 1), 0); // a power of two
    for (int i = 0; i < 1000; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "s%d", i);
        luaS_new(L, name);
    }
    EXPECT_GE(g->strt.size, 1024);
    EXPECT_LE(g->strt.nuse, lu_int32(g->strt.size));
    luaC_fullgc(L, 0); // the 1000 strings are garbage: the table halves once per cycle
    luaC_fullgc(L, 0);
    luaC_fullgc(L, 0);
    EXPECT_LE(g->strt.size, 256);
    EXPECT_EQ(luaS_new(L, "s5"), luaS_new(L, "s5"));
}

TEST_F(Strings, PinnedSeedsMatchAndClockSeedsDiffer) {
    CountingAlloc other;
    lua_State *L2 = lua_newstate(CountingAlloc::fn, &other);
    EXPECT_EQ(G(L2)->seed, G(L)->seed);
    lua_close(L2);
    luai_pinseed(nullptr);
    lua_State *A = lua_newstate(CountingAlloc::fn, &other);
    lua_State *B = lua_newstate(CountingAlloc::fn, &other);
    EXPECT_NE(G(A)->seed, G(B)->seed); // different addresses
    lua_close(A);
    lua_close(B);
    EXPECT_TRUE(other.live.empty());
}

struct Chunks {
    const char *parts[4];
    int next = 0;
    static const char *read(lua_State *, void *ud, size_t *size) {
        auto *c = static_cast<Chunks *>(ud);
        const char *p = c->parts[c->next];
        if (p) c->next++;
        *size = p ? std::strlen(p) : 0;
        return p;
    }
};

TEST_F(Strings, StreamReads) {
    Chunks c{{"abcd", "ef", nullptr, nullptr}};
    ZIO z;
    luaZ_init(L, &z, Chunks::read, &c);
    EXPECT_EQ(zgetc(&z), 'a');
    char out[10] = {};
    EXPECT_EQ(luaZ_read(&z, out, 10), 5u); // "bcdef" came, 5 missing
    EXPECT_STREQ(out, "bcdef");
    EXPECT_EQ(zgetc(&z), EOZ);

    Chunks d{{"abc", "", "def", nullptr}};
    luaZ_init(L, &z, Chunks::read, &d);
    char six[10] = {};
    EXPECT_EQ(luaZ_read(&z, six, 10), 7u); // an empty block ends the stream
    EXPECT_STREQ(six, "abc");
}

TEST_F(Strings, BufferAndVectorGrowth) {
    Mbuffer b;
    luaZ_initbuffer(L, &b);
    EXPECT_NE(luaZ_openspace(L, &b, 5), nullptr);
    EXPECT_EQ(luaZ_sizebuffer(&b), size_t(LUA_MINBUFFER));
    luaZ_openspace(L, &b, 100);
    EXPECT_EQ(luaZ_sizebuffer(&b), 100u);
    luaZ_freebuffer(L, &b);

    int *v = nullptr;
    int size = 0;
    std::vector<int> sizes;
    const int status = run_protected(L, [&] {
        for (int n = 0; n < 100; n++) {
            luaM_growvector(L, v, n, size, 10, "things");
            v[n] = n;
            if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
        }
    });
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(sizes, (std::vector<int>{4, 8, 10}));
    EXPECT_STREQ(svalue(L->top - 1), "too many things (limit is 10)");
    luaM_freearray(L, v, size_t(size));
}

} // namespace
