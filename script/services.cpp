// Default console services for an engine running without the console.
#include "script/services.h"

namespace {
// Keeps a record of console callbacks that starts as the defaults. Installing a record swaps each
// null entry for its default, so calls through it need no null test.
fix16 no_peek(fix16) { return 0; }
int same_line(int line, int *tab) {
    if (tab) *tab = 0;
    return line;
}
void no_assert_message(const char *) {}
} // namespace

const script_services script_services_default = {no_peek, no_peek, no_peek, same_line, no_assert_message};

script_services script_service = script_services_default;

void script_install_services(const script_services &s) {
    // A null entry falls back to the default, not to the entry installed before.
    const script_services &d = script_services_default;
    script_service = {
        s.peek_1 ? s.peek_1 : d.peek_1,
        s.peek_2 ? s.peek_2 : d.peek_2,
        s.peek_4 ? s.peek_4 : d.peek_4,
        s.find_tab_line ? s.find_tab_line : d.find_tab_line,
        s.assert_message ? s.assert_message : d.assert_message,
    };
}
