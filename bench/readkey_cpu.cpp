// Blocks in readKey for 5 s on the real clock (a key arrives from another thread at the end) and
// prints the process's CPU use. The virtual PC must not spin while the program waits for a key.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

static double cpuSeconds() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    machine::reset(ClockKind::Real);
    std::thread typist([seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        machine::pushKey(27, 1);
    });
    double cpu0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    std::uint8_t key = readKey();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpuSeconds() - cpu0;
    typist.join();
    Frame f;
    machine::latestFrame(f, 0);
    std::printf("readKey returned %d after %.3f s; frames published meanwhile: %llu\n", key, wall,
                static_cast<unsigned long long>(f.number));
    std::printf("CPU: %.4f s = %.3f%% of one core (target: at most 1%%)\n", cpu, 100.0 * cpu / wall);
    return cpu / wall <= 0.01 ? 0 : 1;
}
