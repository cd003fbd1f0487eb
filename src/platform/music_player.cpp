#include "platform/music_player.h"
#include "platform/machine.h"
namespace ansilink {
void MusicPlayer::create(int) { machine::postMusicEvent(kMusicCreate); }
void MusicPlayer::setModule(const std::uint8_t*) { machine::postMusicEvent(kMusicModule); }
void MusicPlayer::play() { machine::postMusicEvent(kMusicPlay); }
void MusicPlayer::destroy() { machine::postMusicEvent(kMusicDestroy); }
}
