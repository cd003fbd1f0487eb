// AdPlug's synthesizer itself (music_synth_adplug.cpp): its table of calls, and its OPL2
// emulators for the benchmark that compares them.
#pragma once

#include <memory>

#include "host/audio/music_synth.h"

class Copl;  // AdPlug's OPL2 emulator interface

namespace ansilink::music {

const SynthCalls* adplugSynthCalls();
// A fresh emulator of that kind at the given sample rate, as the synthesizer drives it.
std::unique_ptr<Copl> makeOpl(OplKind kind, int rate);

}  // namespace ansilink::music
