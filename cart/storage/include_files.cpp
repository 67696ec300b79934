// Include lines' files: the name an include line gives and the code text of that file.
#include "cart/storage/include_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cart/cart.h"
#include "cart/include.h"
#include "cart/legacy.h"
#include "cart/services.h"
#include "cart/storage/storage.h"
#include "framework/file.h"
#include "framework/mem.h"
#include "hardware/console_state.h"

namespace {

// Turns an include line's argument into a host path, and that path into a memory buffer of code
// text. get_include_filename works on the name, taking the cart's folder from pstate, and opens no
// file itself; load_included_text does the reading. The second repeats none of the name checks,
// only whether the path may be read, so it needs the path and tab that the first produced.
constexpr int NAME_MAX_SHOWN = 255;
constexpr int TABS = 16;

// Compares whole components, so "a/../b" is refused while "a..b" passes.
bool has_parent_step(std::string_view name) {
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Seven digits at most keep the value within 0xFFFFFFF, which fits an int.
bool all_hex(std::string_view s) {
    if (s.empty() || s.size() > 7) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

int get_include_filename(const char *argument, char *path_out, int *tab_out, char *name_out) {
    path_out[0] = 0;
    if (tab_out) *tab_out = -1;
    if (name_out) name_out[0] = 0;
    if (!argument) return 0;
    std::string arg = vemo_trim(argument);
    if (name_out) std::snprintf(name_out, NAME_MAX_SHOWN + 1, "%s", arg.c_str());
    const size_t colon = arg.rfind(':');
    // "lib.lua:1f" gives tab 31 and the name "lib.lua"; in "a:xyz" the colon stays part of the
    // name. name_out was filled before this and keeps the tab.
    if (colon != std::string::npos && all_hex(std::string_view(arg).substr(colon + 1))) {
        if (tab_out) *tab_out = int(std::strtol(arg.c_str() + colon + 1, nullptr, 16));
        arg.resize(colon);
    }
    // Checked after the tab is cut off, so ":3" is refused as an empty name.
    if (arg.empty() || !storage_name_is_clean(arg.data(), arg.size()) || has_parent_step(arg)) return 0;

    std::string path;
    if (arg[0] == '/') {
        path = resolve_to_host_filename(arg.c_str()); // inside the root folder, or empty
    } else {
        const std::string_view cart_file = pstate.cart_filename;
        const size_t slash = cart_file.rfind('/');
        const std::string folder(slash == std::string_view::npos ? "./" : cart_file.substr(0, slash + 1));
        path = folder + arg;
        if (!vemo_path_stays_inside(path.c_str(), folder.c_str())) path.clear();
    }
    // A path that would not fit is refused, as a cut one could name another file.
    if (path.empty() || path.size() >= 1024) return 0;
    std::snprintf(path_out, 1024, "%s", path.c_str());
    return 1;
}

vemo_file *load_included_text(const char *path, int tab) {
    if (!path || !storage_may_read_cart(path)) return nullptr;
    std::string text;
    // A ".lua" file is a plain script file, as is any file that holds no cart.
    ruma7_cart *cart = vemo_name_has(path, ".lua") ? nullptr : load_ruma7_cart_any_format(path);
    if (cart) {
        if (tab < 0) {
            for (int i = 0; i < TABS; i++) {
                int length = 0;
                if (const char *part = find_tab_content(cart->code, i, &length)) text.append(part, size_t(length));
            }
        } else {
            int length = 0;
            // Tab 16 and above is never looked up and ends in the same message as a missing tab,
            // which shows the number in decimal.
            const char *part = tab < TABS ? find_tab_content(cart->code, tab, &length) : nullptr;
            if (!part) {
                vemo_destroy_ruma7_cart(cart);
                char line[64];
                std::snprintf(line, sizeof line, "could not find tab %d", tab);
                cart_service.print(line, COLOUR_TEXT);
                return nullptr;
            }
            text.assign(part, size_t(length));
        }
        vemo_destroy_ruma7_cart(cart);
        text += '\n';
    } else if (ruma7_cart *script = load_ruma7_cart_lua(path)) {
        text = script->code; // converted, cut and ended with a newline by the plain script reader
        vemo_destroy_ruma7_cart(script);
    } else {
        return nullptr;
    }
    vemo_file *out = vemo_create_buffer(int(text.size()) + 1);
    if (!out) return nullptr;
    cbuffer_add_data(out, text.c_str(), int(text.size()) + 1);
    // The size leaves out the closing zero: five characters take six bytes, with size 5.
    out->size = int(text.size());
    return out;
}
