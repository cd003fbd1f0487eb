// The 16 colours a picture whose cells carry 24-bit colours of their own is shown in through the
// VGA's DAC: exactly its colours while it has at most 16 distinct ones (at the DAC's precision of
// 6 bits a component), otherwise 16 chosen for it (a median cut refined by weighted k-means, the
// weights the cells that show each colour). Pure functions, no machine state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ansilink::viewcolours {

// A colour at the DAC's precision: red << 12 | green << 6 | blue, each 0-63.
using Level = std::uint32_t;

constexpr Level levelOf(std::uint32_t rgb) {
    return ((rgb >> 18) & 0x3F) << 12 | ((rgb >> 10) & 0x3F) << 6 | ((rgb >> 2) & 0x3F);
}
constexpr Level levelOf(const std::uint8_t dacEntry[3]) {
    return Level(dacEntry[0] & 0x3F) << 12 | Level(dacEntry[1] & 0x3F) << 6 | (dacEntry[2] & 0x3F);
}
constexpr std::uint8_t red(Level l) { return static_cast<std::uint8_t>(l >> 12 & 0x3F); }
constexpr std::uint8_t green(Level l) { return static_cast<std::uint8_t>(l >> 6 & 0x3F); }
constexpr std::uint8_t blue(Level l) { return static_cast<std::uint8_t>(l & 0x3F); }

// One colour of a picture and how many of its cells show it as foreground and as background.
struct ColourUse {
    Level level = 0;
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;
};

// The colours shown as foregrounds and as backgrounds (one entry a cell that shows it), each once
// with its counts, sorted by level.
std::vector<ColourUse> countColours(std::span<const Level> foregrounds, std::span<const Level> backgrounds);

struct Chosen {
    std::array<Level, 16> levels{};
    int count = 0;       // colours chosen (levels past it are unused)
    bool exact = false;  // every colour of the picture is one of them
};

// The picture's colours (countColours' list), in this order: the colours shown most as
// backgrounds first (so that they take indices 0-7, which a blinking picture's backgrounds need),
// then the rest by use; ties by level. Deterministic.
Chosen choose(std::span<const ColourUse> uses);

// The index of the nearest chosen colour among the first `among` (8 or 16); the first of equals.
int nearest(const Chosen& chosen, Level level, int among = 16);

// The squared distance of two levels (6-bit components).
constexpr std::uint32_t distance(Level a, Level b) {
    const int dr = int(red(a)) - int(red(b)), dg = int(green(a)) - int(green(b)), db = int(blue(a)) - int(blue(b));
    return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
}

}  // namespace ansilink::viewcolours
