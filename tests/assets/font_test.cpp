// The 8 x 16 font: the embedded binary is what the text source says, and the line, block and shade
// characters keep the geometry that makes neighbouring cells join.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "support/files.h"

namespace {

using ansilink::font8x16;

using ansilink::testsupport::readFile;

const std::filesystem::path kSource = std::filesystem::path(ANSILINK_SOURCE_DIR) / "src/assets";

std::uint8_t row(int code, int y) { return font8x16[code * 16 + y]; }
bool pixel(int code, int x, int y) { return (row(code, y) & (0x80 >> x)) != 0; }

// A reading of the text source independent of the tool: "0xNN" headers, each followed by 16 rows.
TEST(Font, TextSourceBuildsTheCommittedAndEmbeddedBinary) {
    std::istringstream text(readFile(kSource / "font8x16.txt"));
    std::vector<std::uint8_t> built;
    std::string line;
    int glyphs = 0;
    while (std::getline(text, line)) {
        if (line.rfind("0x", 0) != 0) continue;
        ASSERT_EQ(std::stoi(line.substr(2, 2), nullptr, 16), glyphs) << line;
        for (int y = 0; y < 16; ++y) {
            ASSERT_TRUE(std::getline(text, line));
            ASSERT_EQ(line.size(), 8u) << "glyph " << glyphs << " row " << y;
            std::uint8_t bits = 0;
            for (int x = 0; x < 8; ++x)
                if (line[x] == '#') bits |= static_cast<std::uint8_t>(0x80 >> x);
            built.push_back(bits);
        }
        ++glyphs;
    }
    ASSERT_EQ(glyphs, 256);
    std::string file = readFile(kSource / "font8x16.bin");
    std::vector<std::uint8_t> committed(file.begin(), file.end());
    EXPECT_EQ(committed, built) << "run tools/fontgen build";
    EXPECT_EQ(std::vector<std::uint8_t>(font8x16, font8x16 + 4096), built) << "the embedded font is stale";
}

// The tool refuses a source that is not 256 glyphs of 16 rows of 8, and its check agrees with the
// committed binary. Runs when the tool has been built beside the program.
TEST(Font, ToolChecksTheSource) {
    std::filesystem::path tool = std::filesystem::path(ANSILINK_BINARY).parent_path() / "tools/fontgen";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "tools/fontgen not built";
    auto run = [&](const std::string& args) {
        return std::system((tool.string() + " " + args + " 2>/dev/null").c_str());
    };
    EXPECT_EQ(run("check " + (kSource / "font8x16.txt").string() + " " + (kSource / "font8x16.bin").string()), 0);

    std::string good = readFile(kSource / "font8x16.txt");
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "ansilink_font_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    struct Case { const char* what; std::string text; };
    auto firstRowOf = [&](const char* header) { return good.find('\n', good.find(header) + 1) + 1; };
    std::string shortRow = good;
    shortRow.replace(firstRowOf("\n0x41"), 9, ".......\n");
    std::string missingGlyph = good.substr(0, good.find("\n0xFF"));
    std::string badPixel = good;
    badPixel[firstRowOf("\n0x20")] = 'x';
    const Case cases[] = {{"a row of 7 pixels", shortRow}, {"255 glyphs", missingGlyph}, {"a stray pixel", badPixel}};
    for (const Case& c : cases) {
        std::filesystem::path source = dir / "font.txt";
        std::ofstream(source, std::ios::binary) << c.text;
        EXPECT_NE(run("build " + source.string() + " " + (dir / "font.bin").string()), 0) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "font.bin")) << c.what;
    }
    std::filesystem::remove_all(dir);
}

// Which edges each line character reaches: 0 none, 1 single line, 2 double line.
struct BoxGlyph {
    int code;
    int up, down, left, right;
};
constexpr BoxGlyph kBoxes[] = {
    {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0},
    {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
    {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1},
    {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
    {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
    {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1},
    {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2},
    {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
};

// Columns of a vertical line and rows of a horizontal one, as a mask of 8 or 16 bits.
unsigned verticalMask(int kind) { return kind == 1 ? 0x18u : kind == 2 ? 0x66u : 0u; }      // 3-4; 1-2, 5-6
unsigned horizontalMask(int kind) { return kind == 1 ? 0x0080u : kind == 2 ? 0x0140u : 0u; }  // 7; 6, 8

unsigned columnMask(int code, int x) {
    unsigned mask = 0;
    for (int y = 0; y < 16; ++y)
        if (pixel(code, x, y)) mask |= 1u << y;
    return mask;
}
unsigned rowMask(int code, int y) {
    unsigned mask = 0;
    for (int x = 0; x < 8; ++x)
        if (pixel(code, x, y)) mask |= 1u << x;
    return mask;
}

TEST(Font, LineCharactersMeetTheirNeighboursAtTheSameRowsAndColumns) {
    for (const BoxGlyph& box : kBoxes) {
        SCOPED_TRACE(testing::Message() << "glyph 0x" << std::hex << box.code);
        // A vertical arm runs unbroken from its edge to the middle band; nothing else touches that edge.
        for (int y = 0; y <= 5; ++y) EXPECT_EQ(rowMask(box.code, y), verticalMask(box.up)) << "row " << y;
        for (int y = 9; y <= 15; ++y) EXPECT_EQ(rowMask(box.code, y), verticalMask(box.down)) << "row " << y;
        EXPECT_EQ(columnMask(box.code, 0), horizontalMask(box.left));
        EXPECT_EQ(columnMask(box.code, 7), horizontalMask(box.right));
        // Only the right edges of 0xC0-0xDF are repeated into the VGA's ninth column.
        if (box.right) {
            EXPECT_GE(box.code, 0xC0);
        }
    }
}

TEST(Font, BlocksFillExactlyTheirPart) {
    for (int y = 0; y < 16; ++y) {
        SCOPED_TRACE(testing::Message() << "row " << y);
        EXPECT_EQ(row(0xDB, y), 0xFF);
        EXPECT_EQ(row(0xDC, y), y >= 8 ? 0xFF : 0x00);
        EXPECT_EQ(row(0xDF, y), y < 8 ? 0xFF : 0x00);
        EXPECT_EQ(row(0xDD, y), 0xF0);
        EXPECT_EQ(row(0xDE, y), 0x0F);
        EXPECT_EQ(row(0xDC, y) | row(0xDF, y), 0xFF);
    }
}

TEST(Font, ShadesTileAndDarkenInOrder) {
    int ink[3] = {};
    for (int i = 0; i < 3; ++i) {
        int code = 0xB0 + i;
        SCOPED_TRACE(testing::Message() << "glyph 0x" << std::hex << code);
        for (int y = 0; y < 16; ++y) {
            std::uint8_t bits = row(code, y);
            // Period 2 down the cell (so row 15 is followed by row 0 of the cell below as by row 1)
            // and 4 across it (so column 7 is followed by column 0 of the next cell as by column 4).
            EXPECT_EQ(bits, row(code, (y + 2) % 16)) << "row " << y;
            EXPECT_EQ(bits >> 4, bits & 0x0F) << "row " << y;
            ink[i] += std::popcount(bits);
        }
        // No two rows alike in a row, or the shade shows stripes instead of a dither.
        EXPECT_NE(row(code, 0), row(code, 1));
    }
    EXPECT_EQ(ink[0], 32);   // a quarter of 128 pixels
    EXPECT_EQ(ink[1], 64);   // half
    EXPECT_EQ(ink[2], 96);   // three quarters
}

// Text metrics: capitals and digits stand on row 11 from row 2, small letters rise to row 5 or 2,
// descenders reach row 13 or 14, and column 7 stays blank so that letters are spaced.
TEST(Font, LettersAndDigitsShareTheirMetrics) {
    auto inkRows = [](int code, int& first, int& last) {
        first = -1;
        last = -1;
        for (int y = 0; y < 16; ++y)
            if (row(code, y)) {
                if (first < 0) first = y;
                last = y;
            }
    };
    const std::string descenders = "gjpqy";
    const std::string tall = "bdfhklt";
    for (int code = '0'; code <= 'z'; ++code) {
        bool capital = code >= 'A' && code <= 'Z';
        bool small = code >= 'a' && code <= 'z';
        bool digit = code >= '0' && code <= '9';
        if (!capital && !small && !digit) continue;
        SCOPED_TRACE(testing::Message() << "'" << static_cast<char>(code) << "'");
        int first, last;
        inkRows(code, first, last);
        EXPECT_EQ(columnMask(code, 7), 0u);
        if (capital || digit) {
            EXPECT_EQ(first, 2);
            EXPECT_EQ(last, code == 'Q' ? 12 : 11);
        } else {
            bool down = descenders.find(static_cast<char>(code)) != std::string::npos;
            EXPECT_EQ(last, down ? 14 : 11);
            if (code == 't')
                EXPECT_EQ(first, 3);
            else if (code == 'i' || code == 'j' || tall.find(static_cast<char>(code)) != std::string::npos)
                EXPECT_EQ(first, 2);
            else
                EXPECT_EQ(first, 5);
        }
    }
}

TEST(Font, BlanksAreEmptyAndEveryOtherGlyphIsDrawn) {
    for (int code = 0; code < 256; ++code) {
        bool blank = code == 0x00 || code == 0x20 || code == 0xFF;
        int ink = 0;
        for (int y = 0; y < 16; ++y) ink += std::popcount(row(code, y));
        EXPECT_EQ(ink == 0, blank) << "glyph 0x" << std::hex << code;
    }
}

}  // namespace
