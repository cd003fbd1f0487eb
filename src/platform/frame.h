// One displayed frame of the virtual VGA, handed to hosts at the end of each vertical retrace.
// It is a copy: hosts never read the program's live memory.
#pragma once

#include <array>
#include <cstdint>

#include "platform/palette.h"  // dacTo8, the attribute palette

namespace ansilink {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;
inline constexpr int kFrameTextRows = 26;  // a preset row scan shows part of a 26th row
inline constexpr double kFrameRateHz = 70.086;

struct Frame {
    std::uint64_t number = 0;      // frames since the machine started (blink phase derives from it)
    std::uint64_t timeNs = 0;      // virtual time at the end of the retrace that started it
    std::uint8_t mode = 3;         // 3 text, 0x13 graphics

    // Text mode: 26 rows of 80 cells (character, attribute) read from the start address on,
    // wrapping at 64 KiB as the VGA's address counter does.
    std::uint8_t text[kFrameTextRows * kTextColumns * 2] = {};
    std::uint16_t startAddress = 0;  // in cells (CRTC 0x0C/0x0D)
    std::uint8_t presetRowScan = 0;  // top scanlines of the first row hidden (CRTC 0x08, 0-15)
    bool cursorVisible = true;
    std::uint8_t cursorColumn = 0;   // 0-based, relative to the screen
    std::uint8_t cursorRow = 0;
    std::uint8_t cursorStartLine = 13;  // scanlines 0-15 of a 16-line cell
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
};

}  // namespace ansilink
