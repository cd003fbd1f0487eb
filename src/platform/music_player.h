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

// The music's mailbox between the program and the audio side, which renders it (any thread).
namespace music {

// The module last handed to MusicPlayer::setModule, or nullptr.
const std::uint8_t* currentModule();
void setCurrentModule(const std::uint8_t* module);

// A live audio device registers a hand-shake that MusicPlayer::destroy calls after posting its
// event; it returns once the audio thread has stopped the music. nullptr: none (return at once).
using DestroyHandshake = void (*)();
void setDestroyHandshake(DestroyHandshake handshake);
DestroyHandshake currentDestroyHandshake();

}  // namespace music

}  // namespace ansilink
