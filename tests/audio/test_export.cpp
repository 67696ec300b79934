// Audio export: the files a render writes (sizes, header, samples), the file set of a name
// pattern, refused names, files that fail midway, songs, and the WAV file of a recording. WAV
// files are also measured by sox's soxi.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "audio_fixture.h"
#include "cart/services.h"
#include "framework/file.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> printed;
// The failed writes told to the runtime: "PATH (errno)".
std::vector<std::string> failures;
std::string failure(const std::string &path, int error) { return path + " (" + std::to_string(error) + ")"; }

struct ExportTest : AudioTest {
    fs::path dir;
    cart_services saved_services;
    void SetUp() override {
        AudioTest::SetUp();
        dir = fs::temp_directory_path() / ("ruma7_export_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        saved_services = cart_service;
        cart_service.print = [](const char *text, int) { printed.emplace_back(text); };
        cart_service.write_failed = [](const char *, const char *path, int error) {
            failures.push_back(failure(path, error));
        };
        printed.clear();
        failures.clear();
    }
    void TearDown() override {
        cart_service = saved_services;
        fs::remove_all(dir);
        AudioTest::TearDown();
    }
    std::string at(const std::string &name) const { return (dir / name).string(); }
    static std::vector<uint8_t> read(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    static uint32_t u32(const std::vector<uint8_t> &b, size_t at) {
        return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    }
    bool said(const std::string &line) const {
        return std::find(printed.begin(), printed.end(), line) != printed.end();
    }
    // Channels as a fresh start has them (what a channel played last still sounds into the next).
    static void fresh() {
        for (mixer_channel &c : ms0) {
            c = mixer_channel{};
            c.pattern = -1;
        }
        audio_random_seed(1);
    }
    // What the mixer plays for sfx i from a fresh start, in blocks of one tick.
    std::vector<uint8_t> live(int i, int blocks) {
        fresh();
        vemo_play_sfx(&cart->sfx[i], cart);
        std::vector<uint8_t> out(size_t(blocks) * EXPORT_BLOCK_BYTES);
        for (int b = 0; b < blocks; b++)
            vemo_mixer_callback_0(nullptr, out.data() + size_t(b) * EXPORT_BLOCK_BYTES, EXPORT_BLOCK_BYTES);
        vemo_stop_all_sounds();
        return out;
    }
    // One value of soxi (-r, -c, -b or -s) for a file, or -1.
    static long soxi(const std::string &flag, const std::string &path) {
        FILE *p = popen(("soxi " + flag + " '" + path + "' 2>/dev/null").c_str(), "r");
        if (!p) return -1;
        long v = -1;
        if (std::fscanf(p, "%ld", &v) != 1) v = -1;
        pclose(p);
        return v;
    }
};

TEST_F(ExportTest, WavHeaderAndSizeFollowTheSpeed) {
    const bool have_soxi = std::system("command -v soxi >/dev/null 2>&1") == 0;
    // speed -> blocks of 183 samples: 32 notes of speed ticks, a speed 0 counting as 1.
    const struct {
        int speed, blocks;
    } cases[] = {{16, 512}, {0, 32}, {1, 32}, {3, 96}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        sfx(5, c.speed, {{24, 1, 5, 0}, {36, 3, 7, 0}, {30, 6, 4, 0}});
        const std::string path = at("s.wav");
        fresh();
        ASSERT_EQ(export_wav(path.c_str(), cart, 5, -1), EXPORT_OK);
        const std::vector<uint8_t> b = read(path);
        const uint32_t data = uint32_t(c.blocks) * 366;
        ASSERT_EQ(b.size(), 44 + data);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(u32(b, 4), data + 36);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(u32(b, 16), 16u);
        EXPECT_EQ(u32(b, 20), 1u | 1u << 16); // PCM, one channel
        EXPECT_EQ(u32(b, 24), 22050u);
        EXPECT_EQ(u32(b, 28), 44100u);
        EXPECT_EQ(u32(b, 32), 2u | 16u << 16); // frame of 2 bytes, 16 bits
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(u32(b, 40), data);
        // The samples are what the mixer plays live.
        EXPECT_TRUE(std::equal(b.begin() + 44, b.end(), live(5, c.blocks).begin()));
        char ticks[64];
        std::snprintf(ticks, sizeof ticks, "sfx 5 :: ticks %d", c.blocks);
        EXPECT_TRUE(said(ticks));
        if (have_soxi) {
            EXPECT_EQ(soxi("-r", path), 22050);
            EXPECT_EQ(soxi("-c", path), 1);
            EXPECT_EQ(soxi("-b", path), 16);
            EXPECT_EQ(soxi("-s", path), long(c.blocks) * 183);
        }
    }
    // The render leaves the chip as it found it: silent, not suspended, not exporting.
    EXPECT_EQ(vemo_any_sound_is_playing(), 0);
    EXPECT_EQ(audio.audio_suspended, 0);
    EXPECT_EQ(audio.exporting, 0);
}

TEST_F(ExportTest, RawFileHoldsTheSamplesWithoutHeader) {
    sfx(0, 2, {{40, 2, 6, 0}, {28, 0, 7, 1}});
    // Letter case of the extension does not matter.
    fresh();
    ASSERT_EQ(export_sfx(at("one.RAW").c_str(), cart, -1), EXPORT_OK);
    const std::vector<uint8_t> b = read(at("one.RAW"));
    EXPECT_EQ(b, live(0, 64));
    EXPECT_TRUE(said("wrote 1 file "));
}

TEST_F(ExportTest, NamePatternChoosesTheFileSet) {
    sfx(0, 1, {{30, 0, 5, 0}});
    sfx(7, 4, {{20, 4, 5, 0}});
    ASSERT_EQ(export_sfx(at("fx%d.wav").c_str(), cart, -1), EXPORT_OK);
    for (int i = 0; i < 64; i++)
        ASSERT_TRUE(fs::exists(at("fx" + std::to_string(i) + ".wav"))) << i;
    EXPECT_EQ(read(at("fx7.wav")).size(), 44u + 128 * 366);
    EXPECT_TRUE(said("wrote 64 files"));
    EXPECT_FALSE(fs::exists(at("fx%d.wav")));

    // Anything but exactly one "%d" names one file, for the current sfx (0), unchanged.
    for (const char *name : {"one.wav", "a%d%d.wav", "b%x.wav", "c%.wav"}) {
        SCOPED_TRACE(name);
        printed.clear();
        ASSERT_EQ(export_sfx(at(name).c_str(), cart, -1), EXPORT_OK);
        EXPECT_EQ(read(at(name)).size(), 44u + 32 * 366);
        EXPECT_TRUE(said("wrote 1 file "));
    }
    EXPECT_EQ(is_integer_format_string(""), 0);
    EXPECT_EQ(is_integer_format_string("%d"), 1);
    EXPECT_EQ(is_integer_format_string("x%d%"), 0);
}

TEST_F(ExportTest, RefusedNamesWriteNothing) {
    const struct {
        const char *name;
        int result;
        const char *message;
        const char *file; // the file said not written, with the reason ENOENT
    } cases[] = {
        {"both.raw.wav", EXPORT_BAD_NAME, "export name can not hold both .raw and .wav", nullptr},
        {"both%d.WAV.raw", EXPORT_BAD_NAME, "export name can not hold both .raw and .wav", nullptr},
        {"plain.txt", EXPORT_BAD_NAME, "export is unavailable", nullptr},
        {"missing/x%d.wav", EXPORT_FAILED, "could not open file", "missing/x0.wav"},
        {"missing/x.raw", EXPORT_FAILED, "could not open file", "missing/x.raw"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        printed.clear();
        failures.clear();
        EXPECT_EQ(do_export(at(c.name).c_str(), cart), c.result);
        ASSERT_TRUE(said(c.message));
        EXPECT_EQ(printed.back().rfind("wrote", 0), std::string::npos);
        const std::vector<std::string> none, missing = {c.file ? failure(at(c.file), ENOENT) : ""};
        EXPECT_EQ(failures, c.file ? missing : none);
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

// A file that runs out of room never takes its name: what was there stays (nothing, or an older
// export), and the failure is reported; the set stops there.
TEST_F(ExportTest, FileThatFailsMidwayLeavesWhatWasThere) {
    for (const char *name : {"cut%d.wav", "cut%d.raw"}) {
        SCOPED_TRACE(name);
        printed.clear();
        failures.clear();
        const std::string ext = std::string(name).substr(5);
        std::FILE *older = std::fopen(at("cut1" + ext).c_str(), "wb");
        ASSERT_NE(older, nullptr);
        std::fputs("older export", older);
        std::fclose(older);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 100000; // sfx 0 fits (speed 1); sfx 1 (speed 16, 187 KB) does not
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int result = export_sfx(at(name).c_str(), cart, -1);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(result, EXPORT_FAILED);
        EXPECT_TRUE(said("could not write file"));
        EXPECT_EQ(printed.back(), "could not write file");
        EXPECT_EQ(failures, std::vector<std::string>{failure(at("cut1" + ext), EFBIG)});
        EXPECT_TRUE(fs::exists(at("cut0" + ext)));
        EXPECT_EQ(fs::file_size(at("cut1" + ext)), 12u); // "older export", untouched
        EXPECT_FALSE(fs::exists(at("cut2" + ext)));
        EXPECT_FALSE(fs::exists(at("cut1" + ext + ".ruma7-" + std::to_string(getpid()) + ".tmp")));
    }
}

TEST_F(ExportTest, SongEndsWithTheMusicOrAtTheCap) {
    sfx(0, 1, {{30, 1, 5, 0}});
    sfx(1, 2, {{40, 1, 5, 0}});
    // Patterns 2-3 play sfx 0 then sfx 1 and stop: 32 + 64 ticks.
    for (int p : {2, 3}) {
        cart->music[p][0] = p - 2;
        for (int ch = 1; ch < 4; ch++)
            cart->music[p][ch] = 0x40 | ch;
    }
    cart->pattern_flags[2] = 0;
    cart->pattern_flags[3] = 4;
    ASSERT_EQ(export_wav(at("song.wav").c_str(), cart, 0, 2), EXPORT_OK);
    const std::vector<uint8_t> b = read(at("song.wav"));
    // The block in which the music ended is the last one written.
    const uint32_t blocks = u32(b, 40) / 366;
    EXPECT_EQ(u32(b, 40) % 366, 0u);
    EXPECT_GE(blocks, 96u);
    EXPECT_LE(blocks, 97u);
    EXPECT_TRUE(said("pattern 2"));

    // A pattern that loops on itself is cut after 0x8000 blocks.
    cart->pattern_flags[3] = 3;
    ASSERT_EQ(export_sfx(at("loop.raw").c_str(), cart, 3), EXPORT_OK);
    EXPECT_EQ(fs::file_size(at("loop.raw")), uintmax_t(EXPORT_SONG_BLOCKS) * 366);
    EXPECT_EQ(vemo_music_is_playing(), 0);
}

TEST_F(ExportTest, RecordingIsWrittenOnceAsWav) {
    const std::string path = at("rec.wav");
    EXPECT_EQ(save_stream_wav(path.c_str()), EXPORT_NO_RECORDING);
    EXPECT_TRUE(said("no recording in progress"));
    EXPECT_FALSE(fs::exists(path));

    sfx(3, 1, {{33, 0, 7, 0}, {33, 0, 7, 0}});
    vemo_audio_rec();
    vemo_play_sfx(&cart->sfx[3], cart);
    const std::vector<int16_t> heard = mix(1000);
    ASSERT_EQ(export_wav(path.c_str(), cart, -2, -1), EXPORT_OK);
    const std::vector<uint8_t> b = read(path);
    ASSERT_EQ(b.size(), 44u + 2000);
    EXPECT_EQ(u32(b, 4), 2036u);
    EXPECT_EQ(u32(b, 40), 2000u);
    EXPECT_EQ(std::memcmp(b.data() + 44, heard.data(), 2000), 0);
    // The recording has ended: a second save finds none and leaves the file alone.
    EXPECT_EQ(audio.recording, 0);
    EXPECT_EQ(save_stream_wav(path.c_str()), EXPORT_NO_RECORDING);
    EXPECT_EQ(fs::file_size(path), 2044u);

    // A recording that cannot be written leaves no file.
    vemo_audio_rec();
    EXPECT_EQ(save_stream_wav(at("no/such/rec.wav").c_str()), EXPORT_FAILED);
    EXPECT_TRUE(said("could not open file"));
    EXPECT_EQ(failures, std::vector<std::string>{failure(at("no/such/rec.wav"), ENOENT)});
}

} // namespace
