// The browser screen: the background's frame and headings cell for cell, the list rows with their
// columns and colours, the keys and the window that follows the selection, Enter and Esc.
#include <gtest/gtest.h>

#include <cstring>

#include "assets/assets.h"
#include "browser_support.h"

using namespace ansilink;
using namespace browsertest;

namespace {

// Rows 12 to 25 of the background as the screen's description gives them, built independently.
struct Screen {
    std::uint8_t ch[26][81];
    std::uint8_t at[26][81];
};

Screen describedFrame() {
    Screen s;
    for (int r = 12; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) s.ch[r][c] = ' ', s.at[r][c] = 0x0F;
    auto line = [&s](int row, std::uint8_t left, std::uint8_t right) {
        s.ch[row][1] = left;
        s.ch[row][80] = right;
        for (int c = 2; c <= 79; ++c) {
            s.ch[row][c] = 0xC4;  // ─
            s.at[row][c] = (c <= 4 || c >= 76) ? 0x07 : 0x08;
        }
    };
    line(12, 0xDA, 0xBF);  // ┌ ┐
    line(14, 0xC3, 0xB4);  // ├ ┤
    line(23, 0xC0, 0xD9);  // └ ┘
    for (int c : {38, 39, 41, 42}) s.at[14][c] = 0x07;
    s.at[14][40] = 0x0F;
    for (int r : {13, 15, 16, 17, 18, 19, 20, 21, 22}) {
        s.ch[r][1] = s.ch[r][80] = 0xB3;  // │
        s.at[r][1] = s.at[r][80] = (r == 13 || r == 22) ? 0x07 : 0x08;
    }
    auto heading = [&s](int column, const char* text) {
        for (int i = 0; text[i]; ++i) {
            s.ch[13][column + i] = static_cast<std::uint8_t>(text[i]);
            s.at[13][column + i] = text[i] == '%' ? 0x04 : 0x0F;
        }
    };
    heading(3, "%f1le%");
    heading(19, "%filename%");
    heading(56, "%dOOdler%");
    return s;
}

void expectFrameRows(const std::uint8_t* page, int firstRow, int lastRow) {
    const Screen s = describedFrame();
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= 80; ++c) {
            const std::uint8_t* cell = page + (r - 1) * 160 + (c - 1) * 2;
            ASSERT_EQ(cell[0], s.ch[r][c]) << "character at row " << r << ", column " << c;
            ASSERT_EQ(cell[1], s.at[r][c]) << "attribute at row " << r << ", column " << c;
        }
}

TEST(Background, RowsTwelveToTwentyFiveAreTheFrameAndTheEmptyWindow) {
    expectFrameRows(browserBackground, 12, 25);
}

TEST(Background, LogoRowsCarryTheLineArrowsSignatureAndTag) {
    auto cell = [](int r, int c) { return browserBackground + (r - 1) * 160 + (c - 1) * 2; };
    for (int c : {1, 2, 3, 4, 72, 73, 74, 75, 76, 77, 78, 79}) {
        EXPECT_EQ(cell(5, c)[0], 0xC4) << c;
        EXPECT_EQ(cell(5, c)[1], 0x0C) << c;
    }
    EXPECT_EQ(cell(5, 6)[0], 0x10);  // ►
    EXPECT_EQ(cell(5, 70)[0], 0x11);  // ◄
    EXPECT_EQ(cell(5, 6)[1], 0x04);
    EXPECT_EQ(cell(5, 70)[1], 0x04);
    for (int c = 69; c <= 79; ++c) {
        EXPECT_NE(cell(7, c)[0], ' ') << c;
        EXPECT_EQ(cell(7, c)[1], 0x0F) << c;
    }
    for (int c : {59, 60}) {
        EXPECT_NE(cell(1, c)[0], ' ');
        EXPECT_EQ(cell(1, c)[1], 0x08);
    }
    // The logo is red block graphics.
    int red = 0, other = 0;
    for (int r = 1; r <= 11; ++r)
        for (int c = 1; c <= 80; ++c) {
            std::uint8_t ch = cell(r, c)[0], a = cell(r, c)[1];
            bool block = ch == 0xDB || ch == 0xDC || ch == 0xDF || ch == 0xDD || ch == 0xDE || (ch >= 0xB0 && ch <= 0xB2);
            if (!block) continue;
            (a == 0x04 || a == 0x4C || a == 0x4E) ? ++red : ++other;
        }
    EXPECT_GT(red, 200);
    EXPECT_EQ(other, 0);
}

// A tree whose list shows every kind: ".." and a directory, SAUCE files with short, full and
// zero-padded fields, a plain file, the drives.
struct ListTree {
    TempTree tree;
    ListTree() {
        tree.dir("ART/NEW");
        tree.file("ART/ALPHA.ANS", sauceFile("art", "Alpha Centauri", "Vorn"));
        std::string full = sauceRecord(std::string(35, 'T'), std::string(20, 'W'));
        tree.file("ART/B.ANS", "art\x1a" + full);
        std::string zeros = sauceRecord("", "");
        std::memset(zeros.data() + 7, 0, 55);
        std::memcpy(zeros.data() + 7, "Zed", 3);
        std::memcpy(zeros.data() + 42, "Z", 1);
        tree.file("ART/ZERO.ANS", "art\x1a" + zeros);
        tree.file("ART/PLAIN.ANS", "just text\r\n");
    }
};

TEST(Screen, ListRowsShowEntriesInOrderWithTitlesAndAuthors) {
    ListTree t;
    startAt(t.tree, "C:\\ART", 'B');
    buildCatalog();
    EXPECT_EQ(browse({kEsc}), 0);
    EXPECT_EQ(std::string(chosenName.view()), "*");

    const std::string blank(74, ' ');
    auto row = [](const std::string& name, const std::string& second, const std::string& author) {
        std::string r(74, ' ');
        r.replace(0, name.size(), name);
        r.replace(16, second.size(), second);
        r.replace(53, author.size(), author);
        return r;
    };
    std::string zeroRow = row("ZERO.ANS", "", "");
    for (int i = 16; i < 51; ++i) zeroRow[i] = '\0';
    for (int i = 53; i < 73; ++i) zeroRow[i] = '\0';
    zeroRow[16] = 'Z', zeroRow[17] = 'e', zeroRow[18] = 'd', zeroRow[53] = 'Z';
    const std::string expected[7] = {
        row("..", "DIR", ""),
        row("NEW", "DIR", ""),
        row("ALPHA.ANS", "Alpha Centauri", "Vorn"),
        row("B.ANS", std::string(35, 'T'), std::string(20, 'W')),
        row("PLAIN.ANS", "", ""),
        zeroRow,
        row("A:", "Drive", ""),
    };
    for (int r = 0; r < 7; ++r) {
        EXPECT_EQ(screenText(15 + r, 4, 77), expected[r]) << "row " << 15 + r;
        for (int c = 4; c <= 77; ++c) ASSERT_EQ(screenAttr(15 + r, c), r == 0 ? 0x4F : 0x0F) << r << "," << c;
    }
    // The title starts under the "filename" heading's letters and the author under "dOOdler".
    EXPECT_EQ(screenText(17, 20, 33), "Alpha Centauri");
    EXPECT_EQ(screenText(17, 57, 60), "Vorn");
    // Everything outside the list window is the background as painted.
    expectFrameRows(textPage.bytes, 12, 14);
    expectFrameRows(textPage.bytes, 22, 25);
    for (int r = 15; r <= 21; ++r)
        for (int c : {1, 2, 3, 78, 79, 80}) {
            const std::uint8_t* bg = browserBackground + (r - 1) * 160 + (c - 1) * 2;
            EXPECT_EQ(screenText(r, c, c)[0], static_cast<char>(bg[0]));
            EXPECT_EQ(screenAttr(r, c), bg[1]);
        }
    EXPECT_EQ(0, std::memcmp(textPage.bytes, browserBackground, 11 * 160));
}

// n plain files and no drives: n entries named F10.ANS, F11.ANS, ...
void startWithEntries(TempTree& tree, int n) {
    for (int i = 0; i < n; ++i) tree.file("F" + std::to_string(10 + i) + ".ANS", "plain");
    startAt(tree, "C:\\", '@');
    buildCatalog();
    ASSERT_EQ(catalog.entryCount, n);
}

struct KeyCase {
    const char* what;
    int entries;
    std::int16_t startTop, startSelection;
    std::vector<Key> keys;  // Esc is added
    std::int16_t top, selection;
};

TEST(Screen, KeysMoveTheSelectionAndTheWindowFollowsByTheSameStep) {
    const KeyCase cases[] = {
        {"3: window shows all, End", 3, 0, 0, {kEnd}, 0, 2},
        {"3: PgDn from the first entry", 3, 0, 0, {kPgDn}, 0, 2},
        {"3: Up on the first entry", 3, 0, 0, {kUp}, 0, 0},
        {"3: Down on the last entry", 3, 0, 2, {kDown}, 0, 2},
        {"20: Down seven times", 20, 0, 0, {kDown, kDown, kDown, kDown, kDown, kDown, kDown}, 1, 7},
        {"20: Down six times", 20, 0, 0, {kDown, kDown, kDown, kDown, kDown, kDown}, 0, 6},
        {"20: PgDn twice", 20, 0, 0, {kPgDn, kPgDn}, 14, 14},
        {"20: PgUp from 14/16", 20, 14, 16, {kPgUp}, 7, 9},
        {"20: PgUp from 3/5", 20, 3, 5, {kPgUp}, 0, 0},
        {"20: End", 20, 0, 0, {kEnd}, 13, 19},
        {"20: End then Home", 20, 0, 0, {kEnd, kHome}, 0, 0},
        {"20: Down on the last entry", 20, 13, 19, {kDown}, 13, 19},
        {"20: Up at the window's top", 20, 5, 5, {kUp}, 4, 4},
        {"20: other keys change nothing", 20, 2, 4, {kSpace, Key{0, 59}}, 2, 4},
    };
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.what);
        TempTree tree;
        startWithEntries(tree, k.entries);
        browserState.top = k.startTop;
        browserState.selection = k.startSelection;
        std::vector<Key> keys = k.keys;
        keys.push_back(kEsc);
        ASSERT_EQ(browse(keys), 0);
        EXPECT_EQ(browserState.top, k.top);
        EXPECT_EQ(browserState.selection, k.selection);
        // The last pass drew that window: its first row and its highlight.
        EXPECT_EQ(screenText(15, 4, 10), "F" + std::to_string(10 + k.top) + ".ANS");
        EXPECT_EQ(highlightedRow(), k.selection - k.top + 1);
        int shown = std::min(7, k.entries - k.top);
        for (int r = shown; r < 7; ++r) EXPECT_EQ(screenText(15 + r, 4, 77), std::string(74, ' ')) << r;
    }
}

TEST(Screen, WindowAtTheLastEntryDrawsItAboveSixEmptyRows) {
    TempTree tree;
    startAt(tree, "C:\\", 'Z');
    buildCatalog();
    browserState.top = catalog.entryCount - 1;
    browserState.selection = catalog.entryCount - 1;
    ASSERT_EQ(browse({kEsc}), 0);
    EXPECT_EQ(screenText(15, 4, 5), "Z:");
    EXPECT_EQ(highlightedRow(), 1);
    for (int r = 1; r < 7; ++r) EXPECT_EQ(screenText(15 + r, 4, 77), std::string(74, ' '));
}

TEST(Screen, EnterOnAFileChoosesItAndKeepsTheWindow) {
    TempTree tree;
    startWithEntries(tree, 20);
    ASSERT_EQ(browse({kPgDn, kDown, kEnter}), 0);
    EXPECT_EQ(std::string(chosenName.view()), "F18.ANS");
    // Back from the viewer: the same entries and highlight.
    std::memset(textPage.bytes, 0, kTextPageBytes);
    ASSERT_EQ(browse({kEsc}), 0);
    EXPECT_EQ(browserState.top, 7);
    EXPECT_EQ(browserState.selection, 8);
    EXPECT_EQ(highlightedRow(), 2);
    EXPECT_EQ(screenText(16, 4, 10), "F18.ANS");
}

TEST(Screen, EnterOnDirectoriesAndDrivesRebuildsWithTheFirstEntrySelected) {
    TempTree tree;
    tree.dir("ART/DEEP");
    tree.file("ART/PIC.ANS", "x");
    tree.file("TOP.ANS", "x");
    startAt(tree, "C:\\", 'C');
    buildCatalog();
    // C:\ lists ART, TOP.ANS, A:, B:, C:. Into ART, down to PIC.ANS... then back up with "..".
    ASSERT_EQ(browse({kEnter, kDown, kDown, kEsc}), 0);
    EXPECT_EQ(std::string(getCurrentDirectory(0).view()), "C:\\ART");
    EXPECT_EQ(names(), (std::vector<std::string>{"..", "DEEP", "PIC.ANS", "A:", "B:", "C:"}));
    EXPECT_EQ(screenText(15 + highlightedRow() - 1, 4, 10), "PIC.ANS");
    browserState.selection = 0;
    ASSERT_EQ(browse({kEnter, kEsc}), 0);  // ".."
    EXPECT_EQ(std::string(getCurrentDirectory(0).view()), "C:\\");
    EXPECT_EQ(browserState.selection, 0);
    EXPECT_EQ(screenText(15, 4, 6), "ART");

    // "A:" has no drive behind it: back to the start directory, rebuilt, first entry selected.
    changeDirectory("ART");
    buildCatalog();
    browserState.top = 0;
    browserState.selection = 3;  // A:
    ASSERT_EQ(browse({kEnter, kEsc}), 0);
    EXPECT_EQ(std::string(getCurrentDirectory(0).view()), "C:\\");
    EXPECT_EQ(names().front(), "ART");
    EXPECT_EQ(browserState.selection, 0);
    EXPECT_EQ(ioResult(), 0);
}

TEST(Screen, EmptyListIgnoresEnter) {
    TempTree tree;  // an empty root and no drives: nothing to list
    startAt(tree, "C:\\", '@');
    buildCatalog();
    ASSERT_EQ(catalog.entryCount, 0);
    ASSERT_EQ(browse({kEnter, kDown, kEnd, kEnter, kEsc}), 0);
    EXPECT_EQ(std::string(chosenName.view()), "*");
    for (int r = 0; r < 7; ++r) EXPECT_EQ(screenText(15 + r, 4, 77), std::string(74, ' '));
}

// A title and author hold any byte: those the console acts on (bell, backspace, line feed, return)
// show as their glyphs like every other, without a sound, a moved cursor or a scrolled screen.
TEST(Screen, TitleAndAuthorBytesShowAsGlyphsAndNeverActAsControls) {
    TempTree tree;
    std::string title = "\x07\x08\x0a\x0d\x1b[2J" + std::string(27, '\x07');
    std::string author = "\x0d\x0a\x08\x08\x07" + std::string(15, '\x0a');
    tree.file("CTRL.ANS", sauceFile("x", title, author));
    startAt(tree, "C:\\", '@');
    buildCatalog();
    ASSERT_EQ(catalog.entryCount, 1);
    struct Counts {
        int sounds = 0;
    } counts;
    machine::setTraceHook([](void* c, const TraceEvent& e) {
        if (e.kind == TraceKind::Sound) ++static_cast<Counts*>(c)->sounds;
    }, &counts);
    const std::uint64_t before = machine::nowNs();
    EXPECT_EQ(browse({kDown, kUp}), 3);
    machine::setTraceHook(nullptr, nullptr);
    EXPECT_EQ(counts.sounds, 0);
    EXPECT_LT(machine::nowNs() - before, 100'000'000u) << "the row took virtual time to draw";

    std::string expected(74, ' ');
    expected.replace(0, 8, "CTRL.ANS");
    expected.replace(16, 35, title);
    expected.replace(53, 20, author);
    EXPECT_EQ(screenText(15, 4, 77), expected);
    for (int c = 4; c <= 77; ++c) ASSERT_EQ(screenAttr(15, c), 0x4F) << c;
    // Nothing scrolled: the frame above and below the list is the background as painted.
    expectFrameRows(textPage.bytes, 12, 14);
    expectFrameRows(textPage.bytes, 22, 25);
    EXPECT_EQ(0, std::memcmp(textPage.bytes, browserBackground, 11 * 160));
    // The cursor ends after the last list row, as 74 glyphs written from column 4 leave it.
    EXPECT_EQ(whereX(), 78);
    EXPECT_EQ(whereY(), 21);
}

TEST(Screen, BrowserWaitsForAKeyOnEachPass) {
    TempTree tree;
    startWithEntries(tree, 3);
    EXPECT_EQ(browse({kDown}), 3);  // still waiting after the key: no key, no return
}

}  // namespace
