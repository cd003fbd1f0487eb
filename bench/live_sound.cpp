// CPU of the live sound while the browser waits for a key: a Renderer driven as SDL's audio thread
// drives it (512 frames, then a sleep until the next 10.7 ms block is due), the music playing, for
// each size of the music's ahead chunk. Prints the audio thread's CPU per second of sound.
//   bench_live_sound [SECONDS_PER_CHUNK_SIZE]   (default 4)
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/audio/audio.h"
#include "host/audio/renderer.h"

using namespace ansilink;

namespace {

std::int64_t clockNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Thread CPU in ms per second of sound.
double measure(int chunk, double seconds, bool music = true) {
    constexpr int kBlock = 512;
    const std::int64_t period = static_cast<std::int64_t>(kBlock) * 1000000000 / kAudioRate;
    audio::Renderer renderer(kAudioRate, chunk);
    renderer.push({0, 0, kMusicCreate});
    renderer.push({0, 0, kMusicModule});
    if (music) renderer.push({0, 0, kMusicPlay});
    std::vector<std::int16_t> out(kBlock);
    renderer.render(out.data(), kBlock);  // the first chunk is not what the steady state costs
    auto blocks = static_cast<long>(seconds * kAudioRate / kBlock);
    std::int64_t due = clockNs(CLOCK_MONOTONIC);
    std::int64_t cpu0 = clockNs(CLOCK_THREAD_CPUTIME_ID);
    for (long i = 0; i < blocks; ++i) {
        due += period;
        timespec t{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
        renderer.render(out.data(), kBlock);
    }
    double cpuMs = static_cast<double>(clockNs(CLOCK_THREAD_CPUTIME_ID) - cpu0) / 1e6;
    return cpuMs / (static_cast<double>(blocks) * kBlock / kAudioRate);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    std::printf("music ahead chunk (frames)   audio thread CPU (ms per s of sound = %% of one core x 10)\n");
    for (int chunk : {512, 2048, 4096, audio::kMusicChunk, 16384, 32768, 65536}) {
        std::printf("%26d   %.2f%s\n", chunk, measure(chunk, seconds),
                    chunk == 512 ? "  (one synth call per 512-frame block, as before)" :
                    chunk == audio::kMusicChunk ? "  (the default)" : "");
        std::fflush(stdout);
    }
    std::printf("%26s   %.2f  (the music loaded, not playing: the speaker, the mix and the wake-ups)\n", "silence",
                measure(audio::kMusicChunk, seconds, false));
    return 0;
}
