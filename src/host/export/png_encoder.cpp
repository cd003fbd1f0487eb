#include "host/export/png_encoder.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/export/png_deflate.h"
#include "platform/loaded_once.h"

namespace ansilink {

namespace {

// Measured over the corpus (docs/PERFORMANCE.md): on these palette rows the row filters only add
// bytes (the repeats of a picture are whole glyph rows, which deflate finds as they are), so every
// row is stored unfiltered. Over the corpus's whole pictures libdeflate's level 6 takes 0.62 of
// zlib's time at level 6; since pictures of at most 4 colours are written at 1 or 2 bits a pixel
// its bytes are 0.92 of ansilove's (level 7 on the smaller images gave 0.90 in 1.2 times the time,
// level 5 0.94-0.98). The streaming path, for images beyond the bounded buffer, keeps zlib's 6.
constexpr int kWholeLevel = 6;
constexpr int kStreamLevel = 6;
constexpr std::size_t kIdatBytes = 1u << 20;  // the largest IDAT chunk written

// The deflate libraries, asked of the host's loader the first time a PNG is begun (from any
// thread); null when there are none.
LoadedOnce<DeflateCalls> gDeflate;
const DeflateCalls* deflateCalls() { return gDeflate.get(); }
const DeflateCalls& dfl() { return *gDeflate.get(); }

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

struct PngEncoder::Stream {
    z_stream z{};
    bool open = false;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kIdatBytes);
    ~Stream() {
        if (open) dfl().deflateEnd(&z);
    }
};

void setDeflateLoader(DeflateLoader load) { gDeflate.setLoader(load); }
bool pngLibrariesLoaded() { return deflateCalls() != nullptr; }

PngEncoder::PngEncoder() = default;
PngEncoder::~PngEncoder() = default;

bool PngEncoder::writeBytes(const void* data, std::size_t size, std::string& error) {
    if (size == 0 || std::fwrite(data, 1, size, out_) == size) return true;
    error = errno != 0 ? std::strerror(errno) : "write error";
    return false;
}

bool PngEncoder::writeChunk(const char type[4], const std::uint8_t* data, std::size_t size, std::string& error) {
    std::uint8_t head[8];
    put32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = dfl().crc32_z(0L, head + 4, 4);
    if (size) crc = dfl().crc32_z(crc, data, size);
    std::uint8_t tail[4];
    put32(tail, static_cast<std::uint32_t>(crc));
    return writeBytes(head, 8, error) && writeBytes(data, size, error) && writeBytes(tail, 4, error);
}

bool PngEncoder::writeIdat(const std::uint8_t* data, std::size_t size, std::string& error) {
    for (std::size_t done = 0; done < size; done += kIdatBytes)
        if (!writeChunk("IDAT", data + done, std::min(kIdatBytes, size - done), error)) return false;
    return true;
}

bool PngEncoder::begin(std::FILE* out, std::uint64_t width, std::uint64_t height, PngColours colours,
                       const std::uint32_t* palette, int paletteSize, std::string& error) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        error = "the picture is too large for a PNG (" + std::to_string(width) + " x " + std::to_string(height) +
                " pixels; PNG allows at most " + std::to_string(kMaxSide) + " each way)";
        return false;
    }
    if (deflateCalls() == nullptr) {
        error = "the PNG libraries (libdeflate and zlib) could not be loaded";
        return false;
    }
    out_ = out;
    rows_ = height;
    rowsGiven_ = 0;
    const int bits = pngPixelBits(colours);
    rowBytes_ = static_cast<std::size_t>((width * bits + 7) / 8);
    const std::uint64_t filtered = height * (rowBytes_ + 1);
    whole_ = filtered <= kWholeImageBytes;
    if (whole_) {
        image_.clear();
        image_.reserve(static_cast<std::size_t>(filtered));
    } else {
        stream_ = std::make_unique<Stream>();
        if (dfl().deflateInit_(&stream_->z, kStreamLevel, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
            error = "out of memory";
            return false;
        }
        stream_->open = true;
    }
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t ihdr[13];
    put32(ihdr, static_cast<std::uint32_t>(width));
    put32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = static_cast<std::uint8_t>(bits == 24 ? 8 : bits);  // bit depth
    ihdr[9] = colours == PngColours::Rgb ? 2 : 3;       // colour type: RGB, or palette
    ihdr[10] = ihdr[11] = ihdr[12] = 0;                 // deflate, adaptive filters, no interlace
    if (!writeBytes(kSignature, 8, error) || !writeChunk("IHDR", ihdr, 13, error)) return false;
    if (colours != PngColours::Rgb) {
        std::vector<std::uint8_t> plte(std::size_t(paletteSize) * 3);
        for (int i = 0; i < paletteSize; ++i) {
            plte[std::size_t(i) * 3] = static_cast<std::uint8_t>(palette[i] >> 16);
            plte[std::size_t(i) * 3 + 1] = static_cast<std::uint8_t>(palette[i] >> 8);
            plte[std::size_t(i) * 3 + 2] = static_cast<std::uint8_t>(palette[i]);
        }
        if (!writeChunk("PLTE", plte.data(), plte.size(), error)) return false;
    }
    return true;
}

bool PngEncoder::row(const std::uint8_t* packed, std::string& error) {
    ++rowsGiven_;
    static const std::uint8_t kNoFilter = 0;
    if (whole_) {
        image_.push_back(kNoFilter);
        image_.insert(image_.end(), packed, packed + rowBytes_);
        return true;
    }
    z_stream& z = stream_->z;
    for (int part = 0; part < 2; ++part) {
        z.next_in = const_cast<Bytef*>(part == 0 ? &kNoFilter : packed);
        z.avail_in = static_cast<uInt>(part == 0 ? 1 : rowBytes_);
        while (z.avail_in > 0) {
            z.next_out = stream_->out.data();
            z.avail_out = static_cast<uInt>(stream_->out.size());
            dfl().deflate(&z, Z_NO_FLUSH);
            const std::size_t made = stream_->out.size() - z.avail_out;
            if (made && !writeChunk("IDAT", stream_->out.data(), made, error)) return false;
        }
    }
    return true;
}

bool PngEncoder::finish(std::string& error) {
    if (rowsGiven_ != rows_) {
        error = "the image lacks rows";
        return false;
    }
    if (whole_) {
        libdeflate_compressor* c = dfl().libdeflate_alloc_compressor(kWholeLevel);
        if (!c) {
            error = "out of memory";
            return false;
        }
        // Left uninitialised: libdeflate writes what it returns (zeroing it first was one more pass
        // over as many bytes as the image).
        const std::size_t bound = dfl().libdeflate_zlib_compress_bound(c, image_.size());
        std::unique_ptr<std::uint8_t[]> packed(new std::uint8_t[bound]);
        const std::size_t size = dfl().libdeflate_zlib_compress(c, image_.data(), image_.size(), packed.get(), bound);
        dfl().libdeflate_free_compressor(c);
        if (size == 0) {
            error = "the image could not be compressed";
            return false;
        }
        if (!writeIdat(packed.get(), size, error)) return false;
    } else {
        z_stream& z = stream_->z;
        z.next_in = nullptr;
        z.avail_in = 0;
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            z.next_out = stream_->out.data();
            z.avail_out = static_cast<uInt>(stream_->out.size());
            status = dfl().deflate(&z, Z_FINISH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                error = "the image could not be compressed";
                return false;
            }
            const std::size_t made = stream_->out.size() - z.avail_out;
            if (made && !writeChunk("IDAT", stream_->out.data(), made, error)) return false;
        }
    }
    return writeChunk("IEND", nullptr, 0, error);
}

}  // namespace ansilink
