// The terminal host's set-up: the terminal taken (raw input, its modes) and put back on every way
// out, the signals it listens to, and standard error held back while the picture is on the
// terminal. One terminal session per process: the state lives in fixed storage that the signal
// handlers can reach.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

#include "host/terminal/terminfo.h"

namespace ansilink::terminal {

// ---- The terminal and its modes
struct Modes {
    std::string enter;  // alternate screen, no automatic margins, hidden cursor, cleared
    std::string leave;
};
Modes buildModes(const TerminalDescription& d);

// Whether a session has the terminal now.
bool terminalTaken();
// Keeps the terminal's settings (from inputFd) to put back later; false when they cannot be read.
bool saveTerminal(int inputFd, int outputFd);
int terminalInput();
int terminalOutput();
// What restoreTerminal writes (cut to the fixed storage's 512 bytes).
void setLeaveSequence(const std::string& leave);
// Raw input, then modes.enter written.
void takeTerminal(const Modes& modes);
// The leave sequence written and the saved settings put back, once after each takeTerminal;
// async-signal-safe. cancelPartialSequence: a CAN first, ending an escape sequence an
// interrupted thread may have left half written.
void restoreTerminal(bool cancelPartialSequence);
// write() until all is written or the descriptor fails.
void writeFully(int fd, const char* data, std::size_t length);

// ---- Signals
// A crash signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) puts the terminal back and standard
// error, then ends the process as it would have. SIGINT, SIGTERM, SIGHUP, SIGWINCH and SIGCONT
// write their number to wakeWriteFd (the loop's self-pipe); a signal ignored by whoever started us
// (nohup) stays ignored.
void installHandlers(int wakeWriteFd);
// The actions there were before installHandlers.
void resetHandlers();
// The signals of installHandlers and SIGTSTP, for the other threads' masks.
sigset_t hostSignalSet();
// Stopped from outside: SIGTSTP is kept blocked and read from the signalfd returned (-1 when it is
// ignored), so that the loop can hand the terminal back before the stop; stopIfStillAsked then
// lets a pending SIGTSTP take effect (the process stops there until SIGCONT) and blocks it again.
int watchStops(sigset_t& stop);
void stopIfStillAsked(const sigset_t& stop);

// ---- Standard error
// Standard error goes into a pipe while the terminal shows the program (a library's message would
// land in the middle of the picture); it is written out after the terminal is back.
void captureStderr();
int stderrPipe();  // the pipe's reading end, -1 when nothing is captured
// Keeps what arrives on standard error, as plain text: control bytes become '?'.
void drainStderr();
// Drains the pipe, puts standard error back and writes out what was kept.
void endStderrCapture();

}  // namespace ansilink::terminal
