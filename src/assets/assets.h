// Embedded assets, built into the program from the committed files in this folder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ansilink {

extern const std::uint8_t browserBackground[4000];  // 25 rows of 80 (character, attribute) cells
extern const std::uint8_t musicModule[];             // the HSC-Tracker module
extern const std::size_t musicModuleSize;
extern const std::uint8_t font8x16[256 * 16];        // CP437, one byte per scanline, bit 7 leftmost

// The same design at the EGA's 14 and the 50-row screen's 8 scanlines, and in other code pages.
extern const std::uint8_t font8x14[256 * 14];
extern const std::uint8_t font8x8[256 * 8];
extern const std::uint8_t font8x16Cp850[256 * 16];
extern const std::uint8_t font8x16Cp852[256 * 16];
extern const std::uint8_t font8x16Cp866[256 * 16];

// Faces for Amiga ASCII art: 8 x 8, Latin-1 (shown with every row doubled); the "+" forms add
// line, block and shade glyphs at 0x7F-0x9F.
extern const std::uint8_t amigaTopaz1[256 * 8];
extern const std::uint8_t amigaTopaz1Plus[256 * 8];
extern const std::uint8_t amigaTopaz2[256 * 8];
extern const std::uint8_t amigaTopaz2Plus[256 * 8];
extern const std::uint8_t amigaMicroKnight[256 * 8];
extern const std::uint8_t amigaMicroKnightPlus[256 * 8];
extern const std::uint8_t amigaPotNoodle[256 * 8];

}  // namespace ansilink
