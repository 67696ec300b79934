// The XM player: modules made by the writer and assembled by hand byte by byte load and write
// back unchanged, and openmpt123 reads what the writer makes; the loader refuses what the file
// cannot back; rendered notes have the period table's pitches; the effects move pitch and volume;
// music objects play through the mixer under the fade.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_fixture.h"
#include "../support/tempdir.h"

#include "audio/xm.h"
#include "framework/file.h"
#include "framework/mem.h"

namespace {

using bytes = std::vector<uint8_t>;

// --- Modules built in memory --------------------------------------------------------------------

xm_module *new_module(int channels, int patterns, int instruments, std::vector<int> orders, int speed = 6,
                      int tempo = 125) {
    xm_module *m = vemo_create_xm();
    std::strncpy(m->name, "test module", sizeof m->name);
    m->song_length = int(orders.size());
    for (size_t i = 0; i < orders.size(); i++)
        m->orders[i] = uint8_t(orders[i]);
    m->channels = channels;
    m->pattern_count = patterns;
    m->instrument_count = instruments;
    m->flags = 1;
    m->speed = speed;
    m->tempo = tempo;
    m->patterns = static_cast<xm_pattern *>(vemo_calloc(sizeof(xm_pattern) * size_t(patterns ? patterns : 1)));
    for (int p = 0; p < patterns; p++)
        m->patterns[p].rows = 64;
    m->instruments = static_cast<xm_instrument *>(vemo_calloc(sizeof(xm_instrument) * size_t(instruments + 1)));
    m->instruments[0].length = XM_SILENT_SAMPLES;
    m->instruments[0].data = static_cast<int16_t *>(vemo_calloc((XM_SILENT_SAMPLES + 1) * 2));
    m->instruments[0].bits = 16;
    for (int i = 1; i <= instruments; i++) {
        m->instruments[i].data = static_cast<int16_t *>(vemo_calloc(2));
        m->instruments[i].bits = 16;
    }
    return m;
}

// Gives instrument i a 16-bit sample (forward loop when loop_length > 0).
void set_sample(xm_module *m, int i, const std::vector<int16_t> &data, int loop_start = 0, int loop_length = 0) {
    xm_instrument &ins = m->instruments[i];
    vemo_free(ins.data);
    ins.data = static_cast<int16_t *>(vemo_calloc((data.size() + 1) * 2));
    std::copy(data.begin(), data.end(), ins.data);
    ins.data[data.size()] = data.empty() ? 0 : data[0];
    ins.length = int(data.size());
    ins.sample_count = 1;
    ins.loop_start = loop_start;
    ins.loop_length = loop_length;
    ins.type = 0x10 | (loop_length ? 1 : 0);
    ins.volume = 64;
    ins.panning = 128;
    ins.bits = 16;
    std::snprintf(ins.name, sizeof ins.name, "instrument %d", i);
    std::snprintf(ins.sample_name, sizeof ins.sample_name, "sample %d", i);
}

std::vector<int16_t> sine_cycle(int period, int amplitude) {
    std::vector<int16_t> v(static_cast<size_t>(period));
    for (int i = 0; i < period; i++)
        v[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * i / period)));
    return v;
}

void cell(xm_module *m, int pattern, int ch, int row, int note, int ins, int vol = 0, int fx = 0, int param = 0) {
    m->patterns[pattern].cells[ch][row] = {uint8_t(note), uint8_t(ins), uint8_t(vol), uint8_t(fx), uint8_t(param)};
}

bytes save(const xm_module *m) {
    vemo_file *b = vemo_create_buffer(0);
    EXPECT_EQ(vemo_save_xm_to_file(m, b), 0);
    bytes out(b->data, b->data + b->size);
    vemo_destroy_buffer(b);
    return out;
}

xm_module *load(bytes data) {
    vemo_file *h = vemo_fopen_memory(data.data(), int(data.size()));
    xm_module *m = vemo_load_xm_from_file(h);
    vemo_fclose(h);
    return m;
}

// --- Hand-assembled files (the format written out byte by byte) --------------------------------

struct assembler {
    bytes b;
    void u8(int v) { b.push_back(uint8_t(v)); }
    void u16(int v) {
        u8(v & 0xff);
        u8(v >> 8 & 0xff);
    }
    void u32(uint32_t v) {
        u16(int(v & 0xffff));
        u16(int(v >> 16));
    }
    void text(const char *s, size_t n) {
        for (size_t i = 0; i < n; i++)
            u8(i < std::strlen(s) ? s[i] : 0);
    }
    void header(int song, int channels, int patterns, int instruments, std::vector<int> orders, int speed = 6,
                int tempo = 125) {
        text("Extended Module: ", 17);
        text("hand made", 20);
        u8(0x1a);
        text("MilkyTracker        ", 20);
        u16(0x104);
        u32(276);
        for (int v : {song, 0, channels, patterns, instruments, 1, speed, tempo})
            u16(v);
        for (int i = 0; i < 256; i++)
            u8(i < int(orders.size()) ? orders[size_t(i)] : 0);
    }
    void pattern(int rows, const bytes &packed) {
        u32(9);
        u8(0);
        u16(rows);
        u16(int(packed.size()));
        b.insert(b.end(), packed.begin(), packed.end());
    }
    // An instrument header of 263 bytes: sample count, a volume envelope of (tick, level) points.
    void instrument(const char *name, int samples, std::vector<std::pair<int, int>> env = {}, int env_type = 0) {
        u32(263);
        text(name, 22);
        u8(0);
        u16(samples);
        u32(40);
        for (int i = 0; i < 96; i++)
            u8(0);
        for (int i = 0; i < 12; i++) {
            u16(i < int(env.size()) ? env[size_t(i)].first : 0);
            u16(i < int(env.size()) ? env[size_t(i)].second : 0);
        }
        for (int i = 0; i < 48; i++)
            u8(0);
        u8(int(env.size()));
        for (int i = 0; i < 7; i++)
            u8(0);
        u8(env_type);
        for (int i = 0; i < 5; i++)
            u8(0);
        u16(samples ? 0x100 : 0); // fade-out (an empty instrument's header is all zero)
        for (int i = 0; i < 22; i++)
            u8(0);
    }
    // A 16-bit sample header and its delta-coded data.
    void sample(const std::vector<int16_t> &s, int loop_start, int loop_length, int type, int volume, int finetune,
                int relative) {
        u32(uint32_t(s.size() * 2));
        u32(uint32_t(loop_start * 2));
        u32(uint32_t(loop_length * 2));
        u8(volume);
        u8(finetune & 0xff);
        u8(type);
        u8(0x80);
        u8(relative & 0xff);
        u8(0);
        text("hand sample", 22);
        int16_t prev = 0;
        for (int16_t v : s) {
            u16(uint16_t(v - prev));
            prev = v;
        }
    }
};

std::vector<bytes> hand_modules() {
    std::vector<bytes> out;
    {
        // Two channels, one pattern: raw and packed cells, an instrument with a looped sample
        // and a volume envelope.
        assembler a;
        a.header(2, 2, 1, 1, {0, 0});
        a.pattern(4, {49, 1, 0x40, 3, 8, /**/ 0x80 | 0x01, 61, /**/ 0x80, /**/ 0x80 | 0x18, 0x0a, 0x04,
                      /**/ 0x80 | 0x05, 97, 0x01, /**/ 0x80 | 0x04, 0x30, /**/ 0x80, /**/ 0x80});
        a.instrument("lead", 1, {{0, 64}, {8, 32}, {20, 0}}, 1);
        a.sample(sine_cycle(32, 20000), 0, 32, 0x11, 48, -16, 12);
        out.push_back(a.b);
    }
    {
        // No instruments; three orders over two patterns of one and three rows.
        assembler a;
        a.header(3, 1, 2, 0, {1, 0, 1});
        a.pattern(1, {0x80});
        a.pattern(3, {0x80 | 0x08, 0x0b, 0x80, 0x80 | 0x10, 0x01});
        out.push_back(a.b);
    }
    {
        // An empty instrument (no samples, full header) before one with an unlooped sample.
        assembler a;
        a.header(1, 4, 1, 2, {0}, 3, 150);
        bytes packed;
        for (int row = 0; row < 2; row++)
            for (int ch = 0; ch < 4; ch++)
                if (row == 0 && ch == 3) {
                    for (uint8_t v : {0x80 | 0x03, 25, 2})
                        packed.push_back(v);
                } else {
                    packed.push_back(0x80);
                }
        a.pattern(2, packed);
        a.instrument("", 0);
        a.instrument("drum", 1);
        std::vector<int16_t> noise(300);
        for (size_t i = 0; i < noise.size(); i++)
            noise[i] = int16_t((i * 7919u) % 30000u - 15000);
        a.sample(noise, 0, 0, 0x10, 64, 0, -3);
        out.push_back(a.b);
    }
    return out;
}

// Modules made in memory and written by the writer, each with distinct pattern lengths and
// speed changes so that their duration depends on the order table.
std::vector<xm_module *> writer_modules() {
    std::vector<xm_module *> out;
    {
        xm_module *m = new_module(4, 4, 3, {1, 0, 1, 2, 3, 2, 0});
        const int rows[4] = {16, 32, 48, 64};
        for (int p = 0; p < 4; p++)
            m->patterns[p].rows = rows[p];
        cell(m, 0, 0, 0, 49, 1, 0, 15, 3);
        cell(m, 2, 1, 0, 0, 0, 0, 15, 9);
        for (int r = 0; r < 16; r++)
            cell(m, 1, r % 4, r * 2, 37 + r, 1 + r % 3, r % 2 ? 0x30 : 0, r % 5, r * 3);
        set_sample(m, 1, sine_cycle(64, 12000), 0, 64);
        set_sample(m, 3, sine_cycle(100, 30000));
        m->instruments[3].vol_type = 1;
        m->instruments[3].vol_points = 2;
        m->instruments[3].vol_env[1][0] = 30;
        m->instruments[3].finetune = -20;
        m->instruments[3].relative_note = 5;
        out.push_back(m);
    }
    {
        xm_module *m = new_module(8, 2, 1, {0, 1, 0, 0}, 4, 90);
        m->patterns[0].rows = 10;
        m->patterns[1].rows = 20;
        cell(m, 1, 7, 0, 0, 0, 0, 15, 2);
        for (int ch = 0; ch < 8; ch++)
            cell(m, 0, ch, ch, 40 + ch, 1, 0x10 + ch * 4, 4, 0x44);
        set_sample(m, 1, sine_cycle(50, 8000), 10, 40);
        out.push_back(m);
    }
    {
        xm_module *m = new_module(1, 3, 0, {2, 1, 0}, 2, 200);
        m->patterns[0].rows = 1;
        m->patterns[1].rows = 7;
        m->patterns[2].rows = 64;
        cell(m, 2, 0, 0, 0, 0, 0, 15, 5);
        cell(m, 2, 0, 63, 97, 0);
        out.push_back(m);
    }
    return out;
}

TEST(XmFile, WrittenModulesLoadAndWriteBackUnchanged) {
    for (xm_module *m : writer_modules()) {
        const bytes first = save(m);
        xm_module *back = load(first);
        ASSERT_TRUE(back);
        EXPECT_EQ(save(back), first);
        EXPECT_EQ(back->song_length, m->song_length);
        EXPECT_EQ(std::memcmp(back->orders, m->orders, sizeof m->orders), 0);
        for (int p = 0; p < m->pattern_count; p++) {
            EXPECT_EQ(back->patterns[p].rows, m->patterns[p].rows);
            for (int ch = 0; ch < m->channels; ch++)
                for (int r = 0; r < m->patterns[p].rows; r++)
                    EXPECT_EQ(std::memcmp(&back->patterns[p].cells[ch][r], &m->patterns[p].cells[ch][r], 5), 0);
        }
        for (int i = 1; i <= m->instrument_count; i++) {
            const xm_instrument &a = m->instruments[i], &b = back->instruments[i];
            ASSERT_EQ(a.length, b.length);
            EXPECT_EQ(std::memcmp(a.data, b.data, size_t(a.length + 1) * 2), 0); // the copy of the first too
            EXPECT_EQ(b.bits, 16);
            EXPECT_EQ(b.finetune, a.finetune);
            EXPECT_EQ(b.relative_note, a.relative_note);
            EXPECT_EQ(b.loop_length, a.loop_length);
        }
        // The fuzz target's seeds are these files: RUMA7_XM_SEEDS=DIR writes them there.
        if (const char *dir = std::getenv("RUMA7_XM_SEEDS")) {
            static int n = 0;
            FILE *f = std::fopen((std::string(dir) + "/writer" + std::to_string(n++) + ".xm").c_str(), "wb");
            std::fwrite(first.data(), 1, first.size(), f);
            std::fclose(f);
        }
        vemo_destroy_xm(back);
        vemo_destroy_xm(m);
    }
}

TEST(XmFile, HandAssembledModulesLoadAndWriteBackUnchanged) {
    const auto modules = hand_modules();
    for (size_t k = 0; k < modules.size(); k++) {
        SCOPED_TRACE(k);
        xm_module *m = load(modules[k]);
        ASSERT_TRUE(m);
        EXPECT_EQ(save(m), modules[k]);
        if (k == 0) {
            // The cells as written: a raw cell, packed ones, a note-off.
            EXPECT_EQ(m->patterns[0].cells[0][0].note, 49);
            EXPECT_EQ(m->patterns[0].cells[0][0].param, 8);
            EXPECT_EQ(m->patterns[0].cells[1][0].note, 61);
            EXPECT_EQ(m->patterns[0].cells[1][1].effect, 0x0a);
            EXPECT_EQ(m->patterns[0].cells[0][2].note, 97);
            EXPECT_EQ(m->instruments[1].length, 32);
            EXPECT_EQ(m->instruments[1].finetune, -16);
            EXPECT_EQ(m->instruments[1].relative_note, 12);
            EXPECT_EQ(m->instruments[1].vol_env[1][0], 8);
        }
        if (k == 2) {
            EXPECT_EQ(m->instruments[1].sample_count, 0);
        }
        vemo_destroy_xm(m);
    }
}

// openmpt123 reads every module the writer makes: its orders, patterns, instruments and
// samples, and a duration that follows the order table through the patterns' lengths and
// speed changes.
TEST(XmFile, OpenmptReadsTheWritersModules) {
    if (std::system("openmpt123 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openmpt123 is not installed";
    temp_dir dir;
    int k = 0;
    for (xm_module *m : writer_modules()) {
        const std::string path = dir.file("m" + std::to_string(k++) + ".xm");
        ASSERT_EQ(vemo_save_xm(m, path.c_str()), 0);
        const std::string cmd = "openmpt123 --info '" + path + "' 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::string report;
        char line[256];
        while (std::fgets(line, sizeof line, p))
            report += line;
        pclose(p);
        const auto field = [&](const char *label) {
            const size_t at = report.find(label);
            return at == std::string::npos ? std::string() : report.substr(report.find(':', at) + 1);
        };
        EXPECT_EQ(std::atoi(field("Orders").c_str()), m->song_length) << report;
        EXPECT_EQ(std::atoi(field("Patterns").c_str()), m->pattern_count) << report;
        EXPECT_EQ(std::atoi(field("Instruments").c_str()), m->instrument_count) << report;
        int samples = 0;
        for (int i = 1; i <= m->instrument_count; i++)
            samples += m->instruments[i].sample_count;
        EXPECT_EQ(std::atoi(field("Samples").c_str()), samples) << report;
        // Duration: rows x speed x 2.5 / tempo seconds, speed set by effect 15 at a row's start.
        double expected = 0;
        int speed = m->speed;
        for (int o = 0; o < m->song_length; o++) {
            const xm_pattern &pat = m->patterns[m->orders[o]];
            for (int r = 0; r < pat.rows; r++) {
                for (int ch = 0; ch < m->channels; ch++)
                    if (pat.cells[ch][r].effect == 15 && pat.cells[ch][r].param < 32) speed = pat.cells[ch][r].param;
                expected += speed * 2500.0 / m->tempo;
            }
        }
        int mm = 0, ss = 0, ms = 0;
        ASSERT_EQ(std::sscanf(field("Duration").c_str(), "%d:%d.%d", &mm, &ss, &ms), 3) << report;
        EXPECT_NEAR(mm * 60000 + ss * 1000 + ms, expected, 2.0) << report;
        vemo_destroy_xm(m);
    }
}

TEST(XmFile, LoaderRefusesWhatTheFileCannotBack) {
    const bytes good = hand_modules()[0];
    // Nine channels.
    bytes nine = good;
    nine[17 + 20 + 1 + 20 + 6 + 4] = 9;
    EXPECT_FALSE(load(nine));
    // Every cut short: refused, never read past the end (the sanitizers watch).
    for (size_t n = 0; n < good.size(); n += 7)
        EXPECT_FALSE(load(bytes(good.begin(), good.begin() + long(n)))) << n;
    // Counts and lengths larger than the data.
    const size_t patterns_at = 17 + 20 + 1 + 20 + 6 + 6, instruments_at = patterns_at + 2;
    for (size_t at : {patterns_at, instruments_at}) {
        bytes big = good;
        big[at] = 0xff;
        big[at + 1] = 0x7f;
        EXPECT_FALSE(load(big)) << at;
    }
    bytes long_sample = good;
    const size_t sample_at = good.size() - 64 - 40;
    long_sample[sample_at + 2] = 0x10; // 1 MB of samples
    EXPECT_FALSE(load(long_sample));
    // A loop past the sample's end is cut to it; a wrong pattern header still loads.
    bytes loop = good;
    loop[sample_at + 4] = 0x40; // loop start 32 samples: at the end
    loop[336] = 7;
    xm_module *m = load(loop);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->instruments[1].loop_start, 32);
    EXPECT_EQ(m->instruments[1].loop_length, 0);
    vemo_destroy_xm(m);
}

TEST(XmFile, EightBitSamplesLongPatternsAndSeveralSamples) {
    assembler a;
    a.header(1, 1, 1, 1, {0});
    bytes packed;
    for (int row = 0; row < 80; row++) {
        packed.push_back(row == 70 ? 0x81 : 0x80);
        if (row == 70) packed.push_back(5);
    }
    a.pattern(80, packed);
    a.u32(263);
    a.text("two", 22);
    a.u8(0);
    a.u16(2);
    a.u32(40);
    for (int i = 0; i < 263 - 33; i++)
        a.u8(0);
    for (int s = 0; s < 2; s++) { // headers first, then the data of both
        a.u32(s == 0 ? 4 : 3);
        a.u32(0);
        a.u32(s == 0 ? 0 : 2);
        for (int v : {64, 0, s == 0 ? 0x10 : 0x01, 0x80, 0, 0})
            a.u8(v);
        a.text("", 22);
    }
    for (int v : {1, 0, 1, 0}) // 16-bit: 1, 1
        a.u8(v);
    for (int v : {10, 5, 0xfb}) // 8-bit deltas: 10, 15, 10
        a.u8(v);
    xm_module *m = load(a.b);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->patterns[0].rows, 64); // rows past 64 are dropped
    EXPECT_EQ(m->patterns[0].cells[0][63].note, 0);
    const xm_instrument &ins = m->instruments[1];
    EXPECT_EQ(ins.sample_count, 1); // the last sample remains
    ASSERT_EQ(ins.length, 3);
    EXPECT_EQ(ins.data[0], 10 * 256);
    EXPECT_EQ(ins.data[1], 15 * 256);
    EXPECT_EQ(ins.data[2], 10 * 256);
    EXPECT_EQ(ins.data[3], 10 * 256);
    EXPECT_EQ(ins.loop_length, 2);
    EXPECT_EQ(ins.bits, 16);
    vemo_destroy_xm(m);
}

TEST(XmFile, SongLengthInSamples) {
    xm_module *m = new_module(1, 1, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(vemo_calculate_xm_length(m), 10 * (441 * 6) * 64);
    m->song_length = 0;
    EXPECT_EQ(vemo_calculate_xm_length(m), 0);
    m->song_length = 1;
    m->tempo = 0; // the file's own value; taken as 1
    EXPECT_EQ(vemo_calculate_xm_length(m), 55125 * 6 * 64);
    vemo_destroy_xm(m);
}

// --- The sequencer -----------------------------------------------------------------------------

// The step of a note with fraction 0, from the format's period table (whole semitones).
double expected_step(int note) {
    static const int whole[12] = {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480};
    const long period = (long(whole[note % 12]) * 16 * 64) >> (note / 12);
    return std::floor(916317184.0 / double(period) / 44742.0 * 65536.0 * 256.0 + 0.5);
}

struct XmPlay : AudioTest {
    xm_playstate *st = nullptr;
    xm_module *m = nullptr;
    void SetUp() override {
        AudioTest::SetUp();
        st = static_cast<xm_playstate *>(vemo_calloc(sizeof(xm_playstate)));
    }
    void TearDown() override {
        xm_player_reset();
        vemo_free(st);
        vemo_destroy_xm(m);
        AudioTest::TearDown();
    }
    // One channel, a looped sine of period 64 as instrument 1.
    void module(std::vector<int> orders = {0}, int patterns = 1) {
        m = new_module(1, patterns, 1, orders);
        set_sample(m, 1, sine_cycle(64, 24000), 0, 64);
    }
    std::vector<int16_t> play(int samples) {
        std::vector<int16_t> out(static_cast<size_t>(samples));
        vemo_mix_xm_chunk(st, out.data(), samples);
        return out;
    }
    void start() {
        EXPECT_EQ(vemo_mix_xm_init(m, st, 22050), 441);
        st->playing = 1;
    }
    // Plays n ticks.
    void ticks(int n) { play(441 * n); }
    int pitch() const { return st->channels[0].note * 256 + st->channels[0].fraction; }
};

TEST_F(XmPlay, NotesHaveThePeriodTablesPitches) {
    for (int note : {37, 49, 56, 61, 70, 85, 96}) {
        SCOPED_TRACE(note);
        vemo_destroy_xm(m);
        module();
        cell(m, 0, 0, 0, note, 1);
        start();
        const auto out = play(22050);
        // Rising zero crossings after the first tick.
        int first = -1, last = -1, n = 0;
        for (size_t i = 442; i < out.size(); i++)
            if (out[i - 1] < 0 && out[i] >= 0) {
                if (first < 0) first = int(i);
                last = int(i);
                n++;
            }
        const double hz = (n - 1) * 22050.0 / (last - first);
        const double expected = expected_step(note) / double(1 << 24) * 22050.0 / 64;
        EXPECT_NEAR(hz / expected, 1.0, 0.002) << hz << " " << expected;
        EXPECT_EQ(st->channels[0].step, expected_step(note));
        // One channel: the sum divided by 3.
        EXPECT_NEAR(*std::max_element(out.begin() + 442, out.end()), 8000, 40);
    }
    // An octave is a factor of two; a semitone about 2^(1/12).
    EXPECT_NEAR(expected_step(61) / expected_step(49), 2.0, 0.001);
    EXPECT_NEAR(expected_step(50) / expected_step(49), std::pow(2.0, 1 / 12.0), 0.003);
    EXPECT_EQ(get_delta(-1, 0), 1);
    EXPECT_EQ(get_delta(48, 256), get_delta(49, 0)); // whole semitones of the fraction move the note
    EXPECT_EQ(get_delta(50, -256), get_delta(49, 0));
    EXPECT_EQ(get_delta(500, 0), 3749769); // a period of 0
}

TEST_F(XmPlay, EffectsMovePitchAndVolume) {
    struct row {
        const char *name;
        int fx, param;
        int ticks;        // played, from the note's row
        int pitch, volume; // expected after them (pitch in 1/256 semitone)
    };
    const int C = 49 * 256;
    const row rows[] = {
        {"portamento up: parameter x 16 a tick after the first", 1, 4, 6, C + 5 * 64, 64},
        {"portamento down", 2, 4, 6, C - 5 * 64, 64},
        {"portamento up into the next semitone", 1, 0x20, 3, C + 2 * 512, 64},
        {"volume down by the parameter a tick", 10, 5, 6, C, 64 - 25},
        {"volume down stops at 0", 10, 40, 6, C, 0},
        {"no effect", 0, 0, 6, C, 64},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        vemo_destroy_xm(m);
        module();
        cell(m, 0, 0, 0, 49, 1, 0, r.fx, r.param);
        start();
        ticks(r.ticks);
        EXPECT_EQ(pitch(), r.pitch);
        EXPECT_EQ(st->channels[0].volume, r.volume);
        EXPECT_EQ(st->channels[0].step, get_delta(r.pitch >> 8, r.pitch & 255));
    }
}

// The sample's finetune byte, read signed, moves the pitch by minus half of it in 256ths of a
// semitone (truncated toward zero).
TEST_F(XmPlay, FinetuneByteMovesThePitchDown) {
    const struct {
        int byte, value, shift;
    } rows[] = {{0x00, 0, 0}, {0x10, 16, -8}, {0xf0, -16, 8}, {0x7f, 127, -63}, {0x80, -128, 64}, {0xff, -1, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.byte);
        assembler a;
        a.header(1, 1, 1, 1, {0});
        a.pattern(1, {0x80 | 0x03, 49, 1});
        a.instrument("tuned", 1);
        a.sample(sine_cycle(64, 20000), 0, 64, 0x11, 64, r.byte, 0);
        vemo_destroy_xm(m);
        m = load(a.b);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->instruments[1].finetune, r.value);
        start();
        ticks(1);
        EXPECT_EQ(st->channels[0].step, get_delta(49, r.shift));
    }
}

// A tick lasts rate x 5 / (2 x tempo) samples however long that is; a tick longer than the
// render buffer plays on across it without a break in the wave.
TEST_F(XmPlay, SlowTemposGiveLongTicks) {
    for (int tempo : {125, 32, 13, 10, 1}) {
        SCOPED_TRACE(tempo);
        vemo_destroy_xm(m);
        module();
        m->tempo = tempo;
        m->speed = 2;
        m->patterns[0].rows = 2;
        cell(m, 0, 0, 0, 49, 1);
        const int spt = 22050 * 5 / (2 * tempo);
        ASSERT_EQ(vemo_mix_xm_init(m, st, 22050), spt);
        st->playing = 1;
        // Four ticks: the last starts at 3 x spt samples, and the song ends after it.
        const auto out = play(3 * spt);
        EXPECT_EQ(st->order, 0);
        play(1);
        EXPECT_EQ(st->order, 1);
        play(spt - 1);
        EXPECT_EQ(st->playing, 1);
        EXPECT_EQ(play(1), std::vector<int16_t>{0});
        EXPECT_EQ(st->playing, 0);
        // Rising zero crossings of the looped sine stay evenly spaced (within a sample).
        std::vector<int> gaps;
        int last = -1;
        for (size_t i = 1; i < out.size(); i++)
            if (out[i - 1] < 0 && out[i] >= 0) {
                if (last >= 0) gaps.push_back(int(i) - last);
                last = int(i);
            }
        ASSERT_GT(gaps.size(), 5u);
        EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()) - *std::min_element(gaps.begin(), gaps.end()), 1);
    }
}

TEST_F(XmPlay, ArpeggioVibratoAndTonePortamentoTickByTick) {
    module();
    cell(m, 0, 0, 0, 49, 1, 0, 0, 0x47);
    cell(m, 0, 0, 1, 0, 0, 0, 4, 0x8f);
    cell(m, 0, 0, 2, 53, 0, 0, 3, 0x08);
    cell(m, 0, 0, 3, 0, 0, 0, 3, 0); // goes on with the same parameter
    start();
    // Arpeggio: + high nibble on ticks 1, 4; + low nibble on ticks 2, 5; for that tick only.
    const int arp[6] = {0, 4, 7, 0, 4, 7};
    for (int t = 0; t < 6; t++) {
        ticks(1);
        EXPECT_EQ(st->channels[0].step, get_delta(49 + arp[t], 0)) << t;
    }
    EXPECT_EQ(pitch(), 49 * 256);
    // Vibrato 0x8f: the phase moves 8 x 32 a tick; the offset is 15 x a triangle (of 256) / 16.
    const int vib[6] = {0, 120, 240, 120, 0, -120};
    for (int t = 0; t < 6; t++) {
        ticks(1);
        EXPECT_EQ(st->channels[0].step, get_delta(49, vib[t])) << t;
    }
    // Tone portamento toward note 53 by 8 x 16 a tick, stopping on it.
    ticks(1);
    EXPECT_EQ(pitch(), 49 * 256);
    EXPECT_EQ(st->channels[0].porta_target, 53);
    ticks(2);
    EXPECT_EQ(pitch(), 49 * 256 + 256);
    ticks(3);
    EXPECT_EQ(pitch(), 49 * 256 + 640);
    ticks(6);
    EXPECT_EQ(pitch(), 53 * 256);
}

TEST_F(XmPlay, NoteOffVolumeColumnEnvelopeAndInstrumentRestart) {
    module();
    xm_instrument &ins = m->instruments[1];
    ins.vol_type = 1;
    ins.vol_points = 3;
    ins.vol_env[0][1] = 64;
    ins.vol_env[1][0] = 10; // level 0 at tick 10
    ins.vol_env[2][0] = 20;
    ins.vol_env[2][1] = 40;
    ins.volume = 50;
    cell(m, 0, 0, 0, 49, 1);
    cell(m, 0, 0, 1, 0, 0, 0x30);
    cell(m, 0, 0, 4, 97, 0);
    cell(m, 0, 0, 6, 60, 1);
    start();
    // The envelope is read at tick T of the note (6 ticks a row).
    ticks(1);
    EXPECT_EQ(st->channels[0].volume, 50); // the instrument's default
    EXPECT_EQ(st->channels[0].env_level, 64);
    ticks(5);
    EXPECT_EQ(st->channels[0].env_level, 64 * 5 / 10); // tick 5 of the envelope, half way down
    ticks(1);
    EXPECT_EQ(st->channels[0].volume, 0x30 - 16);
    ticks(9); // envelope tick 15: half way from 0 up to 40
    EXPECT_EQ(st->channels[0].env_level, 20);
    ticks(6);
    EXPECT_EQ(st->channels[0].env_level, 40); // past the last point it stays
    ticks(3);
    EXPECT_EQ(st->channels[0].volume, 0); // note-off
    const auto silent = play(441 * 5);
    EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0);
    EXPECT_EQ(*std::min_element(silent.begin(), silent.end()), 0);
    ticks(7);
    EXPECT_EQ(st->channels[0].volume, 50); // a new note restarts the instrument
    EXPECT_EQ(st->channels[0].note, 60);
    EXPECT_EQ(st->channels[0].env_level, 64);
}

TEST_F(XmPlay, SequencingJumpsEndAndLoop) {
    module({0, 1, 2}, 3);
    for (int p = 0; p < 3; p++)
        m->patterns[p].rows = 2;
    cell(m, 0, 0, 0, 49, 1, 0, 11, 2); // jump to order 2 after this row
    start();
    ticks(6);
    EXPECT_EQ(st->order, 0);
    EXPECT_EQ(st->row, 1);
    ticks(1);
    EXPECT_EQ(st->order, 2);
    EXPECT_EQ(st->row, 0);
    EXPECT_EQ(st->tick, 1);
    // Order 2 has two rows; then the song ends without the loop flag.
    ticks(5 + 6);
    EXPECT_EQ(st->order, 3);
    EXPECT_EQ(st->playing, 1);
    const auto rest = play(441 * 2);
    EXPECT_EQ(st->playing, 0);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), 0), long(rest.size()));
    // With the loop flag it starts over at order 0.
    start();
    st->loop = 1;
    ticks(6 * 6 + 1);
    EXPECT_EQ(st->order, 0);
    EXPECT_EQ(st->playing, 1);
    // A sample that reaches its end falls silent; a one-sample song plays.
    vemo_destroy_xm(m);
    module();
    set_sample(m, 1, sine_cycle(64, 24000));
    cell(m, 0, 0, 0, 49, 1);
    start();
    ticks(2);
    EXPECT_EQ(st->channels[0].active, 0);
}

TEST_F(XmPlay, ModuleIntoASound) {
    module();
    m->song_length = 1;
    m->patterns[0].rows = 2;
    cell(m, 0, 0, 0, 61, 1);
    csound *s = vemo_create_sound(vemo_calculate_xm_length(m), 16);
    ASSERT_TRUE(s);
    vemo_mix_xm(m, s);
    start();
    const auto direct = play(s->length);
    EXPECT_EQ(std::memcmp(s->data, direct.data(), direct.size() * 2), 0);
    vemo_destroy_sound(s);
}

// --- Music objects through the mixer ----------------------------------------------------------

TEST_F(XmPlay, MusicObjectUnderFadeAndVolume) {
    module({0, 0});
    cell(m, 0, 0, 0, 49, 1);
    temp_dir dir;
    const std::string path = dir.file("song.xm");
    ASSERT_EQ(vemo_save_xm(m, path.c_str()), 0);
    cmusic *music = vemo_create_music();
    EXPECT_EQ(cmusic_load(music, (path + ".missing").c_str()), 1);
    ASSERT_EQ(cmusic_load(music, path.c_str()), 0);
    EXPECT_EQ(vemo_music_is_playing(), 0);

    // The same song rendered alone, for comparison.
    start();
    const auto alone = play(2048 + 512);

    cmusic_play(music, 0, 0, 0);
    EXPECT_EQ(vemo_get_current_music(), music);
    EXPECT_EQ(audio.fade_vol, 0x10000);
    EXPECT_EQ(vemo_music_is_playing(), 1);
    EXPECT_EQ(vemo_music_get_fading_state(), 0);
    const auto full = mix(2048);
    EXPECT_EQ(full, std::vector<int16_t>(alone.begin(), alone.begin() + 2048));
    // music_volume 128 halves it (rounding toward minus infinity).
    cconfig.music_volume = 128;
    const auto half = mix(512);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(half[size_t(i)], (128 * alone[size_t(2048 + i)]) >> 8) << i;
    cconfig.music_volume = 256;
    // A fade out over 1000 ms: half way, half the level; then silence and no music.
    cmusic_stop(music, 1000);
    EXPECT_EQ(vemo_music_get_fading_state(), 2);
    audio_test_time += 500;
    vemo_update_music_fading();
    EXPECT_EQ(audio.fade_vol, 0x8000);
    audio_test_time += 500;
    vemo_update_music_fading();
    const auto faded = mix(512);
    EXPECT_EQ(std::count(faded.begin(), faded.end(), 0), 512);
    EXPECT_EQ(vemo_music_is_playing(), 0);

    // Played again, it runs to its end and stops without the loop flag.
    cmusic_play(music, 0, 5, 0); // order clamped to the last
    EXPECT_EQ(ps0.order, 1);
    for (int i = 0; i < 80 && vemo_music_is_playing(); i++)
        mix(4096);
    EXPECT_EQ(vemo_music_is_playing(), 0);
    EXPECT_EQ(ps0.playing, 0);

    // An sfx channel and XM music mix with the soft clip; destroying the music stops it.
    cmusic_play(music, 0, 0, 1);
    disable_music(nullptr);
    EXPECT_EQ(vemo_music_is_playing(), 0);
    cmusic_play(music, 0, 0, 1);
    vemo_destroy_music(music);
    EXPECT_EQ(vemo_get_current_music(), nullptr);
    EXPECT_EQ(ps0.module, nullptr);
    const auto after = mix(256);
    EXPECT_EQ(std::count(after.begin(), after.end(), 0), 256);
}

} // namespace
