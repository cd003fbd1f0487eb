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

#include "platform/crtc_registers.h"
#include "platform/machine_state.h"
#include "platform/pc.h"

namespace ansilink {

TextMemory textMemory;
TextPage& textPage = textMemory.page;
static_assert(sizeof(TextMemory) == kTextMemoryBytes, "the page and the memory above it are one run");
std::uint8_t graphicsPage[kGraphicsPageBytes];

namespace vpc {

namespace {
State theState;
constexpr std::size_t kMaxQueuedSound = 1 << 20;  // bounded: oldest events go when nobody drains
constexpr std::uint64_t kAheadSlackNs = 1000000;   // the real clock sleeps once 1 ms ahead

std::uint64_t realElapsed(const State& s) {
    const auto elapsed = std::chrono::steady_clock::now() - s.clock.origin;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}
}  // namespace

State& state() { return theState; }

std::uint64_t realElapsedNs() { return realElapsed(theState); }

namespace {
void (*waitHook)(std::uint64_t ns) = nullptr;  // kept across resets
}

void waitForKeyOrStop(std::unique_lock<std::mutex>& g, std::uint64_t untilNs) {
    State& s = theState;
    const std::uint64_t real = realElapsed(s);
    if (waitHook == nullptr) {
        // A stop requested from a signal handler cannot notify the condition variable: a wait
        // looks for one this often (a stop from any thread notifies and is seen at once).
        constexpr std::uint64_t kSignalStopPollNs = 2000000000;
        const std::uint64_t until = std::min(untilNs, real + kSignalStopPollNs);
        s.keyOrStop.wait_until(g, s.clock.origin + std::chrono::nanoseconds(until));
        return;
    }
    g.unlock();
    waitHook(untilNs == machine::kUntilKeyOrStop ? machine::kUntilKeyOrStop : untilNs > real ? untilNs - real : 0);
    g.lock();
}

[[noreturn]] void throwStop() {
    throw StopRun{theState.stop.code.load()};
}

std::uint64_t now() {
    State& s = theState;
    // While the program catches up after a still park its time runs behind the host's.
    if (s.clock.kind == ClockKind::Real && !s.passes.behind) s.clock.time = std::max(s.clock.time, realElapsed(s));
    return s.clock.time;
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

FrameRegisters frameRegisters() {
    const State& s = theState;
    FrameRegisters r;
    r.mode = s.video.mode;
    r.start = s.crtc.latchedStart;
    std::memcpy(r.crtc, s.crtc.registers, sizeof r.crtc);
    r.attributeMode = s.attribute.modeControl;
    r.clocking = s.sequencer.clocking;
    return r;
}

void buildFrame(Frame& f, std::uint64_t number, std::uint64_t timeNs, const FrameRegisters& r) {
    State& s = theState;
    const std::uint8_t* reg = r.crtc;  // the CRTC registers
    f.number = number;
    f.timeNs = timeNs;
    f.mode = r.mode;
    f.startAddress = r.start;
    // The cell height of text mode (the maximum scan line), and the rows the 400 scanlines show.
    f.cellHeight = r.mode == 0x13 ? 16 : static_cast<std::uint8_t>((reg[crtc::kMaximumScanLine] & 0x1F) + 1);
    const int rows = (kTextScanLines + f.cellHeight - 1) / f.cellHeight + 1;
    f.textRows = static_cast<std::uint8_t>(std::min(rows, kMaxFrameTextRows));
    f.presetRowScan = static_cast<std::uint8_t>(reg[crtc::kPresetRowScan] & 0x1F);
    if (f.presetRowScan > f.cellHeight - 1) f.presetRowScan = static_cast<std::uint8_t>(f.cellHeight - 1);
    if (f.font.serial != s.glyphs.font.serial) f.font = s.glyphs.font;
    std::memcpy(f.dac, s.dac.entries, sizeof f.dac);
    f.blinkEnabled = (r.attributeMode & 0x08) != 0;
    f.characterWidth = (r.clocking & 0x01) ? 8 : 9;
    f.blinkOn = ((number / 16) % 2) == 0;
    f.cursorBlinkOn = ((number / 8) % 2) == 0;
    if (r.mode == 0x13) {
        std::memcpy(f.pixels, graphicsPage, sizeof f.pixels);
        f.cursorVisible = false;
        return;
    }
    // Each row's 80 cells from the start address on, a logical line (2 x offset cells) apart. The
    // address counter wraps at 64 KiB, or with the extension on at the end of the whole memory.
    const std::uint8_t extension = reg[crtc::kExtendedAddress];
    const bool extended = (extension & crtc::kExtendedAddressOn) != 0;
    std::uint32_t offset = reg[crtc::kOffset];
    if (extended) offset |= std::uint32_t((extension >> crtc::kExtendedOffsetShift) & 0x03) << 8;
    f.lineCells = static_cast<std::uint16_t>(2 * offset);
    const std::uint8_t* memory = textMemory.bytes();
    const std::size_t wrap = extended ? kTextMemoryBytes : kTextPageBytes;
    constexpr std::size_t kRowBytes = std::size_t(kTextColumns) * 2;
    std::size_t byte = (std::size_t(f.startAddress) * 2) % wrap;
    for (int row = 0; row < f.textRows; ++row) {
        std::uint8_t* to = f.text + std::size_t(row) * kRowBytes;
        const std::size_t first = std::min(kRowBytes, wrap - byte);
        std::memcpy(to, memory + byte, first);
        if (first < kRowBytes) std::memcpy(to + first, memory, kRowBytes - first);
        byte = (byte + std::size_t(f.lineCells) * 2) % wrap;
    }
    const std::size_t shown = std::size_t(f.textRows) * kRowBytes;
    if (shown < sizeof f.text) std::memset(f.text + shown, 0, sizeof f.text - shown);
    // The cursor: its cell counted from the start address, in rows of the logical line.
    const std::uint32_t cursorAddress = std::uint32_t(reg[crtc::kCursorLocationHigh] << 8) | reg[crtc::kCursorLocationLow];
    const std::uint32_t counterMask = extended ? kTextMemoryBytes / 2 - 1 : 0xFFFF;
    const std::uint32_t relative = (cursorAddress - f.startAddress) & counterMask;
    const std::uint32_t line = f.lineCells ? f.lineCells : 1;
    bool hidden = (reg[crtc::kCursorStart] & 0x20) != 0;
    f.cursorStartLine = static_cast<std::uint8_t>(reg[crtc::kCursorStart] & 0x1F);
    f.cursorEndLine = static_cast<std::uint8_t>(reg[crtc::kCursorEnd] & 0x1F);
    f.cursorVisible = !hidden && relative / line < f.textRows && relative % line < kTextColumns &&
                      f.cursorStartLine < f.cellHeight;
    f.cursorRow = static_cast<std::uint8_t>(relative / line);
    f.cursorColumn = static_cast<std::uint8_t>(relative % line);
}

void catchUp(std::uint64_t t) {
    State& s = theState;
    State::FrameClock& fc = s.frames;
    // Most calls fall between two edges (a port access, a bell's short waits): two products tell.
    if (t + kRetraceNs < (fc.retraceStarts + 1) * kFramePeriodNs && t < (fc.retraceEnds + 1) * kFramePeriodNs) return;
    std::uint64_t starts = (t + kRetraceNs) / kFramePeriodNs;  // retrace starts at or before t
    if (starts > fc.retraceStarts) {
        fc.retraceStarts = starts;
        const std::uint8_t* r = s.crtc.registers;
        std::uint32_t start = std::uint32_t(r[crtc::kStartAddressHigh] << 8) | r[crtc::kStartAddressLow];
        if (r[crtc::kExtendedAddress] & crtc::kExtendedAddressOn)
            start |= std::uint32_t(r[crtc::kExtendedAddress] & crtc::kExtendedStartMask) << 16;
        s.crtc.latchedStart = start;
    }
    std::uint64_t ends = t / kFramePeriodNs;
    if (ends > fc.retraceEnds) {
        fc.retraceEnds = ends;
        {
            std::lock_guard<std::mutex> g(s.lock);
            if (s.clock.kind == ClockKind::Virtual) {
                fc.pending.due = true;
                fc.pending.number = ends;
                fc.pending.registers = frameRegisters();
            } else {
                buildFrame(fc.published, ends, ends * kFramePeriodNs, frameRegisters());
                fc.havePublished = true;
            }
        }
        s.frameReady.notify_all();
    }
}

void completePendingFrame() {
    State& s = theState;
    if (!s.frames.pending.due) return;
    const std::uint64_t n = s.frames.pending.number;
    buildFrame(s.frames.published, n, n * kFramePeriodNs, s.frames.pending.registers);
    s.frames.pending.due = false;
    s.frames.havePublished = true;
}

void enterPort() {
    State& s = theState;
    if (s.stop.requested.load(std::memory_order_relaxed)) throwStop();
    ++s.clock.operation;
    catchUp(now());
}

void enter() {
    enterPort();
    taintPass();
}

void spendTime(std::uint64_t ns) {
    State& s = theState;
    std::uint64_t t = now() + ns;
    s.clock.time = t;
    if (s.clock.kind == ClockKind::Real && t > realElapsed(s) + kAheadSlackNs) {
        sleepUntil(t, false);
    }
    catchUp(s.clock.time);
}


std::uint64_t firstFrameAfter(std::uint64_t t);

void sleepUntil(std::uint64_t target, bool wakeOnKey) {
    State& s = theState;
    if (s.clock.kind == ClockKind::Virtual) {
        // Frame edges on the way are passed over; the last one is published by catchUp.
        if (target > s.clock.time) s.clock.time = target;
        catchUp(s.clock.time);
        return;
    }
    // A wait of more than a frame beyond the next retrace (a delay) parks, as readKey does: the
    // screen is published at the first retrace after the wait began, the frames after it are made
    // from it by whoever asks, and the thread sleeps until the wait's end (or a stop) in one wait;
    // a key pushed meanwhile only goes into the buffer.
    if (!wakeOnKey && target > firstFrameAfter(now()) + kFramePeriodNs) {
        sleepUntil(firstFrameAfter(now()), false);
        {
            std::unique_lock<std::mutex> g(s.lock);
            if (!s.stop.requested.load()) {
                markParked();
                while (!s.stop.requested.load() && realElapsed(s) < target) waitForKeyOrStop(g, target);
                s.parked.active = false;
            }
        }
        if (s.parked.unparkHook) s.parked.unparkHook(s.parked.unparkContext);
        if (s.stop.requested.load()) throwStop();
        catchUp(realElapsed(s));
    }
    for (;;) {
        std::uint64_t real = realElapsed(s);
        if (real >= target) break;
        std::uint64_t frameEnd = (real / kFramePeriodNs + 1) * kFramePeriodNs;
        std::uint64_t wake = std::min(target, frameEnd);
        {
            std::unique_lock<std::mutex> g(s.lock);
            if (s.stop.requested.load()) break;
            if (wakeOnKey && s.keyboard.count > 0) break;
            waitForKeyOrStop(g, wake);
        }
        if (s.stop.requested.load()) throwStop();
        catchUp(realElapsed(s));
        if (wakeOnKey) {
            std::lock_guard<std::mutex> g(s.lock);
            if (s.keyboard.count > 0) return;
        }
    }
    if (s.stop.requested.load()) throwStop();
    if (target > s.clock.time) s.clock.time = target;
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
    const Frame& f = s.frames.published;
    s.parked.cursor = f.mode == 3 && f.cursorVisible;
    s.parked.blinks = false;
    if (f.mode == 3 && f.blinkEnabled) {
        for (std::size_t i = 1; i < std::size_t(f.textRows) * kTextColumns * 2 && !s.parked.blinks; i += 2)
            s.parked.blinks = (f.text[i] & 0x80) != 0;
    }
    s.parked.active = true;
}

void parkUntilKey() {
    State& s = theState;
    sleepUntil(firstFrameAfter(now()), true);  // returns early with a key; throws on a stop
    {
        std::unique_lock<std::mutex> g(s.lock);
        if (s.keyboard.count > 0) return;
        if (!s.stop.requested.load()) {
            markParked();
            while (s.keyboard.count == 0 && !s.stop.requested.load()) waitForKeyOrStop(g, machine::kUntilKeyOrStop);
            s.parked.active = false;
        }
    }
    if (s.parked.unparkHook) s.parked.unparkHook(s.parked.unparkContext);
    if (s.stop.requested.load()) throwStop();
    catchUp(realElapsed(s));
}

void notePace(Pace pace) { theState.quick.pace = pace; }

std::uint64_t pacedNs(std::uint64_t ns) {
    const State& s = theState;
    return s.quick.pace == Pace::Show && s.quick.speedup > 1 ? ns / s.quick.speedup : ns;
}

void queueSound(std::uint16_t port, std::uint8_t value) {
    State& s = theState;
    if (!s.sound.kept) return;
    std::lock_guard<std::mutex> g(s.lock);
    if (s.sound.events.size() >= kMaxQueuedSound) s.sound.events.pop_front();
    s.sound.events.push_back(SoundEvent{s.clock.time, port, value});
}

}  // namespace vpc

namespace machine {

using vpc::State;
using vpc::state;

void reset(ClockKind clock) {
    State& s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.keyboard = State::KeyboardBuffer{};
        s.frames.havePublished = false;
        s.frames.pending.due = false;
        s.parked.active = false;
        s.sound.events.clear();
        s.stop.requested.store(false);
        s.stop.code = 0;
    }
    s.sound.kept = true;
    s.clock = State::Clock{clock, 0, std::chrono::steady_clock::now(), 0};
    s.status = State::InputStatus{};
    s.speaker = State::SpeakerPort{};
    s.frames.retraceStarts = s.frames.retraceEnds = 0;
    s.hooks = State::Hooks{};
    s.quick = State::QuickShow{};
    vpc::resetPasses();
    vpc::resetVideo(3);
    vpc::resetView();
    s.crtc.latchedStart = 0;
    vpc::resetRandomSeed();
    currentAttribute = 0x07;
}

std::uint64_t nowNs() { return vpc::now(); }
std::uint64_t realClockNs() { return vpc::realElapsedNs(); }

void spend(std::uint64_t ns) {
    vpc::enter();
    vpc::spendTime(ns);
}

bool pushKey(std::uint8_t character, std::uint8_t scanCode) {
    State& s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.keyboard.count >= 15) return false;
        s.keyboard.buffer[(s.keyboard.head + s.keyboard.count) % 16] = vpc::KeyEntry{character, scanCode};
        ++s.keyboard.count;
        if (s.parked.active && s.passes.keyPushedNs == 0)
            s.passes.keyPushedNs = std::max<std::uint64_t>(1, vpc::realElapsed(s));
    }
    s.keyOrStop.notify_all();
    return true;
}

std::size_t keysWaiting() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return static_cast<std::size_t>(s.keyboard.count);
}

namespace {

// The newest frame's number: the published one, or while the program is parked the last frame
// whose retrace has ended (with the lock held).
std::uint64_t newestFrameNumber(State& s) {
    vpc::completePendingFrame();
    std::uint64_t n = s.frames.published.number;
    if (s.parked.active) n = std::max(n, vpc::realElapsed(s) / kFramePeriodNs);
    return n;
}

// Copies the published frame as frame `number` (with the lock held). A text frame leaves the
// graphics pixels out: 64,000 bytes nobody reads in that mode.
void copyPublished(State& s, Frame& out, std::uint64_t number) {
    const Frame& in = s.frames.published;
    if (in.mode == 0x13) {
        out = in;
    } else {
        std::memcpy(static_cast<void*>(&out), &in, offsetof(Frame, pixels));
        std::memcpy(out.dac, in.dac, sizeof out.dac);
        if (out.font.serial != in.font.serial) out.font = in.font;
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
    if (!s.frames.havePublished) return false;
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
        if (s.frames.havePublished) {
            const std::uint64_t n = newestFrameNumber(s);
            if (n > afterNumber) {
                copyPublished(s, out, n);
                return true;
            }
        }
        if (s.stop.requested.load()) return false;
        auto wake = deadline;
        if (s.parked.active) {
            // Nobody publishes while the program is parked: wake at the next frame edge.
            const std::uint64_t next = (vpc::realElapsed(s) / kFramePeriodNs + 1) * kFramePeriodNs;
            wake = std::min(wake, s.clock.origin + std::chrono::nanoseconds(next));
        }
        if (s.frameReady.wait_until(g, wake) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
            if (s.frames.havePublished && newestFrameNumber(s) > afterNumber) continue;
            return false;
        }
    }
}

int msUntilFrameChange(std::uint64_t afterNumber) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.parked.active || !s.frames.havePublished) return -1;
    vpc::completePendingFrame();
    if (s.frames.published.number > afterNumber) return 0;
    // Frame afterNumber showed the waiting screen; the cursor's phase turns every 8 frames, the
    // blinking characters' every 16.
    constexpr int kLongest = 5000;
    std::uint64_t next = ~0ull;
    if (s.parked.cursor) next = (afterNumber / 8 + 1) * 8;
    if (s.parked.blinks) next = std::min(next, (afterNumber / 16 + 1) * 16);
    if (next == ~0ull) return kLongest;
    const std::uint64_t due = next * kFramePeriodNs, real = vpc::realElapsed(s);
    if (due <= real) return 0;
    return static_cast<int>(std::min<std::uint64_t>((due - real + 999999) / 1000000, kLongest));
}

void setWaitHook(void (*hook)(std::uint64_t ns)) { vpc::waitHook = hook; }

void setUnparkHook(void (*hook)(void* context), void* context) {
    State& s = state();
    s.parked.unparkHook = hook;
    s.parked.unparkContext = context;
}

void snapshotFrame(Frame& out) {
    State& s = state();
    vpc::buildFrame(out, s.frames.retraceEnds, s.clock.time, vpc::frameRegisters());
}

std::size_t drainSoundEvents(SoundEvent* out, std::size_t max) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    std::size_t n = std::min(max, s.sound.events.size());
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = s.sound.events.front();
        s.sound.events.pop_front();
    }
    return n;
}

void setSoundEventsKept(bool kept) { state().sound.kept = kept; }

void postMusicEvent(MusicEventKind kind) {
    vpc::queueSound(0, kind);
    trace(TraceKind::Music, kind);
}

void requestStop(int exitCode) {
    State& s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.stop.requested.load()) s.stop.code = exitCode;
        s.stop.requested.store(true);
    }
    s.keyOrStop.notify_all();
    s.frameReady.notify_all();
}

void requestStopFromSignal(int exitCode) {
    State& s = state();
    if (!s.stop.requested.load()) s.stop.code.store(exitCode);
    s.stop.requested.store(true);
}

bool stopRequested() { return state().stop.requested.load(); }

void setShowSpeedup(unsigned factor) { state().quick.speedup = factor == 0 ? 1 : factor; }

void setTraceHook(TraceHook hook, void* context) {
    state().hooks.trace = hook;
    state().hooks.traceContext = context;
}

void setInputHook(InputHook hook, void* context) {
    state().hooks.input = hook;
    state().hooks.inputContext = context;
}

void trace(TraceKind kind, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    State& s = state();
    // A traced CRTC write may belong to a still pass; anything else the program does ends one.
    if (kind == TraceKind::Crtc) {
        if (vpc::notePassTrace(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b))) return;
    } else if (kind != TraceKind::Exit) {
        vpc::taintPass();
    }
    if (!s.hooks.trace) return;
    s.hooks.trace(s.hooks.traceContext, TraceEvent{s.clock.time, kind, a, b, c, d});
}

void setStillParking(bool on) { state().passes.enabled = on; }

std::uint64_t passesSkipped() { return state().passes.skipped; }

bool parkedStill() { return state().passes.parked; }

bool waitingForKey() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.keyboard.waiting;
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
