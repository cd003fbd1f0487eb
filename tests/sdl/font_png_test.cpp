// Pictures drawn in the font their SAUCE record names: the PNG export of a line of chosen bytes
// in each font of the table holds, cell by cell, that font's own glyph bitmaps, in cells of the
// font's width and height; --strict draws the same file in the VGA font.
#include <gtest/gtest.h>

#include <string>

#include "assets/assets.h"
#include "host/cp437.h"
#include "platform/fonts.h"
#include "support/png_read.h"
#include "support/font_pictures.h"
#include "support/shell.h"
#include "support/temp_tree.h"

namespace ansilink {
namespace {

using testsupport::PngImage;
using testsupport::quote;
using testsupport::readPng;
using testsupport::TempTree;

// Letters, lines, blocks, and bytes that differ between the code pages.
const std::string kBytes = "Ag\xB3\xC4\xC9\xDB\xDC\xE0\x8F\x80\xAF\xB7\xE9\xFF\x41\x7F";

std::string pictureNaming(const std::string& font) {
    return "\x1b[1;37m" + kBytes + "\r\n\x1a" + testsupport::sauceNamingFont(font, 1);  // white on black
}

// Whether the first row of cells of the image shows the bytes in the font's glyphs: ink (colour
// 15, through the palette) exactly where a glyph's bit is set, in the first eight dots of each cell.
::testing::AssertionResult showsGlyphs(const PngImage& png, const Font& font, int cellWidth) {
    for (std::size_t i = 0; i < kBytes.size(); ++i) {
        const std::uint8_t* glyph = font.glyph(static_cast<std::uint8_t>(kBytes[i]));
        for (int y = 0; y < font.height; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool ink = (glyph[y] & (0x80 >> x)) != 0;
                const png_color& c = png.palette[png.pixels[std::size_t(y) * png.width + i * cellWidth + x]];
                const std::uint32_t pixel = std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | c.blue;
                if ((pixel == kTextColorRgb[15]) != ink)
                    return ::testing::AssertionFailure()
                           << "cell " << i << " (byte 0x" << std::hex << (static_cast<int>(kBytes[i]) & 0xFF) << std::dec
                           << ") row " << y << " dot " << x << ": colour " << std::hex << pixel;
            }
    }
    return ::testing::AssertionSuccess();
}

TEST(FontPng, EachFontDrawsItsOwnGlyphs) {
    TempTree dir;
    for (const fonts::Entry& entry : fonts::table()) {
        SCOPED_TRACE(entry.name);
        const Font& font = *fonts::byName(entry.name);
        const std::string picture = dir.file("PIC.ANS", pictureNaming(entry.name));
        const std::string out = dir.path("pic.png");
        ASSERT_EQ(std::system((quote(ANSILINK_BINARY) + " --export=png " + quote(picture) + " -o " + quote(out)).c_str()), 0);
        PngImage png;
        ASSERT_TRUE(readPng(out, png));
        EXPECT_EQ(png.width, 80 * font.width);  // the Amiga's and the EGA's 8-dot cells, the VGA's 9
        EXPECT_EQ(png.height, font.height);     // one row of the font's cells
        EXPECT_TRUE(showsGlyphs(png, font, font.width));
    }
}

TEST(FontPng, StrictKeepsTheVgaFontAndFontChoosesOne) {
    TempTree dir;
    const std::string picture = dir.file("PIC.ANS", pictureNaming("Amiga Topaz 2+"));
    const std::string out = dir.path("pic.png");
    struct Case {
        const char* options;
        const Font* font;
    };
    const Case cases[] = {{"--strict", &fonts::vga()},
                          {"--strict --font='IBM VGA50'", fonts::byName("IBM VGA50")},
                          {"--font='ibm vga 866'", fonts::byName("IBM VGA 866")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(std::system((quote(ANSILINK_BINARY) + " " + c.options + " --export=png " + quote(picture) + " -o " +
                               quote(out))
                                  .c_str()),
                  0);
        PngImage png;
        ASSERT_TRUE(readPng(out, png));
        EXPECT_EQ(png.width, 80 * c.font->width);
        EXPECT_EQ(png.height, c.font->height);
        EXPECT_TRUE(showsGlyphs(png, *c.font, c.font->width));
    }
}

}  // namespace
}  // namespace ansilink
