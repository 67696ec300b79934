// The reports of failed programs: compile errors with the line, code tab and source line, and
// runtime errors with their message in the console's words and a traceback mapped to code tabs.
#include "runtime/console_text.h"
#include "runtime/errors.h"
#include "runtime/program.h"

#include "cart/cart.h"
#include "cart/storage/storage.h"
#include "hardware/console_state.h"
#include "script/lua.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Failures come in as Lua message text plus a line number in the compiled program and go out as
// coloured lines through error_ruma_print_col. The two report functions print a heading, add the
// source line when the position can be mapped to a code tab, and then hand the message to an
// extract function. extract_runtime_error prints its text itself, while extract_syntax_error
// mostly returns it for the caller to print. An assert's text waits in program.assert_message
// until a runtime report reads it; an empty first byte means there is none.
void ruma7_assert_message(const char *text) {
    program.assert_message[0] = 0;
    if (text) std::snprintf(program.assert_message, 255, "%s", text); // at most 254 characters
}

// The result points into a static buffer that the next call overwrites. Null means the caller has
// nothing left to print, either because the message is dropped or because the unclosed-block text
// was printed here.
const char *extract_syntax_error(const char *message, int with_position) {
    static char extracted[1024];
    if (!message || std::strstr(message, "_end_of_program")) return nullptr;
    if (const char *close = std::strstr(message, "to close '")) {
        int line = 0, tab = 0;
        if (const char *at = std::strstr(message, "at line ")) std::sscanf(at + 8, "%d (tab %d)", &line, &tab);
        const char *name = close + 10;
        const char *end = std::strchr(name, '\'');
        const std::string block(name, end ? size_t(end - name) : std::strlen(name));
        char text[1200];
        if (with_position)
            std::snprintf(text, sizeof text, "unclosed %s at line %d (tab %d)\n", block.c_str(), line, tab);
        else
            std::snprintf(text, sizeof text, "unclosed %s", block.c_str());
        error_ruma_print_col(text, COLOUR_TEXT);
        return nullptr;
    }
    const char *colon = std::strrchr(message, ':');
    // Skips the colon and the space after it; a colon that ends the message yields an empty string
    // instead of stepping past the terminator.
    const char *rest = !colon ? message : colon[1] ? colon + 2 : colon + 1;
    std::snprintf(extracted, sizeof extracted, "%s", rest);
    return extracted;
}

// The source line of a line in the working cart's code (line n of the compiled text is line
// n - 2 of the program).
static const char *source_line(int compiled_line) {
    return get_nth_line(pitem.cart ? pitem.cart->code : "", compiled_line - 2);
}

static void print_line_2(const char *format, int a, int b, int colour) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    error_ruma_print_col(text, colour);
}

void report_compile_error(const char *message, int command) {
    pstate.pen_colour = 6;
    int tab = 0;
    // A command has no line in the program, so 0 selects the plain heading below.
    const int line = command ? 0 : find_tab_line(ruma7_last_line_number, &tab);
    if (line == 0) {
        error_ruma_print_col("syntax error", COLOUR_HEADING);
        // This heading names no line, so a program's unclosed block has to bring its own position.
        if (const char *text = extract_syntax_error(message, command ? 0 : 1)) error_ruma_print_col(text, COLOUR_TEXT);
        return;
    }
    print_line_2("syntax error line %d (tab %d)", line, tab, COLOUR_HEADING);
    const std::string source = source_line(ruma7_last_line_number);
    error_ruma_print_col(source.c_str(), COLOUR_SOURCE);
    if (const char *text = extract_syntax_error(message, 0)) {
        // When the source line has no "end" in it, naming that token would puzzle the player, so
        // the message is reworded.
        if (!std::strcmp(text, "unexpected symbol near 'end'") && !std::strstr(source.c_str(), "end"))
            error_ruma_print_col("unexpected end of line", COLOUR_TEXT);
        else
            error_ruma_print_col(text, COLOUR_TEXT);
    }
}

void extract_runtime_error(const char *message) {
    std::string text(message ? message : "");
    if (text.size() > 8191) text.resize(8191);
    // Text that quotes the program header is cut down to the two known failures; with neither
    // present, nothing is printed.
    if (text.find("-- ruma-7 header") != std::string::npos) {
        if (text.find("assertion failed") != std::string::npos) {
            error_ruma_print_col("assertion failed", COLOUR_TEXT);
            if (program.assert_message[0]) error_ruma_print_col(program.assert_message, COLOUR_SOURCE);
        }
        const size_t at = text.find("position out of bounds");
        if (at != std::string::npos) {
            std::string rest = text.substr(at);
            if (!rest.empty()) rest.pop_back();
            error_ruma_print_col(rest.c_str(), COLOUR_TEXT);
        }
        return;
    }
    if (text == "not enough memory") return; // the memory budget reports it
    error_ruma_print_col(text.c_str(), COLOUR_TEXT);
}

void print_traceback(lua_State *L) {
    lua_getglobal(L, "__trace");
    std::string trace;
    // The call leaves one value whether it succeeds or fails, so the single pop below balances
    // both. A failure leaves the trace empty.
    if (lua_pcall(L, 0, 1, 0) == LUA_OK) {
        const char *t = lua_tostring(L, -1);
        trace = t ? t : "";
    }
    lua_pop(L, 1);
    size_t pos = 0;
    // Counts lines read, including skipped ones, so fewer than ten may be printed.
    for (int n = 0; n < 10 && pos < trace.size(); n++) {
        size_t nl = trace.find('\n', pos);
        if (nl == std::string::npos) nl = trace.size();
        std::string line = trace.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.size() > 511) line.resize(511);
        if (line.find("stack traceback") != std::string::npos || line.find("'_mainloop") != std::string::npos)
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // "[C]: in function 'f'" has no number after its colon, so atoi gives 0 and the entry is
        // skipped.
        const int compiled = std::atoi(line.c_str() + colon + 1);
        if (compiled <= 0) continue;
        int tab = 0;
        const int in_tab = find_tab_line(compiled, &tab);
        const size_t quote = line.find("in function '");
        // 13 is the length of "in function '", so the search for the closing quote starts at the
        // name.
        if (quote != std::string::npos && line.find('\'', quote + 13) != std::string::npos) {
            const size_t end = line.find('\'', quote + 13);
            char text[700];
            std::snprintf(text, sizeof text, "in %s line %d (tab %d)", line.substr(quote + 13, end - quote - 13).c_str(),
                          in_tab, tab);
            error_ruma_print_col(text, COLOUR_TRACEBACK);
        } else if (line.find("in main chunk") != std::string::npos && in_tab >= 0) {
            print_line_2("at line %d (tab %d)", in_tab, tab, COLOUR_TRACEBACK);
        }
    }
}

void report_runtime_error(lua_State *L) {
    if (pstate.program_running) {
        if (ruma7_runtime_line > 2) {
            int tab = 0;
            const int line = find_tab_line(ruma7_runtime_line, &tab);
            // Code in a tab beyond the visible ones gets the plain heading, and its source is not
            // shown.
            if (tab < visible_code_tabs()) {
                print_line_2("runtime error line %d tab %d", line, tab, COLOUR_HEADING);
                const std::string source = source_line(ruma7_runtime_line);
                error_ruma_print_col(source.c_str(), COLOUR_SOURCE);
            } else {
                error_ruma_print_col("runtime error", COLOUR_HEADING);
            }
        }
    } else {
        error_ruma_print_col("runtime error", COLOUR_HEADING);
    }
    const char *message = lua_tostring(L, -1);
    extract_runtime_error(message ? message : "");
    if (program.assert_message[0]) error_ruma_print_col(program.assert_message, COLOUR_TEXT);
    // The flag is cleared as it is read, so it suppresses the traceback for this one error only.
    if (pstate.host_alloc_error) {
        pstate.host_alloc_error = 0;
    } else if (pstate.program_running) {
        print_traceback(L);
    }
}
