// One displayed frame of the virtual VGA, handed to hosts at the end of each vertical retrace.
// It is a copy: hosts never read the program's live memory.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/palette.h"  // dacTo8, the attribute palette

namespace ansilink {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;
inline constexpr int kFrameTextRows = 26;  // a preset row scan shows part of a 26th row
inline constexpr int kTextScanLines = 400;  // mode 3's screen: the vertical display end
inline constexpr int kMaxFrameTextRows = kTextScanLines / 8 + 1;  // 8-line cells: 50 rows and part of one
inline constexpr double kFrameRateHz = 70.086;

// The VGA's character generator: the glyphs in plane 2, 32 bytes a glyph there (one byte per
// scanline, bit 7 the leftmost dot), and whether the sequencer's character map select gives 256
// glyphs or 512 (attribute bit 3 then selects the second 256 too). A mode set loads the BIOS's
// 8x16 font; machine::loadFont loads another. The serial changes whenever the glyphs change, so
// that a host compares it instead of the bitmaps.
struct CharacterGenerator {
    static constexpr int kMaxGlyphs = 512;
    static constexpr int kGlyphBytes = 32;
    std::uint32_t serial = 0;
    std::uint16_t count = 256;
    std::uint8_t glyphs[kMaxGlyphs * kGlyphBytes] = {};

    const std::uint8_t* glyph(int index) const { return glyphs + index * kGlyphBytes; }

    // Loads count (256 or 512) glyphs of height scanlines each (1-32; glyph after glyph, height
    // bytes each) as the BIOS loads a font: each into its 32-byte slot, the rest of the slot zero.
    void load(const std::uint8_t* bitmaps, int height, int glyphCount, std::uint32_t newSerial) {
        std::memset(glyphs, 0, sizeof glyphs);
        for (int g = 0; g < glyphCount; ++g) std::memcpy(glyphs + g * kGlyphBytes, bitmaps + g * height, height);
        count = static_cast<std::uint16_t>(glyphCount);
        serial = newSerial;
    }
};

struct Frame {
    std::uint64_t number = 0;      // frames since the machine started (blink phase derives from it)
    std::uint64_t timeNs = 0;      // virtual time at the end of the retrace that started it
    std::uint8_t mode = 3;         // 3 text, 0x13 graphics

    // Text mode: textRows rows of 80 cells (character, attribute) read from the start address on,
    // lineCells apart, wrapping at 64 KiB as the VGA's address counter does (with the extension
    // on, at the end of the whole text memory): as many as the 400 scanlines of the
    // screen show at the cell height, and one more for a preset row scan (26 with 16-line cells).
    // The rows after textRows are zero.
    std::uint8_t text[kMaxFrameTextRows * kTextColumns * 2] = {};
    std::uint8_t textRows = kFrameTextRows;
    std::uint8_t cellHeight = 16;    // scanlines per character row: CRTC 0x09 bits 0-4, plus one
    std::uint32_t startAddress = 0;  // in cells (CRTC 0x0C/0x0D; bits 16-19 from the extension, 0x1C)
    std::uint16_t lineCells = 80;    // cells from one row to the next: 2 x the offset (CRTC 0x13)
    std::uint8_t presetRowScan = 0;  // top scanlines of the first row hidden (CRTC 0x08, below the cell height)
    bool cursorVisible = true;
    std::uint8_t cursorColumn = 0;   // 0-based, relative to the screen
    std::uint8_t cursorRow = 0;
    std::uint8_t cursorStartLine = 13;  // scanlines of the cell (0-15 of a 16-line cell)
    std::uint8_t cursorEndLine = 14;
    bool blinkEnabled = true;        // attribute bit 7 blinks (otherwise bright background): the
                                     // attribute controller's mode control (0x10), bit 3
    std::uint8_t characterWidth = 9; // dots per character cell: 8 when the sequencer's clocking
                                     // mode (0x01) has bit 0 set, else 9 (text mode)
    bool blinkOn = true;             // blinking characters visible in this frame (32-frame period)
    bool cursorBlinkOn = true;       // cursor visible in this frame (16-frame period)
    std::array<std::uint8_t, 16> attributePalette = palette::kAttributeRegisters;  // DAC entry of each colour

    // Mode 0x13: 320 x 200 palette indices.
    std::uint8_t pixels[64000] = {};

    // DAC: 256 entries of 6-bit red, green, blue.
    std::uint8_t dac[256][3] = {};

    // The glyphs the text is drawn with (last, so that a copy can leave them out while the serial
    // says they are the same).
    CharacterGenerator font;
};

}  // namespace ansilink
