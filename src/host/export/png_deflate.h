// The deflate libraries PNG is written with: libdeflate's whole-image compressor and zlib's
// streaming deflate and CRC-32, in a table that a host fills the first time a PNG is written (the
// executable loads it from libansilink_png.so beside itself; the tests link it in).
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include "host/export/png_encoder.h"

namespace ansilink {

struct DeflateCalls {
    decltype(&::crc32_z) crc32_z;
    decltype(&::deflateInit_) deflateInit_;
    decltype(&::deflate) deflate;
    decltype(&::deflateEnd) deflateEnd;
    decltype(&::libdeflate_alloc_compressor) libdeflate_alloc_compressor;
    decltype(&::libdeflate_zlib_compress_bound) libdeflate_zlib_compress_bound;
    decltype(&::libdeflate_zlib_compress) libdeflate_zlib_compress;
    decltype(&::libdeflate_free_compressor) libdeflate_free_compressor;
};

}  // namespace ansilink
