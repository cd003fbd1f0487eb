// The music as samples in memory: the song is one fixed module that plays the same every time, so
// its first pass and its loop are rendered once (off the audio thread, or at build time) and
// played from memory, where the emulated chip would otherwise cost about 1 % of a core for as long
// as the music plays.
//
// The loop point is found in what the player writes to the chip, not in the sound: the player is
// run alone (no synthesis, a few milliseconds) and each tick's register writes are hashed; the
// loop is the shortest period P after which every tick writes what the tick P before it wrote (the
// song's order list jumping back), from the earliest tick t0 where that holds to the end of the
// ticks looked at. The loop starts 10 s after t0, so that the chip's state there and one period
// later comes from the same writes for 10 s before (the release tails are the same); the only
// difference left is the emulator's running oscillator and LFO phases. The seam is therefore a
// 10 ms raised-cosine crossfade from the sound that would follow the loop's end into the loop's
// start, at the offset within ±2 ms of the loop's end where the two agree best (the highest
// normalised correlation over 1,024 samples), so that sustained notes cross in phase.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ansilink::music {

struct MusicLoop {
    int rate = 0;
    // The song from its first sample: the first pass, the loop once, and at its end the seam (the
    // crossfade into the loop's start). Playing goes on at loopStart after the last sample.
    std::vector<std::int16_t> samples;
    std::size_t loopStart = 0;
    // Where it was found, for the record: the period and the loop's first tick, in player ticks.
    std::uint64_t periodTicks = 0;
    std::uint64_t loopTick = 0;

    // The sample at position p of the endless play (p counted from the song's start).
    std::size_t indexOf(std::uint64_t p) const {
        if (p < samples.size()) return static_cast<std::size_t>(p);
        const std::uint64_t length = samples.size() - loopStart;
        return loopStart + static_cast<std::size_t>((p - samples.size()) % length);
    }
    // Copies frames of the endless play from position p into out.
    void copy(std::uint64_t p, std::int16_t* out, int frames) const;
};

// Renders the module's first pass and loop at the given rate (what music::Synth plays, sample for
// sample, up to the seam). False when AdPlug refuses the module, the song never repeats within
// 20,000 ticks (18 minutes), or cancel was set meanwhile.
bool renderMusicLoop(const std::uint8_t* module, std::size_t size, int rate, MusicLoop& out,
                     const std::atomic<bool>* cancel = nullptr);

}  // namespace ansilink::music
