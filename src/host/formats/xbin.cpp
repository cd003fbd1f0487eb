// XBin (.XB): an 11-byte header ("XBIN", 26, width, height, font height, flags), then as the
// flags say a palette of 16 colours in 6-bit levels, a font of 256 or 512 glyphs of the header's
// height, and the cells, plain or run-length compressed. Flags: bit 0 palette, 1 font,
// 2 compressed, 3 non-blink (attribute bit 7 is a bright background), 4 512 characters (attribute
// bit 3 then selects the font's second half, as the VGA's character map select does).
//
// Compressed cells come in runs: a byte whose top two bits give the kind and whose low six bits
// the length less one; 00: that many character, attribute pairs; 01: one character, then an
// attribute for each cell; 10: one attribute, then a character for each cell; 11: one character
// and one attribute for all. Runs may go on from one row into the next.
#include "host/formats/reading.h"

namespace ansilink::formats::detail {

namespace {

constexpr std::size_t kHeader = 11;

// Decodes cells until `total` are written; false when the data ends first.
bool decodeRuns(Cursor& in, CellWriter& cells, std::size_t total) {
    while (cells.next() < total) {
        const std::uint8_t* run = in.take(1);
        if (run == nullptr) return false;
        const int kind = run[0] >> 6;
        std::size_t count = (run[0] & 0x3F) + 1u;
        if (count > total - cells.next()) count = total - cells.next();
        const std::uint8_t* shared = nullptr;
        if (kind == 1 || kind == 2) shared = in.take(1);
        if (kind == 3) shared = in.take(2);
        if (kind != 0 && shared == nullptr) return false;
        if (kind == 0 && in.left() >= count * 2) {
            if (!cells.putPairs(in.take(count * 2), count)) return true;  // the row bound
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* own = kind == 3 ? shared : in.take(kind == 0 ? 2 : 1);
            if (own == nullptr) return false;
            bool stored = true;
            switch (kind) {
                case 0: stored = cells.put(own[0], own[1]); break;
                case 1: stored = cells.put(shared[0], own[0]); break;
                case 2: stored = cells.put(own[0], shared[0]); break;
                default: stored = cells.put(shared[0], shared[1]); break;
            }
            if (!stored) return true;  // the row bound: the rest is not read
        }
    }
    return true;
}

}  // namespace

std::string readXBin(Bytes content, const ReadContext&, Picture& out) {
    Cursor in{content};
    const std::uint8_t* header = in.take(kHeader);
    if (header == nullptr) return cutShort("XBin", "header", content.size(), kHeader);
    const unsigned width = little16(header + 5), height = little16(header + 7);
    unsigned fontHeight = header[9];
    const std::uint8_t flags = header[10];
    const bool hasPalette = flags & 1, hasFont = flags & 2, compressed = flags & 4, nonBlink = flags & 8;
    const bool twoMaps = hasFont && (flags & 16);
    if (width == 0 || width > static_cast<unsigned>(kMaxColumns))
        return "XBin: a width of " + std::to_string(width) + " columns (1 to " + std::to_string(kMaxColumns) + " are read)";
    if (fontHeight == 0 && !hasFont) fontHeight = 16;
    if (fontHeight < 1 || fontHeight > 32)
        return "XBin: a font height of " + std::to_string(fontHeight) + " (1 to 32 are read)";
    out.width = static_cast<int>(width);
    out.iceColours = nonBlink;
    out.letterSpacing = 8;
    out.height = 0;

    if (hasPalette) {
        const std::uint8_t* palette = in.take(48);
        if (palette == nullptr) return cutShort("XBin", "palette", in.left(), 48);
        out.palette = paletteFrom6Bit(palette, kPaletteInOrder);
    }
    if (hasFont) {
        const int count = twoMaps ? 512 : 256;
        const std::size_t bytes = std::size_t(fontHeight) * count;
        const std::uint8_t* glyphs = in.take(bytes);
        if (glyphs == nullptr) return cutShort("XBin", "font", in.left(), bytes);
        out.font = fontFrom(glyphs, static_cast<int>(fontHeight), count, "XBin font");
    }

    CellWriter cells(out);
    const std::size_t total = std::size_t(width) * height;
    // A compressed header's claim is backed by at most 64 cells a byte of data.
    cells.expect(std::min(total, compressed ? in.left() * 64 : in.left() / 2));
    bool whole = true;
    if (compressed) {
        whole = decodeRuns(in, cells, total);
    } else {
        // Whole rows at once while the data holds them; the last cells one by one.
        while (cells.next() < total && in.left() >= 2 * std::size_t(width)) {
            const std::size_t count = std::min<std::size_t>(width, total - cells.next());
            if (!cells.putPairs(in.take(2 * count), count)) break;
        }
        while (cells.next() < total) {
            const std::uint8_t* cell = in.take(2);
            if (cell == nullptr) {
                whole = false;
                break;
            }
            if (!cells.put(cell[0], cell[1])) break;
        }
    }
    if (!whole)
        return "XBin: the data ends after " + std::to_string(cells.next()) + " of " + std::to_string(total) + " cells";
    return {};
}

}  // namespace ansilink::formats::detail
