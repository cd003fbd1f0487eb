// The glide and the scroller on the virtual clock: every displayed position is rebuilt from the
// CRT controller writes, and keys are typed at chosen passes.
#include <gtest/gtest.h>

#include <utility>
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
                       kDown = scan::kDown, kPgDn = scan::kPageDown;

struct Key {
    int pass;  // typed while this pass polls the keyboard (passes counted from 1)
    std::uint8_t character, scanCode;
};

// Records the display start of every setDisplayStart call and types the scripted keys.
struct Rig {
    std::vector<int> positions;
    std::vector<std::uint64_t> times;
    std::vector<Key> script;
    std::uint8_t high = 0, low = 0;
    int shown = 0;

    static void trace(void* ctx, const TraceEvent& e) {
        auto* rig = static_cast<Rig*>(ctx);
        if (e.kind != TraceKind::Crtc) return;
        if (e.a == crtc::kStartAddressHigh) rig->high = static_cast<std::uint8_t>(e.b);
        if (e.a == crtc::kStartAddressLow) rig->low = static_cast<std::uint8_t>(e.b);
        if (e.a == crtc::kPresetRowScan) {
            const int h = screenGeometry.rowScanlines;
            EXPECT_LT(e.b, h);
            const int start = rig->high * 256 + rig->low;
            EXPECT_EQ(start % 80, 0);
            rig->positions.push_back(start / 80 * h + e.b);
            rig->times.push_back(e.timeNs);
        }
    }
    static void input(void* ctx, bool) {
        auto* rig = static_cast<Rig*>(ctx);
        const int pass = static_cast<int>(rig->positions.size());
        for (const Key& k : rig->script)
            if (k.pass == pass && rig->shown < pass) machine::pushKey(k.character, k.scanCode);
        rig->shown = pass;
    }

    explicit Rig(int highestRow, std::vector<Key> keys, ScreenGeometry geometry = {}) : script(std::move(keys)) {
        resetVirtualPc({});
        screenGeometry = geometry;
        AnsiTerminal::resetForRun();
        AnsiTerminal::bindPage();
        AnsiTerminal::highestRow = static_cast<std::uint16_t>(highestRow);
        machine::setTraceHook(&Rig::trace, this);
        machine::setInputHook(&Rig::input, this);
    }
    ~Rig() {
        screenGeometry = ScreenGeometry{};
        machine::setTraceHook(nullptr, nullptr);
        machine::setInputHook(nullptr, nullptr);
    }
};

}  // namespace

TEST(SetDisplayStart, AddressBeforeTheRetraceRowScanInsideIt) {
    resetVirtualPc({});
    struct Log {
        std::vector<std::pair<int, int>> writes;
        std::vector<std::uint64_t> times;
    } log;
    machine::setTraceHook(
        [](void* ctx, const TraceEvent& e) {
            if (e.kind != TraceKind::Crtc) return;
            static_cast<Log*>(ctx)->writes.push_back({e.a, e.b});
            static_cast<Log*>(ctx)->times.push_back(e.timeNs);
        },
        &log);
    setDisplayStart(4000 * 16 + 9);  // row 4000: start address 320,000 kept to 16 bits
    const std::uint64_t end = machine::nowNs();
    setDisplayStart(37);
    machine::setTraceHook(nullptr, nullptr);
    const int start = (4000 * 80) & 0xFFFF;
    const std::vector<std::pair<int, int>> expected = {
        {crtc::kStartAddressHigh, start >> 8}, {crtc::kStartAddressLow, start & 0xFF}, {crtc::kPresetRowScan, 9},
        {crtc::kStartAddressHigh, 0},          {crtc::kStartAddressLow, 160},         {crtc::kPresetRowScan, 5}};
    EXPECT_EQ(log.writes, expected);
    // The row scan is written inside a retrace and the call returns as that retrace ends; the next
    // call waits for the retrace of the next frame.
    EXPECT_LE(end - log.times[2], kRetraceNs + 50000);
    EXPECT_GT(log.times[5] - log.times[2], kFramePeriodNs - kRetraceNs - 50000);
    EXPECT_LT(log.times[5] - log.times[2], kFramePeriodNs + kRetraceNs + 50000);
}

TEST(Glide, TwentySixRowsGlideOneRowDownAndBack) {
    Rig rig(26, {});
    EXPECT_EQ(glidePicture(), 0);
    EXPECT_EQ(rig.positions, (std::vector<int>{0, 16, 16, 0}));
    for (std::size_t i = 1; i < rig.times.size(); ++i) {
        const std::uint64_t gap = rig.times[i] - rig.times[i - 1];
        EXPECT_GT(gap, kFramePeriodNs - 200000);  // one frame each
        EXPECT_LT(gap, kFramePeriodNs + 200000);
    }
}

TEST(Glide, KeysStopItWithoutBeingRead) {
    {
        Rig rig(40, {});
        machine::pushKey(' ', 0x39);
        EXPECT_EQ(glidePicture(), 0);  // waiting at the start: nothing shown
        EXPECT_TRUE(rig.positions.empty());
        EXPECT_EQ(machine::keysWaiting(), 1u);
    }
    {
        Rig rig(40, {{3, ' ', 0x39}});  // on the way down: the row about to be shown
        EXPECT_EQ(glidePicture(), 48);
        EXPECT_EQ(rig.positions, (std::vector<int>{0, 16, 32}));
        EXPECT_EQ(machine::keysWaiting(), 1u);
    }
    {
        Rig rig(27, {{5, ' ', 0x39}});  // on the way up: the row just shown
        EXPECT_EQ(glidePicture(), 16);
        EXPECT_EQ(rig.positions, (std::vector<int>{0, 16, 32, 32, 16}));
    }
}

// A font of 8 scanlines shows 50 rows: the glide moves by 8-scanline rows from the 51st row on,
// the row scan counts 0-7, and the scroller's limits and page thresholds are rows of 8.
TEST(Glide, EightScanlineRowsFiftyOnTheScreen) {
    const ScreenGeometry eight{8, 50};
    {
        Rig rig(52, {}, eight);
        EXPECT_EQ(glidePicture(), 0);
        EXPECT_EQ(rig.positions, (std::vector<int>{0, 8, 16, 16, 8, 0}));
    }
    {
        Rig rig(60, {{1, 0, kEnd}, {3, 0, kPgUp}, {40, 27, 1}}, eight);
        scrollPicture(0, 0);
        ASSERT_GE(rig.positions.size(), 4u);
        EXPECT_EQ(rig.positions[1], 80);        // End: row 60 the last of the 50 shown
        EXPECT_EQ(rig.positions[3], 80 - 6);    // PgUp within ten rows (80 scanlines) of the top: 6
        for (int p : rig.positions) EXPECT_LE(p, 80);
    }
    {
        // With 25 rows of 16 the same keys: End at (60 - 25) * 16, PgUp 16 that far down.
        Rig rig(60, {{1, 0, kEnd}, {3, 0, kPgUp}, {40, 27, 1}});
        scrollPicture(0, 0);
        EXPECT_EQ(rig.positions[1], 560);
        EXPECT_EQ(rig.positions[3], 560 - 16);
    }
}

TEST(Scroller, OneDownFromRestMovesEighteenScanlinesOverNinePasses) {
    Rig rig(100, {{1, 0, kDown}, {12, 27, 1}});
    scrollPicture(0, 0);
    EXPECT_EQ(rig.positions, (std::vector<int>{0, 3, 6, 9, 11, 13, 15, 16, 17, 18, 18, 18}));
}

TEST(Scroller, BouncesOffBothEnds) {
    // highestRow 26: bottomLimit 16, and PgDn always adds 16.
    Rig rig(26, {{1, 0, kPgDn}, {13, 27, 1}});
    scrollPicture(0, 0);
    EXPECT_EQ(rig.positions, (std::vector<int>{0, 16, 16, 8, 1, 0, 3, 5, 7, 9, 10, 11, 12}));
}

TEST(Scroller, HomeEndEnterSpace) {
    Rig rig(100, {{1, 0, kEnd}, {2, 0, kUp}, {3, 13, 0x1C}, {5, 0, kUp}, {6, ' ', 0x39}, {7, 0, kHome}, {8, 27, 1}});
    scrollPicture(0, 0);
    // Enter stops the motion and, as the last key read, keeps it stopped in the passes after it.
    EXPECT_EQ(rig.positions, (std::vector<int>{0, 1200, 1197, 1197, 1197, 1194, 1194, 0}));
}

TEST(Scroller, PageKeysNearTheEnds) {
    // PgUp within 160 scanlines of the top subtracts only 6; PgDn within 80 of the bottom adds 6.
    Rig up(100, {{1, 0, kPgUp}, {3, 27, 1}});
    scrollPicture(160, 0);
    EXPECT_EQ(up.positions, (std::vector<int>{160, 154, 148}));
    Rig down(100, {{1, 0, kPgDn}, {2, 27, 1}});
    scrollPicture(1120, 0);  // bottomLimit 1200, threshold 1120
    EXPECT_EQ(down.positions, (std::vector<int>{1120, 1126}));
    Rig far(100, {{1, 0, kPgDn}, {2, 27, 1}});
    scrollPicture(1119, 0);
    EXPECT_EQ(far.positions, (std::vector<int>{1119, 1135}));
}

TEST(Scroller, FirstKeyAndPlainScanCodes) {
    {
        Rig rig(40, {});
        scrollPicture(48, 27);  // Esc pressed during the glide: one pass at the stop position
        EXPECT_EQ(rig.positions, (std::vector<int>{48}));
    }
    {
        // A scan code read as a plain character (the tail of the key that stopped the glide)
        // does nothing.
        Rig rig(40, {{1, kDown, 0}, {2, kPgDn, 0}, {3, 27, 1}});
        scrollPicture(32, 0);
        EXPECT_EQ(rig.positions, (std::vector<int>{32, 32, 32}));
    }
}

TEST(Scroller, VelocityStopsAtItsRangeInsteadOfWrapping) {
    std::vector<Key> keys;
    for (int pass = 1; pass <= 12; ++pass) keys.push_back({pass, 0, kPgDn});
    keys.push_back({13, 27, 1});
    Rig rig(255, keys);
    scrollPicture(0, 0);
    ASSERT_EQ(rig.positions.size(), 13u);
    for (std::size_t i = 1; i < rig.positions.size(); ++i) {
        const int step = rig.positions[i] - rig.positions[i - 1];
        EXPECT_GT(step, 0) << i;  // a wrapped velocity would turn the picture round
        EXPECT_LE(step, 127) << i;
    }
    EXPECT_EQ(rig.positions[10] - rig.positions[9], 127);
}
