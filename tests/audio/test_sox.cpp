// Rendered audio measured by another program: sox's "stat" effect reads WAV files that the test
// writes from the mixer's output.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "audio_fixture.h"

namespace {

struct SoxTest : AudioTest {
    std::string path;
    void SetUp() override {
        AudioTest::SetUp();
        if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
        path = (std::filesystem::temp_directory_path() /
                ("ruma7_sox_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav"))
                   .string();
    }
    void TearDown() override {
        if (!path.empty()) std::filesystem::remove(path);
        AudioTest::TearDown();
    }
    static void put32(std::ofstream &f, uint32_t v) {
        for (int i = 0; i < 4; i++)
            f.put(char(v >> (8 * i)));
    }
    static void put16(std::ofstream &f, uint16_t v) {
        f.put(char(v));
        f.put(char(v >> 8));
    }
    void write_wav(const std::vector<int16_t> &s) {
        std::ofstream f(path, std::ios::binary);
        const uint32_t bytes = uint32_t(s.size() * 2);
        f.write("RIFF", 4);
        put32(f, 36 + bytes);
        f.write("WAVEfmt ", 8);
        put32(f, 16);
        put16(f, 1);
        put16(f, 1);
        put32(f, 22050);
        put32(f, 22050 * 2);
        put16(f, 2);
        put16(f, 16);
        f.write("data", 4);
        put32(f, bytes);
        for (int16_t x : s)
            put16(f, uint16_t(x));
    }
    // One value of sox's stat report, by its label.
    double stat(const std::vector<int16_t> &s, const std::string &label) {
        write_wav(s);
        const std::string cmd = "sox '" + path + "' -n stat 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        char line[256];
        double value = -1;
        while (std::fgets(line, sizeof line, p)) {
            const std::string l = line;
            if (l.rfind(label, 0) == 0) value = std::atof(l.substr(l.find(':') + 1).c_str());
        }
        pclose(p);
        return value;
    }
    // The strongest frequency of the spectrum sox prints for the audio brought down to 2205 Hz:
    // its 4096-point blocks then span 1.86 s, so bins are 0.54 Hz apart.
    double peak_frequency(const std::vector<int16_t> &s) {
        write_wav(s);
        const std::string cmd = "sox '" + path + "' -n rate 2205 stat -freq 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        std::map<double, double> power;
        char line[256];
        while (std::fgets(line, sizeof line, p)) {
            double f, w;
            if (std::sscanf(line, "%lf %lf", &f, &w) == 2) power[f] += w;
        }
        pclose(p);
        double best = -1, best_power = -1;
        for (const auto &[f, w] : power)
            if (w > best_power) best = f, best_power = w;
        return best;
    }
    std::vector<int16_t> seconds(double t) {
        std::vector<int16_t> all;
        const int n = int(t * 22050);
        while (int(all.size()) < n) {
            const auto piece = mix(1024);
            all.insert(all.end(), piece.begin(), piece.end());
        }
        return all;
    }
};

TEST_F(SoxTest, TriangleAtPitch33AndAnOctaveDown) {
    on(0, cart, sfx(1, 255, {{33, 0, 5, 0}, {33, 0, 5, 0}}));
    const double step_hz = 1307 * 22050.0 / 65536; // 439.7 Hz, the phase step of pitch 33
    const double f = peak_frequency(seconds(4));
    EXPECT_NEAR(f, step_hz, 0.5);
    EXPECT_NEAR(f, 440, 0.5);
    on(0, cart, cart->sfx[1]);
    pstate.audio_fx[0] = 1 << 4;
    const double g = peak_frequency(seconds(4));
    EXPECT_NEAR(g, 653 * 22050.0 / 65536, 0.5);
    EXPECT_NEAR(g, f / 2, 0.5);
}

TEST_F(SoxTest, NothingPlayingIsSilent) {
    EXPECT_EQ(stat(seconds(0.5), "Maximum amplitude"), 0.0);
    EXPECT_EQ(stat(seconds(0.5), "Minimum amplitude"), 0.0);
}

TEST_F(SoxTest, FullVolumeChordWithReverbNeverPassesSixteenBits) {
    // Four loud detuned voices, long reverb, on every console channel.
    const int pitches[4] = {33, 37, 40, 45};
    const int waves[4] = {0, 2, 3, 5};
    for (int i = 0; i < 4; i++) {
        on(i, cart, sfx(i + 1, 32, {{pitches[i], waves[i], 7, 0}, {pitches[i], waves[i], 7, 0}}, (2 + 2 * 3) << 3));
        pstate.audio_fx[1] |= 1 << i;
    }
    const auto s = seconds(0.6);
    const double hi = stat(s, "Maximum amplitude"), lo = stat(s, "Minimum amplitude");
    EXPECT_LE(hi, 32767 / 32768.0 + 1e-6);
    EXPECT_GE(lo, -1.0);
    EXPECT_GT(hi, 0.5); // loud indeed: the soft clip is at work
    // No sample pair jumps across the range, as a wrapped sum would.
    int jumps = 0;
    for (size_t i = 1; i < s.size(); i++)
        jumps += std::abs(s[i] - s[i - 1]) > 40000;
    EXPECT_EQ(jumps, 0);
}

} // namespace
