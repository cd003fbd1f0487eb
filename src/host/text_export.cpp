/*
 * Both calls fail at once: text export reports on standard error, picture loading through `error`.
 */
#include <cstdio>
#include "host/host.h"
namespace ansilink {
int runTextExport(const HostOptions&) { std::fputs("ansilink: text export is not built yet\n", stderr); return 1; }
}
namespace ansilink {
bool loadPictureFromHost(const std::string&, std::string& error) { error = "not built yet"; return false; }
}
