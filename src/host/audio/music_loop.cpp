// The music's first pass and loop rendered into memory (music_loop.h says how the loop is found).
#include "host/audio/music_loop.h"

#include <algorithm>
#include <cmath>

#include "host/audio/music_synth.h"

namespace ansilink::music {

namespace {

constexpr int kTicksLookedAt = 20000;  // 18 minutes of the player's 18.2 ticks a second
constexpr double kSettleSeconds = 10;  // the same writes before both ends of the loop
constexpr double kFadeSeconds = 0.010;
constexpr double kSearchSeconds = 0.002;
constexpr int kMatchWindow = 1024;

// The shortest period of the ticks' writes from some tick on, and the earliest such tick: the
// periodic part must hold at least two whole periods and half the ticks looked at (a few ticks
// that write nothing are no loop). False when there is none.
bool findPeriod(const std::vector<std::uint64_t>& hashes, std::size_t& period, std::size_t& first) {
    const std::size_t n = hashes.size();
    for (std::size_t p = 1; p * 3 <= n; ++p) {
        std::size_t j = n - p;
        while (j > 0 && hashes[j - 1] == hashes[j - 1 + p]) --j;
        if (n - j >= 2 * p + 1 && n - j >= n / 2) {
            period = p;
            first = j;
            return true;
        }
    }
    return false;
}

double correlation(const std::int16_t* a, const std::int16_t* b, int n) {
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : (aa == bb ? 1.0 : 0.0);
}

}  // namespace

void MusicLoop::copy(std::uint64_t p, std::int16_t* out, int frames) const {
    while (frames > 0) {
        const std::size_t at = indexOf(p);
        const int n = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(frames), samples.size() - at));
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.begin() + static_cast<std::ptrdiff_t>(at) + n,
                  out);
        out += n;
        frames -= n;
        p += static_cast<std::uint64_t>(n);
    }
}

bool renderMusicLoop(const std::uint8_t* module, std::size_t size, int rate, MusicLoop& out,
                     const std::atomic<bool>* cancel) {
    const std::vector<std::uint64_t> hashes = tickWriteHashes(module, size, kTicksLookedAt);
    std::size_t period = 0, first = 0;
    if (hashes.empty() || !findPeriod(hashes, period, first)) return false;
    Synth synth(rate);
    if (!synth.load(module, size)) return false;
    const double ticksPerSecond = rate / synth.framesPerTick();
    const std::size_t loopTick = first + static_cast<std::size_t>(std::ceil(kSettleSeconds * ticksPerSecond));
    const std::size_t endTick = loopTick + period;
    const int fade = std::max(1, static_cast<int>(kFadeSeconds * rate));
    const int search = static_cast<int>(kSearchSeconds * rate);

    // Render up to the loop's end tick, noting where the loop's first tick and its end begin, and
    // then what follows the end for the search and the crossfade.
    std::vector<std::int16_t> pcm;
    pcm.reserve(static_cast<std::size_t>(synth.framesPerTick() * (endTick + 1)) + search + fade + kMatchWindow);
    synth.start();
    std::size_t loopStart = 0, loopEnd = 0;
    std::vector<std::int16_t> block(4096);
    while (synth.ticks() < endTick || synth.framesBeforeTick() > 0) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        int n = synth.framesBeforeTick();
        if (n == 0) {
            // The next sample begins tick ticks() + 1.
            if (synth.ticks() == loopTick) loopStart = pcm.size();
            n = 1;
        }
        n = std::min(n, static_cast<int>(block.size()));
        synth.render(block.data(), n);
        pcm.insert(pcm.end(), block.begin(), block.begin() + n);
    }
    loopEnd = pcm.size();  // tick endTick + 1 begins here: one period after loopTick + 1
    const std::size_t tail = static_cast<std::size_t>(search + fade + kMatchWindow);
    block.resize(tail);
    synth.render(block.data(), static_cast<int>(tail));
    pcm.insert(pcm.end(), block.begin(), block.end());

    // The seam: where near the end the sound best matches the loop's start, then the crossfade.
    std::size_t seam = loopEnd;
    double best = -2;
    for (int d = -search; d <= search; ++d) {
        const std::size_t at = loopEnd + static_cast<std::size_t>(d);
        const double c = correlation(pcm.data() + at, pcm.data() + loopStart, kMatchWindow);
        if (c > best) {
            best = c;
            seam = at;
        }
    }
    for (int i = 0; i < fade; ++i) {
        const double w = 0.5 - 0.5 * std::cos(M_PI * (i + 0.5) / fade);
        const double v = pcm[seam + i] * (1 - w) + pcm[loopStart + i] * w;
        pcm[seam + i] = static_cast<std::int16_t>(std::lround(v));
    }
    pcm.resize(seam + static_cast<std::size_t>(fade));
    pcm.shrink_to_fit();
    out.rate = rate;
    out.samples = std::move(pcm);
    out.loopStart = loopStart + static_cast<std::size_t>(fade);
    out.periodTicks = period;
    out.loopTick = loopTick;
    return true;
}

}  // namespace ansilink::music
