// The value slot: 8 bytes on every build. The top 16 bits hold the tag, the low 48 bits the
// payload (a 16.16 number in the low 32 bits, a boolean 0 or 1, or a pointer).
//
// Tags: bits 0-3 the basic type, bits 4-5 the variant, bit 6 set for collectable objects.
#pragma once

#include <cassert>
#include <cstdint>

#include "script/lua.h"

// Tags that exist only inside the engine.
#define LUA_TPROTO LUA_NUMTAGS        // 9: function prototype
#define LUA_TUPVAL (LUA_NUMTAGS + 1)  // 10: upvalue
#define LUA_TDEADKEY (LUA_NUMTAGS + 2) // 11: table key whose object was collected
#define LUA_TOTALTAGS (LUA_TUPVAL + 2)

// Variants.
#define LUA_TLCL (LUA_TFUNCTION | (0 << 4))   // 6: script closure
#define LUA_TLCF (LUA_TFUNCTION | (1 << 4))   // 22: light native function
#define LUA_TCCL (LUA_TFUNCTION | (2 << 4))   // 38: native closure
#define LUA_TSHRSTR (LUA_TSTRING | (0 << 4))  // 4: short string
#define LUA_TLNGSTR (LUA_TSTRING | (1 << 4))  // 20: long string

#define BIT_ISCOLLECTABLE (1 << 6)
constexpr int ctb(int t) { return t | BIT_ISCOLLECTABLE; }

struct GCObject;
struct TString;
struct Udata;
struct Table;
struct Proto;
struct LClosure;
struct CClosure;
struct UpVal;

struct lua_Value {
    uint64_t bits;
};
static_assert(sizeof(lua_Value) == 8, "a value slot is 8 bytes");

using StkId = lua_Value *; // a stack slot

constexpr int VALUE_TAG_SHIFT = 48;
constexpr uint64_t VALUE_PAYLOAD_MASK = (uint64_t(1) << VALUE_TAG_SHIFT) - 1;

// ---------------------------------------------------------------------------------------------
// Tags.
inline int rttype(const lua_Value *o) { return int(o->bits >> VALUE_TAG_SHIFT); } // raw tag
inline int ttype(const lua_Value *o) { return rttype(o) & 0x3F; }   // type and variant
inline int ttypenv(const lua_Value *o) { return rttype(o) & 0x0F; } // basic type
inline bool checktag(const lua_Value *o, int t) { return rttype(o) == t; }
inline bool iscollectable(const lua_Value *o) { return (rttype(o) & BIT_ISCOLLECTABLE) != 0; }

inline bool ttisnil(const lua_Value *o) { return checktag(o, LUA_TNIL); }
inline bool ttisboolean(const lua_Value *o) { return checktag(o, LUA_TBOOLEAN); }
inline bool ttislightuserdata(const lua_Value *o) { return checktag(o, LUA_TLIGHTUSERDATA); }
inline bool ttisnumber(const lua_Value *o) { return checktag(o, LUA_TNUMBER); }
inline bool ttisstring(const lua_Value *o) { return ttypenv(o) == LUA_TSTRING; }
inline bool ttisshrstring(const lua_Value *o) { return checktag(o, ctb(LUA_TSHRSTR)); }
inline bool ttislngstring(const lua_Value *o) { return checktag(o, ctb(LUA_TLNGSTR)); }
inline bool ttistable(const lua_Value *o) { return checktag(o, ctb(LUA_TTABLE)); }
inline bool ttisfunction(const lua_Value *o) { return ttypenv(o) == LUA_TFUNCTION; }
inline bool ttisclosure(const lua_Value *o) { return (rttype(o) & 0x5F) == ctb(LUA_TFUNCTION); }
inline bool ttisCclosure(const lua_Value *o) { return checktag(o, ctb(LUA_TCCL)); }
inline bool ttisLclosure(const lua_Value *o) { return checktag(o, ctb(LUA_TLCL)); }
inline bool ttislcf(const lua_Value *o) { return checktag(o, LUA_TLCF); }
inline bool ttisfastcf(const lua_Value *o) { return checktag(o, LUA_TFASTCF); }
inline bool ttisuserdata(const lua_Value *o) { return checktag(o, ctb(LUA_TUSERDATA)); }
inline bool ttisthread(const lua_Value *o) { return checktag(o, ctb(LUA_TTHREAD)); }
inline bool ttisdeadkey(const lua_Value *o) { return checktag(o, LUA_TDEADKEY); }
inline bool ttisequal(const lua_Value *a, const lua_Value *b) { return rttype(a) == rttype(b); }

// nil and false are false; everything else is true.
inline bool l_isfalse(const lua_Value *o) {
    return ttisnil(o) || (ttisboolean(o) && (o->bits & 1) == 0);
}

// ---------------------------------------------------------------------------------------------
// Payloads.
inline uint64_t val_payload(const lua_Value *o) { return o->bits & VALUE_PAYLOAD_MASK; }
inline void *val_pointer(const lua_Value *o) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(val_payload(o)));
}

inline lua_Number nvalue(const lua_Value *o) { return static_cast<lua_Number>(static_cast<uint32_t>(o->bits)); }
inline int bvalue(const lua_Value *o) { return static_cast<int>(o->bits & 1); }
inline void *pvalue(const lua_Value *o) { return val_pointer(o); }
inline lua_CFunction fvalue(const lua_Value *o) {
    return reinterpret_cast<lua_CFunction>(static_cast<uintptr_t>(val_payload(o)));
}
inline GCObject *gcvalue(const lua_Value *o) { return static_cast<GCObject *>(val_pointer(o)); }
inline TString *rawtsvalue(const lua_Value *o) { return static_cast<TString *>(val_pointer(o)); }
inline TString *tsvalue(const lua_Value *o) { return rawtsvalue(o); }
inline Udata *rawuvalue(const lua_Value *o) { return static_cast<Udata *>(val_pointer(o)); }
inline Udata *uvalue(const lua_Value *o) { return rawuvalue(o); }
inline Table *hvalue(const lua_Value *o) { return static_cast<Table *>(val_pointer(o)); }
inline LClosure *clLvalue(const lua_Value *o) { return static_cast<LClosure *>(val_pointer(o)); }
inline CClosure *clCvalue(const lua_Value *o) { return static_cast<CClosure *>(val_pointer(o)); }
inline lua_State *thvalue(const lua_Value *o) { return static_cast<lua_State *>(val_pointer(o)); }
inline GCObject *deadvalue(const lua_Value *o) { return gcvalue(o); }

// ---------------------------------------------------------------------------------------------
// Setters. The state argument of the collectable setters is unused; it keeps call sites uniform.
inline uint64_t val_make(int tag, uint64_t payload) {
    return (static_cast<uint64_t>(static_cast<uint16_t>(tag)) << VALUE_TAG_SHIFT) | (payload & VALUE_PAYLOAD_MASK);
}
inline uint64_t val_ptrbits(const void *p) {
    // User-space addresses fit in 48 bits on every supported host.
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    assert((bits & ~VALUE_PAYLOAD_MASK) == 0);
    return bits;
}

inline void setnilvalue(lua_Value *o) { o->bits = 0; }
inline void setnvalue(lua_Value *o, lua_Number x) { o->bits = val_make(LUA_TNUMBER, static_cast<uint32_t>(x)); }
inline void setbvalue(lua_Value *o, int b) { o->bits = val_make(LUA_TBOOLEAN, b != 0); }
inline void setpvalue(lua_Value *o, void *p) { o->bits = val_make(LUA_TLIGHTUSERDATA, val_ptrbits(p)); }
inline void setfvalue(lua_Value *o, lua_CFunction f) {
    o->bits = val_make(LUA_TLCF, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(f)));
}
inline void setfastcfvalue(lua_Value *o, lua_CFunction f) {
    o->bits = val_make(LUA_TFASTCF, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(f)));
}
// Any collectable object: tag is the full tag including BIT_ISCOLLECTABLE.
inline void setgcovalue_tag(lua_Value *o, const void *x, int tag) { o->bits = val_make(tag, val_ptrbits(x)); }
// The typed setters of collectable objects (setsvalue, sethvalue, ...) are in object.h.
// A key whose object was collected: same pointer, tag LUA_TDEADKEY.
inline void setdeadvalue(lua_Value *o) { o->bits = val_make(LUA_TDEADKEY, val_payload(o)); }

inline void setobj(lua_State *, lua_Value *o1, const lua_Value *o2) { o1->bits = o2->bits; }
// The copy forms of the various destinations and sources are all the same copy.
inline void setobjs2s(lua_State *L, lua_Value *o1, const lua_Value *o2) { setobj(L, o1, o2); }
inline void setobj2s(lua_State *L, lua_Value *o1, const lua_Value *o2) { setobj(L, o1, o2); }
inline void setobjt2t(lua_State *L, lua_Value *o1, const lua_Value *o2) { setobj(L, o1, o2); }
inline void setobj2t(lua_State *L, lua_Value *o1, const lua_Value *o2) { setobj(L, o1, o2); }
inline void setobj2n(lua_State *L, lua_Value *o1, const lua_Value *o2) { setobj(L, o1, o2); }

// ---------------------------------------------------------------------------------------------
// Number and integer views of a fix16.
// An integer n used as a number: n shifted left 16, wrapping to 32 bits.
constexpr lua_Number ruma7_int2num(int32_t n) { return static_cast<lua_Number>(static_cast<uint32_t>(n) << 16); }
// A number used as an integer: its floor (arithmetic shift right by 16).
constexpr int32_t ruma7_num2int(lua_Number v) { return v >> 16; }

// The shared read-only nil; lookups that find nothing return its address.
extern const lua_Value luaO_nilobject_;
#define luaO_nilobject (&luaO_nilobject_)
