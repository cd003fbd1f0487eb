// The token loop over real files: small fixtures written by the test, and the corpus when present.
#include <gtest/gtest.h>

#include <string>

#include "ansi/interpreter.h"
#include "app/virtual_pc.h"
#include "ansi/viewer.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "test_files.h"

using namespace ansilink;

namespace {

int ch(int row, int column) { return textPage[cellOffset(row, column)]; }
int attr(int row, int column) { return textPage[static_cast<std::uint16_t>(cellOffset(row, column) + 1)]; }

// Writes the fixture as C:\NAME on a drive of its own and loads it.
bool load(const testfiles::TempTree& dir, const std::string& name, const std::string& bytes) {
    dir.file(name, bytes);
    resetVirtualPc({.drives = {{'C', dir.root()}}});
    return loadPicture(("C:\\" + name).c_str());
}

}  // namespace

TEST(Loader, FormFeedsNeitherEnterNorEndTokens) {
    testfiles::TempTree dir;
    ASSERT_TRUE(load(dir, "FF.ANS", "A\x0c" "B\x0c\r\n\x0c" "C"));
    EXPECT_EQ(ch(1, 1), 'A');
    EXPECT_EQ(ch(1, 2), 'B');  // an FF reaching the interpreter would have homed the cursor
    EXPECT_EQ(ch(2, 1), 'C');
    EXPECT_EQ(AnsiTerminal::highestRow, 2);
}

TEST(Loader, StopsAtCtrlZBeforeTheSauceRecord) {
    testfiles::TempTree dir;
    std::string sauce = "SAUCE00" + std::string("Title \x1b[2J") + std::string(100, 'x');
    ASSERT_TRUE(load(dir, "SAUCE.ANS", "AB\r\nC\x1a" + sauce));
    EXPECT_EQ(ch(1, 1), 'A');
    EXPECT_EQ(ch(2, 1), 'C');
    EXPECT_EQ(ch(2, 2), 0);
    EXPECT_EQ(ch(3, 1), 0);
    EXPECT_EQ(AnsiTerminal::highestRow, 2);
}

TEST(Loader, LineEnds) {
    testfiles::TempTree dir;
    // An empty line: its CR LF go to the interpreter as characters and move the picture down.
    ASSERT_TRUE(load(dir, "EMPTY.ANS", "A\r\n\r\nB"));
    EXPECT_EQ(ch(1, 1), 'A');
    EXPECT_EQ(ch(2, 1), 0);
    EXPECT_EQ(ch(3, 1), 'B');
    EXPECT_EQ(AnsiTerminal::highestRow, 3);

    // The line end found by the viewer moves the cursor without an output step, and without
    // touching the attribute: the background survives to the next row.
    ASSERT_TRUE(load(dir, "BG.ANS", "\x1b[44mA\r\nB"));
    EXPECT_EQ(attr(2, 1), 0x17);

    // A lone LF is an ordinary character; a leading CR LF is fed to the interpreter.
    ASSERT_TRUE(load(dir, "LF.ANS", "A\nB"));
    EXPECT_EQ(ch(2, 2), 'B');
    ASSERT_TRUE(load(dir, "LEAD.ANS", "\r\nA"));
    EXPECT_EQ(ch(2, 1), 'A');

    // A sequence cut by a line end goes on in the next row.
    ASSERT_TRUE(load(dir, "CUT.ANS", "\x1b[1;3\r\n1mA"));
    EXPECT_EQ(ch(2, 1), 'A');
    EXPECT_EQ(attr(2, 1), 0x0C);
}

// A run longer than a token goes on in the next token: no character is lost, and the row limit
// is tested where a full token is handed over, so a run far past it does not wrap the page.
TEST(Loader, LongRunsGoOnInTheNextToken) {
    testfiles::TempTree dir;
    const struct {
        const char* name;
        std::string text;
        int row, column;  // where the character after the run lands
        char after;
        int highest;
    } cases[] = {
        {"A300.ANS", std::string(300, 'A') + "B\r\n", 4, 61, 'B', 4},
        {"XY.ANS", std::string(255, 'x') + std::string(145, 'y') + "\r\nZ", 7, 1, 'Z', 7},
        {"FULL.ANS", std::string(255, 'x') + "m" + std::string(24, 'y') + "\x0cq", 4, 41, 'q', 4},
        {"HUGE.ANS", std::string(70000, 'H') + "\r\nZ", 256, 1, 0, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(dir, c.name, c.text));
        EXPECT_EQ(ch(4, 15), c.text[0]);  // 255 = 3 x 80 + 15
        EXPECT_EQ(ch(4, 16), c.text[255]);
        EXPECT_EQ(ch(c.row, c.column), c.after);
        EXPECT_EQ(AnsiTerminal::highestRow, c.highest);
    }
    // The huge run stopped at the first full token that reached row 255 (its 80th: 20,400
    // characters fill rows 1-255 exactly), and nothing wrapped round to the page's top rows.
    EXPECT_EQ(ch(255, 80), 'H');
    EXPECT_EQ(ch(257, 1), 0);
}

TEST(Loader, RowLimitAtTokenBoundaries) {
    testfiles::TempTree dir;
    std::string text;
    for (int line = 1; line <= 300; ++line) text += "Line " + std::to_string(line) + "\r\n";
    ASSERT_TRUE(load(dir, "TALL.ANS", text));
    EXPECT_EQ(AnsiTerminal::highestRow, 255);
    EXPECT_EQ(ch(254, 6), '2');
    EXPECT_EQ(ch(255, 1), 'L');  // row 255 is reached by the token "Line " ...
    EXPECT_EQ(ch(255, 6), 0);    // ... and loading stops before the next one
    EXPECT_EQ(ch(256, 1), 0);

    // The last token may carry highestRow beyond 255.
    ASSERT_TRUE(load(dir, "PAST.ANS", "\x1b[65535;1H" + std::string(200, '\n') + "X"));
    EXPECT_EQ(AnsiTerminal::highestRow, 455);
    EXPECT_EQ(ch(455, 1), 'X');
}

TEST(Loader, FreshStartAndMissingFile) {
    testfiles::TempTree dir;
    ASSERT_TRUE(load(dir, "OPEN.ANS", "\x1b[1;3"));  // ends inside a sequence
    EXPECT_EQ(AnsiTerminal::escapeState, EscapeState::InSequence);
    ASSERT_TRUE(load(dir, "NEXT.ANS", "1mA"));  // a fresh load starts a fresh interpreter
    EXPECT_EQ(ch(1, 1), '1');
    EXPECT_EQ(attr(1, 3), 0x07);

    resetVirtualPc({.drives = {{'C', dir.root()}}});
    EXPECT_FALSE(loadPicture("C:\\MISSING.ANS"));
    EXPECT_EQ(AnsiTerminal::highestRow, 0);
    EXPECT_EQ(ioResult(), 0);  // the open's code was read and cleared

    ASSERT_TRUE(load(dir, "EMPTY0.ANS", ""));
    EXPECT_EQ(AnsiTerminal::highestRow, 0);
}

TEST(Loader, EveryCorpusFileLoads) {
    const auto files = testfiles::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << ANSILINK_CORPUS_DIR;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        resetVirtualPc({.drives = defaultDrives()});
        const std::string dosName = dosPathForHost(path);
        ASSERT_FALSE(dosName.empty());
        ASSERT_TRUE(loadPicture(dosName.c_str()));
        EXPECT_EQ(ioResult(), 0);
        const std::string bytes = testfiles::readFile(path);
        if (!bytes.empty() && bytes[0] != '\x1a') {
            EXPECT_GE(AnsiTerminal::highestRow, 1);
        }
        // At most one token of 255 line feeds can follow the row limit.
        EXPECT_LE(AnsiTerminal::highestRow, 255 + 256);
        EXPECT_EQ(AnsiTerminal::page, &textPage);
    }
}

// Today's 24-bit colours: the cells written under them keep them in the bound planes, and the
// attribute takes their nearest text colours; --strict's rules read the same bytes as the period
// program did (a 't' final is outside the grammar; 38 and 48 are values without effect, and the
// 5 or 1 behind them act as blink and bright).
TEST(Loader, TodaysTrueColoursAreKeptForTheCells) {
    testfiles::TempTree dir;
    std::vector<std::uint32_t> planes(kTextPageBytes, TrueColours::kNone);
    const std::uint32_t none = TrueColours::kNone;
    const struct {
        const char* name;
        std::string bytes;
        std::uint32_t fg, bg;  // of the cell at row 1, column 2 (the "X")
        int attribute;         // its attribute under today's rules
        int periodAttribute;   // and under the period's
    } cases[] = {
        {"T1.ANS", "a\x1b[1;200;10;20t\x1b[0;1;2;3tX", 0xC80A14, 0x010203, 0x07, 0x07},
        {"SGR2.ANS", "a\x1b[38;2;0;0;255;48;2;255;255;255mX", 0x0000FF, 0xFFFFFF, 0x71, 0x07},
        {"SGR5.ANS", "a\x1b[38;5;196;48;5;21mX", 0xFF0000, 0x0000FF, 0x14, 0x87},
        {"RESET.ANS", "a\x1b[1;9;9;9t\x1b[0mX", none, none, 0x07, 0x07},
        {"PLAIN.ANS", "a\x1b[31;44mX", none, none, 0x14, 0x14},
        {"SWAP.ANS", "a\x1b[1;7;8;9t\x1b[7mX", none, 0x070809, 0x70, 0x70},
        // A clear gives the cleared cells the current colours ("a" too, here).
        {"CLEAR.ANS", "\x1b[1;5;5;5ta\x1b[0m\x1b[2J\x1b[CX", none, none, 0x07, 0x07},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.file(c.name, c.bytes);
        PcSetup setup{.drives = {{'C', dir.root()}}};
        setup.compat.artRules = true;
        resetVirtualPc(setup);
        std::fill(planes.begin(), planes.end(), TrueColours::kNone);
        TrueColours::bind(planes.data(), planes.size(), nullptr);
        ASSERT_TRUE(loadPicture(std::string("C:\\") + c.name, LoadStart::Fresh));
        const std::size_t at = cellOffset(1, 2);
        EXPECT_EQ(ch(1, 2), 'X');
        EXPECT_EQ(planes[at], c.fg);
        EXPECT_EQ(planes[at + 1], c.bg);
        EXPECT_EQ(planes[cellOffset(1, 1)], none);  // the "a" before any colour, or cleared
        EXPECT_EQ(attr(1, 2), c.attribute);

        resetVirtualPc({.drives = {{'C', dir.root()}}});
        ASSERT_TRUE(loadPicture(std::string("C:\\") + c.name, LoadStart::Fresh));
        EXPECT_EQ(attr(1, 2), c.periodAttribute);
    }
}
