// The sixteen text colours of the VGA's default palette, and the two orders the colours are
// numbered in: the PC's attribute order (black, blue, green, cyan, red, magenta, brown, white) and
// the ANSI order of SGR 30-37 (black, red, green, yellow, blue, magenta, cyan, white).
#pragma once

#include <array>
#include <cstdint>

namespace ansilink {

// 8-bit expansion of a 6-bit DAC level.
constexpr std::uint8_t dacTo8(std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

namespace palette {

// The DAC levels (6 bits: 0, 21, 42, 63) of attribute colours 0-15, in attribute order. Brown
// (6) has its green halved; 8-15 are 0-7 with a third of full level added to every component.
inline constexpr std::uint8_t kTextColors[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},   {42, 0, 0},   {42, 0, 42},   {42, 21, 0},   {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};

// Mode 3's attribute palette: the DAC entry each attribute colour is shown in. Colour 6 and 8-15
// point at entries 0x14 and 0x38-0x3F, where the default DAC holds brown and the bright colours too.
inline constexpr std::array<std::uint8_t, 16> kAttributeRegisters = {0,    1,    2,    3,    4,    5,    0x14, 7,
                                                                     0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// The two orders differ by red and blue trading places, so one table turns either into the other:
// kAnsiToPc[ansi] is the attribute colour of an SGR colour, and kAnsiToPc[pc] the SGR colour of an
// attribute colour. The bright half (8-15) keeps bit 3.
inline constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
inline constexpr const std::uint8_t (&kPcToAnsi)[8] = kAnsiToPc;

// Attribute colour c (0-15) as 0xRRGGBB, its levels expanded to 8 bits as the DAC's are.
constexpr std::uint32_t textColorRgb(int c) {
    return (std::uint32_t{dacTo8(kTextColors[c][0])} << 16) | (std::uint32_t{dacTo8(kTextColors[c][1])} << 8) |
           dacTo8(kTextColors[c][2]);
}

// All sixteen as 0xRRGGBB: in attribute order, or in ANSI order (index: SGR colour, bright + 8).
constexpr std::array<std::uint32_t, 16> textColorsRgb(bool ansiOrder = false) {
    std::array<std::uint32_t, 16> out{};
    for (int i = 0; i < 16; ++i) out[i] = textColorRgb(ansiOrder ? (i & 8) | kAnsiToPc[i & 7] : i);
    return out;
}

}  // namespace palette

}  // namespace ansilink
