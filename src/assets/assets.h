// Embedded assets, built into the program from the committed files in this folder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ansilink {

extern const std::uint8_t browserBackground[4000];  // 25 rows of 80 (character, attribute) cells
extern const std::uint8_t musicModule[];             // the HSC-Tracker module
extern const std::size_t musicModuleSize;
extern const std::uint8_t font8x16[256 * 16];        // CP437, one byte per scanline, bit 7 leftmost

}  // namespace ansilink
