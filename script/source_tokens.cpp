// The console's light tokenizer of cart source text.
#include "script/source_tokens.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "framework/log.h"
#include "framework/standard_streams.h"

namespace {

// Cuts cart source text into tokens one at a time, and builds a token count, a display colour and
// a source rewrite on that scan. The current token, its text and its line live in file-level
// variables, so only one scan can run at once and the getters describe the token scanned last. A
// scan starts with get_first_token, which fills the keyword table if needed, and goes on by
// passing each returned position to get_next_token. API names must be registered before the table
// is first filled, because the fill happens once.
struct keyword_entry {
    char name[KEYWORD_NAME_MAX + 1];
    int code; // 0: empty slot
};

constexpr size_t API_NAMES_MAX = 256;
constexpr size_t API_NAME_BYTES = 64;
constexpr size_t TOKEN_TEXT_BYTES = 65536;

std::array<keyword_entry, KEYWORD_HASH_SLOTS> keyword_hash_table;
bool keyword_table_filled = false;

char api_function_name[API_NAMES_MAX][API_NAME_BYTES];
size_t api_function_names = 0;

// Scanner state.
int token = 0;
// Tells a sign from an operator and a field name from a keyword; line breaks and comments never
// become its value.
int last_token = 0;
int token_line = 0;
const char *text_start = nullptr;
char token_text[TOKEN_TEXT_BYTES];

struct keyword_seed {
    const char *name;
    int code;
};

// In the order they enter the table.
constexpr keyword_seed keywords[] = {
    {"function", TOKEN_FUNCTION}, {"end", TOKEN_KW_END},     {"for", TOKEN_FOR},
    {"if", TOKEN_IF},             {"then", TOKEN_THEN},      {"else", TOKEN_ELSE},
    {"elseif", TOKEN_ELSEIF},     {"while", TOKEN_WHILE},    {"not", TOKEN_NOT},
    {"and", TOKEN_AND},           {"or", TOKEN_OR},          {"do", TOKEN_DO},
    {"local", TOKEN_LOCAL},       {"return", TOKEN_RETURN},  {"repeat", TOKEN_REPEAT},
    {"until", TOKEN_UNTIL},       {"goto", TOKEN_GOTO},      {"break", TOKEN_BREAK},
    {"true", TOKEN_LITERAL},      {"false", TOKEN_LITERAL},  {"nil", TOKEN_LITERAL},
    {"in", TOKEN_IN},             {"foreach", TOKEN_BUILTIN}, {"all", TOKEN_BUILTIN},
    {"menuitem", TOKEN_BUILTIN},  {"pairs", TOKEN_BUILTIN},  {"ipairs", TOKEN_BUILTIN},
};

struct operator_form {
    std::string_view text;
    int code;
};

// Multi-character operators, longest first so that the first match is the longest.
constexpr operator_form operators[] = {
    {">>>=", TOKEN_COMPOUND}, {"<<>=", TOKEN_COMPOUND}, {">><=", TOKEN_COMPOUND},
    {"..=", TOKEN_COMPOUND},  {"<<=", TOKEN_COMPOUND},  {">>=", TOKEN_COMPOUND},
    {"^^=", TOKEN_COMPOUND},  {"...", TOKEN_DOTS},      {">>>", TOKEN_LSHR},
    {"<<>", TOKEN_ROTL},      {">><", TOKEN_ROTR},      {"+=", TOKEN_COMPOUND},
    {"-=", TOKEN_COMPOUND},   {"*=", TOKEN_COMPOUND},   {"/=", TOKEN_COMPOUND},
    {"\\=", TOKEN_COMPOUND},  {"%=", TOKEN_COMPOUND},   {"^=", TOKEN_COMPOUND},
    {"&=", TOKEN_COMPOUND},   {"|=", TOKEN_COMPOUND},   {"<=", TOKEN_LE},
    {">=", TOKEN_GE},         {"!=", TOKEN_NE},         {"~=", TOKEN_NE},
    {"==", TOKEN_EQ},         {"..", TOKEN_CONCAT},     {"::", TOKEN_DBCOLON},
    {"<<", TOKEN_SHL},        {">>", TOKEN_SHR},        {"^^", TOKEN_BXOR},
};

constexpr std::string_view INCLUDE_PREFIX = "#include ";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Previous tokens after which "-" or "~" and a digit read as a signed number.
bool takes_signed_number(int previous) {
    // Zero has to stay out of this branch, because strchr would find it as the string's terminator
    // and report a match.
    if (previous > 0) return std::strchr("({[,?~*/+-^%\\&|<>=", previous) != nullptr;
    return (previous >= TOKEN_LE && previous <= TOKEN_COMPOUND) ||
           (previous >= TOKEN_SHL && previous <= TOKEN_BXOR) || previous == TOKEN_NOT ||
           previous == TOKEN_AND || previous == TOKEN_OR || previous == TOKEN_IF ||
           previous == TOKEN_ELSEIF || previous == TOKEN_WHILE || previous == TOKEN_UNTIL ||
           previous == TOKEN_RETURN;
}

void keyword_insert(const char *name, int code) {
    const size_t length = std::strlen(name);
    // Names too long for a slot are skipped without notice, so the scanner goes on reading them as
    // plain names.
    if (length > KEYWORD_NAME_MAX) return;
    keyword_entry &slot = keyword_hash_table[keyword_hash(name, length)];
    // Each name may be inserted only once: a repeat finds its own slot taken and ends the program
    // just as a clash between two names does. The name is tested too, so an entry stored with code
    // 0 still counts as taken.
    if (slot.code != 0 || slot.name[0] != 0) {
        // The fixed name set never collides; a collision means the set changed unchecked.
        vemo_printf_stdout("keyword hash collision: %s %s\n", slot.name, name);
        vemo_debugf("keyword hash collision: %s %s\n", slot.name, name);
        std::exit(0);
    }
    std::memcpy(slot.name, name, length + 1);
    slot.code = code;
}

// The token's source text, cut to the buffer.
void keep_text(const char *from, const char *to) {
    const size_t n = std::min(static_cast<size_t>(to - from), TOKEN_TEXT_BYTES - 1);
    std::memcpy(token_text, from, n);
    token_text[n] = 0;
}

const char *end_of_line(const char *p) {
    while (*p != 0 && *p != '\n') ++p;
    return p;
}

// "0x" hexadecimal, "0b" binary, else decimal; each a run that may hold "."s.
const char *scan_number(const char *p) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        while (is_digit(*p) || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F') || *p == '.') ++p;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        p += 2;
        while (*p == '0' || *p == '1' || *p == '.') ++p;
    } else {
        while (is_digit(*p) || *p == '.') ++p;
    }
    return p;
}

bool starts_number(const char *p) { return is_digit(p[0]) || (p[0] == '.' && is_digit(p[1])); }

// Whether only blanks and tabs stand between the line's start and p.
bool begins_line(const char *p) {
    while (p > text_start && (p[-1] == ' ' || p[-1] == '\t')) --p;
    return p == text_start || p[-1] == '\n';
}

// Reads one token from p, sets the scanner state and returns the position just after the token.
// The order of the tests matters: comments come before signed numbers and operators, and long
// brackets and includes before the one-character fallback.
const char *scan(const char *p) {
    // Skipping breaks and comments lets a value continue on the next line: after "x=", a comment
    // and a line break, "-1" is still read as one signed number.
    if (token != TOKEN_LINE_BREAK && token != TOKEN_COMMENT) last_token = token;
    token_text[0] = 0;
    while (*p == ' ' || *p == '\r' || *p == '\t' || *p == '\b') ++p;
    // The cast keeps bytes from 0x80 up positive. As negative values they would fail the
    // identifier test and could be mistaken for the named token codes.
    const int c = static_cast<unsigned char>(*p);

    if (c == 0) {
        token = TOKEN_END;
        // The position stays on the terminator, so scanning again gives TOKEN_END again.
        return p;
    }
    if ((c == '-' && p[1] == '-') || (c == '/' && p[1] == '/')) {
        token = TOKEN_COMMENT;
        if (c == '-') {
            // Only "--" can open a block comment. Without a closing bracket it falls back to a
            // comment that ends with the line.
            if (const char *close = find_multiline_end(p + 2)) return close;
        }
        // The line break itself is left for the next scan, which reports it as its own token and
        // counts the line.
        return end_of_line(p);
    }
    // In "a=-1" the previous token is "=", so "-1" is one number; in "a-1" it is a name, so "-" is
    // an operator and "1" follows separately.
    if ((c == '-' || c == '~') && starts_number(p + 1) && takes_signed_number(last_token)) {
        const char *end = scan_number(p + 1);
        keep_text(p, end);
        token = TOKEN_NUMBER;
        return end;
    }
    if (is_identifier_char(c)) {
        const char *end = p;
        while (is_alphanum(static_cast<unsigned char>(*end))) ++end;
        keep_text(p, end);
        token = TOKEN_NAME;
        const size_t length = static_cast<size_t>(end - p);
        // After "." or ":" the word is a field or method name, so "t.end" yields a plain name and
        // not the keyword.
        if (last_token != '.' && last_token != ':' && length <= KEYWORD_NAME_MAX) {
            const keyword_entry &slot = keyword_hash_table[keyword_hash(p, length)];
            // Different words can share a hash, so the slot counts only if length and bytes both
            // match. The word in the source has no terminator of its own, hence memcmp with a
            // length.
            if (slot.code != 0 && std::strlen(slot.name) == length && std::memcmp(slot.name, p, length) == 0)
                token = slot.code;
        }
        return end;
    }
    if (starts_number(p)) {
        const char *end = scan_number(p);
        keep_text(p, end);
        token = TOKEN_NUMBER;
        return end;
    }
    if (c == '"' || c == '\'') {
        const char *end = p + 1;
        while (*end != 0 && *end != '\n' && *end != c) {
            // A backslash takes the next character with it, so an escaped quote does not close the
            // string and an escaped line break does not cut it. The test for 0 keeps the scan from
            // stepping over the end of the text.
            if (*end == '\\' && end[1] != 0) ++end;
            ++end;
        }
        // An unclosed string stops before the line break or at the end of the text, with no quote
        // to step over.
        if (*end == c) ++end;
        keep_text(p, end);
        token = TOKEN_STRING;
        return end;
    }
    if (c == '[' && (p[1] == '[' || p[1] == '=')) {
        const char *end = find_multiline_end(p);
        // Without a matching close, or when "[=" never becomes a full opening bracket, the rest of
        // the text is taken as one string.
        if (end == nullptr) end = p + std::strlen(p);
        keep_text(p, end);
        token = TOKEN_STRING;
        return end;
    }
    if (c == '\n') {
        token = TOKEN_LINE_BREAK;
        ++token_line;
        return p + 1;
    }
    // Anywhere but at the start of a line, "#" goes on to the operator table and ends up as a
    // one-character token.
    if (c == '#' && std::strncmp(p, INCLUDE_PREFIX.data(), INCLUDE_PREFIX.size()) == 0 && begins_line(p)) {
        token = TOKEN_INCLUDE;
        return end_of_line(p);
    }
    // Four characters are enough for the longest operator in the table.
    const std::string_view rest(p, std::min<size_t>(std::strlen(p), 4));
    for (const operator_form &form : operators) {
        if (rest.starts_with(form.text)) {
            token = form.code;
            return p + form.text.size();
        }
    }
    // Any other character is its own code, which is why one-character tokens are positive.
    token = c;
    return p + 1;
}

const char *scan_moving(const char *p) {
    const char *next = scan(p);
    // Loops over the tokens end only if every token before the terminator moves the position, so a
    // scan that stood still is pushed on by one character.
    return next == p && *p != 0 ? p + 1 : next;
}

} // namespace

unsigned keyword_hash(const char *name, size_t length) {
    unsigned h = KEYWORD_HASH_START;
    // Both constants fit in 13 bits, so each step leaves h between 0 and 8191, usable as a slot
    // index. For example, h = 1 and "a" (97, 0x61) give 0x61 ^ 0x1c62 = 0x1c03, or 7171.
    for (size_t i = 0; i < length; ++i) h = ((h * static_cast<unsigned char>(name[i])) & 0x1fffu) ^ 0x1c62u;
    return h;
}

// Empties only the list; names already entered in the keyword table stay there.
void init_api_function_names() { api_function_names = 0; }

void add_api_function_name(const char *name) {
    // Names beyond the 256th are dropped, and snprintf cuts longer ones to 63 characters.
    if (api_function_names >= API_NAMES_MAX) return;
    std::snprintf(api_function_name[api_function_names++], API_NAME_BYTES, "%s", name);
}

int api_function_name_count() { return static_cast<int>(api_function_names); }

const char *api_function_name_at(int n) {
    return n >= 0 && static_cast<size_t>(n) < api_function_names ? api_function_name[n] : nullptr;
}

void init_keyword_hash_table() {
    if (keyword_table_filled) return;
    keyword_table_filled = true;
    keyword_hash_table = {};
    for (const keyword_seed &k : keywords) keyword_insert(k.name, k.code);
    for (size_t i = 0; i < api_function_names; ++i) keyword_insert(api_function_name[i], TOKEN_BUILTIN);
}

void add_to_keyword_hash_table(const char *name, int code) {
    // The fill has to come first: it clears the whole table and would wipe out a name inserted
    // before it.
    init_keyword_hash_table();
    keyword_insert(name, code);
}

bool is_identifier_char(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0x80 && c <= 0xff) ||
           c == 0x1e || c == 0x1f;
}

bool is_alphanum(int c) { return is_identifier_char(c) || is_digit(c); }

// Returns the position after the closing bracket, or null if text opens no long bracket or never
// closes it. Only a close of the same level counts: in "[=[a]]b]=]" the level is 1, so "]]" is
// passed over and the result is the position after the final "]=]".
const char *find_multiline_end(const char *text) {
    if (text[0] != '[') return nullptr;
    int level = 0;
    while (text[1 + level] == '=') {
        if (++level > LONG_BRACKET_LEVEL_MAX) return nullptr;
    }
    if (text[1 + level] != '[') return nullptr;
    for (const char *p = text + 2 + level; *p != 0; ++p) {
        if (*p != ']') continue;
        int n = 0;
        while (n < level && p[1 + n] == '=') ++n;
        if (n == level && p[1 + n] == ']') return p + 2 + n;
    }
    return nullptr;
}

const char *get_first_token(const char *text) {
    init_keyword_hash_table();
    token = 0;
    last_token = 0;
    token_line = 0;
    // Marks how far begins_line may look back, so later positions must lie in this same text,
    // which has to stay alive during the scan.
    text_start = text;
    return scan_moving(text);
}

const char *get_next_token(const char *position) { return scan_moving(position); }

int get_token() { return token; }
int get_last_token() { return last_token; }
const char *get_token_ident() { return token_text; }
int get_token_line() { return token_line; }

// Closing brackets are free while opening ones count, so a pair costs one token. "local x=(1+2)"
// costs 6: x, =, (, 1, + and 2.
bool is_free_token(int code) {
    switch (code) {
    case ')': case ',': case '.': case ':': case ';': case ']': case '}':
    case TOKEN_KW_END: case TOKEN_LOCAL: case TOKEN_DBCOLON: case TOKEN_COMMENT: case TOKEN_INCLUDE:
    case TOKEN_LINE_BREAK: case TOKEN_END:
        return true;
    default:
        return false;
    }
}

// Restarts the shared scanner, so calling it in the middle of another scan loses that scan's
// state.
int count_tokens(const char *text) {
    if (text == nullptr) return 0;
    int count = 0;
    for (const char *p = get_first_token(text); get_token() != TOKEN_END; p = get_next_token(p)) {
        if (!is_free_token(get_token())) ++count;
    }
    return count;
}

int get_token_color() {
    if (token >= 0) return 7; // one-character tokens
    if (token == TOKEN_BUILTIN) return 11;
    // The range is written as plain numbers, so renumbering the token codes means changing this
    // line as well.
    if ((token >= -994 && token <= -976) || (token >= TOKEN_NOT && token <= TOKEN_OR)) return 14; // keywords
    if (token == TOKEN_COMMENT) return 13;
    if (token == TOKEN_STRING || token == TOKEN_NUMBER || token == TOKEN_LITERAL) return 12;
    if (token == TOKEN_INCLUDE) return 9;
    return 6;
}

// Rewrites "?" as a print call and drops comments. The line "?1+2" becomes " print(1 +2 )", since
// each number is followed by a blank.
void ruma7_preprocess(const char *source, std::string &destination) {
    constexpr int LINES_MAX = 65536, LINE_TOKENS_MAX = 16384;
    destination.clear();
    if (source == nullptr) return;
    int lines = 0, line_tokens = 0;
    size_t closes = 0; // one ")" owed at the line's end for each "?"
    const char *from = source;
    // from trails one token behind p, so the span between them holds the current token and the
    // blanks before it.
    for (const char *p = get_first_token(source); get_token() != TOKEN_END; from = p, p = get_next_token(p)) {
        const int code = get_token();
        if (code == TOKEN_LINE_BREAK) {
            // The owed brackets must go in before the break, so that each call closes on its own
            // line.
            destination.append(closes, ')');
            destination += '\n';
            closes = 0;
            line_tokens = 0;
            if (++lines >= LINES_MAX) return;
        } else if (code != TOKEN_COMMENT && line_tokens < LINE_TOKENS_MAX) {
            // Tokens past the limit are left out until the next line break; a "?" among them owes
            // no bracket.
            ++line_tokens;
            if (code == '?') {
                destination.append(from, p - 1); // the blanks before it
                destination += " print(";
                ++closes;
            } else {
                destination.append(from, p);
                // The blank keeps a word written straight after a number apart from it: "1and"
                // becomes "1 and".
                if (code == TOKEN_NUMBER) destination += ' ';
            }
        }
    }
    // The last line may end without a break, so its brackets are closed here.
    destination.append(closes, ')');
}

void ruma7_preprocess_none(const char *source, std::string &destination) {
    destination = source != nullptr ? source : "";
}
