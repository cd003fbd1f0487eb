// Inside the virtual PC: the state that the device files share. Not for the program or the hosts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/crtc_registers.h"
#include "platform/frame.h"
#include "platform/machine.h"
#include "platform/view.h"

namespace ansilink::vpc {

struct KeyEntry {
    std::uint8_t character;
    std::uint8_t scanCode;
};

// Where the program is, as far as the quick show is concerned.
enum class Pace : std::uint8_t { Show, Input, Reading };

// One step of a still pass (see still_passes.cpp).
struct PassStep {
    std::uint8_t kind;     // PassStepKind
    std::uint8_t a, b;
    std::uint64_t offset;  // virtual ns after the poll that began the pass
};
inline constexpr int kMaxPassSteps = 16;

// The registers that shape a displayed frame, as they stood when its retrace began (the start
// address) and ended (the rest).
struct FrameRegisters {
    std::uint8_t mode = 3;
    std::uint32_t start = 0;  // in cells; above 16 bits only through the extension
    std::uint8_t crtc[crtc::kRegisterCount] = {};
    std::uint8_t attributeMode = 0x0C;  // the attribute controller's mode control
    std::uint8_t clocking = 0;          // the sequencer's clocking mode
};

// The machine as records named for its parts. Each record says which thread owns its fields; the
// fields marked "lock" are shared with the hosts and read or written only with State::lock held.
struct State {
    // The clock (program thread), and the serial number of the last machine operation, which
    // tells a repeated poll of the retrace bit.
    struct Clock {
        ClockKind kind = ClockKind::Virtual;
        std::uint64_t time = 0;  // virtual ns
        std::chrono::steady_clock::time_point origin;
        std::uint64_t operation = 0;
    } clock;

    // The BIOS's video state (program thread): the mode set and its cursor, 0-based.
    struct BiosVideo {
        std::uint8_t mode = 3;
        std::uint8_t cursorColumn = 0;
        std::uint8_t cursorRow = 0;
    } video;

    // The DAC (0x3C7-0x3C9; program thread): 256 entries of 6-bit red, green, blue and the two
    // index registers, each with the component it reaches next.
    struct Dac {
        std::uint8_t entries[256][3] = {};
        std::uint8_t writeIndex = 0;
        std::uint8_t writeComponent = 0;
        std::uint8_t readIndex = 0;
        std::uint8_t readComponent = 0;
    } dac;

    // The CRT controller (0x3D4/0x3D5; program thread), with the start address it latched at the
    // last retrace start.
    struct Crtc {
        std::uint8_t index = 0;
        std::uint8_t registers[crtc::kRegisterCount] = {};
        std::uint32_t latchedStart = 0;  // with the extension's bits 16-19 when it is on
    } crtc;

    // The input status register (0x3DA; program thread): the operation of its last read and the
    // retrace bit that read saw.
    struct InputStatus {
        std::uint64_t lastRead = ~0ull;
        bool lastValue = false;
    } status;

    // The attribute controller (0x3C0/0x3C1; reading 0x3DA sets its flip-flop to "index") and the
    // sequencer (0x3C4/0x3C5), program thread. Only the registers that shape the picture are kept.
    struct AttributeController {
        std::uint8_t index = 0;
        bool dataNext = false;
        std::uint8_t modeControl = 0x0C;  // register 0x10: bit 3 blink enable
    } attribute;
    // The character generator (plane 2's glyphs; program thread) and whether it holds the BIOS's
    // own 8x16 font, which a mode set loads.
    struct Glyphs {
        CharacterGenerator font;
        bool rom = false;
        std::uint32_t nextSerial = 1;
    } glyphs;
    struct Sequencer {
        std::uint8_t index = 0;
        std::uint8_t clocking = 0x00;     // register 0x01: bit 0 8-dot characters
    } sequencer;

    // The speaker's port B (0x61; program thread): gate and data bits. The timer's channel 2 is
    // decoded where the sound is made, from the queued port writes.
    struct SpeakerPort {
        std::uint8_t portB = 0;
    } speaker;

    // The BIOS keyboard buffer (buffer, head, count, waiting: lock) and the scan code an extended
    // key leaves for the next read (program thread).
    struct KeyboardBuffer {
        KeyEntry buffer[16] = {};
        int head = 0;
        int count = 0;
        bool waiting = false;  // the program is blocked in readKey
        bool pendingScan = false;
        std::uint8_t pendingScanCode = 0;
    } keyboard;

    // The frame clock. The retraces seen so far belong to the program thread; the frames handed to
    // hosts are under the lock. On the virtual clock a frame that falls due only records the
    // registers that shape it; its copy of memory is made when somebody asks for it.
    struct FrameClock {
        std::uint64_t retraceStarts = 0;
        std::uint64_t retraceEnds = 0;
        Frame published;
        bool havePublished = false;
        struct PendingFrame {
            bool due = false;
            std::uint64_t number = 0;
            FrameRegisters registers;
        } pending;
    } frames;

    // The parked wait (lock): the program waits for a key on the real clock and sleeps through the
    // frame edges. `frames.published` shows its screen, and the frames that fall due meanwhile
    // differ from it only in their number and blink phases; hosts make them from it.
    struct ParkedWait {
        bool active = false;
        bool blinks = false;  // a character with the blink attribute is on the screen
        bool cursor = false;  // the cursor is shown
        // Told when the program leaves a parked wait (a host's, kept across resets).
        void (*unparkHook)(void*) = nullptr;
        void* unparkContext = nullptr;
    } parked;

    // Still passes (program thread but keyPushedNs, which is under the lock; see
    // still_passes.cpp): the machine operations between two keyboard polls that found no key,
    // compared with the pass before. Two buffers: the pass being recorded and the one before it.
    struct StillPasses {
        PassStep steps[2][kMaxPassSteps] = {};
        int length[2] = {0, 0};
        std::uint64_t period[2] = {0, 0};  // poll to poll
        std::uint64_t frames[2] = {0, 0};  // retrace ends on the way
        int current = 0;                   // the buffer being recorded
        bool pure = false;                 // only CRTC writes and status reads so far
        bool slept = false;                // a status read slept to a retrace edge
        std::uint64_t start = 0;           // virtual time of the poll that began it
        std::uint64_t startFrames = 0;     // frames.retraceEnds then
        int identical = 0;                 // passes in a row equal to the one before, this one included
        bool memorySnapshot = false;       // memory was copied at the poll before
        bool enabled = true;               // the switch (on after every reset)
        std::uint64_t skipped = 0;         // passes the machine ran in the program's stead
        bool parked = false;               // the machine runs them now (the virtual clock's park)
        // Catching up after a park: the program runs the last passes the machine ran (all but
        // whole cycles of three), answered from the recording, and sees the key at the poll where
        // it came.
        bool behind = false;
        int behindPolls = 0;               // polls still to answer "no key"
        int behindStep = 0;                // the next recorded step the program should take
        PassStep parkedPass[kMaxPassSteps] = {};
        int parkedLength = 0;
        std::uint64_t keyPushedNs = 0;     // real clock: when the first key reached a parked machine
    } passes;

    // Sound events (events: lock; kept: program thread, set before a run).
    struct SoundEvents {
        std::deque<SoundEvent> events;
        bool kept = true;
    } sound;

    // The quick show (program thread; set after a reset). While the program is in its show, its
    // delays and the costs of its port accesses and random draws are divided by speedup. What the
    // program does tells where it is (see notePace): the show runs from a noise burst (mode 0x13),
    // or from a delay that follows a wait for input, until it next asks the keyboard, polls the
    // retrace or opens a file; a delay while it reads a file (a picture's bell) is not the show.
    struct QuickShow {
        unsigned speedup = 1;
        Pace pace = Pace::Show;
    } quick;

    // The stop of a run (any thread; the code is set under the lock, or from a signal handler).
    struct Stop {
        std::atomic<bool> requested{false};
        std::atomic<int> code{0};
    } stop;

    // The hosts' hooks (set before a run).
    struct Hooks {
        TraceHook trace = nullptr;
        void* traceContext = nullptr;
        InputHook input = nullptr;
        void* inputContext = nullptr;
    } hooks;

    // Guards the keyboard buffer, the published and pending frames, the parked wait, the sound
    // events and passes.keyPushedNs.
    std::mutex lock;
    std::condition_variable keyOrStop;   // the program thread waits on it
    std::condition_variable frameReady;  // hosts wait on it
};

State& state();

// Program-thread helpers shared by the device files.
void enter();                                 // one machine operation: stop check, catch up frames
void enterPort();                             // the same for a port access (a still pass may hold it)
std::uint64_t now();
void spendTime(std::uint64_t ns);
void sleepUntil(std::uint64_t target, bool wakeOnKey);
void parkUntilKey();  // real clock: sleeps until a key or a stop, the screen published once
std::uint64_t realElapsedNs();                // real clock: ns since the reset
void markParked();    // with the lock held: the published frame is the parked screen
// With the lock held in g: waits until real time untilNs (since the reset; kUntilKeyOrStop: no
// time) or a notification of keyOrStop, on the condition variable (at most 2 s, to see a stop
// from a signal handler), or through the host's wait hook (machine::setWaitHook) with the lock
// let go meanwhile. The caller looks again at what it waits for.
void waitForKeyOrStop(std::unique_lock<std::mutex>& g, std::uint64_t untilNs);
void catchUp(std::uint64_t t);
bool inRetrace(std::uint64_t t);
std::uint64_t nextRetraceEdge(std::uint64_t t);
FrameRegisters frameRegisters();  // as they stand now
void buildFrame(Frame& out, std::uint64_t number, std::uint64_t timeNs, const FrameRegisters& registers);
void completePendingFrame();  // with the lock held
void resetVideo(std::uint8_t mode);
void loadDefaultPalette(std::uint8_t dac[256][3]);
void queueSound(std::uint16_t port, std::uint8_t value);
[[noreturn]] void throwStop();
// The quick show: the program asked the keyboard or the retrace (Input), opened a file (Reading),
// began a noise burst (Show). A delay moves Input on to Show.
void notePace(Pace pace);
// ns of the program's own time (a delay, a port access, a random draw) as the clock spends it now.
std::uint64_t pacedNs(std::uint64_t ns);
void resetRandomSeed();
void syncCursorLocation();

// Still passes (still_passes.cpp).
enum PassStepKind : std::uint8_t { kStepPortWrite = 1, kStepCrtcWord = 2, kStepStatusRead = 3, kStepCrtcTrace = 4 };
void resetPasses();
void taintPass();                             // anything but CRTC writes and status reads
void notePassStep(PassStepKind kind, std::uint8_t a, std::uint8_t b, bool slept = false);
bool notePassTrace(std::uint8_t index, std::uint8_t value);  // true: already traced, leave it out
bool passPoll(bool keyWaiting);                // a keyboard poll ends a pass: its answer
bool behindPoll();                            // keyPressed while catching up: its answer

}  // namespace ansilink::vpc
