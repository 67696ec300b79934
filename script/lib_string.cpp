// The string library (never opened for carts): Lua 5.2's functions and patterns, with 16.16
// numbers. Integer arguments are the integer parts of numbers; integer results are whole
// numbers, so positions and lengths from 32768 on wrap.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "script/auxlib.h"
#include "script/lualib.h"
#include "script/value.h"

namespace {

// A position from the end (negative) made absolute; 0 when it falls before the start.
size_t posrelat(lua_Integer pos, size_t len) {
    // Positions of zero or more pass through unclamped, so the caller has to check them against
    // the length. With len 5, -1 gives 5 and -5 gives 1, while -6 reaches before the start and
    // gives 0.
    if (pos >= 0) return size_t(pos);
    // The negation is done in unsigned arithmetic because negating the smallest signed value would
    // overflow.
    if (size_t(0u - uint32_t(pos)) > len) return 0;
    return len - size_t(0u - uint32_t(pos)) + 1;
}

int str_len(lua_State *L) {
    size_t l;
    luaL_checklstring(L, 1, &l);
    lua_pushinteger(L, lua_Integer(l));
    return 1;
}

// Both ends are inclusive and 1-based. For "hello" with start -3 and no end, start becomes 3 and
// end 5, so "llo" is pushed. Since end is cut to the length, a start past the text leaves start >
// end and yields the empty string.
int str_sub(lua_State *L) {
    size_t l;
    const char *s = luaL_checklstring(L, 1, &l);
    size_t start = posrelat(luaL_checkinteger(L, 2), l);
    size_t end = posrelat(luaL_optinteger(L, 3, -1), l);
    if (start < 1) start = 1;
    if (end > l) end = l;
    if (start <= end)
        lua_pushlstring(L, s + start - 1, end - start + 1);
    else
        lua_pushstring(L, "");
    return 1;
}

int str_reverse(lua_State *L) {
    size_t l;
    luaL_Buffer b;
    const char *s = luaL_checklstring(L, 1, &l);
    char *p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++) p[i] = s[l - i - 1];
    luaL_pushresultsize(&b, l);
    return 1;
}

int lower_c(int c) { return std::tolower(c); }
int upper_c(int c) { return std::toupper(c); }

// lower and upper: the C library's case tables.
template <int (*conv)(int)> int str_case(lua_State *L) {
    size_t l;
    luaL_Buffer b;
    const char *s = luaL_checklstring(L, 1, &l);
    char *p = luaL_buffinitsize(L, &b, l);
    // The cast matters: a plain char may be negative, and the C case functions are only defined
    // for unsigned char values and EOF.
    for (size_t i = 0; i < l; i++) p[i] = char(conv(static_cast<unsigned char>(s[i])));
    luaL_pushresultsize(&b, l);
    return 1;
}

int str_rep(lua_State *L) {
    size_t l, lsep;
    const char *s = luaL_checklstring(L, 1, &l);
    const int n = luaL_checkint(L, 2);
    const char *sep = luaL_optlstring(L, 3, "", &lsep);
    if (n <= 0) {
        lua_pushstring(L, "");
        return 1;
    }
    // The first test catches wrap-around of the sum. The second divides instead of multiplying, so
    // that the check itself cannot overflow; n is above 0 here because of the early return.
    if (l + lsep < l || l + lsep >= size_t(0x7FFFFFFF / n)) return luaL_error(L, "resulting string too large");
    // Separators go only between copies: "ab" three times with "," takes 3 * 2 + 2 * 1 = 8 bytes.
    // The loop below must write exactly this many.
    const size_t totallen = size_t(n) * l + size_t(n - 1) * lsep;
    luaL_Buffer b;
    char *p = luaL_buffinitsize(L, &b, totallen);
    for (int i = 0; i < n; i++) {
        std::memcpy(p, s, l);
        p += l;
        if (i + 1 < n && lsep > 0) {
            std::memcpy(p, sep, lsep);
            p += lsep;
        }
    }
    luaL_pushresultsize(&b, totallen);
    return 1;
}

int str_byte(lua_State *L) {
    size_t l;
    const char *s = luaL_checklstring(L, 1, &l);
    const lua_Integer i = luaL_optinteger(L, 2, 1);
    size_t posi = posrelat(i, l);
    // The end defaults to the raw start argument, so a single position, negative ones included,
    // selects one byte. Position 0 selects none: the start is raised to 1 while the end stays 0.
    size_t pose = posrelat(luaL_optinteger(L, 3, i), l);
    if (posi < 1) posi = 1;
    if (pose > l) pose = l;
    if (posi > pose) return 0;
    const size_t n = pose - posi + 1;
    // Every byte becomes a separate result, so the stack has to be grown before the pushes, and
    // the count has to fit the int that is returned.
    if (n >= size_t(INT32_MAX) || !lua_checkstack(L, int(n))) return luaL_error(L, "string slice too long");
    for (size_t k = 0; k < n; k++) lua_pushinteger(L, static_cast<unsigned char>(s[posi + k - 1]));
    return int(n);
}

int str_char(lua_State *L) {
    // Counted before the buffer is set up, since a large buffer may keep a value of its own on the
    // stack.
    const int n = lua_gettop(L);
    luaL_Buffer b;
    char *p = luaL_buffinitsize(L, &b, size_t(n));
    for (int i = 1; i <= n; i++) {
        const lua_Integer c = luaL_checkinteger(L, i);
        luaL_argcheck(L, c >= 0 && c <= 255, i, "value out of range");
        p[i - 1] = char(c);
    }
    luaL_pushresultsize(&b, size_t(n));
    return 1;
}

// Callback for lua_dump that appends each piece to the buffer passed as ud. Returning 0 tells the
// dump to go on.
int writer(lua_State *, const void *p, size_t sz, void *ud) {
    luaL_addlstring(static_cast<luaL_Buffer *>(ud), static_cast<const char *>(p), sz);
    return 0;
}

int str_dump(lua_State *L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // lua_dump works on the function at the top of the stack, so extra arguments are dropped
    // first.
    lua_settop(L, 1);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (lua_dump(L, writer, &b) != 0) return luaL_error(L, "unable to dump given function");
    luaL_pushresult(&b);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Patterns.

constexpr int MAXCAPTURES = 32;
constexpr int MAXCCALLS = 200; // matcher depth
constexpr char L_ESC = '%';
constexpr const char *SPECIALS = "^$*+?.([%-";
// Both markers are negative, so they cannot be confused with the length of a closed capture, which
// is 0 or more.
constexpr ptrdiff_t CAP_UNFINISHED = -1;
constexpr ptrdiff_t CAP_POSITION = -2;

// State shared by all the matching functions during one search. Captures form a stack: only slots
// below level hold meaning, and each has either a real length or one of the two CAP_ markers. A
// function that changes a capture and then fails must put it back, because its caller may go on to
// try another way to match.
struct MatchState {
    const char *src_init;
    const char *src_end;
    const char *p_end;
    lua_State *L;
    // Nested calls of match still allowed; it counts down from MAXCCALLS.
    int matchdepth;
    int level; // captures started
    struct {
        const char *init;
        ptrdiff_t len;
    } capture[MAXCAPTURES];
};

// Declared early because the expansion and capture functions call match, which reaches them again
// through do_match.
const char *match(MatchState *ms, const char *s, const char *p);

inline int uchar(char c) { return static_cast<unsigned char>(c); }

// Turns the digit character of a back reference into a 0-based slot: '1' gives 0. '0' gives -1 and
// is refused, as is a capture that is still open, such as the one in "(a%1)".
int check_capture(MatchState *ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
        return luaL_error(ms->L, "invalid capture index %%%d", ruma7_int2num(l + 1));
    return l;
}

// Searches from the newest capture down, so a ')' closes the innermost open one. In "((a)b)" the
// first ')' closes slot 1 and the second slot 0. Position captures are passed over, as they never
// carry the unfinished mark.
int capture_to_close(MatchState *ms) {
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == CAP_UNFINISHED) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// Finds the end of the single-character item at p, which is where a repetition suffix would stand:
// for "%d+" it returns the address of '+', for "[a-z]*" that of '*'. It also rejects truncated
// items, so singlematch and matchbracketclass can rely on well-formed ones.
const char *classEnd(MatchState *ms, const char *p) {
    switch (*p++) {
    case L_ESC:
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^') p++;
        // The body runs before the test for ']', so a ']' directly after "[" or "[^" belongs to
        // the set: "[]]" matches a closing bracket.
        do { // up to the closing ']'; "%]" does not close
            if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == L_ESC && p < ms->p_end) p++;
        } while (*p != ']');
        return p + 1;
    default: return p;
    }
}

// Bytes 128-255 and the console's glyph codes 30 and 31 count as lower-case letters only: they
// are in %a, %l and %w and in no other class, the complements included.
bool console_glyph(int c) { return c >= 128 || c == 30 || c == 31; }

bool match_class(int c, int cl) {
    if (console_glyph(cl)) return false; // no class has such a letter
    if (console_glyph(c)) return cl == 'a' || cl == 'l' || cl == 'w';
    bool res;
    // The C class functions are reached only with c below 128, as glyph bytes were answered above.
    switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'g': res = std::isgraph(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;
    // A character that names no class stands for itself, which is how "%." matches a plain dot.
    // This returns directly so that the negation below does not touch it.
    default: return cl == c;
    }
    // An upper-case class letter means the complement: for '7', %d is true and %D is false.
    return std::isupper(cl) ? !res : res;
}

// Whether c is in the set that starts at p ('[') and ends at ec (']').
bool matchbracketclass(int c, const char *p, const char *ec) {
    // The answer to give when c is found in the set. With "[^0-9]" it is false, so '5' is found
    // and gives false, while 'x' runs off the end and gives true.
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == L_ESC) {
            p++;
            if (match_class(c, uchar(*p))) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            // Moves to the upper bound, leaving the lower one at p - 2; both are included. A '-'
            // just before the closing bracket does not get here, so "[a-]" holds 'a' and '-'.
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

// Tests one subject byte against the item from p to ep. At the end of the subject it fails for
// every item, '.' and complemented sets included, which is what stops the loop in max_expand. For
// a set, ep - 1 is its closing ']'.
bool singlematch(MatchState *ms, const char *s, const char *p, const char *ep) {
    if (s >= ms->src_end) return false;
    const int c = uchar(*s);
    switch (*p) {
    case '.': return true;
    case L_ESC: return match_class(c, uchar(*(p + 1)));
    case '[': return matchbracketclass(c, p, ep - 1);
    default: return uchar(*p) == c;
    }
}

// p points at the two delimiters after "%b". For "%b()" on "(a(b)c)d" the count goes 1, 2, 1, 0
// and the result points at 'd'. Returns null when s is not on the opening delimiter or the text
// ends before the count reaches 0.
const char *matchbalance(MatchState *ms, const char *s, const char *p) {
    if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms->src_end || *s != *p) return nullptr;
    const int b = *p, e = *(p + 1);
    int cont = 1;
    while (++s < ms->src_end) {
        // The closing delimiter is tested first, so when both are the same character the next
        // occurrence closes the pair.
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr;
}

// Counts how far the item can repeat, then tries the rest of the pattern after each run, from
// longest to shortest. For "a*ab" on "aaab" the run is 3; the rest "ab" fails there and succeeds
// after a run of 2. For '+' the caller has already consumed the one required byte, so a run of 0
// is acceptable.
const char *max_expand(MatchState *ms, const char *s, const char *p, const char *ep) {
    // Signed, since the loop below ends when it drops to -1.
    ptrdiff_t i = 0;
    while (singlematch(ms, s + i, p, ep)) i++;
    while (i >= 0) { // the longest run first, then shorter ones
        const char *res = match(ms, s + i, ep + 1);
        if (res) return res;
        i--;
    }
    return nullptr;
}

// The opposite order to max_expand: the rest of the pattern is tried first, and one more byte is
// consumed only after it fails.
const char *min_expand(MatchState *ms, const char *s, const char *p, const char *ep) {
    for (;;) {
        const char *res = match(ms, s, ep + 1);
        if (res != nullptr) return res;
        if (!singlematch(ms, s, p, ep)) return nullptr;
        s++;
    }
}

// Opens a slot and matches the rest of the pattern from inside it, so the capture lasts exactly as
// long as that attempt. p is already past the '(' or the "()", and what is the marker that tells
// the two forms apart.
const char *start_capture(MatchState *ms, const char *s, const char *p, ptrdiff_t what) {
    const int level = ms->level;
    if (level >= MAXCAPTURES) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char *res = match(ms, s, p);
    // Gives the slot back so that the next alternative sees the same number of captures.
    if (res == nullptr) ms->level--;
    return res;
}

const char *end_capture(MatchState *ms, const char *s, const char *p) {
    const int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char *res = match(ms, s, p);
    // Reopens the capture. In "(a*)ab" the ')' is reached once for each run length that max_expand
    // tries, and each time capture_to_close must find the slot open again.
    if (res == nullptr) ms->capture[l].len = CAP_UNFINISHED;
    return res;
}

const char *match_capture(MatchState *ms, const char *s, int l) {
    l = check_capture(ms, l);
    // For a position capture the marker turns into a huge size, so the length test below fails and
    // the back reference does not match.
    const size_t len = size_t(ms->capture[l].len);
    if (size_t(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) return s + len;
    return nullptr;
}

// Matches the pattern from p against the subject from s and returns the end of the match, or null.
// Items with only one way to match are handled by going round the loop; the code calls match again
// only where an attempt may have to be undone, that is for captures and repetitions.
const char *do_match(MatchState *ms, const char *s, const char *p) {
    while (p != ms->p_end) {
        switch (*p) {
        case '(':
            if (*(p + 1) == ')') return start_capture(ms, s, p + 2, CAP_POSITION);
            return start_capture(ms, s, p + 1, CAP_UNFINISHED);
        case ')': return end_capture(ms, s, p + 1);
        case '$':
            if (p + 1 == ms->p_end) return s == ms->src_end ? s : nullptr;
            break; // a '$' elsewhere is an ordinary character
        case L_ESC:
            if (*(p + 1) == 'b') {
                s = matchbalance(ms, s, p + 2);
                if (s == nullptr) return nullptr;
                // Steps over '%', 'b' and the two delimiters.
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f') { // frontier
                p += 2;
                if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char *ep = classEnd(ms, p);
                // Outside the subject both neighbours count as byte 0, so "%f[%a]" can match
                // before a first letter and "%f[%A]" after a last one. src_init is the start of
                // the whole subject, so a search that begins further in still sees the real
                // previous byte.
                const int previous = (s == ms->src_init) ? 0 : uchar(*(s - 1));
                const int current = (s < ms->src_end) ? uchar(*s) : 0;
                // The frontier holds where the previous byte is outside the set and the current
                // one inside. It consumes nothing: only p moves on.
                if (matchbracketclass(previous, p, ep - 1) || !matchbracketclass(current, p, ep - 1)) return nullptr;
                p = ep;
                continue;
            }
            if (std::isdigit(uchar(*(p + 1)))) { // a back reference
                s = match_capture(ms, s, uchar(*(p + 1)));
                if (s == nullptr) return nullptr;
                p += 2;
                continue;
            }
            break;
        default: break;
        }
        // A single character class with an optional repetition suffix.
        const char *ep = classEnd(ms, p);
        if (!singlematch(ms, s, p, ep)) {
            // '+' is not listed, because it needs at least one matching byte. If ep is the end of
            // the pattern, the string's terminating zero is read, and that is no suffix.
            if (*ep == '*' || *ep == '?' || *ep == '-') { // may match nothing
                p = ep + 1;
                continue;
            }
            return nullptr;
        }
        switch (*ep) {
        case '?': {
            // The byte is taken first; if the rest then fails, the loop goes on as if the item
            // were absent.
            const char *res = match(ms, s + 1, ep + 1);
            if (res != nullptr) return res;
            p = ep + 1;
            continue;
        }
        // singlematch has already accepted the byte at s, which is the one '+' requires.
        case '+': return max_expand(ms, s + 1, p, ep);
        case '*': return max_expand(ms, s, p, ep);
        case '-': return min_expand(ms, s, p, ep);
        default:
            s++;
            p = ep;
            continue;
        }
    }
    return s;
}

// The matcher with its depth limit.
const char *match(MatchState *ms, const char *s, const char *p) {
    // With 200 to start from, 200 nested calls pass and the next one raises the error.
    if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
    const char *res = do_match(ms, s, p);
    // Restored on return, so the limit applies to nesting and not to the total number of calls.
    ms->matchdepth++;
    return res;
}

// Slot 0 stands for the whole match, s to e, when the pattern has no captures; that is why "%1"
// works in a gsub replacement for such a pattern. Any other slot not in use is an error.
void push_onecapture(MatchState *ms, int i, const char *s, const char *e) {
    if (i >= ms->level) {
        if (i != 0) luaL_error(ms->L, "invalid capture index");
        lua_pushlstring(ms->L, s, size_t(e - s)); // the whole match
        return;
    }
    const ptrdiff_t l = ms->capture[i].len;
    // Reached when the pattern ends with a capture still open, as in "(a".
    if (l == CAP_UNFINISHED) luaL_error(ms->L, "unfinished capture");
    if (l == CAP_POSITION)
        lua_pushinteger(ms->L, lua_Integer(ms->capture[i].init - ms->src_init + 1));
    else
        lua_pushlstring(ms->L, ms->capture[i].init, size_t(l));
}

// Pushes the captures (the whole match when there are none and s is given).
int push_captures(MatchState *ms, const char *s, const char *e) {
    const int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, nlevels, "too many captures");
    for (int i = 0; i < nlevels; i++) push_onecapture(ms, i, s, e);
    return nlevels;
}

// Sets up a whole search. p must already be past a leading '^', with lp reduced to suit. The
// capture array is left unset, as slots are written before level comes to cover them.
void prepstate(MatchState *ms, lua_State *L, const char *s, size_t ls, const char *p, size_t lp) {
    ms->L = L;
    ms->matchdepth = MAXCCALLS;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->level = 0;
}

// Needed before each attempt at a new start, because a successful match leaves its captures in
// place.
void reprepstate(MatchState *ms) {
    ms->level = 0;
    ms->matchdepth = MAXCCALLS;
}

// Whether the pattern holds none of the special characters (a zero byte ends no search).
bool nospecials(const char *p, size_t l) {
    // strpbrk stops at a zero byte, so the search restarts after each one. For the three bytes
    // 'a', 0, '%' the first pass sees "a", upto becomes 2, and the second pass finds the '%'.
    size_t upto = 0;
    do {
        if (std::strpbrk(p + upto, SPECIALS)) return false;
        upto += std::strlen(p + upto) + 1;
    } while (upto <= l);
    return true;
}

const char *lmemfind(const char *s1, size_t l1, const char *s2, size_t l2) {
    if (l2 == 0) return s1;
    if (l2 > l1) return nullptr;
    l2--; // the first character is found by memchr
    // From here l1 counts the possible starts: 5 bytes searched for 2 leave 4. This keeps memcmp
    // inside the text.
    l1 -= l2;
    const char *init;
    while (l1 > 0 && (init = static_cast<const char *>(std::memchr(s1, *s2, l1))) != nullptr) {
        init++;
        if (std::memcmp(init, s2 + 1, l2) == 0) return init - 1;
        // init is already one past the hit, so the rejected start is taken off the count too.
        l1 -= size_t(init - s1);
        s1 = init;
    }
    return nullptr;
}

// Shared body of find and match. A find that asks for plain text, or whose pattern has no special
// characters, uses lmemfind; everything else runs the matcher from each start in turn. find
// returns the two positions followed by the captures, match only the captures or the whole match.
int str_find_aux(lua_State *L, bool find) {
    size_t ls, lp;
    const char *s = luaL_checklstring(L, 1, &ls);
    const char *p = luaL_checklstring(L, 2, &lp);
    size_t init = posrelat(luaL_optinteger(L, 3, 1), ls);
    if (init < 1) {
        // One past the end is still a valid start, where an empty pattern can match: for length 3,
        // 4 is accepted and 5 gives nil.
        init = 1;
    } else if (init > ls + 1) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || nospecials(p, lp))) {
        const char *s2 = lmemfind(s + init - 1, ls - init + 1, p, lp);
        if (s2) {
            lua_pushinteger(L, lua_Integer(s2 - s + 1));
            // The last position is inclusive: "ll" in "hello" is at offset 2, giving 3 and 2 + 2 =
            // 4. An empty pattern gives an end one below its start.
            lua_pushinteger(L, lua_Integer(s2 - s + lp));
            return 2;
        }
    } else {
        MatchState ms;
        const char *s1 = s + init - 1;
        const bool anchor = (*p == '^');
        if (anchor) {
            p++;
            lp--;
        }
        prepstate(&ms, L, s, ls, p, lp);
        // The test comes after the attempt and compares before advancing, so src_end itself is
        // tried as a start as well. An anchored pattern gets a single attempt.
        do {
            reprepstate(&ms);
            const char *e = match(&ms, s1, p);
            if (e != nullptr) {
                if (find) {
                    lua_pushinteger(L, lua_Integer(s1 - s + 1));
                    lua_pushinteger(L, lua_Integer(e - s));
                    // The null arguments keep push_captures from adding the whole match when there
                    // are no captures.
                    return push_captures(&ms, nullptr, nullptr) + 2;
                }
                return push_captures(&ms, s1, e);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int str_find(lua_State *L) { return str_find_aux(L, true); }
int str_match(lua_State *L) { return str_find_aux(L, false); }

// The iterator of gmatch: upvalues the subject, the pattern and the position to go on from.
// The position is kept as a raw count, so long subjects do not wrap it.
int gmatch_aux(lua_State *L) {
    size_t ls, lp;
    const char *s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char *p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    MatchState ms;
    // '^' is not removed here, so in gmatch it matches itself and does not anchor.
    prepstate(&ms, L, s, ls, p, lp);
    const size_t pos = size_t(uint32_t(lua_tonumber(L, lua_upvalueindex(3))));
    // A position past the length puts src beyond src_end and the iteration ends. After an empty
    // match at the end of "abc" the stored position is 4, which stops the next call.
    for (const char *src = s + (pos <= ls ? pos : ls + 1); src <= ms.src_end; src++) {
        reprepstate(&ms);
        const char *e = match(&ms, src, p);
        if (e != nullptr) {
            size_t newstart = size_t(e - s);
            if (e == src) newstart++; // an empty match moves on by one
            lua_pushnumber(L, lua_Number(uint32_t(newstart)));
            lua_replace(L, lua_upvalueindex(3));
            return push_captures(&ms, src, e);
        }
    }
    return 0;
}

// The arguments are checked here, so the iterator can read its upvalues without checks. settop
// leaves exactly the subject and pattern below the starting position, the three upvalues the
// closure takes.
int gmatch(lua_State *L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushnumber(L, 0);
    lua_pushcclosure(L, gmatch_aux, 3);
    return 1;
}

// Expands a replacement text into the buffer: "%0" is the whole match, "%1" to "%9" are captures
// and "%%" is a percent sign. Any other character after the escape raises an error.
void add_s(MatchState *ms, luaL_Buffer *b, const char *s, const char *e) {
    size_t l;
    lua_State *L = ms->L;
    const char *news = lua_tolstring(L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != L_ESC) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++; // the character after the escape (the terminator when it ends the text)
        if (!std::isdigit(uchar(news[i]))) {
            if (news[i] != L_ESC) luaL_error(L, "invalid use of '%c' in replacement string", L_ESC);
            luaL_addchar(b, news[i]);
        } else if (news[i] == '0') {
            luaL_addlstring(b, s, size_t(e - s));
        } else {
            push_onecapture(ms, news[i] - '1', s, e);
            luaL_tolstring(L, -1, nullptr); // positions become text
            // Removes the original capture from under its text, so that luaL_addvalue takes the
            // text and the stack is level again.
            lua_remove(L, -2);
            luaL_addvalue(b);
        }
    }
}

// Adds the replacement for one match. A function receives all the captures, whereas a table is
// indexed with the first one only. Both leave one value on the stack for the checks below; add_s
// writes to the buffer itself, hence the early return.
void add_value(MatchState *ms, luaL_Buffer *b, const char *s, const char *e, int tr) {
    lua_State *L = ms->L;
    switch (tr) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = push_captures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        push_onecapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default: // a string or number
        add_s(ms, b, s, e);
        return;
    }
    if (!lua_toboolean(L, -1)) { // nil or false: the match stays
        lua_pop(L, 1);
        lua_pushlstring(L, s, size_t(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int str_gsub(lua_State *L) {
    size_t srcl, lp;
    const char *src = luaL_checklstring(L, 1, &srcl);
    const char *p = luaL_checklstring(L, 2, &lp);
    const int tr = lua_type(L, 3);
    // The default cannot cut the work short: a subject of n bytes has n + 1 starts, counting the
    // one at its end.
    const lua_Integer max_s = luaL_optinteger(L, 4, lua_Integer(srcl + 1));
    const bool anchor = (*p == '^');
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    if (anchor) {
        p++;
        lp--;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    MatchState ms;
    prepstate(&ms, L, src, srcl, p, lp);
    lua_Integer n = 0;
    // Each turn either jumps over a non-empty match or copies one byte, so it always progresses.
    // Replacing "x*" by "-" in "ab" matches emptily before 'a', before 'b' and at the end, giving
    // "-a-b-" and a count of 3.
    while (n < max_s) {
        reprepstate(&ms);
        const char *e = match(&ms, src, p);
        if (e != nullptr) {
            n++;
            add_value(&ms, &b, src, e, tr);
        }
        if (e != nullptr && e > src) {
            src = e;
        } else if (src < ms.src_end) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    // Copies what is left when the limit or an anchor ended the loop early.
    luaL_addlstring(&b, src, size_t(ms.src_end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

// ---------------------------------------------------------------------------------------------
// format.

constexpr const char *FLAGS = "-+ #0";
// The longest directive scanformat and addlenmod can build is 1 + 5 flags + 2 + 3 + 2 + 1 = 14
// characters and the terminator.
constexpr size_t MAX_FORMAT = 32;  // "%" flags width precision modifier conversion
constexpr size_t MAX_ITEM = 512;   // widest item: width and precision are at most 99

void addquoted(lua_State *L, luaL_Buffer *b, int arg) {
    size_t l;
    const char *s = luaL_checklstring(L, arg, &l);
    luaL_addchar(b, '"');
    while (l--) {
        if (*s == '"' || *s == '\\' || *s == '\n') {
            // A newline is written as a backslash followed by a real newline, which Lua reads back
            // as a newline.
            luaL_addchar(b, '\\');
            luaL_addchar(b, *s);
        } else if (*s == '\0' || std::iscntrl(uchar(*s))) {
            char buff[10];
            // Three digits are used when a digit follows, so that it is not read as part of the
            // escape: byte 1 before '2' becomes \0012, not \12.
            if (!std::isdigit(uchar(*(s + 1))))
                std::snprintf(buff, sizeof buff, "\\%d", uchar(*s));
            else
                std::snprintf(buff, sizeof buff, "\\%03d", uchar(*s));
            luaL_addstring(b, buff);
        } else {
            luaL_addchar(b, *s);
        }
        s++;
    }
    luaL_addchar(b, '"');
}

// Copies one conversion directive (flags, width, precision, letter) from strfrmt into form ("%"
// first); returns its last character.
const char *scanformat(lua_State *L, const char *strfrmt, char *form) {
    // The scan tests for the terminator separately, because strchr would find a zero byte in any
    // string.
    const char *p = strfrmt;
    while (*p != '\0' && std::strchr(FLAGS, *p) != nullptr) p++;
    // Limits the number of flag characters to five, which keeps the copy within form.
    if (size_t(p - strfrmt) >= std::strlen(FLAGS) + 1) luaL_error(L, "invalid format (repeated flags)");
    if (std::isdigit(uchar(*p))) p++; // width: at most two digits
    if (std::isdigit(uchar(*p))) p++;
    if (*p == '.') {
        p++;
        if (std::isdigit(uchar(*p))) p++; // precision: at most two digits
        if (std::isdigit(uchar(*p))) p++;
    }
    if (std::isdigit(uchar(*p))) luaL_error(L, "invalid format (width or precision too long)");
    *(form++) = '%';
    // The extra byte is the conversion letter itself.
    std::memcpy(form, strfrmt, size_t(p - strfrmt) + 1);
    form += p - strfrmt + 1;
    *form = '\0';
    return p;
}

// Puts a length modifier before the conversion character at the end of form.
void addlenmod(char *form, const char *lenmod) {
    // For "%5d" and "ll", l is 3: the 'd' is saved, "ll" overwrites it, and 'd' and the terminator
    // go to indexes 4 and 5, giving "%5lld".
    const size_t l = std::strlen(form);
    const size_t lm = std::strlen(lenmod);
    const char spec = form[l - 1];
    std::strcpy(form + l - 1, lenmod);
    form[l + lm - 1] = spec;
    form[l + lm] = '\0';
}

// Copies plain text through and turns each directive into its own small C format in form, used for
// one argument. Cases that format into buff set nb; those that write to the buffer themselves
// leave it 0, so the common step at the end adds nothing.
int str_format(lua_State *L) {
    const int top = lua_gettop(L);
    int arg = 1;
    size_t sfl;
    const char *strfrmt = luaL_checklstring(L, arg, &sfl);
    const char *strfrmt_end = strfrmt + sfl;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (strfrmt < strfrmt_end) {
        if (*strfrmt != L_ESC) {
            luaL_addchar(&b, *strfrmt++);
            continue;
        }
        if (*++strfrmt == L_ESC) {
            luaL_addchar(&b, *strfrmt++); // %%
            continue;
        }
        char form[MAX_FORMAT];
        char buff[MAX_ITEM];
        int nb = 0;
        if (++arg > top) luaL_argerror(L, arg, "no value");
        strfrmt = scanformat(L, strfrmt, form);
        switch (*strfrmt++) {
        case 'c': nb = std::snprintf(buff, sizeof buff, form, int(luaL_checkinteger(L, arg))); break;
        case 'd':
        case 'i': // the integer part (floored)
            addlenmod(form, "ll");
            nb = std::snprintf(buff, sizeof buff, form, static_cast<long long>(luaL_checkinteger(L, arg)));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X': // the integer part as an unsigned 32-bit value
            addlenmod(form, "ll");
            nb = std::snprintf(buff, sizeof buff, form,
                               static_cast<unsigned long long>(luaL_checkunsigned(L, arg)));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': // the exact value of the 16.16 number
            // A raw value of 98304 gives 1.5. A double holds every 32-bit raw value and this
            // quotient without rounding.
            nb = std::snprintf(buff, sizeof buff, form, double(luaL_checknumber(L, arg)) / 65536.0);
            break;
        case 'q': addquoted(L, &b, arg); break;
        case 's': {
            size_t l;
            const char *s = luaL_tolstring(L, arg, &l);
            if (std::strchr(form, '.') == nullptr && l >= 100) {
                luaL_addvalue(&b); // long strings go whole, without the format
            } else {
                // snprintf would stop at the first zero byte and lose the rest, so such a string
                // is refused on this path.
                luaL_argcheck(L, l == std::strlen(s), arg, "string contains zeros");
                nb = std::snprintf(buff, sizeof buff, form, s);
                lua_pop(L, 1);
            }
            break;
        }
        default:
            return luaL_error(L, "invalid option '%%%c' to 'format'", *(strfrmt - 1));
        }
        // snprintf returns the length it wanted to write, hence the clamp. Adding by count also
        // keeps the zero byte that %c produces for 0.
        if (nb > 0) luaL_addlstring(&b, buff, size_t(nb) < sizeof buff ? size_t(nb) : sizeof buff - 1);
    }
    luaL_pushresult(&b);
    return 1;
}

const luaL_Reg strlib[] = {
    {"byte", str_byte},     {"char", str_char},   {"dump", str_dump},         {"find", str_find},
    {"format", str_format}, {"gmatch", gmatch},   {"gsub", str_gsub},         {"len", str_len},
    {"lower", str_case<lower_c>}, {"match", str_match}, {"rep", str_rep}, {"reverse", str_reverse},
    {"sub", str_sub},       {"upper", str_case<upper_c>}, {nullptr, nullptr},
};

// Strings get a metatable whose __index is the string table.
void createmetatable(lua_State *L) {
    lua_createtable(L, 0, 1);
    // Strings share one metatable for the whole type, so setting it through a single string value
    // covers all of them.
    lua_pushstring(L, "");
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    // With the string gone, the library table lies just below the metatable. The function depends
    // on finding it on top at entry and leaves it there again.
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

} // namespace

int luaopen_string(lua_State *L) {
    luaL_newlib(L, strlib);
    createmetatable(L);
    return 1;
}
