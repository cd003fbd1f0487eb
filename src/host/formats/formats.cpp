// The registry of format readers, the detection of a file's format, and what the readers share.
#include "host/formats/formats.h"

#include <cstring>

#include "host/formats/reading.h"
#include "platform/palette.h"

namespace ansilink::formats {

namespace {

struct Entry {
    PictureFormat format;
    const char* name;
    const char* extension;
    detail::ReadFunction read;
};

// Extensions are lower case and without the dot, because detectFormat lowers the name's ending
// before it compares. ANSI has no entry, so entryFor gives null for it, and formatName and
// readPicture rely on that.
constexpr Entry kReaders[] = {
    {PictureFormat::BinaryText, "BinaryText", "bin", detail::readBinaryText},
    {PictureFormat::XBin, "XBin", "xb", detail::readXBin},
    {PictureFormat::ArtWorx, "ArtWorx ADF", "adf", detail::readArtWorx},
    {PictureFormat::IceDraw, "iCE Draw IDF", "idf", detail::readIceDraw},
    {PictureFormat::TundraDraw, "TundraDraw", "tnd", detail::readTundraDraw},
    {PictureFormat::PcBoard, "PCBoard", "pcb", detail::readPcBoard},
};

const Entry* entryFor(PictureFormat format) {
    for (const Entry& e : kReaders)
        if (e.format == format) return &e;
    return nullptr;
}

// The size is tested first, so memcmp never reads past a short file.
bool startsWith(Bytes bytes, const char* text, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

constexpr std::size_t kSauce = 128;

}  // namespace

PictureFormat detectFormat(Bytes head, const std::uint8_t* sauce, std::string_view name) {
    if (startsWith(head, "XBIN\x1A", 5)) return PictureFormat::XBin;
    if (startsWith(head, "\x18TUNDRA24", 9)) return PictureFormat::TundraDraw;
    // The literals are split because a hex escape takes every hex digit that follows: written in
    // one piece, the 1 would become part of the escape.
    if (startsWith(head, "\x04" "1.4", 4) || startsWith(head, "\x04" "1.3", 4)) return PictureFormat::IceDraw;
    if (sauce != nullptr) {
        const unsigned dataType = detail::sauceDataType(sauce), fileType = detail::sauceFileType(sauce);
        if (dataType == 5) return PictureFormat::BinaryText;
        if (dataType == 6) return PictureFormat::XBin;
        if (dataType == 1 && fileType == 4) return PictureFormat::PcBoard;
        if (dataType == 1 && fileType == 8) return PictureFormat::TundraDraw;
        // This ends the search, so a file named x.pcb whose record says type 1, file type 1 is
        // still ANSI. Pairs not listed here, such as 1 and 3, fall through to the extension.
        if (dataType == 1 && fileType <= 2) return PictureFormat::Ansi;  // ASCII, ANSi, ANSiMation
    }
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.find_last_of("/\\");
    // A dot before the last slash belongs to a directory: in "art.bin/readme" the dot is at 3 and
    // the slash at 7, so the name has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return PictureFormat::Ansi;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Entry& e : kReaders)
        if (extension == e.extension) return e.format;
    return PictureFormat::Ansi;
}

PictureFormat detectFormat(Bytes file, std::string_view name) { return detectFormat(file, sauceRecord(file), name); }

const char* formatName(PictureFormat format) {
    const Entry* e = entryFor(format);
    return e ? e->name : "ANSI";
}

// The result points into the file's bytes and is valid only as long as they are. The size test
// comes first, since a shorter file would put the pointer before its start.
const std::uint8_t* sauceRecord(Bytes file) {
    if (file.size() < kSauce) return nullptr;
    const std::uint8_t* record = file.data() + file.size() - kSauce;
    return std::memcmp(record, "SAUCE", 5) == 0 ? record : nullptr;
}

Bytes contentOf(Bytes file) {
    const std::uint8_t* record = sauceRecord(file);
    if (record == nullptr) return file;
    std::size_t end = file.size() - kSauce;
    const std::size_t comments = record[104];
    // The comment block is a 5-byte tag and 64 bytes a comment: 2 comments make 133 bytes.
    const std::size_t block = 5 + 64 * comments;
    // Testing end against block keeps the unsigned subtraction from wrapping when the count claims
    // more than the file holds. Without the tag in its place the count is ignored and the bytes
    // stay content.
    if (comments > 0 && end >= block && std::memcmp(file.data() + end - block, "COMNT", 5) == 0) end -= block;
    // Only one mark is taken off; a second 26 in front of it is left to the reader.
    if (end > 0 && file[end - 1] == 26) --end;  // the end-of-file mark in front of the record
    return file.first(end);
}

bool readPicture(Bytes file, PictureFormat format, const ReadOptions& options, Picture& out, std::string& error) {
    // Starts from an empty picture, so nothing of an earlier read survives, even when the format
    // has no reader.
    out = Picture{};
    out.format = format;
    detail::ReadContext context;
    context.sauce = sauceRecord(file);
    context.options = options;
    if (context.sauce != nullptr) {
        out.sauce.emplace();
        // The picture keeps its own copy, while context.sauce points into the file and serves only
        // during this call.
        std::memcpy(out.sauce->data(), context.sauce, kSauce);
    }
    const Entry* e = entryFor(format);
    if (e == nullptr) {
        error = "is ANSI text, which the interpreter reads";
        return false;
    }
    // The reader's reason replaces whatever error held; an empty one means success.
    error = e->read(contentOf(file), context, out);
    return error.empty();
}

namespace detail {

const std::uint8_t kPaletteInOrder[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The triples must reach as far as the largest index: entry 63 needs 192 bytes. With ArtWorx's
// table, colour 6 is entry 20, bytes 60 to 62. A level of 32 becomes 130, and 63 becomes 255.
std::array<std::uint32_t, 16> paletteFrom6Bit(const std::uint8_t* triples, const std::uint8_t (&index)[16]) {
    std::array<std::uint32_t, 16> out{};
    for (int c = 0; c < 16; ++c) {
        const std::uint8_t* t = triples + 3 * index[c];
        out[c] = level8(t[0]) << 16 | level8(t[1]) << 8 | level8(t[2]);
    }
    return out;
}

Font fontFrom(const std::uint8_t* glyphs, int height, int count, const char* name) {
    Font font;
    font.name = name;
    font.width = 8;
    font.height = height;
    font.count = count;
    // One byte a scanline, so 256 glyphs of 16 lines copy 4096 bytes, which the caller must have
    // checked are there. The font does not refer to the file afterwards.
    font.glyphs.assign(glyphs, glyphs + static_cast<std::size_t>(height) * count);
    return font;
}

std::uint8_t nearestTextColour(std::uint32_t rgb) {
    // Fetched once, on the first call, and kept for all later ones.
    static const std::array<std::uint32_t, 16> colours = palette::textColorsRgb();
    int best = 0;
    long bestDistance = -1;
    for (int c = 0; c < 16; ++c) {
        const long dr = long((rgb >> 16) & 0xFF) - long((colours[c] >> 16) & 0xFF);
        const long dg = long((rgb >> 8) & 0xFF) - long((colours[c] >> 8) & 0xFF);
        const long db = long(rgb & 0xFF) - long(colours[c] & 0xFF);
        // Weighted as the eye weighs the primaries (about 3:4:2 for red, green and blue).
        const long distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        // A negative bestDistance means no colour has been tried yet. The strict comparison lets
        // the lower colour number win a tie.
        if (bestDistance < 0 || distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    return static_cast<std::uint8_t>(best);
}

int characterWidth(const std::uint8_t* sauce, int otherwise) {
    if (sauce == nullptr || sauceDataType(sauce) != 1) return otherwise;
    const unsigned width = sauceWidth(sauce);
    // A width out of range is not clamped: 0 or 1001 gives the fallback, 1000 is taken.
    return width >= 1 && width <= static_cast<unsigned>(kMaxColumns) ? static_cast<int>(width) : otherwise;
}

std::string cutShort(const char* format, const char* part, std::size_t have, std::size_t need) {
    return std::string(format) + ": the file ends in its " + part + " (" + std::to_string(have) + " of " +
           std::to_string(need) + " bytes)";
}

}  // namespace detail

}  // namespace ansilink::formats
