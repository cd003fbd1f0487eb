// The VGA renderer on small frames, with a synthetic font so the tests see exactly which dots of a
// glyph land where.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/virtual_pc.h"
#include "assets/assets.h"
#include "host/render/vga_render.h"
#include "platform/pc.h"
#include "platform/machine.h"

namespace ansilink {
namespace {

// Glyph c, scanline l: the byte (c + l) with bit 7 always set, so every line of every glyph is
// different from its neighbours and the leftmost dot is always foreground.
struct TestFont {
    std::uint8_t bytes[256 * 16];
    TestFont() {
        for (int c = 0; c < 256; ++c)
            for (int l = 0; l < 16; ++l) bytes[c * 16 + l] = static_cast<std::uint8_t>(0x80 | ((c + l) & 0x7F));
    }
};
const TestFont kFont;

std::unique_ptr<Frame> defaultFrame() {
    resetVirtualPc({});
    auto f = std::make_unique<Frame>();
    machine::snapshotFrame(*f);
    f->cursorVisible = false;
    std::memset(f->text, 0, sizeof f->text);
    return f;
}

void putCell(Frame& f, int row, int column, std::uint8_t character, std::uint8_t attribute) {
    f.text[(row * kTextColumns + column) * 2] = character;
    f.text[(row * kTextColumns + column) * 2 + 1] = attribute;
}

// Renders the frame in the given 8x16 glyphs, loaded into its character generator.
void renderWith(Frame& f, const std::uint8_t* font, int cellWidth, vga::Image& image) {
    f.font.load(font, 16, 256, f.font.serial + 1);
    vga::renderFrame(f, cellWidth, image);
}

std::uint32_t at(const vga::Image& image, int x, int y) { return image.pixels[std::size_t(y) * image.width + x]; }

// The 9 dots of one scanline of a cell: 'F' foreground, 'B' background, '?' neither.
std::string dots(const vga::Image& image, int row, int column, int line, std::uint32_t fg, std::uint32_t bg,
                 int cellWidth = 9) {
    std::string s;
    for (int i = 0; i < cellWidth; ++i) {
        const std::uint32_t p = at(image, column * cellWidth + i, row * 16 + line);
        s += p == fg ? 'F' : p == bg ? 'B' : '?';
    }
    return s;
}

TEST(VgaColours, DefaultPaletteThroughDacAndAttributePalette) {
    auto f = defaultFrame();
    std::uint32_t c[16];
    vga::textColours(*f, c);
    const std::uint32_t expected[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                        0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                        0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], 0xFF000000u | expected[i]) << "colour " << i;
    // A changed DAC entry reaches the colour whose attribute palette entry points at it.
    f->dac[0x14][0] = 0x20;
    f->dac[0x14][1] = 0x01;
    f->dac[0x14][2] = 0x3F;
    vga::textColours(*f, c);
    EXPECT_EQ(c[6], 0xFF8204FFu);
}

TEST(VgaText, CellDotsColoursAndNinthColumn) {
    auto f = defaultFrame();
    putCell(*f, 0, 0, 'A', 0x1E);  // yellow on blue
    putCell(*f, 2, 79, 0x41, 0x4F);
    vga::Image image;
    renderWith(*f, kFont.bytes, 9, image);
    ASSERT_EQ(image.width, 720);
    ASSERT_EQ(image.height, 400);
    std::uint32_t c[16];
    vga::textColours(*f, c);
    for (int line = 0; line < 16; ++line) {
        const std::uint8_t bits = kFont.bytes['A' * 16 + line];
        std::string want;
        for (int i = 0; i < 8; ++i) want += (bits & (0x80 >> i)) ? 'F' : 'B';
        want += 'B';
        EXPECT_EQ(dots(image, 0, 0, line, c[14], c[1]), want) << "line " << line;
        EXPECT_EQ(dots(image, 2, 79, line, c[15], c[4]), want) << "line " << line;
    }
    // Blank cells around it: character 0 of the test font still has bit 7, attribute 0 is black
    // on black.
    EXPECT_EQ(at(image, 9, 0), c[0]);

    // 8-dot cells: the same glyph, 640 dots wide.
    renderWith(*f, kFont.bytes, 8, image);
    ASSERT_EQ(image.width, 640);
    EXPECT_EQ(dots(image, 2, 79, 3, c[15], c[4], 8).size(), 8u);
}

TEST(VgaText, NinthColumnRepeatsEighthOnlyForLineGraphics) {
    auto f = defaultFrame();
    std::uint8_t font[256 * 16];
    std::memset(font, 0x01, sizeof font);  // only the eighth dot set on every line
    const struct {
        std::uint8_t character;
        char ninth;
    } cases[] = {{0xB3, 'B'}, {0xBF, 'B'}, {0xC0, 'F'}, {0xC4, 'F'}, {0xDB, 'F'}, {0xDF, 'F'}, {0xE0, 'B'}, {'-', 'B'}};
    for (int i = 0; i < 8; ++i) putCell(*f, 0, i, cases[i].character, 0x07);
    vga::Image image;
    renderWith(*f, font, 9, image);
    std::uint32_t c[16];
    vga::textColours(*f, c);
    for (int i = 0; i < 8; ++i)
        for (int line = 0; line < 16; line += 5)
            EXPECT_EQ(dots(image, 0, i, line, c[7], c[0]), std::string("BBBBBBBF") + cases[i].ninth)
                << "character " << int(cases[i].character);
}

TEST(VgaText, BlinkPhasesAndBrightBackground) {
    auto f = defaultFrame();
    putCell(*f, 0, 0, 'A', 0x9E);  // blinking yellow on blue
    std::uint32_t c[16];
    vga::textColours(*f, c);
    vga::Image image;
    const std::string glyph = [] {
        std::string s;
        for (int i = 0; i < 8; ++i) s += (kFont.bytes['A' * 16 + 4] & (0x80 >> i)) ? 'F' : 'B';
        return s + 'B';
    }();

    f->blinkEnabled = true;
    f->blinkOn = true;
    renderWith(*f, kFont.bytes, 9, image);
    EXPECT_EQ(dots(image, 0, 0, 4, c[14], c[1]), glyph);
    f->blinkOn = false;
    renderWith(*f, kFont.bytes, 9, image);
    EXPECT_EQ(dots(image, 0, 0, 4, c[14], c[1]), "BBBBBBBBB");
    // Blink disabled: bit 7 brightens the background and the character always shows.
    f->blinkEnabled = false;
    renderWith(*f, kFont.bytes, 9, image);
    EXPECT_EQ(dots(image, 0, 0, 4, c[14], c[9]), glyph);
}

TEST(VgaText, CursorShapeAndPhase) {
    auto f = defaultFrame();
    putCell(*f, 3, 5, ' ', 0x1A);  // the test font's space has dots; the cursor fills all nine
    f->cursorVisible = true;
    f->cursorRow = 3;
    f->cursorColumn = 5;
    f->cursorStartLine = 13;
    f->cursorEndLine = 14;
    f->cursorBlinkOn = true;
    std::uint32_t c[16];
    vga::textColours(*f, c);
    vga::Image image;
    renderWith(*f, kFont.bytes, 9, image);
    for (int line = 0; line < 16; ++line) {
        const bool cursor = line == 13 || line == 14;
        EXPECT_EQ(dots(image, 3, 5, line, c[10], c[1]) == "FFFFFFFFF", cursor) << "line " << line;
    }
    f->cursorBlinkOn = false;
    renderWith(*f, kFont.bytes, 9, image);
    EXPECT_NE(dots(image, 3, 5, 13, c[10], c[1]), "FFFFFFFFF");
    // A start line below the end line shows no cursor; a full block covers the cell.
    f->cursorBlinkOn = true;
    f->cursorStartLine = 14;
    f->cursorEndLine = 2;
    renderWith(*f, kFont.bytes, 9, image);
    for (int line = 0; line < 16; ++line) EXPECT_NE(dots(image, 3, 5, line, c[10], c[1]), "FFFFFFFFF");
    f->cursorStartLine = 0;
    f->cursorEndLine = 15;
    renderWith(*f, kFont.bytes, 9, image);
    for (int line = 0; line < 16; ++line) EXPECT_EQ(dots(image, 3, 5, line, c[10], c[1]), "FFFFFFFFF");
}

TEST(VgaText, PresetRowScanShowsLowerPartOfFirstRowAndTopOfTwentySixth) {
    auto f = defaultFrame();
    for (int row = 0; row < kFrameTextRows; ++row) putCell(*f, row, 0, static_cast<std::uint8_t>(0x20 + row), 0x07);
    f->presetRowScan = 7;
    vga::Image image;
    renderWith(*f, kFont.bytes, 9, image);
    std::uint32_t c[16];
    vga::textColours(*f, c);
    // Which (row, line) of the page does output scanline y show?
    auto shows = [&](int y, int row, int line) {
        const std::uint8_t bits = kFont.bytes[(0x20 + row) * 16 + line];
        for (int i = 0; i < 8; ++i)
            if ((at(image, i, y) == c[7]) != bool(bits & (0x80 >> i))) return false;
        return true;
    };
    EXPECT_TRUE(shows(0, 0, 7));
    EXPECT_TRUE(shows(8, 0, 15));
    EXPECT_TRUE(shows(9, 1, 0));
    EXPECT_TRUE(shows(392, 24, 15));
    EXPECT_TRUE(shows(393, 25, 0));
    EXPECT_TRUE(shows(399, 25, 6));
    EXPECT_FALSE(shows(0, 0, 0));
}

TEST(VgaGraphics, Mode13PixelsThroughSixBitDac) {
    auto f = defaultFrame();
    f->mode = 0x13;
    f->pixels[0] = 200;
    f->pixels[319] = 1;
    f->pixels[320 * 199 + 5] = 200;
    f->dac[200][0] = 0x3F;
    f->dac[200][1] = 0x20;
    f->dac[200][2] = 0x01;
    vga::Image image;
    renderWith(*f, kFont.bytes, 9, image);
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 200);
    EXPECT_EQ(at(image, 0, 0), 0xFFFF8204u);
    EXPECT_EQ(at(image, 5, 199), 0xFFFF8204u);
    EXPECT_EQ(at(image, 319, 0), vga::dacColour(f->dac[1]));
}

// A font loaded into the character generator: its cell height sets the rows the 400 scanlines
// show, attribute bit 3 picks the second 256 of 512 glyphs, fonts out of bounds are refused, and
// a restore or a mode set brings back the BIOS font (its serial kept when nothing changed).
TEST(VgaCharacterGenerator, LoadedFontShapesTheScreenUntilRestored) {
    resetVirtualPc({});
    std::vector<std::uint8_t> glyphs(512 * 8);
    for (int g = 0; g < 512; ++g)
        for (int l = 0; l < 8; ++l) glyphs[g * 8 + l] = g < 256 ? 0xF0 : 0x0F;
    auto f = std::make_unique<Frame>();
    machine::snapshotFrame(*f);
    const std::uint32_t romSerial = f->font.serial;
    ASSERT_TRUE(machine::loadFont(glyphs.data(), 8, 512));
    for (auto [height, count] : {std::pair{0, 256}, {33, 256}, {8, 300}})
        EXPECT_FALSE(machine::loadFont(glyphs.data(), height, count)) << height << " lines, " << count;
    EXPECT_FALSE(machine::loadFont(nullptr, 8, 256));
    machine::snapshotFrame(*f);
    EXPECT_EQ(f->cellHeight, 8);
    EXPECT_EQ(f->textRows, 51);
    EXPECT_EQ(f->font.count, 512);
    EXPECT_NE(f->font.serial, romSerial);

    f->cursorVisible = false;
    std::memset(f->text, 0, sizeof f->text);
    putCell(*f, 49, 0, 'A', 0x07);  // first set
    putCell(*f, 49, 1, 'A', 0x0F);  // bit 3: second set (and the bright foreground)
    vga::Image image;
    vga::renderFrame(*f, 9, image);
    ASSERT_EQ(image.height, 400);
    std::uint32_t c[16];
    vga::textColours(*f, c);
    auto line = [&](int column, int y, std::uint32_t fg) {
        std::string s;
        for (int i = 0; i < 9; ++i) s += at(image, column * 9 + i, y) == fg ? 'F' : 'B';
        return s;
    };
    EXPECT_EQ(line(0, 49 * 8 + 3, c[7]), "FFFFBBBBB");
    EXPECT_EQ(line(1, 49 * 8 + 3, c[15]), "BBBBFFFFB");
    EXPECT_EQ(line(0, 48 * 8 + 7, c[7]), "BBBBBBBBB");  // the row above is empty

    for (bool modeSet : {false, true}) {
        ASSERT_TRUE(machine::loadFont(glyphs.data(), 8, 256));
        if (modeSet) setVideoMode(3);
        else machine::restoreFont();
        machine::snapshotFrame(*f);
        EXPECT_EQ(f->cellHeight, 16) << modeSet;
        EXPECT_EQ(f->textRows, kFrameTextRows) << modeSet;
        EXPECT_EQ(f->font.count, 256) << modeSet;
        EXPECT_EQ(std::memcmp(f->font.glyph('A'), font8x16 + 'A' * 16, 16), 0) << modeSet;
    }
    const std::uint32_t restored = f->font.serial;
    setVideoMode(3);
    machine::snapshotFrame(*f);
    EXPECT_EQ(f->font.serial, restored);
}

}  // namespace
}  // namespace ansilink
