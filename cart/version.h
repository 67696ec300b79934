// The player's version, written once: the boot screen, config.txt's first line and the about
// page of the help show the text; PNG carts store it as three numbers (the runtime version bytes)
// and the cart library's requests as two digits each. A macro, so that the help page's text can
// join it as a literal.
#pragma once

#define RUMA7_VERSION "0.2.7"

namespace ruma7_version_detail {
// Number n (0 major, 1 minor, 2 patch) of a version text "major.minor.patch".
constexpr int part(const char *text, int n) {
    for (; n > 0; text++)
        if (*text == '.') n--;
    int value = 0;
    for (; *text >= '0' && *text <= '9'; text++) value = value * 10 + (*text - '0');
    return value;
}
} // namespace ruma7_version_detail

constexpr int RUMA7_VERSION_MAJOR = ruma7_version_detail::part(RUMA7_VERSION, 0);
constexpr int RUMA7_VERSION_MINOR = ruma7_version_detail::part(RUMA7_VERSION, 1);
constexpr int RUMA7_VERSION_PATCH = ruma7_version_detail::part(RUMA7_VERSION, 2);
