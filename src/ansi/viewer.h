// The file viewer and the smooth scroller: load chosenName into the text page and show it.
#pragma once

#include <cstdint>

namespace ansilink {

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
