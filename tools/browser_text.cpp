// Text clean-up of the cart browser's items, and the base name of the player's output files.
#include "tools/browser_text.h"

#include "cart/services.h"

#include <cstdio>
#include <cstring>

namespace {

bool is_input_character(unsigned char c) { return c >= 16 && c != 27; }

} // namespace

void sanitise_title_string(char *title) {
    if (!title) return;
    size_t n = std::strlen(title);
    while (n > 0 && title[n - 1] == ' ')
        title[--n] = 0;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(title[i]);
        if (c >= 'A' && c <= 'Z') title[i] = char(c - 'A' + 'a');
        else if (!is_input_character(c)) title[i] = ' ';
        else if (c == '|') title[i] = '_';
    }
}

const char *get_output_file_name_base() {
    static char base[1024];
    const char *title = cart_service.cart_title();
    std::snprintf(base, sizeof base, "%s", title && title[0] ? title : "RUMA-7");
    for (char &c : base) {
        if (!c) break;
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == ' ';
        if (!kept) c = ' ';
    }
    return base;
}
