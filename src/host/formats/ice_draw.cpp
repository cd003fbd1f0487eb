// iCE Draw (.IDF): a 12-byte header (4 bytes "\x04" "1.4" or "1.3", then the window's corners x1,
// y1, x2, y2 as 16-bit numbers), the cells of the window x1..x2 wide, run-length coded, and at the
// file's end an 8x16 font of 256 glyphs and a palette of 16 colours in 6-bit levels. A cell is a
// character and an attribute; the pair 1, 0 starts a run: a 16-bit count, then the cell repeated.
// iCE Draw drew with 16 background colours: iCE.
#include "host/formats/reading.h"

namespace ansilink::formats::detail {

namespace {
constexpr std::size_t kHeader = 12, kFont = 256 * 16, kPalette = 48;
}  // namespace

std::string readIceDraw(Bytes content, const ReadContext&, Picture& out) {
    out.iceColours = true;
    out.letterSpacing = 8;
    if (content.size() < kHeader) return cutShort("iCE Draw IDF", "header", content.size(), kHeader);
    const std::uint8_t* header = content.data();
    const unsigned x1 = little16(header + 4), x2 = little16(header + 8);
    if (x2 < x1 || x2 - x1 + 1 > static_cast<unsigned>(kMaxColumns))
        return "iCE Draw IDF: a window from column " + std::to_string(x1) + " to " + std::to_string(x2) +
               " (1 to " + std::to_string(kMaxColumns) + " columns are read)";
    out.width = static_cast<int>(x2 - x1 + 1);
    if (content.size() < kHeader + kFont + kPalette)
        return cutShort("iCE Draw IDF", "font and palette", content.size() - kHeader, kFont + kPalette);
    const std::size_t dataEnd = content.size() - kFont - kPalette;
    out.font = fontFrom(content.data() + dataEnd, 16, 256, "iCE Draw font");
    out.palette = paletteFrom6Bit(content.data() + dataEnd + kFont, kPaletteInOrder);

    Cursor in{content.first(dataEnd)};
    in.at = kHeader;
    CellWriter cells(out);
    while (const std::uint8_t* cell = in.take(2)) {
        std::size_t count = 1;
        if (cell[0] == 1 && cell[1] == 0) {
            const std::uint8_t* run = in.take(4);
            if (run == nullptr) return "iCE Draw IDF: the data ends inside a run";
            count = little16(run);
            cell = run + 2;
        }
        for (std::size_t i = 0; i < count; ++i)
            if (!cells.put(cell[0], cell[1])) return {};
    }
    return {};
}

}  // namespace ansilink::formats::detail
