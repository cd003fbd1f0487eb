// The synthesizer's calls, a table over one opaque synthesizer each (made by `create`): what
// music_synth.cpp's Synth forwards to, filled by AdPlug's player (music_synth_adplug.cpp), which
// the executable loads from libansilink_music.so when the first Synth is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/audio/music_synth.h"

namespace ansilink::music {

struct SynthCalls {
    void* (*create)(int rate, OplKind kind);
    void (*destroy)(void* synth);
    bool (*load)(void* synth, const std::uint8_t* module, std::size_t size);
    bool (*loaded)(const void* synth);
    void (*start)(void* synth);
    void (*stop)(void* synth);
    bool (*playing)(const void* synth);
    void (*render)(void* synth, std::int16_t* out, int frames);
    std::uint64_t (*ticks)(const void* synth);
    int (*framesBeforeTick)(const void* synth);
    double (*framesPerTick)(const void* synth);
    bool (*songLooped)(const void* synth);
    std::vector<std::uint64_t> (*tickWriteHashes)(const std::uint8_t* module, std::size_t size, int ticks);
};

}  // namespace ansilink::music
