#include "host/terminal/terminal_render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "host/cp437.h"
#include "host/terminal/terminal_glyphs.h"
#include "host/terminal/terminfo.h"
#include "platform/palette.h"

namespace ansilink::terminal {

namespace {

// In the cells' code page (437: 0x00, 0x20 and 0xFF are blank, 0xDB the full block).
bool isBlankGlyph(std::uint8_t c, const CodePage& page) {
    return c == 0x00 || page.unicode[c] == U' ' || page.unicode[c] == U'\u00A0';
}
bool isFullBlock(std::uint8_t c, const CodePage& page) { return page.unicode[c] == U'\u2588'; }
constexpr std::uint8_t kUpperHalf = 0xDF;

void appendNumber(std::string& out, unsigned v) {
    char buf[12];
    int n = 0;
    // The digits come out lowest first and are pushed in reverse; do-while makes 0 print as "0".
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out.push_back(buf[--n]);
}

// Appends SGR parameters only; emitCell adds the introducer and the final m. kAnyColor also has
// the 24-bit flag set, so it must be filtered out before the call.
void appendColor(std::string& out, std::uint32_t color, bool background) {
    if (color & 0x01000000u) {
        out += background ? "48;2;" : "38;2;";
        appendNumber(out, (color >> 16) & 0xFF);
        out.push_back(';');
        appendNumber(out, (color >> 8) & 0xFF);
        out.push_back(';');
        appendNumber(out, color & 0xFF);
    } else if (color >= 16) {
        // nearest256 never returns less than 16, so its colours take this form and the short codes
        // below serve the 16-colour depth.
        out += background ? "48;5;" : "38;5;";
        appendNumber(out, color);
    } else if (color < 8) {
        appendNumber(out, (background ? 40 : 30) + color);
    } else {
        // Bright colours have their own codes: foreground 9 gives 90 + 9 - 8 = 91.
        appendNumber(out, (background ? 100 : 90) + color - 8);
    }
}

}  // namespace

// The other strings keep their defaults from Capabilities. %i makes the region's rows 1-based:
// rows 2 and 26 give ESC [ 3 ; 27 r.
Capabilities xtermCapabilities(ColorDepth depth) {
    Capabilities c;
    c.depth = depth;
    c.changeScrollRegion = "\x1b[%i%p1%d;%p2%dr";
    c.scrollForward = "\x1b[%p1%dS";
    c.scrollReverse = "\x1b[%p1%dT";
    return c;
}

std::uint32_t resolveColor(ColorDepth depth, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    switch (depth) {
        // The top byte tells 24-bit black, 0x01000000, from palette index 0.
        case ColorDepth::Direct: return 0x01000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
        case ColorDepth::Palette256: return static_cast<std::uint32_t>(nearest256(r, g, b));
        default: return static_cast<std::uint32_t>(nearest16(r, g, b));
    }
}

namespace {

std::uint32_t dacColor(const Frame& frame, ColorDepth depth, int index) {
    // A DAC entry holds 6 bits per component, hence the masks before widening to 8.
    const std::uint8_t* e = frame.dac[index & 0xFF];
    return resolveColor(depth, dacTo8(e[0] & 0x3F), dacTo8(e[1] & 0x3F), dacTo8(e[2] & 0x3F));
}

// A blank shows only its background, a full block only its foreground, and a glyph drawn in its
// background colour is not seen at all.
Cell makeCell(std::uint8_t glyph, std::uint32_t fg, std::uint32_t bg, const CodePage& page) {
    if (isBlankGlyph(glyph, page) || fg == bg) return Cell{0x20, kAnyColor, bg};
    if (isFullBlock(glyph, page)) return Cell{glyph, fg, kAnyColor};
    return Cell{glyph, fg, bg};
}

}  // namespace

void composeFrame(const Frame& frame, ColorDepth depth, CellGrid& out, const CodePage& page) {
    if (frame.mode == 0x13) {
        std::uint32_t palette[256];
        for (int i = 0; i < 256; ++i) palette[i] = dacColor(frame, depth, i);
        // 320 x 200 pixels onto 80 x 50 half cells: one pixel of each 4 x 4 block.
        for (int row = 0; row < kAreaRows; ++row) {
            const std::uint8_t* top = frame.pixels + (row * 8 + 1) * 320;
            const std::uint8_t* bottom = frame.pixels + (row * 8 + 5) * 320;
            for (int col = 0; col < kAreaColumns; ++col)
                out.cells[row][col] = makeCell(kUpperHalf, palette[top[col * 4 + 1]], palette[bottom[col * 4 + 1]], cp437());
        }
        return;
    }
    std::uint32_t palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = dacColor(frame, depth, frame.attributePalette[i] & 0x3F);
    for (int row = 0; row < kAreaRows; ++row) {
        for (int col = 0; col < kAreaColumns; ++col) {
            const std::uint8_t* cell = frame.text + (row * kAreaColumns + col) * 2;
            std::uint8_t ch = cell[0], attr = cell[1];
            int bg = frame.blinkEnabled ? (attr >> 4) & 7 : attr >> 4;
            if (frame.blinkEnabled && (attr & 0x80) && !frame.blinkOn) ch = 0x20;
            out.cells[row][col] = makeCell(ch, palette[attr & 15], palette[bg], page);
        }
    }
}

Renderer::Renderer(Capabilities caps) : caps_(std::move(caps)) {}

void Renderer::setTerminalSize(int columns, int rows) {
    columns_ = std::max(columns, 1);
    rows_ = std::max(rows, 1);
    // Centres the area: on 100 x 30 it starts at column 10, row 2. The origin may move, which is
    // why everything is drawn again.
    originColumn_ = std::max(0, (columns_ - kAreaColumns) / 2);
    originRow_ = std::max(0, (rows_ - kAreaRows) / 2);
    needClear_ = true;
}

void Renderer::moveTo(int row, int column, std::string& out) {
    // Consecutive cells need no positioning, as emitCell advances the tracked position. An unknown
    // position of -1 never matches a real cell, so the sequence is then written.
    if (row == cursorRow_ && column == cursorColumn_) return;
    out += "\x1b[";
    appendNumber(out, static_cast<unsigned>(originRow_ + row + 1));
    out.push_back(';');
    appendNumber(out, static_cast<unsigned>(originColumn_ + column + 1));
    out.push_back('H');
    cursorRow_ = row;
    cursorColumn_ = column;
}

void Renderer::emitCell(const Cell& shownCell, std::string& out) {
    // In ASCII a full block is a blank in its colour; everything else takes the table's character.
    const bool block = caps_.asciiGlyphs && isFullBlock(static_cast<std::uint8_t>(shownCell.glyph), framePage_ ? *framePage_ : cp437());
    const Cell cell = block ? Cell{0x20, kAnyColor, shownCell.fg} : shownCell;
    bool setFg = cell.fg != kAnyColor && cell.fg != penFg_;
    bool setBg = cell.bg != kAnyColor && cell.bg != penBg_;
    if (setFg || setBg) {
        out += "\x1b[";
        if (setFg) appendColor(out, cell.fg, false);
        if (setFg && setBg) out.push_back(';');
        if (setBg) appendColor(out, cell.bg, true);
        out.push_back('m');
        if (setFg) penFg_ = cell.fg;
        if (setBg) penBg_ = cell.bg;
    }
    if (framePage_) {
        const std::uint8_t byte = static_cast<std::uint8_t>(cell.glyph);
        if (caps_.asciiGlyphs) out.push_back(framePage_->ascii[byte]);
        else appendUtf8(out, framePage_->unicode[byte]);
    } else if (caps_.asciiGlyphs) {
        out.push_back(kCp437Ascii[cell.glyph & 0xFF]);
    } else {
        out += cp437Utf8(static_cast<std::uint8_t>(cell.glyph));
    }
    // Automatic margins are off: the cursor stays in the last column.
    if (originColumn_ + cursorColumn_ + 1 < columns_) ++cursorColumn_;
    else cursorColumn_ = -1;
}

// A positive rowsUp moves the picture up. On success shown_ matches the scrolled screen and the
// caller's comparison repairs the rest; on false nothing has been written.
bool Renderer::tryScroll(int rowsUp, const CellGrid& target, std::string& out) {
    // A shift by the whole height or more would leave no row to reuse.
    if (caps_.changeScrollRegion.empty() || rowsUp == 0 || std::abs(rowsUp) >= kAreaRows) return false;
    // Worth it only when the moved rows match the new frame better than the rows in place.
    int inPlace = 0, moved = 0;
    for (int row = 0; row < kAreaRows; ++row) {
        int from = row + rowsUp;
        for (int col = 0; col < kAreaColumns; ++col) {
            if (shown_.cells[row][col] == target.cells[row][col]) ++inPlace;
            if (from >= 0 && from < kAreaRows && shown_.cells[from][col] == target.cells[row][col]) ++moved;
        }
    }
    // The gain must exceed one full row of cells to pay for the sequences and the redrawing.
    if (moved <= inPlace + kAreaColumns) return false;

    // Lines scrolled in are erased with the current background: reset it first.
    out += caps_.resetAttributes;
    penFg_ = penBg_ = kAnyColor;
    out += formatCapability(caps_.changeScrollRegion, originRow_, originRow_ + kAreaRows - 1);
    // The region change homes the cursor; indn/rin scroll from anywhere in the region.
    out += formatCapability(rowsUp > 0 ? caps_.scrollForward : caps_.scrollReverse, std::abs(rowsUp));
    // Gives the whole screen back as the region, so that later output is not confined to the area.
    out += formatCapability(caps_.changeScrollRegion, 0, rows_ - 1);
    cursorRow_ = cursorColumn_ = -1;

    // The copy is needed because a downward scroll would otherwise read rows that have already
    // been overwritten.
    CellGrid before = shown_;
    for (int row = 0; row < kAreaRows; ++row) {
        int from = row + rowsUp;
        // Rows scrolled in become unknown cells. Composed glyphs fit in a byte and never equal
        // 0x100, so these rows are always redrawn.
        for (int col = 0; col < kAreaColumns; ++col)
            shown_.cells[row][col] = (from >= 0 && from < kAreaRows) ? before.cells[from][col] : Cell{};
    }
    // Margins beside a narrower area scroll along and stay blank.
    ++stats_.scrolls;
    return true;
}

void Renderer::renderFrame(const Frame& frame, std::string& out) {
    if (!fits()) return;
    std::size_t start = out.size();
    if (caps_.synchronizedUpdate) out += "\x1b[?2026h";
    std::size_t bodyStart = out.size();

    // Graphics frames are drawn in half blocks of 437; text in the code page of the view's font.
    framePage_ = frame.mode == 0x13 ? nullptr : codePage_;
    composeFrame(frame, caps_.depth, target_, framePage_ ? *framePage_ : cp437());
    bool text = frame.mode != 0x13;
    if (needClear_) {
        out += caps_.resetAttributes;
        out += caps_.clearScreen;
        penFg_ = penBg_ = kAnyColor;
        cursorRow_ = cursorColumn_ = -1;
        for (auto& row : shown_.cells)
            for (Cell& c : row) c = Cell{};
        shownTextValid_ = false;
        needClear_ = false;
    } else if (fullRedraw_) {
        for (auto& row : shown_.cells)
            for (Cell& c : row) c = Cell{};
    } else if (text && shownTextValid_ && frame.startAddress != shownStart_) {
        // Whole rows of the logical line apart (16-bit on the period card, whose counter wraps).
        const int line = frame.lineCells ? frame.lineCells : kAreaColumns;
        const int delta = frame.startAddress > 0xFFFF || shownStart_ > 0xFFFF
                              ? static_cast<int>(static_cast<std::int32_t>(frame.startAddress - shownStart_))
                              : static_cast<std::int16_t>(static_cast<std::uint16_t>(frame.startAddress - shownStart_));
        if (delta % line == 0) tryScroll(delta / line, target_, out);
    }

    for (int row = 0; row < kAreaRows; ++row) {
        const Cell* want = target_.cells[row];
        Cell* have = shown_.cells[row];
        int col = 0;
        while (col < kAreaColumns) {
            if (want[col] == have[col]) {
                ++col;
                continue;
            }
            // A run of changes; gaps of up to three unchanged cells are cheaper to rewrite than
            // to jump over.
            int last = col;
            for (int j = col + 1; j < kAreaColumns && j - last <= 3; ++j)
                if (!(want[j] == have[j])) last = j;
            moveTo(row, col, out);
            for (int j = col; j <= last; ++j) {
                emitCell(want[j], out);
                have[j] = want[j];
            }
            col = last + 1;
        }
    }
    shownTextValid_ = text;
    shownStart_ = frame.startAddress;

    // The hardware cursor becomes the terminal's cursor (its blink is the terminal's own).
    bool cursorOn = text && frame.cursorVisible && frame.cursorRow < kAreaRows && frame.cursorColumn < kAreaColumns;
    bool wrote = out.size() != bodyStart;
    if (cursorOn && (wrote || cursorShown_ != 1 || cursorRow_ != frame.cursorRow || cursorColumn_ != frame.cursorColumn))
        moveTo(frame.cursorRow, frame.cursorColumn, out);
    if (cursorOn && cursorShown_ != 1) out += caps_.cursorVisible;
    if (!cursorOn && cursorShown_ != 0) out += caps_.cursorInvisible;
    cursorShown_ = cursorOn ? 1 : 0;

    if (out.size() == bodyStart) {
        out.resize(start);
        return;
    }
    if (caps_.synchronizedUpdate) out += "\x1b[?2026l";
    ++stats_.frames;
    stats_.bytes += out.size() - start;
}

namespace {

// Text broken into lines of at most width characters, at spaces where it can be.
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        // Steps over the space; after the last word it passes the end and stops the loop.
        i = end + 1;
        while (word.size() > width) {  // longer than a line: split it
            if (!line.empty()) lines.push_back(line), line.clear();
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        // The extra 1 is the space that would join the word to the line.
        if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(line), line.clear();
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

void Renderer::renderTooSmall(std::string& out, bool ending) {
    std::string size;
    appendNumber(size, static_cast<unsigned>(columns_));
    size += " x ";
    appendNumber(size, static_cast<unsigned>(rows_));
    // The whole notice, wrapped to the terminal's width; a shorter one when it has too few rows.
    const std::size_t width = static_cast<std::size_t>(columns_);
    const std::string what = ending ? "the run is ending (Ctrl-C ends it at once)" : "make it larger, or press Esc to quit";
    std::vector<std::string> lines =
        wrapped("ansilink needs a terminal of at least 80 x 25 (this one is " + size + "): " + what, width);
    // Falls back to shorter texts in turn; if even the shortest is too tall, the loop below cuts
    // it off at the last row.
    if (lines.size() > static_cast<std::size_t>(rows_))
        lines = wrapped("ansilink needs 80 x 25, not " + size + (ending ? "; ending" : "; Esc quits"), width);
    if (lines.size() > static_cast<std::size_t>(rows_)) lines = wrapped(ending ? "80 x 25; ending" : "80 x 25; Esc quits", width);
    out += caps_.resetAttributes;
    out += caps_.clearScreen;
    for (std::size_t row = 0; row < lines.size() && row < static_cast<std::size_t>(rows_); ++row) {
        // Positions count from the terminal's top left corner, not from the area's origin that
        // moveTo adds.
        out += "\x1b[";
        appendNumber(out, static_cast<unsigned>(row + 1));
        out += ";1H";
        out += lines[row];
    }
    out += caps_.cursorInvisible;
    penFg_ = penBg_ = kAnyColor;
    cursorRow_ = cursorColumn_ = -1;
    cursorShown_ = 0;
    // The notice has replaced the picture, so the next frame that fits clears the screen and draws
    // every cell.
    needClear_ = true;
}

}  // namespace ansilink::terminal
