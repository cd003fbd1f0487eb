// A table of calls that a host gives the first time it is needed: the loader is set at the start,
// and asked once, by whichever thread needs the table first. Constant-initialised, so a loader
// set before main (the tests' linked tables) is never lost.
#pragma once

#include <atomic>

namespace ansilink {

template <typename Table>
class LoadedOnce {
public:
    using Loader = const Table* (*)();
    void setLoader(Loader load) { loader_.store(load); }
    // The table, asked of the loader on the first call; null when there is none.
    const Table* get() {
        static const Table* const table = [this] {
            const Loader load = loader_.load();
            return load ? load() : nullptr;
        }();
        return table;
    }

private:
    std::atomic<Loader> loader_ {nullptr};
};

}  // namespace ansilink
