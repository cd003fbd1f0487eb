// The sixteen text colours: the values every host and export shows, in attribute and in ANSI
// order, and the default DAC that the text page reaches through the attribute palette.
#include <gtest/gtest.h>

#include <array>

#include "app/virtual_pc.h"
#include "platform/frame.h"
#include "platform/machine.h"
#include "platform/palette.h"

using namespace ansilink;

namespace {

// The VGA's text colours as the period documents list them.
constexpr std::array<std::uint32_t, 16> kAttributeOrder = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// SGR 30-37 (and 90-97): black, red, green, yellow (the VGA's brown), blue, magenta, cyan, white.
constexpr std::array<std::uint32_t, 16> kAnsiOrder = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

TEST(Palette, TextColoursInBothOrdersAndInTheDefaultDac) {
    EXPECT_EQ(palette::textColorsRgb(), kAttributeOrder);
    EXPECT_EQ(palette::textColorsRgb(true), kAnsiOrder);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(kAnsiOrder[c], kAttributeOrder[palette::kAnsiToPc[c]]) << c;
    for (int c = 0; c < 8; ++c) EXPECT_EQ(kAttributeOrder[c], kAnsiOrder[palette::kPcToAnsi[c]]) << c;

    resetVirtualPc({});
    Frame f;
    machine::snapshotFrame(f);
    for (int c = 0; c < 16; ++c) {
        const std::uint8_t* e = f.dac[f.attributePalette[c]];
        const std::uint32_t rgb = (std::uint32_t{dacTo8(e[0])} << 16) | (std::uint32_t{dacTo8(e[1])} << 8) | dacTo8(e[2]);
        EXPECT_EQ(rgb, kAttributeOrder[c]) << c;
    }
}

}  // namespace
