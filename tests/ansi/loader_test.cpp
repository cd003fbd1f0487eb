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
