// The layout of an HSC-Tracker module in memory, which the synthesizer and its recording share.
#include <algorithm>

#include "host/audio/music_synth.h"

namespace ansilink::music {

namespace {
constexpr std::size_t kInstrumentBytes = 128 * 12;
constexpr std::size_t kOrderBytes = 51;
constexpr std::size_t kPatternBytes = 64 * 9 * 2;
}  // namespace

std::size_t hscModuleSize(const std::uint8_t* module) {
    if (!module) return 0;
    int highest = -1;
    for (std::size_t i = 0; i < kOrderBytes; ++i) {
        std::uint8_t entry = module[kInstrumentBytes + i];
        if (entry < 0x80 && entry <= 49) highest = std::max<int>(highest, entry);
    }
    if (highest < 0) return 0;
    return kInstrumentBytes + kOrderBytes + static_cast<std::size_t>(highest + 1) * kPatternBytes;
}

}  // namespace ansilink::music
