// The VGA's picture as the monitor shows it, drawn from a Frame: text mode 3 with 9-dot (or 8-dot)
// character cells, blink, the hardware cursor and the preset row scan; mode 0x13 as 320 x 200
// pixels through the DAC. The window host and the PNG export share it, so both show the same dots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/frame.h"

namespace ansilink::vga {

inline constexpr int kTextLines = kTextScanLines;  // mode 3's 400 scanlines, whatever the cell height
inline constexpr int kGraphicsWidth = 320;
inline constexpr int kGraphicsHeight = 200;

// 0xFFRRGGBB of a DAC entry (6-bit levels expanded to 8 bits).
std::uint32_t dacColour(const std::uint8_t entry[3]);
// The 16 text colours: attribute palette entry -> DAC entry -> colour.
void textColours(const Frame& frame, std::uint32_t out[16]);

// The glyphs to draw with: count (256 or 512) bitmaps of one byte per scanline, stride bytes
// apart (32 in the VGA's plane 2, the cell height in a font file).
struct Glyphs {
    const std::uint8_t* bitmaps = nullptr;
    int stride = 16;
    int count = 256;
};
inline Glyphs glyphsOf(const CharacterGenerator& font) {
    return Glyphs{font.glyphs, CharacterGenerator::kGlyphBytes, font.count};
}

// A text screen to draw: rows of (character, attribute) cells and what the CRTC adds on top.
struct TextScreen {
    const std::uint8_t* cells = nullptr;  // rowCount rows of 2 * columns bytes
    int columns = kTextColumns;
    int rowCount = 0;
    int cellHeight = 16;      // scanlines per row (the maximum scan line, plus one)
    int firstLine = 0;        // scanlines hidden at the top of the first row (preset row scan)
    int lineCount = 0;        // scanlines to draw, at most rowCount * cellHeight - firstLine
    bool blinkEnabled = true; // attribute bit 7 blinks; otherwise it brightens the background
    bool blinkOn = true;      // blinking characters are in their visible phase
    bool cursorShown = false; // cursor enabled and in its visible phase
    int cursorRow = 0;        // index into cells' rows
    int cursorColumn = 0;
    int cursorStart = 13;
    int cursorEnd = 14;
    // 24-bit colours (0xRRGGBB) of each cell, or kNoColour where the attribute's colour stands;
    // null when the cells have none. Drawn only into 0xAARRGGBB pixels.
    const std::uint32_t* foreground = nullptr;
    const std::uint32_t* background = nullptr;
};
inline constexpr std::uint32_t kNoColour = 0xFFFFFFFFu;

// Draws lineCount scanlines of cellWidth * columns pixels; colours holds the 16 text colours in
// the pixel type (ARGB for the window, the colour numbers themselves for an indexed PNG). The
// ninth dot of a 9-dot cell is background, except for characters 0xC0-0xDF, which repeat their
// eighth dot so that box-drawing lines join. With 512 glyphs attribute bit 3 selects the second
// 256. Scanlines of a cell beyond its glyph's stride are blank.
template <class Pixel>
void drawText(const TextScreen& screen, const Glyphs& glyphs, int cellWidth, const Pixel colours[16], Pixel* out,
              std::ptrdiff_t stride);

// The screen description of a text-mode frame: 400 scanlines from its rows at its cell height,
// the preset row scan moving them up by single scanlines.
TextScreen textScreenOf(const Frame& frame);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xFFRRGGBB, row-major
};

// One frame as the VGA shows it, in the frame's own glyphs: text mode at cellWidth * 80 x 400,
// mode 0x13 at 320 x 200 (the VGA double-scans it; the presenter scales it to the same screen
// area).
void renderFrame(const Frame& frame, int cellWidth, Image& out);

}  // namespace ansilink::vga
