// Whole runs of the program on the headless host: the order of the three acts, the typed letters'
// flashes, several views in a row and a single file named on the command line.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/test_support.h"
#include "platform/machine.h"

using namespace ansilink;
using namespace testing_support;

namespace {

const char* const kIntro1 = "Establishing Link To Vorn Satellite System.........";
const char* const kIntro2 = "Link Established.... Loading Main Viewer Window..";
const char* const kOutro = "Satellite Link Broken.... Shutting Down All Systems!";

std::string typed(const char* text) { return std::string("typed:") + text + "@15,15"; }

// The timeline without the browser's own console text.
std::vector<std::string> milestones(const Timeline& t) {
    std::vector<std::string> out;
    for (const auto& s : t.steps)
        if (s.rfind("text:", 0) != 0) out.push_back(s);
    return out;
}

RunResult runOn(const TempTree& tree, const TempTree& scratch, const std::string& keys,
          std::vector<std::string> params = {}, std::function<void()> onWait = {}) {
    RunSetup setup;
    setup.drives = {{'C', tree.root()}};
    setup.keys = keys;
    setup.params = std::move(params);
    setup.onWait = std::move(onWait);
    return runProgramHeadless(setup, scratch);
}

}  // namespace

TEST(Presentation, EscOnTheFirstBrowserScreenGoesStraightToTheOutro) {
    TempTree tree, scratch;
    tree.file("PIC.ANS", "x\r\n");
    RunResult r = runOn(tree, scratch, "ESC");
    ASSERT_EQ(r.status, 0) << r.outcome.error;
    Timeline t = buildTimeline(r.log);
    std::vector<std::string> expected = {
        "burst", typed(kIntro1), "burst", typed(kIntro2),
        "music:create", "music:module", "music:play",
        "wait", "key:27",
        "music:destroy", "burst", typed(kOutro), "burst", "burst", "exit:0",
    };
    EXPECT_EQ(milestones(t), expected);
    // The credit is the last thing written, in the top-left corner, white on black.
    ASSERT_GE(t.steps.size(), 2u);
    EXPECT_EQ(t.steps[t.steps.size() - 2], "text:Coded by Zeto!@1,1");
    EXPECT_EQ(r.outcome.screensWritten, 1u);
    EXPECT_EQ(textPage[cellOffset(1, 1) + 1], 0x0F);
    Frame frame;
    machine::snapshotFrame(frame);
    EXPECT_EQ(frame.mode, 3);
    EXPECT_EQ(frame.cursorRow, 1);
    EXPECT_EQ(frame.cursorColumn, 0);
}

TEST(Presentation, TypedLettersFlashMagentaGreenBlankWhite) {
    TempTree tree, scratch;
    RunResult r = runOn(tree, scratch, "ESC");
    Timeline t = buildTimeline(r.log);
    ASSERT_EQ(t.messages.size(), 3u);
    for (const TypedMessage& m : t.messages) {
        SCOPED_TRACE(m.text);
        for (std::size_t i = 0; i < m.letters.size(); ++i) {
            const TypedLetter& l = m.letters[i];
            EXPECT_EQ(l.column, 15 + static_cast<int>(i));
            EXPECT_EQ(l.row, 15);
            // 20 ms magenta, then the green letter erased at once and 20 ms blank, then white.
            EXPECT_GE(l.greenUs - l.magentaUs, 20000u);
            EXPECT_LT(l.greenUs - l.magentaUs, 20200u);
            EXPECT_GE(l.whiteUs - l.greenUs, 20000u);
            EXPECT_LT(l.whiteUs - l.greenUs, 20200u);
            if (i > 0) {
                std::uint64_t step = l.whiteUs - m.letters[i - 1].whiteUs;
                EXPECT_GE(step, 60000u);
                EXPECT_LT(step, 60500u);
            }
        }
    }
    // The outro's message is on background 0; the intro's on the background the console found.
    auto whiteAttribute = [&](const TypedMessage& m) {
        for (const LogLine& l : r.log)
            if (l.event == "char" && l.us == m.letters[0].whiteUs && l.arg(2) == m.letters[0].letter) return l.arg(3);
        return -1;
    };
    EXPECT_EQ(whiteAttribute(t.messages[2]), 0x0F);
}

TEST(Presentation, TwoViewsInARowEachOnAClearedPage) {
    TempTree tree, scratch;
    std::string tall;
    for (int row = 1; row <= 40; ++row) tall += "A row " + std::to_string(row) + "\r\n";
    tree.file("A.ANS", tall);
    tree.file("B.ANS", "B short\r\n");

    // At each wait for a key: what is on screen and whether the page beyond the screen is clear.
    // (The tall picture never waits: the scroller polls the keyboard.)
    struct Seen {
        std::string firstRow;
        bool beyondScreenClear;
    };
    static std::vector<Seen> seen;
    seen.clear();
    auto onWait = [] {
        Frame frame;
        machine::snapshotFrame(frame);
        bool clear = true;
        for (std::uint32_t i = 4000; i < kTextPageBytes; ++i) clear = clear && textPage.bytes[i] == 0;
        std::string text = screenToUtf8(frame.text);
        seen.push_back({text.substr(0, text.find('\n')), clear});
    };
    RunResult r = runOn(tree, scratch, "ENTER ESC DOWN ENTER ESC ESC", {}, onWait);
    ASSERT_EQ(r.status, 0) << r.outcome.error;
    EXPECT_EQ(r.outcome.keysTyped, 6u);

    // Browser, browser after view A, browser on B, view B, browser.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_FALSE(seen[1].beyondScreenClear) << "view A did not load its rows below the screen";
    EXPECT_EQ(seen[3].firstRow.rfind("B short", 0), 0u) << seen[3].firstRow;
    EXPECT_TRUE(seen[3].beyondScreenClear) << "the tall picture's rows outlived the clear before view B";

    // After a view the browser paints its whole screen again: its first screen after view A is
    // its very first screen (same list, same selection).
    ASSERT_EQ(r.outcome.screensWritten, 5u);
    EXPECT_EQ(r.screen(2, "bin"), r.screen(1, "bin"));
    EXPECT_NE(r.screen(3, "bin"), r.screen(1, "bin")) << "the selection moved";
    EXPECT_EQ(r.screen(5, "bin"), r.screen(3, "bin"));
    Timeline t = buildTimeline(r.log);
    std::vector<std::string> m = milestones(t);
    EXPECT_EQ(count(m, "music:play"), 1u);
    EXPECT_EQ(count(m, "music:destroy"), 1u);
    EXPECT_EQ(count(m, "burst"), 5u);
    EXPECT_EQ(m.back(), "exit:0");
}

TEST(Presentation, SingleFileParameterViewsItAndEnds) {
    TempTree tree, scratch;
    tree.file("ONE.ANS", "\x1b[1;35mTHE ONE\r\n");
    RunResult r = runOn(tree, scratch, "ESC", {"ONE.ANS"});
    ASSERT_EQ(r.status, 0) << r.outcome.error;
    Timeline t = buildTimeline(r.log);
    std::vector<std::string> m = milestones(t);
    EXPECT_EQ(count(m, "burst"), 2u);
    EXPECT_TRUE(std::none_of(m.begin(), m.end(), [](const std::string& s) { return s.rfind("music:", 0) == 0; }))
        << "music in a single-file run";
    EXPECT_EQ(std::find(m.begin(), m.end(), typed(kOutro)), m.end());
    EXPECT_TRUE(std::none_of(t.steps.begin(), t.steps.end(),
                             [](const std::string& s) { return s.find("Coded by Zeto!") != std::string::npos; }));
    EXPECT_EQ(m.back(), "exit:0");
    ASSERT_EQ(r.outcome.screensWritten, 1u);
    EXPECT_EQ(r.screen(1, "txt").rfind("THE ONE", 0), 0u);
}

TEST(Presentation, AKeyScriptThatRunsOutStopsTheRunWithCode3) {
    TempTree tree, scratch;
    RunResult r = runOn(tree, scratch, "ENTER");  // opens a directory entry or a drive, then waits again
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.outcome.scriptRanOut);
    EXPECT_EQ(r.log.back().event, "exit");
    EXPECT_EQ(r.log.back().arg(0), 3);
}

// Whole runs that view a tall picture and let it stand, coast, bounce and stop at both ends: the
// event log, the screens, the sound and the time of the end are the same whether the machine
// runs the still picture's passes itself or the program runs every one of them.
TEST(Presentation, ScrollScenariosLogTheSameWithAndWithoutParking) {
    struct Scenario {
        const char* what;
        std::string picture;  // a file of the corpus, or empty for 40 numbered rows
        std::string keys;
    };
    const std::vector<Scenario> scenarios = {
        {"two views in a row (the suite's)", "", "ENTER ESC DOWN ENTER ESC ESC"},
        {"stand, coast, stop", "", "ENTER +4000 DOWN +1500 DOWN +2000 PGDN +150 ENTER +3000 ESC ESC"},
        {"bounce off both ends", "", "ENTER +4000 PGDN +0 PGDN +2500 PGUP +0 PGUP +0 PGUP +3000 ESC ESC"},
        {"stop at both ends", "SVX-GAME.VII.ans", "ENTER +4000 END +1000 UP +1000 HOME +1201 DOWN +1000 ESC ESC"},
    };
    std::string rows;
    for (int row = 1; row <= 40; ++row) rows += "Row " + std::to_string(row) + "\r\n";
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        TempTree tree;
        if (s.picture.empty()) {
            tree.file("A.ANS", rows);
        } else {
            const std::string bytes = readFile(std::string(ANSILINK_CORPUS_DIR) + "/" + s.picture);
            if (bytes.empty()) GTEST_SKIP() << "no corpus";
            tree.file("A.ANS", bytes);
        }
        std::string log[2], audio[2], lastScreen[2];
        std::uint64_t end[2] = {0, 0}, skipped[2] = {0, 0};
        for (int parking = 0; parking < 2; ++parking) {
            TempTree scratch;
            RunSetup setup;
            setup.drives = {{'C', tree.root()}};
            setup.keys = s.keys;
            setup.audioFile = scratch.path("sound.wav");
            setup.stillParking = parking == 1;
            RunResult r = runProgramHeadless(setup, scratch);
            ASSERT_EQ(r.status, 0) << r.outcome.error;
            log[parking] = readFile(scratch.path("log.txt"));
            audio[parking] = readFile(setup.audioFile);
            lastScreen[parking] = r.screen(r.outcome.screensWritten, "bin");
            end[parking] = r.outcome.endNs;
            skipped[parking] = machine::passesSkipped();
        }
        EXPECT_EQ(skipped[0], 0u);
        if (s.keys.find('+') != std::string::npos) {
            EXPECT_GT(skipped[1], 200u) << "the still picture did not park";
        }
        EXPECT_TRUE(log[0] == log[1]) << "the event logs differ";
        EXPECT_GT(audio[0].size(), 44u);
        EXPECT_TRUE(audio[0] == audio[1]) << "the sound differs";
        EXPECT_EQ(lastScreen[0], lastScreen[1]);
        EXPECT_EQ(end[0], end[1]);
    }
}
