// Records the music for the web page, whose build has no AdPlug: the embedded module played by
// the synthesizer the desktop plays it with (music_synth), as a WAV file, with the frame the
// page's synthesizer goes back to at the recording's end (a JSON file beside it).
//
// The song plays its first orders once and then jumps back (the order list's first entry of 0x80
// or more names the order it goes on from). The recording runs from the top through the first
// jump and a few seconds into the repeat; its loop point lies the same number of player ticks
// into the first pass of the repeated orders. At both places the chip plays the same row of the
// same pattern, and what rang on from the orders before (the intro's last notes at one, the last
// pattern's at the other) has died away, so the loop goes on as the chip would. The emulator's
// own phases still differ by a little: the last 10 ms before the end are blended into the 10 ms
// before the loop point, so that the samples on either side of the seam are ones the chip made
// next to each other.
//   record_music OUT.wav OUT.json
#include <cstdio>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/audio/audio.h"
#include "host/audio/music_synth.h"

using namespace ansilink;

namespace {

constexpr std::size_t kInstrumentBytes = 128 * 12;
constexpr int kOrderEntries = 51;
constexpr int kBlendFrames = kAudioRate / 100;
constexpr int kTicksIntoRepeat = 91;  // 5 s at the player's 18.2 ticks a second

// Where the order list jumps back: the index of its first jump and the order it jumps to.
bool findRepeat(const std::uint8_t* module, int& jumpIndex, int& target) {
    for (int i = 0; i < kOrderEntries; ++i) {
        const std::uint8_t entry = module[kInstrumentBytes + i];
        if (entry == 0xFF) return false;  // the end of the list without a jump
        if (entry >= 0x80) {
            jumpIndex = i;
            target = entry & 0x7F;
            return target < i;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: record_music OUT.wav OUT.json\n");
        return 2;
    }
    int jumpIndex = 0, target = 0;
    if (!findRepeat(musicModule, jumpIndex, target)) {
        std::fprintf(stderr, "record_music: the module's order list has no jump back\n");
        return 1;
    }
    music::Synth synth(kAudioRate);
    if (!synth.load(musicModule, music::hscModuleSize(musicModule))) {
        std::fprintf(stderr, "record_music: AdPlug refuses the module\n");
        return 1;
    }
    synth.start();
    // Frame by frame, noting the frame at which each player tick begins.
    std::vector<std::int16_t> samples;
    std::vector<std::size_t> tickStart;
    std::uint64_t firstJumpTick = 0, repeatTick = 0, endTick = 0;
    for (;;) {
        const std::uint64_t before = synth.ticks();
        std::int16_t s;
        synth.render(&s, 1);
        if (synth.ticks() != before) {
            const std::uint64_t tick = synth.ticks() - 1;
            tickStart.push_back(samples.size());
            if (firstJumpTick == 0 && synth.songLooped()) {
                // The orders before the jump take the same number of ticks each in this module's
                // layout (64 rows at one speed); the repeat is the orders from the target on.
                firstJumpTick = tick;
                if (firstJumpTick % jumpIndex != 0) {
                    std::fprintf(stderr, "record_music: the orders are not of one length\n");
                    return 1;
                }
                repeatTick = firstJumpTick / jumpIndex * target + kTicksIntoRepeat;
                endTick = firstJumpTick + kTicksIntoRepeat;
            }
            if (endTick != 0 && tick == endTick) break;
        }
        samples.push_back(s);
        if (samples.size() > static_cast<std::size_t>(kAudioRate) * 600) {
            std::fprintf(stderr, "record_music: no jump within 10 minutes\n");
            return 1;
        }
    }
    const std::size_t loopStart = tickStart[repeatTick];
    const std::size_t frames = tickStart[endTick];
    samples.resize(frames);
    for (int i = 0; i < kBlendFrames; ++i) {
        const double w = (i + 1.0) / kBlendFrames;
        std::int16_t& late = samples[frames - kBlendFrames + i];
        const std::int16_t early = samples[loopStart - kBlendFrames + i];
        late = static_cast<std::int16_t>((1 - w) * late + w * early);
    }
    std::string error;
    if (!writeWav(argv[1], samples, kAudioRate, error)) {
        std::fprintf(stderr, "record_music: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::FILE* json = std::fopen(argv[2], "w");
    if (!json) {
        std::fprintf(stderr, "record_music: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(json, "{\"rate\": %d, \"frames\": %zu, \"loopStart\": %zu}\n", kAudioRate, frames, loopStart);
    std::fclose(json);
    std::printf("record_music: %.1f s, the repeat from %.1f s\n", frames / double(kAudioRate), loopStart / double(kAudioRate));
    return 0;
}
