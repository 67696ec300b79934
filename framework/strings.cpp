// Small string helpers shared by the whole framework.
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/mem.h"

// Provides copying, ASCII case folding, trimming and escaping for C strings and text views. The
// two copy functions accept overlapping buffers because they use memmove. Case folding changes
// only A to Z and never the length, which vemo_strcasestr relies on to turn a position in its
// folded copy into one in the caller's text.
char *vemo_strcpy(char *dst, const char *src) {
    if (dst != src) std::memmove(dst, src, std::strlen(src) + 1);
    return dst;
}

char *vemo_strncpy(char *dst, const char *src, size_t n) {
    if (dst == src) return dst;
    size_t len = strnlen(src, n);
    std::memmove(dst, src, len);
    // A shorter source is padded with zeros up to n; one of n characters or more leaves no
    // terminator.
    if (len < n) std::memset(dst + len, 0, n - len);
    return dst;
}

static void fold_ascii(char *s) {
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z') *s = char(*s - 'A' + 'a');
}

char *vemo_lowercase(char *s) {
    if (s) fold_ascii(s);
    return s;
}

char *vemo_strcasestr(const char *haystack, const char *needle) {
    if (!haystack || !needle) return nullptr;
    size_t hl = std::strlen(haystack), nl = std::strlen(needle);
    if (nl > hl) return nullptr;
    // Fold copies of both and search those; bytes 128-255 compare exactly.
    char *h = static_cast<char *>(vemo_calloc(hl + 1));
    char *n = static_cast<char *>(vemo_calloc(nl + 1));
    char *result = nullptr;
    if (h && n) {
        std::memcpy(h, haystack, hl);
        std::memcpy(n, needle, nl);
        fold_ascii(h);
        fold_ascii(n);
        // The result points into the caller's haystack, not the copy freed below. An empty needle
        // matches at the start.
        if (const char *at = std::strstr(h, n)) result = const_cast<char *>(haystack) + (at - h);
    }
    vemo_free(h);
    vemo_free(n);
    return result;
}

char *vemo_trim(const char *text) {
    // The result lives in this one string, so the next call overwrites it; a caller that needs it
    // longer has to copy it.
    static std::string trimmed;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text ? text : "");
    while (*s >= 1 && *s <= 32)
        s++;
    size_t len = std::strlen(reinterpret_cast<const char *>(s));
    while (len > 0 && s[len - 1] <= 32)
        len--;
    trimmed.assign(reinterpret_cast<const char *>(s), len);
    return trimmed.data();
}

void vemo_copy_text(char *out, size_t size, const char *text) {
    if (size > 0) std::snprintf(out, size, "%s", text ? text : "");
}

namespace {

// The length of the valid UTF-8 character at s (at most n bytes), or 0 when none starts there.
size_t utf8_length(const unsigned char *s, size_t n) {
    const unsigned char c = s[0];
    size_t len;
    unsigned char low = 0x80, high = 0xbf; // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) len = 2;
    else if (c >= 0xe0 && c <= 0xef) len = 3, low = c == 0xe0 ? 0xa0 : 0x80, high = c == 0xed ? 0x9f : 0xbf;
    else if (c >= 0xf0 && c <= 0xf4) len = 4, low = c == 0xf0 ? 0x90 : 0x80, high = c == 0xf4 ? 0x8f : 0xbf;
    else return 0;
    if (n < len || s[1] < low || s[1] > high) return 0;
    for (size_t i = 2; i < len; i++)
        if (s[i] < 0x80 || s[i] > 0xbf) return 0;
    return len;
}

void add_escape(std::string &out, unsigned char c) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", c);
    out += escape;
}

} // namespace

std::string vemo_escape_controls(std::string_view text, bool keep_line_ends) {
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = s[i];
        if (c >= 0x80) {
            const size_t len = utf8_length(s + i, text.size() - i);
            // U+0080-U+009F are C2 80 to C2 9F.
            if (len == 2 && c == 0xc2 && s[i + 1] <= 0x9f) {
                add_escape(out, s[i]);
                add_escape(out, s[i + 1]);
            } else if (len) {
                out.append(text.substr(i, len));
            } else if (c <= 0x9f) {
                add_escape(out, c);
            } else {
                out += char(c);
            }
            // After an invalid byte only that byte is skipped, so the next one is examined afresh.
            i += len ? len : 1;
            continue;
        }
        // A carriage return is escaped even when line ends are kept.
        if ((c == '\n' || c == '\t') && keep_line_ends) out += char(c);
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 32 || c == 127) add_escape(out, c);
        else out += char(c);
        i++;
    }
    return out;
}
