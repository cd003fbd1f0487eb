// --export=png in a build without libpng: the export says so, in place of png_export.cpp.
#include <cstdio>

#include "host/export/export.h"
#include "host/host.h"

namespace ansilink {

namespace {
const char* const kNoPng = "this build writes no PNG (configured without libpng)";
}

bool writePngPicture(const HostOptions&, const Picture&, const std::string&, const std::string&, std::string& error) {
    error = kNoPng;
    return false;
}

int runPngExport(const HostOptions&) {
    std::fprintf(stderr, "ansilink: --export=png: %s\n", kNoPng);
    return 1;
}

}  // namespace ansilink
