// Sound for the hosts: the PC speaker rendered from its time-stamped port events and the FM music
// mixed below it, at 48 kHz, 16-bit mono; offline for the headless host, live through SDL's audio
// for the window and terminal hosts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/environment.h"
#include "platform/machine.h"

namespace ansilink {

inline constexpr int kAudioRate = 48000;

// Renders the events of a run (speaker ports and music events, time-ordered) from virtual time 0
// to endNs.
// volume: the whole mix, 0 to 100 (--volume).
std::vector<std::int16_t> renderAudio(const std::vector<SoundEvent>& events, std::uint64_t endNs, int volume = 100);
bool writeWav(const std::string& path, const std::vector<std::int16_t>& samples, int rate, std::string& error);

// The PulseAudio client that SDL's audio loads writes a folder, a link and a folder in /tmp under
// $HOME when the session has no XDG_RUNTIME_DIR; this sets its environment so that it does not
// (PULSE_RUNTIME_PATH, only when neither it nor an existing runtime link is there). The hosts call
// it before any other thread runs and before openLiveAudio: it may change the environment.
void keepSoundServerClientFromWriting(const HostEnvironment& environment);

// Live sound from the running machine through an SDL audio device. false: no device (the run
// goes on silently). mute (or volume 0): the device is not opened at all. volume: the whole mix,
// 1 to 100.
bool openLiveAudio(bool mute, int volume = 100);
void closeLiveAudio();

}  // namespace ansilink
