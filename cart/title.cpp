// Cart titles and their clean-up.
#include "cart/title.h"

#include <cstring>

// Cleans titles in place, blanks off the end first and then character by character; the string
// overload reuses that pass, and cart_code_title feeds it the text cut from a cart's first line.
void sanitise_title_string(char *text) {
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = 0;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c - 'A' + 'a');
        else if (c < 16 || c == 27) text[i] = ' ';
        else if (c == '|') text[i] = '_';
    }
}

std::string sanitise_title_string(std::string text) {
    sanitise_title_string(text.data());
    // The in-place pass ends the text with zero bytes, so the length is measured again: "Hi  "
    // shrinks from 4 to 2.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string cart_code_title(const char *code) {
    if (!code || code[0] != '-' || code[1] != '-') return {};
    const char *p = code + 2;
    if (*p == ' ') p++;
    size_t n = std::strcspn(p, "\n");
    if (n > 0 && p[n - 1] == '\r') n--; // a line of a file written with CR LF ends before the CR
    return sanitise_title_string(std::string(p, n));
}
