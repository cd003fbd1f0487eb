// One output stream: the speaker and the music rendered from time-stamped sound events at 48 kHz,
// mixed to 16-bit mono. Used offline (the whole run at once) and live (block by block on SDL's
// audio thread).
//
// The music is rendered ahead of the output in chunks and mixed from that buffer: the emulated
// chip costs far less per sample in one long call than in many short ones after the audio thread
// has slept. Every music event that affects the chip (module, play, destroy) resets its registers
// and its player, so when one arrives for a sample that was already rendered ahead, the samples
// from there on are dropped and rendered again after the event; the ones before it are what they
// would have been. With all events known in time (offline, and a live run's one play from
// silence) the stream is the same sample for sample as one made frame by frame. Only when the
// chip had played on past such an event does the emulator carry that into the next play: some of
// its state (the LFO counters, for one) survives a reset, so the same music follows, level for
// level, but not sample for sample. The speaker is rendered per call, a kernel's half-width ahead of what
// it puts out.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "host/audio/speaker.h"
#include "platform/machine.h"
#include "host/audio/music_loop.h"
#include "host/audio/music_synth.h"

namespace ansilink::audio {

// The two sources are balanced by their loudness over a whole run (RMS over the spans where each
// plays): the speaker's square wave, whose RMS is its amplitude, at -18 dBFS (its band-limited
// edges overshoot by about 9 %), and the music, which comes from the emulated chip at about
// -32.6 dBFS RMS and -19.5 dBFS at its peaks, raised by 12 dB to about -20.6 dBFS RMS. Both at
// their peaks together stay below -3.5 dBFS, so nothing clips at any volume.
inline constexpr double kSpeakerAmplitude = 0.125;
inline constexpr double kMusicGain = 4.0;
// Frames of music rendered at a time: 171 ms at 48 kHz.
inline constexpr int kMusicChunk = 8192;

class Renderer {
public:
    // musicChunk: frames of music rendered ahead at a time (1: none beyond each render call).
    explicit Renderer(int rate, int musicChunk = kMusicChunk);

    // Events in time order; one older than the stream's position acts at once.
    void push(const SoundEvent& event);
    // The next frames of the stream (out may be null to pass over them silently).
    void render(std::int16_t* out, int frames);
    std::uint64_t position() const { return position_; }
    // The level of the whole mix, 0 (silence) to 1 (the balanced levels above).
    void setVolume(double volume) { volume_ = volume < 0 ? 0 : (volume > 1 ? 1 : volume); }
    int rate() const { return rate_; }

    // The music from memory instead of the emulated chip (music_loop.h), for the module it was
    // rendered from; null goes back to the chip. A loop offered while the chip plays takes over at
    // the song's position (the same samples up to its seam), at the next chunk.
    void setMusicLoop(const music::MusicLoop* loop, const std::uint8_t* module, std::size_t size);
    // Stops the music at once: the queued music events up to the last destroy are dropped.
    void stopMusicNow();
    // The chip and its player run up to musicAhead() frames past position(): its ticks() and
    // songLooped() count what has been rendered ahead, not what has been put out.
    music::Synth& synth() { return synth_; }
    std::uint64_t musicAhead() const { return aheadEnd_ - position_; }

private:
    void musicEvent(std::uint8_t kind);
    void renderMusic(std::int16_t* out, int frames);
    void fillMusic();
    void dropMusicFrom(std::uint64_t sample);
    std::uint64_t clockOfNs(std::uint64_t ns) const;
    std::uint64_t sampleOfNs(std::uint64_t ns) const;

    int rate_;
    Speaker speaker_;
    music::Synth synth_;
    std::deque<SoundEvent> speakerEvents_;
    // Music events not yet passed by the output; the first musicApplied_ of them have been applied
    // to the chip while rendering ahead.
    std::deque<SoundEvent> musicEvents_;
    std::size_t musicApplied_ = 0;
    // Music samples [aheadStart_, aheadEnd_) of the stream, rendered ahead.
    std::vector<std::int16_t> ahead_;
    std::uint64_t aheadStart_ = 0;
    std::uint64_t aheadEnd_ = 0;
    std::uint64_t position_ = 0;
    double volume_ = 1.0;
    // The song from memory: the loop, the module it was made from, whether it plays now, and the
    // song's position (samples since its play began, counted while the chip plays too).
    const music::MusicLoop* loop_ = nullptr;
    const std::uint8_t* loopModule_ = nullptr;
    std::size_t loopModuleSize_ = 0;
    bool fromLoop_ = false;
    std::uint64_t songPosition_ = 0;
    const std::uint8_t* songModule_ = nullptr;  // the module the chip was given last
    std::size_t songModuleSize_ = 0;
    bool songIsTheLoops() const;
};

}  // namespace ansilink::audio
