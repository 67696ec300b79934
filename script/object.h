// Collectable objects: the common header and the string, userdata, table, prototype, closure
// and upvalue records, plus the small encodings and text helpers of the object layer.
//
// Every collectable record is a standard-layout struct whose first member is the GCObject
// header, so a pointer to the record and a pointer to its header convert into each other.
// Variable parts (string bytes, userdata bytes, closure upvalues) follow the record in the
// same block.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "script/value.h"

using lu_byte = uint8_t;
using lu_int32 = uint32_t;
using lu_mem = uint32_t; // memory counts (unsigned)
using l_mem = int32_t;   // memory counts (signed)
using Instruction = uint32_t;

constexpr l_mem MAX_LMEM = 0x7FFFFFFC;
constexpr size_t MAX_SIZET = 0xFFFFFFFD; // largest block the engine asks for
constexpr int MAX_INT = 0x7FFFFFFD;

// Common header of all collectable objects.
struct GCObject {
    GCObject *next; // next object of the list the object is on
    lu_byte tt;     // tag without BIT_ISCOLLECTABLE
    lu_byte marked; // collector marks
};

// ---------------------------------------------------------------------------------------------
// Strings: header, then the bytes and a terminating 0.
#define LUAI_MAXSHORTLEN 40

struct TString {
    GCObject gch;
    lu_byte extra; // short: reserved-word number or 0; long: 1 once the hash is computed
    uint32_t hash; // long strings: the seed until the hash is computed
    uint32_t len;  // bytes, terminator not counted
};

inline char *getstr(TString *ts) { return reinterpret_cast<char *>(ts + 1); }
inline const char *getstr(const TString *ts) { return reinterpret_cast<const char *>(ts + 1); }
inline const char *svalue(const lua_Value *o) { return getstr(rawtsvalue(o)); }
inline size_t sizelstring(size_t l) { return sizeof(TString) + l + 1; }
inline size_t sizestring(const TString *s) { return sizelstring(s->len); }
// Reserved words carry their number 1-22 in extra.
inline bool isreserved(const TString *s) { return s->gch.tt == LUA_TSHRSTR && s->extra > 0; }

// ---------------------------------------------------------------------------------------------
// Full userdata: header, then the bytes, aligned for any type.
struct alignas(alignof(std::max_align_t)) Udata {
    GCObject gch;
    Table *metatable;
    Table *env; // user value
    size_t len;
};

inline void *getudatamem(Udata *u) { return reinterpret_cast<char *>(u + 1); }
inline size_t sizeudata(const Udata *u) { return sizeof(Udata) + u->len; }

// ---------------------------------------------------------------------------------------------
// Tables.
struct Node {
    lua_Value i_val;
    lua_Value i_key;
    Node *next; // next node of the chain, null at the end
};

struct Table {
    GCObject gch;
    lu_byte flags;     // bit e set: no metamethod for fast event e (0-5); 0xFF at creation
    lu_byte lsizenode; // log2 of the node count
    Table *metatable;
    lua_Value *array; // slots 1 .. sizearray
    Node *node;
    Node *lastfree; // free nodes are searched for below it
    GCObject *gclist;
    int sizearray;
};

inline Node *gnode(const Table *t, int i) { return &t->node[i]; }
inline lua_Value *gval(Node *n) { return &n->i_val; }
inline lua_Value *gkey(Node *n) { return &n->i_key; }
inline Node *gnext(Node *n) { return n->next; }
inline int twoto(int x) { return 1 << x; }
inline int sizenode(const Table *t) { return twoto(t->lsizenode); }

// The shared empty node of tables without a hash part (never written).
extern const Node dummynode_;
inline Node *dummynode() { return const_cast<Node *>(&dummynode_); }
inline bool isdummy(const Table *t) { return t->node == &dummynode_; }

// The array part never holds more slots than there are whole-number keys.
constexpr int RUMA7_MAXASIZE = 32767;

// ---------------------------------------------------------------------------------------------
// Function prototypes.
struct LocVar {
    TString *varname;
    int startpc; // first instruction where the variable is active
    int endpc;   // first instruction where it is dead
};

struct Upvaldesc {
    TString *name;
    lu_byte instack; // in the enclosing function's registers (1) or its upvalues (0)
    lu_byte idx;
};

struct Proto {
    GCObject gch;
    lua_Value *k;        // constants
    Instruction *code;
    Proto **p;           // nested prototypes
    int *lineinfo;       // line of each instruction
    LocVar *locvars;
    Upvaldesc *upvalues;
    LClosure *cache;     // last closure made from this prototype
    TString *source;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int linedefined;
    int lastlinedefined;
    GCObject *gclist;
    lu_byte numparams;
    lu_byte is_vararg;
    lu_byte maxstacksize;
};

// ---------------------------------------------------------------------------------------------
// Upvalues: open ones point into a thread's stack, closed ones at their own value.
struct UpVal {
    GCObject gch;
    lua_Value *v;
    union {
        lua_Value value; // while closed
        struct {
            UpVal *prev;
            UpVal *next;
        } l; // while open: the global doubly linked list
    } u;
};

// ---------------------------------------------------------------------------------------------
// Closures. The upvalues (pointers for script closures, values for native closures) follow the
// record; nupvalues sits at the same place in both. A native closure is aligned as a value, so
// that its upvalues are too where pointers are 4 bytes.
struct alignas(lua_Value) CClosure {
    GCObject gch;
    lu_byte nupvalues;
    GCObject *gclist;
    lua_CFunction f;
};

struct LClosure {
    GCObject gch;
    lu_byte nupvalues;
    GCObject *gclist;
    Proto *p;
};

inline lua_Value *cclosure_upvalues(CClosure *c) { return reinterpret_cast<lua_Value *>(c + 1); }
inline UpVal **lclosure_upvals(LClosure *c) { return reinterpret_cast<UpVal **>(c + 1); }
inline size_t sizeCclosure(int n) { return sizeof(CClosure) + sizeof(lua_Value) * size_t(n); }
inline size_t sizeLclosure(int n) { return sizeof(LClosure) + sizeof(UpVal *) * size_t(n); }
static_assert(sizeof(CClosure) % alignof(lua_Value) == 0);
static_assert(sizeof(LClosure) % alignof(UpVal *) == 0);

// ---------------------------------------------------------------------------------------------
// Header and record conversions.
inline GCObject *obj2gco(GCObject *o) { return o; }
template <class T> inline GCObject *obj2gco(T *x) { return &x->gch; }
inline TString *gco2ts(GCObject *o) { return reinterpret_cast<TString *>(o); }
inline Udata *gco2u(GCObject *o) { return reinterpret_cast<Udata *>(o); }
inline Table *gco2t(GCObject *o) { return reinterpret_cast<Table *>(o); }
inline Proto *gco2p(GCObject *o) { return reinterpret_cast<Proto *>(o); }
inline UpVal *gco2uv(GCObject *o) { return reinterpret_cast<UpVal *>(o); }
inline LClosure *gco2lcl(GCObject *o) { return reinterpret_cast<LClosure *>(o); }
inline CClosure *gco2ccl(GCObject *o) { return reinterpret_cast<CClosure *>(o); }
inline lua_State *gco2th(GCObject *o) { return reinterpret_cast<lua_State *>(o); }
inline int gch_tt(const GCObject *o) { return o->tt; }

// ---------------------------------------------------------------------------------------------
// Typed setters: the tag comes from the object (with BIT_ISCOLLECTABLE).
inline void setgcovalue(lua_State *, lua_Value *o, GCObject *x) { setgcovalue_tag(o, x, ctb(x->tt)); }
inline void setsvalue(lua_State *, lua_Value *o, TString *x) { setgcovalue_tag(o, x, ctb(x->gch.tt)); }
inline void setuvalue(lua_State *, lua_Value *o, Udata *x) { setgcovalue_tag(o, x, ctb(LUA_TUSERDATA)); }
inline void setthvalue(lua_State *, lua_Value *o, lua_State *x) { setgcovalue_tag(o, x, ctb(LUA_TTHREAD)); }
inline void setclLvalue(lua_State *, lua_Value *o, LClosure *x) { setgcovalue_tag(o, x, ctb(LUA_TLCL)); }
inline void setclCvalue(lua_State *, lua_Value *o, CClosure *x) { setgcovalue_tag(o, x, ctb(LUA_TCCL)); }
inline void sethvalue(lua_State *, lua_Value *o, Table *x) { setgcovalue_tag(o, x, ctb(LUA_TTABLE)); }
inline void setptvalue(lua_State *, lua_Value *o, Proto *x) { setgcovalue_tag(o, x, ctb(LUA_TPROTO)); }
inline void setsvalue2s(lua_State *L, lua_Value *o, TString *x) { setsvalue(L, o, x); }
inline void sethvalue2s(lua_State *L, lua_Value *o, Table *x) { sethvalue(L, o, x); }
inline void setsvalue2n(lua_State *L, lua_Value *o, TString *x) { setsvalue(L, o, x); }

// ---------------------------------------------------------------------------------------------
// Character classes of bytes (the table has 257 entries: entry 0 is end of stream, entry c + 1
// describes byte c). Bytes 0x80-0xFF have no class.
#define LUA_CT_ALPHA 1  // letter or underscore
#define LUA_CT_DIGIT 2
#define LUA_CT_PRINT 4
#define LUA_CT_SPACE 8
#define LUA_CT_XDIGIT 16
extern const lu_byte luai_ctype_[257];
inline bool lisctype(int c, int mask) { return (luai_ctype_[c + 1] & mask) != 0; }
inline bool lislalpha(int c) { return lisctype(c, LUA_CT_ALPHA); }
inline bool lislalnum(int c) { return lisctype(c, LUA_CT_ALPHA | LUA_CT_DIGIT); }
inline bool lisdigit(int c) { return lisctype(c, LUA_CT_DIGIT); }
inline bool lisspace(int c) { return lisctype(c, LUA_CT_SPACE); }
inline bool lisprint(int c) { return lisctype(c, LUA_CT_PRINT); }
inline bool lisxdigit(int c) { return lisctype(c, LUA_CT_XDIGIT); }

// ---------------------------------------------------------------------------------------------
// Object layer functions.

// Floating-point byte encoding of table size hints.
int luaO_int2fb(unsigned int x);
int luaO_fb2int(int x);
// ceil(log2(x)) for x >= 1.
int luaO_ceillog2(unsigned int x);
// Value of a hexadecimal digit character.
int luaO_hexavalue(int c);
// Operator code 0-19 applied to two 16.16 values; other codes give 0.
lua_Number luaO_arith(int op, lua_Number v1, lua_Number v2);
// Integer division ("\"): the console's quotient with its fraction cleared, which floors a
// negative quotient (-5 \ 2 is -3). Shared by constant folding and the interpreter.
constexpr lua_Number luaO_idiv(lua_Number a, lua_Number b) {
    return static_cast<lua_Number>(static_cast<uint32_t>(rk_fdiv(a, b)) & 0xFFFF0000u);
}
// 1 when the whole text (len bytes) is a number, stored through result; 0 otherwise.
int luaO_str2d(const char *s, size_t len, lua_Number *result);
// Text of a number (at most 11 characters plus the terminator); returns its length.
int ruma7_fixed_to_string(char *buff, lua_Number v);
constexpr int RUMA7_NUMBER_TEXT_SIZE = 12;

// Formatted messages. Conversions: %s text, %c character, %d and %f a fix16 (a whole number n is
// passed as n shifted left 16), %i a plain int printed in full, %p a pointer, %% a percent sign.
// Pushes the result on the stack and returns its text.
const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp);
const char *luaO_pushfstring(lua_State *L, const char *fmt, ...);
// Short printable name of a chunk source (bufflen normally LUA_IDSIZE).
void luaO_chunkid(char *out, const char *source, size_t bufflen);
