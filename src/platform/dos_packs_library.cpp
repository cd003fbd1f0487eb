// The archive library's table: asked of the host's loader once, on the first need (the listing's
// signature pool may be first).
#include "platform/dos_packs_library.h"

#include "platform/loaded_once.h"

namespace ansilink::packs {

namespace {
LoadedOnce<ArchiveCalls> gCalls;
}  // namespace

void setArchiveLoader(ArchiveLoader load) { gCalls.setLoader(load); }
const ArchiveCalls* archiveCalls() { return gCalls.get(); }
const ArchiveCalls& arc() { return *gCalls.get(); }

}  // namespace ansilink::packs
