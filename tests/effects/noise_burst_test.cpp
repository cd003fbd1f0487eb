// The noise burst: its steps in order, the draws in the order g, e, tone from the shared source,
// no colour 0 anywhere, the speaker silent in the pauses and after, and its length on the clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/virtual_pc.h"
#include "effects/effects.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

namespace {

struct Recorder {
    std::vector<TraceEvent> events;
    std::vector<std::vector<std::uint8_t>> staticAtFirstTone;  // per burst, when its flicker starts
    bool armed = false;
};

void record(void* context, const TraceEvent& e) {
    auto& r = *static_cast<Recorder*>(context);
    if (e.kind == TraceKind::Mode && e.a == 0x13) r.armed = true;
    if (e.kind == TraceKind::Sound && r.armed) {
        r.staticAtFirstTone.emplace_back(graphicsPage, graphicsPage + kGraphicsPageBytes);
        r.armed = false;
    }
    r.events.push_back(e);
}

// The generator the machine promises: seed 0, one LCG for the whole run.
struct Lcg {
    std::uint32_t seed = 0;
    std::uint16_t next(std::uint16_t n) {
        seed = seed * 134775813u + 1u;
        return static_cast<std::uint16_t>((static_cast<std::uint64_t>(seed) * n) >> 32);
    }
};

// A burst's trace cut into pieces: mode changes, full blackenings, phases and silences.
struct Piece {
    enum Kind { Mode, Black, Phase, Silence } kind;
    int value;  // mode, or the iterations of a phase
    std::size_t first, last;  // event indices
};

std::vector<Piece> cut(const std::vector<TraceEvent>& ev) {
    std::vector<Piece> out;
    auto black = [&](std::size_t k, std::size_t j) {
        return ev[k].kind == TraceKind::Dac && ev[k].a == static_cast<int>(j) && ev[k].b == 0 && ev[k].c == 0 && ev[k].d == 0;
    };
    for (std::size_t i = 0; i < ev.size();) {
        if (ev[i].kind == TraceKind::Mode) { out.push_back({Piece::Mode, ev[i].a, i, i}); ++i; continue; }
        if (ev[i].kind == TraceKind::NoSound) { out.push_back({Piece::Silence, 0, i, i}); ++i; continue; }
        if (i + 255 < ev.size() && black(i, 0)) {
            std::size_t j = 0;
            while (j < 256 && black(i + j, j)) ++j;
            if (j == 256) { out.push_back({Piece::Black, 0, i, i + 255}); i += 256; continue; }
        }
        std::size_t j = i;
        while (j + 1 < ev.size() && ev[j].kind == TraceKind::Dac && ev[j + 1].kind == TraceKind::Sound) j += 2;
        if (j == i) { ADD_FAILURE() << "unexpected event " << static_cast<int>(ev[i].kind) << " at " << i; ++i; continue; }
        out.push_back({Piece::Phase, static_cast<int>((j - i) / 2), i, j - 1});
        i = j;
    }
    return out;
}

std::vector<SoundEvent> drainAll() {
    std::vector<SoundEvent> all(1 << 16);
    std::vector<SoundEvent> out;
    for (std::size_t n; (n = machine::drainSoundEvents(all.data(), all.size())) > 0;) out.insert(out.end(), all.begin(), all.begin() + n);
    return out;
}

// Whether the speaker is on at time t, from its port 0x61 writes.
bool speakerOn(const std::vector<SoundEvent>& sound, std::uint64_t t) {
    bool on = false;
    for (const SoundEvent& s : sound) {
        if (s.timeNs > t) break;
        if (s.port == 0x61) on = (s.value & 3) == 3;
    }
    return on;
}

}  // namespace

TEST(NoiseBurst, StepsDrawsPauseAndLength) {
    resetVirtualPc({});
    Recorder rec;
    machine::setTraceHook(record, &rec);
    showNoiseBurst();
    std::uint64_t end = machine::nowNs();
    machine::setTraceHook(nullptr, nullptr);
    std::vector<SoundEvent> sound = drainAll();
    const std::vector<TraceEvent>& ev = rec.events;

    std::vector<Piece> p = cut(ev);
    struct Want { Piece::Kind kind; int value; } want[] = {
        {Piece::Mode, 0x13}, {Piece::Black, 0}, {Piece::Phase, 15000}, {Piece::Silence, 0},
        {Piece::Black, 0},   {Piece::Phase, 8000}, {Piece::Silence, 0}, {Piece::Black, 0},
        {Piece::Phase, 500}, {Piece::Silence, 0}, {Piece::Mode, 3},
    };
    ASSERT_EQ(p.size(), std::size(want));
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].kind, want[i].kind) << "piece " << i;
        EXPECT_EQ(p[i].value, want[i].value) << "piece " << i;
    }

    // The static, then every iteration's grey, entry and tone, from one generator in that order.
    Lcg lcg;
    ASSERT_EQ(rec.staticAtFirstTone.size(), 1u);
    const std::vector<std::uint8_t>& pixels = rec.staticAtFirstTone[0];
    for (std::uint32_t i = 0; i < kGraphicsPageBytes; ++i) {
        ASSERT_EQ(pixels[i], lcg.next(255) + 1) << "pixel " << i;
        ASSERT_NE(pixels[i], 0);
    }
    for (const Piece& piece : p) {
        if (piece.kind != Piece::Phase) continue;
        for (std::size_t k = piece.first; k <= piece.last; k += 2) {
            int grey = lcg.next(63);
            int entry = lcg.next(255) + 1;
            int hz = lcg.next(500) + 50;
            ASSERT_EQ(ev[k].a, entry);
            ASSERT_EQ(ev[k].b, grey);
            ASSERT_EQ(ev[k].c, grey);
            ASSERT_EQ(ev[k].d, grey);
            ASSERT_EQ(ev[k + 1].a, hz);
        }
    }
    for (const TraceEvent& e : ev) {
        if (e.kind == TraceKind::Dac && e.a == 0) {
            EXPECT_TRUE(e.b == 0 && e.c == 0 && e.d == 0) << "entry 0 lit";
        }
    }

    // The pauses: black palette and a silent speaker for 50 and 25 ms.
    std::uint64_t pause1 = ev[p[5].first].timeNs - ev[p[4].last].timeNs;
    std::uint64_t pause2 = ev[p[8].first].timeNs - ev[p[7].last].timeNs;
    EXPECT_GE(pause1, 50000000u);
    EXPECT_LT(pause1, 50100000u);
    EXPECT_GE(pause2, 25000000u);
    EXPECT_LT(pause2, 25100000u);
    EXPECT_TRUE(speakerOn(sound, ev[p[2].last].timeNs)) << "the flicker is heard";
    for (int silence : {3, 6})
        for (std::uint64_t t = ev[p[silence].first].timeNs + 100000; t < ev[p[silence + 2].first].timeNs; t += 1000000)
            ASSERT_FALSE(speakerOn(sound, t)) << "speaker on in a pause";
    EXPECT_FALSE(speakerOn(sound, end + 1));

    // Each iteration has a fixed cost on the machine's clock: the burst lasts about 1.7 s.
    double seconds = static_cast<double>(end - ev[0].timeNs) / 1e9;
    std::printf("noise burst: %.3f s of virtual time\n", seconds);
    EXPECT_GE(seconds, 1.5);
    EXPECT_LE(seconds, 2.0);
}

TEST(NoiseBurst, TwoInARowEachStartWithTheirOwnModeChangeAndBlackPalette) {
    resetVirtualPc({});
    Recorder rec;
    machine::setTraceHook(record, &rec);
    showNoiseBurst();
    showNoiseBurst();
    machine::setTraceHook(nullptr, nullptr);
    std::vector<Piece> p = cut(rec.events);
    ASSERT_EQ(p.size(), 22u);
    for (std::size_t start : {0u, 11u}) {
        EXPECT_EQ(p[start].kind, Piece::Mode);
        EXPECT_EQ(p[start].value, 0x13);
        EXPECT_EQ(p[start + 1].kind, Piece::Black);
        EXPECT_EQ(p[start + 10].kind, Piece::Mode);
        EXPECT_EQ(p[start + 10].value, 3);
    }
    // The second burst continues the sequence instead of repeating the first.
    ASSERT_EQ(rec.staticAtFirstTone.size(), 2u);
    EXPECT_NE(rec.staticAtFirstTone[0], rec.staticAtFirstTone[1]);
    for (std::uint8_t px : rec.staticAtFirstTone[1]) ASSERT_NE(px, 0);
    EXPECT_EQ(getVideoMode(), 3);
}
