// Live sound through SDL's disk audio driver: a short run on the real clock with a click, the
// music and its destroy, captured to a file as a sound card would play it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/virtual_pc.h"
#include "assets/assets.h"
#include "host/audio/audio.h"
#include "host/audio/renderer.h"
#include "platform/machine.h"
#include "platform/music_player.h"
#include "platform/pc.h"

namespace {

using namespace ansilink;

std::vector<std::int16_t> readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                         (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return s;
}

int peakOf(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    int peak = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    return peak;
}

TEST(LiveAudio, MuteOpensNoDevice) {
    EXPECT_FALSE(openLiveAudio(true));
    closeLiveAudio();  // harmless without a device
}

TEST(LiveAudio, DiskDriverCapturesClickAndMusicAndDestroyStopsIt) {
    std::string path = ::testing::TempDir() + "/ansilink_live_audio.raw";
    std::remove(path.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);

    resetVirtualPc({.clock = ClockKind::Real});
    ASSERT_TRUE(openLiveAudio(false)) << "the disk driver should always open";
    delay(100);
    sound(130);  // a click alone, then the music, as a run has them
    delay(20);
    noSound();
    delay(400);
    MusicPlayer::create(0);
    MusicPlayer::setModule(musicModule);
    MusicPlayer::play();
    delay(1500);
    MusicPlayer::destroy();  // returns once the audio thread has stopped the chip
    delay(300);
    closeLiveAudio();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    std::vector<std::int16_t> s = readRaw(path);
    ASSERT_GT(s.size(), 48000u) << "the device played at least a second";
    // The click is the loudest thing before the music and is at the speaker's level.
    std::size_t clickEnd = 0;
    int clickPeak = 0;
    const int speakerPeak = static_cast<int>(audio::kSpeakerAmplitude * 32767);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::abs(s[i]) > speakerPeak / 2) {
            clickEnd = i;
            clickPeak = std::max(clickPeak, std::abs(static_cast<int>(s[i])));
        }
        if (clickEnd && i > clickEnd + 4800) break;
    }
    ASSERT_GT(clickEnd, 0u) << "no click captured";
    EXPECT_GT(clickPeak, speakerPeak * 9 / 10);
    // Music follows, and the last 200 ms (after destroy) are silent.
    std::size_t musicFrom = clickEnd + 48000 / 2;
    std::size_t tail = s.size() - 48000 / 5;
    ASSERT_GT(tail, musicFrom + 24000);
    double sum = 0;
    for (std::size_t i = musicFrom; i < musicFrom + 24000; ++i) sum += static_cast<double>(s[i]) * s[i];
    EXPECT_GT(std::sqrt(sum / 24000), 100) << "music playing";
    EXPECT_EQ(peakOf(s, tail, s.size()), 0) << "sound after destroy";
}

}  // namespace
