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
    s.passCurrent ^= 1;
    s.passLength[s.passCurrent] = 0;
    s.passPure = true;
    s.passSlept = false;
    s.passStart = s.time;
    s.passStartFrames = s.retraceEndsSeen;
}

// Whether the pass just ended is the one before it again. On the real clock the times wander by
// the host's wake-up lag, which can also carry a poll past the 64 µs of a retrace and so change
// how many status reads a wait takes: there the writes and the frames each pass spans are
// compared, and the reads (which only wait) are not.
bool sameAsBefore(const State& s) {
    const int a = s.passCurrent, b = a ^ 1;
    if (s.passFrames[a] != s.passFrames[b]) return false;
    const bool exact = s.clock == ClockKind::Virtual;
    if (exact && (s.passPeriod[a] != s.passPeriod[b] || s.passLength[a] != s.passLength[b])) return false;
    int i = 0, j = 0;
    for (;;) {
        if (!exact) {
            while (i < s.passLength[a] && s.passSteps[a][i].kind == kStepStatusRead) ++i;
            while (j < s.passLength[b] && s.passSteps[b][j].kind == kStepStatusRead) ++j;
        }
        if (i == s.passLength[a] || j == s.passLength[b]) return i == s.passLength[a] && j == s.passLength[b];
        const State::PassStep& x = s.passSteps[a][i++];
        const State::PassStep& y = s.passSteps[b][j++];
        if (x.kind != y.kind || x.a != y.a || x.b != y.b || (exact && x.offset != y.offset)) return false;
    }
}

// The next recorded write or trace the program should make while it catches up, from step i on.
int nextWrite(const State& s, int i) {
    while (i < s.parkedPassLength && s.parkedPass[i].kind == kStepStatusRead) ++i;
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
    if (!s.traceHook) return;
    for (int i = 0; i < s.parkedPassLength; ++i) {
        const State::PassStep& step = s.parkedPass[i];
        if (step.kind != kStepCrtcTrace) continue;
        s.traceHook(s.traceContext, TraceEvent{passBegins + step.offset, TraceKind::Crtc, step.a, step.b, 0, 0});
    }
}

bool keyWaiting(State& s) {
    std::lock_guard<std::mutex> g(s.lock);
    return s.keyCount > 0;
}

// The program sits in its keyboard poll at time `base` and the pass it just made repeats. Runs
// the passes that follow in its stead until a key comes; returns the poll's answer.
bool park() {
    State& s = state();
    const int recorded = s.passCurrent;
    std::memcpy(s.parkedPass, s.passSteps[recorded], sizeof s.parkedPass);
    s.parkedPassLength = s.passLength[recorded];
    const std::uint64_t base = s.time, period = s.passPeriod[recorded];

    // n: the pass whose poll sees the key, counted from the one after `base`.
    std::uint64_t n = 0;
    if (s.clock == ClockKind::Virtual) {
        for (;;) {
            ++n;
            replayTraces(s, base + (n - 1) * period);
            s.time = base + n * period;
            catchUp(s.time);
            if (!s.stop.load() && !keyWaiting(s)) s.inputHook(s.inputContext, false);
            if (s.stop.load()) {
                s.passesSkipped += n;  // the run ends in the machine's pass
                throwStop();
            }
            if (keyWaiting(s)) break;
        }
    } else {
        std::uint64_t keyAt = 0;
        {
            std::unique_lock<std::mutex> g(s.lock);
            if (s.keyCount == 0 && !s.stop.load()) {
                markParked();
                s.keyPushedNs = 0;
                // A stop from a signal handler cannot notify: look for one now and then.
                while (s.keyCount == 0 && !s.stop.load()) s.keyOrStop.wait_for(g, std::chrono::milliseconds(200));
                s.parked = false;
                keyAt = s.keyPushedNs;
            }
        }
        if (s.unparkHook) s.unparkHook(s.unparkContext);
        if (s.stop.load()) {
            const std::uint64_t real = realElapsedNs();
            s.passesSkipped += real > base ? (real - base) / period : 0;
            throwStop();
        }
        if (keyAt == 0) keyAt = realElapsedNs();
        // The first poll at or after the key: the one the program would have seen it at.
        n = keyAt <= base ? 1 : (keyAt - base + period - 1) / period;
        for (std::uint64_t i = 1; i <= n; ++i) replayTraces(s, base + (i - 1) * period);
        catchUp(realElapsedNs());
    }

    const std::uint64_t rest = n % kPassCycle;
    s.passesSkipped += n - rest;
    if (rest == 0) {
        // The key's poll itself: on the real clock it may still be ahead.
        const std::uint64_t poll = base + n * period;
        if (s.clock == ClockKind::Real) sleepUntil(poll, false);
        s.time = poll;
        return true;
    }
    // The program makes the last `rest` passes itself, from the poll before them, with the answers
    // it had then: no key until the key's poll. (On the real clock that poll lies in the past.)
    s.time = base + (n - rest) * period;
    s.behind = true;
    s.behindPolls = static_cast<int>(rest);
    s.behindStep = 0;
    return false;
}

void endBehind() {
    State& s = state();
    s.behind = false;
    s.identicalPasses = 0;
    s.memorySnapshot = false;
    s.passPure = false;
}

}  // namespace

void resetPasses() {
    State& s = state();
    s.passLength[0] = s.passLength[1] = 0;
    s.passCurrent = 0;
    s.passPure = false;
    s.passSlept = false;
    s.identicalPasses = 0;
    s.memorySnapshot = false;
    s.stillParking = true;
    s.passesSkipped = 0;
    s.behind = false;
    s.behindPolls = 0;
    s.behindStep = 0;
    s.parkedPassLength = 0;
    s.keyPushedNs = 0;
}

void taintPass() {
    State& s = state();
    s.passPure = false;
    if (s.behind) endBehind();  // the program left the recorded pass: it is on its own again
}

void notePassStep(PassStepKind kind, std::uint8_t a, std::uint8_t b, bool slept) {
    State& s = state();
    if (s.behind) {
        // Catching up: the writes must be the recorded ones; the reads only wait.
        if (kind == kStepStatusRead) return;
        const int at = nextWrite(s, s.behindStep);
        const bool expected = at < s.parkedPassLength && s.parkedPass[at].kind == kind && s.parkedPass[at].a == a &&
                              s.parkedPass[at].b == b;
        if (expected) s.behindStep = at + 1;
        else endBehind();
        return;
    }
    if (!s.passPure) return;
    int& length = s.passLength[s.passCurrent];
    if (length == State::kMaxPassSteps) {
        s.passPure = false;
        return;
    }
    s.passSteps[s.passCurrent][length++] = State::PassStep{kind, a, b, s.time - s.passStart};
    if (slept) s.passSlept = true;
}

bool notePassTrace(std::uint8_t index, std::uint8_t value) {
    State& s = state();
    const bool replayed = s.behind;  // the machine traced this pass already
    notePassStep(kStepCrtcTrace, index, value);
    return replayed && s.behind;
}

bool behindPoll() {
    State& s = state();
    if (nextWrite(s, s.behindStep) != s.parkedPassLength) {
        endBehind();
        return passPoll(keyWaiting(s) || s.pendingScan);
    }
    s.behindStep = 0;
    if (--s.behindPolls > 0) return false;
    endBehind();
    return passPoll(keyWaiting(s));  // the key's poll: the key is there
}

bool passPoll(bool key) {
    State& s = state();
    const int current = s.passCurrent;
    s.passPeriod[current] = s.time - s.passStart;
    s.passFrames[current] = s.retraceEndsSeen - s.passStartFrames;
    // Parking needs a hook to ask on the virtual clock, and none that expects live polls on the
    // real one.
    const bool canPark = s.stillParking && (s.clock == ClockKind::Virtual) == (s.inputHook != nullptr);
    const bool still = !key && canPark && s.passPure && s.passSlept && s.passFrames[current] > 0;
    if (!still) s.identicalPasses = 0;
    else if (s.identicalPasses > 0 && sameAsBefore(s)) ++s.identicalPasses;
    else s.identicalPasses = 1;

    // The memory must hold still over the last of the alike passes too: it is copied at the poll
    // before that pass (not while the picture moves) and compared at the poll after it.
    bool parkNow = false;
    if (s.identicalPasses < kStillPasses - 1) {
        s.memorySnapshot = false;
    } else if (s.identicalPasses >= kStillPasses && s.memorySnapshot && memoryUnchanged()) {
        parkNow = true;
    } else {
        snapshotMemory();
        s.memorySnapshot = true;
        s.identicalPasses = kStillPasses - 1;
    }
    bool answer = key;
    if (parkNow) {
        s.identicalPasses = 0;
        s.memorySnapshot = false;
        answer = park();
    }
    beginPass();
    if (s.behind) s.passPure = false;  // the program's catching up is checked, not recorded
    return answer;
}

}  // namespace ansilink::vpc
