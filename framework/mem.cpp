// The tracked allocator and memory buffers.
#include "framework/log.h"
#include "framework/mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "framework/config.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/standard_streams.h"

namespace {

// Hands out heap blocks with a small header in front of the pointer the caller sees, and builds
// growable byte buffers on them. New blocks come from new_block; vemo_realloc and release step
// back to the header and check its magic word before changing anything. Buffer writes make room
// through vemo_buffer_grow, which resizes with vemo_realloc. Pointers from here must not go to the
// host's free, which would get an address eight bytes into its block.
uint32_t *header_of(void *p) {
    return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(p) - VEMO_MEM_HEADER);
}

void *body_of(void *host) { return static_cast<uint8_t *>(host) + VEMO_MEM_HEADER; }

// A host block of total bytes with a live header recording `recorded`.
void *new_block(size_t total, uint32_t recorded, bool zero) {
    void *host = zero ? std::calloc(1, total) : std::malloc(total);
    // A failed host allocation ends the program, so callers see null only for sizes refused
    // beforehand.
    if (!host) vemo_fatal_error("out of memory");
    uint32_t *h = static_cast<uint32_t *>(host);
    h[0] = VEMO_MEM_MAGIC;
    h[1] = recorded;
    return body_of(host);
}

// The recorded length, never more than the host block holds past the header (a damaged length
// word must not carry a copy or the poison beyond it).
size_t live_length(uint32_t *h) {
    size_t n = h[1];
#if defined(__GLIBC__)
    // The host counts from the header on, the length word only from the body, hence the
    // subtraction.
    size_t usable = malloc_usable_size(h) - VEMO_MEM_HEADER;
    if (n > usable) n = usable;
#endif
    return n;
}

void report_bad_header(const char *who, const uint32_t *h) {
    vemo_printf_stdout("%s fail %x %x\n", who, h[0], h[1]);
    std::snprintf(vemo_debug_string, sizeof vemo_debug_string, "%s fail %x %x\n", who, h[0], h[1]);
    vemo_debug(vemo_debug_string);
}

} // namespace

void *vemo_malloc(size_t n) {
    // With the slack, the largest accepted request comes to 0x40000000, the other allocators'
    // limit. Zero is accepted here and gives 16 bytes.
    if (n > 0x3FFFFFF0) return nullptr;
    // Sixteen bytes of slack past the request, all zero.
    return new_block(VEMO_MEM_HEADER + n + 16, uint32_t(n + 16), true);
}

void *vemo_calloc(size_t n) {
    if (n == 0 || n > 0x40000000) return nullptr;
    return new_block(VEMO_MEM_HEADER + n, uint32_t(n), true);
}

void *vemo_malloc_(size_t n) {
    if (n == 0 || n > 0x40000000) return nullptr;
    return new_block(VEMO_MEM_HEADER + n, uint32_t(n), false);
}

void *vemo_realloc(void *p, size_t n) {
    if (!p) return vemo_malloc(n);
    uint32_t *h = header_of(p);
    if (h[0] != VEMO_MEM_MAGIC) {
        report_bad_header("vemo_realloc", h);
        return nullptr;
    }
    // The length word is 32 bits wide.
    if (n > 0xFFFFFFFFu - VEMO_MEM_HEADER) vemo_fatal_error("out of memory");
    if (cconfig.deferred_dealloc) {
        // Nothing may go back to the host: copy into a new block and leave the old one alone.
        size_t old = live_length(h);
        void *q = new_block(VEMO_MEM_HEADER + n, uint32_t(n), false);
        // A block from vemo_malloc(100) records 116, so resizing it to 200 copies 116 bytes and
        // leaves the other 84 uncleared.
        std::memcpy(q, p, old < n ? old : n);
        return q;
    }
    void *host = std::realloc(h, VEMO_MEM_HEADER + n);
    if (!host) vemo_fatal_error("out of memory");
    // The host carries the magic word along with the contents; only the length changes. No slack
    // is added.
    static_cast<uint32_t *>(host)[1] = uint32_t(n);
    return body_of(host);
}

namespace {
void release(void *p, bool poison) {
    if (!p || cconfig.deferred_dealloc) return;
    uint32_t *h = header_of(p);
    if (h[0] != VEMO_MEM_MAGIC) {
        report_bad_header("vemo_free", h);
        return;
    }
    if (poison) {
        // Whole words only: a 10-byte block gets two poisoned words and keeps its last two bytes.
        size_t words = live_length(h) / 4;
        uint32_t *w = static_cast<uint32_t *>(p);
        for (size_t i = 0; i < words; i++)
            w[i] = VEMO_MEM_POISON;
    }
    // The markers go in before the free, while the block still belongs to this code.
    h[0] = VEMO_MEM_FREED_MAGIC;
    h[1] = VEMO_MEM_FREED_LENGTH;
    std::free(h);
}
} // namespace

void vemo_free(void *p) { release(p, true); }

#ifdef RUMA7_ASSERTS
void vemo_release(void *p) { release(p, true); }
#else
void vemo_release(void *p) { release(p, false); }
#endif

void *vemo_memset(void *p, int c, size_t n) { return std::memset(p, c, n); }

// Memory buffers

vemo_file *vemo_create_buffer(int capacity) {
    // Capacity must stay above zero, since zero marks a fixed handle that cannot grow.
    if (capacity < 4) capacity = 4;
    if (capacity > 0x40000000) return nullptr;
    auto *f = static_cast<vemo_file *>(vemo_malloc(sizeof(vemo_file)));
    f->kind = VEMO_FILE_MEMORY;
    f->capacity = capacity;
    f->data = static_cast<uint8_t *>(vemo_calloc(size_t(capacity)));
    return f;
}

bool vemo_buffer_grow(vemo_file *buf, int64_t need) {
    if (buf->capacity >= need) return true;
    if (need > VEMO_BUFFER_MAX_NEED) return false;
    int old = buf->capacity;
    // Doubles the need, not the old capacity: needing 101 gives 202. The largest permitted need
    // gives 0x7FFFFFFE, which still fits an int.
    int cap = int(need * 2);
    if (buf->data)
        buf->data = static_cast<uint8_t *>(vemo_realloc(buf->data, size_t(cap)));
    else
        buf->data = static_cast<uint8_t *>(vemo_malloc(size_t(cap)));
    // Still reachable: vemo_realloc returns null for a bad header, and vemo_malloc for too large a
    // size.
    if (!buf->data) vemo_fatal_error("out of memory");
    // vemo_realloc does not clear what it adds. Growth may also move the block, so earlier
    // pointers into data go stale.
    std::memset(buf->data + old, 0, size_t(cap - old));
    buf->capacity = cap;
    return true;
}

// need is the total capacity wanted, not an addition; size and pos stay as they are.
int vemo_allocate_buffer_size(vemo_file *buf, int need) {
    if (!buf || buf->kind != VEMO_FILE_MEMORY || buf->capacity <= 0) return 0;
    // Callers write straight into data afterwards, so a size that cannot be had is fatal.
    if (!vemo_buffer_grow(buf, need)) vemo_fatal_error("out of memory");
    return 0;
}

// Storage and old bytes stay, ready to be overwritten.
void vemo_clear_buffer(vemo_file *buf) {
    if (!buf) return;
    buf->size = 0;
    buf->pos = 0;
}

void vemo_destroy_buffer(vemo_file *buf) { vemo_fclose(buf); }

uint8_t *cbuffer_add_data(vemo_file *buf, const void *bytes, int n) {
    if (!buf || buf->kind != VEMO_FILE_MEMORY) return nullptr;
    int at = buf->pos;
    if (vemo_fwrite(bytes, 1, n, buf) != n && n > 0) return nullptr;
    // Computed from the saved offset after the write, because growing may have moved data.
    return buf->data + at;
}

uint8_t *cbuffer_add_uint8(vemo_file *buf, uint8_t byte) {
    if (!buf || buf->kind != VEMO_FILE_MEMORY) return nullptr;
    if (buf->capacity > 0) {
        if (!vemo_buffer_grow(buf, int64_t(buf->pos) + 1)) return nullptr;
    } else if (buf->pos >= buf->size) {
        return nullptr; // a fixed handle never grows
    }
    uint8_t *at = buf->data + buf->pos;
    *at = byte;
    buf->pos++;
    // Overwriting inside the contents keeps the size: with size 10, a byte at 3 leaves 10, one at
    // 10 makes it 11.
    if (buf->size < buf->pos) buf->size = buf->pos;
    return at;
}

char *cbuffer_add_string(vemo_file *buf, const char *s) {
    // The terminator is stored too: "abc" adds four bytes.
    return reinterpret_cast<char *>(cbuffer_add_data(buf, s, int(std::strlen(s) + 1)));
}

unsigned cbuffer_get_uint8(vemo_file *buf) {
    // The end reads as 0, just like a stored zero byte; only pos against size tells them apart.
    if (!buf || buf->kind != VEMO_FILE_MEMORY || buf->pos < 0 || buf->pos >= buf->size) return 0;
    return buf->data[buf->pos++];
}
