// The text printer: control codes, commands, waits, fonts and glyph styles, on a test font.
#include <random>
#include <string>

#include "print_fixture.h"

using namespace std::string_literals;

TEST_F(PrintTest, TwoLettersThenTheNewline) {
    print_max_x = 10, print_max_y = 20;
    const int before = cycles;
    EXPECT_EQ(print("ab", 10, 20), 0);
    EXPECT_EQ(picture(screen(), 9, 19, 9, 7), rows({
                                                  "000000000",
                                                  "077707700",
                                                  "070707070",
                                                  "077707700",
                                                  "070707070",
                                                  "070707700",
                                                  "000000000",
                                              }));
    EXPECT_EQ(pstate.cursor_x, 0); // the print home x
    EXPECT_EQ(pstate.cursor_y, 26);
    EXPECT_EQ(print_max_x, 18);
    EXPECT_EQ(print_max_y, 26);
    // Three codes, and half of each glyph bitmap: 4 x 6 and the margin, 5 x 7.
    EXPECT_EQ(cycles - before, 3 + 17 + 17);

    EXPECT_EQ(print_line_part("ab", 10, 40), 0);
    EXPECT_EQ(pstate.cursor_x, 18);
    EXPECT_EQ(pstate.cursor_y, 40);
}

// Where each text leaves the cursor, printed from (20, 30) without the appended newline.
TEST_F(PrintTest, CursorAfterEachCode) {
    const struct {
        std::string text;
        int x, y;
    } cases[] = {
        {"\3g", 20, 30},  // P(g) - 16 = 0
        {"\0030", 4, 30}, // 16 left
        {"\4k", 20, 34},  // P(k) = 20
        {"\5hj", 21, 33},
        {"a\b", 20, 30}, // backspace by the last advance
        {"ab\r", 0, 30}, // the print home x
        {"\t", 32, 30},  // the built-in table's tab width is 16
        {"\6j23", 8, 12},
        {"\3k\6h\3k\6g", 24, 30}, // home set, moved, back home
        {"ab\6g", 0, 30},         // home x from 0x5f24, home y from the start
        {"\0013x", 32, 30},       // three times
        {"\0010xa", 24, 30},      // none, then a
        {"a\0135b", 24, 30},      // the decoration leaves the cursor after a
        {"\6x2ab", 24, 30},       // width 2
        {"\6wab", 36, 30},        // wide: 8 each
        {"\00712 ab", 28, 30},    // sound effect 12, the blank taken along
        {"\2", 24, 30},           // at the end of the text: drawn as glyph 2
        {"\6", 24, 30},
        // Parameters never read past the end of the text: incomplete commands do nothing.
        {"\6o12", 20, 30},
        {"\6j2", 20, 30},
        {"\5h", 20, 30},
        {"\6!5f", 20, 30},
        {"\6-", 20, 30},
        {"\x0b", 20, 30},               // code 11 needs its parameter
        {"\6@0000", 36, 30},            // too short: the digits are text
        {"\6.abc", 32, 30},             // an inline glyph needs 8 bytes
        {"\6:0123456789abcde", 80, 30}, // or 16 hex digits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(print_line_part(c.text, 20, 30), 0);
        EXPECT_EQ(pstate.cursor_x, c.x);
        EXPECT_EQ(pstate.cursor_y, c.y);
    }
}

TEST_F(PrintTest, RepeatCode) {
    EXPECT_EQ(print_line_part("\0013x", 1, 1), 0);
    EXPECT_EQ(picture(screen(), 0, 0, 13, 3), rows({
                                                  "0000000000000",
                                                  "0707070707070",
                                                  "0707070707070",
                                              }));
    vemo_clear_bitmap(screen());
    EXPECT_EQ(print_line_part("\0010x", 1, 1), 0);
    EXPECT_EQ(ink(), 0);
}

TEST_F(PrintTest, WaitDelaysTheRestByFrames) {
    EXPECT_EQ(continue_print_text(), 0); // nothing printing
    EXPECT_EQ(print("a\0063b", 0, 0), 1);
    EXPECT_EQ(screen()->rows[0][0], 7);
    EXPECT_EQ(pstate.cursor_x, 4);
    for (int frame = 1; frame <= 3; frame++) {
        EXPECT_EQ(continue_print_text(), 1) << frame;
        EXPECT_EQ(screen()->rows[0][4], 0) << frame;
    }
    EXPECT_EQ(continue_print_text(), 0); // the fourth frame prints the rest
    EXPECT_EQ(screen()->rows[0][4], 7);
    EXPECT_EQ(pstate.cursor_x, 0);
    EXPECT_EQ(pstate.cursor_y, 6);
    EXPECT_EQ(continue_print_text(), 0);

    // Command 1 waits for the next frame only; a new print drops a waiting one.
    EXPECT_EQ(print("\0061a", 50, 50), 1);
    EXPECT_EQ(continue_print_text(), 0);
    EXPECT_EQ(screen()->rows[50][50], 7);
    EXPECT_EQ(print("a\69a", 60, 60), 1);
    EXPECT_EQ(print("", 0, 100), 0);
    EXPECT_EQ(continue_print_text(), 0);
    EXPECT_EQ(screen()->rows[60][64], 0);
}

TEST_F(PrintTest, CharacterDelayWaitsAfterEachGlyph) {
    EXPECT_EQ(print_line_part("\6d2ab"), 1); // after a: one more frame
    EXPECT_EQ(pstate.cursor_x, 4);
    EXPECT_EQ(continue_print_text(), 1);
    EXPECT_EQ(continue_print_text(), 1); // b drawn, waiting again
    EXPECT_EQ(pstate.cursor_x, 8);
    EXPECT_EQ(continue_print_text(), 1);
    EXPECT_EQ(continue_print_text(), 0);
}

TEST_F(PrintTest, PokeCommands) {
    std::string data;
    for (int i = 0; i < 16; i++)
        data += char((i * 7) & 15); // includes a zero byte
    EXPECT_EQ(print("\6!5f10"s + data, 30, 40), 0);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(pstate.display_pal[i], (i * 7) & 15) << i;
    EXPECT_EQ(ink(), 0); // nothing printed, not even the newline
    EXPECT_EQ(pstate.cursor_x, 30);
    EXPECT_EQ(pstate.cursor_y, 40);

    // At sign: a counted number of bytes, then printing goes on.
    EXPECT_EQ(print_line_part("\6@43000003\x01\x00\002a"s, 0, 0), 0);
    EXPECT_EQ(peek(0x4300), 1);
    EXPECT_EQ(peek(0x4301), 0);
    EXPECT_EQ(peek(0x4302), 2);
    EXPECT_EQ(pstate.cursor_x, 4);
    // A count beyond the text pokes what there is; digits above f wrap the address to 16 bits.
    EXPECT_EQ(print_line_part("\6@zzzz0009\x05", 0, 0), 0);
    EXPECT_EQ(peek(((((35 * 16 + 35) * 16 + 35) * 16) + 35) & 0xffff), 5);
}

TEST_F(PrintTest, CodeTwoAtTheEndOfTheText) {
    // Without the newline the code has no parameter and is drawn as glyph 2.
    EXPECT_EQ(print_line_part("\2", 1, 1), 0);
    EXPECT_EQ(picture(screen(), 0, 0, 5, 4), rows({"00000", "00700", "07770", "00700"}));
    // With it the newline is its parameter: background 0, solid on, and no new line.
    poke(0x5f36, 0);
    vemo_clear_bitmap(screen());
    EXPECT_EQ(print("\2", 1, 1), 0);
    EXPECT_EQ(ink(), 0);
    EXPECT_EQ(pstate.cursor_x, 1);
    EXPECT_EQ(pstate.cursor_y, 1);
    EXPECT_EQ(print_context.solid, 1);
}

TEST_F(PrintTest, WrapAtTheRightBorder) {
    // Width 4, border 128: at 124 the glyph fits, at 125 it starts a new line first.
    EXPECT_EQ(print_line_part("a", 124, 10, PRINT_WRAP), 0);
    EXPECT_EQ(pstate.cursor_x, 128);
    EXPECT_EQ(pstate.cursor_y, 10);
    EXPECT_EQ(screen()->rows[10][124], 7);
    EXPECT_EQ(print_line_part("a", 125, 30, PRINT_WRAP), 0);
    EXPECT_EQ(pstate.cursor_x, 4);
    EXPECT_EQ(pstate.cursor_y, 36);
    EXPECT_EQ(screen()->rows[36][0], 7);
    EXPECT_EQ(screen()->rows[30][125], 0);
    // Without the flag nothing wraps; command r sets a border and wraps.
    EXPECT_EQ(print_line_part("a", 125, 50), 0);
    EXPECT_EQ(pstate.cursor_y, 50);
    EXPECT_EQ(print_line_part("\6r5aaaaaa", 0, 70), 0); // border 20: the sixth wraps
    EXPECT_EQ(pstate.cursor_x, 4);
    EXPECT_EQ(pstate.cursor_y, 76);
}

TEST_F(PrintTest, TabStopsWithACustomFont) {
    // Custom font (0x5f58 bit 7) of 4 x 6 whose flags byte is 0; tab width 8 from 0x5f5a.
    poke(0x5600, 4), poke(0x5601, 4), poke(0x5602, 6);
    poke(0x5f58, 0x81);
    poke(0x5f5a, 0x10);
    const struct {
        int flags, home, from, to;
    } cases[] = {
        {0, 0, 5, 8},  {0, 0, 8, 16},  {0, 3, 5, 8}, {0, 0, -5, 0},
        {2, 3, 5, 11}, {2, 3, 11, 19}, {2, 3, 2, 3}, // stops counted from the print home x
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.home << " " << c.from);
        poke(0x5605, c.flags);
        poke(0x5f24, c.home);
        print_line_part("\t", c.from, 0);
        EXPECT_EQ(pstate.cursor_x, c.to);
    }
    // Command s sets the distance, the font's byte 6 stands in without one.
    poke(0x5605, 0), poke(0x5f24, 0), poke(0x5f5a, 0);
    print_line_part("\6s3\t", 1, 0);
    EXPECT_EQ(pstate.cursor_x, 12);
    poke(0x5606, 5);
    print_line_part("\t", 1, 0);
    EXPECT_EQ(pstate.cursor_x, 5);
}

TEST_F(PrintTest, CustomFontAndAttributeRegisters) {
    // Glyph a of the custom font: 5 x 2, drawn at the font's offsets (1, 2).
    const uint8_t header[5] = {5, 9, 7, 1, 2};
    for (int i = 0; i < 5; i++)
        poke(0x5600 + i, header[i]);
    poke(0x5600 + 8 * 'a', 0x1f);
    poke(0x5600 + 8 * 'a' + 1, 0x11);
    print_line_part("\16a\17a", 0, 0);
    EXPECT_EQ(picture(screen(), 0, 0, 10, 5), rows({
                                                  "0000077700",
                                                  "0000070700",
                                                  "0777777700",
                                                  "0700070700",
                                                  "0000070700",
                                              }));
    EXPECT_EQ(pstate.cursor_x, 9);

    // 0x5f59-0x5f5b override the metrics unless 0x5f36 bit 4 is set.
    const struct {
        int r59, r5a, r5b, bit4;
        const char *text;
        int x, y;
    } cases[] = {
        {0x08, 0, 0, 0, "ab", 16, 0},      {0x08, 0, 0, 1, "ab", 8, 0},  {0x90, 0, 0, 0, "a\n", 0, 9},
        {0, 0x03, 0, 0, "\x80\x80", 6, 0}, {0, 0x30, 0, 0, "\t", 16, 0}, // tab width (3 + 1) x 4
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        poke(0x5f59, c.r59), poke(0x5f5a, c.r5a), poke(0x5f5b, c.r5b);
        poke(0x5f36, 4 | (c.bit4 ? 0x10 : 0));
        print(c.text, 0, 0);
        EXPECT_EQ(pstate.cursor_x, c.x);
        EXPECT_EQ(pstate.cursor_y, c.y);
    }
}

TEST_F(PrintTest, ColoursAndScreenFill) {
    pstate.draw_pal[9] = 12;
    print_line_part("\0149a", 0, 0);
    EXPECT_EQ(pstate.pen_colour, 9);
    EXPECT_EQ(screen()->rows[0][0], 12); // through the draw palette
    // Text pixels ignore the fill pattern and bitplane masks.
    poke(0x5f31, 0xff), poke(0x5f32, 0xff), poke(0x5f33, 1);
    poke(0x5f5e, 0xf1);
    print_line_part("a", 0, 10);
    EXPECT_EQ(screen()->rows[10][0], 7);

    const int before = cycles;
    print_line_part("\6c1", 9, 9);
    EXPECT_GE(cycles - before, 1024);
    EXPECT_EQ(pstate.cursor_x, 0);
    EXPECT_EQ(pstate.cursor_y, 0);
    EXPECT_EQ(ink(), 128 * 128);
}

// 4 x 6 cells with margin, wide and tall: 10 x 14 pixels of bitmap, all of it inked when inverted.
TEST_F(PrintTest, WideTallMarginGlyphIs10By14) {
    const int before = cycles;
    print_line_part("\6w\6t\6iz", 20, 20);
    EXPECT_EQ(ink(), 10 * 14);
    EXPECT_EQ(screen()->rows[18][18], 7);
    EXPECT_EQ(screen()->rows[31][27], 7);
    EXPECT_EQ(pstate.cursor_x, 28);
    EXPECT_EQ(cycles - before, 3 * 2 + 1 + 10 * 14 / 2);
}

TEST_F(PrintTest, InvertAndSolidBackground) {
    print_line_part("\6ir", 2, 2);
    EXPECT_EQ(picture(screen(), 0, 0, 8, 9), rows({
                                                 "00000000",
                                                 "07777700",
                                                 "07077700",
                                                 "07007700",
                                                 "07777700",
                                                 "07777700",
                                                 "07777700",
                                                 "07777700",
                                                 "00000000",
                                             }));
    vemo_clear_bitmap(screen());
    print_line_part("\0023\6-br", 2, 2); // background 3, no margin
    EXPECT_EQ(picture(screen(), 0, 0, 8, 9), rows({
                                                 "00000000",
                                                 "00000000",
                                                 "00733300",
                                                 "00773300",
                                                 "00333300",
                                                 "00333300",
                                                 "00333300",
                                                 "00333300",
                                                 "00000000",
                                             }));
}

TEST_F(PrintTest, Outline) {
    print_line_part("\6o8ffr", 2, 2); // all eight neighbours in colour 8
    EXPECT_EQ(picture(screen(), 0, 0, 7, 6), rows({
                                                 "0000000",
                                                 "0888000",
                                                 "0878800",
                                                 "0877800",
                                                 "0888800",
                                                 "0000000",
                                             }));
    // "!": the outline in the text colour, without the glyph; low digit bit 1 is the pixel above.
    vemo_clear_bitmap(screen());
    print_line_part("\6o!02r", 2, 2);
    EXPECT_EQ(picture(screen(), 0, 0, 7, 6), rows({
                                                 "0000000",
                                                 "0070000",
                                                 "0007000",
                                                 "0000000",
                                                 "0000000",
                                                 "0000000",
                                             }));
    // "-o" removes it.
    vemo_clear_bitmap(screen());
    print_line_part("\6o8ff\6-or", 2, 2);
    EXPECT_EQ(ink(), 3);
}

TEST_F(PrintTest, DottyRowsAndColumns) {
    print_line_part("\6t\6=a", 1, 2); // tall: every other row blank
    EXPECT_EQ(picture(screen(), 0, 0, 5, 12), rows({
                                                  "00000",
                                                  "00000",
                                                  "07770",
                                                  "00000",
                                                  "07070",
                                                  "00000",
                                                  "07770",
                                                  "00000",
                                                  "07070",
                                                  "00000",
                                                  "07070",
                                                  "00000",
                                              }));
    vemo_clear_bitmap(screen());
    print_line_part("\6w\6=r", 1, 1); // wide: every other column blank
    EXPECT_EQ(picture(screen(), 0, 0, 6, 4), rows({"000000", "007000", "007070", "000000"}));
    // Dotty alone does nothing.
    vemo_clear_bitmap(screen());
    print_line_part("\6=a", 1, 1);
    const std::string dotty = picture(screen());
    vemo_clear_bitmap(screen());
    print_line_part("a", 1, 1);
    EXPECT_EQ(picture(screen()), dotty);
}

TEST_F(PrintTest, Pinball) {
    print_line_part("\6pr", 1, 1);
    EXPECT_EQ(picture(screen(), 0, 0, 6, 5), rows({"000000", "007000", "000000", "007070", "000000"}));
    EXPECT_EQ(pstate.cursor_x, 9);
}

TEST_F(PrintTest, Underline) {
    print_line_part("\6ua", 1, 1);
    EXPECT_EQ(picture(screen(), 0, 0, 6, 9), rows({
                                                 "000000",
                                                 "077700",
                                                 "070700",
                                                 "077700",
                                                 "070700",
                                                 "070700",
                                                 "000000",
                                                 "777770",
                                                 "000000",
                                             }));
}

TEST_F(PrintTest, DecorationIsPlacedByThePreviousGlyph) {
    // Above a (P(5): 1 right of the 2-left base, 7 up).
    print_line_part("a\0135r", 20, 30);
    EXPECT_EQ(picture(screen(), 18, 23, 4, 3), rows({"0700", "0770", "0000"}));
}

TEST_F(PrintTest, InlineGlyphs) {
    print_line_part("\6.\x81\x42\0\0\0\0\0\x18"s, 0, 0);
    const std::string bytes = picture(screen(), 0, 0, 8, 8);
    EXPECT_EQ(bytes, rows({"70000007", "07000070", "00000000", "00000000", "00000000", "00000000", "00000000",
                           "00077000"}));
    EXPECT_EQ(pstate.cursor_x, 8);
    vemo_clear_bitmap(screen());
    print_line_part("\6:8142000000000018", 0, 0);
    EXPECT_EQ(picture(screen(), 0, 0, 8, 8), bytes);
}

TEST_F(PrintTest, SoundCommandTextIsSkipped) {
    const struct {
        std::string text;
        int x;
    } cases[] = {
        {"\00712 ab", 8},     // a slot and a blank: played as it is
        {"\00712ab", 0},      // a slot rebuilt from the notes a and b
        {"\7c4e-g# ab", 8},   // notes with sharps, flats and octaves
        {"\7s4l07z1c ab", 8}, // prefixes, then a note
        {"\7i1v5x3<>[]c.a ab", 8},
        {"\7" + std::string(33, 'c') + "ab", 8}, // 32 notes: the 33rd character is skipped
        {"\7s", 0},                              // a prefix without its parameter is a note
        {"\7l0", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(print_line_part(c.text, 0, 0), 0);
        EXPECT_EQ(pstate.cursor_x, c.x);
    }
    // A newline that ends the command is printed.
    poke(0x5f36, 0);
    EXPECT_EQ(print("\7", 20, 30), 0);
    EXPECT_EQ(pstate.cursor_x, 0);
    EXPECT_EQ(pstate.cursor_y, 36);
    EXPECT_EQ(print("\00712\nab", 20, 30), 0);
    EXPECT_EQ(pstate.cursor_y, 42);
}

TEST_F(PrintTest, ScrollFlagScrollsTheScreen) {
    screen()->rows[10][5] = 9;
    const int before = cycles;
    // y 124 is 2 below the last row a 6-high glyph fits at: 2 rows up, then the newline 6 more.
    EXPECT_EQ(print("a", 0, 124, PRINT_SCROLL), 0);
    EXPECT_EQ(screen()->rows[2][5], 9);
    EXPECT_EQ(screen()->rows[10][5], 0);
    EXPECT_EQ(screen()->rows[122 - 6][0], 7); // a, drawn at 122, then moved up with the rest
    EXPECT_EQ(pstate.cursor_y, 122);
    EXPECT_GE(cycles - before, 2 * 0x10000);
    // A tall glyph needs 12 rows: from y 118 the text moves up 2.
    EXPECT_EQ(print_line_part("\6ta", 0, 118, PRINT_SCROLL), 0);
    EXPECT_EQ(pstate.cursor_y, 116);
    poke(0x5f36, 0);

    // A running program that switched auto-scroll off: nothing moves.
    vemo_clear_bitmap(screen());
    screen()->rows[10][5] = 9;
    pstate.machine_mode = MACHINE_RUNNING;
    pstate.program_running = 1;
    poke(0x5f36, 0x40);
    EXPECT_EQ(print("a", 0, 124, PRINT_SCROLL), 0);
    EXPECT_EQ(screen()->rows[10][5], 9);
    EXPECT_EQ(screen()->rows[124][0], 7);
    EXPECT_EQ(pstate.cursor_y, 130);
}

// A custom font is cart-written memory: negative widths draw nothing and move the cursor back.
TEST_F(PrintTest, NegativeWidthsDrawNothing) {
    poke(0x5600, 3), poke(0x5601, 0), poke(0x5602, 6);
    poke(0x5605, 1);              // width adjustments on
    poke(0x5600 + 'a' / 2, 0x40); // a (odd code: high nibble): 3 - 4
    for (int r = 0; r < 8; r++) {
        poke(0x5600 + 8 * 'a' + r, 0xff);
        poke(0x5600 + 8 * 0x80 + r, 0xff);
    }
    poke(0x5f58, 0x81);
    // Every style on, so that each drawing step meets the negative size.
    const std::string styles = "\0025\6w\6t\6i\6u\6o8ff\6=";
    print_line_part(styles + "a", 10, 10);
    EXPECT_EQ(pstate.cursor_x, 8);
    poke(0x5600, 255);
    print_line_part(styles + "\6x0\x80", 10, 10); // width 2: 0 + 0 - 255
    EXPECT_EQ(pstate.cursor_x, 10 - 2 * 255);
    print_line_part(styles + "\6x0\x80\b", 10, 10);
    EXPECT_EQ(pstate.cursor_x, 10);
    EXPECT_EQ(ink(), 0);
}

TEST_F(PrintTest, BuiltInTableFromAFontPod) {
    uint8_t table[PRINT_FONT_BYTES];
    ruma7_build_font_table(font, table);
    EXPECT_EQ(std::vector<int>(table, table + 8), (std::vector<int>{4, 8, 6, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<int>(table + 8 * 'a', table + 8 * 'a' + 8),
              (std::vector<int>{7, 5, 7, 5, 5, 0, 0, 0}));
    EXPECT_EQ(table[8 * 0x80], 0x41);
    EXPECT_EQ(table[8 * 0x80 + 1], 0x3e);

    // Rows and columns past the eighth are dropped; items that are no bitmaps stay blank.
    std::vector<const char *> big(10, "##########");
    cpod *pod = make_test_font_pod({{'A', big}});
    ruma7_build_font_table(pod, table);
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(table[8 * 'A' + r], 0xff);
    EXPECT_EQ(table[8 * 'B'], 0);
    vemo_destroy_pod(pod);
    ruma7_build_font_table(nullptr, table);
    EXPECT_EQ(table[8 * 'a'], 0);
    EXPECT_EQ(table[2], 6);
}

TEST_F(PrintTest, FlipAmpersandMirrorsGlyph38) {
    ruma7_flip_ampersand(font);
    print_line_part("&", 1, 1);
    EXPECT_EQ(picture(screen(), 0, 0, 5, 7), rows({
                                                 "00000",
                                                 "00770",
                                                 "00070",
                                                 "07770",
                                                 "00070",
                                                 "00070",
                                                 "00000",
                                             }));
}

// Random texts of control codes, commands and parameters, with random custom fonts and print
// registers: every print ends (or keeps waiting) without a read or write out of bounds; the
// sanitizer build checks the rest.
TEST_F(PrintTest, HostileTextsStayInBounds) {
    std::mt19937 rng(1234);
    const std::string alphabet =
        "\1\2\3\4\5\6\7\b\t\n\13\14\r\16\17-!@.,:;0123456789abcdefgjorsxyz$#=puwi\x80\xff ";
    for (int round = 0; round < 2000; round++) {
        if (round % 50 == 0) {
            for (int a = 0x5600; a < 0x5640; a++)
                poke(a, int(rng() & 0xff));
            for (int a = 0x5f58; a < 0x5f5c; a++)
                poke(a, int(rng() & 0xff));
            poke(0x5f36, int(rng() & 0x14));
        }
        std::string text(rng() % 24, ' ');
        for (char &ch : text)
            ch = alphabet[rng() % alphabet.size()];
        int frames = 0;
        for (int r = print(text, int(rng() % 160) - 16, int(rng() % 160) - 16, int(rng() & 0x30));
             r && frames < 600; frames++)
            r = continue_print_text();
    }
    SUCCEED();
}
