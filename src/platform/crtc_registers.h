// The CRT controller's register indices (written to port 0x3D4, the value to 0x3D5) that the
// virtual VGA models and the program writes.
#pragma once

#include <cstdint>

namespace ansilink::crtc {

// The virtual CRTC keeps indices 0x00-0x1F (the VGA has 0x00-0x18; the rest read back as written,
// but for this card's extension at 0x1C).
inline constexpr int kRegisterCount = 32;

inline constexpr std::uint8_t kPresetRowScan = 0x08;   // bits 0-4: top scanlines of the first row hidden
inline constexpr std::uint8_t kMaximumScanLine = 0x09; // bits 0-4: scanlines per character row, less one
inline constexpr std::uint8_t kCursorStart = 0x0A;     // bits 0-4: first scanline; bit 5: cursor off
inline constexpr std::uint8_t kCursorEnd = 0x0B;       // bits 0-4: last scanline
inline constexpr std::uint8_t kStartAddressHigh = 0x0C;
inline constexpr std::uint8_t kStartAddressLow = 0x0D; // the display start, in cells, latched at retrace start
inline constexpr std::uint8_t kCursorLocationHigh = 0x0E;
inline constexpr std::uint8_t kCursorLocationLow = 0x0F;
// The offset: the words from one character row to the next (a row is 2 x offset cells); 40 in
// modes 3 and 0x13. A logical line wider than the screen shows its first 80 cells from the start.
inline constexpr std::uint8_t kOffset = 0x13;

// This virtual card's extension, as SVGA cards had theirs: with bit 7 set the address counter runs
// over the whole text memory (pc.h, 2 MiB) instead of wrapping at 64 KiB, bits 0-3 are bits 16-19
// of the start address (latched with it) and bits 4-5 bits 8-9 of the offset. Zero after every mode
// set and reset: the period card.
inline constexpr std::uint8_t kExtendedAddress = 0x1C;
inline constexpr std::uint8_t kExtendedAddressOn = 0x80;
inline constexpr std::uint8_t kExtendedStartMask = 0x0F;
inline constexpr int kExtendedOffsetShift = 4;  // offset bits 8-9 at bits 4-5

}  // namespace ansilink::crtc
