// Small string helpers shared by the whole framework.
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/mem.h"

char *vemo_strcpy(char *dst, const char *src) {
    if (dst != src) std::memmove(dst, src, std::strlen(src) + 1);
    return dst;
}

char *vemo_strncpy(char *dst, const char *src, size_t n) {
    if (dst == src) return dst;
    size_t len = strnlen(src, n);
    std::memmove(dst, src, len);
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
        if (const char *at = std::strstr(h, n)) result = const_cast<char *>(haystack) + (at - h);
    }
    vemo_free(h);
    vemo_free(n);
    return result;
}

char *vemo_trim(const char *text) {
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
