#include "host/audio/renderer.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assets/assets.h"

namespace ansilink::audio {

namespace {

constexpr int kBlock = 1024;

// Rounds to the nearest integer, ties to even, as lrint does in the default rounding mode; one
// instruction on x86-64 instead of a library call per sample.
inline int roundToInt(double v) {
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    return static_cast<int>(std::lrint(v));
#endif
}

}  // namespace

Renderer::Renderer(int rate, int musicChunk)
    : rate_(rate),
      speaker_(rate, kSpeakerAmplitude),
      synth_(rate),
      ahead_(static_cast<std::size_t>(std::max(musicChunk, 1)), 0) {}

std::uint64_t Renderer::clockOfNs(std::uint64_t ns) const {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * kPitHz / 1000000000u);
}

std::uint64_t Renderer::sampleOfNs(std::uint64_t ns) const {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * static_cast<unsigned>(rate_) /
                                      1000000000u);
}

void Renderer::push(const SoundEvent& event) {
    if (event.port != 0) {
        speakerEvents_.push_back(event);
        return;
    }
    musicEvents_.push_back(event);
    // Each of these resets the chip and its player: what was rendered ahead from its sample on is void.
    if (event.value == kMusicModule || event.value == kMusicPlay || event.value == kMusicDestroy) {
        dropMusicFrom(sampleOfNs(event.timeNs));
    }
}

void Renderer::dropMusicFrom(std::uint64_t sample) {
    aheadEnd_ = std::min(aheadEnd_, std::max(sample, position_));
}

void Renderer::musicEvent(std::uint8_t kind) {
    switch (kind) {
    case kMusicModule:
    case kMusicPlay: {
        // The module the program handed over, or the embedded one for event lists made by hand.
        const std::uint8_t* module = music::currentModule();
        std::size_t size = module ? music::hscModuleSize(module) : musicModuleSize;
        if (!module) module = musicModule;
        if (kind == kMusicModule || !synth_.loaded()) {
            synth_.load(module, size);  // the chip silent until the next play
            songModule_ = module;
            songModuleSize_ = size;
            fromLoop_ = false;
        }
        if (kind == kMusicPlay) {
            synth_.start();
            songPosition_ = 0;
            fromLoop_ = false;  // renderMusic takes the loop when it is this song's
        }
        break;
    }
    case kMusicDestroy:
        synth_.stop();
        fromLoop_ = false;
        break;
    default:  // create: the emulated chip is always there
        break;
    }
}

void Renderer::setMusicLoop(const music::MusicLoop* loop, const std::uint8_t* module, std::size_t size) {
    loop_ = loop;
    loopModule_ = loop ? module : nullptr;
    loopModuleSize_ = loop ? size : 0;
    if (!loop) fromLoop_ = false;
}

bool Renderer::songIsTheLoops() const {
    return loop_ && songModule_ && loop_->rate == rate_ && songModuleSize_ == loopModuleSize_ &&
           (songModule_ == loopModule_ || std::equal(songModule_, songModule_ + songModuleSize_, loopModule_));
}

// Music from the chip, or from memory once the loop is there for the module playing.
void Renderer::renderMusic(std::int16_t* out, int frames) {
    if (!fromLoop_ && loop_ && synth_.playing() && songIsTheLoops()) {
        fromLoop_ = true;
        synth_.stop();  // the chip rests from here on
    }
    if (fromLoop_) loop_->copy(songPosition_, out, frames);
    else synth_.render(out, frames);
    if (fromLoop_ || synth_.playing()) songPosition_ += static_cast<std::uint64_t>(frames);
}

void Renderer::stopMusicNow() {
    auto last = std::find_if(musicEvents_.rbegin(), musicEvents_.rend(),
                             [](const SoundEvent& e) { return e.value == kMusicDestroy; });
    if (last != musicEvents_.rend()) musicEvents_.erase(musicEvents_.begin(), last.base());
    // Whatever is left is applied again, in order, from the output's position on.
    musicApplied_ = 0;
    synth_.stop();
    fromLoop_ = false;
    dropMusicFrom(position_);
}

// The next chunk of music from aheadEnd_, each event applied at its sample (one that is late, at
// the chunk's start). While the chip is silent this costs a fill, not an emulator call.
void Renderer::fillMusic() {
    std::uint64_t from = aheadEnd_;
    std::uint64_t end = from + ahead_.size();
    std::uint64_t at = from;
    for (;;) {
        bool pending = musicApplied_ < musicEvents_.size();
        std::uint64_t next = pending ? sampleOfNs(musicEvents_[musicApplied_].timeNs) : end;
        std::uint64_t until = std::clamp(next, at, end);
        if (until > at) {
            renderMusic(ahead_.data() + (at - from), static_cast<int>(until - at));
            at = until;
        }
        if (!pending || next >= end) break;
        musicEvent(musicEvents_[musicApplied_].value);
        ++musicApplied_;
    }
    aheadStart_ = from;
    aheadEnd_ = end;
}

void Renderer::render(std::int16_t* out, int frames) {
    float mix[kBlock];
    while (frames > 0) {
        int n = std::min(frames, kBlock);
        std::uint64_t end = position_ + static_cast<std::uint64_t>(n);

        // The speaker runs a kernel's half-width ahead of what it puts out.
        std::uint64_t limit = static_cast<std::uint64_t>(
            static_cast<unsigned __int128>(end + Speaker::kLookahead) * kPitHz / static_cast<unsigned>(rate_));
        while (!speakerEvents_.empty() && clockOfNs(speakerEvents_.front().timeNs) <= limit) {
            const SoundEvent& e = speakerEvents_.front();
            speaker_.write(clockOfNs(e.timeNs), e.port, e.value);
            speakerEvents_.pop_front();
        }
        speaker_.runTo(limit);
        if (out) std::fill(mix, mix + n, 0.0f);
        speaker_.emit(out ? mix : nullptr, n);

        // The music from the samples rendered ahead, the next chunk made when they run out.
        int done = 0;
        while (done < n) {
            std::uint64_t at = position_ + static_cast<std::uint64_t>(done);
            if (at == aheadEnd_) fillMusic();
            int k = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n - done), aheadEnd_ - at));
            if (out) {
                const std::int16_t* music = ahead_.data() + (at - aheadStart_);
                for (int i = 0; i < k; ++i) {
                    double v = (mix[done + i] * 32767.0 + music[i] * kMusicGain) * volume_;
                    out[done + i] = static_cast<std::int16_t>(roundToInt(std::clamp(v, -32768.0, 32767.0)));
                }
            }
            done += k;
        }

        if (out) out += n;
        frames -= n;
        position_ = end;
        // Events applied ahead leave the queue once the output has passed them.
        while (musicApplied_ > 0 && sampleOfNs(musicEvents_.front().timeNs) < position_) {
            musicEvents_.pop_front();
            --musicApplied_;
        }
    }
}

}  // namespace ansilink::audio
