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
#include "host/browser_pointer.h"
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

// How a run ended: the program by itself, a signal from outside (status 0, as a closed window),
// Ctrl-C typed (status 130, as the shell reports a program its Ctrl-C interrupted), or the tty gone.
enum class Ending { None, Program, Quit, Interrupted, TerminalGone };
constexpr int kInterruptedStatus = 128 + SIGINT;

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

// One run of the terminal host, in its steps: setUp takes the tty and starts the program and the
// sound; each turn of the loop waits (wait), takes the signals (takeSignals), the typed keys
// (takeInput) and a size change (takeResize), and shows the newest frame (showFrame); tearDown
// puts everything back and says how the run ended.
class TerminalHost {
public:
    explicit TerminalHost(const HostOptions& options)
        : options_(options),
          description_(describeTerminal(terminalOutput(), options.environment.term, options.environment.colorTerm,
                                        options.colors)),
          renderer_(capsWithGlyphs(description_)),
          decoder_(description_.keys, escapeTimeoutMs(options.environment)) {}

    // Everything a run needs; false (with a message on standard error) when it cannot start.
    bool setUp();
    void run() {
        while (ending_ == Ending::None) {
            if (program_.finished()) {
                ending_ = Ending::Program;
                break;
            }
            updateTitle();
            const int ready = wait();
            if (ready < 0) break;
            takeSignals(ready);
            if (ending_ != Ending::None) break;
            takeInput(ready);
            if (ending_ != Ending::None) break;
            takeResize();
            showFrame();
        }
    }
    // The exit status of the run.
    int tearDown();

private:
    static Capabilities capsWithGlyphs(TerminalDescription& description) {
        description.caps.asciiGlyphs = asciiGlyphs();
        return description.caps;
    }
    int wait();
    void takeSignals(int ready);
    void takeInput(int ready);
    void takeResize();
    void takePointer(const InputEvent& e);
    void showFrame();
    void updateTitle();
    void emit(const std::string& bytes);

    const HostOptions& options_;
    TerminalDescription description_;
    Renderer renderer_;
    KeyDecoder decoder_;
    Modes modes_;
    int wake_[2] = {-1, -1};
    sigset_t stopSignal_{};
    sigset_t maskAtStart_{};
    int stopFd_ = -1;
    ProgramThread program_;
    bool audio_ = false;
    pollfd fds_[4] = {};

    std::uint64_t startMs_ = 0;
    std::unique_ptr<Frame> frame_ = std::make_unique<Frame>();
    bool haveFrame_ = false;
    std::uint64_t lastFrame_ = 0, framesSeen_ = 0;
    std::string out_;
    std::vector<InputEvent> events_;
    Ending ending_ = Ending::None;
    MovingStats movingStats_;
    std::uint8_t previousMode_ = 0, previousRowScan_ = 0;
    std::uint32_t previousStart_ = 0;
    bool resized_ = true;
    bool unrendered_ = false;  // frame_ holds a frame not yet on the terminal
    std::uint64_t lastRenderMs_ = 0;
    bool small_ = false;
    bool closing_ = false;  // Esc was pressed while the terminal was too small
    int emptyReads_ = 0;
    BrowserPointer pointer_;
    // The terminal's title follows what is shown, written only through the terminal's own title
    // sequence and only as sanitised text (titleFor: no control byte, no C1 character).
    std::uint64_t titleSerial_ = ~0ull;
    std::uint64_t codePageSerial_ = ~0ull;  // compat's serial when the code page was last taken
};

bool TerminalHost::setUp() {
    noteAsciiGlyphs();  // before the screen is taken: it stays on the terminal's own screen
    modes_ = buildModes(description_);
    // Synchronised output is switched off on the way out even when it was only found later.
    std::string leave = modes_.leave;
    if (!description_.caps.synchronizedUpdate) leave = "\x1b[?2026l" + leave;
    setLeaveSequence(leave);
    if (options_.fullRedraw) renderer_.setFullRedraw(true);

    if (pipe(wake_) != 0) {
        std::fprintf(stderr, "ansilink: %s\n", std::strerror(errno));
        return false;
    }
    for (int fd : wake_) {
        fcntl(fd, F_SETFL, O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    installHandlers(wake_[1]);
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAtStart_);
    stopFd_ = watchStops(stopSignal_);
    takeTerminal(modes_);
    // Ask whether the terminal does synchronised output (DECRQM); the answer comes as input.
    // (The Linux console neither does it nor parses the query.)
    const bool linuxConsole = options_.environment.term.rfind("linux", 0) == 0;
    if (!description_.caps.synchronizedUpdate && !linuxConsole) writeFully(terminalOutput(), "\x1b[?2026$p", 9);
    captureStderr();

    // The program's thread and the audio thread must not take the host's signals.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);  // SDL's hint, read when its audio starts
    sigset_t hostSignals = hostSignalSet(), previousMask;
    pthread_sigmask(SIG_BLOCK, &hostSignals, &previousMask);
    // While the program waits for a key the loop sleeps until the picture next changes; the
    // program's moving on wakes it through the same pipe as the signals (a 0 byte).
    program_.start(options_, writeWake, &wake_[1]);
    audio_ = openLiveAudio(options_.mute, options_.volume);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    startMs_ = nowMs();
    return true;
}

void TerminalHost::emit(const std::string& bytes) {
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
            ending_ = Ending::TerminalGone;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void TerminalHost::updateTitle() {
    if (description_.titleStart.empty()) return;
    if (compat::shownSerial() == titleSerial_) return;
    const compat::Shown now = compat::shown();
    titleSerial_ = now.serial;
    emit(description_.titleStart + titleFor(now, asciiGlyphs()) + description_.titleEnd);
}

// Sleeps on the tty, the wake pipe, standard error's pipe and the stop signal until one of them
// has something, the next frame is due, or a lone Esc has waited long enough. poll's result.
int TerminalHost::wait() {
    int timeout = 5;  // frames come every 14.3 ms
    const int still = unrendered_ ? -1 : machine::msUntilFrameChange(lastFrame_);
    if (still > 0) timeout = still;
    const int escape = decoder_.msUntilTimeout(nowMs());
    if (escape >= 0 && escape < timeout) timeout = escape;
    // (poll passes over an entry whose descriptor is -1.)
    fds_[0] = {terminalInput(), POLLIN, 0};
    fds_[1] = {wake_[0], POLLIN, 0};
    fds_[2] = {stderrPipe(), POLLIN, 0};
    fds_[3] = {stopFd_, POLLIN, 0};
    const int ready = poll(fds_, 4, timeout);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    return ready;
}

void TerminalHost::takeSignals(int ready) {
    if (ready > 0 && (fds_[1].revents & POLLIN)) {
        char sigs[64];
        ssize_t n;
        while ((n = ::read(wake_[0], sigs, sizeof sigs)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                const int sig = static_cast<unsigned char>(sigs[i]);
                if (sig == SIGWINCH || sig == SIGCONT) resized_ = true;
                // Asked to end from outside: the run ends as when the window is closed,
                // quietly and with the program's exit status 0.
                else if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) ending_ = Ending::Quit;
            }
        }
    }
    if (ready > 0 && (fds_[3].revents & POLLIN) && ending_ == Ending::None) {
        // Stopped from outside: hand the tty back while stopped.
        restoreTerminal(false);
        stopIfStillAsked(stopSignal_);
        takeTerminal(modes_);
        resized_ = true;
    }
}

void TerminalHost::takeInput(int ready) {
    if (ready > 0 && stderrPipe() >= 0 && (fds_[2].revents & POLLIN)) drainStderr();
    events_.clear();
    if (ready > 0 && (fds_[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        const ssize_t n = ::read(terminalInput(), buf, sizeof buf);
        // In raw mode with VMIN 0 a read can come back empty although poll said readable;
        // only a hang-up or an error means the tty has gone.
        // (Endless empty reads are a tty gone too.)
        emptyReads_ = n == 0 ? emptyReads_ + 1 : 0;
        if (n > 0) decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), nowMs(), events_);
        else if ((n == 0 && ((fds_[0].revents & POLLHUP) || emptyReads_ > 1000)) ||
                 (n < 0 && errno != EINTR && errno != EAGAIN))
            ending_ = Ending::TerminalGone;
    }
    decoder_.tick(nowMs(), events_);
    for (const InputEvent& e : events_) {
        if (e.kind == InputEvent::Interrupt) ending_ = Ending::Interrupted;
        else if (e.kind == InputEvent::ModeReport) {
            if (e.mode == 2026 && (e.value == 1 || e.value == 2)) renderer_.setSynchronizedUpdate(true);
        } else if (e.kind == InputEvent::Pointer) {
            if (!small_) takePointer(e);
        } else if (small_) {
            // Esc ends the run as it ends at any size: the program is given Esc until it has
            // ended (out of a view, out of the browser, its closing words), and what it
            // leaves on the screen stays on the tty's own screen. Ctrl-C ends it at once.
            if (e.character == 27 && !closing_) {
                closing_ = true;
                machine::pushKey(27, 1);
                out_.clear();
                renderer_.renderTooSmall(out_, true);
                emit(out_);
            }
        } else {
            machine::pushKey(e.character, e.scanCode);
        }
    }
    if (ending_ != Ending::None) return;
    if (closing_ && machine::waitingForKey() && machine::keysWaiting() == 0) machine::pushKey(27, 1);
}

// The mouse: the tty's cells are the PC's (the picture is drawn from the top left).
void TerminalHost::takePointer(const InputEvent& e) {
    PointerKey keys[BrowserPointer::kMaxKeys];
    int n = 0;
    if (e.mode == 1 && (e.value == 64 || e.value == 65)) n = BrowserPointer::wheel(e.value == 64 ? 1 : -1, keys);
    else if (e.mode == 1 && e.value == 0 && haveFrame_) n = pointer_.press(*frame_, e.column, e.row, nowMs(), keys);
    for (int i = 0; i < n; ++i) machine::pushKey(keys[i].character, keys[i].scanCode);
}

void TerminalHost::takeResize() {
    if (!resized_) return;
    resized_ = false;
    int columns = renderer_.columns(), rows = renderer_.rows();
    terminalSize(terminalOutput(), columns, rows);
    renderer_.setTerminalSize(columns, rows);
    small_ = !renderer_.fits();
    out_.clear();
    if (small_) renderer_.renderTooSmall(out_, closing_);
    else if (haveFrame_) renderer_.renderFrame(*frame_, out_);
    emit(out_);
}

void TerminalHost::showFrame() {
    if (!small_ && machine::latestFrame(*frame_, lastFrame_)) {
        lastFrame_ = frame_->number;
        ++framesSeen_;
        unrendered_ = true;
    }
    // Mode 0x13 shows static whose every cell changes each frame; at half the frame rate it
    // looks the same and needs half the bytes (about 1.2 instead of 2.3 MB/s at 256 colours).
    const bool graphicsTooSoon =
        frame_->mode == 0x13 && previousMode_ == 0x13 && nowMs() - lastRenderMs_ < kGraphicsFrameMs;
    if (small_ || !unrendered_ || graphicsTooSoon) return;
    unrendered_ = false;
    lastRenderMs_ = nowMs();
    const bool moving = haveFrame_ && frame_->mode == 3 && previousMode_ == 3 &&
                        (frame_->startAddress != previousStart_ || frame_->presetRowScan != previousRowScan_);
    const std::uint64_t cpuBefore = moving ? threadCpuNs() : 0;
    haveFrame_ = true;
    out_.clear();
    // A viewed picture's font may have its own code page (Cyrillic, Latin-1).
    if (compat::shownSerial() != codePageSerial_) {
        const compat::Shown now = compat::shown();
        codePageSerial_ = now.serial;
        renderer_.setCodePage(&codePageOf(now.viewing ? now.font : nullptr));
    }
    renderer_.renderFrame(*frame_, out_);
    emit(out_);
    if (moving) {
        ++movingStats_.frames;
        movingStats_.bytes += out_.size();
        movingStats_.cpuNs += threadCpuNs() - cpuBefore;
    }
    previousMode_ = frame_->mode;
    previousStart_ = frame_->startAddress;
    previousRowScan_ = frame_->presetRowScan;
}

int TerminalHost::tearDown() {
    restoreTerminal(false);
    int programExit = 0;
    if (ending_ == Ending::Program) programExit = program_.join();
    else program_.stop();
    if (audio_) closeLiveAudio();
    endStderrCapture();
    if (!options_.terminalStats.empty())
        writeStats(options_.terminalStats, renderer_, framesSeen_, nowMs() - startMs_, movingStats_);
    resetHandlers();
    if (stopFd_ >= 0) close(stopFd_);
    pthread_sigmask(SIG_SETMASK, &maskAtStart_, nullptr);  // a stop asked for on the way out takes effect
    close(wake_[0]);
    close(wake_[1]);

    // The alternate screen takes the final screen away; its text goes to the tty's own screen.
    if (ending_ == Ending::Program) leaveLastScreen();
    return ending_ == Ending::Interrupted ? kInterruptedStatus : programExit;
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
    TerminalHost host(options);
    if (!host.setUp()) return 2;
    host.run();
    return host.tearDown();
}

}  // namespace ansilink
