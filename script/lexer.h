// The lexer of the console's script dialect: tokens for the parser, one token of lookahead,
// interned names, and the two counters that end one-line statements at the end of a line.
#pragma once

#include "script/object.h"
#include "script/zio.h"

// Token codes. A single-character token is its byte value (0-255); the others follow.
constexpr int FIRST_RESERVED = 257;

enum RESERVED {
    // reserved words
    TK_AND = FIRST_RESERVED,
    TK_BREAK,
    TK_DO,
    TK_ELSE,
    TK_ELSEIF,
    TK_END,
    TK_FALSE,
    TK_FOR,
    TK_FUNCTION,
    TK_GOTO,
    TK_IF,
    TK_IN,
    TK_LOCAL,
    TK_NIL,
    TK_NOT,
    TK_OR,
    TK_REPEAT,
    TK_RETURN,
    TK_THEN,
    TK_TRUE,
    TK_UNTIL,
    TK_WHILE,
    // multi-character symbols
    TK_CONCAT,
    TK_DOTS,
    TK_EQ,
    TK_GE,
    TK_LE,
    TK_NE,
    TK_BANGEQ,
    TK_DBCOLON,
    // token classes
    TK_EOS,
    TK_NUMBER,
    TK_NAME,
    TK_STRING,
    // the print shorthand and an owed end of line
    TK_PRINT,
    TK_EOL,
    // the console's operators
    TK_BXOR,
    TK_SHL,
    TK_SHR,
    TK_LSHR,
    TK_ROTL,
    TK_ROTR,
    // compound assignments
    TK_ADDEQ,
    TK_SUBEQ,
    TK_MULEQ,
    TK_DIVEQ,
    TK_MODEQ,
    TK_POWEQ,
    TK_IDIVEQ,
    TK_BANDEQ,
    TK_BOREQ,
    TK_BXOREQ,
    TK_SHLEQ,
    TK_SHREQ,
    TK_LSHREQ,
    TK_ROTLEQ,
    TK_ROTREQ,
    TK_CONCATEQ,
};

constexpr int NUM_RESERVED = TK_WHILE - FIRST_RESERVED + 1; // 22
constexpr int NUM_TOKEN_TEXTS = TK_CONCATEQ - FIRST_RESERVED + 1; // 58
static_assert(NUM_RESERVED == 22 && NUM_TOKEN_TEXTS == 58 && TK_EOL == 292 && TK_BXOR == 293);

extern const char *const luaX_tokens[NUM_TOKEN_TEXTS];

union SemInfo {
    lua_Number r;
    TString *ts;
};

struct Token {
    int token;
    SemInfo seminfo;
};

struct FuncState;
struct Dyndata;

struct LexState {
    int current;     // character being examined, or EOZ
    int linenumber;  // line of current
    int pendingeol;  // TK_EOL tokens still owed to one-line statements and "?"
    int lastline;    // line of the last token consumed
    int parendepth;  // parenthesis tracker for the condition of a one-line statement
    Token t;         // current token
    Token lookahead; // one token ahead (TK_EOS when empty)
    FuncState *fs;   // function being compiled
    lua_State *L;
    ZIO *z;
    Mbuffer *buff;   // text of the token being read
    Dyndata *dyd;    // active locals, pending gotos and labels
    TString *source; // chunk name
    TString *envn;   // "_ENV"
    char decpoint;   // decimal point written into numerals before conversion
};

// Interns and fixes the reserved words of a new state.
void luaX_init(lua_State *L);
void luaX_setinput(lua_State *L, LexState *ls, ZIO *z, TString *source, int firstchar);
// Interns a string and anchors it in the cache table of the function being compiled.
TString *luaX_newstring(LexState *ls, const char *str, size_t l);
void luaX_next(LexState *ls);
int luaX_lookahead(LexState *ls);
// Raises "%s:%d: message near <current token>".
[[noreturn]] void luaX_syntaxerror(LexState *ls, const char *msg);
// Raises "%s:%d: message" plus " near <token>" when token is not 0.
[[noreturn]] void luaX_lexerror(LexState *ls, const char *msg, int token);
// Text of a token for messages (may push a string on the stack).
const char *luaX_token2str(LexState *ls, int token);
