// The archive library's table: asked of the host's loader once, on the first need.
#include "platform/dos_packs_library.h"

#include <atomic>

namespace ansilink::packs {

namespace {
std::atomic<ArchiveLoader> gLoader {nullptr};
const ArchiveCalls* gCalls = nullptr;
}  // namespace

void setArchiveLoader(ArchiveLoader load) { gLoader.store(load); }

const ArchiveCalls* archiveCalls() {
    // A function's static is set once, whichever thread asks first (the listing's signature pool
    // may be first).
    static const ArchiveCalls* const calls = [] {
        const ArchiveLoader load = gLoader.load();
        gCalls = load ? load() : nullptr;
        return gCalls;
    }();
    return calls;
}

const ArchiveCalls& arc() { return *gCalls; }

}  // namespace ansilink::packs
