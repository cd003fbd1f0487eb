// One output stream: the speaker and the music rendered from time-stamped sound events at 48 kHz,
// mixed to 16-bit mono. Used offline (the whole run at once) and live (block by block on SDL's
// audio thread).
#pragma once

#include <cstdint>
#include <deque>

#include "host/audio/speaker.h"
#include "platform/machine.h"
#include "platform/music_synth.h"

namespace ansilink::audio {

// Speaker square wave: -12 dBFS at its peaks (the band-limited edges overshoot by about 9 %).
inline constexpr double kSpeakerAmplitude = 0.23;
// The music sits below the speaker.
inline constexpr double kMusicGain = 1.0;

class Renderer {
public:
    explicit Renderer(int rate);

    // Events in time order; one older than the stream's position acts at once.
    void push(const SoundEvent& event);
    // The next frames of the stream (out may be null to pass over them silently).
    void render(std::int16_t* out, int frames);
    std::uint64_t position() const { return position_; }
    int rate() const { return rate_; }

    // Stops the music at once: the queued music events up to the last destroy are dropped.
    void stopMusicNow();
    music::Synth& synth() { return synth_; }

private:
    void musicEvent(std::uint8_t kind);
    std::uint64_t clockOfNs(std::uint64_t ns) const;
    std::uint64_t sampleOfNs(std::uint64_t ns) const;

    int rate_;
    Speaker speaker_;
    music::Synth synth_;
    std::deque<SoundEvent> speakerEvents_;
    std::deque<SoundEvent> musicEvents_;
    std::uint64_t position_ = 0;
};

}  // namespace ansilink::audio
