// The program's music player: its four calls are posted as events to the machine's sound queue,
// where the headless log and the hosts' audio renderers (offline or live) pick them up; the music
// itself is rendered on the audio side (music_synth.h). A missing sound device changes nothing here.
#include "platform/music_player.h"

#include "platform/machine.h"
#include "platform/music_synth.h"

namespace ansilink {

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
