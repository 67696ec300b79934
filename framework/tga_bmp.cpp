// TGA and BMP picture files: the uncompressed subsets the framework writes and accepts.
#include "framework/tga_bmp.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "framework/file.h"
#include "framework/log.h"

vemo_rgb_palette tga_palette_0;

vemo_rgb_palette *get_tga_palette() { return &tga_palette_0; }

namespace {

// A pipe or other stream without a size is read into memory up to this many bytes, so that the
// size checks have an end to compare with.
constexpr int64_t STREAM_LIMIT = 268435456;
constexpr int BMP_HEADERS = 54;
constexpr int BMP_RESOLUTION = 2834; // pixels per metre (72 per inch)
constexpr int BMP_IMAGE_SIZE_FIELD = 48;

// Little-endian reads that remember whether every byte was there.
struct reader {
    vemo_file *h;
    bool ok = true;

    bool bytes(void *dst, int n) {
        if (n > 0 && vemo_fread(dst, 1, n, h) != n) ok = false;
        return ok;
    }
    uint32_t u8() {
        uint8_t b = 0;
        bytes(&b, 1);
        return b;
    }
    uint32_t u16() {
        uint8_t b[2] = {};
        bytes(b, 2);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8;
    }
    uint32_t u32() {
        uint8_t b[4] = {};
        bytes(b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    void skip(int64_t n) {
        uint8_t scratch[256];
        while (ok && n > 0) {
            const int part = n < int64_t(sizeof scratch) ? int(n) : int(sizeof scratch);
            bytes(scratch, part);
            n -= part;
        }
    }
};

// Bytes between the handle's position and its end.
int64_t bytes_left(vemo_file *h) {
    if (h->kind == VEMO_FILE_MEMORY) return h->pos < h->size ? int64_t(h->size) - h->pos : 0;
    if (h->kind != VEMO_FILE_HOST || !h->stream) return 0;
    const off_t here = ftello(h->stream);
    if (here < 0 || fseeko(h->stream, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(h->stream);
    if (fseeko(h->stream, here, SEEK_SET) != 0 || end < here) return 0;
    return int64_t(end - here);
}

// The file at path (host, else virtual disk) at its start, or null after logging "not found".
vemo_file *open_for_reading(const char *what, const char *path) {
    vemo_debugf("%s %s ", what, path ? path : "");
    vemo_file *h = path ? vemo_fopen(path, "rb") : nullptr;
    if (!h) {
        vemo_debug("not found\n");
        return nullptr;
    }
    vemo_fseek(h, 0, SEEK_SET); // a virtual-disk file read before starts again
    vemo_fbuffer_stream(h, STREAM_LIMIT);
    return h;
}

vemo_bitmap *finish_reading(vemo_file *h, vemo_bitmap *b) {
    vemo_fclose(h); // a virtual-disk file stays open
    vemo_debug(b ? "ok\n" : "failed\n");
    return b;
}

vemo_bitmap *read_tga(vemo_file *h) {
    reader r{h};
    const uint32_t id_length = r.u8(), map_type = r.u8(), type = r.u8();
    vemo_debugf("[%d %d]", int(type), int(map_type));
    if (!r.ok || (type != 1 && type != 2)) return nullptr;
    r.u16(); // first colour map entry
    const uint32_t map_length = r.u16(), entry_size = r.u8();
    r.u16(); // x origin
    r.u16(); // y origin
    const int width = int(r.u16()), height = int(r.u16());
    const uint32_t depth = r.u8(), descriptor = r.u8();
    r.skip(id_length);
    if (!r.ok || (depth != 8 && depth != 32)) return nullptr;

    // A map of another entry size is not read: the pixels are then taken from where it starts.
    if (entry_size == 24)
        for (uint32_t k = 0; k < map_length && r.ok; k++) {
            uint8_t bgr[3] = {};
            r.bytes(bgr, 3);
            if (k < 256) {
                tga_palette_0.rgb[k][0] = bgr[2];
                tga_palette_0.rgb[k][1] = bgr[1];
                tga_palette_0.rgb[k][2] = bgr[0];
            }
        }
    const int64_t row_bytes = int64_t(width) * (depth / 8);
    if (!r.ok || (height > 0 && row_bytes > bytes_left(h) / height)) return nullptr;

    vemo_bitmap_ptr b(vemo_create_bitmap(width, height, int(depth)));
    if (!b) return nullptr;
    const bool top_first = (descriptor & 0x20) != 0;
    for (int i = 0; i < height && r.ok; i++) {
        const int y = top_first ? i : height - 1 - i;
        uint8_t *row = vemo_row8(b.get(), y);
        r.bytes(row, int(row_bytes));
        if (depth == 32) // little-endian words: blue, green, red, alpha
            for (int x = 0; x < width; x++) {
                const uint8_t *p = row + 4 * x;
                vemo_row32(b.get(), y)[x] =
                    uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            }
    }
    return r.ok ? b.release() : nullptr;
}

vemo_bitmap *read_bmp(vemo_file *h) {
    reader r{h};
    uint8_t signature[2] = {};
    r.bytes(signature, 2);
    if (!r.ok || signature[0] != 'B' || signature[1] != 'M') return nullptr;
    r.skip(16); // file size, reserved, pixel offset, information header size
    const int32_t width = int32_t(r.u32()), height = int32_t(r.u32());
    r.u16(); // planes
    const uint32_t bits = r.u16();
    if (!r.ok || bits != 24) return nullptr;
    const uint32_t compression = r.u32();
    if (!r.ok || compression != 0) return nullptr;
    r.skip(12); // image size, resolutions
    if (r.u32() == 0) r.u32(); // colours used; important colours only when that is 0
    if (!r.ok || width <= 0 || height <= 0) return nullptr;

    const int64_t row_bytes = (int64_t(width) * 3 + 3) & ~int64_t(3);
    if (row_bytes > INT32_MAX || row_bytes > bytes_left(h) / height) return nullptr; // the file must hold every row
    vemo_bitmap_ptr b(vemo_create_bitmap(width, height, 32));
    if (!b) return nullptr;
    const int pad = int(row_bytes - int64_t(width) * 3);
    for (int y = height - 1; y >= 0 && r.ok; y--) {
        uint32_t *row = vemo_row32(b.get(), y);
        // The row's bytes go to its end first, then spread forward into words, which never
        // overtakes the bytes still to be read (4 x bytes ahead of 3 x).
        uint8_t *raw = reinterpret_cast<uint8_t *>(row) + width;
        r.bytes(raw, width * 3);
        for (int x = 0; x < width; x++) {
            const uint8_t *p = raw + 3 * x;
            row[x] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        }
        r.skip(pad);
    }
    return r.ok ? b.release() : nullptr;
}

// Little-endian writes to a new host file that remember whether every byte went out.
struct writer {
    vemo_file *h;
    bool ok;

    explicit writer(const char *path) : h(vemo_fopen(path, "wb")), ok(h != nullptr) {}
    void bytes(const void *src, int n) {
        if (ok && n > 0 && vemo_fwrite(src, 1, n, h) != n) ok = false;
    }
    void u8(uint32_t v) {
        const uint8_t b = uint8_t(v);
        bytes(&b, 1);
    }
    void u16(uint32_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    // True when every byte reached the file and it closed cleanly.
    bool close() {
        if (!h) return false;
        const bool closed = vemo_fclose(h) == 0;
        h = nullptr;
        return ok && closed;
    }
};

} // namespace

vemo_bitmap *vemo_load_tga(const char *path) {
    vemo_file *h = open_for_reading("vemo_load_tga", path);
    return h ? finish_reading(h, read_tga(h)) : nullptr;
}

vemo_bitmap *vemo_load_bmp(const char *path) {
    vemo_file *h = open_for_reading("vemo_load_bmp", path);
    return h ? finish_reading(h, read_bmp(h)) : nullptr;
}

vemo_bitmap *vemo_load_image(const char *path) {
    vemo_bitmap *b = vemo_load_bmp(path);
    return b ? b : vemo_load_tga(path);
}

int vemo_save_tga(const char *path, const vemo_bitmap *bitmap) {
    vemo_debugf("vemo_save_tga %s\n", path ? path : "");
    if (!path || !bitmap || !bitmap->pixels || (bitmap->bits_per_pixel != 8 && bitmap->bits_per_pixel != 32))
        return 1;
    writer w(path);
    const bool mapped = bitmap->bits_per_pixel == 8;
    w.u8(0);                 // identifier length
    w.u8(mapped ? 1 : 0);    // colour map type
    w.u8(mapped ? 1 : 2);    // image type
    w.u16(0);                // first map entry
    w.u16(mapped ? 256 : 0); // map length
    w.u8(mapped ? 24 : 0);   // map entry size
    w.u16(0);                // x origin
    w.u16(0);                // y origin
    w.u16(uint32_t(bitmap->width));
    w.u16(uint32_t(bitmap->height));
    w.u8(uint32_t(bitmap->bits_per_pixel));
    w.u8(0); // rows from the bottom
    if (mapped) {
        static const vemo_rgb_palette black{};
        const vemo_rgb_palette &p = vemo_palette ? *vemo_palette : black;
        for (const auto &e : p.rgb) {
            const uint8_t bgr[3] = {e[2], e[1], e[0]};
            w.bytes(bgr, 3);
        }
    }
    for (int y = bitmap->height - 1; y >= 0; y--) {
        if (mapped) {
            w.bytes(vemo_row8(bitmap, y), bitmap->width);
            continue;
        }
        const uint32_t *row = vemo_row32(bitmap, y);
        for (int x = 0; x < bitmap->width; x++) w.u32(row[x]);
    }
    if (!w.close()) return 1;
    vemo_debugf("saved %s\n", path);
    return 0;
}

int vemo_save_bmp(const char *path, const vemo_bitmap *bitmap) {
    vemo_debugf("vemo_save_bmp %s\n", path ? path : "");
    if (!path || !bitmap || !bitmap->pixels || bitmap->bits_per_pixel != 32) return 1;
    const int64_t row_bytes = (int64_t(bitmap->width) * 3 + 3) & ~int64_t(3);
    const int64_t file_size = BMP_HEADERS + row_bytes * bitmap->height;
    if (file_size > int64_t(UINT32_MAX)) return 1;
    writer w(path);
    w.bytes("BM", 2);
    w.u32(uint32_t(file_size));
    w.u16(0);
    w.u16(0);
    w.u32(BMP_HEADERS);
    w.u32(40);
    w.u32(uint32_t(bitmap->width));
    w.u32(uint32_t(bitmap->height));
    w.u16(1);  // planes
    w.u16(24); // bits per pixel
    w.u32(0);  // no compression
    w.u32(BMP_IMAGE_SIZE_FIELD);
    w.u32(BMP_RESOLUTION);
    w.u32(BMP_RESOLUTION);
    w.u32(0); // colours used
    w.u32(0); // important colours
    const uint8_t zeros[3] = {};
    const int pad = int(row_bytes - int64_t(bitmap->width) * 3);
    for (int y = bitmap->height - 1; y >= 0; y--) {
        const uint32_t *row = vemo_row32(bitmap, y);
        for (int x = 0; x < bitmap->width; x++) {
            const uint8_t bgr[3] = {uint8_t(row[x]), uint8_t(row[x] >> 8), uint8_t(row[x] >> 16)};
            w.bytes(bgr, 3);
        }
        w.bytes(zeros, pad);
    }
    return w.close() ? 0 : 1;
}
