// --export=png in a build without libpng: the export says so, in place of png_export.cpp.
#include <cstdio>

#include "host/export/export.h"
#include "host/export/png_export.h"
#include "host/host.h"

namespace ansilink {

namespace {
const char* const kNoPng = "this build writes no PNG (configured without libdeflate and zlib)";
}

bool writePngPicture(const HostOptions&, const Picture&, std::FILE*, std::string& error) {
    error = kNoPng;
    return false;
}

void setPngAbandonCheck(bool (*)()) {}

int runPngExport(const HostOptions&) {
    std::fprintf(stderr, "ansilink: --export=png: %s\n", kNoPng);
    return 1;
}

}  // namespace ansilink
