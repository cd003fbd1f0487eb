// The HSC music player binding: an HSC-Tracker module played on an emulated OPL2 chip in the
// background, at the player's own refresh rate, on the audio side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ansilink {

struct MusicPlayer {
    static void create(int unused);
    static void setModule(const std::uint8_t* module);
    static void play();
    static void destroy();
};

}  // namespace ansilink
