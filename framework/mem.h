// The tracked allocator, memory buffers and the small string helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct vemo_file;

// Every tracked block is preceded by two 32-bit words: the magic word while the block is
// live and the recorded length in bytes. A release overwrites both with these markers.
constexpr uint32_t VEMO_MEM_MAGIC = 0x4E21B10C;
constexpr uint32_t VEMO_MEM_FREED_MAGIC = 0x00ABBA00;
constexpr uint32_t VEMO_MEM_FREED_LENGTH = 0x00CDDC00;
constexpr uint32_t VEMO_MEM_POISON = 0xDEADBEEF;
constexpr size_t VEMO_MEM_HEADER = 8;

// n + 16 zeroed bytes (the header records n + 16); null above 0x3FFFFFF0.
void *vemo_malloc(size_t n);
// Exactly n zeroed bytes; null for 0 or above 0x40000000.
void *vemo_calloc(size_t n);
// Resizes a tracked block (null: as vemo_malloc). A block whose header lacks the magic word
// is refused: logged like vemo_free and null returned, the block left as it was.
void *vemo_realloc(void *p, size_t n);
// Checked, poisoning release; null is ignored. Does nothing while cconfig.deferred_dealloc is set.
void vemo_free(void *p);
// vemo_free that poisons the bytes only in assertion builds (RUMA7_ASSERTS): for hot paths whose
// blocks are many and short-lived.
void vemo_release(void *p);
// Exactly n bytes, not cleared; null for 0 or above 0x40000000.
void *vemo_malloc_(size_t n);
void *vemo_memset(void *p, int c, size_t n);

// Memory buffers: growable memory-kind vemo_file handles. A write past the capacity grows the
// block to twice the size needed, the new bytes zeroed.
vemo_file *vemo_create_buffer(int capacity);
int vemo_allocate_buffer_size(vemo_file *buf, int need);
void vemo_clear_buffer(vemo_file *buf);
void vemo_destroy_buffer(vemo_file *buf);
uint8_t *cbuffer_add_data(vemo_file *buf, const void *bytes, int n);
uint8_t *cbuffer_add_uint8(vemo_file *buf, uint8_t byte);
char *cbuffer_add_string(vemo_file *buf, const char *s);
unsigned cbuffer_get_uint8(vemo_file *buf);

// Largest size a memory buffer may be grown to hold (its capacity then becomes twice that).
constexpr int VEMO_BUFFER_MAX_NEED = 0x3FFFFFFF;

// Strings.
// Whether text begins with prefix (an empty prefix always matches).
constexpr bool vemo_begins_with(const char *text, const char *prefix) {
    for (; *prefix; text++, prefix++)
        if (*text != *prefix) return false;
    return true;
}
char *vemo_strcpy(char *dst, const char *src);
char *vemo_strncpy(char *dst, const char *src, size_t n);
char *vemo_lowercase(char *s);
char *vemo_strcasestr(const char *haystack, const char *needle);
// A copy of text without leading codes 1-32 and trailing codes 0-32, in one shared buffer that
// the next call replaces.
char *vemo_trim(const char *text);
// Copies text (null: empty) into out, truncated to size - 1 bytes and always terminated.
void vemo_copy_text(char *out, size_t size, const char *text);
// text as a terminal or a log line shows it safely: control characters written as escapes ("\n",
// "\t", "\x01"), the C0 codes, DEL, the C1 codes U+0080-U+009F (each of their UTF-8 bytes) and
// bytes 0x80-0x9F that are no part of a valid UTF-8 character; with keep_line_ends a line feed
// and a tab stay as they are. Any other byte, valid UTF-8 or not, is kept.
std::string vemo_escape_controls(std::string_view text, bool keep_line_ends = false);
