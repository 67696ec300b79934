// XM files: the loader, which checks every count and length against the bytes the file holds,
// and the writer, which packs patterns and delta-encodes 16-bit samples.
#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/xm.h"

#include "framework/file.h"
#include "framework/log.h"
#include "framework/mem.h"

namespace {

// Bounds-checked little-endian reads over the file's bytes; reads past the end give zeros.
struct xm_reader {
    const uint8_t *p;
    size_t size, pos = 0;
    // pos may run past size, because reads and skips advance it regardless; this test keeps the
    // subtraction from wrapping round.
    size_t left() const { return pos < size ? size - pos : 0; }
    uint8_t u8() { return pos < size ? p[pos++] : (pos++, 0); }
    uint16_t u16() {
        // The low byte is read in its own statement because the order of two calls within one
        // expression is not fixed.
        const uint16_t lo = u8();
        return uint16_t(lo | u8() << 8);
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | uint32_t(u16()) << 16;
    }
    void bytes(void *dst, size_t n) {
        auto *d = static_cast<uint8_t *>(dst);
        for (size_t i = 0; i < n; i++)
            d[i] = u8();
    }
    void skip(size_t n) { pos += n; }
};

// The four bytes of header length, the packing type, the row count and the packed size: 4 + 1 + 2
// + 2.
constexpr size_t PATTERN_HEADER = 9;
constexpr size_t INSTRUMENT_HEADER_MIN = 29; // size, name, type, sample count
// The 29 bytes above plus the 234 that read_instrument takes when there are samples: 4 + 96 + 48 +
// 48 + 14 + 2 + 22.
constexpr size_t INSTRUMENT_HEADER = 263;
constexpr size_t SAMPLE_HEADER = 40;
// Counts its own four bytes, eight 16-bit fields and the 256 orders.
constexpr uint16_t MODULE_HEADER_SIZE = 276;

// Takes over the half-built module and frees it, returning null so that parse can refuse in one
// statement.
xm_module *refuse(xm_module *m, const char *why) {
    vemo_debugf("vemo_load_xm: %s\n", why);
    vemo_destroy_xm(m);
    return nullptr;
}

// Unpacks size bytes of cells into the pattern's first rows.
void unpack_pattern(xm_reader &r, size_t size, int32_t file_rows, int32_t channels, xm_pattern &pat) {
    // The caller has checked that size bytes remain, so end lies within the file.
    const size_t end = r.pos + size;
    for (int32_t row = 0; row < file_rows && r.pos < end; row++)
        for (int32_t ch = 0; ch < channels && r.pos < end; ch++) {
            uint8_t f[5] = {};
            const uint8_t first = r.u8();
            // With the top bit set, the low five bits say which fields follow: 0x83 0x31 0x01 is
            // note 0x31 with instrument 1 and zeros elsewhere. Without it, the byte is the note
            // itself and four more fields follow.
            if (first & 0x80) {
                for (int k = 0; k < 5; k++)
                    if (first >> k & 1) f[k] = r.pos < end ? r.u8() : 0;
            } else {
                f[0] = first;
                for (int k = 1; k < 5; k++)
                    f[k] = r.pos < end ? r.u8() : 0;
            }
            // Rows past the 64th are decoded but dropped, since the cell array has no room for
            // them.
            if (row < XM_ROWS) pat.cells[ch][row] = {f[0], f[1], f[2], f[3], f[4]};
        }
    // The next pattern begins after the stated size, however many bytes the cells used.
    r.pos = end;
}

// Reads one instrument and leaves the reader at the next one. False means a count or length
// exceeds the file, or no memory; true with ins.data still null means an empty instrument, which
// parse completes.
bool read_instrument(xm_reader &r, xm_instrument &ins) {
    const size_t start = r.pos;
    if (r.left() < INSTRUMENT_HEADER_MIN) return false;
    const uint32_t header_size = r.u32();
    r.bytes(ins.name, sizeof ins.name);
    r.u8(); // type
    const uint32_t samples = r.u16();
    if (samples > 0) {
        // The remaining fixed part is checked once here, so the reads below need no tests of their
        // own.
        if (r.left() < INSTRUMENT_HEADER - INSTRUMENT_HEADER_MIN) return false;
        r.u32();   // sample header size
        r.skip(96); // note-to-sample map
        for (auto &pt : ins.vol_env) {
            pt[0] = r.u16();
            pt[1] = r.u16();
        }
        for (auto &pt : ins.pan_env) {
            pt[0] = r.u16();
            pt[1] = r.u16();
        }
        ins.vol_points = r.u8();
        ins.pan_points = r.u8();
        ins.vol_sustain = r.u8();
        ins.vol_loop_start = r.u8();
        ins.vol_loop_end = r.u8();
        ins.pan_sustain = r.u8();
        ins.pan_loop_start = r.u8();
        ins.pan_loop_end = r.u8();
        ins.vol_type = r.u8();
        ins.pan_type = r.u8();
        ins.vib_type = r.u8();
        ins.vib_sweep = r.u8();
        ins.vib_depth = r.u8();
        ins.vib_rate = r.u8();
        ins.fadeout = r.u16();
        r.skip(22);
    }
    // The header size tells where the sample headers begin (empty instruments are often shorter
    // or longer than the full header).
    if (header_size > r.pos - start) {
        if (header_size - (r.pos - start) > r.left()) return false;
        r.pos = start + header_size;
    }
    if (samples == 0) return true;
    // Checked before the vector is sized, so a large count in a short file allocates nothing.
    if (size_t(samples) * SAMPLE_HEADER > r.left()) return false;
    // All sample headers come first, then the data of each; only the last sample is kept.
    struct head {
        uint32_t length, loop_start, loop_length;
        uint8_t volume, finetune, type, panning, relative_note;
        char name[22];
    };
    std::vector<head> heads(samples);
    // 64 bits hold the sum of up to 65535 lengths of 32 bits each, which could wrap a 32-bit total
    // and slip past the check below.
    uint64_t data_bytes = 0;
    for (head &h : heads) {
        h.length = r.u32();
        h.loop_start = r.u32();
        h.loop_length = r.u32();
        h.volume = r.u8();
        h.finetune = r.u8();
        h.type = r.u8();
        h.panning = r.u8();
        h.relative_note = r.u8();
        r.u8(); // reserved
        r.bytes(h.name, sizeof h.name);
        data_bytes += h.length;
    }
    if (data_bytes > r.left()) return false;
    // Sample data lies in header order, so the earlier samples' bytes are stepped over to reach
    // the last one.
    for (size_t s = 0; s + 1 < heads.size(); s++)
        r.skip(heads[s].length);
    const head &h = heads.back();
    const bool wide = h.type & 0x10;
    // The file gives lengths in bytes, while the record counts samples.
    const uint32_t n = wide ? h.length / 2 : h.length;
    // The extra entry holds the repeated first sample. As the memory starts zeroed, an empty
    // sample still has one valid zero.
    auto *data = static_cast<int16_t *>(vemo_calloc((size_t(n) + 1) * sizeof(int16_t)));
    if (!data) return false;
    if (wide) {
        uint16_t v = 0;
        // Each stored value is the difference from the sample before, summed modulo 65536.
        for (uint32_t i = 0; i < n; i++)
            data[i] = int16_t(v = uint16_t(v + r.u16()));
        // An odd length leaves one byte that belongs to no sample but must be consumed to stay
        // aligned with the next instrument.
        r.skip(h.length & 1);
    } else {
        uint8_t v = 0;
        for (uint32_t i = 0; i < n; i++) {
            v = uint8_t(v + r.u8());
            // The sum wraps in eight bits before it is widened: deltas 100 and 100 give 200, read
            // as -56 and stored as -14336.
            data[i] = int16_t(int8_t(v) * 256);
        }
    }
    data[n] = data[0];
    ins.sample_count = 1;
    ins.length = int32_t(n);
    // The instrument now owns the data, and vemo_destroy_xm frees it.
    ins.data = data;
    uint32_t ls = wide ? h.loop_start / 2 : h.loop_start, ll = wide ? h.loop_length / 2 : h.loop_length;
    // A loop outside the sample is cut to it.
    ls = std::min(ls, n);
    // ls is already at most n, so the subtraction cannot wrap. With n = 100, a loop at 90 of
    // length 30 becomes length 10.
    ll = std::min(ll, n - ls);
    ins.loop_start = int32_t(ls);
    ins.loop_length = int32_t(ll);
    ins.volume = h.volume;
    ins.finetune = int8_t(h.finetune); // bytes from 128 on are byte - 256
    ins.type = h.type | 0x10; // the record holds 16-bit data
    ins.panning = h.panning;
    ins.relative_note = int8_t(h.relative_note);
    ins.bits = 16;
    std::memcpy(ins.sample_name, h.name, sizeof h.name);
    return true;
}

xm_module *parse(const uint8_t *bytes, size_t size) {
    xm_reader r{bytes, size};
    // 60 bytes of signature, names and version, then the 276-byte header, must be present before
    // any of it is read.
    if (size < 336) return nullptr;
    xm_module *m = vemo_create_xm();
    if (!m) return nullptr;
    r.skip(17);
    r.bytes(m->name, sizeof m->name);
    // Skips the marker byte, the tracker's name, the version and the header size.
    r.skip(1 + 20 + 6);
    m->song_length = r.u16();
    m->restart = r.u16();
    m->channels = r.u16();
    m->pattern_count = r.u16();
    m->instrument_count = r.u16();
    m->flags = r.u16();
    m->speed = r.u16();
    m->tempo = r.u16();
    r.bytes(m->orders, sizeof m->orders);
    // Must come before the patterns are unpacked, because the cells are indexed by channel and
    // have room for eight.
    if (m->channels > XM_CHANNELS) return refuse(m, "more than 8 channels");
    // Every pattern needs at least its header, so this bounds the count by the file's size before
    // memory is taken for it.
    if (size_t(m->pattern_count) * PATTERN_HEADER > r.left()) return refuse(m, "patterns past the end");
    // At least one entry is requested, so a module without patterns does not depend on a
    // zero-sized allocation.
    m->patterns = static_cast<xm_pattern *>(vemo_calloc(size_t(m->pattern_count > 0 ? m->pattern_count : 1) * sizeof(xm_pattern)));
    if (!m->patterns) return refuse(m, "no memory");
    for (int32_t p = 0; p < m->pattern_count; p++) {
        if (r.left() < PATTERN_HEADER) return refuse(m, "patterns past the end");
        // This is the low byte of the header length; another value only brings a warning. The skip
        // takes its other three bytes and the packing type.
        if (r.u8() != 9) vemo_debug("** vemo_load_xm warning: pattern reader failure!\n");
        r.skip(4);
        const int32_t rows = r.u16();
        const size_t packed = r.u16();
        if (packed > r.left()) return refuse(m, "pattern data past the end");
        xm_pattern &pat = m->patterns[p];
        pat.rows = std::min(rows, XM_ROWS);
        // The unpacker gets the file's own row count, not the capped one, so it walks the cells as
        // they were packed.
        unpack_pattern(r, packed, rows, m->channels, pat);
    }
    if (size_t(m->instrument_count) * INSTRUMENT_HEADER_MIN > r.left()) return refuse(m, "instruments past the end");
    // File instruments are numbered from 1, so the array has one more entry for the silent
    // instrument 0.
    m->instruments = static_cast<xm_instrument *>(vemo_calloc(size_t(m->instrument_count + 1) * sizeof(xm_instrument)));
    if (!m->instruments) return refuse(m, "no memory");
    xm_instrument &silent = m->instruments[0];
    silent.data = static_cast<int16_t *>(vemo_calloc((XM_SILENT_SAMPLES + 1) * sizeof(int16_t)));
    if (!silent.data) return refuse(m, "no memory");
    silent.length = XM_SILENT_SAMPLES;
    silent.bits = 16;
    silent.type = 0x10;
    for (int32_t i = 1; i <= m->instrument_count; i++) {
        xm_instrument &ins = m->instruments[i];
        if (!read_instrument(r, ins)) return refuse(m, "instrument past the end");
        // Instruments without a sample get one zero sample at length 0, so each entry of a loaded
        // module has data that can be read.
        if (!ins.data) {
            ins.data = static_cast<int16_t *>(vemo_calloc(sizeof(int16_t)));
            if (!ins.data) return refuse(m, "no memory");
            ins.bits = 16;
        }
    }
    m->channels = std::clamp(m->channels, 0, XM_CHANNELS);
    return m;
}

// Appends little-endian values.
struct xm_writer {
    std::vector<uint8_t> out;
    // Keeps only the low eight bits, so signed fields such as finetune are written as their two's
    // complement byte.
    void u8(uint32_t v) { out.push_back(uint8_t(v)); }
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v);
        u16(v >> 16);
    }
    void bytes(const void *src, size_t n) {
        const auto *s = static_cast<const uint8_t *>(src);
        out.insert(out.end(), s, s + n);
    }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
};

// A cell with all five fields is stored whole; any other with a mask byte and its fields.
void pack_pattern(xm_writer &w, const xm_pattern &pat, int32_t channels) {
    const int32_t rows = std::clamp(pat.rows, 0, XM_ROWS);
    // The cells are packed into a buffer of their own because their size has to stand in the
    // header before them.
    xm_writer packed;
    for (int32_t row = 0; row < rows; row++)
        for (int32_t ch = 0; ch < channels; ch++) {
            const xm_cell &c = pat.cells[ch][row];
            const uint8_t f[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
            uint8_t mask = 0;
            for (int k = 0; k < 5; k++)
                if (f[k]) mask |= uint8_t(1 << k);
            // A note of 0x80 or more would be read as a mask byte, so such a cell takes the masked
            // form even when all five fields are set. An empty cell costs the single byte 0x80.
            if (mask == 0x1f && c.note < 0x80) {
                packed.bytes(f, 5);
            } else {
                packed.u8(0x80u | mask);
                for (int k = 0; k < 5; k++)
                    if (f[k]) packed.u8(f[k]);
            }
        }
    w.u32(PATTERN_HEADER);
    w.u8(0);
    w.u16(uint32_t(rows));
    // The size fits 16 bits: 64 rows of 8 channels at no more than 6 bytes a cell make 3072.
    w.u16(uint32_t(packed.out.size()));
    w.bytes(packed.out.data(), packed.out.size());
}

void write_instrument(xm_writer &w, const xm_instrument &ins) {
    const bool has_sample = ins.sample_count > 0;
    // The full header is written even without a sample; read_instrument uses this size to step
    // over the part it does not read.
    w.u32(INSTRUMENT_HEADER);
    w.bytes(ins.name, sizeof ins.name);
    w.u8(0);
    w.u16(has_sample ? 1 : 0);
    w.u32(SAMPLE_HEADER);
    // A note map of zeros points each note at sample 0, the only one written.
    w.zeros(96);
    for (const auto &pt : ins.vol_env) {
        w.u16(pt[0]);
        w.u16(pt[1]);
    }
    for (const auto &pt : ins.pan_env) {
        w.u16(pt[0]);
        w.u16(pt[1]);
    }
    for (uint8_t b : {ins.vol_points, ins.pan_points, ins.vol_sustain, ins.vol_loop_start, ins.vol_loop_end,
                      ins.pan_sustain, ins.pan_loop_start, ins.pan_loop_end, ins.vol_type, ins.pan_type,
                      ins.vib_type, ins.vib_sweep, ins.vib_depth, ins.vib_rate})
        w.u8(b);
    w.u16(uint32_t(ins.fadeout));
    w.zeros(22);
    if (!has_sample) return;
    // Missing data is written as an empty sample. The repeated sample at the end is left out,
    // since the loader makes it again.
    const int32_t n = ins.data ? std::max(ins.length, 0) : 0;
    // Lengths and loop points go back to bytes, two per sample, whatever width the sample was
    // loaded from.
    w.u32(uint32_t(n) * 2);
    w.u32(uint32_t(ins.loop_start) * 2);
    w.u32(uint32_t(ins.loop_length) * 2);
    w.u8(uint32_t(ins.volume));
    w.u8(uint32_t(ins.finetune));
    w.u8(uint32_t(ins.type) | 0x10);
    w.u8(uint32_t(ins.panning));
    w.u8(uint32_t(ins.relative_note));
    w.u8(0);
    w.bytes(ins.sample_name, sizeof ins.sample_name);
    uint16_t prev = 0;
    for (int32_t i = 0; i < n; i++) {
        const uint16_t v = uint16_t(ins.data[i]);
        // The difference wraps in 16 bits and the loader's sum undoes it: 1000 then 900 is stored
        // as 1000 and 65436, and 1000 + 65436 wraps to 900.
        w.u16(uint16_t(v - prev));
        prev = v;
    }
}

} // namespace

// The record starts zeroed, with null arrays, so it can be destroyed at any stage of loading; the
// caller frees it with vemo_destroy_xm.
xm_module *vemo_create_xm() { return static_cast<xm_module *>(vemo_calloc(sizeof(xm_module))); }

void vemo_destroy_xm(xm_module *module) {
    if (!module) return;
    if (module->instruments)
        for (int32_t i = 0; i <= module->instrument_count; i++)
            vemo_free(module->instruments[i].data);
    vemo_free(module->instruments);
    vemo_free(module->patterns);
    vemo_free(module);
}

xm_module *vemo_load_xm_from_file(vemo_file *h) {
    if (!h) return nullptr;
    // The whole file is read first, so that every claimed size can be checked against it.
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    for (;;) {
        const int got = vemo_fread(block, 1, int(sizeof block), h);
        if (got <= 0) break;
        // The 1 GiB limit also keeps the sample lengths taken from the file within int32_t.
        if (bytes.size() + size_t(got) > 0x40000000u) return nullptr;
        bytes.insert(bytes.end(), block, block + got);
    }
    return parse(bytes.data(), bytes.size());
}

xm_module *vemo_load_xm(const char *path) {
    vemo_file *h = vemo_fopen(path, "rb");
    if (!h) {
        vemo_debug("could not open\n");
        return nullptr;
    }
    // The file opened here is closed whether or not the module loads; vemo_load_xm_from_file
    // leaves its handle open for the caller.
    xm_module *m = vemo_load_xm_from_file(h);
    vemo_fclose(h);
    return m;
}

int vemo_save_xm_to_file(const xm_module *module, vemo_file *h) {
    if (!module || !h) return 1;
    // The module is built in memory and written in one call, so a single count shows whether all
    // of it arrived.
    xm_writer w;
    w.bytes("Extended Module: ", 17);
    w.bytes(module->name, sizeof module->name);
    w.u8(0x1a);
    w.bytes("MilkyTracker        ", 20);
    w.u16(0x0104);
    w.u32(MODULE_HEADER_SIZE);
    for (int32_t v : {module->song_length, module->restart, module->channels, module->pattern_count,
                      module->instrument_count, module->flags, module->speed, module->tempo})
        w.u16(uint32_t(v));
    w.bytes(module->orders, sizeof module->orders);
    const int32_t channels = std::clamp(module->channels, 0, XM_CHANNELS);
    for (int32_t p = 0; p < module->pattern_count && module->patterns; p++)
        pack_pattern(w, module->patterns[p], channels);
    // Entry 0 is not saved, because parse builds the silent instrument itself.
    for (int32_t i = 1; i <= module->instrument_count && module->instruments; i++)
        write_instrument(w, module->instruments[i]);
    const int n = int(w.out.size());
    return vemo_fwrite(w.out.data(), 1, n, h) == n ? 0 : 1;
}

int vemo_save_xm(const xm_module *module, const char *path) {
    vemo_file *h = vemo_fopen(path, "wb");
    if (!h) return 1;
    const int result = vemo_save_xm_to_file(module, h);
    // A failed close also counts as a failed save, as buffered data may only reach the disk then.
    return vemo_fclose(h) != 0 ? 1 : result;
}
