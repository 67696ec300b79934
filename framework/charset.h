// The console character set (one byte per character) to and from UTF-8.
//
// Inside the console every character is one byte: 32-126 are ASCII, the other codes are glyphs
// of the console font. Outside (text carts, .lua files, printh, the clipboard) text is UTF-8.
// Both directions take zero-terminated strings and never fail: UTF-8 that the tables do not
// know passes through byte by byte.
//
// keep_capitals decides how 'A'-'Z' (65-90) travel. Set: as the ASCII capitals. Clear: they are
// written as U+1D622..U+1D63B (sans-serif italic small letters) and incoming ASCII capitals are
// read as lower case.
#pragma once

#include <cstddef>

// Longest UTF-8 form of one console character (code 142: U+1F17E U+FE0F).
constexpr size_t CHARSET_MAX_ESCAPED_LENGTH = 7;

// Console characters to UTF-8. dst must hold 7 bytes per source character plus one; with dst
// null the result is a new block of 7 * length + 1 bytes from vemo_malloc (release it with
// vemo_free), or null when a block that large cannot be had. Returns the output string.
char *convert_glyphs_to_escaped_ex(const char *src, char *dst, int keep_capitals);
char *convert_glyphs_to_escaped(const char *src, char *dst);

// UTF-8 (or any bytes) to console characters. The output is never longer than the input: dst
// must hold length + 1 bytes; with dst null the result is a new block of length + 1 bytes.
char *convert_escaped_to_glyphs_ex(const char *src, char *dst, int keep_capitals);
char *convert_escaped_to_glyphs(const char *src, char *dst);

// Bounded forms for callers with a fixed buffer of dst_size bytes. The output stops before the
// first character whose converted form would not fit with the terminating zero, so it never
// ends in a partial UTF-8 sequence. Writes nothing when dst_size is 0. Returns the output
// length without the terminator.
size_t convert_glyphs_to_escaped_n(const char *src, char *dst, size_t dst_size, int keep_capitals);
size_t convert_escaped_to_glyphs_n(const char *src, char *dst, size_t dst_size, int keep_capitals);

// True when the UTF-8 text (length bytes, no NUL) comes back byte for byte from console characters
// and back again: every character of it has a glyph, and its bytes are the form the writer gives.
bool charset_gives_back(const char *text, size_t length);
