// mkdatapod's readers of the authored sources (formats in assets/README.md).
#include "tools/mkdatapod_assets.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "framework/file.h"

namespace {

// Strips only blanks and tabs, so other control characters stay. Text made of blanks alone gives
// "". For "  a b\t" the ends found are 2 and 4, and three characters from 2 give "a b".
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The line without a "//" comment and without surrounding blanks.
std::string content_of(const std::string &line) {
    // The cut is at the first "//" anywhere in the line, with no regard to quotes, so this suits
    // only formats whose content never holds two slashes.
    size_t c = line.find("//");
    return trim(c == std::string::npos ? line : line.substr(0, c));
}

// Runs of blanks and tabs count as one separator, so no word is ever empty. The list itself is
// empty only for blank input, which callers rule out before they use words[0].
std::vector<std::string> split_words(const std::string &s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') i++;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// A whole decimal number of at most six digits, or -1.
int parse_number(const std::string &s) {
    // The length limit keeps v at 999999 or less, so the sum below cannot overflow an int. Signs
    // are rejected with every other non-digit, which leaves -1 free to mean failure.
    if (s.empty() || s.size() > 6) return -1;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For error messages: a visible ASCII character is shown in quotes, while a blank, control or
// non-ASCII byte is shown by number. The uint8_t cast keeps that number in 0-255 even where char
// is signed.
std::string quoted(char c) {
    char text[16];
    if (c > 32 && c < 127)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "byte %d", int(uint8_t(c)));
    return text;
}

} // namespace

void asset_fail(const std::string &file, int line, const std::string &what) {
    throw asset_error(line > 0 ? file + ":" + std::to_string(line) + ": " + what : file + ": " + what);
}

std::string asset_read_bytes(const std::string &path) {
    FILE *in = vemo_open_input(path.c_str());
    if (!in) asset_fail(path, 0, "cannot be read");
    std::string bytes;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        bytes.append(block, n);
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart, and it must be asked before fclose ends the stream's life.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) asset_fail(path, 0, "cannot be read");
    return bytes;
}

std::vector<std::string> asset_read_lines(const std::string &path) {
    const std::string text = asset_read_bytes(path);
    // Lines end at '\n' (a '\r' before it dropped); a last line without one counts too.
    std::vector<std::string> lines;
    // "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a": after the final '\n' the
    // position equals the size and the loop stops. An empty file gives no lines. Empty lines are
    // kept, so index + 1 is the line number the readers report.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// ---- Palette -----------------------------------------------------------------------------------

palette_ptr asset_read_palette(const std::string &path) {
    std::vector<std::string> lines = asset_read_lines(path);
    palette_ptr palette(vemo_create_palette());
    int count = 0, line_of_16 = 0;
    for (size_t n = 0; n < lines.size(); n++) {
        int line = int(n) + 1;
        std::string text = trim(lines[n]);
        if (text.empty() || text.rfind("//", 0) == 0) continue;
        // The code must stand alone or be followed by a blank or tab, so a comment glued to the
        // sixth digit is refused. The length test comes first, and the digit loop below runs only
        // while colour holds, so a short line is never indexed past its end.
        bool colour = text.size() >= 7 && text[0] == '#' && (text.size() == 7 || text[7] == ' ' || text[7] == '\t');
        for (int i = 1; colour && i < 7; i++) colour = hex_value(text[i]) >= 0;
        if (!colour) asset_fail(path, line, "not a colour: \"" + text + "\" (expected #rrggbb and an optional comment)");
        // Checked before the write below, so count never goes past the last entry, 255.
        if (count == 256) asset_fail(path, line, "more than 256 colours");
        // Blank and comment lines make line numbers differ from entry numbers, so the line of
        // entry 16 is kept for the comparison after the loop.
        if (count == 16) line_of_16 = line;
        // Channel ch takes its digits from positions 1 + 2 * ch and 2 + 2 * ch. In "#1d2b53"
        // channel 1 reads '2' and 'b', giving 2 * 16 + 11 = 43.
        for (int ch = 0; ch < 3; ch++)
            palette->rgb[count][ch] = uint8_t(hex_value(text[1 + 2 * ch]) * 16 + hex_value(text[2 + 2 * ch]));
        count++;
    }
    if (count != 256) asset_fail(path, int(lines.size()), "256 colours needed, found " + std::to_string(count));
    if (std::memcmp(palette->rgb[16], palette->rgb[0], 3) != 0)
        asset_fail(path, line_of_16, "colour 16 must equal colour 0 (screenshots rely on it)");
    return palette;
}

// ---- Font --------------------------------------------------------------------------------------

namespace {

struct glyph_art {
    // Stays -1 until the glyph's first row sets it; every later row must then match it.
    int width = -1;
    std::vector<std::string> rows;
    int line = 0; // where its block begins
};

} // namespace

pod_ptr asset_read_font(const std::string &path) {
    std::vector<std::string> lines = asset_read_lines(path);
    std::vector<glyph_art> glyphs(FONT_GLYPHS);
    // State of the open block; a block_code of -1 means none is open. block_glyphs is fixed by the
    // block's first row, and block_line is the "code" line that messages and the glyphs' own line
    // fields refer to.
    int block_code = -1, block_glyphs = 0, block_line = 0, block_rows = 0;
    // Safe to call with no block open, so blank lines, a new "code" line and the end of the file
    // can all use it.
    auto end_block = [&]() {
        if (block_code >= 0 && block_rows == 0) asset_fail(path, block_line, "code line without glyph rows");
        block_code = -1;
    };
    for (size_t n = 0; n < lines.size(); n++) {
        int line = int(n) + 1;
        std::string raw = trim(lines[n]);
        // A line that is only a comment is skipped without closing the block, whereas a blank line
        // closes it. Comments may therefore stand between glyph rows, but blank lines may not.
        if (raw.rfind("//", 0) == 0) continue;
        std::string text = content_of(raw);
        if (text.empty()) {
            end_block();
            continue;
        }
        std::vector<std::string> words = split_words(text);
        if (words[0] == "code") {
            end_block();
            int code = words.size() == 2 ? parse_number(words[1]) : -1;
            if (code < 0 || code >= FONT_GLYPHS) asset_fail(path, line, "expected \"code N\" with N from 0 to 255");
            block_code = code, block_glyphs = 0, block_line = line, block_rows = 0;
            continue;
        }
        if (block_code < 0) asset_fail(path, line, "glyph row without a \"code N\" line before it");
        // The first row decides how many glyphs the block draws side by side and claims their
        // codes: ten words after "code 48" claim 48 to 57. The range check must come before the
        // loop, which indexes glyphs with these codes.
        if (block_rows == 0) {
            block_glyphs = int(words.size());
            if (block_code + block_glyphs > FONT_GLYPHS)
                asset_fail(path, line, "the row's glyphs run past code 255");
            for (int k = 0; k < block_glyphs; k++) {
                glyph_art &g = glyphs[block_code + k];
                // Line numbers start at 1, so a line of 0 means the code has not been claimed yet.
                if (g.line != 0)
                    asset_fail(path, block_line, "glyph " + std::to_string(block_code + k) +
                                                     " is defined again (first at line " + std::to_string(g.line) + ")");
                g.line = block_line;
            }
        } else if (int(words.size()) != block_glyphs) {
            asset_fail(path, line, "row has " + std::to_string(words.size()) + " glyphs, the block's first row " +
                                       std::to_string(block_glyphs));
        }
        // Tested before the row is stored, so eight rows pass and a ninth fails.
        if (block_rows == FONT_MAX_SIDE)
            asset_fail(path, line, "glyphs " + std::to_string(block_code) + " and on are taller than 8 rows");
        for (int k = 0; k < block_glyphs; k++) {
            const std::string &w = words[k];
            int code = block_code + k;
            for (char c : w)
                if (c != '#' && c != '.') asset_fail(path, line, "unknown pixel " + quoted(c) + " (use '#' or '.')");
            glyph_art &g = glyphs[code];
            if (int(w.size()) > FONT_MAX_SIDE)
                asset_fail(path, line, "glyph " + std::to_string(code) + " is " + std::to_string(w.size()) +
                                           " pixels wide; glyphs are at most 8x8");
            // Glyphs of one block may differ in width, but one glyph's rows may not. The copy into
            // bitmaps below relies on this when it reads g.width characters from every row.
            if (g.width >= 0 && int(w.size()) != g.width)
                asset_fail(path, line, "glyph " + std::to_string(code) + " is " + std::to_string(w.size()) +
                                           " pixels wide here and " + std::to_string(g.width) + " above");
            g.width = int(w.size());
            g.rows.push_back(w);
        }
        block_rows++;
    }
    end_block();
    // Once this loop has passed, every glyph has at least one row and a width, which the code
    // below needs.
    for (int c = 0; c < FONT_GLYPHS; c++)
        if (glyphs[c].rows.empty()) asset_fail(path, 0, "no glyph for code " + std::to_string(c));
    // The printer builds its table from the glyphs' rows, and takes rows 5-7 of glyph 0 as the
    // table's flags and tab width.
    for (size_t r = 5; r < glyphs[0].rows.size(); r++)
        if (glyphs[0].rows[r].find('#') != std::string::npos)
            asset_fail(path, glyphs[0].line, "glyph 0's rows 5-7 must be empty: the printer reads them as flags");

    pod_ptr font(vemo_create_pod(FONT_GLYPHS));
    std::strncpy(font->name, "font", sizeof font->name - 1);
    for (int c = 0; c < FONT_GLYPHS; c++) {
        const glyph_art &g = glyphs[c];
        vemo_bitmap_ptr b(vemo_create_bitmap(g.width, int(g.rows.size()), 8));
        if (!b) asset_fail(path, g.line, "glyph " + std::to_string(c) + " cannot be made (it has no width)");
        // The bitmap has exactly the art's width and height, so rows[y][x] stays inside the text.
        for (int y = 0; y < b->height; y++)
            for (int x = 0; x < b->width; x++) b->rows[y][x] = g.rows[y][x] == '#' ? FONT_INK : 0;
        // The glyphs are added in code order because readers of the pod expect item c to be the
        // glyph of code c. After release() this function no longer frees the bitmap.
        cpod_add_item(font.get(), CPOD_BITMAP, b.release());
    }
    return font;
}

// ---- Pictures ----------------------------------------------------------------------------------

namespace {

// The pictures whose size and depth the console fixes.
struct picture_rule {
    // Both ends are included.
    int first, last;
    int width, height; // 0: any
    int depth;
    const char *role;
};
// The ranges do not overlap, so the first match in rule_for is the only one. An item without an
// entry may have either depth and any size within the general limits.
constexpr picture_rule PICTURE_RULES[] = {
    {2, 2, 40, 10, 8, "the logo"},
    {6, 6, 128, 128, 32, "the window icon"},
    {89, 89, 0, 0, 8, "the mouse pointer"},
    {145, 145, 160, 205, 32, "the PNG cart template"},
    {168, 175, 0, 0, 8, "a key configuration picture"},
    {188, 188, 7, 7, 8, "the favourite heart"},
    {212, 223, 12, 12, 8, "a busy spinner frame"},
    {226, 226, 15, 15, 8, "the devkit mouse picture"},
    {227, 227, 17, 15, 8, "the devkit keyboard picture"},
    {229, 244, 12, 12, 8, "a download spinner frame"},
    {245, 245, 7, 7, 8, "the menu pointer"},
    {246, 246, 0, 0, 8, "the controls picture"},
    {247, 248, 7, 7, 8, "a button indicator"},
    {249, 249, 0, 0, 32, "the tv-frame picture"},
    {267, 267, 7, 5, 8, "the mute picture"},
};

const picture_rule *rule_for(int item) {
    for (const picture_rule &r : PICTURE_RULES)
        if (item >= r.first && item <= r.last) return &r;
    return nullptr;
}

// Palette index of a picture character: '0'-'9' and 'a'-'f' the console colours 0-15, 'g'-'v'
// the extended colours 128-143; '.' transparent (-1); anything else -2.
int picture_index(char c) {
    // The two negative results must stay apart: -1 is a legal pixel, -2 makes the caller fail. For
    // example 'k' gives 128 + 4 = 132. Colours 16-127 and those above 143 cannot be written in a
    // picture.
    if (c == '.') return -1;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'g' && c <= 'v') return 128 + (c - 'g');
    return -2;
}

struct picture_header {
    int item = -1, width = 0, height = 0, depth = 8, scale = 1;
};

// "picture ITEM WxH [32bit] [scale N]"
picture_header parse_header(const std::vector<std::string> &words, const std::string &path, int line) {
    picture_header h;
    const char *usage = "expected \"picture ITEM WIDTHxHEIGHT [32bit] [scale N]\"";
    if (words.size() < 3) asset_fail(path, line, usage);
    // A bad number comes back as -1 here and for the width, height and scale below; the single
    // test after the option loop catches them all.
    h.item = parse_number(words[1]);
    size_t x = words[2].find('x');
    if (x == std::string::npos) asset_fail(path, line, usage);
    h.width = parse_number(words[2].substr(0, x));
    h.height = parse_number(words[2].substr(x + 1));
    for (size_t i = 3; i < words.size(); i++) {
        if (words[i] == "32bit") {
            h.depth = 32;
        } else if (words[i] == "scale" && i + 1 < words.size()) {
            // The increment consumes the number so that the loop does not take it for an option. A
            // "scale" that is the last word fails the test above and ends in the usage error.
            h.scale = parse_number(words[++i]);
        } else {
            asset_fail(path, line, usage);
        }
    }
    // This must precede the multiple-of-scale test, where a scale of 0 would divide by zero.
    if (h.item < 0 || h.width <= 0 || h.height <= 0 || h.scale <= 0) asset_fail(path, line, usage);
    if (h.item > RESOURCE_ITEM_MAX)
        asset_fail(path, line, "item " + std::to_string(h.item) + " is past " + std::to_string(RESOURCE_ITEM_MAX));
    if (h.item == 1 || h.item == 4)
        asset_fail(path, line, "item " + std::to_string(h.item) + " holds the " + (h.item == 1 ? "palette" : "strings"));
    // The header gives the size of the finished picture, not of the text. With 128x128 and scale 4
    // the rows that follow form a grid of 32 by 32 characters.
    if (h.width % h.scale || h.height % h.scale)
        asset_fail(path, line, "the size is not a multiple of the scale " + std::to_string(h.scale));
    if (h.width > 1024 || h.height > 1024) asset_fail(path, line, "pictures are at most 1024x1024");
    if (const picture_rule *r = rule_for(h.item)) {
        std::string size = std::to_string(r->width) + "x" + std::to_string(r->height);
        // Only the width decides whether the size is fixed, so a rule that leaves the size open
        // has 0 there. Its depth is still enforced below.
        if (r->width && (h.width != r->width || h.height != r->height))
            asset_fail(path, line, "item " + std::to_string(h.item) + " is " + r->role + ": it must be " + size);
        if (h.depth != r->depth)
            asset_fail(path, line, "item " + std::to_string(h.item) + " is " + r->role + ": it must be " +
                                       (r->depth == 32 ? "32bit" : "8-bit (no 32bit)"));
    }
    return h;
}

} // namespace

void asset_read_pictures(const std::string &path, const vemo_rgb_palette &palette, std::vector<asset_picture> &out) {
    std::vector<std::string> lines = asset_read_lines(path);
    picture_header h;
    // Also tells whether a picture is open: it is null before the first header and again once
    // finish has moved it out.
    vemo_bitmap_ptr bitmap;
    int header_line = 0, row = 0;
    // Closes the open picture, if there is one, and appends it to out. A picture with too few rows
    // is reported at the line given, which is where the shortage shows: the next header or the
    // last line of the file.
    auto finish = [&](int line) {
        if (!bitmap) return;
        if (row < h.height / h.scale)
            asset_fail(path, line, "picture " + std::to_string(h.item) + " has " + std::to_string(row) + " rows, " +
                                       std::to_string(h.height / h.scale) + " needed");
        out.push_back({h.item, std::move(bitmap), path, header_line});
    };
    for (size_t n = 0; n < lines.size(); n++) {
        int line = int(n) + 1;
        std::string raw = trim(lines[n]);
        // Blank lines do not end a picture, unlike a block in the font file. What passes here
        // starts with real content, so words[0] below exists.
        if (raw.empty() || raw.rfind("//", 0) == 0) continue;
        std::string text = content_of(raw);
        std::vector<std::string> words = split_words(text);
        if (words[0] == "picture") {
            // Must come before h is replaced, since finish still needs the old header. It also
            // puts the previous picture into out, where the duplicate search below can find it.
            finish(line);
            h = parse_header(words, path, line);
            // out is not cleared here, so pictures the caller already holds from other files count
            // as duplicates too; hence the file name in the message.
            for (const asset_picture &p : out)
                if (p.item == h.item)
                    asset_fail(path, line, "item " + std::to_string(h.item) + " is defined again (first at " + p.file +
                                               ":" + std::to_string(p.line) + ")");
            bitmap.reset(vemo_create_bitmap(h.width, h.height, h.depth));
            if (!bitmap) asset_fail(path, line, "the picture cannot be made");
            header_line = line, row = 0;
            continue;
        }
        if (!bitmap) asset_fail(path, line, "picture row without a \"picture\" line before it");
        int grid_w = h.width / h.scale;
        // A row is a single word, so a gap inside it is an error and transparent pixels must be
        // written as '.'.
        if (words.size() != 1 || int(text.size()) != grid_w)
            asset_fail(path, line, "row is " + std::to_string(text.size()) + " pixels wide, picture " +
                                       std::to_string(h.item) + " needs " + std::to_string(grid_w));
        // Checked before drawing, which keeps y below within the bitmap's height.
        if (row == h.height / h.scale)
            asset_fail(path, line, "picture " + std::to_string(h.item) + " has more than " +
                                       std::to_string(h.height / h.scale) + " rows");
        for (int gx = 0; gx < grid_w; gx++) {
            int index = picture_index(text[gx]);
            if (index == -2)
                asset_fail(path, line, "unknown palette index " + quoted(text[gx]) +
                                           " (use '.', 0-9 and a-f for colours 0-15, g-v for 128-143)");
            // Each character fills a square of scale by scale pixels. With scale 4, column 3 of
            // row 2 covers x 12-15 and y 8-11.
            for (int dy = 0; dy < h.scale; dy++)
                for (int dx = 0; dx < h.scale; dx++) {
                    int x = gx * h.scale + dx, y = row * h.scale + dy;
                    if (h.depth == 8) {
                        // At this depth '.' and '0' both become 0, so the bitmap itself does not
                        // tell them apart.
                        bitmap->rows[y][x] = uint8_t(index < 0 ? 0 : index);
                    } else {
                        const uint8_t *rgb = palette.rgb[index < 0 ? 0 : index];
                        // Alpha is the top byte, then red, green and blue: 1d, 2b, 53 becomes
                        // 0xff1d2b53. Here '.' and '0' do differ, since '.' is stored as 0 with no
                        // alpha and '0' as opaque palette colour 0.
                        uint32_t argb = 0xff000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
                        vemo_row32(bitmap.get(), y)[x] = index < 0 ? 0 : argb;
                    }
                }
        }
        row++;
    }
    // No header follows the last picture, so it has to be closed here or it would be lost.
    finish(int(lines.size()));
}

// ---- Strings -----------------------------------------------------------------------------------

namespace {

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

// Reads the block form as the console does: outside a block a line's first key starts one; in
// a block a line with '}' ends it, and every quoted text on a line is one string.
std::string asset_read_strings(const std::string &path, std::string *title) {
    std::vector<std::string> lines = asset_read_lines(path);
    std::vector<std::vector<std::string>> keys;
    bool in_block = false;
    for (const std::string &l : lines) {
        // Lines are not trimmed, so only a slash in the very first column skips the whole line,
        // inside a block as well as outside.
        if (l.empty() || l[0] == '/') continue;
        if (!in_block) {
            // Looks for the first key character and gives up at a slash. The rest of the key's
            // line is not examined, so strings or a '}' on it have no effect; strings count from
            // the next line on.
            size_t i = 0;
            while (i < l.size() && l[i] != '/' && !is_key_char(l[i])) i++;
            if (i == l.size() || l[i] == '/') continue;
            keys.emplace_back();
            in_block = true;
            continue;
        }
        // A '}' anywhere ends the block, even between quotes, and strings on the same line are not
        // collected.
        if (l.find('}') != std::string::npos) {
            in_block = false;
            continue;
        }
        size_t i = 0;
        // i stands on an opening quote. In "a" "b" the first pair closes at 2, so the search
        // resumes at 3 and finds the next opening quote at 4. There are no escapes. A string
        // without a closing quote runs to the end of the line, and a slash directly after a
        // closing quote ends the line's strings.
        while ((i = l.find('"', i)) != std::string::npos) {
            size_t close = l.find('"', i + 1);
            keys.back().push_back(l.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
            if (close == std::string::npos || (close + 1 < l.size() && l[close + 1] == '/')) break;
            i = close + 1;
        }
    }
    // The size test comes before the access to the fourth string. Only the first key has a
    // required number of strings.
    if (keys.empty() || keys[0].size() < 4 || keys[0][3].empty())
        asset_fail(path, 0, "the first key needs at least four strings, the fourth being the title");
    // Callers that do not want the title may pass null.
    if (title) *title = keys[0][3];
    // The result is rebuilt from the lines, comments and blank lines included. Each line ends in a
    // plain '\n', so a '\r' before it is gone and a last line without an end gains one.
    std::string bytes;
    for (const std::string &l : lines) bytes += l + "\n";
    return bytes;
}
