// The font table: which font each SAUCE font name chooses, and what a record that names none gets.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "assets/assets.h"
#include "platform/fonts.h"

namespace {

using namespace ansilink;

std::array<std::uint8_t, 128> sauceNaming(const char* name, std::uint8_t dataType = 1, std::uint8_t fileType = 1) {
    std::array<std::uint8_t, 128> sauce{};
    std::memcpy(sauce.data(), "SAUCE00", 7);
    sauce[94] = dataType;
    sauce[95] = fileType;
    std::memcpy(sauce.data() + 106, name, std::min<std::size_t>(std::strlen(name), 22));
    return sauce;
}

TEST(Fonts, EachSauceNameChoosesItsFont) {
    struct Case {
        const char* sauceName;
        const char* font;  // the table's name of the font chosen
        int height;        // scanlines of a cell as shown
        int codePage;
        const std::uint8_t* design;  // the embedded glyphs it is made of
        int designRows;
    };
    const Case cases[] = {
        {"IBM VGA", "IBM VGA", 16, 437, font8x16, 16},
        {"IBM VGA 437", "IBM VGA", 16, 437, font8x16, 16},
        {"IBM VGA50", "IBM VGA50", 8, 437, font8x8, 8},
        {"IBM VGA 850", "IBM VGA 850", 16, 850, font8x16Cp850, 16},
        {"IBM VGA 852", "IBM VGA 852", 16, 852, font8x16Cp852, 16},
        {"IBM VGA 866", "IBM VGA 866", 16, 866, font8x16Cp866, 16},
        {"IBM EGA", "IBM EGA", 14, 437, font8x14, 14},
        {"IBM EGA43", "IBM EGA43", 8, 437, font8x8, 8},
        {"Amiga Topaz 1", "Amiga Topaz 1", 16, fonts::kLatin1, amigaTopaz1, 8},
        {"Amiga Topaz 1+", "Amiga Topaz 1+", 16, fonts::kLatin1, amigaTopaz1Plus, 8},
        {"Amiga Topaz 2", "Amiga Topaz 2", 16, fonts::kLatin1, amigaTopaz2, 8},
        {"Amiga Topaz 2+", "Amiga Topaz 2+", 16, fonts::kLatin1, amigaTopaz2Plus, 8},
        {"Amiga MicroKnight", "Amiga MicroKnight", 16, fonts::kLatin1, amigaMicroKnight, 8},
        {"Amiga MicroKnight+", "Amiga MicroKnight+", 16, fonts::kLatin1, amigaMicroKnightPlus, 8},
        {"Amiga P0T-NOoDLE", "Amiga P0T-NOoDLE", 16, fonts::kLatin1, amigaPotNoodle, 8},
        {"Amiga mOsOul", "Amiga P0T-NOoDLE", 16, fonts::kLatin1, amigaPotNoodle, 8},
        {"amiga topaz 2+  ", "Amiga Topaz 2+", 16, fonts::kLatin1, amigaTopaz2Plus, 8},  // case and padding
        // Names the table does not have keep the VGA font.
        {"IBM VGA25G", "IBM VGA", 16, 437, font8x16, 16},
        {"Amiga Topaz 3", "IBM VGA", 16, 437, font8x16, 16},
        {"", "IBM VGA", 16, 437, font8x16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sauceName);
        const Font& font = fonts::forSauce(sauceNaming(c.sauceName));
        EXPECT_EQ(font.name, c.font);
        EXPECT_EQ(font.height, c.height);
        EXPECT_EQ(font.codePage, c.codePage);
        ASSERT_EQ(font.glyphs.size(), 256u * font.height);
        // The cell shows the design's rows, each twice when the design is half the cell's height.
        int repeat = font.height / c.designRows;
        for (int code : {0x41, 0xB3, 0xE0, 0xFF})
            for (int y = 0; y < font.height; ++y)
                ASSERT_EQ(font.glyph(code)[y], c.design[code * c.designRows + y / repeat]) << code << " row " << y;
    }
}

TEST(Fonts, OnlyACharacterPictureNamesItsFont) {
    // Data type 1 with ASCII, ANSI or ANSiMation, or BinaryText (5); a bitmap's or an XBin's
    // TInfoS is something else.
    EXPECT_EQ(fonts::forSauce(sauceNaming("IBM VGA50", 1, 0)).name, "IBM VGA50");
    EXPECT_EQ(fonts::forSauce(sauceNaming("IBM VGA50", 1, 2)).name, "IBM VGA50");
    EXPECT_EQ(fonts::forSauce(sauceNaming("IBM VGA50", 5, 80)).name, "IBM VGA50");
    EXPECT_EQ(fonts::forSauce(sauceNaming("IBM VGA50", 1, 3)).name, "IBM VGA");
    EXPECT_EQ(fonts::forSauce(sauceNaming("IBM VGA50", 2, 0)).name, "IBM VGA");
    EXPECT_EQ(fonts::forSauce(sauceNaming("IBM VGA50", 6, 0)).name, "IBM VGA");
    // The field is 22 bytes; a name that fills it has no NUL.
    EXPECT_EQ(fonts::sauceFontName(sauceNaming("Amiga MicroKnight+XXXX")), "Amiga MicroKnight+XXXX");
    EXPECT_EQ(fonts::byName("Amiga MicroKnight+XXXX"), nullptr);
}

TEST(Fonts, EveryNameOfTheTableChoosesItsOwnFont) {
    for (const fonts::Entry& entry : fonts::table()) {
        const Font* font = fonts::byName(entry.name);
        ASSERT_NE(font, nullptr) << entry.name;
        EXPECT_EQ(font->name, entry.name);
        for (const char* other : entry.otherNames) EXPECT_EQ(fonts::byName(other), font) << other;
    }
    EXPECT_EQ(fonts::table().front().name, std::string("IBM VGA"));
    EXPECT_EQ(&fonts::vga(), fonts::byName("IBM VGA"));
}

}  // namespace
