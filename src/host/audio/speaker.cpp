// The speaker as the PC drives it. PIT channel 2 counts the 1,193,182 Hz input clock; in mode 3 its
// output is high for the first half of the count and low for the second, and a count written while
// it runs is taken up only at the end of the current half-cycle. So the noise burst, which rewrites
// the divisor every ~60 us with tones of 50-549 Hz, gives half-cycles of random length: noise, as on
// the real machine. Port 0x61 bit 0 gates the counter (low: output held high, counting stops; a
// rising edge reloads the count) and bit 1 lets its output reach the speaker.
//
// The output is a square wave of +-amplitude while the counter drives the speaker. Every edge is
// placed at its exact time as a band-limited step (an integrated windowed sinc), so no harmonic
// above the audio band folds back as a whistle. When the wave stops, its level eases to zero over
// 2 ms instead of jumping, so stopping does not pop and silence after it is exact.
#include "host/audio/speaker.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ansilink::audio {

namespace {

constexpr int kHalfWidth = Speaker::kLookahead;  // kernel half-width in samples
constexpr int kPhases = 256;                      // table points per sample
constexpr double kCutoff = 0.42;                  // of the output rate: 20.2 kHz at 48 kHz
constexpr double kFadeSeconds = 0.002;
constexpr std::size_t kRing = 1 << 13;
constexpr std::size_t kRingMask = kRing - 1;

// I(x) for x in [-kHalfWidth, kHalfWidth]: 0 before the kernel, 1 after.
struct StepTable {
    std::array<double, 2 * kHalfWidth * kPhases + 1> value{};
    StepTable() {
        const double pi = 3.14159265358979323846;
        const int points = 2 * kHalfWidth * kPhases;
        std::array<double, 2 * kHalfWidth * kPhases + 1> impulse{};
        for (int i = 0; i <= points; ++i) {
            double x = static_cast<double>(i) / kPhases - kHalfWidth;
            double arg = 2 * kCutoff * x;
            double sinc = std::abs(arg) < 1e-12 ? 1.0 : std::sin(pi * arg) / (pi * arg);
            double w = static_cast<double>(i) / points;  // Blackman window over the kernel
            double window = 0.42 - 0.5 * std::cos(2 * pi * w) + 0.08 * std::cos(4 * pi * w);
            impulse[i] = sinc * window;
        }
        double sum = 0;
        value[0] = 0;
        for (int i = 1; i <= points; ++i) {
            sum += 0.5 * (impulse[i - 1] + impulse[i]);
            value[i] = sum;
        }
        for (double& v : value) v /= sum;
        value[points] = 1.0;
    }
    double at(double x) const {
        if (x <= -kHalfWidth) return 0.0;
        if (x >= kHalfWidth) return 1.0;
        double p = (x + kHalfWidth) * kPhases;
        int i = static_cast<int>(p);
        double f = p - i;
        return value[i] + (value[i + 1] - value[i]) * f;
    }
};

const StepTable& stepTable() {
    static const StepTable table;
    return table;
}

}  // namespace

Speaker::Speaker(int rate, double amplitude) : rate_(rate), amplitude_(amplitude), delta_(kRing, 0.0) {
    stepTable();
}

double Speaker::sampleTimeOf(std::uint64_t clock) const {
    return static_cast<double>(clock) * rate_ / static_cast<double>(kPitHz);
}

bool Speaker::sounding() const { return wave_; }

void Speaker::step(double t, double delta) {
    if (delta == 0) return;
    const StepTable& table = stepTable();
    auto base = static_cast<std::int64_t>(std::floor(t));
    std::int64_t first = base - kHalfWidth + 1;
    std::int64_t last = base + kHalfWidth + 1;
    auto done = static_cast<std::int64_t>(emitted_);
    double previous = 0;
    double early = 0;  // the part that would fall on samples already out
    for (std::int64_t n = first; n <= last; ++n) {
        double v = table.at(static_cast<double>(n) - t);
        double d = delta * (v - previous);
        previous = v;
        if (n < done) {
            early += d;
        } else {
            delta_[static_cast<std::size_t>(n) & kRingMask] += d;
        }
    }
    if (early != 0) delta_[static_cast<std::size_t>(done) & kRingMask] += early;
}

double Speaker::fadeLevel(double t) const {
    double length = kFadeSeconds * rate_;
    double x = t - fadeStart_;
    if (x <= 0) return fadeFrom_;
    if (x >= length) return 0.0;
    return fadeFrom_ * 0.5 * (1.0 + std::cos(3.14159265358979323846 * x / length));
}

void Speaker::beginFade(double t) {
    fading_ = true;
    fadeStart_ = t;
    fadeFrom_ = level_;
    auto first = static_cast<std::int64_t>(std::ceil(t));
    auto last = static_cast<std::int64_t>(std::ceil(t + kFadeSeconds * rate_));
    auto done = static_cast<std::int64_t>(emitted_);
    for (std::int64_t n = first; n <= last; ++n) {
        double d = fadeLevel(static_cast<double>(n)) - fadeLevel(static_cast<double>(n - 1));
        delta_[static_cast<std::size_t>(std::max(n, done)) & kRingMask] += d;
    }
    level_ = 0;
}

void Speaker::cancelFade(double t) {
    if (!fading_) return;
    fading_ = false;
    auto from = std::max(static_cast<std::int64_t>(std::ceil(t)), static_cast<std::int64_t>(emitted_));
    auto last = static_cast<std::int64_t>(std::ceil(fadeStart_ + kFadeSeconds * rate_));
    for (std::int64_t n = std::max(from, static_cast<std::int64_t>(std::ceil(fadeStart_))); n <= last; ++n) {
        double d = fadeLevel(static_cast<double>(n)) - fadeLevel(static_cast<double>(n - 1));
        delta_[static_cast<std::size_t>(n) & kRingMask] -= d;
    }
    level_ = fadeLevel(static_cast<double>(from - 1));
}

void Speaker::updateOutput(std::uint64_t clock) {
    bool drives = enable_ && gate_ && counting_ && (mode_ == 2 || mode_ == 3);
    if (drives == wave_) return;
    double t = sampleTimeOf(clock);
    if (drives) {
        cancelFade(t);
        double target = out_ ? amplitude_ : -amplitude_;
        step(t, target - level_);
        level_ = target;
    } else {
        beginFade(t);
    }
    wave_ = drives;
}

// Lengths of the output's high and low phases for the running count.
static std::uint64_t phaseLength(std::uint8_t mode, std::uint32_t count, bool high) {
    if (mode == 2) return high ? count - 1 : 1;
    return high ? (count + 1) / 2 : count / 2;
}

void Speaker::startCounting(std::uint64_t clock) {
    counting_ = true;
    runningCount_ = std::max<std::uint32_t>(count_ == 0 ? 65536 : count_, 2);
    countPending_ = false;
    out_ = true;
    nextEdge_ = clock + phaseLength(mode_, runningCount_, true);
}

void Speaker::stopCounting(std::uint64_t) {
    counting_ = false;
    countPending_ = false;
    out_ = true;
}

void Speaker::halfCycleEnd() {
    std::uint64_t edge = nextEdge_;
    out_ = !out_;
    // A count written during the half-cycle just ended is taken up now (in mode 2 at the end of
    // the whole period).
    if (countPending_ && (mode_ == 3 || out_)) {
        runningCount_ = std::max<std::uint32_t>(count_ == 0 ? 65536 : count_, 2);
        countPending_ = false;
    }
    nextEdge_ = edge + phaseLength(mode_, runningCount_, out_);
    if (wave_) {
        double target = out_ ? amplitude_ : -amplitude_;
        step(sampleTimeOf(edge), target - level_);
        level_ = target;
    }
}

void Speaker::runTo(std::uint64_t clock) {
    while (counting_ && nextEdge_ <= clock) halfCycleEnd();
    clock_ = std::max(clock_, clock);
}

void Speaker::write(std::uint64_t clock, std::uint16_t port, std::uint8_t value) {
    clock = std::max(clock, clock_);
    runTo(clock);
    switch (port) {
    case 0x43: {
        if ((value >> 6) != 2) return;            // another channel, or a read-back command
        std::uint8_t access = (value >> 4) & 3;
        if (access == 0) return;                  // counter latch: no effect on the output
        std::uint8_t mode = (value >> 1) & 7;
        if (mode >= 6) mode = static_cast<std::uint8_t>(mode - 4);
        access_ = access;
        mode_ = mode;
        lowNext_ = true;
        haveCount_ = false;
        counting_ = false;
        countPending_ = false;
        out_ = true;  // a control word sets the output high until a count arrives
        break;
    }
    case 0x42: {
        std::uint32_t count;
        if (access_ == 1) {
            count = value;
        } else if (access_ == 2) {
            count = static_cast<std::uint32_t>(value) << 8;
        } else if (lowNext_) {
            lowByte_ = value;
            lowNext_ = false;
            return;
        } else {
            count = lowByte_ | (static_cast<std::uint32_t>(value) << 8);
            lowNext_ = true;
        }
        count_ = count;
        bool first = !haveCount_;
        haveCount_ = true;
        if (counting_ && !first) {
            countPending_ = true;
        } else if (gate_) {
            startCounting(clock + 1);  // loaded on the next clock pulse
        }
        break;
    }
    case 0x61: {
        bool gate = (value & 1) != 0;
        bool enable = (value & 2) != 0;
        if (gate && !gate_ && haveCount_) startCounting(clock + 1);
        if (!gate && gate_) stopCounting(clock);
        gate_ = gate;
        enable_ = enable;
        break;
    }
    default:
        return;
    }
    updateOutput(clock);
}

void Speaker::emit(float* out, int frames) {
    for (int i = 0; i < frames; ++i) {
        std::size_t index = static_cast<std::size_t>(emitted_) & kRingMask;
        integrator_ += delta_[index];
        delta_[index] = 0;
        if (out) out[i] += static_cast<float>(integrator_);
        ++emitted_;
    }
    // Once the wave has stopped and its fade is out, the level is exactly zero: drop rounding left
    // over from thousands of steps.
    if (!wave_ && fading_ &&
        static_cast<double>(emitted_) > fadeStart_ + kFadeSeconds * rate_ + kHalfWidth + 2) {
        fading_ = false;
    }
    if (!wave_ && !fading_ && std::abs(integrator_) < 1e-6) integrator_ = 0;
}

}  // namespace ansilink::audio
