// The entry point of libansilink_music.so: AdPlug's synthesizer (music_synth_adplug.cpp), which
// the executable loads when it first makes a synthesizer, for music that is heard or recorded.
#include "host/audio/adplug_synth.h"

extern "C" const void* ansilinkSynthCalls() { return ansilink::music::adplugSynthCalls(); }
