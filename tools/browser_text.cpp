// The base name of the player's output files.
#include "tools/browser_text.h"

#include "cart/services.h"

#include <cstdio>
#include <cstring>

const char *get_output_file_name_base() {
    static char base[1024];
    const char *title = cart_service.cart_title();
    // snprintf cuts a longer title to 1023 characters and ends it with a zero.
    std::snprintf(base, sizeof base, "%s", title && title[0] ? title : "RUMA-7");
    // Works byte by byte: a two-byte UTF-8 letter becomes two blanks.
    for (char &c : base) {
        if (!c) break;
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == ' ';
        if (!kept) c = ' ';
    }
    return base;
}
