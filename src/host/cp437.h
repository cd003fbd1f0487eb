// Code page 437 as Unicode, and the VGA's default text colours as 24-bit RGB, for the hosts and
// exports that show the text page on a UTF-8 terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/palette.h"

namespace ansilink {

// The glyph each byte shows in text mode: 1-31 and 127 as the PC's symbols (☺ ☻ ♥ … ⌂), 128-255
// as the accented letters, box drawing and blocks. Byte 0 shows nothing and maps to a space.
extern const char32_t kCp437ToUnicode[256];

// The 16 attribute colours of the default palette as 0xRRGGBB (the 6-bit DAC levels expanded to
// 8 bits as (v << 2) | (v >> 4)): 0 black, 1 blue, ... 6 brown (0xAA5500), ... 15 white.
inline constexpr std::array<std::uint32_t, 16> kTextColorRgb = palette::textColorsRgb();
// The xterm colour (16-255) nearest to each of them, for 256-colour output.
extern const std::uint8_t kTextColor256[16];

// Nearest xterm colour among 16-255 (the 6x6x6 cube and the grey ramp), and nearest of the 16
// standard colours taken at their VGA values (ANSI order: black, red, green, yellow, blue,
// magenta, cyan, white, then the bright ones): the terminal host's and the UTF-8 export's.
int nearest256(std::uint8_t r, std::uint8_t g, std::uint8_t b);
int nearest16(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Appends the UTF-8 form of the glyph of a CP437 byte: 1 to 3 bytes, never a control byte.
void appendCp437Utf8(std::string& out, std::uint8_t byte);

// Appends the UTF-8 encoding of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

// Each glyph as one printable ASCII character (32-126), for terminals whose character set is not
// UTF-8: there the bytes 0x80-0x9F of a glyph's UTF-8 form (╛ is E2 95 9B) are C1 controls, CSI
// among them. Letters lose their accents, lines become - | = +, shades . : #, blocks # _ | ".
extern const char kCp437Ascii[256 + 1];  // and the closing NUL of its text

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) names UTF-8 as its character set; its name in
// charset. The process's own locale stays "C".
bool localeIsUtf8(std::string& charset);

// The glyphs as the hosts write them to a terminal: UTF-8 unless the locale is not UTF-8. Chosen
// once at the start of a run, before any host thread; UTF-8 until then.
void chooseGlyphsForLocale();
void setAsciiGlyphs(bool ascii);
bool asciiGlyphs();
// Says once on standard error that the glyphs are written as ASCII, and why (nothing when not).
void noteAsciiGlyphs();
// Appends a glyph in that form.
void appendCp437Glyph(std::string& out, std::uint8_t byte);

}  // namespace ansilink
