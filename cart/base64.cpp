// base64 in the standard and URL alphabets, and the sprite sheet's run-length code.
#include "cart/base64.h"

#include "framework/bitmap.h"

#include <array>

namespace {

// Turns bytes into base64 text and back through small state machines, and packs the low four bits
// of sprite sheet pixels into run-length text. The block coders keep the unfinished group in the
// caller's state, so a stream may be cut at any byte: initialise the state, feed the blocks in
// order and, when encoding, finish with the block end call. The whole-buffer forms do this over
// one buffer and trim it to the count returned. The base64 coders pick their table from the global
// mode at each call, while the run-length code stays with the URL table.
constexpr char standard_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

// Inverts an alphabet at compile time. Entries start at -1 and the 64 letters then receive their
// positions, so 'A' gives 0 and '=' stays at -1.
constexpr std::array<int8_t, 256> decode_mapping_of(const char *alphabet) {
    std::array<int8_t, 256> m{};
    for (int8_t &v : m)
        v = -1;
    for (int i = 0; i < 64; i++)
        m[uint8_t(alphabet[i])] = int8_t(i);
    return m;
}

// One table per alphabet, so switching the mode costs nothing.
constexpr std::array<int8_t, 256> standard_mapping = decode_mapping_of(standard_alphabet);
constexpr std::array<int8_t, 256> url_mapping = decode_mapping_of(url_alphabet);

const char *current_alphabet() { return base64_url_mode ? url_alphabet : standard_alphabet; }
const std::array<int8_t, 256> &current_mapping() { return base64_url_mode ? url_mapping : standard_mapping; }

// Characters outside the alphabet count as 63.
uint8_t lenient_value(const std::array<int8_t, 256> &mapping, char c) {
    // The cast matters where char is signed: a byte above 127 would otherwise index before the
    // table.
    int v = mapping[uint8_t(c)];
    return uint8_t(v < 0 ? 63 : v);
}

} // namespace

void base64_init_encodestate(base64_encodestate *state) { *state = {}; }

char base64_encode_value(int v) { return v < 0 || v > 63 ? '=' : current_alphabet()[v]; }

size_t base64_encode_block(const uint8_t *bytes, size_t length, char *out, base64_encodestate *state) {
    // Read once per call, so the mode must stay the same from the first block to the block end or
    // one text would mix alphabets.
    const char *alphabet = current_alphabet();
    char *o = out;
    for (size_t i = 0; i < length; i++) {
        const uint32_t b = bytes[i];
        // The bytes 0x4D 0x61 0x6E give 19 with 16 pending, then 16|6 = 22 with 4 pending, then
        // 4|1 = 5 and 46: "TWFu".
        switch (state->step) {
        case 0:
            *o++ = alphabet[b >> 2];
            state->pending = uint8_t((b & 3) << 4);
            state->step = 1;
            break;
        case 1:
            *o++ = alphabet[state->pending | b >> 4];
            state->pending = uint8_t((b & 15) << 2);
            state->step = 2;
            break;
        default:
            *o++ = alphabet[state->pending | b >> 6];
            *o++ = alphabet[b & 63];
            state->pending = 0;
            state->step = 0;
            break;
        }
    }
    return size_t(o - out);
}

size_t base64_encode_blockend(char *out, base64_encodestate *state) {
    size_t n = 0;
    if (state->step > 0) {
        // The pending bits are already shifted into place with zeros below them, so they index the
        // alphabet directly. A lone 0x4D has written 'T' and leaves 16, which ends the text as
        // "TQ==".
        out[n++] = current_alphabet()[state->pending];
        out[n++] = '=';
        if (state->step == 1) out[n++] = '=';
    }
    base64_init_encodestate(state);
    return n;
}

void base64_init_decodestate(base64_decodestate *state) { *state = {}; }

int base64_decode_value(char c) { return current_mapping()[uint8_t(c)]; }

size_t base64_decode_block(const char *text, size_t length, uint8_t *out, base64_decodestate *state) {
    const std::array<int8_t, 256> &mapping = current_mapping();
    uint8_t *o = out;
    for (size_t i = 0; i < length; i++) {
        const uint32_t v = lenient_value(mapping, text[i]);
        // Each character after the first in a group completes one byte. "TW" holds 19 << 2 = 0x4C,
        // then adds 22 >> 4 = 1 to give 0x4D and keeps 0x60 for the next byte.
        switch (state->step) {
        case 0:
            state->pending = uint8_t(v << 2);
            state->step = 1;
            break;
        case 1:
            *o++ = uint8_t(state->pending | v >> 4);
            state->pending = uint8_t((v & 15) << 4);
            state->step = 2;
            break;
        case 2:
            *o++ = uint8_t(state->pending | v >> 2);
            state->pending = uint8_t((v & 3) << 6);
            state->step = 3;
            break;
        default:
            *o++ = uint8_t(state->pending | v);
            state->pending = 0;
            state->step = 0;
            break;
        }
    }
    // Bits of an unfinished byte stay in the state and are not counted; a single character
    // therefore yields no byte.
    return size_t(o - out);
}

std::string base64_encode(std::span<const uint8_t> bytes) {
    // The 3 extra places are for the block end, which can write one character and two '='.
    std::string text(base64_encode_block_bound(bytes.size()) + 3, '\0');
    base64_encodestate state;
    base64_init_encodestate(&state);
    size_t n = base64_encode_block(bytes.data(), bytes.size(), text.data(), &state);
    n += base64_encode_blockend(text.data() + n, &state);
    text.resize(n);
    return text;
}

std::vector<uint8_t> base64_decode(std::string_view text) {
    std::vector<uint8_t> bytes(base64_decode_block_bound(text.size()));
    base64_decodestate state;
    base64_init_decodestate(&state);
    // "TQ==" comes back as 0x4D 0x0F 0xFF, the last two made from the padding, so callers cut the
    // result to the length they know.
    bytes.resize(base64_decode_block(text.data(), text.size(), bytes.data(), &state));
    return bytes;
}

// ---- Sprite sheet run-length code.

namespace {
bool is_sprite_sheet(const vemo_bitmap *gfx) {
    return gfx && gfx->bits_per_pixel == 8 && gfx->width * gfx->height == SHARE_GFX_PIXELS;
}
} // namespace

std::string share_gfx_encode(const vemo_bitmap *gfx) {
    if (!is_sprite_sheet(gfx)) return {};
    const uint8_t *pixels = gfx->pixels;
    int end = SHARE_GFX_PIXELS;
    // Trailing zero pixels are not stored and the decoder does not clear them, so an exact copy
    // needs a sheet that is zero there beforehand.
    while (end > 0 && (pixels[end - 1] & 15) == 0)
        end--;
    std::string text;
    for (int i = 0; i < end;) {
        const int c = pixels[i] & 15;
        int run = 1;
        while (i + run < end && (pixels[i + run] & 15) == c)
            run++;
        i += run;
        // A run of 70 pixels of colour 5 becomes 67 and 3: characters 53 and 63, then 2 x 16 + 5 =
        // 37, which reads "1-l".
        for (; run > 0; run -= SHARE_GFX_MAX_RUN) {
            const int length = run < SHARE_GFX_MAX_RUN ? run : SHARE_GFX_MAX_RUN;
            if (length <= 3) {
                text += url_alphabet[(length - 1) * 16 + c];
            } else {
                text += url_alphabet[48 + c];
                text += url_alphabet[length - 4];
            }
        }
    }
    return text;
}

int share_gfx_decode(vemo_bitmap *gfx, std::string_view text) {
    if (!is_sprite_sheet(gfx)) return 0;
    uint8_t *pixels = gfx->pixels;
    int at = 0;
    for (size_t i = 0; i < text.size() && at < SHARE_GFX_PIXELS; i++) {
        const uint32_t v = lenient_value(url_mapping, text[i]);
        uint32_t length = ((v >> 4) & 3) + 1;
        // The top two bits being 3 announce a second character, which is consumed here. If the
        // text ends before it, the run keeps length 4.
        if (length == 4 && i + 1 < text.size()) length = lenient_value(url_mapping, text[++i]) + 4u;
        const uint32_t room = uint32_t(SHARE_GFX_PIXELS - at);
        // Clipping to the room left keeps the writes inside the sheet, whatever lengths the text
        // asks for.
        if (length > room) length = room;
        for (uint32_t k = 0; k < length; k++)
            pixels[at + int(k)] = uint8_t(v & 15);
        at += int(length);
    }
    return at;
}
