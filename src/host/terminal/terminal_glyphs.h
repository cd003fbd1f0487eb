// Code page 437 as Unicode for the terminal: every one of the 256 character bytes is a glyph, so a
// cell can never put a control byte on the terminal.
#pragma once

#include <cstdint>
#include <string_view>

namespace ansilink::terminal {

// The Unicode code point shown for a CP437 character byte (0 shows as a space).
char32_t cp437ToUnicode(std::uint8_t code);

// The glyph as UTF-8 (one to three bytes), from a fixed table.
std::string_view cp437Utf8(std::uint8_t code);

// The CP437 byte for a code point typed on the terminal, or -1 when code page 437 has none.
int unicodeToCp437(char32_t codePoint);

}  // namespace ansilink::terminal
