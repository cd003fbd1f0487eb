#include "host/audio/renderer.h"

#include <algorithm>
#include <cmath>

#include "assets/assets.h"

namespace ansilink::audio {

namespace {
constexpr int kBlock = 1024;
}

Renderer::Renderer(int rate) : rate_(rate), speaker_(rate, kSpeakerAmplitude), synth_(rate) {}

std::uint64_t Renderer::clockOfNs(std::uint64_t ns) const {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * kPitHz / 1000000000u);
}

std::uint64_t Renderer::sampleOfNs(std::uint64_t ns) const {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * static_cast<unsigned>(rate_) /
                                      1000000000u);
}

void Renderer::push(const SoundEvent& event) {
    if (event.port == 0) {
        musicEvents_.push_back(event);
    } else {
        speakerEvents_.push_back(event);
    }
}

void Renderer::musicEvent(std::uint8_t kind) {
    switch (kind) {
    case kMusicModule:
    case kMusicPlay: {
        // The module the program handed over, or the embedded one for event lists made by hand.
        const std::uint8_t* module = music::currentModule();
        std::size_t size = module ? music::hscModuleSize(module) : musicModuleSize;
        if (!module) module = musicModule;
        if (kind == kMusicModule || !synth_.loaded()) synth_.load(module, size);
        if (kind == kMusicPlay) synth_.start();
        break;
    }
    case kMusicDestroy:
        synth_.stop();
        break;
    default:  // create: the emulated chip is always there
        break;
    }
}

void Renderer::stopMusicNow() {
    auto last = std::find_if(musicEvents_.rbegin(), musicEvents_.rend(),
                             [](const SoundEvent& e) { return e.value == kMusicDestroy; });
    if (last != musicEvents_.rend()) musicEvents_.erase(musicEvents_.begin(), last.base());
    synth_.stop();
}

void Renderer::render(std::int16_t* out, int frames) {
    float mix[kBlock];
    std::int16_t music[kBlock];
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
        std::fill(mix, mix + n, 0.0f);
        speaker_.emit(out ? mix : nullptr, n);

        // The music, its events applied at their samples.
        std::uint64_t at = position_;
        while (at < end) {
            std::uint64_t until = end;
            if (!musicEvents_.empty()) until = std::clamp(sampleOfNs(musicEvents_.front().timeNs), at, end);
            if (until > at) {
                if (out) {
                    synth_.render(music + (at - position_), static_cast<int>(until - at));
                } else if (synth_.playing()) {
                    // Passed over: the player keeps its own pace, nothing is heard.
                    std::int16_t scratch[kBlock];
                    synth_.render(scratch, static_cast<int>(until - at));
                }
                at = until;
            }
            if (!musicEvents_.empty() && sampleOfNs(musicEvents_.front().timeNs) < end) {
                musicEvent(musicEvents_.front().value);
                musicEvents_.pop_front();
            } else {
                break;
            }
        }

        if (out) {
            for (int i = 0; i < n; ++i) {
                double v = mix[i] * 32767.0 + music[i] * kMusicGain;
                out[i] = static_cast<std::int16_t>(std::lrint(std::clamp(v, -32768.0, 32767.0)));
            }
            out += n;
        }
        frames -= n;
        position_ = end;
    }
}

}  // namespace ansilink::audio
