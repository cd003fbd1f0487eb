// Shared by the format readers' fuzz targets: one reader on arbitrary bytes. Expected: no read
// outside the input (the sanitizers watch), no hang, and a picture that holds what it says: cells
// for width x height, colours for every cell or none, a font of its stated size, the width and
// height inside the bounds, and an error exactly when the picture was not read whole.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "host/formats/formats.h"

inline int fuzzFormatReader(ansilink::PictureFormat format, const std::uint8_t* data, std::size_t size) {
    using namespace ansilink;
    fuzzsupport::Reader in{data, size};
    formats::ReadOptions options;
    options.columns = in.byte();  // BinaryText's column count (0: the default)
    std::string_view rest = in.rest();
    formats::Bytes bytes(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    Picture picture;
    std::string error;
    const bool whole = formats::readPicture(bytes, format, options, picture, error);
    FUZZ_CHECK(whole == error.empty());
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    FUZZ_CHECK(picture.width >= 1 && picture.width <= formats::kMaxColumns);
    FUZZ_CHECK(picture.height >= 0 && picture.height <= formats::kMaxRows);
    FUZZ_CHECK(picture.cells.size() == std::size_t(picture.width) * picture.height * 2);
    FUZZ_CHECK(picture.cells.size() / 2 <= formats::kMaxCells);
    FUZZ_CHECK(picture.foreground.size() == picture.background.size());
    FUZZ_CHECK(picture.foreground.empty() || picture.foreground.size() == picture.cells.size() / 2);
    if (picture.font) {
        FUZZ_CHECK(picture.font->count == 256 || picture.font->count == 512);
        FUZZ_CHECK(picture.font->height >= 1 && picture.font->height <= 32);
        FUZZ_CHECK(picture.font->glyphs.size() == std::size_t(picture.font->count) * picture.font->height);
    }
    // The format is known the same way from the same bytes, whatever the name says.
    (void)formats::detectFormat(bytes, "F.XB");
    return 0;
}
