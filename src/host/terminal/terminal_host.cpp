#include <cstdio>
#include "host/host.h"
namespace ansilink {
int runTerminalHost(const HostOptions&) { std::fputs("ansilink: the terminal host is not built yet\n", stderr); return 1; }
}
