#include <cstdio>
#include "host/host.h"
namespace ansilink {
int runWindowHost(const HostOptions&) { std::fputs("ansilink: the window host is not built yet\n", stderr); return 1; }
int runPngExport(const HostOptions&) { std::fputs("ansilink: png export is not built yet\n", stderr); return 1; }
}
