// ArtWorx (.ADF): a version byte, a 64-entry EGA palette (6-bit levels) of which the 16 text
// colours take entries 0-5, 20, 7 and 56-63 (the EGA's own choice), an 8x16 font of 256 glyphs,
// then the cells, 80 columns, two bytes each. ArtWorx drew with 16 background colours: iCE.
#include "host/formats/reading.h"

namespace ansilink::formats::detail {

namespace {
constexpr std::uint8_t kEgaEntries[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
constexpr std::size_t kPalette = 64 * 3, kFont = 256 * 16;
}  // namespace

std::string readArtWorx(Bytes content, const ReadContext&, Picture& out) {
    Cursor in{content};
    out.width = 80;
    out.iceColours = true;
    out.letterSpacing = 8;
    if (in.take(1) == nullptr) return cutShort("ArtWorx ADF", "header", 0, 1);
    const std::uint8_t* palette = in.take(kPalette);
    if (palette == nullptr) return cutShort("ArtWorx ADF", "palette", in.left(), kPalette);
    out.palette = paletteFrom6Bit(palette, kEgaEntries);
    const std::uint8_t* glyphs = in.take(kFont);
    if (glyphs == nullptr) return cutShort("ArtWorx ADF", "font", in.left(), kFont);
    out.font = fontFrom(glyphs, 16, 256, "ArtWorx font");
    CellWriter cells(out);
    while (const std::uint8_t* cell = in.take(2))
        if (!cells.put(cell[0], cell[1])) break;
    return {};
}

}  // namespace ansilink::formats::detail
