// The music rendered ahead in chunks against the chip driven frame by frame: whatever the chunk,
// and whenever the events arrive, the stream is the same sample for sample (up to the next play
// after a chip that had played on was rolled back: from there, the same level).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/audio/music_loop.h"
#include "host/audio/renderer.h"
#include "host/audio/music_synth.h"

namespace {

using namespace ansilink;

constexpr int kRate = 48000;

// The first nanosecond that falls on a sample.
std::uint64_t nsOf(std::uint64_t sample) { return (sample * 1000000000u + kRate - 1) / kRate; }

// One step of a live-like run: events pushed, then frames rendered (stop: stopMusicNow first).
struct Step {
    std::vector<std::pair<std::uint64_t, std::uint8_t>> events;  // sample, music event
    int frames = 0;
    bool stop = false;
};

// The music's loop, rendered once for the tests that play from it.
const music::MusicLoop& musicLoop() {
    static const music::MusicLoop loop = [] {
        music::MusicLoop l;
        EXPECT_TRUE(music::renderMusicLoop(musicModule, musicModuleSize, kRate, l));
        return l;
    }();
    return loop;
}

// loop: offered to the renderer before step loopAtStep (none when null).
std::vector<std::int16_t> viaRenderer(const std::vector<Step>& steps, int chunk, const music::MusicLoop* loop = nullptr,
                                      std::size_t loopAtStep = 0) {
    audio::Renderer r(kRate, chunk);
    std::vector<std::int16_t> out;
    for (const Step& step : steps) {
        if (loop && &step == &steps[std::min(loopAtStep, steps.size() - 1)]) r.setMusicLoop(loop, musicModule, musicModuleSize);
        for (auto [sample, kind] : step.events) r.push({nsOf(sample), 0, kind});
        if (step.stop) r.stopMusicNow();
        for (int left = step.frames; left > 0; left -= 512) {  // SDL's block
            int n = std::min(left, 512);
            std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(n));
            r.render(out.data() + at, n);
        }
    }
    return out;
}

// The sample of the second play of the steps' events (SIZE_MAX when there is none).
std::size_t secondPlay(const std::vector<Step>& steps) {
    int plays = 0;
    for (const Step& step : steps)
        for (auto [sample, kind] : step.events)
            if (kind == kMusicPlay && ++plays == 2) return static_cast<std::size_t>(sample);
    return SIZE_MAX;
}

// The chip driven directly, one event at a time at its sample (a late one where the output is).
std::vector<std::int16_t> viaSynth(const std::vector<Step>& steps) {
    music::Synth synth(kRate);
    std::vector<std::pair<std::uint64_t, std::uint8_t>> queued;
    std::vector<std::int16_t> out;
    for (const Step& step : steps) {
        for (auto [sample, kind] : step.events) queued.push_back({std::max<std::uint64_t>(sample, out.size()), kind});
        if (step.stop) {
            auto last = std::find_if(queued.rbegin(), queued.rend(), [](auto& e) { return e.second == kMusicDestroy; });
            queued.erase(queued.begin(), last.base());
            synth.stop();
        }
        std::size_t end = out.size() + static_cast<std::size_t>(step.frames);
        while (out.size() < end) {
            while (!queued.empty() && queued.front().first <= out.size()) {
                std::uint8_t kind = queued.front().second;
                if (kind == kMusicModule || (kind == kMusicPlay && !synth.loaded())) synth.load(musicModule, musicModuleSize);
                if (kind == kMusicPlay) synth.start();
                if (kind == kMusicDestroy) synth.stop();
                queued.erase(queued.begin());
            }
            std::size_t until = queued.empty() ? end : std::min<std::size_t>(end, queued.front().first);
            std::size_t at = out.size();
            out.resize(until);
            synth.render(out.data() + at, static_cast<int>(until - at));
            // The mix's gain (a whole number: the product is exact).
            for (std::size_t i = at; i < until; ++i)
                out[i] = static_cast<std::int16_t>(std::clamp(out[i] * audio::kMusicGain, -32768.0, 32767.0));
        }
    }
    return out;
}

// Per 10 ms, the level of a against that of b: 0 where b is silent, else the relative difference.
double worstLevelDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t from) {
    double worst = 0;
    for (std::size_t w = from; w + 480 <= b.size(); w += 480) {
        double ea = 0, eb = 0;
        for (std::size_t i = w; i < w + 480; ++i) {
            ea += static_cast<double>(a[i]) * a[i];
            eb += static_cast<double>(b[i]) * b[i];
        }
        worst = std::max(worst, eb == 0 ? (ea == 0 ? 0.0 : 1.0) : std::abs(std::sqrt(ea / eb) - 1));
    }
    return worst;
}

TEST(MusicAhead, SameStreamAsTheChipDrivenFrameByFrame) {
    constexpr std::uint8_t create = kMusicCreate, module = kMusicModule, play = kMusicPlay, destroy = kMusicDestroy;
    constexpr std::uint64_t C = audio::kMusicChunk;
    constexpr std::size_t kAll = SIZE_MAX;
    // exactUntil: a chip rolled back while it played has run on past the event (AdPlug's emulator
    // keeps some state, its LFO among it, through a reset), so from the next play on the stream
    // is the same music, level for level, but not sample for sample.
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::size_t exactUntil;
    } cases[] = {
        {"all events known up front",
         {{{{0, create}, {100, module}, {2000, play}, {60000, destroy}, {70001, play}}, 96000}},
         kAll},
        {"events exactly at chunk edges",
         {{{{C, play}, {2 * C, destroy}, {3 * C, play}}, 512},
          {{{4 * C, module}}, 5 * static_cast<int>(C)},
          {{{5 * C + 1, play}, {6 * C - 1, destroy}}, 2 * static_cast<int>(C)}},
         kAll},
        {"a play arriving after its samples were rendered ahead in silence",
         {{{{0, create}, {0, module}}, 4096}, {{{6000, play}}, 4096}, {{{9000, create}}, 30000}},
         kAll},
        {"a play older than the output acts where the output is",
         {{{{0, module}}, 10240}, {{{300, play}}, 10240}, {{{25000, destroy}}, 10240}},
         kAll},
        {"a create inside the ahead samples discards nothing",
         {{{{0, play}}, 1024}, {{{3000, create}}, 1024}, {{{5000, create}}, 20000}},
         kAll},
        {"a destroy arriving after the playing chip was rendered ahead, then a play",
         {{{{0, play}}, 4096}, {{{6000, destroy}}, 16384}, {{{25000, play}}, 24000}},
         25000},
        {"a destroy then a play within one chunk",
         {{{{0, play}}, 5120}, {{{5500, destroy}, {5600, play}}, 20480}},
         5600},
        {"stopping at once drops the ahead samples and the queue up to the last destroy",
         {{{{0, play}}, 3072},
          {{{3500, destroy}, {3600, play}, {4000, destroy}, {9000, play}}, 0, true},
          {{}, 20000}},
         9000},
        {"stopping at once keeps a play after the last destroy, though it was applied ahead",
         {{{{0, play}, {100, destroy}, {3000, play}}, 2048}, {{}, 0, true}, {{}, 20000}},
         3000},
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> expected = viaSynth(c.steps);
        ASSERT_GT(std::count_if(expected.begin(), expected.end(), [](std::int16_t v) { return v != 0; }), 1000)
            << c.name << ": the case plays no music";
        // The chip in chunks of every size, and the music from memory, offered before the first
        // step or the second (taking over from the chip where the song is).
        struct Way {
            int chunk;
            const music::MusicLoop* loop;
            std::size_t loopAtStep;
        };
        for (const Way& way : {Way{audio::kMusicChunk, nullptr, 0}, Way{1000, nullptr, 0}, Way{1, nullptr, 0},
                               Way{audio::kMusicChunk, &musicLoop(), 0}, Way{audio::kMusicChunk, &musicLoop(), 1}}) {
            const int chunk = way.chunk;
            SCOPED_TRACE(way.loop ? "from memory, offered before step " + std::to_string(way.loopAtStep) : "chip");
            std::vector<std::int16_t> got = viaRenderer(c.steps, chunk, way.loop, way.loopAtStep);
            ASSERT_EQ(got.size(), expected.size()) << c.name;
            // From memory every play starts the song afresh, where the chip carries its LFO into
            // the next play: the same samples up to the second play, the same level after it.
            std::size_t exact = chunk == 1 && !way.loop ? expected.size() : std::min(c.exactUntil, expected.size());
            if (way.loop) exact = std::min(exact, secondPlay(c.steps));
            auto diff = std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(exact), expected.begin());
            EXPECT_EQ(diff.first - got.begin(), static_cast<std::ptrdiff_t>(exact))
                << c.name << ", chunk " << chunk << ": first difference";
            EXPECT_LT(worstLevelDifference(got, expected, exact), 0.25) << c.name << ", chunk " << chunk;
        }
    }
}

// The loop itself: found where the player's writes repeat, the same samples as the chip up to the
// seam, and a seam whose sound is no rougher than the music around it (the second difference, a
// click's mark, no larger than the music's own in 5 ms windows).
TEST(MusicLoop, FoundInTheWritesSameAsTheChipAndASmoothSeam) {
    const music::MusicLoop& loop = musicLoop();
    ASSERT_GT(loop.periodTicks, 100u);
    ASSERT_LT(loop.loopStart, loop.samples.size());
    EXPECT_EQ(loop.rate, kRate);
    // The tick the loop begins at and the one a period later write the same from there on.
    const std::vector<std::uint64_t> hashes =
        music::tickWriteHashes(musicModule, musicModuleSize, static_cast<int>(loop.loopTick + 2 * loop.periodTicks));
    for (std::size_t t = loop.loopTick - 100; t < loop.loopTick + loop.periodTicks; ++t)
        ASSERT_EQ(hashes[t], hashes[t + loop.periodTicks]) << "tick " << t;

    music::Synth synth(kRate);
    ASSERT_TRUE(synth.load(musicModule, musicModuleSize));
    synth.start();
    std::vector<std::int16_t> chip(loop.samples.size());
    synth.render(chip.data(), static_cast<int>(chip.size()));
    const std::size_t fade = static_cast<std::size_t>(kRate / 100);  // the seam's 10 ms
    const auto differ = std::mismatch(chip.begin(), chip.end(), loop.samples.begin());
    EXPECT_GE(static_cast<std::size_t>(differ.first - chip.begin()), loop.samples.size() - fade - kRate / 500);

    // Two rounds of the endless play, past the seam twice.
    const std::size_t length = loop.samples.size() - loop.loopStart;
    std::vector<std::int16_t> play(loop.samples.size() + length + 4800);
    loop.copy(0, play.data(), static_cast<int>(play.size()));
    EXPECT_TRUE(std::equal(play.begin() + static_cast<std::ptrdiff_t>(loop.samples.size()),
                           play.begin() + static_cast<std::ptrdiff_t>(loop.samples.size() + 4800),
                           loop.samples.begin() + static_cast<std::ptrdiff_t>(loop.loopStart)));
    auto roughness = [&](std::size_t from) {
        double sum = 0;
        for (std::size_t i = from; i < from + 240; ++i) {
            const double d = play[i] - 2.0 * play[i - 1] + play[i - 2];
            sum += d * d;
        }
        return std::sqrt(sum / 240);
    };
    std::vector<double> windows;
    for (std::size_t w = 2; w + 240 < play.size(); w += 240) windows.push_back(roughness(w));
    std::sort(windows.begin(), windows.end());
    const double typical = windows[windows.size() * 9 / 10];
    for (std::size_t at : {loop.samples.size(), loop.samples.size() + length})
        for (std::size_t w = at - 480; w < at + 480; w += 240) EXPECT_LE(roughness(w), typical) << "at " << w;
}

TEST(MusicLoop, AModuleThatCannotBeReadHasNone) {
    const std::uint8_t junk[64] = {1, 2, 3};
    music::MusicLoop loop;
    EXPECT_FALSE(music::renderMusicLoop(junk, sizeof junk, kRate, loop));
    EXPECT_FALSE(music::renderMusicLoop(nullptr, 0, kRate, loop));
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(music::renderMusicLoop(musicModule, musicModuleSize, kRate, loop, &cancel));
}

}  // namespace
