// The deflate libraries' calls as the PNG encoder takes them (host/export/png_deflate.h): the
// whole of libansilink_png.so, which the executable loads when it first writes a PNG, and linked
// into the tests and benchmarks as it stands.
#include "host/export/png_deflate.h"
#include "host/modules/modules.h"

namespace ansilink::modules {

const DeflateCalls* linkedDeflateCalls() {
    static const DeflateCalls calls = {
        &::crc32_z,
        &::deflateInit_,
        &::deflate,
        &::deflateEnd,
        &::libdeflate_alloc_compressor,
        &::libdeflate_zlib_compress_bound,
        &::libdeflate_zlib_compress,
        &::libdeflate_free_compressor,
    };
    return &calls;
}

}  // namespace ansilink::modules

extern "C" const void* ansilinkDeflateCalls() { return ansilink::modules::linkedDeflateCalls(); }
