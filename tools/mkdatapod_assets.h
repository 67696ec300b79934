// mkdatapod's readers of the authored sources in assets/: the palette, the console font, the
// pictures and the string table. Each reads one text file and either gives its items or throws
// asset_error naming the file and line at fault. The formats are described in assets/README.md.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/pod.h"

// A malformed asset or a cart that cannot be bundled; what() is the whole message.
struct asset_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// "FILE:LINE: what" (LINE left out when 0).
[[noreturn]] void asset_fail(const std::string &file, int line, const std::string &what);

struct palette_deleter {
    void operator()(vemo_rgb_palette *p) const { vemo_destroy_palette(p); }
};
struct pod_deleter {
    void operator()(cpod *p) const { vemo_destroy_pod(p); }
};
using palette_ptr = std::unique_ptr<vemo_rgb_palette, palette_deleter>;
using pod_ptr = std::unique_ptr<cpod, pod_deleter>;

// The bytes of a regular file, whole; asset_error when it cannot be read.
std::string asset_read_bytes(const std::string &path);
// The lines of a text file without their line ends; asset_error when it cannot be read.
std::vector<std::string> asset_read_lines(const std::string &path);

// palette.txt: exactly 256 lines "#rrggbb", each optionally followed by a comment. Entry 16 must
// equal entry 0.
palette_ptr asset_read_palette(const std::string &path);

// The value of a glyph's set pixels in the font pod (any non-zero value is ink to its readers).
constexpr uint8_t FONT_INK = 7;
constexpr int FONT_GLYPHS = 256;
constexpr int FONT_MAX_SIDE = 8;
// font.txt: the 256 glyphs as text art; a pod of 256 8-bit bitmaps, item c the glyph of code c.
pod_ptr asset_read_font(const std::string &path);

// One picture of the resource pod and its item number.
struct asset_picture {
    int item;
    vemo_bitmap_ptr bitmap;
    std::string file; // where it was defined, for messages
    int line;
};
// The highest resource item number a picture may take.
constexpr int RESOURCE_ITEM_MAX = 1023;
// A picture file: one or more pictures, each a header line and its rows of palette indices.
// Pictures of the items whose size the console fixes must have that size and depth.
void asset_read_pictures(const std::string &path, const vemo_rgb_palette &palette,
                         std::vector<asset_picture> &out);

// strings.txt: a string table in the block form; its bytes become the item as they are. The
// first key must hold at least four strings, the fourth being the title.
std::string asset_read_strings(const std::string &path, std::string *title);
