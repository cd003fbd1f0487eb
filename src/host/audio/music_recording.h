// The music as a recording, for a build without AdPlug (the web page): the song rendered once by a
// build that has it (tools/musicloop), from its start through its first repeat, and the point the
// repeat goes back to. The synthesizer of such a build plays it in the chip's place, from the
// top at each start and from loopStart on whenever it reaches the end, so the song loops as the
// player loops it. Without a recording the music is silent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ansilink::music {

struct Recording {
    const std::int16_t* samples = nullptr;  // mono; kept by the caller for as long as music plays
    std::size_t frames = 0;
    std::size_t loopStart = 0;  // the frame that follows the last one
    int rate = 0;               // played only by a synthesizer of this rate
};

// Set before the synthesizers that play it are made.
void setRecording(const Recording& recording);

}  // namespace ansilink::music
