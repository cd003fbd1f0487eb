// Inside the virtual PC: the state that the device files share. Not for the program or the hosts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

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

struct State {
    // Clock (program thread).
    ClockKind clock = ClockKind::Virtual;
    std::uint64_t time = 0;  // virtual ns
    std::chrono::steady_clock::time_point origin;

    // Serial number of the last machine operation, to spot repeated polls of the retrace bit.
    std::uint64_t operation = 0;
    std::uint64_t lastStatusRead = ~0ull;
    bool lastStatusValue = false;

    // Video (program thread).
    std::uint8_t mode = 3;
    std::uint8_t dac[256][3] = {};
    std::uint8_t dacWriteIndex = 0;
    std::uint8_t dacComponent = 0;
    std::uint8_t dacReadIndex = 0;
    std::uint8_t dacReadComponent = 0;
    std::uint8_t crtcIndex = 0;
    std::uint8_t crtc[32] = {};
    // Attribute controller (0x3C0/0x3C1; reading 0x3DA sets its flip-flop to "index") and
    // sequencer (0x3C4/0x3C5). Only the registers that shape the picture are kept.
    std::uint8_t attributeIndex = 0;
    bool attributeDataNext = false;
    std::uint8_t attributeModeControl = 0x0C;  // register 0x10: bit 3 blink enable
    std::uint8_t sequencerIndex = 0;
    std::uint8_t sequencerClocking = 0x00;     // register 0x01: bit 0 8-dot characters
    std::uint16_t latchedStart = 0;   // start address latched at the last retrace start
    std::uint64_t retraceStartsSeen = 0;
    std::uint64_t retraceEndsSeen = 0;
    std::uint8_t cursorColumn = 0;    // BIOS cursor, 0-based
    std::uint8_t cursorRow = 0;

    // Speaker (program thread).
    std::uint8_t portB = 0;
    std::uint8_t pitControl = 0;
    bool pitLowNext = true;
    std::uint16_t pitCount = 0;

    // Keyboard (shared; guarded by lock).
    KeyEntry keys[16] = {};
    int keyHead = 0;
    int keyCount = 0;
    bool pendingScan = false;      // program thread only
    std::uint8_t pendingScanCode = 0;
    bool waitingForKey = false;

    // Frames (shared; guarded by lock). On the virtual clock a frame that falls due only records
    // the registers that shape it; its copy of memory is made when somebody asks for it.
    Frame published;
    bool havePublished = false;
    bool framePending = false;
    std::uint64_t pendingNumber = 0;
    std::uint16_t pendingStart = 0;
    std::uint8_t pendingRegisters[32] = {};
    std::uint8_t pendingMode = 3;
    std::uint8_t pendingAttributeMode = 0x0C;
    std::uint8_t pendingClocking = 0;

    // Parked (shared; guarded by lock): the program waits for a key on the real clock and sleeps
    // through the frame edges. `published` shows its screen, and the frames that fall due meanwhile
    // differ from it only in their number and blink phases; hosts make them from it.
    bool parked = false;
    bool parkedBlinks = false;  // a character with the blink attribute is on the screen
    bool parkedCursor = false;  // the cursor is shown
    // Told when the program leaves a parked wait (a host's, kept across resets).
    void (*unparkHook)(void*) = nullptr;
    void* unparkContext = nullptr;

    // Still passes (program thread; see still_passes.cpp): the machine operations between two
    // keyboard polls that found no key, compared with the pass before. Two buffers: the pass being
    // recorded and the one before it.
    struct PassStep {
        std::uint8_t kind;     // PassStepKind
        std::uint8_t a, b;
        std::uint64_t offset;  // virtual ns after the poll that began the pass
    };
    static constexpr int kMaxPassSteps = 16;
    PassStep passSteps[2][kMaxPassSteps] = {};
    int passLength[2] = {0, 0};
    std::uint64_t passPeriod[2] = {0, 0};  // poll to poll
    std::uint64_t passFrames[2] = {0, 0};  // retrace ends on the way
    int passCurrent = 0;                   // the buffer being recorded
    bool passPure = false;                 // only CRTC writes and status reads so far
    bool passSlept = false;                // a status read slept to a retrace edge
    std::uint64_t passStart = 0;           // virtual time of the poll that began it
    std::uint64_t passStartFrames = 0;     // retraceEndsSeen then
    int identicalPasses = 0;               // passes in a row equal to the one before, this one included
    bool memorySnapshot = false;           // memory was copied at the poll before
    bool stillParking = true;              // the switch (on after every reset)
    std::uint64_t passesSkipped = 0;       // passes the machine ran in the program's stead
    // Catching up after a park: the program runs the last passes the machine ran (all but whole
    // cycles of three), answered from the recording, and sees the key at the poll where it came.
    bool behind = false;
    int behindPolls = 0;                   // polls still to answer "no key"
    int behindStep = 0;                    // the next recorded step the program should take
    PassStep parkedPass[kMaxPassSteps] = {};
    int parkedPassLength = 0;
    std::uint64_t keyPushedNs = 0;         // real clock: when the first key reached a parked machine

    // Sound events (shared; guarded by lock).
    std::deque<SoundEvent> sound;
    bool keepSound = true;  // program thread; set before a run

    // The quick show (program thread; set after a reset). While the program is in its show, its
    // delays and the costs of its port accesses and random draws are divided by showSpeedup. What
    // the program does tells where it is (see notePace): the show runs from a noise burst (mode
    // 0x13), or from a delay that follows a wait for input, until it next asks the keyboard, polls
    // the retrace or opens a file; a delay while it reads a file (a picture's bell) is not the show.
    unsigned showSpeedup = 1;
    Pace pace = Pace::Show;

    // Stop (shared).
    std::atomic<bool> stop{false};
    std::atomic<int> stopCode{0};

    // Hooks (set before a run).
    TraceHook traceHook = nullptr;
    void* traceContext = nullptr;
    InputHook inputHook = nullptr;
    void* inputContext = nullptr;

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
void catchUp(std::uint64_t t);
bool inRetrace(std::uint64_t t);
std::uint64_t nextRetraceEdge(std::uint64_t t);
void buildFrame(Frame& out, std::uint64_t number, std::uint64_t timeNs, std::uint8_t mode, std::uint16_t start,
                const std::uint8_t* crtc, std::uint8_t attributeMode, std::uint8_t clocking);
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
