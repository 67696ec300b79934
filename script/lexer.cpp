// The lexer: characters of the program text into tokens.
#include "script/lexer.h"

#include <array>
#include <clocale>
#include <climits>

#include "script/error.h"
#include "script/gc.h"
#include "script/parser.h"
#include "script/state.h"
#include "script/strings.h"
#include "script/table.h"

// Turns the characters of a ZIO stream into tokens for the parser and raises its syntax errors.
// One unread character sits in ls->current, the text of the token being read gathers in ls->buff,
// and llex chooses a reader by the first character. luaX_init must have marked the reserved words
// before names are read, and luaX_setinput prepares a LexState, after which luaX_next steps
// through the tokens and luaX_lookahead peeks one ahead. Strings and names pass through
// luaX_newstring, which anchors them in the table ls->fs->h. The texts below are indexed by token
// - FIRST_RESERVED, so their order must match the token codes, with the reserved words first.
const char *const luaX_tokens[NUM_TOKEN_TEXTS] = {
    "and",  "break", "do",     "else",     "elseif", "end",   "false",  "for",   "function",
    "goto", "if",    "in",     "local",    "nil",    "not",   "or",     "repeat", "return",
    "then", "true",  "until",  "while",    "..",     "...",   "==",     ">=",    "<=",
    "~=",   "!=",    "::",     "<eof>",    "<number>", "<name>", "<string>", "?",  "<eol>",
    "^^",   "<<",    ">>",     ">>>",      "<<>",    ">><",   "+=",     "-=",    "*=",
    "/=",   "%=",    "^=",     "\\=",      "&=",     "|=",    "^^=",    "<<=",   ">>=",
    ">>>=", "<<>=",  ">><=",   "..=",
};

namespace {

// Character classes of the lexer. Names differ from the engine's shared classes: the bytes 30,
// 31 and 128-255 are letters too.
constexpr uint8_t CC_NAMESTART = 1, CC_DIGIT = 2, CC_XDIGIT = 4, CC_BLANK = 8, CC_NEWLINE = 16;

// Builds the class table at compile time, one byte of flag bits per character code, so that a
// class test is one lookup and one mask.
constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        uint8_t k = 0;
        // Counting the bytes from 128 up as letters lets multi-byte UTF-8 characters stand in
        // names: a two-byte character is simply two name characters.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == 30 || c == 31 || c >= 128)
            k |= CC_NAMESTART;
        // A decimal digit carries both bits, so is_xdigit needs a single test.
        if (c >= '0' && c <= '9') k |= CC_DIGIT | CC_XDIGIT;
        if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) k |= CC_XDIGIT;
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') k |= CC_BLANK;
        if (c == '\n' || c == '\r') k |= CC_NEWLINE;
        t[c] = k;
    }
    return t;
}
constexpr std::array<uint8_t, 256> char_class = make_classes();

// The c >= 0 test comes first because the end marker EOZ is negative and must not index the table;
// it thus belongs to no class, and loops over digits or name characters stop at the end of the
// text. Codes above 255 are not checked for.
inline bool has_class(int c, uint8_t k) { return c >= 0 && (char_class[c] & k) != 0; }
inline bool is_namestart(int c) { return has_class(c, CC_NAMESTART); }
inline bool is_namechar(int c) { return has_class(c, CC_NAMESTART | CC_DIGIT); }
inline bool is_digit(int c) { return has_class(c, CC_DIGIT); }
inline bool is_xdigit(int c) { return has_class(c, CC_XDIGIT); }
inline bool is_newline(int c) { return c == '\n' || c == '\r'; }
// White space skipped by the "\z" escape: 0x09-0x0D and space.
inline bool is_space(int c) { return c == ' ' || (c >= 9 && c <= 13); }

inline void advance(LexState *ls) { ls->current = zgetc(ls->z); }

// Appends one character to the token buffer, at least doubling the buffer when it is full. Growth
// may move the storage, so a pointer from luaZ_buffer must not be held across a call.
void save(LexState *ls, int c) {
    Mbuffer *b = ls->buff;
    if (luaZ_bufflen(b) + 1 > luaZ_sizebuffer(b)) {
        // Token 0 matters here: with another token luaX_lexerror could call token_text, which
        // calls save again on the same full buffer. The limit also keeps the doubling below from
        // overflowing a 32-bit size_t.
        if (luaZ_sizebuffer(b) >= 0x7FFFFFFE) luaX_lexerror(ls, "lexical element too long", 0);
        size_t grown = luaZ_sizebuffer(b) * 2;
        if (grown < LUA_MINBUFFER) grown = LUA_MINBUFFER;
        luaZ_resizebuffer(ls->L, b, grown);
    }
    b->buffer[b->n++] = static_cast<char>(c);
}

inline void save_and_advance(LexState *ls) {
    save(ls, ls->current);
    advance(ls);
}

// Drops the last n characters of the token buffer.
inline void buff_remove(LexState *ls, size_t n) { ls->buff->n -= n; }

// Consumes a line break ("\n", "\r", "\n\r" or "\r\n") and counts the line.
void inclinenumber(LexState *ls) {
    const int first = ls->current;
    advance(ls);
    // A second break character belongs to the same line break only if it differs from the first:
    // "\r\n" counts one line, "\n\n" counts two.
    if (is_newline(ls->current) && ls->current != first) advance(ls);
    if (++ls->linenumber >= MAX_INT) luaX_syntaxerror(ls, "chunk has too many lines");
}

// Reads "[" or "]" followed by "=" signs; returns the count of "=" when the same bracket
// follows, otherwise -count - 1. The characters read are saved.
int skip_sep(LexState *ls) {
    const int bracket = ls->current;
    int level = 0;
    save_and_advance(ls);
    while (ls->current == '=') {
        save_and_advance(ls);
        level++;
    }
    // "[==[" gives 2, "[[" gives 0, a lone "[" gives -1 and "[=x" gives -2. On success the second
    // bracket is still current and not yet saved.
    return ls->current == bracket ? level : -level - 1;
}

// Reads the body of a long string, or of a long comment when seminfo is null. The caller has
// already run skip_sep, so the buffer holds the first "[" and the "=" signs, and level is their
// count.
void read_long_string(LexState *ls, SemInfo *seminfo, int level) {
    save_and_advance(ls); // second "["
    // A line break right after the opening bracket is counted but is not part of the string.
    if (is_newline(ls->current)) inclinenumber(ls);
    for (;;) {
        switch (ls->current) {
        case EOZ:
            luaX_lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS);
        case ']':
            // After a mismatch the characters read stay in the buffer as text, and a second "]" is
            // still current, so it can begin the real close. With level 1, "]]=]" first gives 0,
            // then the second "]" gives 1 and ends the string.
            if (skip_sep(ls) == level) {
                save_and_advance(ls); // second "]"
                if (seminfo) {
                    const size_t frame = static_cast<size_t>(2 + level);
                    // Cuts the brackets off both ends. For "[==[ab]==]" level is 2 and frame is 4;
                    // the buffer holds 10 characters, so the string starts at offset 4 and has
                    // length 10 - 8 = 2.
                    seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + frame,
                                                 luaZ_bufflen(ls->buff) - 2 * frame);
                }
                return;
            }
            break;
        case '\n':
        case '\r':
            // Whatever form the line break has in the text, the string receives a single "\n".
            save(ls, '\n');
            inclinenumber(ls);
            if (!seminfo) luaZ_resetbuffer(ls->buff); // a comment keeps nothing
            break;
        default:
            if (seminfo)
                save_and_advance(ls);
            else
                advance(ls);
        }
    }
}

// Raises an escape error naming only the escape: a backslash and the characters read for it.
[[noreturn]] void escape_error(LexState *ls, const int *chars, int n, const char *msg) {
    // token_text prints the buffer, so emptying it first keeps the string read so far out of the
    // message.
    luaZ_resetbuffer(ls->buff);
    save(ls, '\\');
    for (int i = 0; i < n && chars[i] != EOZ; i++) save(ls, chars[i]);
    luaX_lexerror(ls, msg, TK_STRING);
}

// "\x" and two hexadecimal digits; current is the "x".
int read_hex_escape(LexState *ls) {
    int chars[3] = {'x', 0, 0};
    int value = 0;
    for (int i = 1; i <= 2; i++) {
        advance(ls);
        chars[i] = ls->current;
        // i + 1 counts the "x", the digits read and the offending character, so "\x4g" is reported
        // whole.
        if (!is_xdigit(chars[i])) escape_error(ls, chars, i + 1, "hexadecimal digit expected");
        value = value * 16 + luaO_hexavalue(chars[i]);
    }
    // The second digit is still current here; the caller steps over it at read_save. For "\x41"
    // the value is 4 * 16 + 1 = 65.
    return value;
}

// One to three decimal digits; current is the first.
int read_decimal_escape(LexState *ls) {
    int chars[3] = {0, 0, 0};
    int value = 0;
    int n = 0;
    // Stops after three digits even if more follow: "\1234" is character 123 and then the text
    // "4". Unlike the hexadecimal reader, this one leaves current past its last digit.
    while (n < 3 && is_digit(ls->current)) {
        chars[n] = ls->current;
        value = value * 10 + (ls->current - '0');
        n++;
        advance(ls);
    }
    // Three digits can reach 999, but a character is one byte, so "\300" is refused.
    if (value > 255) escape_error(ls, chars, n, "decimal escape too large");
    return value;
}

// Reads a quoted string into the buffer with both quotes, replacing the escapes as it goes. An
// escape ends at read_save if its last character is still current, or at only_save if the reader
// has already moved past it.
void read_string(LexState *ls, int quote, SemInfo *seminfo) {
    save_and_advance(ls); // opening quote
    while (ls->current != quote) {
        switch (ls->current) {
        case EOZ:
            luaX_lexerror(ls, "unfinished string", TK_EOS);
        case '\n':
        case '\r':
            luaX_lexerror(ls, "unfinished string", TK_STRING);
        case '\\': {
            int c;
            save_and_advance(ls); // the backslash stays for messages until the escape is known
            switch (ls->current) {
            case 'a': c = 7; goto read_save;
            case 'b': c = 8; goto read_save;
            case 'f': c = 12; goto read_save;
            case 'n': c = 10; goto read_save;
            case 'r': c = 13; goto read_save;
            case 't': c = 9; goto read_save;
            case 'v': c = 11; goto read_save;
            case '*': c = 1; goto read_save;
            case '#': c = 2; goto read_save;
            case '-': c = 3; goto read_save;
            case '|': c = 4; goto read_save;
            case '+': c = 5; goto read_save;
            case '^': c = 6; goto read_save;
            case 'x': c = read_hex_escape(ls); goto read_save;
            case '\\':
            case '"':
            case '\'': c = ls->current; goto read_save;
            case '\n':
            case '\r':
                // A backslash before a line break puts "\n" into the string. inclinenumber has
                // consumed the break, so the code must go to only_save; read_save would drop the
                // first character of the next line.
                inclinenumber(ls);
                c = '\n';
                goto only_save;
            case EOZ:
                continue; // the loop reports the unfinished string
            case 'z':
                // "\z" adds no character, so it removes its backslash here and skips the common
                // ending. Line breaks among the skipped space still go through inclinenumber to
                // keep the line count right.
                buff_remove(ls, 1);
                advance(ls);
                while (is_space(ls->current)) {
                    if (is_newline(ls->current))
                        inclinenumber(ls);
                    else
                        advance(ls);
                }
                continue;
            default:
                if (!is_digit(ls->current)) {
                    const int bad = ls->current;
                    escape_error(ls, &bad, 1, "invalid escape sequence");
                }
                c = read_decimal_escape(ls);
                goto only_save;
            }
        read_save:
            advance(ls);
        only_save:
            buff_remove(ls, 1); // the backslash
            save(ls, c);
            break;
        }
        default:
            save_and_advance(ls);
        }
    }
    save_and_advance(ls); // closing quote
    // Leaves out the two quotes: for "hi" the buffer holds 4 characters, and the string takes 2
    // from offset 1.
    seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, luaZ_bufflen(ls->buff) - 2);
}

// Rewrites the buffer in place without moving it, so convert_numeral may keep its text pointer
// across calls.
void replace_points(LexState *ls, char from, char to) {
    char *p = luaZ_buffer(ls->buff);
    for (size_t n = luaZ_bufflen(ls->buff); n-- > 0;)
        if (p[n] == from) p[n] = to;
}

// Converts the numeral in the token buffer (zero-terminated).
void convert_numeral(LexState *ls, SemInfo *seminfo) {
    const char *text = luaZ_buffer(ls->buff);
    // The length includes the zero that read_numeral saved, which is not part of the numeral.
    const size_t len = luaZ_bufflen(ls->buff) - 1;
    replace_points(ls, '.', ls->decpoint);
    if (luaO_str2d(text, len, &seminfo->r)) return;
    // Retry with the C library's decimal point.
    const char old = ls->decpoint;
    const lconv *cv = localeconv();
    // The new point stays in ls->decpoint, so later numerals of this input use it on their first
    // try.
    ls->decpoint = (cv && cv->decimal_point && cv->decimal_point[0]) ? cv->decimal_point[0] : '.';
    replace_points(ls, old, ls->decpoint);
    if (luaO_str2d(text, len, &seminfo->r)) return;
    // Puts "." back so that the message shows the numeral as it was written.
    replace_points(ls, ls->decpoint, '.');
    luaX_lexerror(ls, "malformed number", TK_NUMBER);
}

// A numeral: current is its first digit, or a digit after a saved "." (no prefix then).
void read_numeral(LexState *ls, SemInfo *seminfo) {
    // The digit test depends on the base: decimal unless a "0x" or "0b" prefix changes it.
    // Exponents are not read, so "1e5" gives the number 1 and then the name e5.
    bool (*accept)(int) = is_digit;
    // The empty buffer shows that no "." came before, so a prefix is possible; in ".0x1" the
    // numeral ends after ".0".
    if (ls->current == '0' && luaZ_bufflen(ls->buff) == 0) {
        save_and_advance(ls);
        if (ls->current == 'x' || ls->current == 'X') {
            save_and_advance(ls);
            accept = is_xdigit;
        } else if (ls->current == 'b' || ls->current == 'B') {
            save_and_advance(ls);
            accept = [](int c) { return c == '0' || c == '1'; };
        }
    }
    while (accept(ls->current) || ls->current == '.') save_and_advance(ls);
    // Points were accepted in any number, so "1.2.3" arrives here as one numeral and luaO_str2d
    // decides whether it is valid.
    save(ls, '\0');
    convert_numeral(ls, seminfo);
}

// The parenthesis tracker: once the depth is 0 or below it only goes down.
void track_paren(LexState *ls, int c) {
    // From depth 1, "(" gives 2 and two ")" give 0; a further "(" then gives -1. The count cannot
    // become positive again by itself, and luaX_setinput starts it at -1. The lower bound keeps a
    // long run of parentheses from overflowing the int.
    if (c == '(' && ls->parendepth > 0)
        ls->parendepth++;
    else if (ls->parendepth > INT_MIN / 2)
        ls->parendepth--;
}

// Reads one token and leaves current on the first character after it. A break out of the switch
// means that space or a comment was skipped and the loop goes on; a token returns at once.
// Single-character tokens are returned as their own character code. seminfo is filled for numbers,
// strings and names.
int llex(LexState *ls, SemInfo *seminfo) {
    luaZ_resetbuffer(ls->buff);
    for (;;) {
        const int c = ls->current;
        switch (c) {
        case '\n':
        case '\r':
            inclinenumber(ls);
            // Each "?" read earlier owes one TK_EOL. Without such a debt a line break is plain
            // white space.
            if (ls->pendingeol > 0) {
                ls->pendingeol--;
                return TK_EOL;
            }
            break;
        case ' ':
        case '\f':
        case '\t':
        case '\v':
            advance(ls);
            break;
        case '-':
            advance(ls);
            if (ls->current == '=') {
                advance(ls);
                return TK_SUBEQ;
            }
            if (ls->current != '-') return '-';
            advance(ls); // a comment
            if (ls->current == '[') {
                // "--[" may open a long comment or be an ordinary line comment. skip_sep saves
                // what it reads, so the buffer is emptied again in both cases, and a negative
                // level falls through to the skipping of the line.
                const int level = skip_sep(ls);
                luaZ_resetbuffer(ls->buff);
                if (level >= 0) {
                    read_long_string(ls, nullptr, level);
                    luaZ_resetbuffer(ls->buff);
                    break;
                }
            }
            while (!is_newline(ls->current) && ls->current != EOZ) advance(ls);
            break;
        case '/':
            advance(ls);
            if (ls->current == '=') {
                advance(ls);
                return TK_DIVEQ;
            }
            // "//" begins a line comment and has no long form. The skip stops in front of the line
            // break, so that the next round counts it and can return an owed TK_EOL.
            if (ls->current != '/') return '/';
            while (!is_newline(ls->current) && ls->current != EOZ) advance(ls);
            break;
        case '!':
        case '%':
        case '&':
        case '*':
        case '+':
        case '\\':
        case '|':
        case '~':
            advance(ls);
            if (ls->current != '=') return c;
            advance(ls);
            switch (c) {
            case '!': return TK_BANGEQ;
            case '%': return TK_MODEQ;
            case '&': return TK_BANDEQ;
            case '*': return TK_MULEQ;
            case '+': return TK_ADDEQ;
            case '\\': return TK_IDIVEQ;
            case '|': return TK_BOREQ;
            default: return TK_NE;
            }
        case '=':
            advance(ls);
            if (ls->current != '=') return '=';
            advance(ls);
            return TK_EQ;
        // The operators that begin with "<" or ">" are matched longest first, one character at a
        // time: "<<>=" passes through "<", "<<" and "<<>" before it becomes TK_ROTLEQ.
        case '<':
            advance(ls);
            if (ls->current == '=') {
                advance(ls);
                return TK_LE;
            }
            if (ls->current != '<') return '<';
            advance(ls);
            if (ls->current == '=') {
                advance(ls);
                return TK_SHLEQ;
            }
            if (ls->current != '>') return TK_SHL;
            advance(ls);
            if (ls->current == '=') {
                advance(ls);
                return TK_ROTLEQ;
            }
            return TK_ROTL;
        case '>':
            advance(ls);
            if (ls->current == '=') {
                advance(ls);
                return TK_GE;
            }
            if (ls->current != '>') return '>';
            advance(ls);
            if (ls->current == '=') {
                advance(ls);
                return TK_SHREQ;
            }
            if (ls->current == '<') {
                advance(ls);
                if (ls->current == '=') {
                    advance(ls);
                    return TK_ROTREQ;
                }
                return TK_ROTR;
            }
            if (ls->current == '>') {
                advance(ls);
                if (ls->current == '=') {
                    advance(ls);
                    return TK_LSHREQ;
                }
                return TK_LSHR;
            }
            return TK_SHR;
        case '^':
            advance(ls);
            if (ls->current == '=') {
                advance(ls);
                return TK_POWEQ;
            }
            if (ls->current != '^') return '^';
            advance(ls);
            if (ls->current == '=') {
                advance(ls);
                return TK_BXOREQ;
            }
            return TK_BXOR;
        case ':':
            advance(ls);
            if (ls->current != ':') return ':';
            advance(ls);
            return TK_DBCOLON;
        case '.':
            // The point is saved because it may begin a numeral such as ".5", which read_numeral
            // continues from the buffer.
            save_and_advance(ls);
            if (ls->current == '.') {
                save_and_advance(ls);
                if (ls->current == '.') {
                    save_and_advance(ls);
                    return TK_DOTS;
                }
                if (ls->current == '=') {
                    advance(ls);
                    return TK_CONCATEQ;
                }
                return TK_CONCAT;
            }
            if (!is_digit(ls->current)) return '.';
            read_numeral(ls, seminfo);
            return TK_NUMBER;
        case '?':
            advance(ls);
            // Records that the line break ending this line must be reported as a token; elsewhere
            // the parser does not see line breaks.
            ls->pendingeol++;
            return TK_PRINT;
        case '[': {
            const int level = skip_sep(ls);
            if (level >= 0) {
                read_long_string(ls, seminfo, level);
                return TK_STRING;
            }
            // A lone "[" is a token of its own, but "[=" without a second "[" is an error.
            if (level == -1) return '[';
            luaX_lexerror(ls, "invalid long string delimiter", TK_STRING);
        }
        case '"':
        case '\'':
            read_string(ls, c, seminfo);
            return TK_STRING;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            read_numeral(ls, seminfo);
            return TK_NUMBER;
        case EOZ:
            // The end is not consumed, so further calls return TK_EOS again.
            return TK_EOS;
        default:
            if (is_namestart(c)) {
                do {
                    save_and_advance(ls);
                } while (is_namechar(ls->current));
                TString *ts = luaX_newstring(ls, luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff));
                seminfo->ts = ts;
                // luaX_init stores the word's index plus one in extra, so "and", with extra 1,
                // gives FIRST_RESERVED itself.
                if (isreserved(ts)) return ts->extra - 1 + FIRST_RESERVED;
                return TK_NAME;
            }
            if (c == '(' || c == ')') track_paren(ls, c);
            advance(ls);
            return c;
        }
    }
}

// The next token, or an owed TK_EOL while the line break is still current.
int next_token(LexState *ls, SemInfo *seminfo) {
    // With two debts at one line break, the first TK_EOL is returned here without consuming the
    // break; the last is left to llex, which consumes the break and counts the line.
    if (ls->pendingeol > 1 && is_newline(ls->current)) {
        ls->pendingeol--;
        return TK_EOL;
    }
    return llex(ls, seminfo);
}

} // namespace

void luaX_init(lua_State *L) {
    for (int i = 0; i < NUM_RESERVED; i++) {
        TString *ts = luaS_new(L, luaX_tokens[i]);
        // Fixing keeps the collector from freeing the words; a word collected and created again
        // would have lost its mark in extra.
        luaS_fix(ts);
        ts->extra = static_cast<lu_byte>(i + 1);
    }
}

// Prepares ls for a new text whose first character the caller has already read. ls->buff must be
// set beforehand, and ls->fs, cleared here, must point to a function state before the first name
// or string is read, since luaX_newstring uses its table.
void luaX_setinput(lua_State *L, LexState *ls, ZIO *z, TString *source, int firstchar) {
    ls->decpoint = '.';
    ls->L = L;
    ls->current = firstchar;
    // TK_EOS in lookahead stands for "nothing peeked".
    ls->lookahead.token = TK_EOS;
    ls->z = z;
    ls->fs = nullptr;
    ls->linenumber = 1;
    ls->lastline = 1;
    ls->pendingeol = 0;
    ls->parendepth = -1;
    ls->source = source;
    ls->envn = luaS_new(L, "_ENV");
    luaS_fix(ls->envn);
    luaZ_resizebuffer(L, ls->buff, LUA_MINBUFFER);
}

// Creates the string and enters it as a key in the table ls->fs->h, which holds it after it leaves
// the stack. Equal strings of one table thus share one object, and the caller must use the
// returned pointer.
TString *luaX_newstring(LexState *ls, const char *str, size_t l) {
    lua_State *L = ls->L;
    TString *ts = luaS_newlstr(L, str, l);
    setsvalue2s(L, L->top, ts); // anchored while the table may grow
    incr_top(L);
    lua_Value *slot = luaH_set(L, ls->fs->h, L->top - 1);
    if (ttisnil(slot)) {
        setbvalue(slot, 1); // a boolean needs no barrier
        // The collector may run here, so the string is still on the stack and its entry already
        // has a value that is not nil.
        luaC_checkGC(L);
    } else {
        // The table holds an equal string already: use that one. The slot is a node's value,
        // and the node's key follows it.
        Node *node = reinterpret_cast<Node *>(slot);
        ts = rawtsvalue(gkey(node));
    }
    L->top--;
    return ts;
}

void luaX_next(LexState *ls) {
    // Taken before the next token is read, so lastline is the line the lexer had reached by then,
    // while linenumber may move on.
    ls->lastline = ls->linenumber;
    if (ls->lookahead.token != TK_EOS) {
        ls->t = ls->lookahead;
        // A peeked TK_EOS looks like an empty slot, which does no harm: the end is read again and
        // gives TK_EOS again.
        ls->lookahead.token = TK_EOS;
    } else {
        ls->t.token = next_token(ls, &ls->t.seminfo);
    }
}

// Peeks one token and keeps it for luaX_next. There is one slot, so a second call before luaX_next
// would overwrite the token already peeked.
int luaX_lookahead(LexState *ls) {
    ls->lookahead.token = next_token(ls, &ls->lookahead.seminfo);
    return ls->lookahead.token;
}

const char *luaX_token2str(LexState *ls, int token) {
    if (token < FIRST_RESERVED) return luaO_pushfstring(ls->L, "'%c'", token);
    const char *text = luaX_tokens[token - FIRST_RESERVED];
    // Reserved words and operators in these ranges are quoted; the other texts, such as "<eof>",
    // are returned bare.
    if (token < TK_EOS || (token >= TK_BXOR && token <= TK_ROTR)) return luaO_pushfstring(ls->L, "'%s'", text);
    return text;
}

namespace {
const char *token_text(LexState *ls, int token) {
    switch (token) {
    case TK_NAME:
    case TK_STRING:
    case TK_NUMBER:
        // "%s" needs a terminated string, and the buffer has no zero of its own. The text shown is
        // the raw buffer, so an unfinished string appears with its opening quote.
        save(ls, '\0');
        return luaO_pushfstring(ls->L, "'%s'", luaZ_buffer(ls->buff));
    default:
        return luaX_token2str(ls, token);
    }
}
} // namespace

void luaX_lexerror(LexState *ls, const char *msg, int token) {
    char where[LUA_IDSIZE];
    luaO_chunkid(where, getstr(ls->source), LUA_IDSIZE);
    msg = luaO_pushfstring(ls->L, "%s:%i: %s", where, ls->linenumber, msg);
    // The longer message is pushed last and so lies on top of the stack, where luaD_throw takes
    // the error value from. Token 0 leaves the message without a "near" part.
    if (token) luaO_pushfstring(ls->L, "%s near %s", msg, token_text(ls, token));
    luaD_throw(ls->L, LUA_ERRSYNTAX);
}

// Reports the parser's current token, not the character the lexer has reached.
void luaX_syntaxerror(LexState *ls, const char *msg) { luaX_lexerror(ls, msg, ls->t.token); }
