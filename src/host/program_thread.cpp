// The program's thread for the interactive hosts: start, wake, stop, join, the last screen.
#include "host/program_thread.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "host/last_words.h"
#include "platform/machine.h"

namespace ansilink {

ProgramThread::~ProgramThread() {
    // Destroying a joinable std::thread calls std::terminate, so this waits without a time limit.
    if (thread_.joinable()) stop();
}

void ProgramThread::start(const HostOptions& options, Wake wake, void* context, void (*onStart)()) {
    done_.store(false);
    machine::setUnparkHook(wake, context);
    // options is copied into the thread because the caller's reference may not outlive start();
    // context is only a pointer and must stay valid until the join.
    thread_ = std::thread([this, options, wake, context, onStart] {
        if (onStart) onStart();
        int code;
        try {
            code = runWholeProgram(ClockKind::Real, options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ansilink: %s\n", e.what());
            code = 1;
        }
        {
            // Setting done_ under the mutex keeps stop() from missing the notification between its
            // check and its wait.
            std::lock_guard<std::mutex> lock(mutex_);
            exitCode_ = code;
            done_.store(true, std::memory_order_release);
        }
        ended_.notify_all();
        // Comes after done_ is set, so a host woken by this call sees finished() as true.
        wake(context);
    });
}

bool ProgramThread::stop(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_.load()) {
        machine::requestStop(0);
        // Tested after the request: a timeout of 0 still asks once, and -1 never gives up.
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until) return false;
        ended_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_.load(); });
    }
    lock.unlock();
    joinEnded();
    return true;
}

int ProgramThread::join() {
    joinEnded();
    std::lock_guard<std::mutex> lock(mutex_);
    return exitCode_;
}

void ProgramThread::joinEnded() {
    // Makes join() after a successful stop() harmless: it just returns the stored code.
    if (thread_.joinable()) thread_.join();
    machine::setUnparkHook(nullptr, nullptr);
}

void leaveLastScreen() {
    if (isatty(STDOUT_FILENO)) writeLastWords();
}

}  // namespace ansilink
