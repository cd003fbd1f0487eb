// The file viewer and the smooth scroller: load chosenName into the text page and show it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/bounded_string.h"

namespace ansilink {

// Shared by the browser, the viewer and the sequence: the file to view, or "*" to leave the loop.
// It holds a DOS path of up to 79 characters so that a file named on the command line by its full
// path can be viewed.
extern BoundedString<79> chosenName;

void viewFile();

// How a load finds the page and the interpreter. Fresh: a cleared page and a fresh interpreter
// (the exports, the tests). AsLeft: as the show left them (the viewer: the screen it cleared
// itself, the interpreter as the last picture left it).
enum class LoadStart { Fresh, AsLeft };

// Loading without the show: the page and interpreter as `start` says, attribute 0x07, cursor at
// (1, 1), highestRow 0, then the token loop over the named file. Returns false when it cannot be
// opened (its code read and cleared; the attribute, cursor and highestRow are set all the same).
bool loadPicture(std::string_view dosName, LoadStart start = LoadStart::Fresh);
// The same loading on TallPage (bound by the caller to zero-filled cells): no 255-row limit, rows
// kept whole, up to TallPage::kMaxRows rows. For conversions of the whole picture.
bool loadWholePicture(std::string_view dosName);
// The token loop on an already opened file (loadPicture's, and the loading benchmark's).
struct TextFile;
void loadTokens(TextFile& file);

// The screen the glide and the scroller move over: scanlines per character row and rows on the
// screen. Mode 3's are 16 and 25; a view whose font has another height (the character generator's
// cell height, as the BIOS reports it, when the file services load the font a picture names)
// shows 400 / height rows of it. Chosen once per view, after the picture's file is opened.
struct ScreenGeometry {
    std::int32_t rowScanlines = 16;
    std::int32_t screenRows = 25;
};
extern ScreenGeometry screenGeometry;

void setDisplayStart(std::uint16_t scanline);
std::int32_t glidePicture();
void scrollPicture(std::int32_t startPosition, std::uint8_t firstKey);

}  // namespace ansilink
