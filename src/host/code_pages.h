// The character sets of the fonts, as Unicode, for the hosts and exports that show a picture on a
// UTF-8 terminal: a byte shows what the font draws for it, so CP866 bytes come out as Cyrillic
// letters and an Amiga face's bytes as Latin-1. With ASCII glyphs (a terminal that is not UTF-8,
// cp437.h) each byte is one printable ASCII character.
#pragma once

#include <cstdint>
#include <string>

#include "platform/picture.h"

namespace ansilink {

struct CodePage {
    const char32_t* unicode;  // 256 code points, none a control character
    const char* ascii;        // 256 printable ASCII characters
};

// The code page of the font a picture is drawn in (nullptr: the VGA font, code page 437). A code
// page the table does not know reads as 437.
const CodePage& codePageOf(const Font* font);
const CodePage& cp437();

// Appends the glyph of a byte in the form the terminal takes (UTF-8, or ASCII when asciiGlyphs()).
void appendGlyph(std::string& out, std::uint8_t byte, const CodePage& page);

}  // namespace ansilink
