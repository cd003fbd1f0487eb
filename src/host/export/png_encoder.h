// A PNG written chunk by chunk (signature, IHDR, PLTE, IDAT, IEND, each with its CRC-32): 1-, 2-,
// 4- or 8-bit indexed colour or 8-bit RGB, rows without a filter. An image whose rows fit a bounded
// buffer is deflated at once with libdeflate; a larger one is deflated as its rows come, with
// zlib, so that its size is bounded only by PNG's own limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ansilink {

enum class PngColours : std::uint8_t { Indexed4, Indexed8, Rgb, Indexed1, Indexed2 };
// Bits a pixel takes in each kind (RGB: three 8-bit samples).
constexpr int pngPixelBits(PngColours c) {
    return c == PngColours::Indexed1 ? 1 : c == PngColours::Indexed2 ? 2 : c == PngColours::Indexed4 ? 4 : c == PngColours::Indexed8 ? 8 : 24;
}

// The deflate libraries' calls (png_deflate.h) come from the host: `load` is called once, when
// the first PNG is begun, and gives the table or null when the libraries cannot be had (the
// loader says why); without it every PNG fails with a one-line reason.
struct DeflateCalls;
using DeflateLoader = const DeflateCalls* (*)();
void setDeflateLoader(DeflateLoader load);
// Asks for the table now (it is asked for once); whether there is one.
bool pngLibrariesLoaded();

class PngEncoder {
public:
    // PNG's own bound on either side (2^31 - 1 pixels).
    static constexpr std::uint64_t kMaxSide = 0x7FFFFFFFu;
    // Images whose filtered rows take at most this many bytes are deflated in one call.
    static constexpr std::size_t kWholeImageBytes = 64u << 20;

    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // Writes the signature, IHDR and (indexed) PLTE of palette (0xRRGGBB, paletteSize entries).
    // False with a one-line reason when the size is beyond PNG's bounds or the write fails.
    bool begin(std::FILE* out, std::uint64_t width, std::uint64_t height, PngColours colours,
               const std::uint32_t* palette, int paletteSize, std::string& error);
    // One row of packed pixels (rowBytes() bytes), top to bottom.
    bool row(const std::uint8_t* packed, std::string& error);
    // The image data's last bytes and IEND; every row must have been given.
    bool finish(std::string& error);
    std::size_t rowBytes() const { return rowBytes_; }

private:
    struct Stream;
    bool writeChunk(const char type[4], const std::uint8_t* data, std::size_t size, std::string& error);
    bool writeIdat(const std::uint8_t* data, std::size_t size, std::string& error);
    bool writeBytes(const void* data, std::size_t size, std::string& error);

    std::FILE* out_ = nullptr;
    std::size_t rowBytes_ = 0;
    std::uint64_t rows_ = 0;
    std::uint64_t rowsGiven_ = 0;
    bool whole_ = false;                // deflated in one call at the end
    std::vector<std::uint8_t> image_;   // whole_: the filtered rows
    std::unique_ptr<Stream> stream_;    // otherwise: zlib's state and its output buffer
};

}  // namespace ansilink
