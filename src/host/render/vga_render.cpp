/*
 * Turns a Frame into 32-bit pixels. renderFrame branches on the mode: 0x13 maps each pixel byte
 * through a palette built from the DAC, and anything else is drawn as text, with textColours
 * resolving the sixteen colours, textScreenOf describing the screen and drawText painting it cell
 * by cell. drawText also works on one-byte pixels, which receive the caller's colour numbers
 * instead of ARGB. Between calls only its dot masks survive, one table per pixel type.
 */
#include "host/render/vga_render.h"

#include <algorithm>
#include <cstring>

namespace ansilink::vga {

std::uint32_t dacColour(const std::uint8_t entry[3]) {
    // Masking to six bits keeps each level within 0..63 before dacTo8 expands it.
    return 0xFF000000u | (std::uint32_t(dacTo8(entry[0] & 0x3F)) << 16) |
           (std::uint32_t(dacTo8(entry[1] & 0x3F)) << 8) | dacTo8(entry[2] & 0x3F);
}

void textColours(const Frame& frame, std::uint32_t out[16]) {
    for (int i = 0; i < 16; ++i) out[i] = dacColour(frame.dac[frame.attributePalette[i] & 0x3F]);
}

namespace {

// For each glyph byte, eight all-ones or all-zero masks, one per dot: a dot is then
// bg ^ ((fg ^ bg) & mask), which the compiler turns into a few vector operations per cell line.
template <class Pixel>
struct DotMasks {
    Pixel masks[256][8];
    DotMasks() {
        // Bit 7 is the leftmost dot: for b = 0x81, masks 0 and 7 are all ones and the six between
        // are zero.
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i) masks[b][i] = (b & (0x80 >> i)) ? static_cast<Pixel>(~Pixel(0)) : Pixel(0);
    }
};

}  // namespace

template <class Pixel>
void drawText(const TextScreen& screen, const Glyphs& glyphs, int cellWidth, const Pixel colours[16], Pixel* out,
              std::ptrdiff_t stride) {
    static const DotMasks<Pixel> kMasks;
    // Eight dots are stored per cell line and a ninth only here, so cellWidth has to be 8 or 9.
    const bool nine = cellWidth == 9;
    const int cellHeight = screen.cellHeight;
    // An end line past the cell is cut to its last scanline (31 becomes 15 in a 16-line cell); a
    // start line below the end leaves no cursor.
    const int cursorEnd = std::min(screen.cursorEnd, cellHeight - 1);
    const int width = screen.columns * cellWidth;
    const bool secondSet = glyphs.count == 512;
    const int glyphLines = std::min(cellHeight, glyphs.stride);
    // One text row at a time: the scanlines y0..y1 of the output show lines first..first+n-1 of it.
    int y = 0;
    while (y < screen.lineCount) {
        const int source = screen.firstLine + y;
        const int row = source / cellHeight;
        const int first = source % cellHeight;
        const int n = std::min(cellHeight - first, screen.lineCount - y);
        Pixel* base = out + y * stride;
        // Advanced before the row check, because the continue below would otherwise repeat the
        // same band forever.
        y += n;
        // Rows beyond the supplied cells are filled with colour 0 and cells is not read for them.
        if (row >= screen.rowCount) {
            for (int l = 0; l < n; ++l) std::fill(base + l * stride, base + l * stride + width, colours[0]);
            continue;
        }
        const std::uint8_t* cell = screen.cells + std::size_t(row) * screen.columns * 2;
        for (int column = 0; column < screen.columns; ++column, cell += 2) {
            const std::uint8_t character = cell[0];
            const std::uint8_t attribute = cell[1];
            Pixel fg = colours[attribute & 0x0F];
            Pixel bg;
            bool hidden = false;
            if (screen.blinkEnabled) {
                bg = colours[(attribute >> 4) & 0x07];
                // Hiding only blanks the glyph bits, so the background and a cursor on this cell
                // are still drawn.
                hidden = (attribute & 0x80) && !screen.blinkOn;
            } else {
                bg = colours[attribute >> 4];
            }
            if constexpr (sizeof(Pixel) == 4) {
                // A non-null foreground means background is read too, so both arrays must be
                // supplied together.
                if (screen.foreground) {
                    const std::size_t at = std::size_t(row) * screen.columns + column;
                    if (screen.foreground[at] != kNoColour) fg = static_cast<Pixel>(0xFF000000u | screen.foreground[at]);
                    if (screen.background[at] != kNoColour) bg = static_cast<Pixel>(0xFF000000u | screen.background[at]);
                }
            }
            // The ninth dot repeats the eighth for the line-graphics characters, blank otherwise.
            const bool lineGraphics = nine && character >= 0xC0 && character <= 0xDF;
            const bool cursorCell = screen.cursorShown && row == screen.cursorRow && column == screen.cursorColumn;
            // The same bit still counts in the foreground colour above: character 0x41 with bit 3
            // set takes glyph 321 and a colour from 8..15.
            const int index = secondSet && (attribute & 0x08) ? 256 + character : character;
            const std::uint8_t* glyph = glyphs.bitmaps + std::size_t(index) * glyphs.stride;
            const Pixel diff = static_cast<Pixel>(fg ^ bg);
            Pixel* dst = base + column * cellWidth;
            for (int l = 0; l < n; ++l, dst += stride) {
                const int line = first + l;
                // The line test comes before glyph[line], so no byte past this glyph's stride is
                // read.
                unsigned bits = hidden || line >= glyphLines ? 0u : glyph[line];
                bool ninth = lineGraphics && (bits & 1);
                if (cursorCell && line >= screen.cursorStart && line <= cursorEnd) {
                    bits = 0xFF;  // the cursor covers all nine dots
                    ninth = true;
                }
                const Pixel* mask = kMasks.masks[bits];
                if constexpr (sizeof(Pixel) == 1) {
                    // Eight colour numbers as one 64-bit word.
                    std::uint64_t m;
                    std::memcpy(&m, mask, 8);
                    // The multiplication copies the byte into all eight positions: bg 7 becomes
                    // 0x0707070707070707.
                    const std::uint64_t v = (bg * 0x0101010101010101ull) ^ ((diff * 0x0101010101010101ull) & m);
                    std::memcpy(dst, &v, 8);
                } else {
                    Pixel dots[8];  // a local row keeps the stores free of aliasing with the tables
                    for (int i = 0; i < 8; ++i) dots[i] = static_cast<Pixel>(bg ^ (diff & mask[i]));
                    std::memcpy(dst, dots, sizeof dots);
                }
                if (nine) dst[8] = ninth ? fg : bg;
            }
        }
    }
}

// The template's body is in this source file, so other files can link only against the pixel types
// instantiated here.
template void drawText<std::uint32_t>(const TextScreen&, const Glyphs&, int, const std::uint32_t[16], std::uint32_t*,
                                      std::ptrdiff_t);
template void drawText<std::uint8_t>(const TextScreen&, const Glyphs&, int, const std::uint8_t[16], std::uint8_t*,
                                     std::ptrdiff_t);

TextScreen textScreenOf(const Frame& frame) {
    TextScreen s;
    s.cells = frame.text;
    s.rowCount = frame.textRows;
    s.cellHeight = frame.cellHeight;
    // The remainder keeps the shift inside the first row (18 with 16-line cells gives 2);
    // cellHeight must not be zero.
    s.firstLine = frame.presetRowScan % frame.cellHeight;
    s.lineCount = kTextLines;
    s.blinkEnabled = frame.blinkEnabled;
    s.blinkOn = frame.blinkOn;
    s.cursorShown = frame.cursorVisible && frame.cursorBlinkOn;
    s.cursorRow = frame.cursorRow;
    s.cursorColumn = frame.cursorColumn;
    s.cursorStart = frame.cursorStartLine & 0x1F;
    s.cursorEnd = frame.cursorEndLine & 0x1F;
    return s;
}

void renderFrame(const Frame& frame, int cellWidth, Image& out) {
    if (frame.mode == 0x13) {
        out.width = kGraphicsWidth;
        out.height = kGraphicsHeight;
        out.pixels.resize(std::size_t(out.width) * out.height);
        std::uint32_t palette[256];
        // Converting the 256 entries first leaves one table look-up for each of the 64,000 pixels.
        for (int i = 0; i < 256; ++i) palette[i] = dacColour(frame.dac[i]);
        for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = palette[frame.pixels[i]];
        return;
    }
    out.width = kTextColumns * cellWidth;
    out.height = kTextLines;
    out.pixels.resize(std::size_t(out.width) * out.height);
    std::uint32_t colours[16];
    textColours(frame, colours);
    drawText(textScreenOf(frame), glyphsOf(frame.font), cellWidth, colours, out.pixels.data(), out.width);
}

}  // namespace ansilink::vga
