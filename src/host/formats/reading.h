// What the format readers share: a cursor that never reads past its bytes, the cells of a picture
// grown row by row as they are decoded (so a header's claim costs nothing until data backs it),
// palettes and fonts as the files store them, and the nearest of the 16 text colours.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/formats/formats.h"

namespace ansilink::formats::detail {

struct ReadContext {
    const std::uint8_t* sauce = nullptr;  // the file's SAUCE record, or null
    ReadOptions options;
};

// Each reader reads `content` (the file without its SAUCE record and comments) into `out`, whose
// sauce is already set; it returns the reason when the file is damaged, else an empty string.
using ReadFunction = std::string (*)(Bytes content, const ReadContext& context, Picture& out);
std::string readBinaryText(Bytes content, const ReadContext& context, Picture& out);
std::string readXBin(Bytes content, const ReadContext& context, Picture& out);
std::string readArtWorx(Bytes content, const ReadContext& context, Picture& out);
std::string readIceDraw(Bytes content, const ReadContext& context, Picture& out);
std::string readTundraDraw(Bytes content, const ReadContext& context, Picture& out);
std::string readPcBoard(Bytes content, const ReadContext& context, Picture& out);

inline unsigned little16(const std::uint8_t* p) { return p[0] | (p[1] << 8u); }
inline std::uint32_t big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Front to back over bytes; every read says whether the bytes were there.
struct Cursor {
    Bytes bytes;
    std::size_t at = 0;
    std::size_t left() const { return bytes.size() - at; }
    bool done() const { return at >= bytes.size(); }
    // The next n bytes, or null (and nothing taken) when fewer are left.
    const std::uint8_t* take(std::size_t n) {
        if (left() < n) return nullptr;
        const std::uint8_t* p = bytes.data() + at;
        at += n;
        return p;
    }
};

// The cells of `picture` (its width set first), written in reading order or at a place; rows are
// added as they are reached, blank (character 0, attribute 0) until written, up to kMaxRows rows
// and kMaxCells cells.
class CellWriter {
public:
    explicit CellWriter(Picture& picture) : picture_(picture) { picture_.height = 0; picture_.cells.clear(); }
    // Room for the cells a header promises (within the bounds), so that rows are added in place.
    void expect(std::size_t cells) { picture_.cells.reserve(std::min(cells, kMaxCells) * 2); }
    // The next cell in reading order; false once kMaxRows rows are full.
    bool put(std::uint8_t character, std::uint8_t attribute) {
        if (next_ >= held_ && !reach(next_ / width())) return false;
        std::uint8_t* cell = picture_.cells.data() + next_ * 2;
        cell[0] = character;
        cell[1] = attribute;
        ++next_;
        return true;
    }
    // `count` cells of character, attribute pairs in reading order; false (nothing written) past
    // the bounds.
    bool putPairs(const std::uint8_t* pairs, std::size_t count) {
        if (count == 0) return true;
        if (next_ + count > held_ && !reach((next_ + count - 1) / width())) return false;
        std::memcpy(picture_.cells.data() + next_ * 2, pairs, count * 2);
        next_ += count;
        return true;
    }
    std::size_t next() const { return next_; }
    // No rows at all, the next cell the first.
    void clear() {
        picture_.height = 0;
        held_ = 0;
        picture_.cells.clear();
        picture_.foreground.clear();
        picture_.background.clear();
        next_ = 0;
    }
    void moveTo(std::size_t cell) { next_ = cell; }
    // Makes row `row` (from 0) exist; false beyond the bounds.
    bool reach(std::size_t row) {
        if (row >= static_cast<std::size_t>(kMaxRows) || (row + 1) * width() > kMaxCells) return false;
        if (row >= static_cast<std::size_t>(picture_.height)) {
            picture_.height = static_cast<int>(row + 1);
            held_ = static_cast<std::size_t>(picture_.height) * width();
            picture_.cells.resize(held_ * 2, 0);
            if (picture_.hasCellColours()) {
                picture_.foreground.resize(picture_.cells.size() / 2, Picture::kNoColour);
                picture_.background.resize(picture_.cells.size() / 2, Picture::kNoColour);
            }
        }
        return true;
    }
    std::size_t width() const { return static_cast<std::size_t>(picture_.width); }

private:
    Picture& picture_;
    std::size_t next_ = 0;
    std::size_t held_ = 0;  // cells in the rows so far
};

// A 6-bit level (0-63) as 8 bits, as the DAC shows it.
inline std::uint32_t level8(std::uint8_t v) {
    v &= 0x3F;
    return static_cast<std::uint32_t>((v << 2) | (v >> 4));
}
// 16 colours stored as red, green, blue triples of 6-bit levels, where colour c is triple index[c].
std::array<std::uint32_t, 16> paletteFrom6Bit(const std::uint8_t* triples, const std::uint8_t (&index)[16]);
extern const std::uint8_t kPaletteInOrder[16];  // 0, 1, ..., 15
// An 8-dot font of `count` glyphs of `height` scanlines, stored glyph after glyph.
Font fontFrom(const std::uint8_t* glyphs, int height, int count, const char* name);

// The attribute colour (0-15) nearest to 0xRRGGBB among the standard sixteen.
std::uint8_t nearestTextColour(std::uint32_t rgb);

// The SAUCE record's fields the readers use.
inline unsigned sauceDataType(const std::uint8_t* sauce) { return sauce[94]; }
inline unsigned sauceFileType(const std::uint8_t* sauce) { return sauce[95]; }
inline unsigned sauceWidth(const std::uint8_t* sauce) { return little16(sauce + 96); }
inline bool sauceIce(const std::uint8_t* sauce) { return sauce != nullptr && (sauce[105] & 1); }
// The width a character file's SAUCE gives (TInfo1 of data type 1), or `otherwise`.
int characterWidth(const std::uint8_t* sauce, int otherwise);

std::string cutShort(const char* format, const char* part, std::size_t have, std::size_t need);

}  // namespace ansilink::formats::detail
