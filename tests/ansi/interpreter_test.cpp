// The interpreter as tables: bytes in from a given cursor and attribute; cursor, attribute,
// highestRow and chosen cells out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ansi/interpreter.h"
#include "app/virtual_pc.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

namespace {

// Feeds byte strings to a terminal interpreter and checks the page, cursor, attribute and
// highestRow they leave behind. The interpreter, the page and currentAttribute are shared by the
// whole program, so a run starts with freshInterpreter and its results must be read before the
// next one. Table tests go through runCases; others compare two ways of feeding the same bytes, or
// compute the expected attribute independently. The last ones look at stopping at a row limit,
// state kept between feeds, and the timing of the bell.
struct Cell {
    // Row comes first here, the reverse of the x, y order in Case. Positions outside the 80 by 25
    // window are allowed, such as row 0 or row 26.
    int row, column;
    int character, attribute;
};

// The fields before x describe the start, and those from x on the expected end. So 80, 1, 0x1E, 1,
// 2, 0x1E, 2 means: start at column 80 of row 1, end at column 1 of row 2 with the attribute
// unchanged and highestRow 2.
struct Case {
    const char* name;
    // A std::string carries its length, so a case can hold byte 0. Such an input needs the
    // constructor with a count, because the one taking just a pointer stops at the first zero
    // byte.
    std::string input;
    int startX, startY, startAttribute;
    int x, y, attribute, highestRow;
    std::vector<Cell> cells;
};

std::string esc(const std::string& rest) { return "\x1b" + rest; }

// The order matters: resetForRun sets the cursor to 0, 0, so the start position has to be written
// after it. Positions are stored as 16-bit values, which lets a case start on row 300, beyond what
// the cursor commands can reach. Zeroing the page makes an untouched cell (0, 0) differ from an
// erased one (a space with an attribute).
void freshInterpreter(int x, int y, int attribute) {
    resetVirtualPc({});
    std::memset(textPage.bytes, 0, sizeof textPage.bytes);
    AnsiTerminal::resetForRun();
    AnsiTerminal::bindPage();
    currentAttribute = static_cast<TextAttribute>(attribute);
    AnsiTerminal::cursorX = static_cast<std::int16_t>(x);
    AnsiTerminal::cursorY = static_cast<std::int16_t>(y);
    AnsiTerminal::highestRow = 0;
}

// Iterating as unsigned char makes byte 0xFF arrive as 255 and not as a negative number where char
// is signed.
void feed(const std::string& bytes) {
    for (unsigned char b : bytes) AnsiTerminal::feedByte(b);
}

// A cell is two bytes, character then attribute, and pageAttr reads the second. Offsets wrap at 16
// bits: row 0, column 80 is the last cell of the 65,536-byte page, just before row 1, column 1 at
// offset 0.
int pageChar(int row, int column) { return textPage[cellOffset(row, column)]; }
int pageAttr(int row, int column) { return textPage[static_cast<std::uint16_t>(cellOffset(row, column) + 1)]; }

// Every case runs twice: byte by byte through feedByte, and in one call to feedBytes, whose short
// cuts for runs of characters and whole sequences must give the same.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) for (const bool whole : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (whole ? " (one feedBytes call)" : ""));
        // Both passes need their own reset, or the second would start from the cursor, attribute
        // and page the first one left.
        freshInterpreter(c.startX, c.startY, c.startAttribute);
        if (whole) AnsiTerminal::feedBytes(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
        else feed(c.input);
        EXPECT_EQ(AnsiTerminal::cursorX, c.x);
        EXPECT_EQ(AnsiTerminal::cursorY, c.y);
        EXPECT_EQ(currentAttribute, c.attribute);
        EXPECT_EQ(AnsiTerminal::highestRow, c.highestRow);
        // A case must close whatever sequence it opens. One left open would fail here even if its
        // other values matched.
        EXPECT_EQ(AnsiTerminal::escapeState, EscapeState::Normal);
        // Just the listed cells are compared, so an empty list says nothing about the page. To
        // show that nothing was written somewhere, list that cell with 0, 0.
        for (const Cell& cell : c.cells) {
            EXPECT_EQ(pageChar(cell.row, cell.column), cell.character) << "cell " << cell.row << "," << cell.column;
            EXPECT_EQ(pageAttr(cell.row, cell.column), cell.attribute) << "cell " << cell.row << "," << cell.column;
        }
    }
}

}  // namespace

// highestRow is raised after the step, with the row the cursor ends on: VT from row 3 gives 1,
// while FF after an 'A' on row 3 gives 3 because the 'A' counted first. Dropping the background
// clears bits 4-6 and keeps blink, so LF turns 0x9C into 0x8C. Backspace from row 300 first
// reduces the row to its low byte, 300 - 256 = 44, then goes up to 43.
TEST(Interpreter, OutputStepAndControls) {
    runCases({
        {"characters advance", "AB", 1, 1, 0x07, 3, 1, 0x07, 1, {{1, 1, 'A', 7}, {1, 2, 'B', 7}, {1, 3, 0, 0}}},
        {"column 80 wraps at once and counts the next row", "X", 80, 1, 0x1E, 1, 2, 0x1E, 2, {{1, 80, 'X', 0x1E}, {2, 1, 0, 0}}},
        {"bytes 0, 26 and 255 are characters", std::string("\0\x1a\xff", 3), 1, 1, 0x07, 4, 1, 0x07, 1,
         {{1, 1, 0, 7}, {1, 2, 26, 7}, {1, 3, 255, 7}}},
        {"LF keeps the column, drops the background", "\n", 5, 1, 0x9C, 5, 2, 0x8C, 2, {}},
        {"CR keeps the row, drops the background", "\r", 5, 3, 0x1F, 1, 3, 0x0F, 3, {}},
        {"FF homes without clearing", "A\x0c", 5, 3, 0x1F, 1, 1, 0x0F, 3, {{3, 5, 'A', 0x1F}}},
        {"VT homes and keeps the attribute", "\x0b", 5, 3, 0x1F, 1, 1, 0x1F, 1, {}},
        {"BEL writes nothing but counts its row", "\a", 3, 7, 0x07, 3, 7, 0x07, 7, {{7, 3, 0, 0}}},
        {"BS steps back and blanks", "AB\b", 1, 1, 0x1E, 2, 1, 0x1E, 1, {{1, 1, 'A', 0x1E}, {1, 2, ' ', 0x1E}}},
        {"BS in column 1 blanks column 80 above", "\b", 1, 5, 0x1E, 80, 4, 0x1E, 4, {{4, 80, ' ', 0x1E}}},
        {"BS at the home cell does nothing", "\b", 1, 1, 0x1E, 1, 1, 0x1E, 1, {{1, 1, 0, 0}}},
        {"BS from column 1 of row 300 goes through the byte row", "\b", 1, 300, 0x07, 80, 43, 0x07, 43, {{43, 80, ' ', 7}}},
    });
}

// A tab goes to the next multiple of 8, but no further than column 80: 1 to 8, 8 to 16, 79 to 80.
// It is not an output step, so highestRow stays 0 until a character follows. Row 300 comes back as
// 44, its low byte.
TEST(Interpreter, TabStep) {
    runCases({
        {"column 1 to 8", "\t", 1, 2, 7, 8, 2, 7, 0, {}},
        {"column 7 to 8", "\t", 7, 2, 7, 8, 2, 7, 0, {}},
        {"column 8 to 16", "\t", 8, 2, 7, 16, 2, 7, 0, {}},
        {"column 79 to 80", "\t", 79, 2, 7, 80, 2, 7, 0, {}},
        {"column 80 to the next row, highestRow untouched", "\t", 80, 3, 7, 1, 4, 7, 0, {}},
        {"the row goes through moveTo", "\t", 5, 300, 7, 8, 44, 7, 0, {}},
        {"writes nothing", "\tA", 1, 1, 7, 9, 1, 7, 1, {{1, 1, 0, 0}, {1, 8, 'A', 7}}},
    });
}

// These cases fix which bytes are swallowed and which reach the page. An ESC that interrupts a
// sequence does not open a new one, so the [2C behind it is printed. A '?' keeps the sequence open
// up to its final letter, while '=' ends it at once and leaves "5h" as text.
TEST(Interpreter, EscapeGrammar) {
    runCases({
        {"ESC and a non-[ byte are both lost", esc("XA"), 1, 1, 7, 2, 1, 7, 1, {{1, 1, 'A', 7}}},
        {"ESC ESC[1m: [1m written as text", esc(esc("[1m")), 1, 1, 7, 4, 1, 7, 1, {{1, 1, '[', 7}, {1, 2, '1', 7}, {1, 3, 'm', 7}}},
        {"ESC inside a sequence ends it and is lost", esc("[1") + esc("[2C"), 1, 1, 7, 4, 1, 7, 1,
         {{1, 1, '[', 7}, {1, 2, '2', 7}, {1, 3, 'C', 7}}},
        {"CR inside a sequence ends it and is lost", esc("[5\rA"), 3, 2, 7, 4, 2, 7, 2, {{2, 3, 'A', 7}}},
        {"ESC[?7h consumed whole", esc("[?7hA"), 1, 1, 7, 2, 1, 7, 1, {{1, 1, 'A', 7}}},
        {"ESC[=5h ends at =", esc("[=5h"), 1, 1, 7, 3, 1, 7, 1, {{1, 1, '5', 7}, {1, 2, 'h', 7}}},
        {"unknown final letter ends the sequence silently", esc("[5ZA"), 1, 1, 7, 2, 1, 7, 1, {{1, 1, 'A', 7}}},
        {"finals are case-sensitive", esc("[5hX") + esc("[3F") + "Y", 1, 1, 7, 3, 1, 7, 1, {{1, 1, 'X', 7}, {1, 2, 'Y', 7}}},
    });
}

// Parameters are signed 16-bit values and the sums wrap too. ESC[32768A from row 5 computes 5 +
// 32768, which wraps to -32763 and is raised to 1. In ESC[H a 0 becomes 1 and large values are cut
// to 25 and 80, but -1 slips through and is stored as its low byte, 255. highestRow stays 0
// throughout, since moving the cursor is not output.
TEST(Interpreter, CursorCommands) {
    runCases({
        {"ESC[H", esc("[H"), 9, 9, 7, 1, 1, 7, 0, {}},
        {"ESC[0;0H", esc("[0;0H"), 9, 9, 7, 1, 1, 7, 0, {}},
        {"ESC[5H", esc("[5H"), 9, 9, 7, 1, 5, 7, 0, {}},
        {"ESC[;5H", esc("[;5H"), 9, 9, 7, 5, 1, 7, 0, {}},
        {"ESC[30;100H clamps", esc("[30;100H"), 9, 9, 7, 80, 25, 7, 0, {}},
        {"ESC[10;20f", esc("[10;20f"), 9, 9, 7, 20, 10, 7, 0, {}},
        {"65,535 reads as -1 and passes the clamps", esc("[1;65535H"), 9, 9, 7, 255, 1, 7, 0, {}},
        {"a negative row keeps its low byte", esc("[65535;1H"), 9, 9, 7, 1, 255, 7, 0, {}},
        {"65,536 reads as 0", esc("[65536;65536H"), 9, 9, 7, 1, 1, 7, 0, {}},
        {"extra parameters ignored", esc("[2;3;4;5H"), 9, 9, 7, 3, 2, 7, 0, {}},
        {"ESC[5C from 78", esc("[5C"), 78, 4, 7, 80, 4, 7, 0, {}},
        {"ESC[5D from 3", esc("[5D"), 3, 4, 7, 1, 4, 7, 0, {}},
        {"ESC[5A from row 3", esc("[5A"), 3, 3, 7, 3, 1, 7, 0, {}},
        {"ESC[5B from row 23", esc("[5B"), 3, 23, 7, 3, 25, 7, 0, {}},
        {"ESC[B from row 30 moves up to 25", esc("[B"), 3, 30, 7, 3, 25, 7, 0, {}},
        {"ESC[A from row 300: through the byte row", esc("[A"), 3, 300, 7, 3, 43, 7, 0, {}},
        {"ESC[65537C is ESC[1C", esc("[65537C"), 10, 1, 7, 11, 1, 7, 0, {}},
        {"ESC[65535C moves back one", esc("[65535C"), 10, 1, 7, 9, 1, 7, 0, {}},
        {"ESC[32768A wraps to a low row", esc("[32768A"), 3, 5, 7, 3, 1, 7, 0, {}},
        {"ESC[32768D wraps to a low column", esc("[32768D"), 30, 5, 7, 1, 5, 7, 0, {}},
        {"cursor commands do not raise highestRow", esc("[25;1H"), 1, 1, 7, 1, 25, 7, 0, {}},
    });
}

TEST(Interpreter, ParameterReading) {
    // With 300 zeros in front, the 5 lies beyond the 255 characters kept. The parameter therefore
    // reads as 0, which ESC[C treats as one step: 10 to 11, where a kept 5 would give 15.
    const std::string zeros(300, '0');
    // A number stops growing once it reaches 2^28, and the next digit is lost. 268435456931 reads
    // as 268435456, whose low 16 bits are 0 (reset), then drops the 9 and reads 31, giving 0x04.
    // 30000000005 reads as 300000000 and 5; the low byte of the first is 0, hence row 0. In
    // 2100000000 the last digit crosses 2^28, so the whole value is kept and its low 16 bits,
    // 29952, are cut to row 25.
    runCases({
        {"255 characters kept, the rest dropped", esc("[" + zeros + "5C"), 10, 1, 7, 11, 1, 7, 0, {}},
        {"2^28 stop: the digit at the stop is lost", esc("[268435456931m"), 1, 1, 0x1F, 1, 1, 0x04, 0, {}},
        {"2^28 stop: the head keeps its low 16 bits", esc("[30000000005H"), 9, 9, 7, 5, 0, 7, 0, {}},
        {"below 2^31 is read, low 16 bits", esc("[2100000000;5H"), 9, 9, 7, 5, 25, 7, 0, {}},
        {"2^31 or more fails and reads as 0", esc("[2500000000;5H"), 9, 9, 7, 5, 1, 7, 0, {}},
        {"a trailing empty parameter is not applied", esc("[1;m"), 1, 1, 0x07, 1, 1, 0x0F, 0, {}},
        {"leading zeros never stop the reading", esc("[0000000000000000000031m"), 1, 1, 0x07, 1, 1, 0x04, 0, {}},
    });
}

// The attribute holds the foreground in bits 0-2, bright in bit 3, the background in bits 4-6 and
// blink in bit 7. Reverse on 0x9C clears bright (0x94), then swaps 4 and 1 and keeps blink, giving
// 0xC1. Parameters apply from left to right, so 38;5;200 skips 38 and 200 and still turns blink
// on.
TEST(Interpreter, SelectGraphicRendition) {
    runCases({
        {"ESC[m resets", esc("[m"), 1, 1, 0x9F, 1, 1, 0x07, 0, {}},
        {"ESC[0m resets", esc("[0m"), 1, 1, 0x9F, 1, 1, 0x07, 0, {}},
        {"ESC[;m resets", esc("[;m"), 1, 1, 0x9F, 1, 1, 0x07, 0, {}},
        {"ESC[1;31m", esc("[1;31m"), 1, 1, 0x07, 1, 1, 0x0C, 0, {}},
        {"ESC[31;1m", esc("[31;1m"), 1, 1, 0x07, 1, 1, 0x0C, 0, {}},
        {"foreground keeps bright, background and blink", esc("[33m"), 1, 1, 0x9F, 1, 1, 0x9E, 0, {}},
        {"background keeps the rest", esc("[47m"), 1, 1, 0x8F, 1, 1, 0xFF, 0, {}},
        {"every colour in PC order", esc("[34;41m"), 1, 1, 0x07, 1, 1, 0x41, 0, {}},
        {"blink", esc("[5m"), 1, 1, 0x07, 1, 1, 0x87, 0, {}},
        {"reverse drops bright and swaps", esc("[7m"), 1, 1, 0x9C, 1, 1, 0xC1, 0, {}},
        {"reverse twice restores colours, not brightness", esc("[7;7m"), 1, 1, 0x1C, 1, 1, 0x14, 0, {}},
        {"unknown values skipped, 5 of 38;5 applies", esc("[38;5;200m"), 1, 1, 0x07, 1, 1, 0x87, 0, {}},
        {"cells take the attribute in force", esc("[1;32;44mA") + esc("[0mB"), 1, 1, 0x07, 3, 1, 0x07, 1,
         {{1, 1, 'A', 0x1A}, {1, 2, 'B', 0x07}}},
    });
}

// Every value of select graphic rendition on every attribute against the console operations that
// define it (0: lowVideo, setTextColor(7), setTextBackground(0); 1: highVideo; 5: blink; 7: bright
// off, then foreground and background swapped; 30-37 and 40-47 in ANSI colour order), the value
// taken in its low 16 bits. Both feeds apply one table, so this is what holds the table to them.
TEST(Interpreter, RenditionIsTheConsoleOperations) {
    // ANSI counts red as 1 and blue as 4, the PC the other way round, so 1 and 4 trade places, as
    // do 3 and 6. Value 31 looks up index 1 and gets 4.
    static constexpr std::uint8_t kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // This works directly on currentAttribute, because the console operations act on it. It
    // overwrites the interpreter's attribute, so it has to run before freshInterpreter sets up a
    // feed.
    auto expected = [](int attribute, long value) {
        currentAttribute = static_cast<TextAttribute>(attribute);
        const int v = static_cast<int>(value & 0xFFFF);
        if (v == 0) {
            lowVideo();
            setTextColor(7);
            setTextBackground(0);
        } else if (v == 1) {
            highVideo();
        } else if (v == 5) {
            currentAttribute = static_cast<TextAttribute>(currentAttribute | 0x80);
        } else if (v == 7) {
            lowVideo();
            const int a = currentAttribute;
            // Bright is already off here, so the two three-bit colours can trade places without
            // carrying it into the background. 0x94 gives 0x80 | 0x40 | 0x01 = 0xC1.
            currentAttribute = static_cast<TextAttribute>((a & 0x80) | (a & 0x07) << 4 | (a >> 4 & 0x07));
        } else if (v >= 30 && v <= 37) {
            // The mask 0xF8 replaces bits 0-2 alone, keeping bright, background and blink: 33 on
            // 0x9F gives 0x9E.
            currentAttribute = static_cast<TextAttribute>((currentAttribute & 0xF8) | kPcColor[v - 30]);
        } else if (v >= 40 && v <= 47) {
            setTextBackground(kPcColor[v - 40]);
        }
        // A value that matched no branch, such as 6 or 38, returns the attribute as it came in, so
        // the test also proves that unknown values change nothing.
        return static_cast<int>(currentAttribute);
    };
    std::vector<long> values;
    for (long v = 0; v <= 49; ++v) values.push_back(v);
    // These values check the cut to 16 bits: 65536 must act as 0 and 65536 + 31 as 31. 65535 and
    // 268435455 both come down to 65535, which has no effect; the second is the largest number
    // below the 2^28 stop.
    for (long v : {65535L, 65536L, 65536L + 1, 65536L + 7, 65536L + 31, 65536L + 44, 131072L + 5, 268435455L})
        values.push_back(v);
    for (const long value : values) {
        const std::string bytes = esc("[" + std::to_string(value) + "m");
        for (int attribute = 0; attribute < 256; ++attribute) {
            const int want = expected(attribute, value);
            for (const bool whole : {false, true}) {
                freshInterpreter(1, 1, attribute);
                if (whole) AnsiTerminal::feedBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                else feed(bytes);
                ASSERT_EQ(currentAttribute, want) << "value " << value << " on attribute " << attribute
                                                  << (whole ? " (one feedBytes call)" : "");
            }
        }
    }
}

TEST(Interpreter, EraseAndSavedCursor) {
    // The cells on either side of the erased stretch, column 74 and the start of row 3, must still
    // be 0, 0. They catch an erase that starts too early or runs past column 80.
    std::vector<Cell> eraseLine;
    for (int c = 75; c <= 80; ++c) eraseLine.push_back({2, c, ' ', 0x1E});
    eraseLine.push_back({2, 74, 0, 0});
    eraseLine.push_back({3, 1, 0, 0});
    // The two opposite corners of the 25-row window must be blanked, and the first cell of row 26
    // must not be.
    std::vector<Cell> eraseDisplay = {{1, 1, ' ', 0x1E}, {25, 80, ' ', 0x1E}, {26, 1, 0, 0}};
    // Erasing from column 255 counts in a byte: 255, then 0, then up to 80. On row 1, column 255
    // lies 508 bytes in, which is the same cell as row 4, column 15, and column 0 is the same cell
    // as row 0, column 80.
    runCases({
        {"ESC[K to column 80", esc("[K"), 75, 2, 0x1E, 75, 2, 0x1E, 0, eraseLine},
        {"ESC[2K reads no parameter", esc("[2K"), 75, 2, 0x1E, 75, 2, 0x1E, 0, eraseLine},
        {"ESC[K from column 255 runs through 0 to 80", esc("[K"), 255, 1, 0x1E, 255, 1, 0x1E, 0,
         {{4, 15, ' ', 0x1E}, {0, 80, ' ', 0x1E}, {1, 1, ' ', 0x1E}, {1, 80, ' ', 0x1E}, {2, 1, 0, 0}}},
        {"ESC[J clears the window only and homes", esc("[J"), 7, 30, 0x1E, 1, 1, 0x1E, 0, eraseDisplay},
        {"ESC[2J too", esc("[2J"), 7, 30, 0x1E, 1, 1, 0x1E, 0, eraseDisplay},
        {"save keeps the low bytes", esc("[s") + esc("[H") + esc("[u"), 10, 300, 7, 10, 44, 7, 0, {}},
        {"restore before any save goes to (0, 0)", esc("[u") + std::string(81, 'x') + "Y", 9, 9, 7, 2, 1, 7, 1,
         {{0, 0, 'x', 7}, {0, 80, 'x', 7}, {1, 1, 'Y', 7}}},
    });
    // Row 0 lies in the page's last 162 bytes, below everything that is shown.
    freshInterpreter(9, 9, 7);
    // Before any save the restored position is column 0 of row 0, so 81 characters are needed to
    // fill columns 0 to 80.
    feed(esc("[u") + std::string(81, 'x'));
    for (int i = 0; i < 65536 - 162; ++i) ASSERT_EQ(textPage.bytes[i], 0) << i;
}

TEST(Interpreter, SplitFeedsActLikeOneFeed) {
    // The samples mix text, controls, saved positions and odd sequences, so that the cuts below
    // fall inside sequences as well as between them. Each must fit in the 255 characters of the
    // BoundedString it is fed through.
    const std::string samples[] = {
        esc("[1;33;44mAB") + esc("[10;70H") + "\tC\b\r\n" + esc("[s") + esc("[3B") + "D" + esc("[u") + esc("[KE"),
        esc("[268435456931;5;7mX") + esc("[?7h") + esc("[=5hY") + esc(esc("[1m")) + "\x0c\x0b",
        std::string(90, 'q') + esc("[65535;65535H") + "Z" + esc("[2J") + esc("[;m"),
    };
    for (const std::string& sample : samples) {
        freshInterpreter(1, 1, 0x07);
        AnsiTerminal::feedText(BoundedString<255>(sample));
        // The page must be copied, since freshInterpreter clears textPage before each split run.
        std::vector<std::uint8_t> whole(textPage.bytes, textPage.bytes + kTextPageBytes);
        const int x = AnsiTerminal::cursorX, y = AnsiTerminal::cursorY, hr = AnsiTerminal::highestRow;
        const int attribute = currentAttribute;
        // Both parts are non-empty at every split. When the cut falls inside a sequence, the state
        // and the parameters collected so far have to survive until the second call.
        for (std::size_t split = 1; split < sample.size(); ++split) {
            freshInterpreter(1, 1, 0x07);
            AnsiTerminal::feedText(BoundedString<255>(sample.substr(0, split)));
            AnsiTerminal::feedText(BoundedString<255>(sample.substr(split)));
            ASSERT_EQ(AnsiTerminal::cursorX, x) << split;
            ASSERT_EQ(AnsiTerminal::cursorY, y) << split;
            ASSERT_EQ(AnsiTerminal::highestRow, hr) << split;
            ASSERT_EQ(currentAttribute, attribute) << split;
            ASSERT_EQ(0, std::memcmp(whole.data(), textPage.bytes, kTextPageBytes)) << split;
        }
    }
}

// feedBytes stores runs of characters a row segment at a time and runs short sequences in one
// step; byte by byte through feedByte is the plain reading. Both must leave the same page, cursor,
// attribute and highestRow from any start: every rendition value on every attribute, parameter
// texts at the edges of the one-step parse, and runs that end on every column, at row ends and at
// the page's end.
TEST(Interpreter, WholeFeedsMatchByteFeeds) {
    struct Start {
        int x, y, attribute;
    };
    struct Sample {
        std::string bytes;
        std::vector<Start> starts;
    };
    std::vector<Sample> samples;
    std::vector<Start> everyAttribute;
    for (int a = 0; a < 256; ++a) everyAttribute.push_back({1, 1, a});
    // The 'A' behind each sequence stores the resulting attribute in a cell, so the page
    // comparison covers it too.
    for (int v = 0; v <= 50; ++v) samples.push_back({esc("[" + std::to_string(v) + "m") + "A", everyAttribute});
    const char* texts[] = {"", ";", ";;", "1;", ";1", "1;;5", "7;7", "0;1;5;7;31;42", "65535;65536;32768;5", "268435455;1",
                           "268435456;1", "2147483647;5", "99999999999", "65543;1", "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;5",
                           "00000000000000000000000000000000000000000000000000000000000000000000000031"};
    // Apart from the first, these starts lie outside the window or close to the right edge, where
    // clamping and the cut to low bytes come into play.
    const std::vector<Start> someStarts = {{1, 1, 0x07}, {78, 30, 0x9C}, {0, 0, 0x70}, {200, 300, 0x1F}};
    for (const char* text : texts)
        for (const char* final : {"m", "H", "f", "A", "B", "C", "D", "K", "s", "u", "J", "h", "?5m", "5", "\r", "\x1b"})
            samples.push_back({esc(std::string("[") + text + final) + "Z" + esc("[u") + "Y", someStarts});
    // A row is 160 bytes, so the page ends after column 48 of row 410. A run of 170 from column 1
    // of row 409 puts its 129th character back at offset 0. Columns 0, 81 and 250 and rows 0 and
    // -1 check runs that start outside a normal row.
    const std::vector<Start> runStarts = {{1, 1, 7}, {60, 3, 7}, {79, 5, 7}, {80, 5, 7}, {0, 7, 7}, {81, 7, 7},
                                          {250, 9, 7}, {1, 409, 7}, {70, 410, 7}, {75, 0, 7}, {1, -1, 7}};
    // The lengths sit on both sides of 16, 32 and 80, and 170 spans more than two rows. What
    // follows the run checks that the cursor was left right for a backspace, a line end or a
    // sequence.
    for (int length : {1, 2, 15, 16, 17, 31, 32, 33, 79, 80, 81, 170})
        for (const std::string& after : {std::string(), std::string("\b"), std::string("\r\n"), esc("[1m") + "x"})
            samples.push_back({std::string(static_cast<std::size_t>(length), '\xdb') + after + "tail", runStarts});

    for (const Sample& sample : samples) {
        for (const Start& start : sample.starts) {
            SCOPED_TRACE(::testing::PrintToString(sample.bytes) + " from " + std::to_string(start.x) + "," +
                         std::to_string(start.y) + " attribute " + std::to_string(start.attribute));
            freshInterpreter(start.x, start.y, start.attribute);
            // The byte-by-byte run goes first and serves as the reference; its page and registers
            // are copied before the reset below wipes them.
            feed(sample.bytes);
            const std::vector<std::uint8_t> page(textPage.bytes, textPage.bytes + kTextPageBytes);
            const int x = AnsiTerminal::cursorX, y = AnsiTerminal::cursorY, highest = AnsiTerminal::highestRow;
            const int attribute = currentAttribute;
            freshInterpreter(start.x, start.y, start.attribute);
            AnsiTerminal::feedBytes(reinterpret_cast<const std::uint8_t*>(sample.bytes.data()), sample.bytes.size());
            ASSERT_EQ(AnsiTerminal::cursorX, x);
            ASSERT_EQ(AnsiTerminal::cursorY, y);
            ASSERT_EQ(AnsiTerminal::highestRow, highest);
            ASSERT_EQ(currentAttribute, attribute);
            ASSERT_EQ(AnsiTerminal::escapeState, EscapeState::Normal);
            ASSERT_EQ(0, std::memcmp(page.data(), textPage.bytes, kTextPageBytes));
        }
    }
}

// feedBytesUntilRow stops right after the byte whose output step brings highestRow to the limit,
// whether that is a character inside a run, the one that wraps a row, or a control.
TEST(Interpreter, FeedStopsAtTheRowLimit) {
    struct Case {
        const char* name;
        std::string bytes;
        int startX, startY;
        std::size_t taken;
    };
    // The count includes the byte that reached the limit. From column 75 the sixth 'q' fills
    // column 80 and wraps into row 255, so 6 are taken. Starting on row 255 is not enough, as
    // highestRow is still 0: in the last case the four bytes of ESC[2C pass and the 'x' is the
    // fifth.
    const Case cases[] = {
        {"the first character of a run on the limit row", "abc", 5, 255, 1},
        {"the character that wraps into the limit row", std::string(10, 'q'), 75, 254, 6},
        {"a run that stays below the limit", std::string(10, 'q'), 1, 254, 10},
        {"a line feed", "ab\ncd", 1, 254, 3},
        {"a sequence on the limit row does not count", esc("[2C") + "xy", 5, 255, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshInterpreter(c.startX, c.startY, 7);
        const std::size_t taken =
            AnsiTerminal::feedBytesUntilRow(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), 255);
        EXPECT_EQ(taken, c.taken);
    }
}

TEST(Interpreter, StateCarriesOverAndResets) {
    freshInterpreter(1, 1, 0x07);
    // The feed stops in mid-sequence. The parameters hold the text after the '[', and the "1m" of
    // the next feed completes it to 1;31, which turns 0x07 into 0x0C.
    feed(esc("[1;3"));
    EXPECT_EQ(AnsiTerminal::escapeState, EscapeState::InSequence);
    EXPECT_EQ(AnsiTerminal::parameters, "1;3");
    feed("1mA");
    EXPECT_EQ(pageAttr(1, 1), 0x0C);
    AnsiTerminal::resetForRun();
    // After a reset the cursor is at 0, 0, not at the home cell 1, 1, so whoever starts a run has
    // to place it.
    EXPECT_EQ(AnsiTerminal::cursorX, 0);
    EXPECT_EQ(AnsiTerminal::cursorY, 0);
    EXPECT_EQ(AnsiTerminal::highestRow, 0);
    EXPECT_EQ(AnsiTerminal::escapeState, EscapeState::Normal);
    EXPECT_TRUE(AnsiTerminal::parameters.empty());
    EXPECT_EQ(AnsiTerminal::savedX, 0);
    EXPECT_EQ(AnsiTerminal::savedY, 0);
}

TEST(Interpreter, BellSoundsWithoutWriting) {
    struct Log {
        std::vector<TraceEvent> events;
    } log;
    freshInterpreter(3, 2, 0x07);
    // A lambda without captures is used, so the log travels through the context pointer. The hook
    // has to be removed before log goes out of scope, as it points to this local.
    machine::setTraceHook([](void* ctx, const TraceEvent& e) { static_cast<Log*>(ctx)->events.push_back(e); }, &log);
    feed("\a");
    machine::setTraceHook(nullptr, nullptr);
    std::uint64_t soundAt = 0, quietAt = 0;
    int sounds = 0;
    for (const TraceEvent& e : log.events) {
        if (e.kind == TraceKind::Sound) {
            EXPECT_EQ(e.a, 2000);
            soundAt = e.timeNs;
            ++sounds;
        }
        // If no NoSound event came, quietAt would stay 0 and the unsigned difference below would
        // wrap to a huge number or be 0, failing one of the two bounds.
        if (e.kind == TraceKind::NoSound) quietAt = e.timeNs;
    }
    EXPECT_EQ(sounds, 1);
    // The tone must last at least 75 ms and less than 76 ms, measured by the timestamps of the
    // trace events.
    EXPECT_GE(quietAt - soundAt, 75'000'000u);
    EXPECT_LT(quietAt - soundAt, 76'000'000u);
    EXPECT_EQ(AnsiTerminal::highestRow, 2);
}
