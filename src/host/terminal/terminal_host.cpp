// The terminal host: the whole run in a text terminal. The program runs on its own thread on the
// real clock; this thread owns the terminal: it renders the machine's frames with the change-only
// renderer, decodes keys into the keyboard buffer, and puts the terminal back as it found it on
// every way out (the program's end, Ctrl-C, Esc while the terminal is too small, SIGINT, SIGTERM,
// SIGHUP, and a crash).
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/audio.h"
#include "host/cp437.h"
#include "host/host.h"
#include "host/last_words.h"
#include "host/terminal/terminal_glyphs.h"
#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminal_render.h"
#include "host/terminal/terminfo.h"
#include "host/sauce_info.h"
#include "platform/compat.h"
#include "platform/machine.h"

namespace ansilink {

namespace {

using namespace terminal;

// ---- Putting the terminal back, from anywhere ----------------------------------------------------
// Everything the signal handlers touch is fixed storage prepared before the terminal is changed,
// so that restoring takes only write() and tcsetattr(), which are async-signal-safe.

struct RestoreRecord {
    int inputFd = STDIN_FILENO;
    int outputFd = STDOUT_FILENO;
    termios saved{};
    char sequence[512] = {};
    std::size_t sequenceLength = 0;
    // Standard error goes into a pipe while the terminal shows the program (a library's message
    // would land in the middle of the picture); it is written out after the terminal is back.
    int terminalStderr = -1;
    int stderrPipe = -1;
    char stderrText[8192] = {};
    std::size_t stderrLength = 0;
};

RestoreRecord gRestore;
volatile sig_atomic_t gTerminalChanged = 0;
int gWakeWrite = -1;  // the self-pipe: signal numbers, and 0 when the program has ended

void writeFully(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void restoreTerminal(bool cancelPartialSequence) {
    if (!gTerminalChanged) return;
    gTerminalChanged = 0;
    // CAN ends an escape sequence the interrupted thread may have left half written.
    if (cancelPartialSequence) writeFully(gRestore.outputFd, "\x18", 1);
    writeFully(gRestore.outputFd, gRestore.sequence, gRestore.sequenceLength);
    tcsetattr(gRestore.inputFd, TCSANOW, &gRestore.saved);
}

// Standard error back on the terminal, with what was said on it meanwhile.
void releaseStderr() {
    if (gRestore.terminalStderr < 0) return;
    dup2(gRestore.terminalStderr, STDERR_FILENO);
    writeFully(STDERR_FILENO, gRestore.stderrText, gRestore.stderrLength);
    gRestore.stderrLength = 0;
    gRestore.terminalStderr = -1;
}

void onCrash(int sig) {
    restoreTerminal(true);
    releaseStderr();
    // SA_RESETHAND has put back the default action: the signal now ends the process as it would
    // have without us.
    raise(sig);
}

void onSignal(int sig) {
    int saved = errno;
    if (gWakeWrite >= 0) {
        char c = static_cast<char>(sig);
        ssize_t ignored = ::write(gWakeWrite, &c, 1);
        (void)ignored;
    }
    errno = saved;
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// SIGTSTP is among them for the other threads' masks, but it is never caught: see watchStops.
constexpr int kHostSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};

alignas(16) char gAltStack[64 * 1024];

struct sigaction gPreviousActions[sizeof kHostSignals / sizeof kHostSignals[0]];

void installHandlers() {
    stack_t ss{};
    ss.ss_sp = gAltStack;
    ss.ss_size = sizeof gAltStack;
    sigaltstack(&ss, nullptr);
    for (int sig : kCrashSignals) {
        struct sigaction sa {};
        sa.sa_handler = onCrash;
        sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    for (std::size_t i = 0; i < std::size(kHostSignals); ++i) {
        sigaction(kHostSignals[i], nullptr, &gPreviousActions[i]);
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (gPreviousActions[i].sa_handler == SIG_IGN || kHostSignals[i] == SIGTSTP) continue;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(kHostSignals[i], &sa, nullptr);
    }
}

void resetHandlers() {
    for (std::size_t i = 0; i < std::size(kHostSignals); ++i) sigaction(kHostSignals[i], &gPreviousActions[i], nullptr);
    for (int sig : kCrashSignals) signal(sig, SIG_DFL);
}

// Stopped from outside: SIGTSTP is kept blocked and pending while the terminal is handed back, then
// unblocked with its default action, so that the stop is the sender's own signal. A SIGCONT sent
// meanwhile discards it in the kernel (a continue drops pending stop signals, and a stop signal
// dequeued before the continue does not stop), so a stop followed at once by a continue never
// leaves the run stopped. (Catching it and stopping with a signal of our own could not be made
// safe: that signal, sent after the SIGCONT, would stop the run for good.)
int watchStops(sigset_t& stop) {
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    if (current.sa_handler == SIG_IGN) return -1;  // ignored by whoever started us: stays so
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Lets a pending SIGTSTP take effect (the process stops here until SIGCONT), then blocks it again.
void stopIfStillAsked(const sigset_t& stop) {
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

sigset_t hostSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kHostSignals) sigaddset(&set, sig);
    return set;
}

// ---- The terminal's modes -------------------------------------------------------------------------

struct Modes {
    std::string enter;  // alternate screen, no automatic margins, hidden cursor, cleared
    std::string leave;
};

Modes buildModes(const TerminalDescription& d) {
    Modes m;
    m.enter = d.titleSave + d.enterScreen + d.autoMarginsOff + d.caps.cursorInvisible + d.caps.resetAttributes +
              d.caps.clearScreen;
    if (d.caps.synchronizedUpdate) m.leave += "\x1b[?2026l";
    m.leave += d.caps.resetAttributes;
    // Cleared before the alternate screen is left: a terminal without one (or one that ignores
    // it although terminfo names it) is left empty rather than with the picture or the notice of
    // a too small terminal on it. On the alternate screen itself the clearing is never seen.
    m.leave += d.caps.clearScreen;
    m.leave += d.autoMarginsOn + d.caps.cursorVisible + d.leaveScreen + d.titleRestore;
    return m;
}

bool enterRawMode() {
    termios raw = gRestore.saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(gRestore.inputFd, TCSANOW, &raw) == 0;
}

void takeTerminal(const Modes& modes) {
    enterRawMode();
    gTerminalChanged = 1;
    writeFully(gRestore.outputFd, modes.enter.data(), modes.enter.size());
}

void captureStderr() {
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    gRestore.terminalStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (gRestore.terminalStderr < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    fflush(stderr);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    gRestore.stderrPipe = fds[0];
}

// Keeps what arrives on standard error, as plain text: control bytes become '?'.
void drainStderr() {
    if (gRestore.stderrPipe < 0) return;
    char buf[1024];
    for (;;) {
        ssize_t n = ::read(gRestore.stderrPipe, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            auto c = static_cast<unsigned char>(buf[i]);
            if (gRestore.stderrLength >= sizeof gRestore.stderrText) break;
            bool plain = c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F);
            gRestore.stderrText[gRestore.stderrLength++] = plain ? static_cast<char>(c) : '?';
        }
    }
}

// ---- The run --------------------------------------------------------------------------------------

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

int escapeTimeoutMs() {
    // The ncurses variable, for users who have tuned it for a slow link.
    if (const char* e = std::getenv("ESCDELAY")) {
        int v = std::atoi(e);
        if (v >= 1 && v <= 1000) return v;
    }
    return kDefaultEscapeTimeoutMs;
}

constexpr std::uint64_t kGraphicsFrameMs = 28;

enum class Ending { None, Program, Quit, TerminalGone };

// Figures for the measurements of docs/PERFORMANCE.md (terminal host): frames while the picture moves (the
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

void writeStats(const char* path, const Renderer& renderer, std::uint64_t framesSeen, std::uint64_t wallMs,
                const MovingStats& moving) {
    FILE* f = std::fopen(path, "w");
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
    if (gTerminalChanged) return 2;  // one terminal session per process
    gRestore.inputFd = STDIN_FILENO;
    gRestore.outputFd = STDOUT_FILENO;
    if (tcgetattr(gRestore.inputFd, &gRestore.saved) != 0) {
        std::fprintf(stderr, "ansilink: cannot read the terminal's settings: %s\n", std::strerror(errno));
        return 2;
    }

    TerminalDescription description = describeTerminal(gRestore.outputFd, options.colors);
    description.caps.asciiGlyphs = asciiGlyphs();
    noteAsciiGlyphs();  // before the screen is taken: it stays on the terminal's own screen
    Modes modes = buildModes(description);
    // Synchronised output is switched off on the way out even when it was only found later.
    std::string leave = modes.leave;
    if (!description.caps.synchronizedUpdate) leave = "\x1b[?2026l" + leave;
    if (leave.size() > sizeof gRestore.sequence) leave.resize(sizeof gRestore.sequence);
    std::memcpy(gRestore.sequence, leave.data(), leave.size());
    gRestore.sequenceLength = leave.size();

    Renderer renderer(description.caps);
    if (const char* e = std::getenv("ANSILINK_TERMINAL_FULL_REDRAW"); e && *e == '1') renderer.setFullRedraw(true);
    KeyDecoder decoder(description.keys, escapeTimeoutMs());

    int wake[2];
    if (pipe(wake) != 0) {
        std::fprintf(stderr, "ansilink: %s\n", std::strerror(errno));
        return 2;
    }
    for (int fd : wake) {
        fcntl(fd, F_SETFL, O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    gWakeWrite = wake[1];

    installHandlers();
    sigset_t stopSignal;
    sigset_t maskAtStart;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAtStart);
    const int stopFd = watchStops(stopSignal);
    takeTerminal(modes);
    // Ask whether the terminal does synchronised output (DECRQM); the answer comes as input.
    // (The Linux console neither does it nor parses the query.)
    const char* term = std::getenv("TERM");
    bool linuxConsole = term && std::strncmp(term, "linux", 5) == 0;
    if (!description.caps.synchronizedUpdate && !linuxConsole) writeFully(gRestore.outputFd, "\x1b[?2026$p", 9);
    captureStderr();

    // The program's thread and the audio thread must not take the host's signals.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);  // SDL's hint, read when its audio starts
    sigset_t hostSignals = hostSignalSet(), previousMask;
    pthread_sigmask(SIG_BLOCK, &hostSignals, &previousMask);
    std::atomic<bool> programDone{false};
    int programExit = 0;
    // While the program waits for a key the loop sleeps until the picture next changes; the
    // program's moving on wakes it through the same pipe as the signals (a 0 byte).
    machine::setUnparkHook(
        [](void* fd) {
            char c = 0;
            ssize_t ignored = ::write(*static_cast<int*>(fd), &c, 1);
            (void)ignored;
        },
        &wake[1]);
    std::thread program([&] {
        programExit = runWholeProgram(ClockKind::Real, options);
        programDone.store(true);
        char c = 0;
        ssize_t ignored = ::write(wake[1], &c, 1);
        (void)ignored;
    });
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
            ssize_t n = ::write(gRestore.outputFd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd pfd{gRestore.outputFd, POLLOUT, 0};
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
        if (programDone.load()) {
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
        pollfd fds[4] = {{gRestore.inputFd, POLLIN, 0}, {wake[0], POLLIN, 0}, {gRestore.stderrPipe, POLLIN, 0},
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
        if (ready > 0 && gRestore.stderrPipe >= 0 && (fds[2].revents & POLLIN)) drainStderr();

        events.clear();
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            ssize_t n = ::read(gRestore.inputFd, buf, sizeof buf);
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
            terminalSize(gRestore.outputFd, columns, rows);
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
    if (ending != Ending::Program) {
        while (!programDone.load()) {
            machine::requestStop(0);  // again until it lands: the run may not have begun yet
            pollfd pfd{wake[0], POLLIN, 0};
            poll(&pfd, 1, 10);
        }
    }
    program.join();
    machine::setUnparkHook(nullptr, nullptr);
    if (audio) closeLiveAudio();
    drainStderr();
    int terminalStderr = gRestore.terminalStderr;
    releaseStderr();
    if (terminalStderr >= 0) close(terminalStderr);
    if (gRestore.stderrPipe >= 0) close(gRestore.stderrPipe);
    gRestore.stderrPipe = -1;
    if (const char* path = std::getenv("ANSILINK_TERMINAL_STATS"); path && *path)
        writeStats(path, renderer, framesSeen, nowMs() - startMs, movingStats);
    resetHandlers();
    if (stopFd >= 0) close(stopFd);
    pthread_sigmask(SIG_SETMASK, &maskAtStart, nullptr);  // a stop asked for on the way out takes effect
    gWakeWrite = -1;
    close(wake[0]);
    close(wake[1]);

    // The alternate screen takes the final screen away; its text goes to the terminal's own screen.
    if (ending == Ending::Program) writeLastWords();
    if (ending == Ending::Program) return programExit;
    return 0;
}

}  // namespace ansilink
