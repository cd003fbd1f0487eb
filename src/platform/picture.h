// A picture as a loader leaves it and as every renderer and export draws it: a grid of cells
// (character, attribute), with what some files carry besides: their own colours (a palette, or a
// 24-bit colour for each cell), their own font, iCE colours and letter spacing, and the SAUCE
// record they came with. The ANSI loader fills one from its page; the format readers make one
// from a file's bytes. The viewer loads the font and palette into the virtual VGA; the exports
// draw straight from the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ansilink {

// Glyph bitmaps for a character generator: one byte per scanline, bit 7 the leftmost dot.
struct Font {
    std::string name;          // the name the font is known by ("IBM VGA", "XBin font", ...)
    int width = 8;             // dots per cell the glyphs are drawn in: 8, or 9 for the VGA's
                               // ninth column (background, or the eighth dot for 0xC0-0xDF)
    int height = 16;           // scanlines per glyph, 1-32
    int count = 256;           // 256 or 512 glyphs (512: attribute bit 3 selects the second half)
    int codePage = 437;        // what the character bytes mean, for text exports
    std::vector<std::uint8_t> glyphs;  // count * height bytes, glyph after glyph

    const std::uint8_t* glyph(int index) const { return glyphs.data() + std::size_t(index) * height; }
};

// Which reader a picture came from.
enum class PictureFormat : std::uint8_t { Ansi, BinaryText, XBin, ArtWorx, IceDraw, TundraDraw, PcBoard };

struct Picture {
    static constexpr std::uint32_t kNoColour = 0xFFFFFFFFu;

    PictureFormat format = PictureFormat::Ansi;
    int width = 80;            // columns
    int height = 0;            // rows
    std::vector<std::uint8_t> cells;  // width * height * 2 bytes: character, attribute, row after row

    // 24-bit colours (0xRRGGBB) of each cell where the file gives them; empty when it gives none,
    // else width * height entries each, kNoColour where the attribute's colour stands.
    std::vector<std::uint32_t> foreground;
    std::vector<std::uint32_t> background;

    // The 16 attribute colours (0xRRGGBB) when the file carries its own; the VGA's otherwise.
    std::optional<std::array<std::uint32_t, 16>> palette;
    // The font when the file carries its own (or names one); the VGA font otherwise.
    std::optional<Font> font;

    bool iceColours = false;   // attribute bit 7 is a bright background, not blink
    int letterSpacing = 0;     // 8 or 9 when the file asks for one; 0: the renderer's choice

    std::optional<std::array<std::uint8_t, 128>> sauce;  // the SAUCE record the file came with

    std::uint8_t* row(int r) { return cells.data() + std::size_t(r) * width * 2; }  // r from 0
    const std::uint8_t* row(int r) const { return cells.data() + std::size_t(r) * width * 2; }
    bool hasCellColours() const { return !foreground.empty(); }
};

}  // namespace ansilink
