// The terminal host's loop: the whole run in a text terminal. The program runs on its own thread on
// the real clock; this thread owns the terminal: it renders the machine's frames with the
// change-only renderer, decodes keys into the keyboard buffer, and puts the terminal back as it
// found it on every way out (the program's end, Ctrl-C, Esc while the terminal is too small,
// SIGINT, SIGTERM, SIGHUP, and a crash) through its set-up (terminal_setup.cpp).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/audio.h"
#include "host/cp437.h"
#include "host/host.h"
#include "host/program_thread.h"
#include "host/sauce_info.h"
#include "host/terminal/terminal_glyphs.h"
#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminal_render.h"
#include "host/terminal/terminal_setup.h"
#include "host/terminal/terminfo.h"
#include "platform/compat.h"
#include "platform/machine.h"

namespace ansilink {

namespace {

using namespace terminal;

std::uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool terminalSize(int fd, int& columns, int& rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

// ESCDELAY, the ncurses variable, for users who have tuned it for a slow link.
int escapeTimeoutMs(const HostEnvironment& environment) {
    return environment.escapeDelayMs > 0 ? environment.escapeDelayMs : kDefaultEscapeTimeoutMs;
}

// The loop's self-pipe: the signals' numbers and the program's 0 (it moved on, or ended).
void writeWake(void* fd) {
    char c = 0;
    ssize_t ignored = ::write(*static_cast<int*>(fd), &c, 1);
    (void)ignored;
}

constexpr std::uint64_t kGraphicsFrameMs = 28;

enum class Ending { None, Program, Quit, TerminalGone };

// --terminal-stats: figures for the measurements of docs/PERFORMANCE.md: frames while the picture moves (the
// display start or the row scan changed since the frame before), their bytes and the host thread's
// CPU time spent rendering and writing them.
struct MovingStats {
    std::uint64_t frames = 0, bytes = 0, cpuNs = 0;
};

std::uint64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

void writeStats(const std::string& path, const Renderer& renderer, std::uint64_t framesSeen, std::uint64_t wallMs,
                const MovingStats& moving) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    rusage self{}, thread{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_THREAD, &thread);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    const RenderStats& s = renderer.stats();
    std::fprintf(f, "frames_seen %llu\nframes_written %llu\nbytes %llu\nscrolls %llu\nwall_ms %llu\n",
                 static_cast<unsigned long long>(framesSeen), static_cast<unsigned long long>(s.frames),
                 static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.scrolls),
                 static_cast<unsigned long long>(wallMs));
    std::fprintf(f, "moving_frames %llu\nmoving_bytes %llu\nmoving_cpu_ms %.1f\n",
                 static_cast<unsigned long long>(moving.frames), static_cast<unsigned long long>(moving.bytes),
                 moving.cpuNs / 1e6);
    std::fprintf(f, "host_thread_cpu_ms %.1f\nprocess_cpu_ms %.1f\n", ms(thread.ru_utime) + ms(thread.ru_stime),
                 ms(self.ru_utime) + ms(self.ru_stime));
    std::fclose(f);
}

}  // namespace

int runTerminalHost(const HostOptions& options) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("ansilink: --terminal needs a terminal on standard input and output\n", stderr);
        return 2;
    }
    if (terminalTaken()) return 2;  // one terminal session per process
    if (!saveTerminal(STDIN_FILENO, STDOUT_FILENO)) {
        std::fprintf(stderr, "ansilink: cannot read the terminal's settings: %s\n", std::strerror(errno));
        return 2;
    }

    const HostEnvironment& environment = options.environment;
    TerminalDescription description =
        describeTerminal(terminalOutput(), environment.term, environment.colorTerm, options.colors);
    description.caps.asciiGlyphs = asciiGlyphs();
    noteAsciiGlyphs();  // before the screen is taken: it stays on the terminal's own screen
    Modes modes = buildModes(description);
    // Synchronised output is switched off on the way out even when it was only found later.
    std::string leave = modes.leave;
    if (!description.caps.synchronizedUpdate) leave = "\x1b[?2026l" + leave;
    setLeaveSequence(leave);

    Renderer renderer(description.caps);
    if (options.fullRedraw) renderer.setFullRedraw(true);
    KeyDecoder decoder(description.keys, escapeTimeoutMs(environment));

    int wake[2];
    if (pipe(wake) != 0) {
        std::fprintf(stderr, "ansilink: %s\n", std::strerror(errno));
        return 2;
    }
    for (int fd : wake) {
        fcntl(fd, F_SETFL, O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    installHandlers(wake[1]);
    sigset_t stopSignal;
    sigset_t maskAtStart;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAtStart);
    const int stopFd = watchStops(stopSignal);
    takeTerminal(modes);
    // Ask whether the terminal does synchronised output (DECRQM); the answer comes as input.
    // (The Linux console neither does it nor parses the query.)
    const bool linuxConsole = environment.term.rfind("linux", 0) == 0;
    if (!description.caps.synchronizedUpdate && !linuxConsole) writeFully(terminalOutput(), "\x1b[?2026$p", 9);
    captureStderr();

    // The program's thread and the audio thread must not take the host's signals.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);  // SDL's hint, read when its audio starts
    sigset_t hostSignals = hostSignalSet(), previousMask;
    pthread_sigmask(SIG_BLOCK, &hostSignals, &previousMask);
    // While the program waits for a key the loop sleeps until the picture next changes; the
    // program's moving on wakes it through the same pipe as the signals (a 0 byte).
    ProgramThread program;
    program.start(options, writeWake, &wake[1]);
    bool audio = openLiveAudio(options.mute, options.volume);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    const std::uint64_t startMs = nowMs();
    auto frame = std::make_unique<Frame>();
    bool haveFrame = false;
    std::uint64_t lastFrame = 0, framesSeen = 0;
    std::string out;
    std::vector<InputEvent> events;
    Ending ending = Ending::None;

    auto emit = [&](const std::string& bytes) {
        if (bytes.empty()) return;
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(terminalOutput(), p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd pfd{terminalOutput(), POLLOUT, 0};
                poll(&pfd, 1, 100);
                continue;
            }
            if (n <= 0) {
                ending = Ending::TerminalGone;
                return;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    };
    MovingStats movingStats;
    std::uint8_t previousMode = 0, previousRowScan = 0;
    std::uint16_t previousStart = 0;
    bool resized = true;
    bool unrendered = false;  // frame holds a frame not yet on the terminal
    std::uint64_t lastRenderMs = 0;
    bool small = false;
    bool closing = false;  // Esc was pressed while the terminal was too small
    int emptyReads = 0;

    // The terminal's title follows what is shown, written only through the terminal's own title
    // sequence and only as sanitised text (titleFor: no control byte, no C1 character).
    std::uint64_t titleSerial = ~0ull;
    auto updateTitle = [&] {
        if (description.titleStart.empty()) return;
        if (compat::shownSerial() == titleSerial) return;
        const compat::Shown now = compat::shown();
        titleSerial = now.serial;
        emit(description.titleStart + titleFor(now, asciiGlyphs()) + description.titleEnd);
    };

    while (ending == Ending::None) {
        if (program.finished()) {
            ending = Ending::Program;
            break;
        }
        updateTitle();
        int timeout = 5;  // frames come every 14.3 ms
        const int still = unrendered ? -1 : machine::msUntilFrameChange(lastFrame);
        if (still > 0) timeout = std::min(still, 200);
        int escape = decoder.msUntilTimeout(nowMs());
        if (escape >= 0 && escape < timeout) timeout = escape;
        // (poll passes over an entry whose descriptor is -1.)
        pollfd fds[4] = {{terminalInput(), POLLIN, 0}, {wake[0], POLLIN, 0}, {stderrPipe(), POLLIN, 0},
                         {stopFd, POLLIN, 0}};
        int ready = poll(fds, 4, timeout);
        if (ready < 0 && errno != EINTR) break;

        if (ready > 0 && (fds[1].revents & POLLIN)) {
            char sigs[64];
            ssize_t n;
            while ((n = ::read(wake[0], sigs, sizeof sigs)) > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    int sig = static_cast<unsigned char>(sigs[i]);
                    if (sig == SIGWINCH || sig == SIGCONT) resized = true;
                    // Asked to end from outside: the run ends as when the window is closed,
                    // quietly and with the program's exit status 0.
                    else if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) ending = Ending::Quit;
                }
            }
        }
        if (ready > 0 && (fds[3].revents & POLLIN) && ending == Ending::None) {
            // Stopped from outside: hand the terminal back while stopped.
            restoreTerminal(false);
            stopIfStillAsked(stopSignal);
            takeTerminal(modes);
            resized = true;
        }
        if (ending != Ending::None) break;
        if (ready > 0 && stderrPipe() >= 0 && (fds[2].revents & POLLIN)) drainStderr();

        events.clear();
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            ssize_t n = ::read(terminalInput(), buf, sizeof buf);
            // In raw mode with VMIN 0 a read can come back empty although poll said readable;
            // only a hang-up or an error means the terminal has gone.
            // (Endless empty reads are a terminal gone too.)
            emptyReads = n == 0 ? emptyReads + 1 : 0;
            if (n > 0) decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), nowMs(), events);
            else if ((n == 0 && ((fds[0].revents & POLLHUP) || emptyReads > 1000)) ||
                     (n < 0 && errno != EINTR && errno != EAGAIN))
                ending = Ending::TerminalGone;
        }
        decoder.tick(nowMs(), events);
        for (const InputEvent& e : events) {
            if (e.kind == InputEvent::Interrupt) ending = Ending::Quit;
            else if (e.kind == InputEvent::ModeReport) {
                if (e.mode == 2026 && (e.value == 1 || e.value == 2)) renderer.setSynchronizedUpdate(true);
            } else if (small) {
                // Esc ends the run as it ends at any size: the program is given Esc until it has
                // ended (out of a view, out of the browser, its closing words), and what it
                // leaves on the screen stays on the terminal's own screen. Ctrl-C ends it at once.
                if (e.character == 27 && !closing) {
                    closing = true;
                    machine::pushKey(27, 1);
                    out.clear();
                    renderer.renderTooSmall(out, true);
                    emit(out);
                }
            } else {
                machine::pushKey(e.character, e.scanCode);
            }
        }
        if (ending != Ending::None) break;
        if (closing && machine::waitingForKey() && machine::keysWaiting() == 0) machine::pushKey(27, 1);

        if (resized) {
            resized = false;
            int columns = renderer.columns(), rows = renderer.rows();
            terminalSize(terminalOutput(), columns, rows);
            renderer.setTerminalSize(columns, rows);
            small = !renderer.fits();
            out.clear();
            if (small) renderer.renderTooSmall(out, closing);
            else if (haveFrame) renderer.renderFrame(*frame, out);
            emit(out);
        }
        if (!small && machine::latestFrame(*frame, lastFrame)) {
            lastFrame = frame->number;
            ++framesSeen;
            unrendered = true;
        }
        // Mode 0x13 shows static whose every cell changes each frame; at half the frame rate it
        // looks the same and needs half the bytes (about 1.2 instead of 2.3 MB/s at 256 colours).
        bool graphicsTooSoon = frame->mode == 0x13 && previousMode == 0x13 && nowMs() - lastRenderMs < kGraphicsFrameMs;
        if (!small && unrendered && !graphicsTooSoon) {
            unrendered = false;
            lastRenderMs = nowMs();
            bool moving = haveFrame && frame->mode == 3 && previousMode == 3 &&
                          (frame->startAddress != previousStart || frame->presetRowScan != previousRowScan);
            std::uint64_t cpuBefore = moving ? threadCpuNs() : 0;
            haveFrame = true;
            out.clear();
            renderer.renderFrame(*frame, out);
            emit(out);
            if (moving) {
                ++movingStats.frames;
                movingStats.bytes += out.size();
                movingStats.cpuNs += threadCpuNs() - cpuBefore;
            }
            previousMode = frame->mode;
            previousStart = frame->startAddress;
            previousRowScan = frame->presetRowScan;
        }
    }

    restoreTerminal(false);
    int programExit = 0;
    if (ending == Ending::Program) programExit = program.join();
    else program.stop();
    if (audio) closeLiveAudio();
    endStderrCapture();
    if (!options.terminalStats.empty())
        writeStats(options.terminalStats, renderer, framesSeen, nowMs() - startMs, movingStats);
    resetHandlers();
    if (stopFd >= 0) close(stopFd);
    pthread_sigmask(SIG_SETMASK, &maskAtStart, nullptr);  // a stop asked for on the way out takes effect
    close(wake[0]);
    close(wake[1]);

    // The alternate screen takes the final screen away; its text goes to the terminal's own screen.
    if (ending == Ending::Program) leaveLastScreen();
    return programExit;
}

}  // namespace ansilink
