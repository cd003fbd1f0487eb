// The whole view of one file on the virtual clock: announcement, loading, the still view or the
// glide and scroll, the drained key and the display start put back to the top.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ansi/interpreter.h"
#include "app/virtual_pc.h"
#include "ansi/viewer.h"
#include "platform/compat.h"
#include "platform/crtc_registers.h"
#include "platform/dos.h"
#include "app/program.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "test_files.h"


using namespace ansilink;

namespace {

struct Session {
    std::vector<int> positions;  // display start of each setDisplayStart
    std::string typed;           // letters the console settled in white
    std::vector<std::pair<std::uint8_t, std::uint8_t>> keysWhenBlocked;  // typed once readKey blocks
    std::uint8_t startHigh = 0, startLow = 0;
    int escAfterPositions = -1;  // a poll after this many displayed positions gets one Esc

    static void trace(void* ctx, const TraceEvent& e) {
        auto* s = static_cast<Session*>(ctx);
        if (e.kind == TraceKind::Char && (e.d & 0x0F) == 15) s->typed.push_back(static_cast<char>(e.c));
        if (e.kind != TraceKind::Crtc) return;
        if (e.a == crtc::kStartAddressHigh) s->startHigh = static_cast<std::uint8_t>(e.b);
        if (e.a == crtc::kStartAddressLow) s->startLow = static_cast<std::uint8_t>(e.b);
        if (e.a == crtc::kPresetRowScan) s->positions.push_back((s->startHigh * 256 + s->startLow) / 80 * 16 + e.b);
    }
    static void input(void* ctx, bool blocking) {
        auto* s = static_cast<Session*>(ctx);
        if (!blocking && s->escAfterPositions >= 0 && static_cast<int>(s->positions.size()) >= s->escAfterPositions) {
            machine::pushKey(27, 1);
            s->escAfterPositions = -1;
        }
        if (!blocking || s->keysWhenBlocked.empty()) return;
        for (auto [c, scan] : s->keysWhenBlocked) machine::pushKey(c, scan);
        s->keysWhenBlocked.clear();
    }
};

int view(const testfiles::TempTree& dir, const std::string& name, Session& session,
         const std::vector<std::pair<std::uint8_t, std::uint8_t>>& early = {}, const compat::Settings& rules = {}) {
    resetVirtualPc({.compat = rules, .drives = {{'C', dir.root()}}});
    AnsiTerminal::resetForRun();
    AnsiTerminal::bindPage();
    std::memset(textPage.bytes, 0, sizeof textPage.bytes);
    chosenName = "C:\\" + name;
    for (auto [c, scan] : early) machine::pushKey(c, scan);
    machine::setTraceHook(&Session::trace, &session);
    machine::setInputHook(&Session::input, &session);
    int code = runProgram([] {
        viewFile();
        return 0;
    });
    machine::setTraceHook(nullptr, nullptr);
    machine::setInputHook(nullptr, nullptr);
    return code;
}

std::string tallPicture(int rows) {
    std::string text;
    for (int r = 1; r <= rows; ++r) text += "row" + std::to_string(r) + "\r\n";
    return text;
}

}  // namespace

TEST(ViewFile, ShortPictureWaitsForEscAndDrainsOneKey) {
    testfiles::TempTree dir;
    dir.file("SHORT.ANS", "\x1b[31mHello");
    Session s;
    s.keysWhenBlocked = {{'x', 0x2D}, {27, 1}, {'y', 0x15}, {'z', 0x2C}};
    ASSERT_EQ(view(dir, "SHORT.ANS", s), 0);
    EXPECT_EQ(s.typed, "Downloading data from remote systems........");
    EXPECT_GE(machine::nowNs(), 44u * 60'000'000 + 2'000'000'000u);  // the typing and the 2 s pause
    EXPECT_EQ(textPage[cellOffset(1, 1)], 'H');
    EXPECT_EQ(textPage[cellOffset(1, 1) + 1], 0x04);
    EXPECT_EQ(s.positions, (std::vector<int>{0}));  // no glide; display start back to 0 at the end
    EXPECT_EQ(machine::keysWaiting(), 1u);           // 'y' discarded after Esc, 'z' left
}

TEST(ViewFile, KeyPressedEarlyIsConsumedAndEscIsStillNeeded) {
    testfiles::TempTree dir;
    dir.file("SHORT.ANS", "Hi");
    Session s;
    s.keysWhenBlocked = {{27, 1}};
    ASSERT_EQ(view(dir, "SHORT.ANS", s, {{27, 1}}), 0);  // the early Esc is not the one that ends it
    EXPECT_TRUE(s.keysWhenBlocked.empty());
}

TEST(ViewFile, TallPictureGlidesThenScrolls) {
    testfiles::TempTree dir;
    dir.file("TALL.ANS", tallPicture(28));  // highestRow 28: the bottom view starts at row 3
    Session s;
    s.escAfterPositions = 8;  // Esc arrives once the glide has shown its 8 frames
    ASSERT_EQ(view(dir, "TALL.ANS", s), 0);
    EXPECT_EQ(AnsiTerminal::highestRow, 28);
    // Glide down 0..48 and back up, one pass of the scroller at 0 (Esc read), then the reset.
    EXPECT_EQ(s.positions, (std::vector<int>{0, 16, 32, 48, 48, 32, 16, 0, 0, 0}));
}

TEST(ViewFile, EarlyKeyStopsTheGlideBeforeItsFirstRow) {
    testfiles::TempTree dir;
    dir.file("TALL.ANS", tallPicture(40));
    Session s;
    ASSERT_EQ(view(dir, "TALL.ANS", s, {{27, 1}}), 0);
    // The glide shows nothing, the Esc becomes the scroller's first key: one pass, then the reset.
    EXPECT_EQ(s.positions, (std::vector<int>{0, 0}));
}

TEST(ViewFile, MissingFileShowsTheClearedScreen) {
    testfiles::TempTree dir;
    Session s;
    s.keysWhenBlocked = {{27, 1}};
    ASSERT_EQ(view(dir, "NOFILE.ANS", s), 0);
    EXPECT_EQ(AnsiTerminal::highestRow, 0);
    EXPECT_EQ(ioResult(), 0);
    EXPECT_EQ(textPage[cellOffset(1, 1)], ' ');  // the console's clear, nothing drawn
}

// The rows the viewer keeps: the period page's 255, or under today's rules every row up to what the
// text memory holds at the picture's width; a picture cut there says so with that figure (the
// view is still on when the viewer returns, so what it shows can be asked then).
TEST(ViewFile, TheRowsKeptAndTheCutNamedByTheRules) {
    struct Case {
        const char* name;
        int rows;
        bool today;
        std::uint32_t kept, limit;
        bool cut;
    };
    const Case cases[] = {
        {"period: 255 rows", 300, false, 255, 255, true},
        {"today: all 300", 300, true, 300, 13106, false},
        {"today: past the text memory", 13200, true, 13106, 13106, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testfiles::TempTree dir;
        dir.file("TALL.ANS", tallPicture(c.rows));
        Session s;
        ASSERT_EQ(view(dir, "TALL.ANS", s, {{27, 1}}, c.today ? compat::usualSettings() : compat::Settings{}), 0);
        EXPECT_EQ(c.today ? TallPage::highestRow : AnsiTerminal::highestRow, c.kept);
        const compat::Shown shown = compat::shown();
        EXPECT_TRUE(shown.viewing);
        EXPECT_EQ(shown.rowLimit, c.limit);
        EXPECT_EQ(shown.cutAtRowLimit, c.cut);
    }
    compat::configure(compat::Settings{});
}
