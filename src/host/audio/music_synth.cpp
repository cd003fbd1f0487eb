// The synthesizer as the hosts' audio code holds it: each Synth forwards to one of the table's
// synthesizers (synth_calls.h), which the host's loader gives when the first Synth is made.
#include "host/audio/music_synth.h"

#include <algorithm>

#include "host/audio/synth_calls.h"
#include "platform/loaded_once.h"

namespace ansilink::music {

namespace {

constexpr double kPlayerTicksPerSecond = 18.2;  // the HSC player's refresh, as AdPlug gives it

LoadedOnce<SynthCalls> gCalls;
const SynthCalls* synthCalls() { return gCalls.get(); }

}  // namespace

void setSynthLoader(SynthLoader load) { gCalls.setLoader(load); }
bool synthLoaded() { return synthCalls() != nullptr; }

std::vector<std::uint64_t> tickWriteHashes(const std::uint8_t* module, std::size_t size, int ticks) {
    const SynthCalls* calls = synthCalls();
    return calls ? calls->tickWriteHashes(module, size, ticks) : std::vector<std::uint64_t> {};
}

struct Synth::Impl {
    const SynthCalls* calls = nullptr;
    void* synth = nullptr;  // null without the table: no module loads, every frame is silent
    int rate = 0;
};

Synth::Synth(int rate, OplKind kind) : impl_(std::make_unique<Impl>()) {
    impl_->rate = rate;
    impl_->calls = synthCalls();
    if (impl_->calls) impl_->synth = impl_->calls->create(rate, kind);
}

Synth::~Synth() {
    if (impl_->synth) impl_->calls->destroy(impl_->synth);
}

bool Synth::load(const std::uint8_t* module, std::size_t size) {
    return impl_->synth && impl_->calls->load(impl_->synth, module, size);
}
bool Synth::loaded() const { return impl_->synth && impl_->calls->loaded(impl_->synth); }
void Synth::start() {
    if (impl_->synth) impl_->calls->start(impl_->synth);
}
void Synth::stop() {
    if (impl_->synth) impl_->calls->stop(impl_->synth);
}
bool Synth::playing() const { return impl_->synth && impl_->calls->playing(impl_->synth); }

void Synth::render(std::int16_t* out, int frames) {
    if (impl_->synth) impl_->calls->render(impl_->synth, out, frames);
    else std::fill(out, out + frames, std::int16_t {0});
}

std::uint64_t Synth::ticks() const { return impl_->synth ? impl_->calls->ticks(impl_->synth) : 0; }
int Synth::framesBeforeTick() const { return impl_->synth ? impl_->calls->framesBeforeTick(impl_->synth) : 0; }
double Synth::framesPerTick() const {
    return impl_->synth ? impl_->calls->framesPerTick(impl_->synth) : impl_->rate / kPlayerTicksPerSecond;
}
bool Synth::songLooped() const { return impl_->synth && impl_->calls->songLooped(impl_->synth); }

}  // namespace ansilink::music
