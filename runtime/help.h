// The help pages: the console's built-in reference, one page per API function, keyword, operator
// or group of functions, printed as console lines (help.cpp) from fixed page data
// (help_pages.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The five pages that draw into the empty lines they leave.
enum class help_drawing : uint8_t { none, glyphs, cos_sin, atan2, pal, fillp };

// One page: its topic words (separated by single blanks, compared exactly and case-sensitively
// with the whole topic; any_glyph also takes a one-character topic of code 128-153) and its lines.
// Each line of text begins with its kind (help_pages.cpp lists them) and ends with a line feed.
struct help_page {
    const char *words;
    const char *text;
    help_drawing drawing = help_drawing::none;
    bool any_glyph = false;
};

// A line as printed: its text and colour, or the point where the page's drawing is made.
struct help_line {
    std::string text;
    int colour;
    bool draw;
};

// The page list in its fixed order (help_pages.cpp).
std::span<const help_page> help_pages();

// Whether a page's words contain the topic.
bool help_page_matches(const help_page &page, const char *topic);
// The page's lines with their colours; a line of an unknown kind is a programming error and
// prints as an empty line.
std::vector<help_line> help_page_lines(const help_page &page);
// The fill pattern (bits 0-15) of a glyph character 128-153: the integer part, rounded toward
// minus infinity, of its value in the program's glyph constants; 0 for another character.
uint32_t help_glyph_pattern(uint8_t glyph);

// Prints the page of every entry whose words contain the topic (then one empty line), the hint
// for a topic in angle brackets, or "topic not found:" and the topic. A null topic asks for the
// word under the code editor's cursor, which the player never has: it shows the status message.
void print_help_topic(const char *topic);
// Returns x; the player has no tool tips.
int draw_help_tip(int x);
// With a non-zero flag: cursor to (0, 0) and the draw target cleared to colour 0. Returns 1.
int do_cls(int flag);
