// The cells a benchmark binds TallPage to: one buffer that doubles as the page grows, kept
// between iterations so that a run measures the loading, not the allocation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ansilink::bench {

inline std::vector<std::uint8_t> tallCells;

inline std::uint8_t* growTall(std::size_t bytes, std::size_t& capacity) {
    tallCells.resize(std::max(bytes, tallCells.size() * 2), 0);
    capacity = tallCells.size();
    return tallCells.data();
}

}  // namespace ansilink::bench
