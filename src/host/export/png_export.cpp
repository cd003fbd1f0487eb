#include "host/export/png_export.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ansi/interpreter.h"
#include "assets/assets.h"
#include "host/cp437.h"
#include "host/export/export.h"
#include "host/export/output_file.h"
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

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void pngError(png_structp png, png_const_charp message) {
    const int code = errno;
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    // libpng reports a failed fwrite as "Write Error"; the system's reason says more.
    *error = std::strcmp(message, "Write Error") == 0 && code != 0 ? std::strerror(code) : message;
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Encodes into an open file; false with error set when libpng or the file fails.
bool (*abandonCheck)() = nullptr;

bool encode(std::FILE* file, int width, int bands, int bandLines, int scale, const std::uint32_t colours[16],
            BandSource source, void* context, std::string& error) {
    const int height = bands * bandLines * scale;
    const int outWidth = width * scale;
    std::vector<std::uint8_t> band(std::size_t(width) * bandLines);
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
    if (!w.png) { error = "out of memory"; return false; }
    w.info = png_create_info_struct(w.png);
    if (!w.info) { error = "out of memory"; return false; }
    std::vector<std::uint8_t> packed(std::size_t((outWidth + 1) / 2));
    std::vector<std::uint8_t> wide(scale > 1 ? std::size_t(outWidth) : 0);
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_init_io(w.png, file);
    png_set_IHDR(w.png, w.info, outWidth, height, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i) {
        palette[i].red = static_cast<png_byte>(colours[i] >> 16);
        palette[i].green = static_cast<png_byte>(colours[i] >> 8);
        palette[i].blue = static_cast<png_byte>(colours[i]);
    }
    png_set_PLTE(w.png, w.info, palette, 16);
    // Measured over the corpus (docs/PERFORMANCE.md): on these 4-bit palette rows the row filters
    // only add bytes (the repeats of a picture are whole glyph rows, which deflate finds as they
    // are), and deflate level 6 gives 0.93 of ansilove's bytes for about 20 % more time than
    // level 1 (1.59 of ansilove's); level 9 saves another 12 % for three times the time.
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(w.png, 6);
    png_write_info(w.png, w.info);
    const int pairs = outWidth / 2;
    for (int b = 0; b < bands; ++b) {
        if (abandonCheck && abandonCheck()) {
            error = "stopped";
            return false;
        }
        source(context, b, band.data());
        for (int y = 0; y < bandLines; ++y) {
            const std::uint8_t* row = band.data() + std::size_t(y) * width;
            if (scale > 1) {
                for (int x = 0; x < width; ++x) std::memset(wide.data() + std::size_t(x) * scale, row[x], scale);
                row = wide.data();
            }
            std::uint8_t* out = packed.data();
            for (int i = 0; i < pairs; ++i)
                out[i] = static_cast<std::uint8_t>((row[2 * i] << 4) | (row[2 * i + 1] & 0x0F));
            if (outWidth & 1) out[pairs] = static_cast<std::uint8_t>(row[outWidth - 1] << 4);
            for (int copy = 0; copy < scale; ++copy) png_write_row(w.png, packed.data());
        }
    }
    png_write_end(w.png, nullptr);
    return true;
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
