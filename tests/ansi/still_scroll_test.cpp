// A picture standing still in the scroller parks the program: on the virtual clock the machine runs
// the scroller's passes in its stead, and a run with parking must show the same frames, make the
// same traces and see its keys at the same times as a run without, whatever the keys do (stop,
// coast, bounce off either end, stop at both ends) and whenever they come.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "ansi/interpreter.h"
#include "app/virtual_pc.h"
#include "ansi/viewer.h"
#include "platform/crtc_registers.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/scan_codes.h"

using namespace ansilink;

namespace {

constexpr std::uint8_t kHome = scan::kHome, kUp = scan::kUp, kPgUp = scan::kPageUp, kEnd = scan::kEnd,
                       kDown = scan::kDown, kPgDn = scan::kPageDown, kLeft = scan::kLeft, kRight = scan::kRight;

struct TimedKey {
    int afterMs;  // after the previous key (the first: after the scroller's first poll)
    std::uint8_t character, scanCode;
};

// Everything a host or a script could see of a run, in order: traces, polls, frames.
struct Observer {
    std::vector<TimedKey> script;
    std::size_t next = 0;
    bool started = false;
    std::uint64_t lastKeyNs = 0, lastFrame = 0;
    std::vector<std::string> seen;

    static void trace(void* ctx, const TraceEvent& e) {
        char line[96];
        std::snprintf(line, sizeof line, "%llu trace %d %d %d", static_cast<unsigned long long>(e.timeNs),
                      static_cast<int>(e.kind), e.a, e.b);
        static_cast<Observer*>(ctx)->seen.push_back(line);
    }
    static void input(void* ctx, bool blocking) {
        auto* o = static_cast<Observer*>(ctx);
        const std::uint64_t now = machine::nowNs();
        char line[128];
        std::snprintf(line, sizeof line, "%llu poll %d", static_cast<unsigned long long>(now), blocking ? 1 : 0);
        o->seen.push_back(line);
        Frame f;
        if (machine::latestFrame(f, o->lastFrame)) {
            o->lastFrame = f.number;
            std::snprintf(line, sizeof line, "frame %llu at %llu start %d scan %d", static_cast<unsigned long long>(f.number),
                          static_cast<unsigned long long>(f.timeNs), f.startAddress, f.presetRowScan);
            o->seen.push_back(line);
        }
        if (!o->started) {
            o->started = true;
            o->lastKeyNs = now;
        }
        if (o->next >= o->script.size()) {
            machine::requestStop(0);
            return;
        }
        const TimedKey& k = o->script[o->next];
        if (now < o->lastKeyNs + std::uint64_t(k.afterMs) * 1000000ull) return;
        machine::pushKey(k.character, k.scanCode);
        o->lastKeyNs = now;
        ++o->next;
    }
};

struct Run {
    std::vector<std::string> seen;
    std::uint64_t skipped = 0;
};

// The scroller from `start` on a picture of `rows` rows; the run stops once the script is typed
// and the last key has had a second and a half to settle. With `columns`, on the viewer's whole
// page over the text memory, that wide.
Run scroll(int rows, int start, std::vector<TimedKey> keys, bool parking, int columns = 0) {
    resetVirtualPc({});
    machine::setStillParking(parking);
    AnsiTerminal::resetForRun();
    AnsiTerminal::bindPage();
    AnsiTerminal::highestRow = static_cast<std::uint16_t>(rows);
    for (int r = 0; r < rows; ++r) textPage[cellOffset(r + 1, 1)] = static_cast<std::uint8_t>('A' + r % 26);
    viewPage = ViewPage{};
    if (columns) {
        TallPage::bind(textMemory.bytes(), kTextMemoryBytes, nullptr);
        TallPage::columns = columns;
        TallPage::highestRow = static_cast<std::uint32_t>(rows);
        viewPage = ViewPage{true, columns, 0};
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; c += 8) textMemory.bytes()[(std::size_t(r) * columns + c) * 2] = static_cast<std::uint8_t>('A' + (r + c) % 26);
    }
    Observer o;
    o.script = std::move(keys);
    o.script.push_back({1500, 0, 0});  // the stop, after the last key has settled
    machine::setTraceHook(&Observer::trace, &o);
    machine::setInputHook(&Observer::input, &o);
    struct Args {
        int start;
    } static args;
    args.start = start;
    runProgram([] {
        scrollPicture(args.start, 0);
        return 0;
    });
    machine::setTraceHook(nullptr, nullptr);
    machine::setInputHook(nullptr, nullptr);
    viewPage = ViewPage{};
    Run r;
    r.seen = std::move(o.seen);
    r.skipped = machine::passesSkipped();
    return r;
}

void expectSameRun(int rows, int start, const std::vector<TimedKey>& keys, bool mustPark, int columns = 0) {
    const Run plain = scroll(rows, start, keys, false, columns);
    const Run parked = scroll(rows, start, keys, true, columns);
    EXPECT_EQ(plain.skipped, 0u);
    if (mustPark) {
        EXPECT_GT(parked.skipped, 0u);
    }
    ASSERT_EQ(plain.seen.size(), parked.seen.size());
    for (std::size_t i = 0; i < plain.seen.size(); ++i) ASSERT_EQ(plain.seen[i], parked.seen[i]) << "at line " << i;
}

}  // namespace

TEST(StillScroll, ScriptedKeysSeeTheSameRunWithAndWithoutParking) {
    struct Case {
        const char* what;
        int rows, start;
        std::vector<TimedKey> keys;
    };
    // Gaps of 300-302 ms put the keys at every phase of the three-pass cycle the machine skips.
    const std::vector<Case> cases = {
        {"stop after a coast", 100, 0, {{300, 0, kDown}, {300, 0, kDown}, {301, 0, kDown}, {302, 0, kDown}}},
        {"coast and stop with Enter and Space", 100, 400,
         {{300, 0, kPgDn}, {30, 13, 0x1C}, {300, 0, kPgUp}, {200, ' ', 0x39}, {400, 0, kUp}}},
        {"bounce off the bottom, landing exactly", 26, 0, {{300, 0, kPgDn}, {600, 0, kPgDn}, {601, 0, kDown}}},
        {"bounce off the top", 26, 16, {{300, 0, kPgUp}, {600, 0, kPgUp}, {602, 0, kUp}, {300, 0, kUp}}},
        {"fast into both ends", 40, 200,
         {{300, 0, kPgDn}, {0, 0, kPgDn}, {0, 0, kPgDn}, {900, 0, kPgUp}, {0, 0, kPgUp}, {0, 0, kPgUp}, {900, 0, kDown}}},
        {"stop at both ends", 255, 1000, {{300, 0, kEnd}, {500, 0, kDown}, {500, 0, kHome}, {501, 0, kUp}, {502, 0, kEnd}}},
        {"still from the start", 30, 0, {{2000, 0, kDown}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSameRun(c.rows, c.start, c.keys, true);
    }
}

// The viewer's whole page (today's rules): 32-bit positions past 65,535 scanlines, the extended
// start address and panning park as the period page does.
TEST(StillScroll, TheWholePageParksLikeThePeriodPage) {
    struct Case {
        const char* what;
        int rows, columns, start;
        std::vector<TimedKey> keys;
    };
    const std::vector<Case> cases = {
        {"stop at the bottom of 5,000 rows and pan there", 5000, 160, 0,
         {{300, 0, kEnd}, {500, 0, kRight}, {301, 0, kRight}, {302, 0, kUp}, {500, 0, kLeft}}},
        {"coast past 65,536 scanlines and bounce off the bottom", 4200, 80, (4200 - 25) * 16 - 400,
         {{300, 0, kPgDn}, {0, 0, kPgDn}, {600, 0, kPgUp}, {301, 0, kDown}}},
        {"pan at 1,000 columns", 1000, 1000, 0, {{300, 0, kEnd}, {200, 0, kRight}, {300, 0, kRight}, {301, 0, kLeft}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSameRun(c.rows, c.start, c.keys, true, c.columns);
    }
}

TEST(StillScroll, RandomKeysSeeTheSameRunWithAndWithoutParking) {
    std::mt19937 random(14);
    const std::uint8_t scans[] = {kUp, kDown, kPgUp, kPgDn, kHome, kEnd};
    const int heights[] = {26, 27, 31, 60, 255};
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<TimedKey> keys;
        for (int i = 0; i < 12; ++i) {
            const int gap = static_cast<int>(random() % 900);
            const unsigned pick = random() % 8;
            if (pick < 6) keys.push_back({gap, 0, scans[pick]});
            else keys.push_back({gap, pick == 6 ? std::uint8_t(13) : std::uint8_t(' '), pick == 6 ? std::uint8_t(0x1C) : std::uint8_t(0x39)});
        }
        const int rows = heights[round % 5];
        expectSameRun(rows, 0, keys, false);
    }
}

namespace {

struct Positions {
    std::vector<int> seen;
    std::uint8_t high = 0, low = 0;
    static void trace(void* ctx, const TraceEvent& e) {
        auto* p = static_cast<Positions*>(ctx);
        if (e.kind != TraceKind::Crtc) return;
        if (e.a == crtc::kStartAddressHigh) p->high = static_cast<std::uint8_t>(e.b);
        if (e.a == crtc::kStartAddressLow) p->low = static_cast<std::uint8_t>(e.b);
        if (e.a == crtc::kPresetRowScan) p->seen.push_back((p->high * 256 + p->low) / 80 * 16 + e.b);
    }
    static void typeAt(void* ctx, bool) {
        auto* p = static_cast<Positions*>(ctx);
        const int pass = static_cast<int>(p->seen.size());
        for (int at : p->downAt)
            if (pass == at) machine::pushKey(0, kDown);
        if (pass == p->escAt) machine::pushKey(27, 1);
    }
    std::vector<int> downAt;
    int escAt = -1;
};

bool waitUntil(const std::function<bool()>& done, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

// On the real clock the standing picture parks (a host may sleep until it changes), a key wakes
// it, and the passes the machine ran count as the program's own: the whole run, traced, is the
// run of the virtual clock with the keys read at the same passes. A stop ends a parked run.
TEST(StillScrollRealClock, ParksAndWakesAsIfEveryPassHadRun) {
    Positions real;
    resetVirtualPc({.clock = ClockKind::Real});
    AnsiTerminal::resetForRun();
    AnsiTerminal::bindPage();
    AnsiTerminal::highestRow = 100;
    std::atomic<int> unparks{0};
    machine::setUnparkHook([](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &unparks);
    machine::setTraceHook(&Positions::trace, &real);
    std::atomic<bool> done{false};
    std::thread program([&] {
        runProgram([] {
            scrollPicture(0, 0);
            return 0;
        });
        done = true;
    });
    auto parked = [] { return machine::msUntilFrameChange(~0ull >> 1) >= 0; };
    ASSERT_TRUE(waitUntil(parked, 5000));
    Frame f;
    ASSERT_TRUE(machine::latestFrame(f, 0));
    ASSERT_TRUE(machine::waitFrame(f, f.number, 500));  // frames come on from the parked screen
    // Keys after parks of different lengths land at every phase of the three-pass cycle.
    for (int wait : {100, 114, 128, 143}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        Frame before;
        ASSERT_TRUE(machine::latestFrame(before, 0));
        machine::pushKey(0, kDown);
        ASSERT_TRUE(waitUntil([&] {
            Frame g;
            return machine::latestFrame(g, 0) && g.presetRowScan != before.presetRowScan;
        }, 2000));
        ASSERT_TRUE(waitUntil(parked, 5000));  // at rest again
    }
    const std::uint64_t skipped = machine::passesSkipped();
    machine::pushKey(27, 1);
    program.join();
    machine::setTraceHook(nullptr, nullptr);
    machine::setUnparkHook(nullptr, nullptr);
    EXPECT_TRUE(done);
    EXPECT_GE(unparks.load(), 2);
    EXPECT_GT(skipped, 3u);

    // The same keys at the same passes on the virtual clock.
    Positions virt;
    for (std::size_t i = 3; i < real.seen.size(); ++i)
        if (real.seen[i] != real.seen[i - 1] && real.seen[i - 1] == real.seen[i - 3]) virt.downAt.push_back(static_cast<int>(i));
    ASSERT_EQ(virt.downAt.size(), 4u);
    virt.escAt = static_cast<int>(real.seen.size());
    resetVirtualPc({});
    machine::setStillParking(false);
    AnsiTerminal::highestRow = 100;
    machine::setTraceHook(&Positions::trace, &virt);
    machine::setInputHook(&Positions::typeAt, &virt);
    runProgram([] {
        scrollPicture(0, 0);
        return 0;
    });
    machine::setTraceHook(nullptr, nullptr);
    machine::setInputHook(nullptr, nullptr);
    ASSERT_EQ(real.seen.size(), virt.seen.size());
    for (std::size_t i = 0; i < real.seen.size(); ++i) ASSERT_EQ(real.seen[i], virt.seen[i]) << "pass " << i;

    // A stop ends a parked scroller.
    resetVirtualPc({.clock = ClockKind::Real});
    std::thread again([] {
        EXPECT_EQ(runProgram([] {
            scrollPicture(0, 0);
            return 0;
        }), 9);
    });
    ASSERT_TRUE(waitUntil(parked, 5000));
    machine::requestStop(9);
    again.join();
}
