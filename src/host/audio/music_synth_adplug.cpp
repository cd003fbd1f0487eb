// AdPlug's HSC player on an emulated OPL2, fed from a module in memory: the synthesizer's calls
// (synth_calls.h) as libansilink_music.so gives them, and as the tests and benchmarks link them.
#include "host/audio/adplug_synth.h"

#include <adplug/emuopl.h>
#include <adplug/hsc.h>
#include <adplug/kemuopl.h>
#include <adplug/nemuopl.h>
#include <adplug/temuopl.h>
#include <adplug/wemuopl.h>
#include <binstr.h>

#include <algorithm>
#include <vector>

#include "host/audio/synth_calls.h"

namespace ansilink::music {

namespace {

constexpr int kMaxBlock = 4096;  // frames per emulator call

// Serves one byte array to AdPlug's loader without copying it.
class MemoryProvider : public CFileProvider {
public:
    // Keeps only the pointer and length, so the module's bytes must stay in place until the
    // player's load returns.
    MemoryProvider(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // The file name is ignored: whatever name the player asks for, it gets a new stream over the
    // same bytes, from their start. The cast is there because binisstream takes a non-const
    // pointer.
    binistream* open(std::string) const override {
        auto* stream = new binisstream(const_cast<std::uint8_t*>(data_), size_);
        stream->setFlag(binio::BigEndian, false);
        return stream;
    }
    void close(binistream* stream) const override { delete stream; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A chip that keeps a hash of the writes since the last look (FNV-1a over register and value).
class WriteHasher : public Copl {
public:
    // Folds in three bytes per write: the register's low byte, its high part and the value.
    // Register 0x1FF with value 0xFF goes in as FF, 01, FF. The order of writes counts, not just
    // their set.
    void write(int reg, int val) override {
        for (int b : {reg & 0xFF, reg >> 8, val & 0xFF}) hash_ = (hash_ ^ static_cast<std::uint64_t>(b)) * 0x100000001B3u;
    }
    // A chip reset is hashed as a write of its own, so a tick that resets the chip differs from
    // one that doesn't.
    void init() override { write(0x1FF, 0xFF); }
    void update(short* buf, int samples) override { std::fill(buf, buf + samples, short{0}); }
    // Starts the hash afresh at each look, so a tick's hash depends on that tick's writes alone; a
    // tick without writes gives the starting constant.
    std::uint64_t take() {
        const std::uint64_t h = hash_;
        hash_ = 0xCBF29CE484222325u;
        return h;
    }

private:
    std::uint64_t hash_ = 0xCBF29CE484222325u;
};

}  // namespace

// One player update is one tick and one hash. ticks must not be negative, as it is cast to an
// unsigned size for the reserve.
std::vector<std::uint64_t> adplugTickWriteHashes(const std::uint8_t* module, std::size_t size, int ticks) {
    std::vector<std::uint64_t> hashes;
    if (!module || size == 0) return hashes;
    WriteHasher chip;
    ChscPlayer player(&chip);
    MemoryProvider provider(module, size);
    if (!player.load("music.hsc", provider)) return hashes;
    player.rewind(0);
    // Discards what load and rewind wrote, so that the first hash covers the first update only.
    chip.take();
    hashes.reserve(static_cast<std::size_t>(ticks));
    for (int t = 0; t < ticks; ++t) {
        player.update();
        hashes.push_back(chip.take());
    }
    return hashes;
}

// The two flags ask for 16-bit samples and mono output, which lets render hand those cores the
// caller's buffer directly.
std::unique_ptr<Copl> makeOpl(OplKind kind, int rate) {
    switch (kind) {
    case OplKind::Mame: return std::make_unique<CEmuopl>(rate, true, false);
    case OplKind::MameSingle: return std::make_unique<CTemuopl>(rate, true, false);
    case OplKind::Ken: return std::make_unique<CKemuopl>(rate, true, false);
    case OplKind::Woody: return std::make_unique<CWemuopl>(rate, true, false);
    // This core takes no such flags and writes interleaved stereo, which render folds to mono
    // through scratch.
    case OplKind::Nuked: return std::make_unique<CNemuopl>(rate);
    }
    return std::make_unique<CEmuopl>(rate, true, false);
}

namespace {

struct AdplugSynth {
    AdplugSynth(int rate, OplKind kind);
    bool load(const std::uint8_t* module, std::size_t size);
    void start();
    void stop();
    int framesBeforeTick() const;
    void render(std::int16_t* out, int frames);

    int rate;
    OplKind kind;
    // Declared before player, which holds a raw pointer to it: members are destroyed in reverse,
    // so the player goes first.
    std::unique_ptr<Copl> opl;
    std::unique_ptr<ChscPlayer> player;
    bool loaded = false;
    bool playing = false;
    bool looped = false;
    std::uint64_t ticks = 0;
    double framesPerTick = 0;
    // Frames left until the next tick, with the fraction kept from tick to tick.
    double untilTick = 0;
    std::vector<std::int16_t> scratch;  // stereo output of the Nuked core

    // Registers 0xB0 to 0xB8 hold the key-on bits of the nine channels; zeroing them releases the
    // notes before the reset.
    void silenceChip() {
        for (int channel = 0; channel < 9; ++channel) opl->write(0xB0 + channel, 0);
        opl->init();
    }
};

}  // namespace

AdplugSynth::AdplugSynth(int rate, OplKind kind) {
    AdplugSynth& s = *this;
    s.rate = rate;
    s.kind = kind;
    s.opl = makeOpl(kind, rate);
    s.player = std::make_unique<ChscPlayer>(s.opl.get());
    s.framesPerTick = rate / static_cast<double>(s.player->getrefresh());
    s.scratch.resize(static_cast<std::size_t>(kMaxBlock) * 2);
    // Let the emulator size its buffers for the largest block now, not on the audio thread.
    s.opl->init();
    s.opl->update(s.scratch.data(), kMaxBlock);
    s.opl->init();
}

// Both flags fall first, so a refused module leaves the synthesizer unloaded and rendering zeros,
// even if another was playing.
bool AdplugSynth::load(const std::uint8_t* module, std::size_t size) {
    AdplugSynth& s = *this;
    s.playing = false;
    s.loaded = false;
    if (!module || size == 0) return false;
    MemoryProvider provider(module, size);
    s.loaded = s.player->load("music.hsc", provider);
    s.silenceChip();
    return s.loaded;
}

void AdplugSynth::start() {
    AdplugSynth& s = *this;
    if (!s.loaded) return;
    s.player->rewind(0);
    s.playing = true;
    s.looped = false;
    s.ticks = 0;
    // Makes the first rendered frame begin with a player update.
    s.untilTick = 0;
}

void AdplugSynth::stop() {
    AdplugSynth& s = *this;
    s.playing = false;
    s.silenceChip();
}

// Uses the same threshold as render: below one whole frame, the tick comes before the next frame.
int AdplugSynth::framesBeforeTick() const { return untilTick < 1.0 ? 0 : static_cast<int>(untilTick); }

// Alternates player updates with runs of chip output. At 48 kHz a tick lasts about 2637.36 frames:
// the first two ticks give 2637 frames each, leaving 0.36 and then 0.73, and the third gives 2638,
// so the tempo doesn't drift.
void AdplugSynth::render(std::int16_t* out, int frames) {
    AdplugSynth& s = *this;
    while (frames > 0) {
        if (!s.playing) {
            std::fill(out, out + frames, std::int16_t{0});
            return;
        }
        if (s.untilTick < 1.0) {
            // update returns false at the song's end; play goes on, and the flag stays set until
            // the next start.
            if (!s.player->update()) s.looped = true;
            ++s.ticks;
            s.untilTick += s.framesPerTick;
        }
        // The block limit keeps the stereo run inside scratch, and the minimum of one frame keeps
        // the loop advancing when a tick is shorter than a frame.
        int n = std::min({frames, kMaxBlock, std::max(1, static_cast<int>(s.untilTick))});
        if (s.kind == OplKind::Nuked) {
            s.opl->update(s.scratch.data(), n);
            for (int i = 0; i < n; ++i) {
                out[i] = static_cast<std::int16_t>((s.scratch[2 * i] + s.scratch[2 * i + 1]) / 2);
            }
        } else {
            s.opl->update(out, n);
        }
        out += n;
        frames -= n;
        s.untilTick -= n;
    }
}

namespace {

AdplugSynth& self(void* synth) { return *static_cast<AdplugSynth*>(synth); }
const AdplugSynth& self(const void* synth) { return *static_cast<const AdplugSynth*>(synth); }

}  // namespace

// The entries are matched to the fields of SynthCalls by position, so their order must follow that
// struct. What the first entry creates belongs to the caller until it is passed to the second.
const SynthCalls* adplugSynthCalls() {
    static const SynthCalls calls = {
        [](int rate, OplKind kind) -> void* { return new AdplugSynth(rate, kind); },
        [](void* synth) { delete static_cast<AdplugSynth*>(synth); },
        [](void* synth, const std::uint8_t* module, std::size_t size) { return self(synth).load(module, size); },
        [](const void* synth) { return self(synth).loaded; },
        [](void* synth) { self(synth).start(); },
        [](void* synth) { self(synth).stop(); },
        [](const void* synth) { return self(synth).playing; },
        [](void* synth, std::int16_t* out, int frames) { self(synth).render(out, frames); },
        [](const void* synth) { return self(synth).ticks; },
        [](const void* synth) { return self(synth).framesBeforeTick(); },
        [](const void* synth) { return self(synth).framesPerTick; },
        [](const void* synth) { return self(synth).looped; },
        &adplugTickWriteHashes,
    };
    return &calls;
}

}  // namespace ansilink::music
