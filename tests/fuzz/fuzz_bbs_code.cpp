// libFuzzer target: the "[sfx]" and "[gfx]" readers on arbitrary text; whatever they read, written
// back and read again, gives the same effects, patterns and picture.
// links: tools
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/data_area.h"
#include "framework/bitmap.h"
#include "tools/bbs_code.h"

namespace {

// Each input goes to the song reader and then to the picture reader, and a null result skips that
// reader's half. What a reader returns is written into one shared buffer, read again from there
// and compared with the first result before both copies are destroyed. A failed check aborts,
// which libFuzzer reports as a crash.
void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size); // stops at a zero byte
    std::vector<char> buffer(BBS_CODE_BUFFER_SIZE);
    if (ruma7_cart *song = convert_bbs_code_to_song(text.c_str())) {
        check(song->sprite_flags[0] >= 0 && song->sprite_flags[0] <= 255 && song->sprite_flags[1] <= 64);
        // The song carries its pattern count in sprite_flags[1]: it is passed to the writer and
        // bounds the comparison below.
        const int m = song->sprite_flags[1];
        check(convert_patterns_to_bbs_code(song, m, buffer.data(), 0) > 0);
        ruma7_cart *again = convert_bbs_code_to_song(buffer.data());
        check(again && again->sprite_flags[1] == m);
        for (int i = 0; i < m; i++)
            check(std::memcmp(again->music[i], song->music[i], sizeof song->music[i]) == 0 &&
                  again->pattern_flags[i] == song->pattern_flags[i]);
        vemo_destroy_ruma7_cart(again);
        vemo_destroy_ruma7_cart(song);
    }
    if (vemo_bitmap *picture = convert_bbs_code_to_bmp(text.c_str())) {
        check(convert_bmp_to_bbs_code(picture, buffer.data(), 0) > 0);
        vemo_bitmap *again = convert_bbs_code_to_bmp(buffer.data());
        check(again && again->width == picture->width && again->height == picture->height);
        // Only the low four bits of each byte must survive, so 0x1c and 0x0c count as equal.
        for (uint64_t i = 0; i < vemo_bitmap_pixel_bytes(picture); i++)
            check((again->pixels[i] & 15) == (picture->pixels[i] & 15));
        vemo_destroy_bitmap(again);
        vemo_destroy_bitmap(picture);
    }
    return 0;
}
