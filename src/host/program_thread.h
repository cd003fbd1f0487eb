// The program's own thread, as the interactive hosts (window, terminal) run it: the whole program on
// the real clock while the host's thread shows its frames and feeds its keys. One place starts it,
// wakes the host when the machine moves on, stops it, joins it and leaves its last screen behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/host.h"

namespace ansilink {

class ProgramThread {
public:
    using Wake = void (*)(void* context);

    ProgramThread() = default;
    ProgramThread(const ProgramThread&) = delete;
    ProgramThread& operator=(const ProgramThread&) = delete;
    // A thread still running is stopped and joined.
    ~ProgramThread();

    // Runs runWholeProgram(ClockKind::Real, options) on a new thread. wake(context) is the
    // machine's unpark hook (the program moving on from a parked wait: a key, a stop) and is
    // called once more when the program has ended, so that a host asleep on its own events
    // notices either. onStart, when given, runs first on the new thread. An exception that
    // escapes the program is said on standard error and ends it with code 1.
    void start(const HostOptions& options, Wake wake, void* context, void (*onStart)() = nullptr);

    // Whether the program has ended (any thread).
    bool finished() const { return done_.load(std::memory_order_acquire); }

    // Asks the program to end with code 0 (again every 10 ms until it has: a run that has not
    // begun yet clears the request when it starts) and waits up to timeoutMs for it (-1: for as
    // long as it takes). Then joins it and takes the unpark hook away. False when the program
    // had not ended in time: the thread is left running.
    bool stop(int timeoutMs = -1);

    // Waits for a program that ends by itself (or has ended), joins it, takes the unpark hook
    // away; returns its exit code.
    int join();

private:
    void joinEnded();

    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    int exitCode_ = 0;
};

// What the program left on the screen when it ended by itself (the credit line), written to the
// terminal the run was started from when standard output is one: the hosts take their own screen
// (a window, the terminal's alternate screen) away at the end.
void leaveLastScreen();

}  // namespace ansilink
