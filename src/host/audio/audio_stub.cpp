/*
 * Renders silence of the run's length, one zero sample for every 20833 ns, and refuses to write
 * files or open a device.
 */
#include "host/audio/audio.h"
namespace ansilink {
std::vector<std::int16_t> renderAudio(const std::vector<SoundEvent>&, std::uint64_t endNs) { return std::vector<std::int16_t>(endNs / 20833, 0); }
bool writeWav(const std::string&, const std::vector<std::int16_t>&, int, std::string& error) { error = "not built yet"; return false; }
bool openLiveAudio(bool) { return false; }
void closeLiveAudio() {}
}
