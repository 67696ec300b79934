// The scancode viewer's listing, picture and pressed-key lines, driven through the key tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/input.h"
#include "framework/scancode_viewer.h"
#include "framework/text.h"

namespace {

// Drives the scancode viewer through the real key tables and checks its three outputs. The listing
// is split into lines and parsed back into scancodes, so its layout and order are tested as well
// as a few fixed entries. For the pressed-key text, hold() feeds one sample and the next call must
// report just the keys that went down in it. For the picture, two keys are held, the page is drawn
// once and single pixels are read back. The key tables are shared by the whole process, so the
// fixture resets them around each test.
std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One keyboard sample with these scancodes down.
void hold(std::initializer_list<int> keys, int now) {
    // Keys left out of the list are up in this sample, which is how a test releases them. Each
    // scancode indexes the array directly, so it must be below VEMO_KEYS.
    uint8_t down[VEMO_KEYS] = {};
    for (int k : keys)
        down[k] = 1;
    vemo_keys_sample(down, 0, now);
}

// With both scancode maps zeroed, a held scancode shows up under its own number, which the
// expected texts rely on. The second reset keeps held keys from leaking into later tests.
struct ScancodeViewerTest : ::testing::Test {
    void SetUp() override {
        std::memset(cconfig.map_scancodes, 0, sizeof cconfig.map_scancodes);
        std::memset(cconfig.map_scancodes_reverse, 0, sizeof cconfig.map_scancodes_reverse);
        vemo_keys_init();
    }
    void TearDown() override { vemo_keys_init(); }
};

TEST_F(ScancodeViewerTest, ListsNamedScancodesFourToALineThenTheNote) {
    const std::vector<std::string> lines = lines_of(vemo_scancode_list());
    // The list: entries of "%20s:%03d   ", codes rising, up to the blank line.
    size_t blank = 0;
    while (blank < lines.size() && !lines[blank].empty())
        blank++;
    ASSERT_LT(blank, lines.size());
    ASSERT_GT(blank, 10u);
    std::vector<int> codes;
    // An entry takes 20 + 1 + 3 + 3 = 27 characters, so a full line has 108. Only the last line of
    // the list may hold fewer than four entries.
    for (size_t i = 0; i < blank; i++) {
        const std::string &l = lines[i];
        ASSERT_EQ(l.size() % 27, 0u) << l;
        if (i + 1 < blank) {
            EXPECT_EQ(l.size(), 4 * 27u) << l;
        }
        for (size_t at = 0; at < l.size(); at += 27) {
            EXPECT_EQ(l.substr(at + 20, 1) + l.substr(at + 24, 3), ":   ") << l;
            codes.push_back(std::atoi(l.substr(at + 21, 3).c_str()));
        }
    }
    for (size_t i = 1; i < codes.size(); i++)
        EXPECT_LT(codes[i - 1], codes[i]);
    EXPECT_GT(codes.front(), 0); // scancode 0 has no name
    EXPECT_LE(codes.back(), 255);
    const std::string list = vemo_scancode_list();
    for (const char *entry :
         {"                   A:004   ", "              RETURN:040   ", "           BACKSPACE:042   ",
          "               RIGHT:079   ", "           LEFT CTRL:224   ", "         RIGHT SHIFT:229   "})
        EXPECT_NE(list.find(entry), std::string::npos) << entry;

    // The note: twelve lines after the blank one, and a final empty line.
    ASSERT_EQ(lines.size(), blank + 1 + 12 + 1);
    EXPECT_EQ(lines[blank + 1],
              "  .============================================================================,");
    EXPECT_EQ(lines[blank + 8],
              "  |  map_scancodes 42=41,229=79                                                |");
    EXPECT_EQ(lines[blank + 12],
              "  `============================================================================'");
    for (size_t i = blank + 1; i <= blank + 12; i++)
        EXPECT_EQ(lines[i].size(), 80u) << lines[i];
    // getline drops the line ends, so an empty last element means that the text finishes with two
    // line feeds.
    EXPECT_EQ(lines.back(), "");
}

TEST_F(ScancodeViewerTest, NamesEachKeyOnceWhenItGoesDown) {
    struct step {
        std::initializer_list<int> down;
        const char *expected;
    };
    // Aggregate initialisation keeps the arrays behind the initializer_list members alive as long
    // as steps itself. A constructor in step would end that, and the loop would read dead arrays.
    const step steps[] = {
        {{}, ""},
        {{4}, "pressed scancode:   4    name:               A\n"},
        {{4}, ""}, // held
        {{4, 229}, "pressed scancode: 229    name:     RIGHT SHIFT\n"},
        {{}, ""},
        {{4, 300},
         "pressed scancode:   4    name:               A\n"
         "pressed scancode: 300    name:                \n"},
    };
    int t = 1000;
    for (const step &s : steps) {
        hold(s.down, t += 16);
        EXPECT_EQ(vemo_new_scancodes(), s.expected);
    }
    // Held past the auto-repeat delay: a repeat is not a new press.
    for (int i = 0; i < 3; i++) {
        // Key 4 went down again at 1096 in the last step, so these samples at 1696, 2296 and 2896
        // only prolong that press.
        hold({4}, t += 600);
        EXPECT_EQ(vemo_new_scancodes(), "");
    }
    EXPECT_EQ(vemo_get_key_state(4), 3);
}

TEST_F(ScancodeViewerTest, CellsLightUpForKeysDown) {
    vemo_text_init();
    vemo_bitmap *page = vemo_create_bitmap(800, 480, 32);
    ASSERT_NE(page, nullptr);
    hold({4, 511}, 1000);
    vemo_draw_scancode_viewer(page);

    const uint32_t background = 0xFF111122, lit = 0xFFFFFFFF, unlit = 0xFF555052;
    auto pixel = [&](int x, int y) { return uint32_t(vemo_getpixel(page, x, y)); };
    // The colours found inside a cell's text area (x, y) to (x + 15, y + 4).
    auto text_colours = [&](int s) {
        // Cells run 32 to a row at a pitch of 24 pixels: scancode 511 is column 31 of row 15, so x
        // = 766 and y = 416.
        const int x = 22 + 24 * (s % 32), y = 56 + 24 * (s / 32);
        std::vector<uint32_t> found;
        for (int j = y; j < y + 5; j++)
            for (int i = x; i < x + 16; i++)
                if (std::find(found.begin(), found.end(), pixel(i, j)) == found.end())
                    found.push_back(pixel(i, j));
        // Sorting makes the result independent of which colour the scan meets first; the expected
        // pairs below are in rising order.
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(pixel(0, 0), background);
    EXPECT_EQ(pixel(799, 479), background);
    // The four corners of the grid, held key 4 with its unheld neighbour 5, and 32, where the
    // second row starts.
    for (int s : {0, 4, 5, 31, 32, 480, 511}) {
        SCOPED_TRACE(s);
        const int x = 22 + 24 * (s % 32), y = 56 + 24 * (s / 32);
        const bool down = s == 4 || s == 511;
        // The cell spans (x - 2, y - 8) to (x + 18, y + 12); the page shows around it.
        EXPECT_EQ(pixel(x - 2, y - 8), down ? lit : unlit);
        EXPECT_EQ(pixel(x + 18, y + 12), down ? lit : unlit);
        EXPECT_EQ(pixel(x - 3, y), background);
        EXPECT_EQ(pixel(x + 19, y), background);
        EXPECT_EQ(pixel(x, y + 13), background);
        EXPECT_EQ(text_colours(s), down ? (std::vector<uint32_t>{0xFF000000, lit})
                                        : (std::vector<uint32_t>{unlit, 0xFFAAAAAA}));
    }
    // The title in the thin font at (20, 20).
    bool title = false;
    for (int x = 20; x < 26; x++)
        for (int y = 20; y < 25; y++)
            title |= pixel(x, y) != background;
    EXPECT_TRUE(title);
    vemo_destroy_bitmap(page);
    vemo_text_exit();
}

} // namespace
