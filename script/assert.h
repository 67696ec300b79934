// Checks of the engine's internal invariants. They are live in builds that define RUMA7_ASSERTS
// (the sanitizer and fuzz builds), where a failed check prints the condition and its place and
// aborts. Elsewhere the condition is only type-checked, never evaluated, and costs nothing.
//
// Only for conditions that no script or cart can break: a failed check is a fault of the engine,
// or of native code that broke the rules of the interface (such as pushing past the stack).
#pragma once

#ifdef RUMA7_ASSERTS

#include <cstdlib>

#include "framework/standard_streams.h"

[[noreturn, gnu::cold, gnu::noinline]] inline void script_assert_fail(const char *cond, const char *file,
                                                                      int line) {
    vemo_printf_stderr("%s:%d: script engine invariant failed: %s\n", file, line, cond);
    std::abort();
}

#define script_assert(cond) ((cond) ? static_cast<void>(0) : script_assert_fail(#cond, __FILE__, __LINE__))

#else

#define script_assert(cond) static_cast<void>(sizeof(!(cond)))

#endif
