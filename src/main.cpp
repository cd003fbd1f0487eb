// ansilink: chooses the host front end from the command line and the machine it runs on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "platform/compat.h"

using namespace ansilink;

int main(int argc, char** argv) {
    HostOptions options = parseHostOptions(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "ansilink: %s\n", options.error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("ansilink %s\n", ANSILINK_VERSION);
        return 0;
    }
    if (!options.infoFile.empty()) return runInfo(options);
    compat::configure(compatSettings(options));
    // A coloured text export takes the colours of the terminal it is written to (or of the one
    // it was asked from, when it goes to a file).
    if (options.exportFormat == "utf8" && options.colors == 0)
        options.colors = terminalColors(options.exportOutput.empty() ? STDOUT_FILENO : STDERR_FILENO, 0);
    if (!options.exportFormat.empty())
        return options.exportFormat == "png" ? runPngExport(options) : runTextExport(options);
    std::string error;
    if (!workingDirectoryUsable(options, error)) {
        std::fprintf(stderr, "ansilink: %s\n", error.c_str());
        return 1;
    }
    HostKind host = options.host;
    if (host == HostKind::Auto) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((display && *display) || (wayland && *wayland)) host = HostKind::Window;
        else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) host = HostKind::Terminal;
        else host = HostKind::Headless;
    }
    switch (host) {
        case HostKind::Window: return runWindowHost(options);
        case HostKind::Terminal: return runTerminalHost(options);
        default: return runHeadlessHost(options);
    }
}
