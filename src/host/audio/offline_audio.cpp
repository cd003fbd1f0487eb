// The headless host's sound: a whole run rendered from virtual time 0, and the WAV writer.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/audio/audio.h"
#include "host/audio/renderer.h"
#include "host/shown_name.h"

namespace ansilink {

// Turns a run's sound events into samples in memory, and samples into a WAV file. The event list
// is copied and sorted by time, then queued whole before the first render call, so no music
// rendered ahead ever has to be dropped and made again.
std::vector<std::int16_t> renderAudio(const std::vector<SoundEvent>& events, std::uint64_t endNs, int volume) {
    std::vector<SoundEvent> ordered(events);
    // Stable, because events with equal times must keep their order: a speaker count arrives as
    // two writes to the same port, low byte first.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SoundEvent& a, const SoundEvent& b) { return a.timeNs < b.timeNs; });
    audio::Renderer renderer(kAudioRate);
    // Percent to a factor; setVolume clamps it to 0..1, so 150 sounds like 100.
    renderer.setVolume(volume / 100.0);
    for (const SoundEvent& e : ordered) renderer.push(e);
    // The product is taken in 128 bits so that long runs can't overflow; a partial last frame is
    // cut off. At 48 kHz, 1.5 s gives 72,000 frames.
    auto frames = static_cast<std::size_t>(static_cast<unsigned __int128>(endNs) * kAudioRate / 1000000000u);
    std::vector<std::int16_t> samples(frames);
    std::size_t done = 0;
    while (done < frames) {
        int n = static_cast<int>(std::min<std::size_t>(frames - done, 1 << 16));
        renderer.render(samples.data() + done, n);
        done += static_cast<std::size_t>(n);
    }
    return samples;
}

bool writeWav(const std::string& path, const std::vector<std::int16_t>& samples, int rate, std::string& error) {
    std::uint64_t dataBytes = static_cast<std::uint64_t>(samples.size()) * 2;
    // The RIFF size field has 32 bits and counts the 36 header bytes after it as well as the data.
    if (dataBytes > 0xFFFFFFFFull - 36) {
        error = shownName(path) + ": too long for a WAV file";
        return false;
    }
    auto le16 = [](std::uint8_t* p, std::uint32_t v) {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto le32 = [](std::uint8_t* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    le32(header + 4, static_cast<std::uint32_t>(36 + dataBytes));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    le32(header + 16, 16);
    le16(header + 20, 1);  // PCM
    le16(header + 22, 1);  // mono
    le32(header + 24, static_cast<std::uint32_t>(rate));
    le32(header + 28, static_cast<std::uint32_t>(rate) * 2);
    le16(header + 32, 2);
    le16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    le32(header + 40, static_cast<std::uint32_t>(dataBytes));

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = shownName(path) + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    std::vector<std::uint8_t> body(static_cast<std::size_t>(dataBytes));
    // Written byte by byte, so the file is little-endian on any host.
    for (std::size_t i = 0; i < samples.size(); ++i) le16(body.data() + 2 * i, static_cast<std::uint16_t>(samples[i]));
    if (ok && !body.empty()) ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    // Closing flushes buffered data, so a full disk may show only here.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) error = shownName(path) + ": write failed";
    return ok;
}

}  // namespace ansilink
