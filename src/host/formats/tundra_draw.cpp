// TundraDraw (.TND): byte 24 and "TUNDRA24", then a stream of characters, 80 columns a row unless
// SAUCE gives the width, with commands among them: 1 moves to a place (row, then column, each a
// big-endian 32-bit number from 0); 2, 4 and 6 are followed by a character and then a 24-bit
// foreground (2), background (4) or both (6, foreground first), each as 4 bytes (a byte that is
// not read, then red, green and blue), which the character and the cells after it take. Every
// cell keeps its exact colours; its attribute holds the nearest of the 16 text colours, for the
// exports and screens that have only those.
#include "host/formats/reading.h"

namespace ansilink::formats::detail {

namespace {
constexpr std::size_t kHeader = 9;
constexpr std::uint8_t kPlace = 1, kForeground = 2, kBackground = 4;
}  // namespace

std::string readTundraDraw(Bytes content, const ReadContext& context, Picture& out) {
    out.width = characterWidth(context.sauce, 80);
    out.iceColours = true;
    out.letterSpacing = 8;
    if (content.size() < kHeader) return cutShort("TundraDraw", "header", content.size(), kHeader);
    CellWriter cells(out);
    std::uint32_t foreground = Picture::kNoColour, background = Picture::kNoColour;
    std::uint8_t attribute = 0x07;
    const std::size_t width = cells.width();
    Cursor in{content};
    in.at = kHeader;
    bool colours = false;
    while (const std::uint8_t* next = in.take(1)) {
        std::uint8_t character = next[0];
        if (character == kPlace) {
            const std::uint8_t* place = in.take(8);
            if (place == nullptr) return "TundraDraw: the data ends inside a move";
            const std::uint32_t row = big32(place), column = big32(place + 4);
            if (row >= static_cast<std::uint32_t>(kMaxRows) || column >= width)
                return "TundraDraw: a move to row " + std::to_string(row) + ", column " + std::to_string(column) +
                       ", outside the picture";
            cells.moveTo(std::size_t(row) * width + column);
            continue;
        }
        if (character >= 2 && character <= 6) {
            const std::uint8_t command = character;
            const std::uint8_t* rest = in.take(1 + ((command & kForeground) ? 4 : 0) + ((command & kBackground) ? 4 : 0));
            if (rest == nullptr) return "TundraDraw: the data ends inside a colour";
            character = rest[0];
            const std::uint8_t* rgb = rest + 1;
            if (command & kForeground) {
                foreground = std::uint32_t{rgb[1]} << 16 | std::uint32_t{rgb[2]} << 8 | rgb[3];
                rgb += 4;
            }
            if (command & kBackground) background = std::uint32_t{rgb[1]} << 16 | std::uint32_t{rgb[2]} << 8 | rgb[3];
            attribute = static_cast<std::uint8_t>(
                (background == Picture::kNoColour ? 0 : nearestTextColour(background) << 4) |
                (foreground == Picture::kNoColour ? 7 : nearestTextColour(foreground)));
            colours = true;
        }
        const std::size_t at = cells.next();
        if (!cells.put(character, attribute)) break;
        if (colours) {
            // From the first colour on every cell has its own; the rows added later get theirs
            // as they are reached.
            if (out.foreground.size() < out.cells.size() / 2) {
                out.foreground.resize(out.cells.size() / 2, Picture::kNoColour);
                out.background.resize(out.cells.size() / 2, Picture::kNoColour);
            }
            out.foreground[at] = foreground;
            out.background[at] = background;
        }
    }
    return {};
}

}  // namespace ansilink::formats::detail
