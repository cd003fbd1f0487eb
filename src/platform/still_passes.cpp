// Still passes: a program that loops on the vertical retrace, writing the same CRT controller
// registers at every pass with no key waiting and nothing else changing, parks as a waiting readKey
// does. The machine records the operations between two keyboard polls (a pass); once enough
// passes in a row are alike for the loop's state to be a fixed point, it runs the passes in the
// program's stead: on the virtual clock it replays their traces and calls the input hook at each
// of their polls, on the real clock it sleeps until a key or a stop. When the key comes the
// program is given back exactly the answers and times it would have had (docs/VIRTUAL_PC.md,
// "Still passes", has the argument).
#include <cstring>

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

std::uint8_t textShadow[kTextPageBytes];
std::uint8_t graphicsShadow[kGraphicsPageBytes];
std::uint8_t attributeShadow = 0;

void beginPass() {
    State& s = state();
    s.passes.current ^= 1;
    s.passes.length[s.passes.current] = 0;
    s.passes.pure = true;
    s.passes.slept = false;
    s.passes.start = s.clock.time;
    s.passes.startFrames = s.frames.retraceEnds;
}

// Whether the pass just ended is the one before it again. On the real clock the times wander by
// the host's wake-up lag, which can also carry a poll past the 64 µs of a retrace and so change
// how many status reads a wait takes: there the writes and the frames each pass spans are
// compared, and the reads (which only wait) are not.
bool sameAsBefore(const State& s) {
    const int a = s.passes.current, b = a ^ 1;
    if (s.passes.frames[a] != s.passes.frames[b]) return false;
    const bool exact = s.clock.kind == ClockKind::Virtual;
    if (exact && (s.passes.period[a] != s.passes.period[b] || s.passes.length[a] != s.passes.length[b])) return false;
    int i = 0, j = 0;
    for (;;) {
        if (!exact) {
            while (i < s.passes.length[a] && s.passes.steps[a][i].kind == kStepStatusRead) ++i;
            while (j < s.passes.length[b] && s.passes.steps[b][j].kind == kStepStatusRead) ++j;
        }
        if (i == s.passes.length[a] || j == s.passes.length[b]) return i == s.passes.length[a] && j == s.passes.length[b];
        const PassStep& x = s.passes.steps[a][i++];
        const PassStep& y = s.passes.steps[b][j++];
        if (x.kind != y.kind || x.a != y.a || x.b != y.b || (exact && x.offset != y.offset)) return false;
    }
}

// The next recorded write or trace the program should make while it catches up, from step i on.
int nextWrite(const State& s, int i) {
    while (i < s.passes.parkedLength && s.passes.parkedPass[i].kind == kStepStatusRead) ++i;
    return i;
}

void snapshotMemory() {
    std::memcpy(textShadow, textPage.bytes, sizeof textShadow);
    std::memcpy(graphicsShadow, graphicsPage, sizeof graphicsShadow);
    attributeShadow = currentAttribute;
}

bool memoryUnchanged() {
    return attributeShadow == currentAttribute && std::memcmp(textShadow, textPage.bytes, sizeof textShadow) == 0 &&
           std::memcmp(graphicsShadow, graphicsPage, sizeof graphicsShadow) == 0;
}

// The traces of one pass run by the machine, as the program would have made them.
void replayTraces(const State& s, std::uint64_t passBegins) {
    if (!s.hooks.trace) return;
    for (int i = 0; i < s.passes.parkedLength; ++i) {
        const PassStep& step = s.passes.parkedPass[i];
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
    const int recorded = s.passes.current;
    std::memcpy(s.passes.parkedPass, s.passes.steps[recorded], sizeof s.passes.parkedPass);
    s.passes.parkedLength = s.passes.length[recorded];
    const std::uint64_t base = s.clock.time, period = s.passes.period[recorded];

    // n: the pass whose poll sees the key, counted from the one after `base`.
    std::uint64_t n = 0;
    if (s.clock.kind == ClockKind::Virtual) {
        for (;;) {
            ++n;
            replayTraces(s, base + (n - 1) * period);
            s.clock.time = base + n * period;
            catchUp(s.clock.time);
            if (!s.stop.requested.load() && !keyWaiting(s)) s.hooks.input(s.hooks.inputContext, false);
            if (s.stop.requested.load()) {
                s.passes.skipped += n;  // the run ends in the machine's pass
                throwStop();
            }
            if (keyWaiting(s)) break;
        }
    } else {
        std::uint64_t keyAt = 0;
        {
            std::unique_lock<std::mutex> g(s.lock);
            if (s.keyboard.count == 0 && !s.stop.requested.load()) {
                markParked();
                s.passes.keyPushedNs = 0;
                // A stop from a signal handler cannot notify: look for one now and then.
                while (s.keyboard.count == 0 && !s.stop.requested.load()) s.keyOrStop.wait_for(g, std::chrono::milliseconds(200));
                s.parked.active = false;
                keyAt = s.passes.keyPushedNs;
            }
        }
        if (s.parked.unparkHook) s.parked.unparkHook(s.parked.unparkContext);
        if (s.stop.requested.load()) {
            const std::uint64_t real = realElapsedNs();
            s.passes.skipped += real > base ? (real - base) / period : 0;
            throwStop();
        }
        if (keyAt == 0) keyAt = realElapsedNs();
        // The first poll at or after the key: the one the program would have seen it at.
        n = keyAt <= base ? 1 : (keyAt - base + period - 1) / period;
        for (std::uint64_t i = 1; i <= n; ++i) replayTraces(s, base + (i - 1) * period);
        catchUp(realElapsedNs());
    }

    const std::uint64_t rest = n % kPassCycle;
    s.passes.skipped += n - rest;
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
    s.passes.behind = true;
    s.passes.behindPolls = static_cast<int>(rest);
    s.passes.behindStep = 0;
    return false;
}

void endBehind() {
    State& s = state();
    s.passes.behind = false;
    s.passes.identical = 0;
    s.passes.memorySnapshot = false;
    s.passes.pure = false;
}

}  // namespace

void resetPasses() { state().passes = State::StillPasses{}; }

void taintPass() {
    State& s = state();
    s.passes.pure = false;
    if (s.passes.behind) endBehind();  // the program left the recorded pass: it is on its own again
}

void notePassStep(PassStepKind kind, std::uint8_t a, std::uint8_t b, bool slept) {
    State& s = state();
    if (s.passes.behind) {
        // Catching up: the writes must be the recorded ones; the reads only wait.
        if (kind == kStepStatusRead) return;
        const int at = nextWrite(s, s.passes.behindStep);
        const bool expected = at < s.passes.parkedLength && s.passes.parkedPass[at].kind == kind && s.passes.parkedPass[at].a == a &&
                              s.passes.parkedPass[at].b == b;
        if (expected) s.passes.behindStep = at + 1;
        else endBehind();
        return;
    }
    if (!s.passes.pure) return;
    int& length = s.passes.length[s.passes.current];
    if (length == kMaxPassSteps) {
        s.passes.pure = false;
        return;
    }
    s.passes.steps[s.passes.current][length++] = PassStep{kind, a, b, s.clock.time - s.passes.start};
    if (slept) s.passes.slept = true;
}

bool notePassTrace(std::uint8_t index, std::uint8_t value) {
    State& s = state();
    const bool replayed = s.passes.behind;  // the machine traced this pass already
    notePassStep(kStepCrtcTrace, index, value);
    return replayed && s.passes.behind;
}

bool behindPoll() {
    State& s = state();
    if (nextWrite(s, s.passes.behindStep) != s.passes.parkedLength) {
        endBehind();
        return passPoll(keyWaiting(s) || s.keyboard.pendingScan);
    }
    s.passes.behindStep = 0;
    if (--s.passes.behindPolls > 0) return false;
    endBehind();
    return passPoll(keyWaiting(s));  // the key's poll: the key is there
}

bool passPoll(bool key) {
    State& s = state();
    const int current = s.passes.current;
    s.passes.period[current] = s.clock.time - s.passes.start;
    s.passes.frames[current] = s.frames.retraceEnds - s.passes.startFrames;
    // Parking needs a hook to ask on the virtual clock, and none that expects live polls on the
    // real one.
    const bool canPark = s.passes.enabled && (s.clock.kind == ClockKind::Virtual) == (s.hooks.input != nullptr);
    const bool still = !key && canPark && s.passes.pure && s.passes.slept && s.passes.frames[current] > 0;
    if (!still) s.passes.identical = 0;
    else if (s.passes.identical > 0 && sameAsBefore(s)) ++s.passes.identical;
    else s.passes.identical = 1;

    // The memory must hold still over the last of the alike passes too: it is copied at the poll
    // before that pass (not while the picture moves) and compared at the poll after it.
    bool parkNow = false;
    if (s.passes.identical < kStillPasses - 1) {
        s.passes.memorySnapshot = false;
    } else if (s.passes.identical >= kStillPasses && s.passes.memorySnapshot && memoryUnchanged()) {
        parkNow = true;
    } else {
        snapshotMemory();
        s.passes.memorySnapshot = true;
        s.passes.identical = kStillPasses - 1;
    }
    bool answer = key;
    if (parkNow) {
        s.passes.identical = 0;
        s.passes.memorySnapshot = false;
        answer = park();
    }
    beginPass();
    if (s.passes.behind) s.passes.pure = false;  // the program's catching up is checked, not recorded
    return answer;
}

}  // namespace ansilink::vpc
