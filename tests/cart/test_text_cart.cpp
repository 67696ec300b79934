// The text cart form: round trips of random records, the end of the file, versions, load
// errors, hostile files and failing writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../support/file_size_limit.h"
#include "../support/tempdir.h"
#include "cart/cart.h"
#include "cart/data_area.h"
#include "cart/text_cart.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/file.h"
#include "framework/mem.h"

namespace {

const std::string HEAD = "ruma-7 cartridge // test\nversion 43\n";
// The header lines the writer gives.
const std::string WRITTEN_HEAD = "ruma-7 cartridge // https://ruma7.example.org\nversion 43\n";

// Reads text through a memory handle; the error is left in *error.
ruma7_cart *read_text(const std::string &text, int32_t *error = nullptr, int headerless = 0) {
    vemo_file *f = vemo_fopen_memory(const_cast<char *>(text.data()), int(text.size()));
    ruma7_cart *c = text_cart_read(f, headerless, error);
    vemo_fclose(f);
    return c;
}

std::string write_text(const ruma7_cart *c, int *result = nullptr) {
    vemo_file *b = vemo_create_buffer(0);
    int r = vemo_save_ruma7_cart_to_file(c, b, 0);
    if (result) *result = r;
    std::string out(reinterpret_cast<char *>(b->data), size_t(b->size));
    vemo_destroy_buffer(b);
    return out;
}

// The first from in b replaced with to.
void replace_first(std::string *b, const std::string &from, const std::string &to) {
    const size_t at = b->find(from);
    if (at != std::string::npos) b->replace(at, from.size(), to);
}

std::string meta_content(const ruma7_cart *c, int i) {
    int n = 0;
    const char *p = ruma7_cart_meta_content(c, i, &n);
    return std::string(p, size_t(n));
}

// A record with every field the text form carries set at random, within the form's ranges.
ruma7_cart *random_cart(uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    ruma7_cart *c = vemo_create_ruma7_cart();
    // Code: any characters but 0 and CR; no line starts like a section header.
    int length = pick(3000);
    for (int i = 0; i < length; i++) {
        int ch = pick(8) == 0 ? '\n' : 1 + pick(255);
        if (ch == '\r') ch = 'x';
        if ((ch == '_' || ch == '#') && (i == 0 || c->code[i - 1] == '\n')) ch = 'y';
        c->code[i] = char(ch);
    }
    int gfx_rows = pick(129), map_rows = pick(33);
    for (int i = 0; i < gfx_rows * 128; i++) c->gfx->pixels[i] = uint8_t(pick(16));
    for (int i = 0; i < map_rows * 128; i++) c->map->pixels[i] = uint8_t(pick(256));
    sync_shared_gfx_to_map(c); // rows 32-63 are not written; the test compares rows 0-31
    for (int &f : c->sprite_flags) f = pick(4) ? 0 : pick(256);
    int sounds = pick(65);
    for (int i = 0; i < sounds; i++) {
        sfx_record &s = c->sfx[i];
        s.editor = pick(2);
        s.filters = pick(128) * 2;
        s.speed = pick(256);
        s.loop_start = pick(256);
        s.loop_end = pick(256);
        for (sfx_note &n : s.notes) n = {pick(64), pick(8), pick(8), pick(8), pick(2) * 128};
    }
    if (sounds) c->sfx[sounds - 1].loop_end = 1 + pick(255); // the last one written is not default
    int patterns = pick(65);
    for (int p = 0; p < patterns; p++) {
        c->pattern_flags[p] = pick(16);
        for (int ch = 0; ch < 4; ch++) c->music[p][ch] = pick(128);
    }
    if (pick(2)) {
        c->label = vemo_create_bitmap(128, 128, 8);
        for (int i = 0; i < 128 * 128; i++) c->label->pixels[i] = uint8_t(pick(16) + (pick(2) ? 128 : 0));
    }
    if (pick(2))
        for (uint8_t &m : c->change_mask) m = uint8_t(pick(256));
    int metas = pick(4);
    for (int i = 0; i < metas; i++) {
        std::string header = "__meta:part" + std::to_string(i);
        std::string content;
        for (int k = pick(5); k > 0; k--) content += "line " + std::to_string(pick(1000)) + " \xe2\x96\x88\n";
        if (i == metas - 1 && pick(2)) content += "no line end";
        ruma7_cart_add_meta(c, header.c_str(), content.data(), int(content.size()));
    }
    return c;
}

void expect_same_carried_fields(const ruma7_cart *a, const ruma7_cart *b) {
    EXPECT_STREQ(a->code, b->code);
    EXPECT_EQ(0, std::memcmp(a->gfx->pixels, b->gfx->pixels, 128 * 128));
    EXPECT_EQ(0, std::memcmp(a->map->pixels, b->map->pixels, 128 * 32));
    for (int i = 0; i < RUMA7_SPRITE_COUNT; i++) EXPECT_EQ(a->sprite_flags[i] & 0xff, b->sprite_flags[i]) << i;
    int last = -1;
    for (int i = 0; i < RUMA7_SFX_COUNT; i++) {
        const sfx_record &s = a->sfx[i];
        bool plain = !s.editor && !s.loop_start && !s.loop_end && s.speed == (i ? 16 : 1);
        for (const sfx_note &n : s.notes) plain = plain && !(n.pitch | n.waveform | n.volume | n.effect | n.custom);
        if (!plain) last = i;
    }
    for (int i = 0; i < RUMA7_SFX_COUNT; i++) {
        const sfx_record &x = a->sfx[i], &y = b->sfx[i];
        // Filter flags of the default effects past the last one written are not carried.
        EXPECT_EQ(i <= last ? x.filters : 0, y.filters) << i;
        EXPECT_EQ(x.editor, y.editor);
        EXPECT_EQ(x.speed, y.speed);
        EXPECT_EQ(x.loop_start, y.loop_start);
        EXPECT_EQ(x.loop_end, y.loop_end);
        for (int k = 0; k < RUMA7_SFX_NOTES; k++) {
            EXPECT_EQ(x.notes[k].pitch, y.notes[k].pitch);
            EXPECT_EQ(x.notes[k].waveform, y.notes[k].waveform);
            EXPECT_EQ(x.notes[k].volume, y.notes[k].volume);
            EXPECT_EQ(x.notes[k].effect, y.notes[k].effect);
            EXPECT_EQ(x.notes[k].custom, y.notes[k].custom);
        }
    }
    EXPECT_EQ(0, std::memcmp(a->music, b->music, sizeof a->music));
    EXPECT_EQ(0, std::memcmp(a->pattern_flags, b->pattern_flags, sizeof a->pattern_flags));
    bool a_label = false;
    for (int i = 0; a->label && i < 128 * 128; i++) a_label |= a->label->pixels[i] != 0;
    ASSERT_EQ(a_label, b->label != nullptr);
    if (a_label) {
        EXPECT_EQ(0, std::memcmp(a->label->pixels, b->label->pixels, 128 * 128));
    }
    EXPECT_EQ(0, std::memcmp(a->change_mask, b->change_mask, sizeof a->change_mask));
    ASSERT_EQ(a->meta_count, b->meta_count);
    for (int i = 0; i < a->meta_count; i++) {
        EXPECT_STREQ(ruma7_cart_meta_header(a, i), ruma7_cart_meta_header(b, i));
        EXPECT_EQ(meta_content(a, i), meta_content(b, i));
    }
}

} // namespace

TEST(TextCart, NewRecordWritesTheTwoHeaderLinesOnly) {
    ruma7_cart_ptr c(vemo_create_ruma7_cart());
    int r = -1;
    std::string text = write_text(c.get(), &r);
    EXPECT_EQ(r, CART_SAVE_OK);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.rfind("ruma-7 cartridge // ", 0), 0u);
    EXPECT_NE(text.find("\nversion 43\n"), std::string::npos);
    ruma7_cart_ptr back(read_text(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version, 43);
    expect_same_carried_fields(c.get(), back.get());
}

TEST(TextCart, RandomRecordsRoundTrip) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE(seed);
        ruma7_cart_ptr a(random_cart(seed));
        int r = -1;
        std::string text = write_text(a.get(), &r);
        ASSERT_EQ(r, CART_SAVE_OK);
        int32_t error = -1;
        ruma7_cart_ptr b(read_text(text, &error));
        ASSERT_TRUE(b);
        EXPECT_EQ(error, CART_LOAD_OK);
        expect_same_carried_fields(a.get(), b.get());
        EXPECT_EQ(write_text(b.get()), text);
    }
}

TEST(TextCart, HostFileRoundTripAndLoadByPath) {
    temp_dir dir;
    ruma7_cart_ptr a(random_cart(99));
    ASSERT_EQ(vemo_save_ruma7_cart(a.get(), dir.file("a.rk").c_str()), CART_SAVE_OK);
    ruma7_cart_ptr b(vemo_load_ruma7_cart(dir.file("a.rk").c_str()));
    ASSERT_TRUE(b);
    expect_same_carried_fields(a.get(), b.get());
    int32_t error = -1;
    EXPECT_EQ(vemo_load_ruma7_cart(dir.file("missing.rk").c_str(), &error), nullptr);
    EXPECT_EQ(error, CART_LOAD_OK);
    EXPECT_EQ(vemo_load_ruma7_cart(dir.path.c_str()), nullptr); // a folder reads as nothing
}

// A file that ends right after its last code line keeps every character, whatever the line end
// and wherever the file lives.
TEST(TextCart, EndOfFileKeepsTheLastCodeLine) {
    struct end_case {
        const char *tail;
        const char *code;
    } cases[] = {
        {"a = 1\nprint(a)", "a = 1\nprint(a)"},   {"a = 1\nprint(a)\n", "a = 1\nprint(a)"},
        {"a = 1\r\nprint(a)\r\n", "a = 1\nprint(a)"}, {"a = 1\rprint(a)\r", "a = 1\nprint(a)"},
        {"x\n\n", "x\n"},                          {"x\n\n\n", "x\n\n"},
        {"\n", ""},                                {"z", "z"},
    };
    temp_dir dir;
    vemo_vdisk_reset();
    for (const end_case &e : cases) {
        std::string text = HEAD + "__lua__\n" + e.tail;
        SCOPED_TRACE(testing::PrintToString(text));
        ruma7_cart_ptr m(read_text(text));
        ASSERT_TRUE(m);
        EXPECT_STREQ(m->code, e.code);

        dir.write("eof.rk", text);
        ruma7_cart_ptr h(vemo_load_ruma7_cart(dir.file("eof.rk").c_str()));
        ASSERT_TRUE(h);
        EXPECT_STREQ(h->code, e.code);

        vemo_file *v = vemo_fopen_vdisk("eof_disk.rk", "w");
        vemo_fwrite(text.data(), 1, int(text.size()), v);
        ruma7_cart_ptr d(vemo_load_ruma7_cart("/nowhere/eof_disk.rk"));
        ASSERT_TRUE(d);
        EXPECT_STREQ(d->code, e.code);
    }
    vemo_vdisk_reset();
}

TEST(TextCart, LoadErrors) {
    int32_t error = -1;
    // Missing or misplaced header: null, error 0. It stands at the start of the first line.
    using namespace std::string_literals;
    for (const std::string &text : {""s, "\n"s, "hello\nversion 43\n"s, "rum ruma-7 cartridge\nversion 43\n"s,
                                   "## ruma-7 cartridge\nversion 8\n"s, "-- ruma-7 cartridge game by me\nprint(1)\n"s,
                                   "\nruma-7 cartridge\nversion 8\n"s, "ruma-7 cart\0ridge\nversion 8\n"s}) {
        error = 9;
        EXPECT_EQ(read_text(text, &error), nullptr) << text;
        EXPECT_EQ(error, CART_LOAD_OK);
    }
    // After a UTF-8 byte-order mark, and followed by anything.
    ruma7_cart_ptr marked(read_text("\xef\xbb\xbfruma-7 cartridge // x\0y\nversion 8\n"s));
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->version, 8);
    // Without the header at the start, a headerless read takes the first line as content.
    ruma7_cart_ptr content(read_text("-- ruma-7 cartridge\n", nullptr, 1));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->version, RUMA7_CART_VERSION);

    // A later version: error 1, unless the setting accepts it.
    const std::string future = "ruma-7 cartridge\nversion 44\n__lua__\nok\n";
    EXPECT_EQ(read_text(future, &error), nullptr);
    EXPECT_EQ(error, CART_LOAD_FUTURE_VERSION);
    cconfig.accept_future = 1;
    ruma7_cart_ptr accepted(read_text(future, &error));
    cconfig.accept_future = 0;
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->version, 44);
    EXPECT_STREQ(accepted->code, "ok");
    EXPECT_EQ(error, CART_LOAD_OK);

    // Code of RUMA7_CODE_MAX characters loads and saves back; one more fails with error 2.
    std::string line(RUMA7_CODE_MAX / 2, 'a');
    std::string code = line + "\n" + line; // 65535 characters
    ASSERT_EQ(code.size(), size_t(RUMA7_CODE_MAX));
    ruma7_cart_ptr full(read_text(HEAD + "__lua__\n" + code + "\n", &error));
    ASSERT_TRUE(full);
    EXPECT_EQ(std::strlen(full->code), size_t(RUMA7_CODE_MAX));
    ruma7_cart_ptr full_back(read_text(write_text(full.get())));
    ASSERT_TRUE(full_back);
    EXPECT_STREQ(full_back->code, full->code);
    EXPECT_EQ(read_text(HEAD + "__lua__\n" + code + "b\n", &error), nullptr);
    EXPECT_EQ(error, CART_LOAD_CODE_TOO_LONG);
    // Counted in console characters: 65535 glyphs of three UTF-8 bytes load too.
    std::string glyphs;
    for (int i = 0; i < RUMA7_CODE_MAX; i++) glyphs += "\xe2\x96\x88";
    ruma7_cart_ptr wide(read_text(HEAD + "__lua__\n" + glyphs, &error));
    ASSERT_TRUE(wide);
    EXPECT_EQ(std::strlen(wide->code), size_t(RUMA7_CODE_MAX));
    ruma7_cart_ptr again(read_text(write_text(wide.get())));
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->code, wide->code);
    // A success clears the last error.
    error = CART_LOAD_CODE_TOO_LONG;
    ruma7_cart_ptr fine(read_text(HEAD, &error));
    EXPECT_EQ(error, CART_LOAD_OK);
}

TEST(TextCart, VersionsChangeHowFlagsAndMusicRead) {
    struct version_case {
        int version;
        const char *gff;
        const char *music;
        int flag1;       // sprite flag 1
        int pattern_flags;
        int channels[4];
    } cases[] = {
        {2, "0f3", "00414243", 15, 0, {0x41, 0x41, 0x42, 0x43}},      // one digit per flag, no flags field
        {3, "000f03", "05 00414243", 15, 5, {0x41, 0x41, 0x42, 0x43}}, // two digits; 00 still 0x41
        {4, "000f03", "05 00414243", 15, 5, {0x00, 0x41, 0x42, 0x43}}, // 00 kept from version 4 on
    };
    for (const version_case &v : cases) {
        SCOPED_TRACE(v.version);
        std::string text = "ruma-7 cartridge\nversion " + std::to_string(v.version) + "\n__gff__\n" + v.gff +
                           "\n__music__\n" + v.music + "\n";
        ruma7_cart_ptr c(read_text(text));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->version, v.version);
        EXPECT_EQ(c->sprite_flags[1], v.flag1);
        EXPECT_EQ(c->sprite_flags[2], 3);
        EXPECT_EQ(c->pattern_flags[0], v.pattern_flags);
        for (int ch = 0; ch < 4; ch++) EXPECT_EQ(c->music[0][ch], v.channels[ch]) << ch;
    }
    // A missing version line reads as version 0; the line in its place is read as what it is, and
    // the missing line is said.
    for (const char *text : {"ruma-7 cartridge\n__gfx__\n1\n", "ruma-7 cartridge\n version 43\n__gfx__\n1\n"}) {
        SCOPED_TRACE(text);
        const std::string t = text;
        vemo_file *f = vemo_fopen_memory(const_cast<char *>(t.data()), int(t.size()));
        int held = 0;
        ruma7_cart_ptr none(text_cart_read(f, 0, nullptr, nullptr, &held));
        vemo_fclose(f);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->version, 0);
        EXPECT_EQ(none->gfx->pixels[0], 1);
        EXPECT_TRUE(held & TEXT_HELD_NO_VERSION);
        // An indented version line is a line the form gives no place.
        EXPECT_EQ(bool(held & TEXT_HELD_PLACE), t.find(" version") != std::string::npos);
    }
    // Headerless: the first line is content of a version-43 cart.
    ruma7_cart_ptr bare(read_text("__gfx__\n2\n", nullptr, 1));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->version, 43);
    EXPECT_EQ(bare->gfx->pixels[0], 2);
    EXPECT_EQ(read_text("__gfx__\n2\n"), nullptr);
}

TEST(TextCart, ContentLinesReadAsTheFormSays) {
    std::string text = HEAD + "skipped before any section\n"
                              "__gfx__\n" + std::string(64, '7') + "\n" + "AB9\n"
                              "__label__\n" "aAgGvV?\n"
                              "__map__\n" + std::string(32 * 2, '0');
    for (int r = 1; r < 64; r++) text.append(1, '\n').append(2, char('0' + r % 10));
    text += "\n__sfx__\n"
            "0310020304f1a0\n" // editor bit, filters 2, speed 16, loops 2 and 3; note 0: 0x04 & 63, wave f, vol 1, eff a
            "zz\n"             // nothing parses: defaults kept
            "__music__\n"
            "01 01020304\n"
            "\n"               // the empty line after the rows leaves pattern 1 alone
            "__change_mask__\n"
            "00f";
    ruma7_cart_ptr c(read_text(text));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->gfx->pixels[63], 7);
    EXPECT_EQ(c->gfx->pixels[64], 0); // right half of a short row
    EXPECT_EQ(c->gfx->pixels[128], 0); // upper case reads as 0 in the sprite sheet
    EXPECT_EQ(c->gfx->pixels[129], 0);
    EXPECT_EQ(c->gfx->pixels[130], 9);
    ASSERT_NE(c->label, nullptr);
    const uint8_t label[] = {10, 10, 128, 128, 143, 143, 0};
    for (int i = 0; i < 7; i++) EXPECT_EQ(c->label->pixels[i], label[i]) << i;
    EXPECT_EQ(c->map->pixels[32 * 128], 0x22); // rows 32-63 are read into the map
    EXPECT_EQ(c->map->pixels[63 * 128], 0x33);
    const sfx_record &s = c->sfx[0];
    EXPECT_EQ(s.editor, 1);
    EXPECT_EQ(s.filters, 2);
    EXPECT_EQ(s.speed, 0x10);
    EXPECT_EQ(s.loop_start, 2);
    EXPECT_EQ(s.loop_end, 3);
    EXPECT_EQ(s.notes[0].pitch, 4);
    EXPECT_EQ(s.notes[0].waveform, 7);
    EXPECT_EQ(s.notes[0].custom, 128);
    EXPECT_EQ(s.notes[0].volume, 1);
    EXPECT_EQ(s.notes[0].effect, 2);
    EXPECT_EQ(s.notes[1].pitch, 0); // missing fields keep their values
    EXPECT_EQ(c->sfx[1].speed, 16);
    EXPECT_EQ(c->pattern_flags[0], 1);
    EXPECT_EQ(c->music[0][3], 4);
    EXPECT_EQ(c->music[1][0], 0x41);
    EXPECT_EQ(c->change_mask[0], 0x00);
    EXPECT_EQ(c->change_mask[1], 0xf0); // a lone digit is the high half
    EXPECT_EQ(c->change_mask[2], 0xff); // bytes past the line keep their value

    // "##end_rk" ends the reading.
    ruma7_cart_ptr ended(read_text(HEAD + "__lua__\na\n##end_rk\nb\n"));
    ASSERT_TRUE(ended);
    EXPECT_STREQ(ended->code, "a");
}

TEST(TextCart, MetaSectionsAreKeptWithinTheirCaps) {
    // Cut at the last whole line that fits.
    std::string line(1000, 'm');
    std::string text = HEAD + "__meta:big\n";
    for (int i = 0; i < 300; i++) text += line + "\n";
    ruma7_cart_ptr big(read_text(text));
    ASSERT_TRUE(big);
    ASSERT_EQ(big->meta_count, 1);
    EXPECT_STREQ(ruma7_cart_meta_header(big.get(), 0), "__meta:big");
    EXPECT_LE(big->meta_sections[0]->size, TEXT_CART_META_BYTES);
    EXPECT_EQ(meta_content(big.get(), 0).size() % 1001, 0u);
    EXPECT_GT(big->meta_sections[0]->size + 1001, TEXT_CART_META_BYTES);
    ruma7_cart_ptr back(read_text(write_text(big.get())));
    ASSERT_TRUE(back);
    EXPECT_EQ(meta_content(back.get(), 0), meta_content(big.get(), 0));

    // Thousands of sections: the first TEXT_CART_META_MAX are kept, the rest skipped.
    std::string many = HEAD;
    for (int i = 0; i < 5000; i++) many += "__meta:" + std::to_string(i) + "\ntext\n";
    many += "__lua__\nafter\n";
    ruma7_cart_ptr m(read_text(many));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->meta_count, TEXT_CART_META_MAX);
    EXPECT_EQ(meta_content(m.get(), 3), "text\n");
    EXPECT_STREQ(m->code, "after");
}

TEST(TextCart, HostileFilesAreRefusedOrReadWithinTheCaps) {
    int32_t error = -1;
    // A 10 MB file is refused.
    std::string huge = HEAD + "__meta:x\n" + std::string(10 << 20, 'a');
    EXPECT_EQ(read_text(huge, &error), nullptr);
    EXPECT_EQ(error, CART_LOAD_TOO_LARGE);
    // An over-long line reads as lines of TEXT_CART_LINE_MAX - 1 bytes: here too much code.
    EXPECT_EQ(read_text(HEAD + "__lua__\n" + std::string(1 << 20, 'q'), &error), nullptr);
    EXPECT_EQ(error, CART_LOAD_CODE_TOO_LONG);
    // Over-long data lines and rows past a section's end are cut; garbage digits read as 0.
    std::string text = HEAD + "__gfx__\n" + std::string(1 << 20, '5') + "\n";
    for (int r = 0; r < 1000; r++) text += "zzzz\n";
    text += "__change_mask__\n" + std::string(1 << 20, 'f') + "\n0000\n__gff__\n\xff\xfe\x80\n";
    ruma7_cart_ptr c(read_text(text, &error));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->gfx->pixels[127], 5);
    EXPECT_EQ(c->gfx->pixels[128], 5); // the rest of the long line is the next row
    EXPECT_EQ(c->sprite_flags[0], 0);
    for (uint8_t m : c->change_mask) EXPECT_EQ(m, 0xff);
    // A first line with a zero byte before the marker is no header.
    EXPECT_EQ(read_text(std::string("\0ruma-7 cartridge\n", 18)), nullptr);
}

// A NUL byte in a line the record keeps is left out and said (the rest of the line is kept); one
// in a line the form gives no place is skipped with the line.
TEST(TextCart, NulBytesAreLeftOutAndSaid) {
    using namespace std::string_literals;
    std::string full_sheet = HEAD + "__lua__\nabcd\n__gfx__\n";
    for (int r = 0; r < 128; r++) full_sheet += "1\n";
    const struct {
        const char *name;
        std::string text;
        int left_out;
        std::string meta; // the first meta section as kept (header, zero, content); empty: none
    } cases[] = {
        {"code line", HEAD + "__lua__\nab\0cd\n"s, VEMO_ETEXT, ""},
        {"meta line", HEAD + "__lua__\nabcd\n__meta:x\nab\0cd\n"s, VEMO_ETEXT, "__meta:x\0abcd\n"s},
        {"meta header", HEAD + "__lua__\nabcd\n__meta:\0x\n"s, VEMO_ETEXT, "__meta:x\0"s},
        {"sprite row", HEAD + "__lua__\nabcd\n__gfx__\n1\0" "2\n"s, VEMO_ETEXT, ""},
        {"version line", "ruma-7 cartridge\nversion 4\0" "3\n__lua__\nabcd\n"s, VEMO_ETEXT, ""},
        {"section header", HEAD + "__lua__\nabcd\n__gf\0x__\n"s, VEMO_ETEXT, ""},
        {"end line", HEAD + "__lua__\nabcd\n##end\0_rk\nmore\n"s, VEMO_ETEXT, ""},
        {"and meta over its limit", HEAD + "__lua__\nab\0cd\n__meta:big\n"s + std::string(TEXT_CART_META_BYTES, 'm'),
         VEMO_EMETA, "__meta:big\0"s},
        {"before any section", HEAD + "no\0place\n__lua__\nabcd\n"s, 0, ""},
        {"past the sprite rows", full_sheet + "x\0y\n"s, 0, ""},
        {"after the end line", HEAD + "__lua__\nabcd\n##end_rk\nx\0y\n"s, 0, ""},
    };
    for (const auto &c : cases) {
        std::string text = c.text;
        vemo_file *f = vemo_fopen_memory(text.data(), int(text.size()));
        int left_out = -1;
        ruma7_cart_ptr cart(text_cart_read(f, 0, nullptr, &left_out));
        vemo_fclose(f);
        ASSERT_TRUE(cart) << c.name;
        EXPECT_EQ(left_out, c.left_out) << c.name;
        // The rest of the line is kept.
        EXPECT_STREQ(cart->code, "abcd") << c.name;
        if (std::string(c.name) == "sprite row") { EXPECT_EQ(cart->gfx->pixels[1], 2); }
        if (std::string(c.name) == "version line") { EXPECT_EQ(cart->version, 43); }
        if (c.meta.empty()) continue;
        ASSERT_EQ(cart->meta_count, 1) << c.name;
        const vemo_file *m = cart->meta_sections[0];
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(m->data), size_t(m->size)), c.meta) << c.name;
    }
}

// Every bit of the data area comes back from the text form: a writer leaves out only what a new
// cart holds (each section's rule for a row or an entry, checked against the memory it stands
// for: a sound effect whose only setting is its filter byte, a pattern whose only one is a flag).
TEST(TextCart, EveryDataByteIsWritten) {
    ruma7_cart_ptr fresh(vemo_create_ruma7_cart());
    std::vector<uint8_t> base(RUMA7_DATA_AREA_SIZE), got(RUMA7_DATA_AREA_SIZE);
    ruma7_cart_read_data_area(fresh.get(), base.data());
    // A section's first and last bytes (the rules look for the last row or entry that is not a
    // new cart's), and every byte of the first and last pattern and sound effect.
    std::vector<uint32_t> at = {0x0000, 0x0fff, 0x1000, 0x1fff, 0x2000, 0x2fff, 0x3000, 0x30ff};
    for (uint32_t i = 0; i < 4; i++) at.insert(at.end(), {RUMA7_ADDR_MUSIC + i, RUMA7_ADDR_SFX - 4 + i});
    for (uint32_t i = 0; i < RUMA7_SFX_BYTES; i++)
        at.insert(at.end(), {RUMA7_ADDR_SFX + i, RUMA7_ADDR_DATA_END - RUMA7_SFX_BYTES + i});
    int lost = 0;
    for (const uint32_t a : at)
        for (const uint8_t flip : {uint8_t(0x01), uint8_t(0xfe)}) {
            ruma7_cart_ptr c(vemo_create_ruma7_cart());
            ruma7_cart_poke(c.get(), a, base[a] ^ flip);
            ruma7_cart_ptr back(read_text(write_text(c.get())));
            ASSERT_TRUE(back);
            ruma7_cart_read_data_area(back.get(), got.data());
            if (got[a] != (base[a] ^ flip) && ++lost < 5) ADD_FAILURE() << "byte " << a << " flipped by " << int(flip);
        }
    EXPECT_EQ(lost, 0);
}

TEST(TextCart, WritersReportFailures) {
    ruma7_cart_ptr c(random_cart(7));
    // Disk full: the flush fails.
    temp_dir dir;
    {
        file_size_limit full(0);
        EXPECT_EQ(vemo_save_ruma7_cart(c.get(), dir.file("full.rk").c_str()), CART_SAVE_WRITE_FAILED);
    }
    // A device is no file to write.
    EXPECT_EQ(vemo_save_ruma7_cart(c.get(), "/dev/full"), CART_SAVE_CANNOT_OPEN);
    // A folder that cannot hold the file.
    EXPECT_EQ(vemo_save_ruma7_cart(c.get(), "/nonexistent-folder/x.rk"), CART_SAVE_CANNOT_OPEN);
    // A fixed memory handle too small for the text.
    char small[100];
    vemo_file *f = vemo_fopen_memory(small, sizeof small);
    EXPECT_EQ(vemo_save_ruma7_cart_to_file(c.get(), f, 0), CART_SAVE_WRITE_FAILED);
    vemo_fclose(f);
    EXPECT_EQ(vemo_save_ruma7_cart_to_file(c.get(), nullptr, 0), CART_SAVE_CANNOT_OPEN);

    // Records the form cannot give back are refused before anything is written.
    dir.write("keep.rk", "old");
    struct unfit_case {
        const char *name;
        void (*spoil)(ruma7_cart *);
    } cases[] = {
        {"code too long", [](ruma7_cart *x) { std::memset(x->code, 'a', RUMA7_CODE_MAX + 1); }},
        {"carriage return", [](ruma7_cart *x) { std::strcpy(x->code, "a\rb"); }},
        {"header line in code", [](ruma7_cart *x) { std::strcpy(x->code, "a\n__gfx__ = 1"); }},
        {"end line in code", [](ruma7_cart *x) { std::strcpy(x->code, "##end_rk"); }},
        {"meta line that is a header",
         [](ruma7_cart *x) { ruma7_cart_add_meta(x, "__meta:a", "__lua__\n", 8); }},
        {"unended meta before another",
         [](ruma7_cart *x) {
             ruma7_cart_add_meta(x, "__meta:a", "text", 4);
             ruma7_cart_add_meta(x, "__meta:b", "", 0);
         }},
        {"meta too big", [](ruma7_cart *x) {
             std::string big(TEXT_CART_META_BYTES, 'b');
             ruma7_cart_add_meta(x, "__meta:a", big.data(), int(big.size()));
         }},
    };
    for (const unfit_case &u : cases) {
        SCOPED_TRACE(u.name);
        ruma7_cart_ptr x(vemo_create_ruma7_cart());
        u.spoil(x.get());
        EXPECT_EQ(text_cart_check(x.get()), CART_SAVE_NOT_CARRIED);
        EXPECT_EQ(vemo_save_ruma7_cart(x.get(), dir.file("keep.rk").c_str()), CART_SAVE_NOT_CARRIED);
        EXPECT_EQ(dir.read("keep.rk"), "old");
    }
    ruma7_cart_ptr x(vemo_create_ruma7_cart());
    for (int i = 0; i < TEXT_CART_META_MAX; i++) EXPECT_EQ(ruma7_cart_add_meta(x.get(), "__meta:m", "t\n", 2), 0);
    EXPECT_EQ(ruma7_cart_add_meta(x.get(), "__meta:m", "t\n", 2), 1);
    EXPECT_EQ(ruma7_cart_add_meta(x.get(), "not meta", "", 0), 1);
    EXPECT_EQ(text_cart_check(x.get()), CART_SAVE_OK);
}

TEST(TextCart, DigitHelpers) {
    EXPECT_EQ(hexchar2int('7'), 7);
    EXPECT_EQ(hexchar2int('e'), 14);
    EXPECT_EQ(hexchar2int('E'), 0);
    for (int v : {0, 9, 15, 128, 137, 143}) EXPECT_EQ(base32char2int(int2base32char(v)), v);
    EXPECT_EQ(int2base32char(0x3a), 'a'); // bits 4-6 are dropped
    EXPECT_EQ(base32char2int('w'), 0);
}

// A write-back over a text cart gives back, byte for byte, every part whose content it did not
// change (lines the console has no glyph for, comment rows, stray lines and CR LF among them),
// writes a changed part anew, and refuses when a changed part holds lines it cannot give back.
TEST(TextCart, WriteBackGivesBackWhatItDidNotChange) {
    const std::string zeros254(254, '0');
    const std::string glyphs = HEAD + "__lua__\n-- caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac\nprint(1)\n__gfx__\n0123\n";
    const std::string comment_row = HEAD + "__lua__\nprint(1)\n__gfx__\n-- sprites\n0123\n__map__\n0102\n";
    const std::string stray = "ruma-7 cartridge // mine\nversion 43\nnote before\n__lua__\nprint(1)\n__gff__\n00\n01\n"
                              "extra past rows\n__map__\n01\n##end_rk\nafter the end\n";
    const std::string crlf = "ruma-7 cartridge // x\r\nversion 43\r\n__lua__\r\nprint(1)\r\n__sfx__\r\n0110AAFF\r\n";
    const std::string no_version = "ruma-7 cartridge\n__lua__\nprint(1)\n__gfx__\n01\n";
    const std::string header_note = HEAD + "__lua__\nprint(1)\n__gfx__ sprites\n01\n";
    const std::string old = "ruma-7 cartridge\nversion 8\n__lua__\nprint(1)\n__gfx__\n01\n";
    // A code line ending in a bare CR before one ending in LF.
    const std::string cr_code = HEAD + "__lua__\nprint(1)\rprint(2)\n__gfx__\n01\n";
    enum change { none, map_cell, sprite_pixel, code, code_lines };
    struct row {
        const char *name;
        const std::string &raw;
        change what;
        std::string expected; // the file written; empty when refused
        int refused = 0;
    };
    const row rows[] = {
        {"glyphs, untouched", glyphs, none, glyphs},
        {"glyphs, map cell", glyphs, map_cell, glyphs + "__map__\n55" + zeros254 + "\n"},
        {"glyphs, sprite pixel", glyphs, sprite_pixel, HEAD + "__lua__\n-- caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac\nprint(1)\n__gfx__\n5123" + std::string(124, '0') + "\n"},
        {"glyphs, code", glyphs, code, "", VEMO_EGLYPH},
        {"comment row, map cell", comment_row, map_cell,
         HEAD + "__lua__\nprint(1)\n__gfx__\n-- sprites\n0123\n__map__\n5502" + std::string(252, '0') + "\n"},
        {"comment row, sprite pixel", comment_row, sprite_pixel, "", VEMO_EDIGITS},
        {"stray lines, map cell", stray, map_cell,
         "ruma-7 cartridge // mine\nversion 43\nnote before\n__lua__\nprint(1)\n__gff__\n00\n01\nextra past rows\n"
         "__map__\n55" + zeros254 + "\n##end_rk\nafter the end\n"},
        {"stray lines, code", stray, code,
         "ruma-7 cartridge // mine\nversion 43\nnote before\n__lua__\nprint(2)\n__gff__\n00\n01\nextra past rows\n"
         "__map__\n01\n##end_rk\nafter the end\n"},
        {"CR LF and capitals, map cell", crlf, map_cell, crlf + "__map__\r\n55" + zeros254 + "\r\n"},
        {"no version line, untouched", no_version, none, no_version},
        {"a note beside a section's name, untouched", header_note, none, header_note},
        {"a note beside a section's name, sprite pixel", header_note, sprite_pixel,
         HEAD + "__lua__\nprint(1)\n__gfx__ sprites\n51" + std::string(126, '0') + "\n"},
        {"an earlier version, untouched", old, none, old},
        // Each code line written anew ends as the line it replaces, but the empty one after a
        // bare CR, which would read as one CR LF with it; lines past them end as the one before.
        {"a bare CR in the code, an empty line written after it", cr_code, code_lines,
         HEAD + "__lua__\nprint(1)\r\r\nprint(3)\r\n__gfx__\n01\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ruma7_cart_ptr c(read_text(r.raw));
        ASSERT_TRUE(c);
        if (r.what == map_cell) c->map->pixels[0] = 0x55;
        if (r.what == sprite_pixel) c->gfx->pixels[0] = 5;
        if (r.what == code) std::strcpy(c->code, "print(2)");
        if (r.what == code_lines) std::strcpy(c->code, "print(1)\n\nprint(3)");
        std::string out;
        EXPECT_EQ(text_cart_write_back(c.get(), r.raw, nullptr, &out), r.refused);
        if (!r.refused) {
            EXPECT_EQ(out, r.expected);
        }
    }
    // A changed part of an earlier version's file that would not read back as written (version 2
    // reads one digit a sprite flag): the file becomes one of the current version, its header line
    // and its code given back, the flags written anew.
    const std::string v2 = "ruma-7 cartridge\nversion 2\n__lua__\nprint(1)\n__gff__\n01\n";
    ruma7_cart_ptr c(read_text(v2));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->sprite_flags[1], 1);
    c->sprite_flags[0] = 0x55;
    std::string out;
    ASSERT_EQ(text_cart_write_back(c.get(), v2, nullptr, &out), 0);
    EXPECT_EQ(out, "ruma-7 cartridge\nversion 43\n__lua__\nprint(1)\n__gff__\n5501" + std::string(252, '0') + "\n");
    ruma7_cart_ptr back(read_text(out));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sprite_flags[0], 0x55);
    EXPECT_EQ(back->sprite_flags[1], 1);
}

// What a write-back would write, made wrong after it is made (text_cart_write_back_hook): a line
// given back altered, dropped or joined to the line before it is refused with that line's number,
// and so is one merge left out without a word (nor a place noted), which the changes do not put
// anew; a row written anew altered does not read back as the record.
TEST(TextCart, WriteBackRefusesWhatItWouldNotGiveBack) {
    const std::string raw = "ruma-7 cartridge // mine\nversion 43\nnote before\n__lua__\nprint(1)\n__gff__\n00\n01\n\n"
                            "extra past rows\n__map__\n01\n##end_rk\nafter the end\n";
    const struct {
        const char *what;
        void (*hook)(std::string *, std::vector<int64_t> *);
        int reason, line;
    } rows[] = {
        {"a line past the end line altered",
         [](std::string *b, std::vector<int64_t> *) { replace_first(b, "after the end", "after the End"); },
         VEMO_EKEPT, 14},
        {"a line before the first section dropped",
         [](std::string *b, std::vector<int64_t> *) { replace_first(b, "note before\n", ""); },
         VEMO_EKEPT, 3},
        // The flag row written anew ends in a bare CR: with the empty line's LF, one CR LF.
        {"an empty line past the rows joined to the row written before it",
         [](std::string *b, std::vector<int64_t> *) { replace_first(b, "\n\nextra", "\r\nextra"); }, VEMO_EKEPT, 9},
        {"a line past the end line left out, its place forgotten",
         [](std::string *b, std::vector<int64_t> *placed) {
             replace_first(b, "after the end\n", "");
             placed->back() = -1;
         },
         VEMO_EKEPT, 14},
        {"the map row written anew altered",
         [](std::string *b, std::vector<int64_t> *) { replace_first(b, "__map__\n55", "__map__\n56"); },
         VEMO_EREREAD, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ruma7_cart_ptr c(read_text(raw));
        ASSERT_TRUE(c);
        c->map->pixels[0] = 0x55;
        c->sprite_flags[128] = 0x55;
        std::string out = "left over";
        int line = -1;
        text_cart_write_back_hook = r.hook;
        const int reason = text_cart_write_back(c.get(), raw, nullptr, &out, &line);
        text_cart_write_back_hook = nullptr;
        EXPECT_EQ(reason, r.reason);
        EXPECT_EQ(line, r.line);
        EXPECT_EQ(out, "");
    }
}

// A copy takes the code text as read while the code is what was read of it.
TEST(TextCart, CopiesKeepCodeTextAsRead) {
    const std::string raw = HEAD + "__lua__\n-- caf\xc3\xa9 \xe2\x82\xac\nprint(1)\n";
    ruma7_cart_ptr c(read_text(raw));
    ASSERT_TRUE(c);
    EXPECT_EQ(write_text(c.get()), WRITTEN_HEAD + raw.substr(HEAD.size()));
    std::strcpy(c->code, "print(2)");
    EXPECT_EQ(write_text(c.get()), WRITTEN_HEAD + "__lua__\nprint(2)\n");
}
