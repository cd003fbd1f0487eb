// The terminal host's renderer: turns machine frames into terminal output. It keeps the grid of
// cells the terminal shows and writes only what differs from the next frame, in one buffer per
// frame. Cells are always glyphs from the CP437 table: nothing read from the picture, a file name or
// a SAUCE record is ever written as a control byte.
#pragma once

#include <cstdint>
#include <string>

#include "host/code_pages.h"
#include "host/cp437.h"
#include "platform/frame.h"

namespace ansilink::terminal {

enum class ColorDepth : std::uint8_t { Direct, Palette256, Basic16 };

// What the terminal can do, from terminfo and the environment. The strings are terminfo
// capabilities (csr, indn, rin take parameters); an empty one is missing.
struct Capabilities {
    ColorDepth depth = ColorDepth::Basic16;
    bool synchronizedUpdate = false;  // DEC private mode 2026
    bool asciiGlyphs = false;         // glyphs as ASCII (kCp437Ascii), the full block as a space
    std::string clearScreen = "\x1b[H\x1b[2J";
    std::string resetAttributes = "\x1b[m";
    std::string cursorVisible = "\x1b[?25h";
    std::string cursorInvisible = "\x1b[?25l";
    std::string changeScrollRegion;  // csr
    std::string scrollForward;       // indn
    std::string scrollReverse;       // rin
};

// Capabilities of an xterm-like terminal (what most terminals answer to), for tests and for a
// TERM that terminfo does not know.
Capabilities xtermCapabilities(ColorDepth depth);

// A cell as the terminal shows it: a CP437 glyph and two resolved colours (see below).
struct Cell {
    std::uint16_t glyph = kUnknownGlyph;
    std::uint32_t fg = 0;
    std::uint32_t bg = 0;
    static constexpr std::uint16_t kUnknownGlyph = 0x100;  // not known to be on the terminal
    bool operator==(const Cell&) const = default;
};

// Resolved colours: 0x01RRGGBB for 24-bit colour, the palette index (0-255, or 0-15 in ANSI order)
// otherwise. kAnyColor: the colour is not seen (the foreground of a blank, the background of a
// full block) and need not be set.
inline constexpr std::uint32_t kAnyColor = 0xFFFFFFFFu;
std::uint32_t resolveColor(ColorDepth depth, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// nearest256 and nearest16 (host/cp437.h), which the UTF-8 export shares.
using ansilink::nearest256;
using ansilink::nearest16;

inline constexpr int kAreaColumns = kTextColumns;
inline constexpr int kAreaRows = kTextRows;

// The 80 x 25 cells a frame shows. Text mode: the 25 rows from the display start (the preset row
// scan cannot show, so scrolling moves by whole rows); mode 0x13: half blocks, two pixels a cell,
// point-sampled from the 320 x 200 picture.
struct CellGrid {
    Cell cells[kAreaRows][kAreaColumns];
};
// The text's bytes are read in the code page (blanks, the full block).
void composeFrame(const Frame& frame, ColorDepth depth, CellGrid& out, const CodePage& page = cp437());

struct RenderStats {
    std::uint64_t frames = 0;        // frames that produced output
    std::uint64_t bytes = 0;         // bytes of output
    std::uint64_t scrolls = 0;       // frames that scrolled the terminal instead of redrawing
};

class Renderer {
public:
    explicit Renderer(Capabilities caps);

    // The terminal's size; the next frame clears it and draws every cell.
    void setTerminalSize(int columns, int rows);
    bool fits() const { return columns_ >= kAreaColumns && rows_ >= kAreaRows; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // Forget what the terminal shows: the next frame clears and redraws it.
    void invalidate() { needClear_ = true; }
    // Every frame rewrites every cell (the baseline the change-only output is measured against).
    void setFullRedraw(bool on) { fullRedraw_ = on; }
    void setSynchronizedUpdate(bool on) { caps_.synchronizedUpdate = on; }
    // What the cells' bytes mean: the code page of the font the screen is drawn in (nullptr: 437).
    // A change redraws every cell, since the same bytes now show other characters.
    void setCodePage(const CodePage* page) {
        if (page == &cp437()) page = nullptr;
        if (page != codePage_) needClear_ = true;
        codePage_ = page;
    }
    const Capabilities& capabilities() const { return caps_; }
    const RenderStats& stats() const { return stats_; }

    // Appends to out what brings the terminal to this frame; nothing when nothing changed.
    void renderFrame(const Frame& frame, std::string& out);
    // The notice shown while the terminal is smaller than 80 x 25, wrapped to its width; ending:
    // Esc has been pressed and the run is closing.
    void renderTooSmall(std::string& out, bool ending = false);

private:
    void emitCell(const Cell& cell, std::string& out);
    void moveTo(int row, int column, std::string& out);  // area coordinates, 0-based
    bool tryScroll(int rowsUp, const CellGrid& target, std::string& out);

    Capabilities caps_;
    int columns_ = kAreaColumns;
    int rows_ = kAreaRows;
    int originColumn_ = 0;  // top left of the area on the terminal, 0-based
    int originRow_ = 0;
    bool needClear_ = true;
    bool fullRedraw_ = false;
    const CodePage* codePage_ = nullptr;   // nullptr: 437
    const CodePage* framePage_ = nullptr;  // the frame being drawn: codePage_ for text, 437 for graphics
    CellGrid shown_;
    CellGrid target_;
    bool shownTextValid_ = false;  // shown_ came from a text frame at shownStart_
    std::uint32_t shownStart_ = 0;
    std::uint32_t penFg_ = kAnyColor;  // kAnyColor: not known
    std::uint32_t penBg_ = kAnyColor;
    int cursorRow_ = -1;  // terminal cursor, area coordinates; -1 unknown
    int cursorColumn_ = -1;
    int cursorShown_ = -1;  // -1 unknown, 0 hidden, 1 shown
    RenderStats stats_;
};

}  // namespace ansilink::terminal
