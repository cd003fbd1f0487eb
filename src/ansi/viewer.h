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

// The page the viewer's load chose where it started, which the glide and the scroller move over.
// The period page: textPage, 80 columns, AnsiTerminal's rows (up to 255), a 16-bit start address.
// Under today's reading rules the whole page: TallPage laid over the VGA's whole text memory at the
// picture's width (80-1000 columns), its rows kept whole up to what the memory holds, shown through
// the CRT controller's offset and extended start address; firstColumn is the leftmost column shown
// (Left and Right move it by kPanColumns, within 0 to columns - 80).
struct ViewPage {
    bool whole = false;
    std::int32_t columns = 80;
    std::int32_t firstColumn = 0;
};
extern ViewPage viewPage;
inline constexpr std::int32_t kPanColumns = 8;

// The rows the viewer's last load reached on its page.
std::uint32_t viewedRows();

// The viewer's load: the page as the show left it (see LoadStart::AsLeft) and the page policy the
// reading rules choose, asked once here.
bool loadViewedPicture(std::string_view dosName);

// The display start at a scanline of the page: on the period page the position's low 16 bits and a
// 16-bit start address (which wraps as the register does), on the whole page the extended start
// address at firstColumn, with the offset.
void setDisplayStart(std::int32_t position);
// The whole page's end: the offset and the extension as a mode set leaves them, the period page.
void endWholePage();
// Left and Right on a page wider than the screen: firstColumn moved; whether it did.
bool panPicture(std::uint8_t scanCode);
std::int32_t glidePicture();
void scrollPicture(std::int32_t startPosition, std::uint8_t firstKey);

}  // namespace ansilink
