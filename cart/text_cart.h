// The text cart form (".rk"): a cart record as lines of text, section by section. It is also
// the form in which embedded carts sit on the virtual disk.
//
//   ruma-7 cartridge // <web address>
//   version 43
//   __lua__          code, UTF-8 with the console's glyphs escaped
//   __gfx__          sprite-sheet rows, one hex digit per pixel
//   __label__        label rows, '0'-'f' for 0-15, 'g'-'v' for 128-143, then an empty line
//   __gff__          sprite flags, two lines of 128 two-digit values
//   __map__          map rows 0-31, two hex digits per cell
//   __sfx__          one line per sound effect
//   __music__        one line per pattern ("ff aabbccdd"), then an empty line
//   __change_mask__  one line of 2144 two-digit bytes
//   __meta:<name>    free text, as many as the record holds
//
// Writers leave out a section that holds only default data. The reader bounds what a file can
// make it hold: lines, meta sections and the whole file have caps (below).
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/file.h"

struct ruma7_cart;
struct vemo_file;

// The format version this code writes; a file of a later version is refused unless the
// accept-future setting is on.
constexpr int RUMA7_CART_VERSION = 43;

// Why the reader refused a text cart, as the reason said for it (framework/file.h): every code but
// CART_LOAD_OK is a refusal. 0 for a success and for an unreadable or headerless file, which the
// reader does not know as a text cart.
enum : int32_t {
    CART_LOAD_OK = 0,
    CART_LOAD_FUTURE_VERSION = VEMO_ELATER, // version above RUMA7_CART_VERSION
    CART_LOAD_CODE_TOO_LONG = VEMO_ECODE,   // the code section holds more than RUMA7_CODE_MAX characters
    CART_LOAD_TOO_LARGE = EFBIG,            // a text cart longer than TEXT_CART_MAX_BYTES
};

// Results of the writers.
enum : int {
    CART_SAVE_OK = 0,
    CART_SAVE_CANNOT_OPEN = 1,  // the path cannot be created; nothing written
    CART_SAVE_WRITE_FAILED = 2, // a write or the final flush failed (disk full, I/O error)
    CART_SAVE_NOT_CARRIED = 3,  // the record holds something the form cannot give back; nothing written
};

// Longest line the reader takes as one; the rest of a longer line reads as the next line. Long
// enough for the longest code line the writer can produce (every character escaped to 7 bytes).
constexpr int TEXT_CART_LINE_MAX = 0x70000;
// A meta section keeps whole lines while its buffer (header, zero, content) stays below this.
constexpr int TEXT_CART_META_BYTES = 0x40000;
// Meta sections kept by the reader; further ones are skipped with their content.
constexpr int TEXT_CART_META_MAX = 16;
// Bytes the reader takes from one file; a longer file is refused (CART_LOAD_TOO_LARGE).
constexpr int64_t TEXT_CART_MAX_BYTES = 0x800000;

// What a file holds other than as its record gives it back (bits): lines of text with characters
// the console has no glyph for (or bytes its conversion does not give back), data rows with other
// characters than their digits, non-blank lines the form gives no place (before the first section,
// past a section's rows, after the end line, beside a section's name), and, said at load only, no
// version line. TEXT_HELD_WRITTEN are those a writer cannot give back from the record.
enum : int {
    TEXT_HELD_GLYPH = 1,
    TEXT_HELD_DIGITS = 2,
    TEXT_HELD_PLACE = 4,
    TEXT_HELD_NO_VERSION = 8,
    TEXT_HELD_WRITTEN = TEXT_HELD_GLYPH | TEXT_HELD_DIGITS | TEXT_HELD_PLACE,
};
// The first reason (VEMO_EGLYPH, VEMO_EDIGITS, VEMO_EPLACE, VEMO_ENOVERSION) of the bits; 0 for none.
int text_held_reason(int held);
// The reasons of the bits in words, joined by "; ".
std::string text_held_words(int held);

// Reads the text form from the file's current position into a new record that the caller owns;
// null when the file is unreadable, lacks the header, or fails as *error says (one of the
// CART_LOAD_ codes; error may be null). The header marker stands at the start of the first line
// (after a UTF-8 byte-order mark, if any); with headerless set, a first line without it is taken
// as content of a version-43 cart. A second line that is no "version N" line is read as any other
// line, and the cart is of version 0 (TEXT_HELD_NO_VERSION). *left_out (when given) says what a
// record read lacks of the file: VEMO_EMETA for meta data left out (sections past
// TEXT_CART_META_MAX, or lines past a section's byte limit), else VEMO_ETEXT for NUL bytes left out
// of a line the record keeps or that shapes it (the version line, a section header, the end line,
// content taken); 0 for none. Lines the form gives no place (outside any section, past a section's
// rows, after the end line) are not part of the cart. held (when given) gets the TEXT_HELD_ bits
// of the file, held_line the number (from 1) of its first line holding what a writer cannot give
// back (0: none). A data row holds other characters than its digits when its bytes are not the
// row the writer gives for the values read (digit case aside; a short row is the beginning of
// one). A cart whose code holds text the console has no glyph for keeps its lines as read
// (ruma7_code_as_read).
ruma7_cart *text_cart_read(vemo_file *file, int headerless, int32_t *error, int *left_out = nullptr,
                           int *held = nullptr, int *held_line = nullptr);
// text_cart_read without the error.
ruma7_cart *vemo_load_ruma7_cart_from_file(vemo_file *file, int headerless);
// Opens the path for reading (host file, else virtual disk), reads it, closes it; *error and
// *left_out as text_cart_read sets them (CART_LOAD_OK when the path cannot be opened).
ruma7_cart *vemo_load_ruma7_cart(const char *path, int32_t *error = nullptr, int *left_out = nullptr,
                                 int *held = nullptr);

// 0 when the text form carries the record so that reading gives it back: code within
// RUMA7_CODE_MAX, no carriage return in it, no code line that reads as a section header or the
// end line; at most TEXT_CART_META_MAX meta sections, each one a header line beginning
// "__meta:" and content lines that the reader keeps whole. Else CART_SAVE_NOT_CARRIED.
int text_cart_check(const ruma7_cart *cart);
// Writes the text form to an open file (with no_header set, without the two header lines).
// A CART_SAVE_ code; a host file is flushed, so that a full disk shows here.
int vemo_save_ruma7_cart_to_file(const ruma7_cart *cart, vemo_file *file, int no_header);
// Checks the record, then opens the path with "wb", writes and closes it. A CART_SAVE_ code;
// CART_SAVE_NOT_CARRIED with errno VEMO_EFORM.
int vemo_save_ruma7_cart(const ruma7_cart *cart, const char *path);

// Writes cart over the text cart file whose bytes are raw: out gets the bytes to write. The file's
// lines are given back byte for byte, line breaks included, but those the record changed: each row
// whose values changed is written anew where it stood (its last line, for a row given twice), rows
// the file lacks after its section's rows or in a new section before the meta data or the end line,
// the code and the meta data anew where they first stood when they changed. A line written anew
// ends as the line it replaces (the k-th line of new code or meta data as the k-th line of the
// file's), a line with none to replace as the line before it; but an empty line ending in LF after
// a line ending in a bare CR ends in CR LF, as the two would read as one line break. A last line
// without a break keeps none while nothing follows it. The file keeps its version where what is
// written anew reads back under it (taken through load_steps) as the record; where it does not
// (sound or music that an earlier version's load steps change, sprite flags above 15 up to version
// 2), it is written as the current version: the version line, and every row that reads otherwise
// under it, written anew. Code the load steps add to a file of its version (the helpers of the
// earliest carts) is no part of the file: a write is refused (VEMO_EADDED, *line the first code
// line, else the __lua__ line) that would write the code anew while they add some, or make such a
// file the current version. Either way the result is taken only when it reads as the record and
// every line not written anew stands in it where it was put, in order, byte for byte with its break
// and as a line of its own. The file is read once (and once more for its rows as the current
// version reads them, only when the version must change), the result once. 0 when done (out == raw
// when nothing changed); else the reason nothing may be written, and *line (when given) the file's
// line (from 1) it concerns: a line written anew would lose what its values do not give back
// (VEMO_EGLYPH, VEMO_EDIGITS, VEMO_EPLACE), a line would not be given back (VEMO_EKEPT), the load
// steps add code (VEMO_EADDED), the form cannot carry the record (VEMO_EFORM, line 0), what would be
// written does not read back as the record (VEMO_EREREAD, line 0), raw is no text cart this reader
// takes (VEMO_ENOTCART) or is read in part (its left-out reason).
int text_cart_write_back(const ruma7_cart *cart, std::string_view raw, void (*load_steps)(ruma7_cart *),
                         std::string *out, int *line = nullptr);
// Set by tests only: told the bytes a write-back would write, and where it put each part of the
// file it gave back (-1: none), before they are checked.
extern void (*text_cart_write_back_hook)(std::string *bytes, std::vector<int64_t> *placed);
// Writes cart as a text cart over a plain script whose UTF-8 text (byte-order mark left out) is
// script; was is the record read from it. The code's lines are the script's lines byte for byte
// (its empty last lines aside), unless the code changed; every line takes the script's line
// break. 0 when done, out the bytes; else the reason (*line the script's line): a line the code
// does not give back (VEMO_EKEPT; helpers the load puts before an early script's code make the
// first such line), text the console has no glyph for in code that changed
// (VEMO_EGLYPH), a record the form cannot carry (VEMO_EFORM).
int text_cart_write_over_script(const ruma7_cart *cart, const ruma7_cart *was, std::string_view script,
                                std::string *out, int *line = nullptr);

// Appends a meta section: header (a line beginning "__meta:") and content bytes. 0 when done,
// 1 when the record already holds TEXT_CART_META_MAX of them or the header is not one.
int ruma7_cart_add_meta(ruma7_cart *cart, const char *header, const char *content, int length);
// The header line and the content (length in *length) of meta section i; null past the end.
const char *ruma7_cart_meta_header(const ruma7_cart *cart, int i);
const char *ruma7_cart_meta_content(const ruma7_cart *cart, int i, int *length);

// Digits of the form: '0'-'9', 'a'-'f' to 0-15, anything else 0.
int hexchar2int(int c);
// Label digits: 0-15 as '0'-'f' and, with bit 7 set, as 'g'-'v'; other bits are dropped.
int int2base32char(int v);
// '0'-'9', 'a'-'f', 'A'-'F' to 0-15; 'g'-'v', 'G'-'V' to 128-143; anything else 0.
int base32char2int(int c);

// A guess at the format version a cart's code was written for, from features of its text: 9
// when "[[" stands at the start or not right after a '-' (a long string), else 10 when "printh"
// is followed by anything but blanks and newlines before its "(" or a "printh(" call has a ','
// at bracket depth 1 (double quotes are passed over), else 8; 8 for a null record or code.
int vemo_determine_cart_version(const ruma7_cart *cart);
