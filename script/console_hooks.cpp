// Default console services for an engine running without the console.
#include "script/console_hooks.h"

namespace {
fix16 no_peek(fix16) { return 0; }
void no_spend(int) {}
int same_line(int line, int *tab) {
    // The tab pointer may be null, so it is tested before the write.
    if (tab) *tab = 0;
    return line;
}
void no_assert_message(const char *) {}
} // namespace

// All the pointers start with constant addresses, so they are set before any constructor runs, and
// engine code can call through them without a null test.
fix16 (*hook_ruma7_peek_1)(fix16) = no_peek;
fix16 (*hook_ruma7_peek_2)(fix16) = no_peek;
fix16 (*hook_ruma7_peek_4)(fix16) = no_peek;
void (*hook_spend_cpu)(int) = no_spend;
int (*hook_find_tab_line)(int, int *) = same_line;
void (*hook_ruma7_assert_message)(const char *) = no_assert_message;

void ruma7_reset_console_hooks() {
    hook_ruma7_peek_1 = no_peek;
    hook_ruma7_peek_2 = no_peek;
    hook_ruma7_peek_4 = no_peek;
    hook_spend_cpu = no_spend;
    hook_find_tab_line = same_line;
    hook_ruma7_assert_message = no_assert_message;
}
