// Keeps the sound server's client library from writing under $HOME (see audio.h).
#include <dirent.h>

#include <cstdlib>
#include <string>

#include "host/audio/audio.h"

namespace ansilink {

namespace {

// The PulseAudio client (SDL's first choice of backend) keeps its runtime folder in
// $XDG_RUNTIME_DIR/pulse; in a session without XDG_RUNTIME_DIR it creates ~/.config/pulse, a
// folder in /tmp and a link "<machine-id>-runtime" to it on first use, although no server can be
// behind a link that did not exist. There the client is given a runtime folder that can never be
// made (so it writes nothing, and the system-wide server and PULSE_SERVER still work); a link that
// exists already, from a server started that way, is used as it is.
bool hasRuntimeLink(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "-runtime") == 0) found = true;
    }
    ::closedir(d);
    return found;
}

}  // namespace

void keepSoundServerClientFromWriting(const HostEnvironment& environment) {
    if (environment.pulseRuntimePathSet || !environment.xdgRuntimeDir.empty()) return;
    const std::string& config = environment.xdgConfigHome;
    const std::string& home = environment.home;
    if (!config.empty() && hasRuntimeLink(config + "/pulse")) return;
    if (!home.empty() && (hasRuntimeLink(home + "/.config/pulse") || hasRuntimeLink(home + "/.pulse"))) return;
    ::setenv("PULSE_RUNTIME_PATH", "/dev/null/pulse", 0);  // never a folder: mkdir fails with ENOTDIR
}

}  // namespace ansilink
