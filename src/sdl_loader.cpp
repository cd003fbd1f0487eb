// The window host and live sound, loaded on first use from libansilink_sdl.so beside the
// executable. Exports and headless runs never load SDL and its libraries.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/audio/audio.h"
#include "host/audio/music_synth.h"
#include "host/host.h"
#include "module_loader.h"

namespace ansilink {

namespace {

template <typename Function>
Function entry(const char* name, std::string& error) {
    return reinterpret_cast<Function>(moduleEntry("libansilink_sdl.so", name, error));
}

}  // namespace

int runWindowHost(const HostOptions& options) {
    // The music's module loaded first, while standard error is the user's: the window host quiets
    // it around SDL's set-up, and a missing module is to be said.
    if (!options.mute && options.volume > 0) music::synthLoaded();
    std::string error;
    auto run = entry<int (*)(const HostOptions*)>("ansilinkRunWindowHost", error);
    if (run) return run(&options);
    if (options.host == HostKind::Auto && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        return runTerminalHost(options);
    std::fprintf(stderr, "ansilink: no window: %s\n", error.c_str());
    return 1;
}

bool openLiveAudio(bool mute, int volume) {
    if (mute || volume <= 0) return false;
    music::synthLoaded();  // as above: before the device quiets standard error while it opens
    std::string error;
    auto open = entry<bool (*)(bool, int)>("ansilinkOpenLiveAudio", error);
    return open && open(mute, volume);
}

void closeLiveAudio() {
    std::string error;
    auto close = entry<void (*)()>("ansilinkCloseLiveAudio", error);
    if (close) close();
}

}  // namespace ansilink
