// The speaker as rendered from port events: clicks of the right length that end quietly, no
// aliasing, the noise burst's rapid divisor changes as noise, and the music mixed in.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "host/audio/audio.h"
#include "host/audio/renderer.h"

namespace {

using namespace ansilink;

constexpr double kRate = 48000.0;
constexpr std::uint64_t kMs = 1000000;
// A tone's RMS, which for a square wave is its amplitude, less what its fades take.
constexpr double kToneLevel = 0.65 * audio::kSpeakerAmplitude;

// What sound(hz) and noSound() put on the ports, 8 us apart, from a silent speaker.
void sound(std::vector<SoundEvent>& e, std::uint64_t t, int hz, bool first = true) {
    std::uint16_t divisor = static_cast<std::uint16_t>(1193181 / hz);
    if (first) {
        e.push_back({t, 0x61, 3});
        e.push_back({t + 8000, 0x43, 0xB6});
        t += 16000;
    }
    e.push_back({t, 0x42, static_cast<std::uint8_t>(divisor & 0xFF)});
    e.push_back({t + 8000, 0x42, static_cast<std::uint8_t>(divisor >> 8)});
}
void noSound(std::vector<SoundEvent>& e, std::uint64_t t) { e.push_back({t, 0x61, 0}); }

std::size_t at(double ms) { return static_cast<std::size_t>(ms * kRate / 1000.0); }

double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from)) / 32768.0;
}

int peakOf(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    int peak = 0;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    return peak;
}

// Power at one frequency, Hann-windowed.
double power(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, double hz) {
    std::complex<double> acc = 0;
    double n = static_cast<double>(to - from);
    for (std::size_t i = from; i < to; ++i) {
        double k = static_cast<double>(i - from);
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * k / n);
        acc += w * s[i] * std::polar(1.0, -2 * M_PI * hz * k / kRate);
    }
    return std::norm(acc);
}

TEST(Speaker, ClickOf20msAt130HzHoldsItsPeriodsAndNothingAfter) {
    std::vector<SoundEvent> e;
    sound(e, 10 * kMs, 130);
    noSound(e, 30 * kMs);
    std::vector<std::int16_t> s = renderAudio(e, 100 * kMs);
    ASSERT_EQ(s.size(), at(100));

    EXPECT_EQ(peakOf(s, 0, at(9.6)), 0) << "silent before the click (the band-limited edge starts 0.33 ms early)";
    // About 2.6 periods: five sign changes between 10 and 30 ms.
    int crossings = 0;
    for (std::size_t i = at(10.5); i < at(30); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
    EXPECT_EQ(crossings, 5);
    // The square wave holds its level all through the click...
    for (double ms = 10.5; ms < 29.5; ms += 1.0) EXPECT_GT(rms(s, at(ms), at(ms + 1)), kToneLevel) << ms << " ms";
    // ...at the level balanced with the music (-18 dBFS, the edges' overshoot on top)...
    EXPECT_NEAR(20 * std::log10(peakOf(s, at(10), at(30)) / 32768.0), -17.3, 1.0);
    // ...and ends quietly: no sample jumps when it stops, and nothing sounds 3 ms later.
    int jump = 0;
    for (std::size_t i = at(30.5); i < at(34); ++i) jump = std::max(jump, std::abs(s[i] - s[i - 1]));
    EXPECT_LT(jump, 400);
    EXPECT_EQ(peakOf(s, at(33), s.size()), 0);
}

TEST(Speaker, SteadyToneHasNoAliases) {
    // 1,193,182 / 1,087 = 1,097.7 Hz: a plain square wave's 43rd and 45th harmonics would fold
    // back to 800 Hz and 1,396 Hz, at -33 dB.
    const double f0 = 1193182.0 / 1087;
    std::vector<SoundEvent> e{{0, 0x61, 3}, {8000, 0x43, 0xB6}, {16000, 0x42, 1087 & 0xFF}, {24000, 0x42, 1087 >> 8}};
    std::vector<std::int16_t> s = renderAudio(e, 1100 * kMs);
    double fundamental = power(s, at(100), at(1100), f0);
    for (double alias : {43 * f0 - kRate, 45 * f0 - kRate, 2 * kRate - 87 * f0}) {
        double db = 10 * std::log10(power(s, at(100), at(1100), std::abs(alias)) / fundamental);
        EXPECT_LT(db, -70) << "alias at " << std::abs(alias) << " Hz";
    }
    // The harmonics below the cut-off are all there: the 9th at 1/9 of the fundamental.
    EXPECT_NEAR(10 * std::log10(power(s, at(100), at(1100), 9 * f0) / fundamental), 20 * std::log10(1.0 / 9), 1.0);
}

TEST(Speaker, BurstOfRapidDivisorChangesIsNoise) {
    // As the noise burst does: a new tone of 50-549 Hz every 62 us, the gate left on.
    std::vector<SoundEvent> e;
    std::uint32_t seed = 0;
    std::uint64_t t = 5 * kMs;
    bool first = true;
    for (int i = 0; i < 10000; ++i, t += 62000) {
        seed = seed * 134775813u + 1u;
        int hz = 50 + static_cast<int>((static_cast<std::uint64_t>(seed) * 500) >> 32);
        sound(e, t, hz, first);
        first = false;
    }
    noSound(e, t);
    std::uint64_t end = t + 100 * kMs;
    std::vector<std::int16_t> s = renderAudio(e, end);
    std::size_t from = at(10), to = at(static_cast<double>(t) / kMs);

    // A count written while the counter runs waits for the end of its half-cycle, so the output
    // keeps switching (restarting the half-cycle at every write would hold it high: a silent DC).
    double mean = 0;
    for (std::size_t i = from; i < to; ++i) mean += s[i];
    mean /= static_cast<double>(to - from);
    double ac = 0;
    for (std::size_t i = from; i < to; ++i) ac += (s[i] - mean) * (s[i] - mean);
    EXPECT_GT(std::sqrt(ac / static_cast<double>(to - from)) / 32768.0, 0.52 * audio::kSpeakerAmplitude);
    EXPECT_LT(peakOf(s, from, to), 32000) << "no clipping";
    EXPECT_EQ(peakOf(s, at(static_cast<double>(t) / kMs + 3), s.size()), 0);

    // Broadband: the power is spread over octaves instead of sitting on one tone.
    auto band = [&](double lo) {
        double sum = 0;
        for (int k = 0; k < 16; ++k) sum += power(s, from, from + at(500), lo * std::pow(2.0, k / 16.0));
        return sum;
    };
    double bands[6];
    for (int b = 0; b < 6; ++b) bands[b] = band(100.0 * (1 << b));
    double strongest = *std::max_element(bands, bands + 6);
    for (int b = 0; b < 6; ++b) EXPECT_GT(10 * std::log10(bands[b] / strongest), -40) << "band from " << (100 << b) << " Hz";
    // Zero crossings come at irregular intervals.
    std::vector<double> gaps;
    std::size_t last = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if ((s[i - 1] < 0) != (s[i] < 0)) {
            if (last) gaps.push_back(static_cast<double>(i - last));
            last = i;
        }
    }
    ASSERT_GT(gaps.size(), 150u);
    double meanGap = 0, var = 0;
    for (double g : gaps) meanGap += g;
    meanGap /= static_cast<double>(gaps.size());
    for (double g : gaps) var += (g - meanGap) * (g - meanGap);
    EXPECT_GT(std::sqrt(var / static_cast<double>(gaps.size())) / meanGap, 0.3);
}

TEST(Speaker, GateAndEnableBitsOfPort61) {
    // Enable without the gate: the counter is held, nothing sounds. The gate's rising edge starts
    // the tone; dropping the enable bit silences it while the counter keeps running; setting it
    // again brings the tone back without a new count.
    std::vector<SoundEvent> e{{0, 0x43, 0xB6}, {8000, 0x42, 0x00}, {16000, 0x42, 0x10},  // 4096: 291 Hz
                              {1 * kMs, 0x61, 2},   {20 * kMs, 0x61, 3}, {40 * kMs, 0x61, 1},
                              {60 * kMs, 0x61, 3},  {80 * kMs, 0x61, 0}};
    std::vector<std::int16_t> s = renderAudio(e, 100 * kMs);
    EXPECT_EQ(peakOf(s, 0, at(19.6)), 0);
    EXPECT_GT(rms(s, at(21), at(39)), kToneLevel);
    EXPECT_EQ(peakOf(s, at(43), at(59.6)), 0);
    EXPECT_GT(rms(s, at(61), at(79)), kToneLevel);
    EXPECT_EQ(peakOf(s, at(83), s.size()), 0);
}

TEST(Mix, MusicFromPlayToDestroyAtTheSpeakersLevel) {
    std::vector<SoundEvent> e{{0, 0, kMusicCreate}, {0, 0, kMusicModule}, {500 * kMs, 0, kMusicPlay},
                              {6000 * kMs, 0, kMusicDestroy}};
    sound(e, 5000 * kMs, 130);
    noSound(e, 5020 * kMs);
    std::vector<std::int16_t> s = renderAudio(e, 7000 * kMs);
    EXPECT_EQ(peakOf(s, 0, at(500)), 0) << "no music before play";
    EXPECT_GT(rms(s, at(1500), at(4900)), 0.003) << "music while it plays";
    // As loud as the speaker's click, within 6 dB, and the two together far from full scale.
    EXPECT_NEAR(20 * std::log10(rms(s, at(1500), at(4900)) / rms(s, at(5001), at(5019))), 0.0, 6.0);
    EXPECT_LT(peakOf(s, 0, s.size()), 26000);
    EXPECT_EQ(peakOf(s, at(6001), s.size()), 0) << "silent after destroy";
}

TEST(Wav, WritesSixteenBitMonoPcm) {
    std::string path = ::testing::TempDir() + "/ansilink_audio_test.wav";
    std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768};
    std::string error;
    ASSERT_TRUE(writeWav(path, samples, 48000, error)) << error;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::uint8_t b[64] = {};
    std::size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    ASSERT_EQ(n, 44u + 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "RIFF");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 8), 8), "WAVEfmt ");
    EXPECT_EQ(b[20] | b[21] << 8, 1);                             // PCM
    EXPECT_EQ(b[22] | b[23] << 8, 1);                             // mono
    EXPECT_EQ(b[24] | b[25] << 8 | b[26] << 16, 48000);           // rate
    EXPECT_EQ(b[34] | b[35] << 8, 16);                            // bits
    EXPECT_EQ(b[40] | b[41] << 8, 10);                            // data bytes
    EXPECT_EQ(static_cast<std::int16_t>(b[50] | b[51] << 8), 32767);
    EXPECT_FALSE(writeWav("/nonexistent-dir/x.wav", samples, 48000, error));
    EXPECT_NE(error.find("/nonexistent-dir/x.wav"), std::string::npos);
}

}  // namespace
