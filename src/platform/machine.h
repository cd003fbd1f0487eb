// The host's side of the virtual PC: reset and clock choice, keys in, frames and sound events out,
// tracing for the headless host, and stopping a run. Functions marked "any thread" may be called
// from a host thread while the program runs on its own; the rest belong to the program's thread
// (or to a test before and after a run).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/frame.h"

namespace ansilink {

enum class ClockKind : std::uint8_t {
    Real,     // virtual time follows the host's steady clock; waits sleep
    Virtual,  // virtual time moves only when the program waits or spends; waits return at once
};

// Nanoseconds of virtual time per frame and the vertical retrace inside it (2 of 449 lines).
inline constexpr std::uint64_t kFramePeriodNs = 14268185;  // 1 s / 70.086
inline constexpr std::uint64_t kRetraceNs = 63556;
// Virtual cost of one port access and of one random draw (a bus cycle and a little arithmetic on
// the machine modelled); they give the noise burst its length of about 1.7 s.
inline constexpr std::uint64_t kPortAccessNs = 8000;
inline constexpr std::uint64_t kRandomDrawNs = 2000;

// A change at one of the speaker's ports (0x42, 0x43, 0x61), stamped with virtual time, or an event
// of the music player (port 0, value one of MusicEventKind).
struct SoundEvent {
    std::uint64_t timeNs;
    std::uint16_t port;
    std::uint8_t value;
};
enum MusicEventKind : std::uint8_t { kMusicCreate = 1, kMusicModule = 2, kMusicPlay = 3, kMusicDestroy = 4 };

// What the headless log records.
enum class TraceKind : std::uint8_t {
    Mode,      // a = mode
    Cursor,    // a = start, b = end
    Sound,     // a = hz
    NoSound,
    Dac,       // a = index, b = r, c = g, d = b
    Crtc,      // a = index, b = value
    Char,      // console write: a = column, b = row, c = code, d = attribute
    Wait,      // blocked in readKey on an empty buffer
    Key,       // a = byte readKey returned
    Music,     // a = MusicEventKind
    Exit,      // a = exit code
};
struct TraceEvent {
    std::uint64_t timeNs;
    TraceKind kind;
    std::int32_t a, b, c, d;
};
using TraceHook = void (*)(void* context, const TraceEvent& event);

// Called on the program's thread whenever the program asks for input and the buffer is empty:
// blocking is true inside readKey, false for a keyPressed poll. The hook may push keys, spend
// virtual time or stop the run. With the virtual clock and no hook, a blocking read stops the run
// with exit code 3.
using InputHook = void (*)(void* context, bool blocking);

// Thrown on the program's thread to end a run (haltProgram, requestStop); caught by runProgram.
struct StopRun {
    int exitCode;
};

namespace machine {

// A fresh machine in text mode 3: memory cleared, default palette and cursor, empty keyboard,
// clock at 0, random seed 0, no hooks, no pending stop. Call before a run (not during one).
void reset(ClockKind clock);

// Virtual time now, in nanoseconds (program thread).
std::uint64_t nowNs();
// The host's steady clock since the reset, in nanoseconds (any thread): where virtual time stands
// on the real clock, for a host that paces its display and sound by it.
std::uint64_t realClockNs();
// Spends virtual time (program thread): the virtual clock moves on; the real one sleeps if ahead.
void spend(std::uint64_t ns);

// Keys (any thread): false when the 15-key buffer is full and the key was dropped.
bool pushKey(std::uint8_t character, std::uint8_t scanCode);
std::size_t keysWaiting();

// Frames (any thread): copies the newest published frame into out when its number is above
// afterNumber; returns whether it did (in text mode the pixels of mode 0x13 are not copied). waitFrame blocks up to timeoutMs for one. With the virtual
// clock a frame's memory is copied when it is asked for, so ask from the program's thread (a hook)
// or after the run.
bool latestFrame(Frame& out, std::uint64_t afterNumber);
bool waitFrame(Frame& out, std::uint64_t afterNumber, int timeoutMs);
// While the program waits for a key on the real clock it does not wake at every frame edge; the
// frames above still come (made from the waiting screen with their own blink phases), but a host
// that would rather sleep on its own events can ask how long the picture holds still: the
// milliseconds until a frame after afterNumber would look different (0: one is due now; at most
// 1000), or -1 when the program is not waiting so (then frames come at every edge). The hook is
// called on the program's thread whenever it stops waiting so (a key or a stop); it is kept
// across resets.
int msUntilFrameChange(std::uint64_t afterNumber);
void setUnparkHook(void (*hook)(void* context), void* context);
// A host that runs the program on its own only thread (the web page, between the browser's
// events) gives the machine its way to wait: the hook returns once ns nanoseconds have passed
// (kUntilKeyOrStop: no time, only a key or a stop ends the wait), or sooner once a key was pushed
// or a stop requested, having let the host's events run meanwhile. Without one (null) the
// program's thread sleeps on a condition variable. Kept across resets.
inline constexpr std::uint64_t kUntilKeyOrStop = ~0ull;
void setWaitHook(void (*hook)(std::uint64_t ns));
// The screen as displayed right now, built from live memory (program thread or a stopped run).
void snapshotFrame(Frame& out);

// The character generator (program thread, or before a run): loadFont puts a font's glyphs
// (count of 256 or 512, height scanlines each, 1-32, glyph after glyph) into plane 2 and sets the
// cell height (CRTC 0x09) to its height, as the VGA BIOS loads a user font; the screen keeps its
// 400 scanlines, so the cell height decides how many rows it shows. With 512 glyphs attribute bit
// 3 selects the second 256 (and still the bright foreground, as on the VGA). False, and nothing
// changed, for a font outside those bounds. restoreFont puts the BIOS's 8x16 font and 16-line
// cells back; so does every mode set and reset.
bool loadFont(const std::uint8_t* glyphs, int height, int count);
void restoreFont();

// Sound events (any thread): moves up to max queued events into out, oldest first.
std::size_t drainSoundEvents(SoundEvent* out, std::size_t max);
// Whether sound events are queued at all (true after a reset). A run that makes no sound, such as
// an export, turns them off before it starts and the speaker's ports cost no queueing.
void setSoundEventsKept(bool kept);
// Called by the music player binding on the program's thread.
void postMusicEvent(MusicEventKind kind);

// Stopping (any thread): the program's next call into the machine, or its current wait, throws
// StopRun with this code.
void requestStop(int exitCode);
// The same from a signal handler: only atomic stores. A waiting program notices it within 200 ms
// or at its next machine call.
void requestStopFromSignal(int exitCode);
bool stopRequested();

// The quick show (after a reset, before a run; a reset sets 1): the presentation's noise bursts,
// typed messages and pauses run factor times faster, with their sound. The browser, the viewer's
// loading, glide and scroll, and the music keep their time: they wait on the keyboard and the
// retrace, which are not scaled, and the machine tells them apart from the show by what the
// program does (see docs/VIRTUAL_PC.md).
void setShowSpeedup(unsigned factor);

// Hooks (before a run).
void setTraceHook(TraceHook hook, void* context);
void setInputHook(InputHook hook, void* context);
void trace(TraceKind kind, std::int32_t a = 0, std::int32_t b = 0, std::int32_t c = 0, std::int32_t d = 0);

// A program that loops on the vertical retrace writing the same CRT controller registers at every
// pass, with no key waiting and nothing else changing, parks as a waiting readKey does: the
// machine runs its passes in its stead (on the virtual clock calling the input hook at each of
// their keyboard polls; on the real clock sleeping until a key or a stop) and hands it back the
// answers and times it would have had (docs/VIRTUAL_PC.md, "Still passes"). On after every reset;
// off, the program runs every pass itself, for comparisons (program thread, before a run).
void setStillParking(bool on);
// Passes the machine has run in the program's stead since the reset.
std::uint64_t passesSkipped();
// On the virtual clock, from the input hook: whether the program stands still in a parked loop
// (the machine runs its passes until a key), which is as much a wait for a key as a blocked read.
bool parkedStill();

// Whether the program is blocked waiting for a key right now (any thread).
bool waitingForKey();

}  // namespace machine

// Runs entry() as the program, catching StopRun; returns the exit code. Traces Exit.
int runProgram(int (*entry)());

}  // namespace ansilink
