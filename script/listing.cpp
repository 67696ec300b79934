// Listings of compiled functions.
#include "script/listing.h"

#include <cstdio>

#include "script/opcodes.h"

namespace {

// Each call adds at most 127 characters, since snprintf cuts whatever does not fit in piece. Text
// of unbounded length, such as a string constant, therefore has to go to out directly.
void append_format(std::string &out, const char *fmt, auto... args) {
    char piece[128];
    std::snprintf(piece, sizeof piece, fmt, args...);
    out += piece;
}

// A B or C operand of the given mode.
void append_operand(std::string &out, int value, OpArgMask mode) {
    // An OpArgK operand can hold either a register or a constant; ISK tells them apart, and INDEXK
    // strips the marker so that k0 is the first constant.
    if (mode == OpArgK && ISK(value))
        append_format(out, " k%d", INDEXK(value));
    else
        append_format(out, " %d", value);
}

void append_instruction(std::string &out, const Proto *f, int pc, unsigned flags) {
    const Instruction i = f->code[pc];
    const OpCode op = GET_OPCODE(i);
    append_format(out, "%d ", pc + 1);
    // The bracket is left out, even with LISTING_LINES set, when the function carries no line
    // information for this pc.
    if ((flags & LISTING_LINES) && f->lineinfo && pc < f->sizelineinfo) append_format(out, "[%d] ", f->lineinfo[pc]);
    out += op < NUM_OPCODES ? luaP_opnames[op] : "?";
    switch (getOpMode(op)) {
    case iABC:
        append_format(out, " %d", GETARG_A(i));
        if (getBMode(op) != OpArgN) append_operand(out, GETARG_B(i), getBMode(op));
        if (getCMode(op) != OpArgN)
            append_operand(out, GETARG_C(i), getCMode(op));
        else if (GETARG_C(i) != 0) // the constant 0 of the unary console operators
            append_operand(out, GETARG_C(i), OpArgK);
        break;
    case iABx:
        append_format(out, " %d", GETARG_A(i));
        if (getBMode(op) == OpArgK)
            append_format(out, " k%d", GETARG_Bx(i));
        else if (getBMode(op) != OpArgN)
            append_format(out, " %d", GETARG_Bx(i));
        break;
    // A jump offset counts from the following instruction, and shown positions start at 1, hence
    // the 2: at pc 4 (shown as 5) an offset of 3 gives "to 9", and -5 gives "to 1".
    case iAsBx: append_format(out, " %d to %d", GETARG_A(i), pc + 2 + GETARG_sBx(i)); break;
    case iAx: append_format(out, " %d", GETARG_Ax(i)); break;
    }
    out += '\n';
}

void append_function(std::string &out, const Proto *f, unsigned flags) {
    if (flags & LISTING_HEADER) {
        append_format(out, "function <%d,%d> %d instructions, %d params%s, %d slots, %d upvalues, %d locals, %d functions\n",
                      f->linedefined, f->lastlinedefined, f->sizecode, f->numparams, f->is_vararg ? "+" : "",
                      f->maxstacksize, f->sizeupvalues, f->sizelocvars, f->sizep);
        out += "constants:";
        // Constants are listed from index 0, so the first one here is the k0 of the instructions.
        for (int k = 0; k < f->sizek; k++) {
            out += ' ';
            out += ruma7_listing_constant(f, k);
        }
        out += '\n';
    }
    for (int pc = 0; pc < f->sizecode; pc++) append_instruction(out, f, pc, flags);
    // The same flags go down to each child, so every level gets its own header or none does.
    if (flags & LISTING_NESTED)
        for (int n = 0; n < f->sizep; n++) append_function(out, f->p[n], flags);
}

} // namespace

// k must lie in 0 .. sizek - 1; it is not checked here.
std::string ruma7_listing_constant(const Proto *f, int k) {
    const lua_Value *o = &f->k[k];
    std::string out;
    switch (ttypenv(o)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return bvalue(o) ? "true" : "false";
    // The floating divisor keeps the fraction of the 16.16 value: raw 98304 gives 1.5.
    case LUA_TNUMBER: append_format(out, "%.17g", nvalue(o) / 65536.0); return out;
    case LUA_TSTRING: {
        const TString *ts = rawtsvalue(o);
        const char *s = getstr(ts);
        out += '"';
        // Going by len rather than to a terminator keeps embedded zero bytes, which come out as
        // \0.
        for (uint32_t n = 0; n < ts->len; n++) {
            // Unsigned, so that byte 0xE9 prints as \233 and not as a negative number.
            const unsigned char c = static_cast<unsigned char>(s[n]);
            char named = 0;
            switch (c) {
            case '"': named = '"'; break;
            case '\\': named = '\\'; break;
            case '\a': named = 'a'; break;
            case '\b': named = 'b'; break;
            case '\f': named = 'f'; break;
            case '\n': named = 'n'; break;
            case '\r': named = 'r'; break;
            case '\t': named = 't'; break;
            case '\v': named = 'v'; break;
            default: break;
            }
            if (named)
                out += '\\', out += named;
            else if (c >= 32 && c <= 126)
                out += static_cast<char>(c);
            else
                append_format(out, "\\%d", c);
        }
        out += '"';
        return out;
    }
    default: return "?";
    }
}

std::string ruma7_listing(const Proto *f, unsigned flags) {
    std::string out;
    append_function(out, f, flags);
    return out;
}
