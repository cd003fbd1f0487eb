// The CRT controller's register indices (written to port 0x3D4, the value to 0x3D5) that the
// virtual VGA models and the program writes.
#pragma once

#include <cstdint>

namespace ansilink::crtc {

// The virtual CRTC keeps indices 0x00-0x1F (the VGA has 0x00-0x18; the rest read back as written).
inline constexpr int kRegisterCount = 32;

inline constexpr std::uint8_t kPresetRowScan = 0x08;   // bits 0-4: top scanlines of the first row hidden
inline constexpr std::uint8_t kMaximumScanLine = 0x09; // bits 0-4: scanlines per character row, less one
inline constexpr std::uint8_t kCursorStart = 0x0A;     // bits 0-4: first scanline; bit 5: cursor off
inline constexpr std::uint8_t kCursorEnd = 0x0B;       // bits 0-4: last scanline
inline constexpr std::uint8_t kStartAddressHigh = 0x0C;
inline constexpr std::uint8_t kStartAddressLow = 0x0D; // the display start, in cells, latched at retrace start
inline constexpr std::uint8_t kCursorLocationHigh = 0x0E;
inline constexpr std::uint8_t kCursorLocationLow = 0x0F;

}  // namespace ansilink::crtc
