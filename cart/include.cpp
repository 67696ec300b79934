// Flattening of cart code: include lines are refused.
#include "cart/include.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "cart/services.h"
#include "script/source_tokens.h"

namespace {

constexpr int INCLUDE_RECORDS = 257;
constexpr int FLATTEN_LINES_MAX = 0x10000;

struct include_record {
    char name[256];
    int first_line;
    int last_line;
    int spare;
};

include_record include_info[INCLUDE_RECORDS];

// The space after the word is required: "  #include x" matches, "#include<x" does not. A line of
// only blanks gives npos and is no include line.
bool is_include_line(std::string_view line) {
    const size_t start = line.find_first_not_of(" \t");
    return start != std::string_view::npos && line.substr(start).starts_with("#include ");
}

} // namespace

int num_includes = 0;

int ruma7_flatten_includes(const char *code, char *out, size_t out_capacity) {
    size_t used = 0;
    if (out_capacity > 0) out[0] = 0;
    num_includes = 0;
    if (code == nullptr) return 0;

    // A line runs from its start through the next line-break token, so a long string or comment
    // that spans line breaks stays inside the line it starts on.
    const char *line = code;
    // p stays at the end of the token that get_token reports, so the text from line to p is what
    // has been read of the current line.
    const char *p = get_first_token(code);
    for (int lines = 0; lines < FLATTEN_LINES_MAX; ++lines) {
        while (get_token() != TOKEN_LINE_BREAK && get_token() != TOKEN_END) p = get_next_token(p);
        const std::string_view text(line, static_cast<size_t>(p - line));
        if (is_include_line(text)) {
            cart_service.print("can not #include", COLOUR_TEXT);
            return 1;
        }
        if (out_capacity > 0) {
            // used never passes out_capacity - 1, so the subtraction cannot wrap and a byte is
            // left for the zero: capacity 8 with 5 used takes at most 2 more. Once out is full,
            // later lines are still checked for includes.
            const size_t n = std::min(text.size(), out_capacity - 1 - used);
            std::memcpy(out + used, text.data(), n);
            used += n;
            out[used] = 0;
        }
        if (get_token() == TOKEN_END) break;
        line = p;
        p = get_next_token(p);
    }
    return 0;
}

int last_included_files() { return num_includes; }

int included_start(int n) { return n >= 0 && n < num_includes ? include_info[n].first_line : 0; }

int included_end(int n) { return n >= 0 && n < num_includes ? include_info[n].last_line : 0; }

const char *included_name(int n) { return n >= 0 && n < num_includes ? include_info[n].name : nullptr; }

const char *find_tab_content(const char *code, int n, int *length_out) {
    constexpr std::string_view SEPARATOR = "\n-->8\n";
    if (!code || n < 0) return nullptr;
    const std::string_view text(code);
    size_t start = 0;
    for (int i = 0; i < n; i++) {
        const size_t at = text.find(SEPARATOR, start);
        if (at == std::string_view::npos) return nullptr;
        // The search resumes after the whole separator, so its closing newline cannot open the
        // next one. In "a\n-->8\nb" the separator is at 1 and 6 long, so tab 1 starts at 7.
        start = at + SEPARATOR.size();
    }
    // Without a further separator find gives npos, the largest size_t, and the minimum picks the
    // end of the text.
    const size_t end = std::min(text.find(SEPARATOR, start), text.size());
    if (length_out) *length_out = int(end - start);
    return code + start;
}
