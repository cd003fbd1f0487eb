#include "host/export/png_export.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ansi/interpreter.h"
#include "assets/assets.h"
#include "host/cp437.h"
#include "host/export/export.h"
#include "host/export/output_file.h"
#include "host/export/png_encoder.h"
#include "host/render/vga_render.h"
#include "host/shown_name.h"
#include "platform/pc.h"

namespace ansilink {

namespace {
constexpr int kRomCellHeight = 16;  // the VGA BIOS's font, font8x16
}  // namespace

std::vector<std::uint8_t> drawPictureIndexed(const std::uint8_t* page, int rowCount, const std::uint8_t* font,
                                             int cellWidth, bool blinkEnabled) {
    vga::TextScreen screen;
    screen.blinkEnabled = blinkEnabled;
    screen.cells = page;
    screen.rowCount = rowCount;
    screen.lineCount = rowCount * kRomCellHeight;
    const int width = kTextColumns * cellWidth;
    std::vector<std::uint8_t> pixels(std::size_t(width) * screen.lineCount);
    std::uint8_t numbers[16];
    for (int i = 0; i < 16; ++i) numbers[i] = static_cast<std::uint8_t>(i);
    vga::drawText(screen, vga::Glyphs{font, kRomCellHeight, 256}, cellWidth, numbers, pixels.data(), width);
    return pixels;
}

namespace {

// Packs a scanline of colour numbers (one byte each), every pixel drawn scale times, into 4-bit
// pairs.
void packNibbles(const std::uint8_t* line, int width, int scale, std::uint8_t* out, std::vector<std::uint8_t>& wide) {
    const int outWidth = width * scale;
    if (scale > 1) {
        for (int x = 0; x < width; ++x) std::memset(wide.data() + std::size_t(x) * scale, line[x], scale);
        line = wide.data();
    }
    const int pairs = outWidth / 2;
    int i = 0;
#if defined(__SSE2__)
    // 32 pixels into 16 bytes at a time: in each 16-bit lane the first pixel becomes the high nibble.
    const __m128i nibble = _mm_set1_epi16(0x000F);
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 2 * i + 16));
        const __m128i pa = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, nibble), 4), _mm_and_si128(_mm_srli_epi16(a, 8), nibble));
        const __m128i pb = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, nibble), 4), _mm_and_si128(_mm_srli_epi16(b, 8), nibble));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(pa, pb));
    }
#endif
    for (; i < pairs; ++i) out[i] = static_cast<std::uint8_t>((line[2 * i] << 4) | (line[2 * i + 1] & 0x0F));
    if (outWidth & 1) out[pairs] = static_cast<std::uint8_t>(line[outWidth - 1] << 4);
}

// The bits of each byte in reverse order: SSE2's movemask gives the first pixel the lowest bit.
struct ReversedBits {
    std::uint8_t of[256];
    ReversedBits() {
        for (int b = 0; b < 256; ++b) {
            int r = 0;
            for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
            of[b] = static_cast<std::uint8_t>(r);
        }
    }
};

// Packs a scanline of colour numbers, every pixel drawn scale times, at 1 or 2 bits a pixel
// through `index` (a colour number's place in the palette), the first pixel in the high bits.
void packFewColours(const std::uint8_t* line, int width, int scale, int bits, const std::uint8_t index[16], std::uint8_t* out,
                    std::vector<std::uint8_t>& wide) {
    const int outWidth = width * scale;
    if (scale > 1) {
        for (int x = 0; x < width; ++x) std::memset(wide.data() + std::size_t(x) * scale, line[x], scale);
        line = wide.data();
    }
    int x = 0;
    std::uint8_t* o = out;
#if defined(__SSE2__)
    // 16 or 32 pixels at a time: each compared with the colours of places 1 to 3.
    __m128i place[4];
    for (int k = 1; k < 4; ++k) {
        int colour = -1;
        for (int c = 0; c < 16; ++c)
            if (index[c] == k && colour < 0) colour = c;
        place[k] = _mm_set1_epi8(static_cast<char>(colour));  // -1 matches no pixel
    }
    const __m128i nibble = _mm_set1_epi8(0x0F);
    if (bits == 1) {
        static const ReversedBits kReversed;
        for (; x + 16 <= outWidth; x += 16, o += 2) {
            const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x)), nibble);
            const int m = _mm_movemask_epi8(_mm_cmpeq_epi8(v, place[1]));
            o[0] = kReversed.of[m & 0xFF];
            o[1] = kReversed.of[m >> 8];
        }
    } else {
        auto places = [&](const std::uint8_t* p) {
            const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), nibble);
            __m128i i = _mm_and_si128(_mm_cmpeq_epi8(v, place[1]), _mm_set1_epi8(1));
            i = _mm_or_si128(i, _mm_and_si128(_mm_cmpeq_epi8(v, place[2]), _mm_set1_epi8(2)));
            return _mm_or_si128(i, _mm_and_si128(_mm_cmpeq_epi8(v, place[3]), _mm_set1_epi8(3)));
        };
        // Two pixels of 2 bits into each 16-bit lane's 4 bits, then two of those into each byte.
        const __m128i low = _mm_set1_epi16(0x00FF), four = _mm_set1_epi16(0x000F);
        auto pairs = [&](__m128i v, int shift) {
            return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, low), shift), _mm_srli_epi16(v, 8));
        };
        for (; x + 32 <= outWidth; x += 32, o += 8) {
            const __m128i halves = _mm_packus_epi16(pairs(places(line + x), 2), pairs(places(line + x + 16), 2));
            const __m128i bytes = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(halves, four), 4), _mm_srli_epi16(halves, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(bytes, _mm_setzero_si128()));
        }
    }
#endif
    const int perByte = 8 / bits;
    for (; x < outWidth; ++o) {
        unsigned byte = 0;
        const int end = std::min(outWidth, x + perByte);
        for (int shift = 8 - bits; x < end; ++x, shift -= bits) byte |= unsigned(index[line[x] & 0x0F]) << shift;
        *o = static_cast<std::uint8_t>(byte);
    }
}

// A batch worker's check between bands: true when the batch was stopped.
bool (*abandonCheck)() = nullptr;

// Encodes into an open file; false with error set when the size or the file fails. `used` has bit
// c set for each colour number c the bands may hold: a picture of at most 2 or 4 colours is
// written at 1 or 2 bits a pixel with just those colours in its palette, which deflate reads in a
// quarter or a half of the time a 4-bit image takes, and no larger.
bool encode(std::FILE* file, int width, int bands, int bandLines, int scale, const std::uint32_t colours[16],
            std::uint16_t used, BandSource source, void* context, std::string& error) {
    PngEncoder png;
    const std::uint64_t outWidth = std::uint64_t(width) * scale;
    std::uint32_t palette[16];
    std::uint8_t index[16] = {};
    int count = 0;
    for (int c = 0; c < 16; ++c)
        if (used & (1u << c)) {
            index[c] = static_cast<std::uint8_t>(count);
            palette[count++] = colours[c];
        }
    const int bits = count <= 2 ? 1 : count <= 4 ? 2 : 4;
    const PngColours kind = bits == 1 ? PngColours::Indexed1 : bits == 2 ? PngColours::Indexed2 : PngColours::Indexed4;
    if (!png.begin(file, outWidth, std::uint64_t(bands) * bandLines * scale, kind, bits == 4 ? colours : palette,
                   bits == 4 ? 16 : std::max(count, 1), error))
        return false;
    std::vector<std::uint8_t> band(std::size_t(width) * bandLines);
    std::vector<std::uint8_t> packed(png.rowBytes());
    std::vector<std::uint8_t> wide(scale > 1 ? std::size_t(outWidth) : 0);
    for (int b = 0; b < bands; ++b) {
        if (abandonCheck && abandonCheck()) {
            error = "stopped";
            return false;
        }
        source(context, b, band.data());
        for (int y = 0; y < bandLines; ++y) {
            if (bits == 4) packNibbles(band.data() + std::size_t(y) * width, width, scale, packed.data(), wide);
            else packFewColours(band.data() + std::size_t(y) * width, width, scale, bits, index, packed.data(), wide);
            for (int copy = 0; copy < scale; ++copy)
                if (!png.row(packed.data(), error)) return false;
        }
    }
    return png.finish(error);
}

}  // namespace

bool writeIndexedPngBands(const std::string& path, int width, int bands, int bandLines, const std::uint32_t colours[16],
                          BandSource source, void* context, std::string& error, int scale) {
    // The output is opened only once the picture has been read. A regular file is written beside
    // its target and renamed over it when complete, so a failed export leaves no partial file and
    // never touches what it did not create.
    OutputFile out;
    if (!out.open(path, error)) return false;
    if (!encodeIndexedPng(out.stream(), width, bands, bandLines, colours, source, context, error, scale)) return false;
    return out.commit(error);
}

void setPngAbandonCheck(bool (*check)()) { abandonCheck = check; }

bool encodeIndexedPng(std::FILE* out, int width, int bands, int bandLines, const std::uint32_t colours[16],
                      BandSource source, void* context, std::string& error, int scale) {
    return encode(out, width, bands, bandLines, scale, colours, 0xFFFF, source, context, error);
}

bool writeIndexedPng(const std::string& path, const std::vector<std::uint8_t>& pixels, int width, int height,
                     const std::uint32_t colours[16], std::string& error) {
    if (height % kRomCellHeight != 0 || pixels.size() != std::size_t(width) * height) {
        error = "the picture is not a whole number of character rows";
        return false;
    }
    struct Copy {
        const std::uint8_t* pixels;
        std::size_t bandBytes;
    } copy{pixels.data(), std::size_t(width) * kRomCellHeight};
    return writeIndexedPngBands(
        path, width, height / kRomCellHeight, kRomCellHeight, colours,
        [](void* c, int band, std::uint8_t* out) {
            auto* k = static_cast<Copy*>(c);
            std::memcpy(out, k->pixels + band * k->bandBytes, k->bandBytes);
        },
        &copy, error);
}

namespace {
// Draws one text row of the picture per band, so the whole picture is never held at once.
struct PageBands {
    const Picture* picture;
    vga::Glyphs glyphs;
    int cellHeight;
    int cellWidth;
    bool blinkEnabled;
};
void drawPageBand(void* context, int band, std::uint8_t* out) {
    const auto* p = static_cast<const PageBands*>(context);
    const Picture& picture = *p->picture;
    std::vector<std::uint8_t> blank;
    vga::TextScreen screen;
    if (band < picture.height) {
        screen.cells = picture.row(band);
    } else {
        blank.assign(std::size_t(picture.width) * 2, 0);
        screen.cells = blank.data();
    }
    screen.columns = picture.width;
    screen.rowCount = 1;
    screen.cellHeight = p->cellHeight;
    screen.lineCount = p->cellHeight;
    screen.blinkEnabled = p->blinkEnabled;
    static const std::uint8_t numbers[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    vga::drawText(screen, p->glyphs, p->cellWidth, numbers, out, std::ptrdiff_t(picture.width) * p->cellWidth);
}

// A picture with cells of their own colours, drawn in 0xAARRGGBB one text row at a time, and
// written as an 8-bit indexed PNG when it uses at most 256 colours, else as RGB.
bool encodeColourPicture(std::FILE* file, const PageBands& p, const std::uint32_t colours[16], int rows, int scale,
                         std::string& error) {
    const Picture& picture = *p.picture;
    const int width = picture.width * p.cellWidth;
    std::vector<std::uint32_t> table;  // the colours used, in the order first met
    std::unordered_map<std::uint32_t, std::uint8_t> index;
    auto note = [&](std::uint32_t rgb) {
        if (table.size() <= 256 && index.emplace(rgb, static_cast<std::uint8_t>(table.size())).second) table.push_back(rgb);
    };
    for (int i = 0; i < 16; ++i) note(colours[i] & 0xFFFFFF);
    for (std::size_t i = 0; i < picture.foreground.size() && table.size() <= 256; ++i) {
        if (picture.foreground[i] != Picture::kNoColour) note(picture.foreground[i]);
        if (picture.background[i] != Picture::kNoColour) note(picture.background[i]);
    }
    const bool indexed = table.size() <= 256;
    PngEncoder png;
    const std::uint64_t outWidth = std::uint64_t(width) * scale;
    if (!png.begin(file, outWidth, std::uint64_t(rows) * p.cellHeight * scale, indexed ? PngColours::Indexed8 : PngColours::Rgb,
                   table.data(), static_cast<int>(std::min<std::size_t>(table.size(), 256)), error))
        return false;
    std::uint32_t argb[16];
    for (int i = 0; i < 16; ++i) argb[i] = 0xFF000000u | colours[i];
    std::vector<std::uint32_t> band(std::size_t(width) * p.cellHeight);
    std::vector<std::uint8_t> packed(png.rowBytes());
    const std::vector<std::uint8_t> blank(std::size_t(picture.width) * 2, 0);
    const std::vector<std::uint32_t> noColours(std::size_t(picture.width), Picture::kNoColour);
    for (int b = 0; b < rows; ++b) {
        if (abandonCheck && abandonCheck()) {
            error = "stopped";
            return false;
        }
        const bool inside = b < picture.height;
        vga::TextScreen screen;
        screen.cells = inside ? picture.row(b) : blank.data();
        screen.columns = picture.width;
        screen.rowCount = 1;
        screen.cellHeight = p.cellHeight;
        screen.lineCount = p.cellHeight;
        screen.blinkEnabled = p.blinkEnabled;
        const std::size_t first = std::size_t(b) * picture.width;
        screen.foreground = inside ? picture.foreground.data() + first : noColours.data();
        screen.background = inside ? picture.background.data() + first : noColours.data();
        vga::drawText(screen, p.glyphs, p.cellWidth, argb, band.data(), width);
        for (int y = 0; y < p.cellHeight; ++y) {
            const std::uint32_t* line = band.data() + std::size_t(y) * width;
            std::uint8_t* out = packed.data();
            std::uint32_t last = 0;
            std::uint8_t lastIndex = 0;
            bool haveLast = false;
            for (int x = 0; x < width; ++x) {
                const std::uint32_t rgb = line[x] & 0xFFFFFF;
                for (int copy = 0; copy < scale; ++copy) {
                    if (indexed) {
                        if (!haveLast || rgb != last) {
                            last = rgb;
                            lastIndex = index.at(rgb);
                            haveLast = true;
                        }
                        *out++ = lastIndex;
                    } else {
                        *out++ = static_cast<std::uint8_t>(rgb >> 16);
                        *out++ = static_cast<std::uint8_t>(rgb >> 8);
                        *out++ = static_cast<std::uint8_t>(rgb);
                    }
                }
            }
            for (int copy = 0; copy < scale; ++copy)
                if (!png.row(packed.data(), error)) return false;
        }
    }
    return png.finish(error);
}

}  // namespace

bool writePngPicture(const HostOptions& options, const Picture& picture, std::FILE* out, std::string& error) {
    const int rows = std::max<int>(1, picture.height);  // an empty picture is one blank row
    // The picture's own font, colours and letter spacing where it has them (--font-width over
    // the spacing); the VGA's 8x16 font, 16 colours and 9-dot cells otherwise.
    const Font* font = picture.font ? &*picture.font : nullptr;
    const int spacing = picture.letterSpacing ? picture.letterSpacing : font ? font->width : 9;
    const int cellWidth = options.fontWidthGiven ? options.fontWidth : spacing == 8 ? 8 : 9;
    const int width = picture.width * cellWidth;
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = picture.palette ? (*picture.palette)[i] : kTextColorRgb[i];
    PageBands bands{&picture,
                    font ? vga::Glyphs{font->glyphs.data(), font->height, font->count} : vga::Glyphs{font8x16, kRomCellHeight, 256},
                    font ? font->height : kRomCellHeight, cellWidth, !picture.iceColours};
    if (picture.hasCellColours()) return encodeColourPicture(out, bands, colours, rows, options.pngScale, error);
    // The colours the cells can show: each cell's foreground and background (its background's
    // bright bit is blink while blink is on), and colour 0 for the blank row of an empty picture.
    std::uint16_t used = picture.height < rows ? 1 : 0;
    for (int r = 0; r < picture.height && used != 0xFFFF; ++r) {
        const std::uint8_t* cell = picture.row(r);
        for (int c = 0; c < picture.width; ++c) {
            const std::uint8_t attribute = cell[2 * c + 1];
            used |= static_cast<std::uint16_t>((1u << (attribute & 0x0F)) | (1u << (bands.blinkEnabled ? (attribute >> 4) & 7 : attribute >> 4)));
        }
    }
    return encode(out, width, rows, bands.cellHeight, options.pngScale, colours, used, drawPageBand, &bands, error);
}

int runPngExport(const HostOptions& options) {
    std::string error;
    if (sameFile(options.exportInput, options.exportOutput)) {
        std::fprintf(stderr, "ansilink: %s is the input file; choose another output\n", shownName(options.exportOutput).c_str());
        return 1;
    }
    Picture picture;
    if (!loadPictureFromHost(options.exportInput, options.allRows, picture, error)) {
        std::fprintf(stderr, "ansilink: cannot read %s: %s\n", shownName(options.exportInput).c_str(), error.c_str());
        return 1;
    }
    OutputFile out;
    if (!out.open(options.exportOutput, error) || !writePngPicture(options, picture, out.stream(), error) ||
        !out.commit(error)) {
        std::fprintf(stderr, "ansilink: cannot write %s: %s\n", shownName(options.exportOutput).c_str(), error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace ansilink
