// The readers of the picture formats that art packs carry besides ANSI text: BinaryText, XBin,
// ArtWorx ADF, iCE Draw IDF, TundraDraw and PCBoard. Each is a pure function in a file of its own
// (bytes in, a Picture out, no I/O); this registry knows them by format, tells a file's format
// from its bytes and name, and reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/picture.h"

namespace ansilink::formats {

using Bytes = std::span<const std::uint8_t>;

// Bounds every reader keeps, whatever a header claims.
inline constexpr int kMaxColumns = 1000;
inline constexpr int kMaxRows = 100000;
inline constexpr std::size_t kMaxCells = std::size_t(kMaxRows) * 80;  // 16 MB of cells, as the tall page

struct ReadOptions {
    int columns = 0;  // BinaryText without a SAUCE width: columns a row (0: the format's 160)
};

// How a file's format is known: a signature where the format has one (XBin, TundraDraw, iCE
// Draw), else the SAUCE record's data and file type, else the name's extension (.bin .adf .idf
// .pcb .tnd .xb, any case); anything else is ANSI. `sauce` is the file's 128-byte record or null.
PictureFormat detectFormat(Bytes head, const std::uint8_t* sauce, std::string_view name);
// The same from the whole file.
PictureFormat detectFormat(Bytes file, std::string_view name);

// "ANSI", "BinaryText", "XBin", "ArtWorx ADF", "iCE Draw IDF", "TundraDraw", "PCBoard".
const char* formatName(PictureFormat format);

// Reads a whole file of a format other than ANSI into `out` (its SAUCE record included). True when
// the picture was read whole; false with a one-line reason when the file is damaged, `out` then
// holding what could be read before the damage (perhaps no rows at all).
bool readPicture(Bytes file, PictureFormat format, const ReadOptions& options, Picture& out, std::string& error);

// The SAUCE record at the end of a file, or null; and the bytes before it and its comment block
// (and before the end-of-file byte 26 that stands in front of them), which is what a reader reads.
const std::uint8_t* sauceRecord(Bytes file);
Bytes contentOf(Bytes file);

}  // namespace ansilink::formats
