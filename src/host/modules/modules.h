// The libraries that only some runs need, each behind a table of calls that is filled the first
// time it is needed: libarchive and zlib's inflate for the packs (libansilink_packs.so), AdPlug
// for the music (libansilink_music.so), libdeflate and zlib for PNG (libansilink_png.so), tinfo
// for the terminal's description (libansilink_terminfo.so). The
// executable loads each module from beside itself (src/module_loader.cpp), so that a run that
// needs none of them (a plain export, a batch worker, a muted run) maps none of their libraries;
// the tests and benchmarks link the same tables in (linked_modules.cpp).
#pragma once

namespace ansilink {
struct DeflateCalls;
}
namespace ansilink::packs {
struct ArchiveCalls;
}
namespace ansilink::music {
struct SynthCalls;
}
namespace ansilink::terminal {
struct TerminfoCalls;
}
namespace ansilink::modules {

// Each module's table, as its own code fills it; also the module's one entry point, whose name
// is the executable's to look up (extern "C", returning the table).
const packs::ArchiveCalls* linkedArchiveCalls();
inline constexpr const char* kArchiveEntry = "ansilinkArchiveCalls";
const DeflateCalls* linkedDeflateCalls();
inline constexpr const char* kDeflateEntry = "ansilinkDeflateCalls";
// AdPlug's table is music::adplugSynthCalls (host/audio/adplug_synth.h).
inline constexpr const char* kSynthEntry = "ansilinkSynthCalls";
const terminal::TerminfoCalls* linkedTerminfoCalls();
inline constexpr const char* kTerminfoEntry = "ansilinkTerminfoCalls";

}  // namespace ansilink::modules
