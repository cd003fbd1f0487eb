// The virtual PC's core: one clock (real or virtual), the VGA frame clock with its vertical
// retrace, frames handed to hosts at the end of each retrace, the queue of speaker events, key
// input from hosts, tracing and the stop of a run.
//
// The program runs on its own thread and is the only one that touches the machine's devices; hosts
// meet it here, under one lock, for keys, frames and sound events. Waiting never spins: on the real
// clock the program thread sleeps until the next frame edge, a key or the end of its wait.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/machine_state.h"
#include "platform/pc.h"

namespace ansilink {

TextPage textPage;
std::uint8_t graphicsPage[kGraphicsPageBytes];

namespace vpc {

namespace {
State theState;
constexpr std::size_t kMaxQueuedSound = 1 << 20;  // bounded: oldest events go when nobody drains
constexpr std::uint64_t kAheadSlackNs = 1000000;   // the real clock sleeps once 1 ms ahead

std::uint64_t realElapsed(const State& s) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - s.origin).count());
}
}  // namespace

State& state() { return theState; }

std::uint64_t realElapsedNs() { return realElapsed(theState); }

[[noreturn]] void throwStop() {
    throw StopRun{theState.stopCode.load()};
}

std::uint64_t now() {
    State& s = theState;
    // While the program catches up after a still park its time runs behind the host's.
    if (s.clock == ClockKind::Real && !s.behind) s.time = std::max(s.time, realElapsed(s));
    return s.time;
}

bool inRetrace(std::uint64_t t) {
    // Retrace k (k >= 1) runs from k*P - R to k*P.
    std::uint64_t phase = t % kFramePeriodNs;
    return t >= kFramePeriodNs - kRetraceNs && phase >= kFramePeriodNs - kRetraceNs;
}

std::uint64_t nextRetraceEdge(std::uint64_t t) {
    std::uint64_t frame = t / kFramePeriodNs;
    std::uint64_t start = (frame + 1) * kFramePeriodNs - kRetraceNs;
    if (t < start) return start;
    return (frame + 1) * kFramePeriodNs;
}

void buildFrame(Frame& f, std::uint64_t number, std::uint64_t timeNs, std::uint8_t mode, std::uint16_t start,
                const std::uint8_t* crtc, std::uint8_t attributeMode, std::uint8_t clocking) {
    State& s = theState;
    f.number = number;
    f.timeNs = timeNs;
    f.mode = mode;
    f.startAddress = start;
    f.presetRowScan = static_cast<std::uint8_t>(crtc[0x08] & 0x1F);
    if (f.presetRowScan > 15) f.presetRowScan = 15;
    std::memcpy(f.dac, s.dac, sizeof f.dac);
    f.blinkEnabled = (attributeMode & 0x08) != 0;
    f.characterWidth = (clocking & 0x01) ? 8 : 9;
    f.blinkOn = ((number / 16) % 2) == 0;
    f.cursorBlinkOn = ((number / 8) % 2) == 0;
    if (mode == 0x13) {
        std::memcpy(f.pixels, graphicsPage, sizeof f.pixels);
        f.cursorVisible = false;
        return;
    }
    // The address counter wraps at 64 KiB: copy up to the end of the page, then from its start.
    std::size_t byte = static_cast<std::uint16_t>(f.startAddress * 2);
    std::size_t first = std::min(sizeof f.text, std::size_t(kTextPageBytes) - byte);
    std::memcpy(f.text, textPage.bytes + byte, first);
    if (first < sizeof f.text) std::memcpy(f.text + first, textPage.bytes, sizeof f.text - first);
    std::uint16_t cursorAddress = static_cast<std::uint16_t>((crtc[0x0E] << 8) | crtc[0x0F]);
    std::uint16_t relative = static_cast<std::uint16_t>(cursorAddress - f.startAddress);
    bool hidden = (crtc[0x0A] & 0x20) != 0;
    f.cursorStartLine = static_cast<std::uint8_t>(crtc[0x0A] & 0x1F);
    f.cursorEndLine = static_cast<std::uint8_t>(crtc[0x0B] & 0x1F);
    f.cursorVisible = !hidden && relative < kFrameTextRows * kTextColumns && f.cursorStartLine <= 15;
    f.cursorRow = static_cast<std::uint8_t>(relative / kTextColumns);
    f.cursorColumn = static_cast<std::uint8_t>(relative % kTextColumns);
}

void catchUp(std::uint64_t t) {
    State& s = theState;
    // Most calls fall between two edges (a port access, a bell's short waits): two products tell.
    if (t + kRetraceNs < (s.retraceStartsSeen + 1) * kFramePeriodNs && t < (s.retraceEndsSeen + 1) * kFramePeriodNs)
        return;
    std::uint64_t starts = (t + kRetraceNs) / kFramePeriodNs;  // retrace starts at or before t
    if (starts > s.retraceStartsSeen) {
        s.retraceStartsSeen = starts;
        s.latchedStart = static_cast<std::uint16_t>((s.crtc[0x0C] << 8) | s.crtc[0x0D]);
    }
    std::uint64_t ends = t / kFramePeriodNs;
    if (ends > s.retraceEndsSeen) {
        s.retraceEndsSeen = ends;
        {
            std::lock_guard<std::mutex> g(s.lock);
            if (s.clock == ClockKind::Virtual) {
                s.framePending = true;
                s.pendingNumber = ends;
                s.pendingStart = s.latchedStart;
                s.pendingMode = s.mode;
                std::memcpy(s.pendingRegisters, s.crtc, sizeof s.crtc);
                s.pendingAttributeMode = s.attributeModeControl;
                s.pendingClocking = s.sequencerClocking;
            } else {
                buildFrame(s.published, ends, ends * kFramePeriodNs, s.mode, s.latchedStart, s.crtc,
                           s.attributeModeControl, s.sequencerClocking);
                s.havePublished = true;
            }
        }
        s.frameReady.notify_all();
    }
}

void completePendingFrame() {
    State& s = theState;
    if (!s.framePending) return;
    buildFrame(s.published, s.pendingNumber, s.pendingNumber * kFramePeriodNs, s.pendingMode, s.pendingStart,
               s.pendingRegisters, s.pendingAttributeMode, s.pendingClocking);
    s.framePending = false;
    s.havePublished = true;
}

void enterPort() {
    State& s = theState;
    if (s.stop.load(std::memory_order_relaxed)) throwStop();
    ++s.operation;
    catchUp(now());
}

void enter() {
    enterPort();
    taintPass();
}

void spendTime(std::uint64_t ns) {
    State& s = theState;
    std::uint64_t t = now() + ns;
    s.time = t;
    if (s.clock == ClockKind::Real && t > realElapsed(s) + kAheadSlackNs) {
        sleepUntil(t, false);
    }
    catchUp(s.time);
}

void sleepUntil(std::uint64_t target, bool wakeOnKey) {
    State& s = theState;
    if (s.clock == ClockKind::Virtual) {
        // Frame edges on the way are passed over; the last one is published by catchUp.
        if (target > s.time) s.time = target;
        catchUp(s.time);
        return;
    }
    for (;;) {
        std::uint64_t real = realElapsed(s);
        if (real >= target) break;
        std::uint64_t frameEnd = (real / kFramePeriodNs + 1) * kFramePeriodNs;
        std::uint64_t wake = std::min(target, frameEnd);
        {
            std::unique_lock<std::mutex> g(s.lock);
            if (s.stop.load()) break;
            if (wakeOnKey && s.keyCount > 0) break;
            s.keyOrStop.wait_until(g, s.origin + std::chrono::nanoseconds(wake));
        }
        if (s.stop.load()) throwStop();
        catchUp(realElapsed(s));
        if (wakeOnKey) {
            std::lock_guard<std::mutex> g(s.lock);
            if (s.keyCount > 0) return;
        }
    }
    if (s.stop.load()) throwStop();
    if (target > s.time) s.time = target;
    catchUp(now());
}

// The end of the first retrace that starts at or after `t`: the first frame that shows everything
// the program did before t, the start address it wrote included.
std::uint64_t firstFrameAfter(std::uint64_t t) {
    return (t + kRetraceNs + kFramePeriodNs - 1) / kFramePeriodNs * kFramePeriodNs;
}

void markParked() {
    State& s = theState;
    // The frame just published holds the waiting screen; what of it can still change.
    completePendingFrame();
    const Frame& f = s.published;
    s.parkedCursor = f.mode == 3 && f.cursorVisible;
    s.parkedBlinks = false;
    if (f.mode == 3 && f.blinkEnabled) {
        for (std::size_t i = 1; i < sizeof f.text && !s.parkedBlinks; i += 2) s.parkedBlinks = (f.text[i] & 0x80) != 0;
    }
    s.parked = true;
}

void parkUntilKey() {
    State& s = theState;
    sleepUntil(firstFrameAfter(now()), true);  // returns early with a key; throws on a stop
    {
        std::unique_lock<std::mutex> g(s.lock);
        if (s.keyCount > 0) return;
        if (!s.stop.load()) {
            markParked();
            // A stop from a signal handler cannot notify: look for one now and then.
            while (s.keyCount == 0 && !s.stop.load()) s.keyOrStop.wait_for(g, std::chrono::milliseconds(200));
            s.parked = false;
        }
    }
    if (s.unparkHook) s.unparkHook(s.unparkContext);
    if (s.stop.load()) throwStop();
    catchUp(realElapsed(s));
}

void notePace(Pace pace) { theState.pace = pace; }

std::uint64_t pacedNs(std::uint64_t ns) {
    const State& s = theState;
    return s.pace == Pace::Show && s.showSpeedup > 1 ? ns / s.showSpeedup : ns;
}

void queueSound(std::uint16_t port, std::uint8_t value) {
    State& s = theState;
    if (!s.keepSound) return;
    std::lock_guard<std::mutex> g(s.lock);
    if (s.sound.size() >= kMaxQueuedSound) s.sound.pop_front();
    s.sound.push_back(SoundEvent{s.time, port, value});
}

}  // namespace vpc

namespace machine {

using vpc::State;
using vpc::state;

void reset(ClockKind clock) {
    State& s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.keyHead = 0;
        s.keyCount = 0;
        s.waitingForKey = false;
        s.havePublished = false;
        s.framePending = false;
        s.parked = false;
        s.sound.clear();
        s.stop.store(false);
        s.stopCode = 0;
    }
    s.keepSound = true;
    s.clock = clock;
    s.time = 0;
    s.origin = std::chrono::steady_clock::now();
    s.operation = 0;
    s.lastStatusRead = ~0ull;
    s.pendingScan = false;
    s.portB = 0;
    s.pitControl = 0;
    s.pitLowNext = true;
    s.pitCount = 0;
    s.retraceStartsSeen = 0;
    s.retraceEndsSeen = 0;
    s.traceHook = nullptr;
    s.traceContext = nullptr;
    s.inputHook = nullptr;
    s.inputContext = nullptr;
    s.showSpeedup = 1;
    s.pace = vpc::Pace::Show;
    vpc::resetPasses();
    vpc::resetVideo(3);
    vpc::resetView();
    s.latchedStart = 0;
    vpc::resetRandomSeed();
    currentAttribute = 0x07;
}

ClockKind clockKind() { return state().clock; }

std::uint64_t nowNs() { return vpc::now(); }

void spend(std::uint64_t ns) {
    vpc::enter();
    vpc::spendTime(ns);
}

bool pushKey(std::uint8_t character, std::uint8_t scanCode) {
    State& s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.keyCount >= 15) return false;
        s.keys[(s.keyHead + s.keyCount) % 16] = vpc::KeyEntry{character, scanCode};
        ++s.keyCount;
        if (s.parked && s.keyPushedNs == 0) s.keyPushedNs = std::max<std::uint64_t>(1, vpc::realElapsed(s));
    }
    s.keyOrStop.notify_all();
    return true;
}

std::size_t keysWaiting() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return static_cast<std::size_t>(s.keyCount);
}

namespace {

// The newest frame's number: the published one, or while the program is parked the last frame
// whose retrace has ended (with the lock held).
std::uint64_t newestFrameNumber(State& s) {
    vpc::completePendingFrame();
    std::uint64_t n = s.published.number;
    if (s.parked) n = std::max(n, vpc::realElapsed(s) / kFramePeriodNs);
    return n;
}

// Copies the published frame as frame `number` (with the lock held). A text frame leaves the
// graphics pixels out: 64,000 bytes nobody reads in that mode.
void copyPublished(State& s, Frame& out, std::uint64_t number) {
    const Frame& in = s.published;
    if (in.mode == 0x13) {
        out = in;
    } else {
        std::memcpy(static_cast<void*>(&out), &in, offsetof(Frame, pixels));
        std::memcpy(out.dac, in.dac, sizeof out.dac);
    }
    if (number != in.number) {
        out.number = number;
        out.timeNs = number * kFramePeriodNs;
        out.blinkOn = ((number / 16) % 2) == 0;
        out.cursorBlinkOn = ((number / 8) % 2) == 0;
    }
}

}  // namespace

bool latestFrame(Frame& out, std::uint64_t afterNumber) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    vpc::completePendingFrame();
    if (!s.havePublished) return false;
    const std::uint64_t n = newestFrameNumber(s);
    if (n <= afterNumber) return false;
    copyPublished(s, out, n);
    return true;
}

bool waitFrame(Frame& out, std::uint64_t afterNumber, int timeoutMs) {
    State& s = state();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> g(s.lock);
    for (;;) {
        vpc::completePendingFrame();
        if (s.havePublished) {
            const std::uint64_t n = newestFrameNumber(s);
            if (n > afterNumber) {
                copyPublished(s, out, n);
                return true;
            }
        }
        if (s.stop.load()) return false;
        auto wake = deadline;
        if (s.parked) {
            // Nobody publishes while the program is parked: wake at the next frame edge.
            const std::uint64_t next = (vpc::realElapsed(s) / kFramePeriodNs + 1) * kFramePeriodNs;
            wake = std::min(wake, s.origin + std::chrono::nanoseconds(next));
        }
        if (s.frameReady.wait_until(g, wake) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
            if (s.havePublished && newestFrameNumber(s) > afterNumber) continue;
            return false;
        }
    }
}

int msUntilFrameChange(std::uint64_t afterNumber) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.parked || !s.havePublished) return -1;
    vpc::completePendingFrame();
    if (s.published.number > afterNumber) return 0;
    // Frame afterNumber showed the waiting screen; the cursor's phase turns every 8 frames, the
    // blinking characters' every 16.
    constexpr int kLongest = 1000;
    std::uint64_t next = ~0ull;
    if (s.parkedCursor) next = (afterNumber / 8 + 1) * 8;
    if (s.parkedBlinks) next = std::min(next, (afterNumber / 16 + 1) * 16);
    if (next == ~0ull) return kLongest;
    const std::uint64_t due = next * kFramePeriodNs, real = vpc::realElapsed(s);
    if (due <= real) return 0;
    return static_cast<int>(std::min<std::uint64_t>((due - real + 999999) / 1000000, kLongest));
}

void setUnparkHook(void (*hook)(void* context), void* context) {
    State& s = state();
    s.unparkHook = hook;
    s.unparkContext = context;
}

void snapshotFrame(Frame& out) {
    State& s = state();
    vpc::buildFrame(out, s.retraceEndsSeen, s.time, s.mode, s.latchedStart, s.crtc, s.attributeModeControl,
                    s.sequencerClocking);
}

std::size_t drainSoundEvents(SoundEvent* out, std::size_t max) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    std::size_t n = std::min(max, s.sound.size());
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = s.sound.front();
        s.sound.pop_front();
    }
    return n;
}

void setSoundEventsKept(bool kept) { state().keepSound = kept; }

void postMusicEvent(MusicEventKind kind) {
    vpc::queueSound(0, kind);
    trace(TraceKind::Music, kind);
}

void requestStop(int exitCode) {
    State& s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.stop.load()) s.stopCode = exitCode;
        s.stop.store(true);
    }
    s.keyOrStop.notify_all();
    s.frameReady.notify_all();
}

void requestStopFromSignal(int exitCode) {
    State& s = state();
    if (!s.stop.load()) s.stopCode.store(exitCode);
    s.stop.store(true);
}

bool stopRequested() { return state().stop.load(); }

void setShowSpeedup(unsigned factor) { state().showSpeedup = factor == 0 ? 1 : factor; }

void setTraceHook(TraceHook hook, void* context) {
    state().traceHook = hook;
    state().traceContext = context;
}

void setInputHook(InputHook hook, void* context) {
    state().inputHook = hook;
    state().inputContext = context;
}

void trace(TraceKind kind, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    State& s = state();
    // A traced CRTC write may belong to a still pass; anything else the program does ends one.
    if (kind == TraceKind::Crtc) {
        if (vpc::notePassTrace(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b))) return;
    } else if (kind != TraceKind::Exit) {
        vpc::taintPass();
    }
    if (!s.traceHook) return;
    s.traceHook(s.traceContext, TraceEvent{s.time, kind, a, b, c, d});
}

void setStillParking(bool on) { state().stillParking = on; }

std::uint64_t passesSkipped() { return state().passesSkipped; }

bool waitingForKey() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.waitingForKey;
}

}  // namespace machine

int runProgram(int (*entry)()) {
    int code;
    try {
        code = entry();
    } catch (const StopRun& stop) {
        code = stop.exitCode;
    }
    machine::trace(TraceKind::Exit, code);
    return code;
}

[[noreturn]] void haltProgram(int exitCode) {
    throw StopRun{exitCode};
}

}  // namespace ansilink
