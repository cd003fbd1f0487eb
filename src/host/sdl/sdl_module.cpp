// The entry points of libansilink_sdl.so, the module that holds the window host and live sound
// (everything that needs SDL). The executable finds them with dlsym.
#include "host/audio/audio.h"
#include "host/host.h"

extern "C" {

int ansilinkRunWindowHost(const ansilink::HostOptions* options) { return ansilink::runSdlWindowHost(*options); }
bool ansilinkOpenLiveAudio(bool mute, int volume) { return ansilink::openLiveAudio(mute, volume); }
void ansilinkCloseLiveAudio() { ansilink::closeLiveAudio(); }

}
