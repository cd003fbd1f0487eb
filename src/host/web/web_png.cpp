// Save PNG in the page. The page saves a picture with a second instance of this module, whose
// machine is its own: it loads the file as --export=png does (the same loader on a fresh virtual
// PC) and draws it with the export's own drawing (writePngPicture in png_export.cpp). This build
// has no zlib or libdeflate, so the encoder here keeps what it is given (the header's facts, the
// palette and the packed rows) and the page writes the chunks and deflates them (page/png.js).
#include <emscripten.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/export/export.h"
#include "host/export/png_encoder.h"
#include "host/web/web_host.h"
#include "platform/compat.h"

namespace ansilink {

namespace {
struct Kept {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0;  // as IHDR has them
    std::vector<std::uint32_t> palette;
    std::vector<std::uint8_t> rows;    // the packed rows, one after another
    std::string error;
};
Kept kept;
}  // namespace

struct PngEncoder::Stream {};

PngEncoder::PngEncoder() = default;
PngEncoder::~PngEncoder() = default;

bool PngEncoder::begin(std::FILE*, std::uint64_t width, std::uint64_t height, PngColours colours,
                       const std::uint32_t* palette, int paletteSize, std::string& error) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        error = "the picture is beyond PNG's size";
        return false;
    }
    kept = Kept{};
    kept.width = static_cast<std::uint32_t>(width);
    kept.height = static_cast<std::uint32_t>(height);
    const int bits = pngPixelBits(colours);
    kept.bitDepth = bits == 24 ? 8 : bits;
    kept.colourType = colours == PngColours::Rgb ? 2 : 3;
    if (colours != PngColours::Rgb) kept.palette.assign(palette, palette + paletteSize);
    rowBytes_ = static_cast<std::size_t>((width * bits + 7) / 8);
    rows_ = height;
    rowsGiven_ = 0;
    kept.rows.reserve(rowBytes_ * height);
    return true;
}

bool PngEncoder::row(const std::uint8_t* packed, std::string& error) {
    if (rowsGiven_ >= rows_) {
        error = "more rows than the picture has";
        return false;
    }
    kept.rows.insert(kept.rows.end(), packed, packed + rowBytes_);
    ++rowsGiven_;
    return true;
}

bool PngEncoder::finish(std::string& error) {
    if (rowsGiven_ != rows_) {
        error = "fewer rows than the picture has";
        return false;
    }
    return true;
}

}  // namespace ansilink

using namespace ansilink;

extern "C" {

// The host path of the picture the viewer shows now ("" when it shows none).
EMSCRIPTEN_KEEPALIVE const char* web_viewed_file() {
    static std::string path;
    const compat::Shown shown = compat::shown();
    path = shown.viewing ? shown.fileHost : std::string();
    return path.c_str();
}

// In the exporting instance: the picture at the host path, with the host options in `args` (one a
// line), drawn as --export=png draws it. Returns 1 (web_png_* describe it), or 0 with the reason
// at web_png_error.
EMSCRIPTEN_KEEPALIVE int web_export_png(const char* hostPath, const char* args) {
    std::vector<std::string> words = webWords(args);
    words.insert(words.end(), {"--export=png", hostPath, "-o", "/tmp/picture.png"});
    HostOptions options;
    kept = Kept{};
    if (!webOptions(words, options)) {
        kept.error = "the page's options are refused";
        return 0;
    }
    Picture picture;
    std::string error;
    if (!loadPictureFromHost(options.exportInput, options.allRows, picture, error) ||
        !writePngPicture(options, picture, nullptr, error)) {
        kept.error = error;
        return 0;
    }
    return 1;
}
EMSCRIPTEN_KEEPALIVE int web_png_width() { return static_cast<int>(kept.width); }
EMSCRIPTEN_KEEPALIVE int web_png_height() { return static_cast<int>(kept.height); }
EMSCRIPTEN_KEEPALIVE int web_png_bit_depth() { return kept.bitDepth; }
EMSCRIPTEN_KEEPALIVE int web_png_colour_type() { return kept.colourType; }
EMSCRIPTEN_KEEPALIVE int web_png_palette_size() { return static_cast<int>(kept.palette.size()); }
EMSCRIPTEN_KEEPALIVE const std::uint32_t* web_png_palette() { return kept.palette.data(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_png_rows() { return kept.rows.data(); }
EMSCRIPTEN_KEEPALIVE int web_png_row_bytes() { return kept.height ? static_cast<int>(kept.rows.size() / kept.height) : 0; }
EMSCRIPTEN_KEEPALIVE const char* web_png_error() { return kept.error.c_str(); }

}  // extern "C"
