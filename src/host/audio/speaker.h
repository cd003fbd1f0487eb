// The PC speaker: PIT channel 2 in mode 3 gated and enabled by port 0x61, turned into a
// band-limited square wave at the output rate.
#pragma once

#include <cstdint>
#include <vector>

namespace ansilink::audio {

inline constexpr std::uint64_t kPitHz = 1193182;

class Speaker {
public:
    // amplitude: the square wave's level (full scale 1.0).
    Speaker(int rate, double amplitude);

    // A port write (0x42, 0x43, 0x61) at a PIT clock; clocks never go backwards.
    void write(std::uint64_t pitClock, std::uint16_t port, std::uint8_t value);
    // Runs the counter up to a PIT clock, placing its edges.
    void runTo(std::uint64_t pitClock);

    // Output samples [emitted(), emitted() + frames) are added to out (or dropped when out is null).
    // The counter must have been run at least kLookahead samples past their end.
    void emit(float* out, int frames);
    std::uint64_t emitted() const { return emitted_; }

    // Output samples a step reaches before its time (half the kernel).
    static constexpr int kLookahead = 16;

    bool sounding() const;  // the square wave is running right now

private:
    void halfCycleEnd();
    void startCounting(std::uint64_t clock);
    void stopCounting(std::uint64_t clock);
    void updateOutput(std::uint64_t clock);
    void step(double sampleTime, double delta);
    void beginFade(double sampleTime);
    void cancelFade(double sampleTime);
    double fadeLevel(double sampleTime) const;
    double sampleTimeOf(std::uint64_t clock) const;

    int rate_;
    double amplitude_;

    // 8254 channel 2.
    std::uint8_t mode_ = 3;
    std::uint8_t access_ = 3;  // 1 low byte, 2 high byte, 3 low then high
    bool lowNext_ = true;
    std::uint8_t lowByte_ = 0;
    std::uint32_t count_ = 0;        // last count written (0 means 65,536)
    bool haveCount_ = false;
    bool countPending_ = false;      // written while counting: loads at the end of the half-cycle
    bool counting_ = false;
    std::uint32_t runningCount_ = 0;
    bool out_ = true;
    std::uint64_t nextEdge_ = 0;     // PIT clock where the current half-cycle ends
    std::uint64_t clock_ = 0;        // how far the counter has been run

    // Port 0x61.
    bool gate_ = false;
    bool enable_ = false;

    // Output: a square of +-amplitude while the counter drives the speaker, eased to 0 otherwise.
    bool wave_ = false;              // the speaker is being driven by the running counter
    double level_ = 0;               // level after the last step (while the wave runs)
    bool fading_ = false;
    double fadeStart_ = 0, fadeFrom_ = 0;
    std::vector<double> delta_;      // per-sample increments, a ring indexed by absolute sample
    double integrator_ = 0;
    std::uint64_t emitted_ = 0;
};

}  // namespace ansilink::audio
