// The program's music player: its four calls are posted as events to the machine's sound queue,
// where the headless log and the hosts' audio renderers (offline or live) pick them up; the music
// itself is rendered on the audio side, which finds the module here. A missing sound device changes
// nothing here.
#include "platform/music_player.h"

#include <atomic>

#include "platform/machine.h"

namespace ansilink {

namespace music {

namespace {
std::atomic<const std::uint8_t*> moduleAddress{nullptr};
std::atomic<DestroyHandshake> destroyHandshake{nullptr};
}  // namespace

void setCurrentModule(const std::uint8_t* module) { moduleAddress.store(module); }
const std::uint8_t* currentModule() { return moduleAddress.load(); }

void setDestroyHandshake(DestroyHandshake handshake) { destroyHandshake.store(handshake); }
DestroyHandshake currentDestroyHandshake() { return destroyHandshake.load(); }

}  // namespace music

void MusicPlayer::create(int) { machine::postMusicEvent(kMusicCreate); }

void MusicPlayer::setModule(const std::uint8_t* module) {
    music::setCurrentModule(module);
    machine::postMusicEvent(kMusicModule);
}

void MusicPlayer::play() { machine::postMusicEvent(kMusicPlay); }

void MusicPlayer::destroy() {
    machine::postMusicEvent(kMusicDestroy);
    // With a live device the music runs on its thread: wait until it has stopped the chip.
    if (music::DestroyHandshake handshake = music::currentDestroyHandshake()) handshake();
}

}  // namespace ansilink
