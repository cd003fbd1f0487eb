// The BIOS keyboard: a buffer of 16 words that holds 15 keys (character, scan code) and drops
// further ones. Extended keys read as 0 and then their scan code.
#include "platform/machine_state.h"
#include "platform/pc.h"

namespace ansilink {

using vpc::state;

namespace {

bool bufferEmpty() {
    vpc::State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.keyboard.count == 0;
}

vpc::KeyEntry takeKey() {
    vpc::State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    vpc::KeyEntry k = s.keyboard.buffer[s.keyboard.head];
    s.keyboard.head = (s.keyboard.head + 1) % 16;
    --s.keyboard.count;
    return k;
}

void setWaiting(bool waiting) {
    vpc::State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.keyboard.waiting = waiting;
}

}  // namespace

bool keyPressed() {
    vpc::enterPort();  // a poll ends a still pass rather than spoiling it
    vpc::notePace(vpc::Pace::Input);
    vpc::State& s = state();
    if (s.passes.behind) return vpc::behindPoll();
    bool key = s.keyboard.pendingScan || !bufferEmpty();
    if (!key && s.hooks.input) {
        s.hooks.input(s.hooks.inputContext, false);
        if (s.stop.requested.load()) vpc::throwStop();
        key = !bufferEmpty();
    }
    if (key) {
        vpc::passPoll(true);
        return true;
    }
    return vpc::passPoll(false);
}

std::uint8_t readKey() {
    vpc::enter();
    vpc::notePace(vpc::Pace::Input);
    vpc::State& s = state();
    if (s.keyboard.pendingScan) {
        s.keyboard.pendingScan = false;
        machine::trace(TraceKind::Key, s.keyboard.pendingScanCode);
        return s.keyboard.pendingScanCode;
    }
    if (bufferEmpty()) {
        machine::trace(TraceKind::Wait);
        setWaiting(true);
        struct Clear {
            ~Clear() { setWaiting(false); }
        } clear;
        for (;;) {
            if (s.hooks.input) {
                s.hooks.input(s.hooks.inputContext, true);
                if (s.stop.requested.load()) vpc::throwStop();
                if (!bufferEmpty()) break;
            }
            if (s.clock.kind == ClockKind::Virtual) {
                if (!bufferEmpty()) break;
                machine::requestStop(3);
                vpc::throwStop();
            }
            // Real clock: sleep until a key comes; the waiting screen is published once.
            vpc::parkUntilKey();
            if (!bufferEmpty()) break;
        }
    }
    vpc::KeyEntry k = takeKey();
    if (k.character == 0) {
        s.keyboard.pendingScan = true;
        s.keyboard.pendingScanCode = k.scanCode;
    }
    machine::trace(TraceKind::Key, k.character);
    return k.character;
}

}  // namespace ansilink
