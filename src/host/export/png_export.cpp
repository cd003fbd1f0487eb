#include "host/export/png_export.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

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
                                             int cellWidth) {
    vga::TextScreen screen;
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
    for (int i = 0; i < pairs; ++i) out[i] = static_cast<std::uint8_t>((line[2 * i] << 4) | (line[2 * i + 1] & 0x0F));
    if (outWidth & 1) out[pairs] = static_cast<std::uint8_t>(line[outWidth - 1] << 4);
}

// A batch worker's check between bands: true when the batch was stopped.
bool (*abandonCheck)() = nullptr;

// Encodes into an open file; false with error set when the size or the file fails.
bool encode(std::FILE* file, int width, int bands, int bandLines, int scale, const std::uint32_t colours[16],
            BandSource source, void* context, std::string& error) {
    PngEncoder png;
    const std::uint64_t outWidth = std::uint64_t(width) * scale;
    if (!png.begin(file, outWidth, std::uint64_t(bands) * bandLines * scale, PngColours::Indexed4, colours, 16, error))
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
            packNibbles(band.data() + std::size_t(y) * width, width, scale, packed.data(), wide);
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
    return encode(out, width, bands, bandLines, scale, colours, source, context, error);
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
    return encodeIndexedPng(out, width, rows, bands.cellHeight, colours, drawPageBand, &bands, error, options.pngScale);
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
