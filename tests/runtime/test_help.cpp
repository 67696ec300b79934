// The help pages: the page data (order, topic words, line kinds and widths, a page for every
// registered function), the pages given word for word, and the help command's choice of pages,
// hint and "topic not found:", read from the console lines it prints. The drawings are checked
// against a stored screenshot by the help_diagrams cart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/api.h"
#include "runtime/help.h"
#include "tests/runtime/api_fixture.h"

namespace {

const help_page *help_page_for(const char *topic) {
    for (const help_page &page : help_pages())
        if (help_page_matches(page, topic)) return &page;
    return nullptr;
}

// What printing a page sends to a console without a screen: its lines, drawings left out.
std::string help_page_output(const char *topic) {
    const help_page *page = help_page_for(topic);
    if (!page) return "(no page for " + std::string(topic) + ")";
    std::string out;
    for (const help_line &line : help_page_lines(*page))
        if (!line.draw) out += line.text + "\n";
    return out;
}

// Width in console pixels: 4 below character 128, 8 from it.
int help_line_width(const std::string &text) {
    int w = 0;
    for (unsigned char c : text) w += c < 128 ? 4 : 8;
    return w;
}

TEST(HelpPages, EveryPageIsWellFormed) {
    for (const help_page &page : help_pages()) {
        SCOPED_TRACE(page.words);
        ASSERT_NE(page.words[0], 0);
        EXPECT_EQ(std::strstr(page.words, "  "), nullptr);
        EXPECT_NE(page.words[std::strlen(page.words) - 1], ' ');
        // Every line has a known kind and ends with a line feed.
        const size_t n = std::strlen(page.text);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(page.text[n - 1], '\n');
        for (const char *p = page.text; *p; p = std::strchr(p, '\n') + 1)
            EXPECT_NE(std::strchr("=+*#.>!\n", *p), nullptr) << "line: " << std::string(p, std::strchr(p, '\n'));
        int draws = 0, headings = 0;
        for (const help_line &line : help_page_lines(page)) {
            EXPECT_LE(help_line_width(line.text), 128) << line.text;
            draws += line.draw;
            headings += line.colour == 14 || line.colour == 12;
        }
        EXPECT_EQ(draws, page.drawing == help_drawing::none ? 0 : 1);
        // What the end-to-end cart looks for on the screen.
        EXPECT_GT(headings, 0);
    }
}

// The pages in their fixed order, by their first topic words, with login last.
TEST(HelpPages, PagesFollowTheTopicOrder) {
    const std::vector<std::string> first_words = {
        "about", "audio", "input", "string", "#", "table", "lua", "function", "while", "do", "end", "repeat", "if",
        "for", "true", "type", "local", "<", "=", "data", "sfx", "music", "btn", "glyphs", "btnp", "help", "math",
        "cos", "atan2", "sqrt", "rnd", "srand", "max", "flr", "sgn", "abs", "bnot", "band", "bor", "bxor", "shl",
        "shr", "lshr", "rotl", "rotr", "numbers", "hex", "binary", "bitfield", "+", "*", "\\", "%", "^", "..",
        "...", "select", "system", "_init", "_draw", "_update", "gfx", "flip", "camera", "clip", "cls", "color",
        "pal", "palt", "fillp", "line", "rect", "rrect", "oval", "circ", "map", "mget", "fget", "tline", "spr",
        "sspr", "sget", "pget", "print", "printh", "cursor", "peek", "poke", "memset", "memcpy", "reload",
        "cstore", "scoresub", "cartdata", "dget", "sub", "chr", "ord", "split", "tostr", "tonum", "add", "del",
        "deli", "all", "foreach", "pairs", "run", "stop", "resume", "reset", "yield", "cocreate", "costatus",
        "time", "menuitem", "stat", "serial", "extcmd", "load", "save", "import", "export", "info", "folder",
        "shutdown", "ls", "reboot", "delvio"};
    ASSERT_EQ(first_words.size(), 129u);
    const auto pages = help_pages();
    ASSERT_GE(pages.size(), 130u);
    for (size_t i = 0; i < first_words.size(); i++) {
        const std::string words = pages[i].words;
        EXPECT_EQ(words.substr(0, words.find(' ')), first_words[i]) << "page " << i;
    }
    EXPECT_STREQ(pages.back().words, "login logout");
    // The pages the player adds for its further functions stand between delvio and login.
    EXPECT_EQ(pages.size(), 130u + 16u);
}

// Every function a cart or the prompt can call by name has a page with a description and an
// example; the three pages given word for word keep their words.
TEST(HelpPages, EveryRegisteredFunctionHasAPage) {
    std::vector<std::string> names = {"tostring"};
    for (const api_row &row : api_table)
        if (row.name[0] != '_') names.push_back(row.name);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // sfx is also a word of the audio group, whose page comes first.
        int pages = 0, text = 0, code = 0;
        for (const help_page &page : help_pages()) {
            if (!help_page_matches(page, name.c_str())) continue;
            pages++;
            for (const help_line &line : help_page_lines(page)) {
                text += line.colour == 6 && !line.text.empty();
                code += line.colour == 7;
            }
        }
        ASSERT_GT(pages, 0);
        EXPECT_GT(text, 0);
        if (name != "circ" && name != "circfill" && name != "help") {
            EXPECT_GT(code, 0);
        }
    }
}

TEST(HelpPages, PagesGivenInFullKeepTheirLines) {
    struct line {
        std::string text;
        int colour;
    };
    struct page {
        const char *topic;
        std::vector<line> lines;
    };
    const page full[] = {
        {"gfx",
         {{"\x80 gfx api functions", 6},
          {"", 6},
          {"camera clip cls color pal palt", 12},
          {"fillp flip line rect rectfill", 12},
          {"rrect rrectfill oval ovalfill", 12},
          {"circ circfill pget pset", 12},
          {"print printh cursor", 12},
          {"map mget mset fget fset tline", 12},
          {"spr sspr sget sset", 12}}},
        {"circfill",
         {{"\x80 circ    (x, y, r, [col])", 14},
          {"   circfill(x, y, r, [col])", 14},
          {"", 6},
          {"draw a circle at (x,y) with a", 6},
          {"radius of r. when a negative", 6},
          {"radius is given, nothing is", 6},
          {"drawn.", 6}}},
        {"local",
         {{"\x80 keyword: local", 14},
          {"", 6},
          {"declare a variable as local.", 6},
          {"this binds the scope of the", 6},
          {"variable to the same block", 6},
          {"of code it was defined in.", 6},
          {"", 6},
          {"function foo(z)", 7},
          {"  local y = z -- local to foo", 7},
          {"  y = y + 1", 7},
          {"  return y", 7},
          {"end", 7},
          {"", 6},
          {"?foo(10) -- 11", 7},
          {"?y -- nil! there is no global y.", 7}}},
        {"topics",
         {{"\x80 help command", 6},
          {"", 6},
          {"type help [topic] for help", 6},
          {"", 6},
          {"topics are shown in blue.", 6},
          {"", 6},
          {"press ctrl-u in the code editor", 6},
          {"for help on whatever is under", 6},
          {"the cursor.", 6},
          {"", 6},
          {"\x80 main topics", 6},
          {"", 6},
          {"gfx data audio system math lua", 12}}},
    };
    for (const page &want : full) {
        SCOPED_TRACE(want.topic);
        const help_page *got = help_page_for(want.topic);
        ASSERT_NE(got, nullptr);
        const std::vector<help_line> lines = help_page_lines(*got);
        ASSERT_EQ(lines.size(), want.lines.size());
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_EQ(lines[i].text, want.lines[i].text) << "line " << i;
            EXPECT_EQ(lines[i].colour, want.lines[i].colour) << "line " << i;
        }
    }
    const std::vector<help_line> about = help_page_lines(*help_page_for("ruma-7"));
    ASSERT_GE(about.size(), 2u);
    EXPECT_EQ(about[0].text, "\x80 ruma-7 0.2.7");
    EXPECT_EQ(about[0].colour, 14);
    EXPECT_EQ(about[1].text, "");
}

TEST(HelpPages, GlyphPatternsComeFromTheProgramsGlyphConstants) {
    EXPECT_EQ(help_glyph_pattern(0x80), 0u);      // 0.5
    EXPECT_EQ(help_glyph_pattern(0x81), 0x5a5au); // 23130.5
    EXPECT_EQ(help_glyph_pattern(0x85), 0xb81du); // -18402.5 rounds down to -18403
    EXPECT_EQ(help_glyph_pattern(0x83), 3u);      // a button number
    EXPECT_EQ(help_glyph_pattern(0x99), 0x5555u); // 21845.5, the last
    EXPECT_EQ(help_glyph_pattern('a'), 0u);
}

// The help command at the prompt, on a console without a screen: its lines reach standard output.
class HelpCommand : public ApiState {
  protected:
    std::string help_printed(const std::string &call) {
        testing::internal::CaptureStdout();
        const std::string err = run(call);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, "") << call;
        return out;
    }
};

TEST_F(HelpCommand, TopicsPrintTheirPagesInTableOrder) {
    const std::string audio = help_page_output("audio");
    // sfx is a word of the audio group and of its own page, which comes second.
    ASSERT_NE(audio.find("audio api functions"), std::string::npos);
    const help_page *sfx = nullptr;
    for (const help_page &page : help_pages())
        if (!std::strcmp(page.words, "sfx")) sfx = &page;
    ASSERT_NE(sfx, nullptr);
    std::string sfx_only;
    for (const help_line &line : help_page_lines(*sfx)) sfx_only += line.text + "\n";
    EXPECT_EQ(help_printed("help('sfx')"), audio + sfx_only + "\n");

    std::string bxor;
    for (const help_line &line : help_page_lines(*help_page_for("bxor"))) bxor += line.text + "\n";
    EXPECT_EQ(help_printed("help('~=')"), help_page_output("logic") + bxor + "\n");

    struct row {
        std::string call;
        std::string out;
    };
    const row rows[] = {
        {"help('gfx')", help_page_output("gfx") + "\n"},
        {"help('t')", help_page_output("time") + "\n"},
        {"help('s')", help_page_output("delvio") + "\n"},
        {"help('logout')", help_page_output("login") + "\n"},
        {"help('?')", help_page_output("print") + "\n"},
        {"help('@')", help_page_output("peek") + "\n"},
        {"help('\\\\=')", help_page_output("\\") + "\n"},
        {"help('|')", help_page_output("bor") + "\n"},
        {"help('\\x8b')", help_page_output("glyphs") + "\n"},
        {"help('\\x99')", help_page_output("glyphs") + "\n"},
        // rotl's operator is in angle brackets, and still a topic.
        {"help('<<>')", help_page_output("rotl") + "\n"},
        {"help('<gfx>')", "type the topic without <>. e.g.:\nhelp gfx\n"},
        {"help('<>')", "type the topic without <>. e.g.:\nhelp gfx\n"},
        {"help('GFX')", "topic not found:\nGFX\n"},
        {"help('glyph')", "topic not found:\nglyph\n"},
        {"help('\\x9a')", "topic not found:\n\x9a\n"},
        {"help('gfx ')", "topic not found:\ngfx \n"},
        {"help('')", "topic not found:\n\n"},
        // Not a topic of at most 32 characters: the hint of the command.
        {"help(12)", "try: help <topic> instead. e.g.\nhelp gfx\n"},
        {"help('" + std::string(33, 'a') + "')", "try: help <topic> instead. e.g.\nhelp gfx\n"},
        {"help('" + std::string(32, 'a') + "')", "topic not found:\n" + std::string(32, 'a') + "\n"},
    };
    for (const row &r : rows) EXPECT_EQ(help_printed(r.call), r.out) << r.call;
}

} // namespace
