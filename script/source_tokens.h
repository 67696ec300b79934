// The console's light tokenizer of cart source text, separate from the engine's lexer: it scans
// one token at a time and classifies it with an integer code. Used to walk source text line by
// line (a long string or comment that spans line breaks is one token) and to count tokens.
// The scanner keeps its state in module globals: one scan at a time, main thread only.
#pragma once

#include <cstddef>
#include <string>

// Token codes. A one-character token is its character code (1-255); the rest are negative.
constexpr int TOKEN_END = -1000;
constexpr int TOKEN_LINE_BREAK = -999; // also advances the line counter
constexpr int TOKEN_NAME = -998;       // not a keyword, or any name directly after "." or ":"
constexpr int TOKEN_NUMBER = -997;
constexpr int TOKEN_STRING = -996;  // quoted or long bracket
constexpr int TOKEN_COMMENT = -995; // "--" or "//" to the end of the line, or a long bracket
constexpr int TOKEN_FUNCTION = -993;
constexpr int TOKEN_KW_END = -992;
constexpr int TOKEN_FOR = -991;
constexpr int TOKEN_IF = -990;
constexpr int TOKEN_THEN = -989;
constexpr int TOKEN_ELSE = -988;
constexpr int TOKEN_ELSEIF = -987;
constexpr int TOKEN_WHILE = -986;
constexpr int TOKEN_DO = -985;
constexpr int TOKEN_IN = -984;
constexpr int TOKEN_LOCAL = -983;
constexpr int TOKEN_RETURN = -982;
constexpr int TOKEN_REPEAT = -981;
constexpr int TOKEN_UNTIL = -980;
constexpr int TOKEN_GOTO = -979;
constexpr int TOKEN_BREAK = -978;
constexpr int TOKEN_BUILTIN = -977; // foreach, all, menuitem, pairs, ipairs and the API names
constexpr int TOKEN_NOT = -974;
constexpr int TOKEN_AND = -973;
constexpr int TOKEN_OR = -972;
constexpr int TOKEN_LE = -970;
constexpr int TOKEN_GE = -969;
constexpr int TOKEN_NE = -967; // "!=" or "~="
constexpr int TOKEN_EQ = -966;
constexpr int TOKEN_COMPOUND = -965; // "+=", "..=", ">>>=" and the other compound assignments
constexpr int TOKEN_CONCAT = -964;
constexpr int TOKEN_LITERAL = -963; // true, false, nil
constexpr int TOKEN_INCLUDE = -962; // a line beginning "#include ", to the end of the line
constexpr int TOKEN_DOTS = -961;
constexpr int TOKEN_DBCOLON = -960;
constexpr int TOKEN_SHL = -958;
constexpr int TOKEN_SHR = -957;
constexpr int TOKEN_LSHR = -956;
constexpr int TOKEN_ROTL = -955;
constexpr int TOKEN_ROTR = -954;
constexpr int TOKEN_BXOR = -953;

// Names the keyword table can hold: at most this many characters.
constexpr size_t KEYWORD_NAME_MAX = 15;
constexpr int KEYWORD_HASH_SLOTS = 8192;
constexpr unsigned KEYWORD_HASH_START = 1661;
// A long bracket has at most this many "=".
constexpr int LONG_BRACKET_LEVEL_MAX = 60;

// The slot of a name in the keyword table.
unsigned keyword_hash(const char *name, size_t length);

// The script API's function names, read by the keyword table when it is filled (at most 256
// names of at most 63 characters; more are dropped).
void init_api_function_names();
void add_api_function_name(const char *name);
int api_function_name_count();
// Name n of the list; null when n is not below the count.
const char *api_function_name_at(int n);

// Fills the keyword table: the first call only. A name that lands in a taken slot is a fault of
// the fixed name set: reported, and the program ends.
void init_keyword_hash_table();
// Adds one name (longer than KEYWORD_NAME_MAX: ignored) after filling the table if needed.
void add_to_keyword_hash_table(const char *name, int code);

// Name characters: is_identifier_char starts a name, is_alphanum continues one.
bool is_identifier_char(int c);
bool is_alphanum(int c);

// For text that begins with a long-bracket opening ("[", up to 60 "=", "["): the position just
// after its matching closing; null when the text does not begin so or nothing closes it.
const char *find_multiline_end(const char *text);

// Starts a scan of zero-terminated text: fills the keyword table once, resets the current and
// previous token and the line counter, and scans the first token. Returns the position after it.
const char *get_first_token(const char *text);
// Scans the token at the position; returns the position after it. Short of the end of the text
// the position always moves, so a caller's loop terminates.
const char *get_next_token(const char *position);

// The current token's code; the previous one (line breaks and comments are never previous).
int get_token();
int get_last_token();
// The source text of the last name, number or string (a string with its delimiters), cut to
// 65535 characters.
const char *get_token_ident();
// Line breaks scanned since get_first_token.
int get_token_line();

// The number of tokens that count toward a program's limit: every name, keyword, number, string,
// operator and opening bracket; not ")", ",", ".", ":", ";", "]", "}", "end", "local", "::",
// comments, include lines and line breaks. A signed number is one token. Runs its own scan.
int count_tokens(const char *text);
// Whether count_tokens leaves a token of this code uncounted.
bool is_free_token(int code);
// The code editor's colour for the current token.
int get_token_color();

// Turns the "?" print shorthand into a call: " print(" in its place and ")" at the end of its
// line. Tokens are copied with the blanks before them, comments are dropped, a number gets a
// blank after it. At most 65536 lines of at most 16384 tokens; the rest is left out.
void ruma7_preprocess(const char *source, std::string &destination);
// A plain copy.
void ruma7_preprocess_none(const char *source, std::string &destination);
