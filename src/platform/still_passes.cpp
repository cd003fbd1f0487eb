// Still passes: a program that loops on the vertical retrace, writing the same CRT controller
// registers at every pass with no key waiting and nothing else changing, parks as a waiting readKey
// does. The machine records the operations between two keyboard polls (a pass); once enough
// passes in a row are alike for the loop's state to be a fixed point, it runs the passes in the
// program's stead: on the virtual clock it replays their traces and calls the input hook at each
// of their polls, on the real clock it sleeps until a key or a stop. When the key comes the
// program is given back exactly the answers and times it would have had (docs/VIRTUAL_PC.md,
// "Still passes", has the argument).
#include <cstring>

#include "platform/crtc_registers.h"
#include "platform/machine_state.h"
#include "platform/pc.h"

namespace ansilink::vpc {

namespace {

// Passes in a row, alike in every write, read and time, before the loop's state is a fixed point:
// the scroller needs three (two alike can still be a bounce at one end of the picture).
constexpr int kStillPasses = 3;
// The passes the machine runs in the program's stead come in whole cycles of this many, so that a
// counter of the loop with this period (the scroller's friction phase, 0, 1, 2) is where it would
// have been; the program runs the rest itself, answered from the recording.
constexpr std::uint64_t kPassCycle = 3;

std::uint8_t textShadow[kTextMemoryBytes];
std::size_t textShadowBytes = 0;  // the period page, or with the extension on the whole memory
std::uint8_t graphicsShadow[kGraphicsPageBytes];
std::uint8_t attributeShadow = 0;

void beginPass() {
    State& s = state();
    State::StillPasses& p = s.passes;
    p.current ^= 1;
    p.length[p.current] = 0;
    p.pure = true;
    p.slept = false;
    p.start = s.clock.time;
    p.startFrames = s.frames.retraceEnds;
}

// Whether the pass just ended is the one before it again. On the real clock the times wander by
// the host's wake-up lag, which can also carry a poll past the 64 µs of a retrace and so change
// how many status reads a wait takes: there the writes and the frames each pass spans are
// compared, and the reads (which only wait) are not.
bool sameAsBefore(const State& s) {
    const State::StillPasses& p = s.passes;
    const int a = p.current, b = a ^ 1;
    if (p.frames[a] != p.frames[b]) return false;
    const bool exact = s.clock.kind == ClockKind::Virtual;
    if (exact && (p.period[a] != p.period[b] || p.length[a] != p.length[b])) return false;
    int i = 0, j = 0;
    for (;;) {
        if (!exact) {
            while (i < p.length[a] && p.steps[a][i].kind == kStepStatusRead) ++i;
            while (j < p.length[b] && p.steps[b][j].kind == kStepStatusRead) ++j;
        }
        if (i == p.length[a] || j == p.length[b]) return i == p.length[a] && j == p.length[b];
        const PassStep& x = p.steps[a][i++];
        const PassStep& y = p.steps[b][j++];
        if (x.kind != y.kind || x.a != y.a || x.b != y.b || (exact && x.offset != y.offset)) return false;
    }
}

// The next recorded write or trace the program should make while it catches up, from step i on.
int nextWrite(const State& s, int i) {
    const State::StillPasses& p = s.passes;
    while (i < p.parkedLength && p.parkedPass[i].kind == kStepStatusRead) ++i;
    return i;
}

void snapshotMemory() {
    // The cells the frames can show: those of the period page, or the whole memory once the
    // CRT controller's extension reaches above it.
    const bool extended = (state().crtc.registers[crtc::kExtendedAddress] & crtc::kExtendedAddressOn) != 0;
    textShadowBytes = extended ? kTextMemoryBytes : kTextPageBytes;
    std::memcpy(textShadow, textMemory.bytes(), textShadowBytes);
    std::memcpy(graphicsShadow, graphicsPage, sizeof graphicsShadow);
    attributeShadow = currentAttribute;
}

bool memoryUnchanged() {
    return attributeShadow == currentAttribute && std::memcmp(textShadow, textMemory.bytes(), textShadowBytes) == 0 &&
           std::memcmp(graphicsShadow, graphicsPage, sizeof graphicsShadow) == 0;
}

// The traces of one pass run by the machine, as the program would have made them.
void replayTraces(const State& s, std::uint64_t passBegins) {
    const State::StillPasses& p = s.passes;
    if (!s.hooks.trace) return;
    for (int i = 0; i < p.parkedLength; ++i) {
        const PassStep& step = p.parkedPass[i];
        if (step.kind != kStepCrtcTrace) continue;
        s.hooks.trace(s.hooks.traceContext, TraceEvent{passBegins + step.offset, TraceKind::Crtc, step.a, step.b, 0, 0});
    }
}

bool keyWaiting(State& s) {
    std::lock_guard<std::mutex> g(s.lock);
    return s.keyboard.count > 0;
}

// The program sits in its keyboard poll at time `base` and the pass it just made repeats. Runs
// the passes that follow in its stead until a key comes; returns the poll's answer.
bool park() {
    State& s = state();
    State::StillPasses& p = s.passes;
    const int recorded = p.current;
    std::memcpy(p.parkedPass, p.steps[recorded], sizeof p.parkedPass);
    p.parkedLength = p.length[recorded];
    const std::uint64_t base = s.clock.time, period = p.period[recorded];

    // n: the pass whose poll sees the key, counted from the one after `base`.
    std::uint64_t n = 0;
    if (s.clock.kind == ClockKind::Virtual) {
        p.parked = true;
        for (;;) {
            ++n;
            replayTraces(s, base + (n - 1) * period);
            s.clock.time = base + n * period;
            catchUp(s.clock.time);
            if (!s.stop.requested.load() && !keyWaiting(s)) s.hooks.input(s.hooks.inputContext, false);
            if (s.stop.requested.load()) {
                p.skipped += n;  // the run ends in the machine's pass
                p.parked = false;
                throwStop();
            }
            if (keyWaiting(s)) break;
        }
        p.parked = false;
    } else {
        std::uint64_t keyAt = 0;
        {
            std::unique_lock<std::mutex> g(s.lock);
            if (s.keyboard.count == 0 && !s.stop.requested.load()) {
                markParked();
                p.keyPushedNs = 0;
                // A stop from a signal handler cannot notify: look for one now and then.
                while (s.keyboard.count == 0 && !s.stop.requested.load())
                    waitForKeyOrStop(g, machine::kUntilKeyOrStop);
                s.parked.active = false;
                keyAt = p.keyPushedNs;
            }
        }
        if (s.parked.unparkHook) s.parked.unparkHook(s.parked.unparkContext);
        if (s.stop.requested.load()) {
            const std::uint64_t real = realElapsedNs();
            p.skipped += real > base ? (real - base) / period : 0;
            throwStop();
        }
        if (keyAt == 0) keyAt = realElapsedNs();
        // The first poll at or after the key: the one the program would have seen it at.
        n = keyAt <= base ? 1 : (keyAt - base + period - 1) / period;
        for (std::uint64_t i = 1; i <= n; ++i) replayTraces(s, base + (i - 1) * period);
        catchUp(realElapsedNs());
    }

    const std::uint64_t rest = n % kPassCycle;
    p.skipped += n - rest;
    if (rest == 0) {
        // The key's poll itself: on the real clock it may still be ahead.
        const std::uint64_t poll = base + n * period;
        if (s.clock.kind == ClockKind::Real) sleepUntil(poll, false);
        s.clock.time = poll;
        return true;
    }
    // The program makes the last `rest` passes itself, from the poll before them, with the answers
    // it had then: no key until the key's poll. (On the real clock that poll lies in the past.)
    s.clock.time = base + (n - rest) * period;
    p.behind = true;
    p.behindPolls = static_cast<int>(rest);
    p.behindStep = 0;
    return false;
}

void endBehind() {
    State& s = state();
    State::StillPasses& p = s.passes;
    p.behind = false;
    p.identical = 0;
    p.memorySnapshot = false;
    p.pure = false;
}

}  // namespace

void resetPasses() { state().passes = State::StillPasses{}; }

void taintPass() {
    State& s = state();
    State::StillPasses& p = s.passes;
    p.pure = false;
    if (p.behind) endBehind();  // the program left the recorded pass: it is on its own again
}

void notePassStep(PassStepKind kind, std::uint8_t a, std::uint8_t b, bool slept) {
    State& s = state();
    State::StillPasses& p = s.passes;
    if (p.behind) {
        // Catching up: the writes must be the recorded ones; the reads only wait.
        if (kind == kStepStatusRead) return;
        const int at = nextWrite(s, p.behindStep);
        const bool expected =
            at < p.parkedLength && p.parkedPass[at].kind == kind && p.parkedPass[at].a == a && p.parkedPass[at].b == b;
        if (expected) p.behindStep = at + 1;
        else endBehind();
        return;
    }
    if (!p.pure) return;
    int& length = p.length[p.current];
    if (length == kMaxPassSteps) {
        p.pure = false;
        return;
    }
    p.steps[p.current][length++] = PassStep{kind, a, b, s.clock.time - p.start};
    if (slept) p.slept = true;
}

bool notePassTrace(std::uint8_t index, std::uint8_t value) {
    State& s = state();
    State::StillPasses& p = s.passes;
    const bool replayed = p.behind;  // the machine traced this pass already
    notePassStep(kStepCrtcTrace, index, value);
    return replayed && p.behind;
}

bool behindPoll() {
    State& s = state();
    State::StillPasses& p = s.passes;
    if (nextWrite(s, p.behindStep) != p.parkedLength) {
        endBehind();
        return passPoll(keyWaiting(s) || s.keyboard.pendingScan);
    }
    p.behindStep = 0;
    if (--p.behindPolls > 0) return false;
    endBehind();
    return passPoll(keyWaiting(s));  // the key's poll: the key is there
}

bool passPoll(bool key) {
    State& s = state();
    State::StillPasses& p = s.passes;
    const int current = p.current;
    p.period[current] = s.clock.time - p.start;
    p.frames[current] = s.frames.retraceEnds - p.startFrames;
    // Parking needs a hook to ask on the virtual clock, and none that expects live polls on the
    // real one.
    const bool canPark = p.enabled && (s.clock.kind == ClockKind::Virtual) == (s.hooks.input != nullptr);
    const bool still = !key && canPark && p.pure && p.slept && p.frames[current] > 0;
    if (!still) p.identical = 0;
    else if (p.identical > 0 && sameAsBefore(s)) ++p.identical;
    else p.identical = 1;

    // The memory must hold still over the last of the alike passes too: it is copied at the poll
    // before that pass (not while the picture moves) and compared at the poll after it.
    bool parkNow = false;
    if (p.identical < kStillPasses - 1) {
        p.memorySnapshot = false;
    } else if (p.identical >= kStillPasses && p.memorySnapshot && memoryUnchanged()) {
        parkNow = true;
    } else {
        snapshotMemory();
        p.memorySnapshot = true;
        p.identical = kStillPasses - 1;
    }
    bool answer = key;
    if (parkNow) {
        p.identical = 0;
        p.memorySnapshot = false;
        answer = park();
    }
    beginPass();
    if (p.behind) p.pure = false;  // the program's catching up is checked, not recorded
    return answer;
}

}  // namespace ansilink::vpc
