// Reading a PNG back for tests: its size, bit depth, colour type, palette and pixels, one byte a
// pixel after unpacking.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ansilink::testsupport {

struct PngImage {
    int width = 0, height = 0, depth = 0, colourType = 0, paletteSize = 0;
    png_color palette[256];
    std::vector<std::uint8_t> pixels;  // one byte per pixel after unpacking
};

inline bool readPng(const std::string& path, PngImage& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.depth = png_get_bit_depth(png, info);
    out.colourType = png_get_color_type(png, info);
    png_colorp palette = nullptr;
    out.paletteSize = 0;
    if (!png_get_PLTE(png, info, &palette, &out.paletteSize)) out.paletteSize = 0;
    for (int i = 0; i < out.paletteSize; ++i) out.palette[i] = palette[i];
    png_set_packing(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);  // RGB: three bytes a pixel
    out.pixels.resize(rowBytes * out.height);
    for (int y = 0; y < out.height; ++y) png_read_row(png, out.pixels.data() + std::size_t(y) * rowBytes, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

}  // namespace ansilink::testsupport
