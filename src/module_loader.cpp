// The modules beside the executable, each loaded the first time it is needed: the window and live
// sound (libansilink_sdl.so, sdl_loader.cpp), the packs' archive library, the music's synthesizer,
// PNG's deflate and terminfo (host/modules/modules.h). A module that cannot be loaded is said once on
// standard error, and the run goes on as a build without it would.
#include "module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <mutex>

#include "host/audio/music_synth.h"
#include "host/export/png_encoder.h"
#include "host/terminal/terminfo_calls.h"
#include "host/modules/modules.h"
#include "platform/dos_packs.h"

namespace ansilink {

namespace {

struct Loaded {
    void* handle = nullptr;
    std::string failure;
};

std::string executableFolder() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = 0;
    std::string dir = self;
    return dir.substr(0, dir.find_last_of('/'));
}

// The entry's table, or null after one line on standard error saying what is missing and what
// the run does without it.
const void* tableFrom(const char* file, const char* entry, const char* without) {
    std::string error;
    auto get = reinterpret_cast<const void* (*)()>(moduleEntry(file, entry, error));
    const void* table = get ? get() : nullptr;
    if (!table) std::fprintf(stderr, "ansilink: %s: %s\n", without, error.c_str());
    return table;
}

const packs::ArchiveCalls* loadArchiveCalls() {
    return static_cast<const packs::ArchiveCalls*>(
        tableFrom("libansilink_packs.so", modules::kArchiveEntry, "archives are read as plain files"));
}

#if ANSILINK_HAVE_PNG
const DeflateCalls* loadDeflateCalls() {
    return static_cast<const DeflateCalls*>(tableFrom("libansilink_png.so", modules::kDeflateEntry, "no PNG can be written"));
}
#endif

#if ANSILINK_HAVE_MUSIC
const music::SynthCalls* loadSynthCalls() {
    return static_cast<const music::SynthCalls*>(tableFrom("libansilink_music.so", modules::kSynthEntry, "the music is silent"));
}
#endif

#if ANSILINK_HAVE_CURSES
const terminal::TerminfoCalls* loadTerminfoCalls() {
    return static_cast<const terminal::TerminfoCalls*>(
        tableFrom("libansilink_terminfo.so", modules::kTerminfoEntry, "terminals are written as xterm"));
}
#endif

}  // namespace

void* loadModule(const char* file, std::string& error) {
    static std::mutex lock;
    static std::map<std::string, Loaded> modules;
    std::lock_guard<std::mutex> hold(lock);
    auto [at, fresh] = modules.try_emplace(file);
    Loaded& m = at->second;
    if (fresh) {
        const std::string path = executableFolder() + "/" + file;
        m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.handle) {
            const char* why = dlerror();
            m.failure = why ? why : path + ": cannot be loaded";
        }
    }
    error = m.failure;
    return m.handle;
}

void* moduleEntry(const char* file, const char* name, std::string& error) {
    void* module = loadModule(file, error);
    if (!module) return nullptr;
    void* symbol = dlsym(module, name);
    if (!symbol) error = std::string(name) + " is missing from " + file;
    return symbol;
}

void installModuleLoaders() {
    packs::setArchiveLoader(loadArchiveCalls);
#if ANSILINK_HAVE_PNG
    setDeflateLoader(loadDeflateCalls);
#endif
#if ANSILINK_HAVE_MUSIC
    music::setSynthLoader(loadSynthCalls);
#endif
#if ANSILINK_HAVE_CURSES
    terminal::setTerminfoLoader(loadTerminfoCalls);
#endif
}

bool pngModuleReady() {
#if ANSILINK_HAVE_PNG
    return pngLibrariesLoaded();
#else
    return true;
#endif
}

}  // namespace ansilink
