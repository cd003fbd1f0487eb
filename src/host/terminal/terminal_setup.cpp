// The terminal host's set-up: the terminal's modes (raw input, the alternate screen) taken and put
// back, the signals that reach the host's loop through a self-pipe (and SIGTSTP through a
// signalfd), and standard error held in a pipe while the terminal shows the program. Putting the
// terminal back works from anywhere, a crash's signal handler included.
#include "host/terminal/terminal_setup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace ansilink::terminal {

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

void installHandlers(int wakeWriteFd) {
    gWakeWrite = wakeWriteFd;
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
    gWakeWrite = -1;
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

Modes buildModes(const TerminalDescription& d) {
    Modes m;
    m.enter = d.titleSave + d.enterScreen + d.autoMarginsOff + d.caps.cursorInvisible + d.caps.resetAttributes +
              d.caps.clearScreen + d.mouseOn;
    m.leave += d.mouseOff;
    if (d.caps.synchronizedUpdate) m.leave += "\x1b[?2026l";
    m.leave += d.caps.resetAttributes;
    // Cleared before the alternate screen is left: a terminal without one (or one that ignores
    // it although terminfo names it) is left empty rather than with the picture or the notice of
    // a too small terminal on it. On the alternate screen itself the clearing is never seen.
    m.leave += d.caps.clearScreen;
    m.leave += d.autoMarginsOn + d.caps.cursorVisible + d.leaveScreen + d.titleRestore;
    return m;
}

namespace {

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

}  // namespace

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

void endStderrCapture() {
    drainStderr();
    const int terminalStderr = gRestore.terminalStderr;
    releaseStderr();
    if (terminalStderr >= 0) close(terminalStderr);
    if (gRestore.stderrPipe >= 0) close(gRestore.stderrPipe);
    gRestore.stderrPipe = -1;
}

int stderrPipe() { return gRestore.stderrPipe; }

// ---- Which terminal ---------------------------------------------------------------------------------

bool terminalTaken() { return gTerminalChanged != 0; }

bool saveTerminal(int inputFd, int outputFd) {
    gRestore.inputFd = inputFd;
    gRestore.outputFd = outputFd;
    return tcgetattr(gRestore.inputFd, &gRestore.saved) == 0;
}

int terminalInput() { return gRestore.inputFd; }
int terminalOutput() { return gRestore.outputFd; }

void setLeaveSequence(const std::string& leave) {
    const std::size_t length = std::min(leave.size(), sizeof gRestore.sequence);
    std::memcpy(gRestore.sequence, leave.data(), length);
    gRestore.sequenceLength = length;
}

}  // namespace ansilink::terminal
