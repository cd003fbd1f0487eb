// hscgen: turns a readable score into an HSC-Tracker module (128 instruments of 12 bytes, an order
// list of 51 bytes, then the patterns of 64 rows x 9 channels x 2 bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hscgen {

inline constexpr int kRows = 64;
inline constexpr int kChannels = 9;
inline constexpr std::size_t kInstrumentBytes = 128 * 12;
inline constexpr std::size_t kOrderBytes = 51;
inline constexpr std::size_t kPatternBytes = kRows * kChannels * 2;

// The module made from score text, or false with "line N: reason" in error.
bool compose(const std::string& score, std::vector<std::uint8_t>& module, std::string& error);

}  // namespace hscgen
