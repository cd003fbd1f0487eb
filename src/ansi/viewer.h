// The file viewer and the smooth scroller: load chosenName into the text page and show it.
#pragma once

#include <cstdint>

#include "platform/bounded_string.h"

namespace ansilink {

// Shared by the browser, the viewer and the sequence: the file to view, or "*" to leave the loop.
// It holds a DOS path of up to 79 characters so that a file named on the command line by its full
// path can be viewed.
extern BoundedString<79> chosenName;

void viewFile();

// Loading without the show: a cleared page, a fresh interpreter, attribute 0x07, cursor at (1, 1),
// highestRow 0, then the token loop over the named file. Returns false when it cannot be opened.
bool loadPicture(const char* dosName);
// The same loading on TallPage (bound by the caller to zero-filled cells): no 255-row limit, rows
// kept whole, up to TallPage::kMaxRows rows. For conversions of the whole picture.
bool loadWholePicture(const char* dosName);
// The token loop on an already opened file (shared by viewFile and loadPicture).
struct TextFile;
void loadTokens(TextFile& file);

void setDisplayStart(std::uint16_t scanline);
std::int32_t glidePicture();
void scrollPicture(std::int32_t startPosition, std::uint8_t firstKey);

}  // namespace ansilink
