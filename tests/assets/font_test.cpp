// The fonts: each embedded binary is what its text source says, and the line, block and shade
// characters keep the geometry that makes neighbouring cells join, at every height.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "platform/fonts.h"
#include "support/files.h"

namespace {

using namespace ansilink;

using ansilink::testsupport::readFile;

const std::filesystem::path kSource = std::filesystem::path(ANSILINK_SOURCE_DIR) / "src/assets";

// One embedded font and the text it is built from: a whole font, and a partial one put over it.
struct FontSource {
    const char* text;
    const char* over;  // "" when none
    const char* binary;
    const std::uint8_t* embedded;
    int rows;
};
const FontSource kSources[] = {
    {"font8x16.txt", "", "font8x16.bin", font8x16, 16},
    {"font8x14.txt", "", "font8x14.bin", font8x14, 14},
    {"font8x8.txt", "", "font8x8.bin", font8x8, 8},
    {"font8x16.txt", "font8x16_cp850.txt", "font8x16_cp850.bin", font8x16Cp850, 16},
    {"font8x16.txt", "font8x16_cp852.txt", "font8x16_cp852.bin", font8x16Cp852, 16},
    {"font8x16.txt", "font8x16_cp866.txt", "font8x16_cp866.bin", font8x16Cp866, 16},
    {"amiga_topaz1.txt", "", "amiga_topaz1.bin", amigaTopaz1, 8},
    {"amiga_topaz1.txt", "amiga_lines.txt", "amiga_topaz1_plus.bin", amigaTopaz1Plus, 8},
    {"amiga_topaz2.txt", "", "amiga_topaz2.bin", amigaTopaz2, 8},
    {"amiga_topaz2.txt", "amiga_lines.txt", "amiga_topaz2_plus.bin", amigaTopaz2Plus, 8},
    {"amiga_microknight.txt", "", "amiga_microknight.bin", amigaMicroKnight, 8},
    {"amiga_microknight.txt", "amiga_lines.txt", "amiga_microknight_plus.bin", amigaMicroKnightPlus, 8},
    {"amiga_potnoodle.txt", "", "amiga_potnoodle.bin", amigaPotNoodle, 8},
};

// A reading of a text source independent of the tool: "0xNN" headers, each followed by `rows`
// rows, in code order; the glyphs found replace those of `into`.
void readGlyphs(const std::string& name, int rows, std::vector<std::uint8_t>& into, bool whole) {
    std::istringstream text(readFile(kSource / name));
    std::string line;
    int glyphs = 0;
    int last = -1;
    while (std::getline(text, line)) {
        if (line.rfind("0x", 0) != 0) continue;
        int code = std::stoi(line.substr(2, 2), nullptr, 16);
        ASSERT_GT(code, last) << name << ": " << line;
        if (whole) {
            ASSERT_EQ(code, glyphs) << name << ": " << line;
        }
        for (int y = 0; y < rows; ++y) {
            ASSERT_TRUE(std::getline(text, line));
            ASSERT_EQ(line.size(), 8u) << name << " glyph " << code << " row " << y;
            std::uint8_t bits = 0;
            for (int x = 0; x < 8; ++x)
                if (line[x] == '#') bits |= static_cast<std::uint8_t>(0x80 >> x);
            into[static_cast<std::size_t>(code) * rows + y] = bits;
        }
        ASSERT_TRUE(!std::getline(text, line) || line.empty()) << name << " glyph " << code << " has more rows";
        last = code;
        ++glyphs;
    }
    if (whole) {
        ASSERT_EQ(glyphs, 256) << name;
    }
}

TEST(Font, TextSourcesBuildTheCommittedAndEmbeddedBinaries) {
    for (const FontSource& source : kSources) {
        SCOPED_TRACE(source.binary);
        std::vector<std::uint8_t> built(static_cast<std::size_t>(256) * source.rows);
        readGlyphs(source.text, source.rows, built, true);
        if (*source.over) readGlyphs(source.over, source.rows, built, false);
        std::string file = readFile(kSource / source.binary);
        std::vector<std::uint8_t> committed(file.begin(), file.end());
        EXPECT_EQ(committed, built) << "run tools/fontgen build";
        EXPECT_EQ(std::vector<std::uint8_t>(source.embedded, source.embedded + built.size()), built)
            << "the embedded font is stale";
    }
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
    std::string extraRow = good;
    extraRow.insert(firstRowOf("\n0x42"), "........\n");
    const Case cases[] = {{"a row of 7 pixels", shortRow},
                          {"255 glyphs", missingGlyph},
                          {"a stray pixel", badPixel},
                          {"a glyph of 17 rows", extraRow}};
    for (const Case& c : cases) {
        std::filesystem::path source = dir / "font.txt";
        std::ofstream(source, std::ios::binary) << c.text;
        EXPECT_NE(run("build " + source.string() + " " + (dir / "font.bin").string()), 0) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "font.bin")) << c.what;
    }
    // A partial font goes over a whole one of its own height only, and its glyphs in code order.
    EXPECT_EQ(run("check " + (kSource / "font8x16.txt").string() + " " + (kSource / "font8x16_cp866.bin").string() +
                  " --over=" + (kSource / "font8x16_cp866.txt").string()),
              0);
    EXPECT_NE(run("build " + (kSource / "font8x16.txt").string() + " " + (dir / "font.bin").string() +
                  " --over=" + (kSource / "amiga_lines.txt").string()),
              0);
    std::string lines = readFile(kSource / "amiga_lines.txt");
    std::string reordered = lines;
    reordered.replace(reordered.find("\n0x80"), 5, "\n0x7E");
    std::ofstream(dir / "over.txt", std::ios::binary) << reordered;
    EXPECT_NE(run("build " + (kSource / "amiga_topaz2.txt").string() + " " + (dir / "font.bin").string() +
                  " --over=" + (dir / "over.txt").string()),
              0);
    EXPECT_FALSE(std::filesystem::exists(dir / "font.bin"));
    std::filesystem::remove_all(dir);
}

// The VGA design's 437 fonts at their three heights, and where each puts its bands.
struct Geometry {
    const std::uint8_t* glyphs;
    int rows;
    int upEnd;       // a vertical arm from the top runs through this row
    int downStart;   // one from the bottom from this row
    int single;      // the row of a single horizontal line
    int half;        // the first row of the lower half block
    int capTop, baseline, xTop, descender;  // letters: capitals and small letters, the tails' last row
};
const Geometry kHeights[] = {
    {font8x16, 16, 5, 9, 7, 8, 2, 11, 5, 14},
    {font8x14, 14, 4, 8, 6, 7, 1, 10, 4, 13},
    {font8x8, 8, 1, 5, 3, 4, 0, 6, 2, 7},
};

struct Glyphs {
    const std::uint8_t* bits;
    int rows;
    std::uint8_t row(int code, int y) const { return bits[code * rows + y]; }
    bool pixel(int code, int x, int y) const { return (row(code, y) & (0x80 >> x)) != 0; }
    unsigned columnMask(int code, int x) const {
        unsigned mask = 0;
        for (int y = 0; y < rows; ++y)
            if (pixel(code, x, y)) mask |= 1u << y;
        return mask;
    }
    unsigned rowMask(int code, int y) const {
        unsigned mask = 0;
        for (int x = 0; x < 8; ++x)
            if (pixel(code, x, y)) mask |= 1u << x;
        return mask;
    }
    int ink(int code) const {
        int n = 0;
        for (int y = 0; y < rows; ++y) n += std::popcount(row(code, y));
        return n;
    }
};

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

// Columns of a vertical line, as a mask of 8 bits.
unsigned verticalMask(int kind) { return kind == 1 ? 0x18u : kind == 2 ? 0x66u : 0u; }  // 3-4; 1-2, 5-6
// Rows of a horizontal line: the single row, or the rows either side of it.
unsigned horizontalMask(int kind, int single) {
    return kind == 1 ? 1u << single : kind == 2 ? (1u << (single - 1)) | (1u << (single + 1)) : 0u;
}

TEST(Font, LineCharactersMeetTheirNeighboursAtTheSameRowsAndColumns) {
    for (const Geometry& g : kHeights) {
        Glyphs font{g.glyphs, g.rows};
        for (const BoxGlyph& box : kBoxes) {
            SCOPED_TRACE(testing::Message() << g.rows << " rows, glyph 0x" << std::hex << box.code);
            // A vertical arm runs unbroken from its edge to the middle band; nothing else touches that edge.
            for (int y = 0; y <= g.upEnd; ++y) EXPECT_EQ(font.rowMask(box.code, y), verticalMask(box.up)) << "row " << y;
            for (int y = g.downStart; y < g.rows; ++y)
                EXPECT_EQ(font.rowMask(box.code, y), verticalMask(box.down)) << "row " << y;
            EXPECT_EQ(font.columnMask(box.code, 0), horizontalMask(box.left, g.single));
            EXPECT_EQ(font.columnMask(box.code, 7), horizontalMask(box.right, g.single));
            // Only the right edges of 0xC0-0xDF are repeated into the VGA's ninth column.
            if (box.right) {
                EXPECT_GE(box.code, 0xC0);
            }
        }
    }
}

TEST(Font, BlocksFillExactlyTheirPart) {
    for (const Geometry& g : kHeights) {
        Glyphs font{g.glyphs, g.rows};
        for (int y = 0; y < g.rows; ++y) {
            SCOPED_TRACE(testing::Message() << g.rows << " rows, row " << y);
            EXPECT_EQ(font.row(0xDB, y), 0xFF);
            EXPECT_EQ(font.row(0xDC, y), y >= g.half ? 0xFF : 0x00);
            EXPECT_EQ(font.row(0xDF, y), y < g.half ? 0xFF : 0x00);
            EXPECT_EQ(font.row(0xDD, y), 0xF0);
            EXPECT_EQ(font.row(0xDE, y), 0x0F);
        }
    }
}

TEST(Font, ShadesTileAndDarkenInOrder) {
    for (const Geometry& g : kHeights) {
        Glyphs font{g.glyphs, g.rows};
        int ink[3] = {};
        for (int i = 0; i < 3; ++i) {
            int code = 0xB0 + i;
            SCOPED_TRACE(testing::Message() << g.rows << " rows, glyph 0x" << std::hex << code);
            for (int y = 0; y < g.rows; ++y) {
                std::uint8_t bits = font.row(code, y);
                // Period 2 down the cell (so the last row is followed by row 0 of the cell below as
                // by row 1) and 4 across it (so column 7 is followed by column 0 of the next cell as
                // by column 4).
                EXPECT_EQ(bits, font.row(code, (y + 2) % g.rows)) << "row " << y;
                EXPECT_EQ(bits >> 4, bits & 0x0F) << "row " << y;
                ink[i] += std::popcount(bits);
            }
            // No two rows alike in a row, or the shade shows stripes instead of a dither.
            EXPECT_NE(font.row(code, 0), font.row(code, 1));
        }
        EXPECT_EQ(ink[0] * 4, 8 * g.rows);      // a quarter of the cell's pixels
        EXPECT_EQ(ink[1] * 4, 2 * 8 * g.rows);  // half
        EXPECT_EQ(ink[2] * 4, 3 * 8 * g.rows);  // three quarters
    }
}

// Text metrics: capitals and digits stand on the baseline from the cap row, small letters rise to
// the x-height or the cap row, tails reach the descender row, and column 7 stays blank so that
// letters are spaced.
TEST(Font, LettersAndDigitsShareTheirMetrics) {
    const std::string descenders = "gjpqy";
    const std::string tall = "bdfhklt";
    for (const Geometry& g : kHeights) {
        Glyphs font{g.glyphs, g.rows};
        auto inkRows = [&](int code, int& first, int& last) {
            first = -1;
            last = -1;
            for (int y = 0; y < g.rows; ++y)
                if (font.row(code, y)) {
                    if (first < 0) first = y;
                    last = y;
                }
        };
        for (int code = '0'; code <= 'z'; ++code) {
            bool capital = code >= 'A' && code <= 'Z';
            bool small = code >= 'a' && code <= 'z';
            bool digit = code >= '0' && code <= '9';
            if (!capital && !small && !digit) continue;
            SCOPED_TRACE(testing::Message() << g.rows << " rows, '" << static_cast<char>(code) << "'");
            int first, last;
            inkRows(code, first, last);
            EXPECT_EQ(font.columnMask(code, 7), 0u);
            if (capital || digit) {
                EXPECT_EQ(first, g.capTop);
                EXPECT_EQ(last, code == 'Q' && g.rows > 8 ? g.baseline + 1 : g.baseline);
            } else {
                bool down = descenders.find(static_cast<char>(code)) != std::string::npos;
                EXPECT_EQ(last, down ? g.descender : g.baseline);
                if (code == 't')
                    EXPECT_EQ(first, g.capTop + 1);
                else if (code == 'i' || code == 'j' || tall.find(static_cast<char>(code)) != std::string::npos)
                    EXPECT_EQ(first, g.capTop);
                else
                    EXPECT_EQ(first, g.xTop);
            }
        }
    }
}

TEST(Font, BlanksAreEmptyAndEveryOtherGlyphIsDrawn) {
    for (const Geometry& g : kHeights) {
        Glyphs font{g.glyphs, g.rows};
        for (int code = 0; code < 256; ++code) {
            bool blank = code == 0x00 || code == 0x20 || code == 0xFF;
            EXPECT_EQ(font.ink(code) == 0, blank) << g.rows << " rows, glyph 0x" << std::hex << code;
        }
    }
}

// The Amiga faces: Latin-1, so the control codes are blank and every printable code is drawn; the
// "+" faces are their face with the line and block glyphs of the 8 x 8 VGA design at 0x7F-0x9F.
TEST(Font, AmigaFacesDrawLatin1AndThePlusFacesAddTheLines) {
    struct Face {
        const std::uint8_t* plain;
        const std::uint8_t* plus;  // nullptr when the face has no "+" form
    };
    const Face faces[] = {{amigaTopaz1, amigaTopaz1Plus},
                          {amigaTopaz2, amigaTopaz2Plus},
                          {amigaMicroKnight, amigaMicroKnightPlus},
                          {amigaPotNoodle, nullptr}};
    Glyphs vga8{font8x8, 8};
    for (const Face& face : faces) {
        Glyphs plain{face.plain, 8};
        for (int code = 0; code < 256; ++code) {
            SCOPED_TRACE(testing::Message() << "glyph 0x" << std::hex << code);
            bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
            bool blank = control || code == 0x20 || code == 0xA0;
            EXPECT_EQ(plain.ink(code) == 0, blank);
            if (!face.plus) continue;
            Glyphs plus{face.plus, 8};
            for (int y = 0; y < 8; ++y) {
                if (code >= 0x7F && code < 0xA0)
                    EXPECT_EQ(plus.row(code, y), vga8.row(fonts::kAmigaLineGlyphAs437[code - 0x7F], y));
                else
                    EXPECT_EQ(plus.row(code, y), plain.row(code, y));
            }
        }
    }
}

}  // namespace
