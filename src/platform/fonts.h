// The fonts ansilink carries, by the names a SAUCE record gives them (its TInfoS field) and the
// user gives --font: the VGA design at 16, 14 and 8 scanlines and in code pages 437, 850, 852 and
// 866, and the Amiga faces for ASCII art (8 x 8 designs, Latin-1, shown with every row doubled as
// the Amiga's 640 x 200 screen was on a PC monitor). Each is a `Font` ready for the character
// generator and the renderers; all of them are our own designs (src/assets/, docs/fonts/).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/picture.h"

namespace ansilink::fonts {

// What a code page number in `Font::codePage` means besides the IBM ones: ISO 8859-1, as IBM
// numbers it; the Amiga's character set.
inline constexpr int kLatin1 = 819;

// One font of the table and the names that choose it.
struct Entry {
    const char* name;                     // its SAUCE name, as --font=list shows it
    std::vector<const char*> otherNames;  // further SAUCE names that choose it
    const char* summary;                  // one line for --font=list
};

// The table, in the order --font=list shows it; the first is the VGA font.
const std::vector<Entry>& table();

// The font of the table a name chooses: any of its names, compared without regard to case and
// to spaces at either end (a SAUCE field is padded with NULs or spaces); nullptr when none does.
const Font* byName(std::string_view name);

// The VGA font (8 x 16, code page 437): what every screen but a viewed picture uses, and what a
// picture whose SAUCE names no font of the table is viewed in.
const Font& vga();

// The SAUCE record's font name (TInfoS, bytes 106-127, up to the first NUL), as stored.
std::string sauceFontName(const std::array<std::uint8_t, 128>& sauce);

// The font a picture asks for: the one its SAUCE record names when the table has it, else the VGA
// font. Only a record of a character picture (data type 1, or BinaryText) names a font.
const Font& forSauce(const std::array<std::uint8_t, 128>& sauce);

// Whether the font has the line and block glyphs of the Amiga "+" faces at 0x7F-0x9F.
bool hasAmigaLineGlyphs(const Font& font);

// The character of code page 437 each of those codes shows (0x7F is the full block).
extern const std::uint8_t kAmigaLineGlyphAs437[0xA0 - 0x7F];

}  // namespace ansilink::fonts
