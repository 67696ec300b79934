// Length-prefixed LZ4 blocks: an int32 byte count, then one raw LZ4 block.
#include <lz4.h>
#include <lz4hc.h>

#include <vector>

#include "framework/file.h"

int vemo_fwrite_lz4(const void *src, int length, vemo_file *h) {
    if (!h || length < 0 || length > LZ4_MAX_INPUT_SIZE || (!src && length > 0)) return -1;
    int bound = LZ4_COMPRESSBOUND(length);
    char *work = static_cast<char *>(vemo_malloc(size_t(bound)));
    if (!work) return -1;
    // The compressor's state (a quarter of a megabyte) is made once for each thread: made afresh for
    // each block, mapping and touching it costs more than compressing a resource file's small items.
    static thread_local std::vector<char> state(static_cast<size_t>(LZ4_sizeofStateHC()));
    int n = LZ4_compress_HC_extStateHC(state.data(), static_cast<const char *>(src), work, length, bound,
                                       LZ4HC_CLEVEL_DEFAULT);
    if (n > 0) {
        vemo_fwrite_int32(n, h);
        vemo_fwrite(work, 1, n, h);
    }
    vemo_free(work);
    return n > 0 ? n : -1;
}

int vemo_fread_lz4(void *dst, int capacity, vemo_file *h) {
    if (!h) return -1;
    int32_t len = vemo_fread_int32(h);
    if (len < 0) return -1;
    if (capacity < 0 || !dst) capacity = 0;
    char *out = static_cast<char *>(dst);

    if (h->kind == VEMO_FILE_MEMORY) {
        // Decode in place from the bytes that remain, taking at most len of them.
        int64_t left = int64_t(h->size) - h->pos;
        if (left < 0 || !h->data) left = 0;
        int take = int(len < left ? len : left);
        const char *src = take > 0 ? reinterpret_cast<const char *>(h->data + h->pos) : "";
        int result = LZ4_decompress_safe(src, out, take, capacity);
        h->pos += take;
        return result;
    }
    if (h->kind != VEMO_FILE_HOST || !h->stream) return -1;

    // A host stream may hold fewer bytes than the prefix claims: grow the temporary block only
    // as data arrives, so a hostile prefix cannot make it large.
    std::vector<char> block;
    int64_t got = 0;
    while (got < len) {
        int64_t part = len - got < 65536 ? len - got : 65536;
        block.resize(size_t(got + part));
        int n = vemo_fread(block.data() + got, 1, int(part), h);
        got += n;
        if (n < part) break;
    }
    return LZ4_decompress_safe(got > 0 ? block.data() : "", out, int(got), capacity);
}
