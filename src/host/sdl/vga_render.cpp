/*
 * Draws a machine Frame as pixels, in text modes or mode 0x13. renderFrame picks the path:
 * graphics pixels go straight through the DAC, while text is described by a TextScreen and drawn
 * by drawText one scan line at a time. drawText knows nothing of the DAC and takes its 16 colours
 * from the caller, so it can also write plain colour numbers.
 */
#include "host/sdl/vga_render.h"

#include <algorithm>

namespace ansilink::vga {

std::uint32_t dacColour(const std::uint8_t entry[3]) {
    return 0xFF000000u | (std::uint32_t(dacTo8(entry[0] & 0x3F)) << 16) |
           (std::uint32_t(dacTo8(entry[1] & 0x3F)) << 8) | dacTo8(entry[2] & 0x3F);
}

void textColours(const Frame& frame, std::uint32_t out[16]) {
    // Two lookups: the attribute's colour number selects a palette entry, and that entry selects
    // one of the first 64 DAC colours.
    for (int i = 0; i < 16; ++i) out[i] = dacColour(frame.dac[frame.attributePalette[i] & 0x3F]);
}

template <class Pixel>
void drawText(const TextScreen& screen, const std::uint8_t* font, int cellWidth, const Pixel colours[16],
              Pixel* out, std::ptrdiff_t stride) {
    const bool nine = cellWidth == 9;
    // The cursor's end line may lie below the cell, so it is cut to the last line. A start line
    // after the end draws no cursor.
    const int cursorEnd = std::min(screen.cursorEnd, kCellHeight - 1);
    for (int y = 0; y < screen.lineCount; ++y) {
        const int source = screen.firstLine + y;
        const int row = source / kCellHeight;
        const int line = source % kCellHeight;
        Pixel* dst = out + y * stride;
        // Lines past the last row are filled with colour 0, so cells is not read beyond its rows.
        if (row >= screen.rowCount) {
            std::fill(dst, dst + kTextColumns * cellWidth, colours[0]);
            continue;
        }
        const std::uint8_t* cell = screen.cells + row * kTextColumns * 2;
        const bool cursorLine = screen.cursorShown && row == screen.cursorRow && line >= screen.cursorStart &&
                                line <= cursorEnd;
        for (int column = 0; column < kTextColumns; ++column, cell += 2, dst += cellWidth) {
            const std::uint8_t character = cell[0];
            const std::uint8_t attribute = cell[1];
            const Pixel fg = colours[attribute & 0x0F];
            Pixel bg;
            unsigned bits = font[character * kCellHeight + line];
            // Bit 7 is either blink or a bright background. Attribute 0x9E is colour 14 on 1,
            // blinking, when blink is enabled, and 14 on a steady 9 when it is not.
            if (screen.blinkEnabled) {
                bg = colours[(attribute >> 4) & 0x07];
                if ((attribute & 0x80) && !screen.blinkOn) bits = 0;
            } else {
                bg = colours[attribute >> 4];
            }
            // The ninth dot: bit 0 repeated for the line-graphics characters, blank otherwise.
            bits <<= 1;
            // After the shift the glyph's last dot is in bit 1, so it is copied down to bit 0:
            // 0xFF becomes 0x1FE, then 0x1FF.
            if (nine && character >= 0xC0 && character <= 0xDF) bits |= (bits >> 1) & 1;
            // Comes after the blink test, so the cursor stays visible on a character that is
            // blinked off.
            if (cursorLine && column == screen.cursorColumn) bits = 0x1FF;
            for (int i = 0; i < 8; ++i) dst[i] = (bits & (0x100u >> i)) ? fg : bg;
            if (nine) dst[8] = (bits & 1) ? fg : bg;
        }
    }
}

// The template's body is in this source file, so the pixel types used elsewhere have to be
// instantiated here.
template void drawText<std::uint32_t>(const TextScreen&, const std::uint8_t*, int, const std::uint32_t[16],
                                      std::uint32_t*, std::ptrdiff_t);
template void drawText<std::uint8_t>(const TextScreen&, const std::uint8_t*, int, const std::uint8_t[16],
                                     std::uint8_t*, std::ptrdiff_t);

// The result points into frame.text rather than copying it, so the frame must outlive it.
TextScreen textScreenOf(const Frame& frame) {
    TextScreen s;
    s.cells = frame.text;
    s.rowCount = kFrameTextRows;
    s.firstLine = frame.presetRowScan & 0x0F;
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

void renderFrame(const Frame& frame, const std::uint8_t* font, int cellWidth, Image& out) {
    if (frame.mode == 0x13) {
        out.width = kGraphicsWidth;
        out.height = kGraphicsHeight;
        out.pixels.resize(std::size_t(out.width) * out.height);
        std::uint32_t palette[256];
        // Converting the 256 DAC entries once leaves a single table lookup for each pixel.
        for (int i = 0; i < 256; ++i) palette[i] = dacColour(frame.dac[i]);
        for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = palette[frame.pixels[i]];
        return;
    }
    out.width = kTextColumns * cellWidth;
    out.height = kTextLines;
    out.pixels.resize(std::size_t(out.width) * out.height);
    std::uint32_t colours[16];
    textColours(frame, colours);
    drawText(textScreenOf(frame), font, cellWidth, colours, out.pixels.data(), out.width);
}

}  // namespace ansilink::vga
