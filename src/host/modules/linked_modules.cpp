// The tables linked in, for the tests, the benchmarks and the tools: each is given to its user
// before main runs, so that they read packs, play music and write PNG as the executable does
// after loading its modules.
#include "host/modules/modules.h"
#include "host/audio/adplug_synth.h"
#include "host/export/png_encoder.h"
#include "host/terminal/terminfo_calls.h"
#include "platform/dos_packs.h"

namespace ansilink::modules {

namespace {

const bool kInstalled = [] {
#if ANSILINK_HAVE_PACKS
    packs::setArchiveLoader(&linkedArchiveCalls);
#endif
#if ANSILINK_HAVE_PNG
    setDeflateLoader(&linkedDeflateCalls);
#endif
#if ANSILINK_HAVE_MUSIC
    music::setSynthLoader(&music::adplugSynthCalls);
#endif
#if ANSILINK_HAVE_CURSES
    terminal::setTerminfoLoader(&linkedTerminfoCalls);
#endif
    return true;
}();

}  // namespace

}  // namespace ansilink::modules
