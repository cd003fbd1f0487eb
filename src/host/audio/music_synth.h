// The audio side of the HSC music: AdPlug's HSC player driving an emulated OPL2 chip, rendered at a
// fixed sample rate and advanced at the player's own refresh rate (18.2 Hz). The hosts' audio code
// owns one of these per output stream; the program's MusicPlayer only posts events and leaves the
// module's address (platform/music_player.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/music_player.h"  // currentModule, the destroy hand-shake

namespace ansilink::music {

// The OPL2 emulators AdPlug ships, for the benchmark; kDefault is the one the hosts use.
enum class OplKind : std::uint8_t { Mame, MameSingle, Ken, Woody, Nuked };
inline constexpr OplKind kDefaultOpl = OplKind::Mame;

// AdPlug's synthesizer (synth_calls.h) comes from the host: `load` is called once, when the first
// Synth is made (from any thread), and gives the table or null when AdPlug cannot be had (the
// loader says why); a Synth without it refuses every module and stays silent, as a build
// without AdPlug and without a recording does.
struct SynthCalls;
using SynthLoader = const SynthCalls* (*)();
void setSynthLoader(SynthLoader load);
// Asks for the table now (it is asked for once); whether there is one. The live sound device asks
// before it opens, while a missing module can still be said on standard error.
bool synthLoaded();

// Length in bytes of an HSC module that lies in memory with no length given: the instruments and
// the order list, then as many patterns as the order list can reach (0 when the order list names
// no pattern). AdPlug reads exactly this much.
std::size_t hscModuleSize(const std::uint8_t* module);

// A hash of each player tick's register writes over the first `ticks` ticks of a play from the
// top, the player run alone on a chip that only records (no synthesis): equal hashes, equal
// writes. Empty when AdPlug refuses the module.
std::vector<std::uint64_t> tickWriteHashes(const std::uint8_t* module, std::size_t size, int ticks);

class Synth {
public:
    explicit Synth(int rate, OplKind kind = kDefaultOpl);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Parses the module in place (AdPlug copies what it needs); false when AdPlug refuses it.
    bool load(const std::uint8_t* module, std::size_t size);
    bool loaded() const;
    // From the top of the song; needs a loaded module.
    void start();
    // Every voice keyed off and the chip reset: silence from here on.
    void stop();
    bool playing() const;

    // Writes frames of mono 16-bit samples: the chip's output while playing, zeros otherwise.
    void render(std::int16_t* out, int frames);

    // Player ticks so far, and whether an update has reported the end of the song (it then keeps
    // looping by itself).
    std::uint64_t ticks() const;
    // Frames left before the next player tick (0: the next frame rendered begins one), and the
    // frames a tick lasts (the rate over the player's 18.2 Hz).
    int framesBeforeTick() const;
    double framesPerTick() const;
    bool songLooped() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ansilink::music
