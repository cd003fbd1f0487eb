// The synthesizer of a build without AdPlug: the music's recording (music_recording.h) played at
// the player's place and pace, so that the renderer mixes it with the speaker exactly as it mixes
// the chip.
#include <algorithm>

#include "host/audio/music_recording.h"
#include "host/audio/music_synth.h"

namespace ansilink::music {

namespace {
Recording gRecording;
constexpr double kPlayerTicksPerSecond = 18.2;  // the HSC player's refresh, as AdPlug gives it
}  // namespace

void setRecording(const Recording& recording) { gRecording = recording; }
bool synthLoaded() { return true; }

struct Synth::Impl {
    int rate = 0;
    Recording recording;
    bool loaded = false;
    bool playing = false;
    bool looped = false;
    std::uint64_t played = 0;  // frames since the start
    std::size_t at = 0;        // the next frame of the recording
};

Synth::Synth(int rate, OplKind) : impl_(std::make_unique<Impl>()) {
    impl_->rate = rate;
    if (gRecording.rate == rate && gRecording.loopStart < gRecording.frames) impl_->recording = gRecording;
}

Synth::~Synth() = default;

bool Synth::load(const std::uint8_t* module, std::size_t size) {
    Impl& s = *impl_;
    s.playing = false;
    s.loaded = module != nullptr && size > 0 && s.recording.samples != nullptr;
    return s.loaded;
}

bool Synth::loaded() const { return impl_->loaded; }

void Synth::start() {
    Impl& s = *impl_;
    if (!s.loaded) return;
    s.playing = true;
    s.looped = false;
    s.played = 0;
    s.at = 0;
}

void Synth::stop() { impl_->playing = false; }
bool Synth::playing() const { return impl_->playing; }

std::uint64_t Synth::ticks() const {
    const Impl& s = *impl_;
    return s.rate > 0 ? static_cast<std::uint64_t>(s.played * kPlayerTicksPerSecond / s.rate) + (s.playing ? 1 : 0) : 0;
}

bool Synth::songLooped() const { return impl_->looped; }
int Synth::framesBeforeTick() const { return 0; }  // ticks are not kept: every frame may begin one
double Synth::framesPerTick() const { return impl_->rate / kPlayerTicksPerSecond; }

// Without the player there are no writes to look at (and so no loop to find: music_loop.h).
std::vector<std::uint64_t> tickWriteHashes(const std::uint8_t*, std::size_t, int) { return {}; }

void Synth::render(std::int16_t* out, int frames) {
    Impl& s = *impl_;
    while (frames > 0 && s.playing) {
        if (s.at >= s.recording.frames) s.at = s.recording.loopStart;
        int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(frames), s.recording.frames - s.at));
        std::copy_n(s.recording.samples + s.at, n, out);
        s.at += static_cast<std::size_t>(n);
        s.played += static_cast<std::uint64_t>(n);
        if (s.at > s.recording.loopStart) s.looped = true;  // the player's first song end lies there
        out += n;
        frames -= n;
    }
    std::fill(out, out + frames, std::int16_t{0});
}

}  // namespace ansilink::music
