// Upgrading carts written under older format versions, plain script files read as carts, and the
// "[cart]" clipboard hex text of whole cart files.
#pragma once

#include "cart/cart.h"

#include <cstdint>
#include <span>

// Runs the version fix-ups on the record once (nothing when legacy_applied is already set): sets
// legacy_applied, then by version swaps music channels, clamps note volumes, injects the old
// collection helpers and clears stray effects.
void apply_legacy_changes(ruma7_cart *cart);


// The script text that old carts of one kind get in front of their code.
extern const char *const LEGACY_PRELUDE;

// A new record (version 0, default data) whose code is the text of a plain script file, read to
// its end: byte-order mark detected (UTF-8, UTF-16 and UTF-32 in either byte order), UTF-16 and
// UTF-32 decoded, CR LF and CR alone read as line breaks, converted to console characters, at most
// RUMA7_CODE_MAX characters ending in a newline. *left_out (when given) says what of the file the
// code lacks: VEMO_ECODE when the text was cut at the limit (more than line breaks left out), else
// VEMO_ETEXT for NUL characters or the bytes of a last character cut short, which are left out; 0
// when the code holds the whole file. *held (when given) gets TEXT_HELD_GLYPH when its text holds
// characters the console has no glyph for: the record then keeps the text as read
// (ruma7_code_as_read). Null when the file cannot be opened, or holds more than
// TEXT_CART_MAX_BYTES: refused, errno and *refused (when given, and left as it is otherwise) EFBIG.
ruma7_cart *load_ruma7_cart_lua(const char *path, int *left_out = nullptr, int *held = nullptr,
                                int *refused = nullptr);
// The same from the file's bytes (never refused); *held_line (when given) is the first line (from
// 1) whose text the console has no glyph for.
ruma7_cart *ruma7_cart_from_script(std::span<const uint8_t> file, int *left_out = nullptr, int *held = nullptr,
                                   int *held_line = nullptr);
// The byte-order mark a plain script file begins with: its length (skip) and the bytes each of its
// units takes (1 for UTF-8 and for a file with no mark, 2 for UTF-16, 4 for UTF-32).
struct ruma7_script_encoding {
    int skip;
    int unit;
};
ruma7_script_encoding ruma7_script_encoding_of(std::span<const uint8_t> bytes);

// The most bytes of a source file that go into the hex text.
constexpr int LEGACY_HEX_SOURCE_MAX = 0x100000;

// Writes "[cart]", the source file's bytes as lower-case hex pairs and "[/cart]" to target.
// 0 done; 1 when the source cannot be read; 2 when the target cannot be created or written whole.
int convert_binary_file_to_hex(const char *source, const char *target);
// The reverse: skips the 6-character "[cart]" marker, then writes one byte per hex pair until a
// '[' or the end of the text (an odd last digit is dropped). 1 when the file cannot be created or
// written whole.
int convert_hex_to_binary_file(const char *text, const char *path);
