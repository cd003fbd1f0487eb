// The TundraDraw reader on arbitrary bytes (see format_reader.h for what is checked).
#include "format_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzFormatReader(ansilink::PictureFormat::TundraDraw, data, size);
}
