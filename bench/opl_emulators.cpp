// Chooses the OPL2 emulator for the music: CPU per second of 48 kHz audio for each of AdPlug's
// emulators playing the embedded module and a dense nine-voice workload, then (printed before the
// timings) whether two instances share one chip and how close a loud patch comes to full scale.
//
//   build/bench/bench_opl_emulators --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <adplug/emuopl.h>
#include <adplug/kemuopl.h>
#include <adplug/nemuopl.h>
#include <adplug/temuopl.h>
#include <adplug/wemuopl.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "assets/assets.h"
#include "host/audio/renderer.h"
#include "host/audio/adplug_synth.h"
#include "host/audio/music_synth.h"

using ansilink::music::OplKind;

namespace {

constexpr int kRate = 48000;

const char* kindName(OplKind kind) {
    switch (kind) {
    case OplKind::Mame: return "CEmuopl";
    case OplKind::MameSingle: return "CTemuopl";
    case OplKind::Ken: return "CKemuopl";
    case OplKind::Woody: return "CWemuopl";
    case OplKind::Nuked: return "CNemuopl";
    }
    return "?";
}

std::unique_ptr<Copl> make(OplKind kind) { return ansilink::music::makeOpl(kind, kRate); }

// Mono frames from any of them (the Nuked core always writes stereo).
void renderMono(Copl& opl, OplKind kind, std::vector<short>& out, int frames) {
    out.resize(static_cast<std::size_t>(frames) * 2);
    opl.update(out.data(), frames);
    if (kind == OplKind::Nuked) {
        for (int i = 0; i < frames; ++i) out[i] = static_cast<short>((out[2 * i] + out[2 * i + 1]) / 2);
    }
    out.resize(static_cast<std::size_t>(frames));
}

const int kOperator[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};

// A bright two-operator patch on every channel, full level when loud, with maximal feedback.
void patchAllChannels(Copl& opl, bool loud) {
    opl.write(0x01, 0x20);
    for (int c = 0; c < 9; ++c) {
        int op = kOperator[c];
        opl.write(0x20 + op, 0x21);
        opl.write(0x23 + op, 0x21);
        opl.write(0x40 + op, loud ? 0x00 : 0x10);
        opl.write(0x43 + op, loud ? 0x00 : 0x08);
        opl.write(0x60 + op, 0xF2);
        opl.write(0x63 + op, 0xF2);
        opl.write(0x80 + op, 0x05);
        opl.write(0x83 + op, 0x05);
        opl.write(0xC0 + c, loud ? 0x0E : 0x08);
    }
}

void keyOn(Copl& opl, int channel, int fnum, int block) {
    opl.write(0xA0 + channel, fnum & 0xFF);
    opl.write(0xB0 + channel, 0x20 | (block << 2) | (fnum >> 8));
}

// Nine voices re-struck every player tick: the densest writing an HSC song can do.
void BM_DenseVoices(benchmark::State& state, OplKind kind) {
    auto opl = make(kind);
    opl->init();
    patchAllChannels(*opl, false);
    std::vector<short> buffer;
    const int frames = kRate / 18;
    int tick = 0;
    for (auto _ : state) {
        for (int t = 0; t < 18; ++t, ++tick) {
            for (int c = 0; c < 9; ++c) {
                opl->write(0xB0 + c, 0);
                keyOn(*opl, c, 400 + (tick * 37 + c * 53) % 300, 2 + c % 4);
            }
            renderMono(*opl, kind, buffer, frames);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetLabel("iteration = 1 s of audio");
}

// The embedded module through the HSC player, as the hosts play it.
void BM_Module(benchmark::State& state, OplKind kind) {
    ansilink::music::Synth synth(kRate, kind);
    synth.load(ansilink::musicModule, ansilink::musicModuleSize);
    synth.start();
    std::vector<std::int16_t> buffer(kRate);
    for (auto _ : state) {
        synth.render(buffer.data(), kRate);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel("iteration = 1 s of audio");
}

// The whole output stream as the live device renders it: the music plus the speaker during a noise
// burst (a new divisor every 62 us), or the music alone (the browser waiting for a key).
void BM_Stream(benchmark::State& state, bool burst) {
    ansilink::audio::Renderer renderer(kRate);
    renderer.push({0, 0, ansilink::kMusicPlay});
    std::vector<std::int16_t> buffer(kRate);
    std::uint64_t t = 0;
    std::uint32_t seed = 0;
    if (burst) {
        renderer.push({0, 0x61, 3});
        renderer.push({0, 0x43, 0xB6});
    }
    for (auto _ : state) {
        if (burst) {
            for (std::uint64_t end = t + 1000000000; t < end; t += 62000) {
                seed = seed * 134775813u + 1u;
                auto divisor = static_cast<std::uint16_t>(1193181 / (50 + ((static_cast<std::uint64_t>(seed) * 500) >> 32)));
                renderer.push({t, 0x42, static_cast<std::uint8_t>(divisor)});
                renderer.push({t + 8000, 0x42, static_cast<std::uint8_t>(divisor >> 8)});
            }
        }
        renderer.render(buffer.data(), kRate);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel("iteration = 1 s of audio");
}

struct Peaks {
    int peak = 0;
    long atRail = 0;
    double rms = 0;
};

Peaks measure(const std::vector<short>& s) {
    Peaks p;
    double sum = 0;
    for (short v : s) {
        int a = std::abs(static_cast<int>(v));
        p.peak = std::max(p.peak, a);
        if (a >= 32767) ++p.atRail;
        sum += static_cast<double>(v) * v;
    }
    p.rms = s.empty() ? 0 : std::sqrt(sum / s.size());
    return p;
}

void printChecks() {
    std::printf("%-9s %-22s %-26s %-24s\n", "emulator", "second instance", "loud 9-voice chord", "module (60 s)");
    for (OplKind kind : {OplKind::Mame, OplKind::MameSingle, OplKind::Ken, OplKind::Woody, OplKind::Nuked}) {
        // Two instances: one plays, the other is only initialised. A shared chip leaks.
        auto a = make(kind);
        auto b = make(kind);
        a->init();
        b->init();
        patchAllChannels(*a, false);
        keyOn(*a, 0, 577, 4);
        std::vector<short> out;
        renderMono(*b, kind, out, kRate / 10);
        Peaks leak = measure(out);

        auto loud = make(kind);
        loud->init();
        patchAllChannels(*loud, true);
        for (int c = 0; c < 9; ++c) keyOn(*loud, c, 577, 4);
        renderMono(*loud, kind, out, kRate);
        Peaks full = measure(out);

        ansilink::music::Synth synth(kRate, kind);
        synth.load(ansilink::musicModule, ansilink::musicModuleSize);
        synth.start();
        std::vector<std::int16_t> song(static_cast<std::size_t>(kRate) * 60);
        synth.render(song.data(), static_cast<int>(song.size()));
        Peaks music = measure(std::vector<short>(song.begin(), song.end()));

        char leakText[64], fullText[64], musicText[64];
        std::snprintf(leakText, sizeof leakText, "%s (peak %d)", leak.peak ? "SHARED" : "separate", leak.peak);
        std::snprintf(fullText, sizeof fullText, "peak %d, %ld at rail", full.peak, full.atRail);
        std::snprintf(musicText, sizeof musicText, "peak %d, rms %.0f", music.peak, music.rms);
        std::printf("%-9s %-22s %-26s %-24s\n", kindName(kind), leakText, fullText, musicText);
    }
    std::printf("\n");
}

}  // namespace

BENCHMARK_CAPTURE(BM_DenseVoices, CEmuopl, OplKind::Mame)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DenseVoices, CTemuopl, OplKind::MameSingle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DenseVoices, CKemuopl, OplKind::Ken)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DenseVoices, CWemuopl, OplKind::Woody)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DenseVoices, CNemuopl, OplKind::Nuked)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Module, CEmuopl, OplKind::Mame)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Module, CTemuopl, OplKind::MameSingle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Module, CKemuopl, OplKind::Ken)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Module, CWemuopl, OplKind::Woody)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Module, CNemuopl, OplKind::Nuked)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Stream, music_only, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, music_and_noise_burst, true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    printChecks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
