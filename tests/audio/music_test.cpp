// The music: the committed module is what the score makes, AdPlug plays it and it loops; the
// player binding posts its calls in order and needs no sound device.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/virtual_pc.h"
#include "../../tools/hscgen/compose.cpp"
#include "support/files.h"
#include "assets/assets.h"
#include "platform/machine.h"
#include "platform/music_player.h"
#include "host/audio/music_synth.h"

namespace {

using namespace ansilink;

using testsupport::readFile;

// Levels are in raw sample units, not fractions of full scale, so the thresholds below (100 for
// audible music) read on the 16-bit range. The range must lie inside s and count must not be zero,
// as nothing is checked here. The sum is a double because a second of squared samples would
// overflow an int; all-zero samples give exactly 0.0, which the silence checks rely on.
double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / count);
}

TEST(MusicModule, CommittedFileIsWhatTheScoreMakes) {
    std::string score = readFile(std::string(ANSILINK_SOURCE_DIR) + "/src/assets/music_score.txt");
    ASSERT_FALSE(score.empty());
    std::vector<std::uint8_t> made;
    std::string error;
    ASSERT_TRUE(hscgen::compose(score, made, error)) << error;
    // 128 instruments of 12 bytes, 51 bytes of order list and 7 patterns of 64 rows by 9 channels
    // by 2 bytes: 1536 + 51 + 8064 = 9651.
    ASSERT_EQ(made.size(), 128u * 12 + 51 + 7 * 1152);

    std::string committed = readFile(std::string(ANSILINK_SOURCE_DIR) + "/src/assets/music.hsc");
    // The sizes must agree before std::equal runs, since it takes no end for the second range and
    // would read past a shorter file.
    ASSERT_EQ(committed.size(), made.size()) << "run tools/hscgen on the score";
    EXPECT_TRUE(std::equal(made.begin(), made.end(), committed.begin(), [](std::uint8_t a, char b) {
        // Where char is signed, a byte such as 0x80 would compare as -128 and never match without
        // this cast.
        return a == static_cast<std::uint8_t>(b);
    })) << "src/assets/music.hsc is not what the score makes: run tools/hscgen";

    // The embedded copy, and the length the binding derives from the order list alone.
    ASSERT_EQ(musicModuleSize, made.size());
    EXPECT_TRUE(std::equal(made.begin(), made.end(), musicModule));
    EXPECT_EQ(music::hscModuleSize(musicModule), musicModuleSize);
}

TEST(MusicModule, ScoreMistakesAreReportedWithTheirLine) {
    const std::string head = "instrument 0 x\n  carrier tl 10\npattern p\n";
    struct Case {
        std::string score, message;
    } cases[] = {
        {head + "  ch0 A3/63\norder p\n", "line 4: ch0 has 63 rows, not 64"},
        {head + "  ch0 @nothing\norder p\n", "line 4: no phrase \"nothing\""},
        {head + "  ch0 C9/64\norder p\n", "line 4: pitch C9 is out of range (C#0 to C8)"},
        {head + "  ch0 H3/64\norder p\n", "line 4: \"H3\" is not a token"},
        {head + "  ch9 -/64\norder p\n", "line 4: a channel must be 0-8, not \"9\""},
        {head + "  ch0 -/64\norder q\n", "the order names no pattern \"q\""},
        {head + "  ch0 -/64\norder p loop 3\n", "the loop position lies past the order"},
        {"instrument 0 x\n  carrier tl 64\n", "line 2: tl must be 0-63, not \"64\""},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> module;
        std::string error;
        EXPECT_FALSE(hscgen::compose(c.score, module, error)) << c.score;
        EXPECT_EQ(error, c.message) << c.score;
    }
}

TEST(MusicModule, ScoreBytesFollowTheFormat) {
    // One instrument with every field, a note, a key-off, an echo, an instrument switch, a speed
    // and a loop: each lands where AdPlug reads it.
    std::string score =
        "instrument 3 probe\n"
        "  connection additive\n  feedback 5\n  finetune 3\n"
        "  modulator mult 2 tl 33 ksl 1 ar 10 dr 4 sl 6 rr 7 wave 1 sustain\n"
        "  carrier mult 1 tl 12 ksl 2 ar 15 dr 3 sl 2 rr 5 wave 2 vibrato tremolo ksr\n"
        "pattern a\n  speed 4\n  ch0 A4 ^ i3 -/61\n  ch1 echo ch0 2\n"
        "pattern b\n  ch8 -/64\n"
        "order a b a loop 1\n";
    std::vector<std::uint8_t> m;
    std::string error;
    ASSERT_TRUE(hscgen::compose(score, m, error)) << error;
    ASSERT_EQ(m.size(), 1587u + 2 * 1152);
    // Twelve bytes per instrument, so number 3 starts at byte 36. The pairs in it hold the carrier
    // first, then the modulator.
    const std::uint8_t* r = &m[3 * 12];
    EXPECT_EQ(r[0], 0xD1);  // tremolo, vibrato, ksr, mult 1
    EXPECT_EQ(r[1], 0x22);  // sustain, mult 2
    EXPECT_EQ(r[2], 0x80 | 12);         // KSL 2 stored with bits 7 and 6 as the loader swaps them
    // AdPlug's loader flips bit 7 when bit 6 is set: the stored 0xC0 becomes 0x40, while the
    // carrier's 0x80 passes unchanged.
    EXPECT_EQ(r[3], 0x40 | 0x80 | 33);  // KSL 1
    // Attack sits in the high nibble and decay in the low one (15 and 3); sustain level and
    // release share bytes 6 and 7 the same way.
    EXPECT_EQ(r[4], 0xF3);
    EXPECT_EQ(r[5], 0xA4);
    EXPECT_EQ(r[6], 0x25);
    EXPECT_EQ(r[7], 0x67);
    EXPECT_EQ(r[8], (5 << 1) | 1);
    EXPECT_EQ(r[9], 2);
    EXPECT_EQ(r[10], 1);
    // Finetune 3 is kept in the high nibble.
    EXPECT_EQ(r[11], 0x30);
    const std::uint8_t* order = &m[1536];
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(order[2], 0);
    // A loop entry is 0x80 plus the position to return to, here 1, the second entry; 0xFF then
    // ends the list.
    EXPECT_EQ(order[3], 0x81);
    EXPECT_EQ(order[4], 0xFF);
    // Patterns start at 1536 + 51 = 1587 and run row by row, two bytes a channel: row 2 of channel
    // 1 in pattern 0 is at 1587 + 19 * 2 = 1625.
    auto cell = [&](int pattern, int row, int channel) { return &m[1587 + pattern * 1152 + (row * 9 + channel) * 2]; };
    EXPECT_EQ(cell(0, 0, 0)[0], 57);    // A4 sounds with note byte 57
    EXPECT_EQ(cell(0, 1, 0)[0], 0x7F);  // key off
    EXPECT_EQ(cell(0, 2, 0)[0], 0x80);  // instrument switch
    EXPECT_EQ(cell(0, 2, 0)[1], 3);
    EXPECT_EQ(cell(0, 2, 1)[0], 57);    // the echo, two rows on
    EXPECT_EQ(cell(0, 3, 1)[0], 0x7F);
    EXPECT_EQ(cell(0, 0, 8)[1], 0xF3);  // speed 4: effect F3 on a free cell of row 0
}

TEST(MusicPlayback, ModuleLoadsPlaysAndLoops) {
    music::Synth synth(48000);
    ASSERT_TRUE(synth.load(musicModule, musicModuleSize));
    synth.start();
    std::vector<std::int16_t> second(48000);
    int seconds = 0, loudSeconds = 0, secondsAfterLoop = 0, loudAfterLoop = 0;
    std::int16_t peak = 0;
    // The 300-second cap ends the test if the loop is never reported; otherwise 20 more seconds
    // are rendered past it.
    while (secondsAfterLoop < 20 && seconds < 300) {
        synth.render(second.data(), 48000);
        ++seconds;
        bool loud = rms(second, 0, second.size()) > 100;
        for (std::int16_t v : second) peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(v)));
        // The flag is read after rendering, so the second in which the song loops already counts
        // as after the loop.
        if (synth.songLooped()) {
            ++secondsAfterLoop;
            loudAfterLoop += loud;
        } else {
            loudSeconds += loud;
        }
    }
    ASSERT_TRUE(synth.songLooped()) << "the song never reported its end";
    int firstPass = seconds - secondsAfterLoop;
    EXPECT_GT(firstPass, 60);  // a song, not a jingle
    // Up to two quiet seconds are allowed in the first pass, none after the loop.
    EXPECT_GE(loudSeconds, firstPass - 2);
    EXPECT_EQ(loudAfterLoop, secondsAfterLoop) << "playback must go on after the loop";
    EXPECT_LT(peak, 16000) << "the emulator clips at 16,384";
    EXPECT_NEAR(static_cast<double>(synth.ticks()) / seconds, 18.2, 0.05);

    synth.stop();
    synth.render(second.data(), 4800);
    // Only the first 4800 samples were rendered again; the rest of the buffer still holds music.
    EXPECT_EQ(rms(second, 0, 4800), 0.0);
}

TEST(MusicPlayback, RefusesWhatIsNotAModule) {
    std::vector<std::uint8_t> zeros(100, 0);
    music::Synth synth(48000);
    EXPECT_FALSE(synth.load(zeros.data(), zeros.size()));
    EXPECT_EQ(music::hscModuleSize(nullptr), 0u);
    synth.start();
    EXPECT_FALSE(synth.playing());
    // Filled with 7 so that silence proves render wrote zeros, rather than leaving the buffer
    // untouched.
    std::vector<std::int16_t> out(480, 7);
    synth.render(out.data(), 480);
    EXPECT_EQ(rms(out, 0, 480), 0.0);
}

TEST(MusicPlayer, CallsArePostedInOrderWithoutASoundDevice) {
    resetVirtualPc({});
    MusicPlayer::create(0);
    MusicPlayer::setModule(musicModule);
    MusicPlayer::play();
    MusicPlayer::destroy();  // no device: returns at once
    // Room for more than the four expected events, so that a surplus one shows in n instead of
    // being cut off.
    SoundEvent events[8];
    std::size_t n = machine::drainSoundEvents(events, 8);
    ASSERT_EQ(n, 4u);
    const std::uint8_t expected[] = {kMusicCreate, kMusicModule, kMusicPlay, kMusicDestroy};
    for (std::size_t i = 0; i < n; ++i) {
        // Port 0 sets music events apart from writes to the speaker's ports, which share the
        // queue's event type.
        EXPECT_EQ(events[i].port, 0);
        EXPECT_EQ(events[i].value, expected[i]);
    }
    // An event's value is one byte and can't carry the module's address, so the binding keeps the
    // pointer separately; it is still there after destroy.
    EXPECT_EQ(music::currentModule(), musicModule);
}

}  // namespace
