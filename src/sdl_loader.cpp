// The window host and live sound, loaded on first use from libansilink_sdl.so beside the
// executable. Exports and headless runs never load SDL and its libraries.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "host/audio/audio.h"
#include "host/host.h"

namespace ansilink {

namespace {

// Opens the shared library beside the running executable and gives its entry points to the window
// host and live sound calls, each found by name at the time of the call. The handle and failure
// text last as long as the process, so a failed first load is not retried and later callers get
// the same reason.
void* sdlModule(std::string& error) {
    static void* handle = nullptr;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        char self[PATH_MAX];
        // readlink writes no terminating zero, so one byte is held back for it; on failure the
        // directory stays ".".
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = ".";
        if (n > 0) {
            self[n] = 0;
            dir = self;
            dir = dir.substr(0, dir.find_last_of('/'));
        }
        std::string path = dir + "/libansilink_sdl.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            failure = why ? why : path + ": cannot be loaded";
        }
    }
    error = failure;
    return handle;
}

template <typename Function>
Function entry(const char* name, std::string& error) {
    void* module = sdlModule(error);
    if (!module) return nullptr;
    void* symbol = dlsym(module, name);
    if (!symbol) error = std::string(name) + " is missing from libansilink_sdl.so";
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

int runWindowHost(const HostOptions& options) {
    std::string error;
    auto run = entry<int (*)(const HostOptions*)>("ansilinkRunWindowHost", error);
    if (run) return run(&options);
    // The terminal takes over only when the host was left to Auto and both standard input and
    // output are terminals.
    if (options.host == HostKind::Auto && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        return runTerminalHost(options);
    std::fprintf(stderr, "ansilink: no window: %s\n", error.c_str());
    return 1;
}

bool openLiveAudio(bool mute, int volume) {
    // Silence returns here, before the library would be loaded.
    if (mute || volume <= 0) return false;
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
