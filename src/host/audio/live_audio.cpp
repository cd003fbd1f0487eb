// Live sound for the window and terminal hosts: an SDL audio device (48 kHz, mono, 16-bit, blocks
// of 2048 frames, 43 ms, so that the callback wakes 23 times a second: at rest, with the music
// played from memory, the wake-ups are most of what sound costs) whose callback drains the
// machine's sound events and renders them a fixed 50 ms behind the machine's real clock, so that
// every event has arrived before its samples are made (the block's last sample lies 7 ms back).
//
// The callback learns where virtual time 0 lies on the steady clock from the events themselves:
// an event stamped t that is drained at steady time D happened at or before D, so D - t bounds the
// origin from above, and the smallest bound seen is the origin to within a fraction of a
// millisecond. That keeps this side free of the machine's internals and survives a reset of the
// machine while the device is open (event times then start again from 0).
#include <SDL.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "assets/assets.h"
#include "host/audio/audio.h"
#include "host/audio/music_loop.h"
#include "host/audio/renderer.h"

namespace ansilink {

namespace {

constexpr std::int64_t kLatencyNs = 50000000;
constexpr std::int64_t kToleranceNs = 30000000;  // drift beyond this is corrected by a jump
constexpr std::int64_t kSlewNs = 5000000;        // beyond this, by one sample a block
constexpr std::uint64_t kNewRunNs = 1000000000;  // event times this far back mean a new run
constexpr std::size_t kDrainBlock = 4096;

// The music's loop (music_loop.h), rendered on a thread of its own while the intro runs and handed
// to the callback once complete; until then (and for another module) the chip plays.
struct LoopMaker {
    std::thread thread;
    std::atomic<bool> cancel{false};
    std::atomic<bool> ready{false};
    music::MusicLoop loop;
};

struct Live {
    std::mutex lock;  // open, close and the destroy hand-shake
    SDL_AudioDeviceID device = 0;
    std::unique_ptr<audio::Renderer> renderer;
    bool anchored = false;
    std::int64_t originNs = 0;  // steady-clock time of virtual time 0
    std::uint64_t lastEventNs = 0;
    double volume = 1.0;  // --volume, kept for the renderer of each new run
    SoundEvent events[kDrainBlock];
    std::unique_ptr<LoopMaker> loopMaker;
    bool loopOffered = false;  // the renderer has the loop (audio thread)
};

Live live;

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Audio thread, or the program's thread while it holds the device's lock.
void drainEvents(Live& l) {
    std::int64_t now = steadyNs();
    for (;;) {
        std::size_t n = machine::drainSoundEvents(l.events, kDrainBlock);
        for (std::size_t i = 0; i < n; ++i) {
            const SoundEvent& e = l.events[i];
            if (l.anchored && e.timeNs + kNewRunNs < l.lastEventNs) {
                l.renderer = std::make_unique<audio::Renderer>(kAudioRate);
                l.renderer->setVolume(l.volume);
                l.anchored = false;
                l.loopOffered = false;
            }
            std::int64_t origin = now - static_cast<std::int64_t>(e.timeNs);
            if (!l.anchored || origin < l.originNs) l.originNs = origin;
            l.anchored = true;
            l.lastEventNs = e.timeNs;
            l.renderer->push(e);
        }
        if (n < kDrainBlock) break;
    }
}

void fillAudio(void*, Uint8* stream, int bytes) {
    Live& l = live;
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    int frames = bytes / 2;
    drainEvents(l);
    if (!l.loopOffered && l.loopMaker && l.loopMaker->ready.load(std::memory_order_acquire)) {
        l.renderer->setMusicLoop(&l.loopMaker->loop, musicModule, musicModuleSize);
        l.loopOffered = true;
    }
    if (!l.anchored) {
        std::fill(out, out + frames, std::int16_t{0});
        return;
    }
    std::int64_t targetNs = steadyNs() - l.originNs - kLatencyNs;
    auto position = static_cast<std::int64_t>(l.renderer->position());
    std::int64_t target = targetNs < 0 ? 0 : targetNs * kAudioRate / 1000000000;
    std::int64_t tolerance = kToleranceNs * kAudioRate / 1000000000;
    if (target - position > tolerance) {
        // Behind (a stall, or the origin moved): pass over the gap unheard.
        std::int64_t gap = target - position;
        while (gap > 0) {
            int n = static_cast<int>(std::min<std::int64_t>(gap, 1 << 15));
            l.renderer->render(nullptr, n);
            gap -= n;
        }
        position = target;
    } else if (position - target > tolerance) {
        // Ahead of the clock: wait in silence for events to catch up.
        std::fill(out, out + frames, std::int16_t{0});
        return;
    }
    // The device's clock and the steady clock drift apart by parts per million: pull the stream
    // back by dropping or repeating one sample in a block.
    std::int64_t slew = kSlewNs * kAudioRate / 1000000000;
    if (target - position > slew) {
        l.renderer->render(nullptr, 1);
    } else if (position - target > slew && frames > 1) {
        l.renderer->render(out, frames - 1);
        out[frames - 1] = out[frames - 2];
        return;
    }
    l.renderer->render(out, frames);
}

// Sound libraries report a missing card on standard error (ALSA's "cannot find card"), which would
// scribble over the terminal host's screen; a missing device is not worth a word, so their output
// goes nowhere while the device is looked for.
class QuietStandardError {
public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
        if (null >= 0) ::close(null);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

// MusicPlayer::destroy on the program's thread: stop the music under the device's lock, so the
// callback is not running and sees the stopped chip when it runs next.
void destroyHandshake() {
    std::lock_guard<std::mutex> g(live.lock);
    if (!live.device) return;
    SDL_LockAudioDevice(live.device);
    drainEvents(live);
    live.renderer->stopMusicNow();
    SDL_UnlockAudioDevice(live.device);
}

}  // namespace

bool openLiveAudio(bool mute, int volume) {
    if (mute || volume <= 0) return false;
    std::lock_guard<std::mutex> g(live.lock);
    if (live.device) return true;
    QuietStandardError quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    live.volume = volume / 100.0;
    live.renderer = std::make_unique<audio::Renderer>(kAudioRate);
    live.renderer->setVolume(live.volume);
    live.anchored = false;
    live.lastEventNs = 0;
    SDL_AudioSpec want{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 2048;
    want.callback = fillAudio;
    SDL_AudioSpec have{};
    live.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!live.device) {
        live.renderer.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    music::setDestroyHandshake(destroyHandshake);
    live.loopOffered = false;
    live.loopMaker = std::make_unique<LoopMaker>();
    live.loopMaker->thread = std::thread([maker = live.loopMaker.get()] {
        // Half a second of CPU while the intro runs: behind the program's and the window's threads.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
        if (music::renderMusicLoop(musicModule, musicModuleSize, kAudioRate, maker->loop, &maker->cancel))
            maker->ready.store(true, std::memory_order_release);
    });
    SDL_PauseAudioDevice(live.device, 0);
    return true;
}

void closeLiveAudio() {
    music::setDestroyHandshake(nullptr);
    std::lock_guard<std::mutex> g(live.lock);
    if (!live.device) return;
    QuietStandardError quiet;
    SDL_CloseAudioDevice(live.device);  // waits for a running callback
    live.device = 0;
    live.renderer.reset();
    if (live.loopMaker) {
        live.loopMaker->cancel.store(true);
        live.loopMaker->thread.join();
        live.loopMaker.reset();
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace ansilink
