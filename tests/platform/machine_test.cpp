// The virtual PC's devices on the virtual clock: console, random numbers, speaker ports, keyboard
// buffer, retrace edges and frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/virtual_pc.h"
#include "platform/crtc_registers.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

namespace {

struct Recorder {
    std::vector<TraceEvent> events;
    static void hook(void* self, const TraceEvent& e) { static_cast<Recorder*>(self)->events.push_back(e); }
};

std::uint8_t cellChar(int row, int col) { return textPage[cellOffset(row, col)]; }
std::uint8_t cellAttr(int row, int col) { return textPage[static_cast<std::uint16_t>(cellOffset(row, col) + 1)]; }

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetVirtualPc({});
        initConsole();
    }
};

}  // namespace

TEST_F(MachineTest, ConsoleControlBytesWrapAndScroll) {
    EXPECT_EQ(currentAttribute, 0x07);
    setTextColor(14);
    setTextBackground(1);
    EXPECT_EQ(currentAttribute, 0x1E);
    gotoXY(80, 1);
    writeText("AB");  // B wraps to column 1 of row 2
    EXPECT_EQ(cellChar(1, 80), 'A');
    EXPECT_EQ(cellAttr(1, 80), 0x1E);
    EXPECT_EQ(cellChar(2, 1), 'B');
    EXPECT_EQ(whereX(), 2);
    EXPECT_EQ(whereY(), 2);
    writeChar(8);
    writeChar(8);  // never left of column 1
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(cellChar(2, 1), 'B');  // backspace erases nothing
    gotoXY(5, 3);
    writeChar(13);
    EXPECT_EQ(whereX(), 1);
    writeChar(10);
    EXPECT_EQ(whereY(), 4);
    EXPECT_EQ(whereX(), 1);
    gotoXY(0, 5);   // outside the window: ignored
    gotoXY(81, 5);
    gotoXY(3, 26);
    EXPECT_EQ(whereY(), 4);

    // Scrolling: a line feed on row 25 moves the window up with a blank row in the attribute.
    gotoXY(1, 1);
    writeChar('T');
    gotoXY(1, 2);
    writeChar('S');
    gotoXY(80, 25);
    setTextBackground(4);
    writeChar('Z');  // last cell: the cursor moves past row 25 and the window scrolls
    EXPECT_EQ(cellChar(1, 1), 'S');
    EXPECT_EQ(cellChar(24, 80), 'Z');
    EXPECT_EQ(cellChar(25, 1), ' ');
    EXPECT_EQ(cellAttr(25, 1), 0x4E);
    EXPECT_EQ(whereY(), 25);
    EXPECT_EQ(whereX(), 1);
}

TEST_F(MachineTest, AttributeOperations) {
    struct Case { std::uint8_t before; int op; std::uint8_t arg; std::uint8_t after; } cases[] = {
        {0x9F, 0, 3, 0x13},   // setTextColor keeps the background, clears blink
        {0x1F, 1, 14, 0x6F},  // setTextBackground takes c mod 8
        {0x8F, 1, 0, 0x8F},
        {0x1F, 2, 0, 0x17},   // lowVideo
        {0x17, 3, 0, 0x1F},   // highVideo
    };
    for (const auto& c : cases) {
        currentAttribute = c.before;
        if (c.op == 0) setTextColor(c.arg);
        if (c.op == 1) setTextBackground(c.arg);
        if (c.op == 2) lowVideo();
        if (c.op == 3) highVideo();
        EXPECT_EQ(currentAttribute, c.after) << int(c.before) << " op " << c.op;
    }
}

TEST_F(MachineTest, RandomSequenceFromSeedZero) {
    // seed := seed * 134775813 + 1; result := (seed * n) div 2^32
    std::uint32_t seed = 0;
    for (int i = 0; i < 1000; ++i) {
        seed = seed * 134775813u + 1u;
        std::uint16_t n = static_cast<std::uint16_t>(1 + (i * 37) % 600);
        std::uint16_t expected = static_cast<std::uint16_t>((std::uint64_t(seed) * n) >> 32);
        ASSERT_EQ(random(n), expected) << i;
    }
    machine::reset(ClockKind::Virtual);
    EXPECT_EQ(random(255), static_cast<std::uint16_t>((std::uint64_t(1) * 255) >> 32));
    EXPECT_EQ(random(0), 0);
}

TEST_F(MachineTest, SpeakerPortSequence) {
    SoundEvent drained[16];
    machine::drainSoundEvents(drained, 16);
    sound(130);
    sound(440);  // already on: only the new divisor
    noSound();
    sound(10);   // below 19 Hz: nothing
    std::size_t n = machine::drainSoundEvents(drained, 16);
    std::vector<std::pair<int, int>> got;
    for (std::size_t i = 0; i < n; ++i) got.push_back({drained[i].port, drained[i].value});
    unsigned d130 = 1193181u / 130, d440 = 1193181u / 440;
    std::vector<std::pair<int, int>> want = {
        {0x61, 3}, {0x43, 0xB6}, {0x42, int(d130 & 0xFF)}, {0x42, int(d130 >> 8)},
        {0x42, int(d440 & 0xFF)}, {0x42, int(d440 >> 8)}, {0x61, 0}};
    EXPECT_EQ(got, want);
    for (std::size_t i = 1; i < n; ++i) EXPECT_GT(drained[i].timeNs, drained[i - 1].timeNs);

    // A run that makes no sound queues nothing, yet the ports and the time behave the same; a
    // reset keeps events again.
    const std::uint64_t before = machine::nowNs();
    machine::setSoundEventsKept(false);
    sound(130);
    noSound();
    EXPECT_EQ(machine::drainSoundEvents(drained, 16), 0u);
    EXPECT_EQ(portIn8(0x61) & 3, 0);
    EXPECT_GT(machine::nowNs(), before);
    machine::reset(ClockKind::Virtual);
    sound(130);
    EXPECT_GT(machine::drainSoundEvents(drained, 16), 0u);
}

TEST_F(MachineTest, KeyboardBufferHoldsFifteenKeysAndSplitsExtendedOnes) {
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(machine::pushKey(static_cast<std::uint8_t>('a' + i), 0x1E));
    EXPECT_FALSE(machine::pushKey('z', 0x2C));  // full: dropped
    for (int i = 0; i < 15; ++i) EXPECT_EQ(readKey(), 'a' + i);
    EXPECT_FALSE(keyPressed());
    machine::pushKey(0, 0x48);
    EXPECT_TRUE(keyPressed());
    EXPECT_EQ(readKey(), 0);
    EXPECT_TRUE(keyPressed());  // the held scan code still waits
    EXPECT_EQ(readKey(), 0x48);
    EXPECT_FALSE(keyPressed());
    // With the virtual clock and nothing to type, a blocking read ends the run with code 3.
    EXPECT_EQ(runProgram([] { readKey(); return 0; }), 3);
}

TEST_F(MachineTest, DelayAndRetraceEdgesOnTheVirtualClock) {
    std::uint64_t t0 = machine::nowNs();
    delay(20);
    EXPECT_EQ(machine::nowNs() - t0, 20000000u);
    // Two waits per frame: each call of the pair lands on the next retrace start and end.
    std::vector<std::uint64_t> ends;
    for (int i = 0; i < 5; ++i) {
        while (!retraceActive()) {}
        std::uint64_t start = machine::nowNs();
        EXPECT_LT(start % kFramePeriodNs + kRetraceNs + kPortAccessNs, kFramePeriodNs + kRetraceNs + 2 * kPortAccessNs);
        while (retraceActive()) {}
        ends.push_back(machine::nowNs());
    }
    for (std::size_t i = 1; i < ends.size(); ++i) {
        std::uint64_t gap = ends[i] - ends[i - 1];
        EXPECT_NEAR(double(gap), double(kFramePeriodNs), 3.0 * kPortAccessNs);
    }
}

TEST_F(MachineTest, StartAddressLatchesAtRetraceAndFramesCarryIt) {
    for (int r = 0; r < 30; ++r) textPage[cellOffset(r + 1, 1)] = static_cast<std::uint8_t>('A' + r % 26);
    // Display from row 3 (start address 160 cells) with 7 scanlines hidden.
    crtcWrite(crtc::kStartAddressHigh, 0);
    crtcWrite(crtc::kStartAddressLow, 160);
    while (!retraceActive()) {}
    crtcWrite(crtc::kPresetRowScan, 7);
    while (retraceActive()) {}
    Frame f;
    ASSERT_TRUE(machine::latestFrame(f, 0));
    EXPECT_EQ(f.startAddress, 160);
    EXPECT_EQ(f.presetRowScan, 7);
    EXPECT_EQ(f.text[0], 'C');
    EXPECT_EQ(f.text[25 * 160], 'A' + 27 % 26);  // row 28
    EXPECT_EQ(f.timeNs % kFramePeriodNs, 0u);
}

// The frame's rows come from the start address a logical line (2 x the offset register) apart;
// the address counter wraps at 64 KiB unless the extension register (0x1C) is on, which adds start
// bits 16-19 and offset bits 8-9 and wraps at the end of the whole text memory.
TEST_F(MachineTest, FramesFollowTheOffsetAndTheExtendedStartAddress) {
    std::uint8_t* memory = textMemory.bytes();
    const auto cellCode = [](std::uint32_t cell) { return std::uint16_t((cell * 2654435761u) >> 16); };
    for (std::uint32_t cell = 0; cell < kTextMemoryBytes / 2; ++cell) {
        memory[2 * cell] = static_cast<std::uint8_t>(cellCode(cell));
        memory[2 * cell + 1] = static_cast<std::uint8_t>(cellCode(cell) >> 8);
    }
    struct Case {
        const char* name;
        std::uint8_t extension, offset;
        std::uint32_t start;  // cells, its low 16 bits to 0x0C/0x0D and bits 16-19 to the extension
        std::uint32_t shownStart, lineCells, wrapCells;
    };
    const Case cases[] = {
        {"mode 3: 80 cells a row, wrapping in the page", 0x00, 40, 32760, 32760, 80, 32768},
        {"extension bits without bit 7 do nothing", 0x3F, 40, 0x30000 | 32700, 32700, 80, 32768},
        {"wide lines on the period card", 0x00, 80, 100, 100, 160, 32768},
        {"extended start address, 160-cell lines", 0x80, 80, 0x12345, 0x12345, 160, 1u << 20},
        {"offset 500: 1000-cell lines wrapping at 2 MiB", 0x90, 244, 0xFFF00, 0xFFF00, 1000, 1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        crtcWrite(crtc::kOffset, c.offset);
        crtcWrite(crtc::kExtendedAddress, static_cast<std::uint8_t>(c.extension | ((c.start >> 16) & 0x0F)));
        crtcWrite(crtc::kStartAddressHigh, static_cast<std::uint8_t>(c.start >> 8));
        crtcWrite(crtc::kStartAddressLow, static_cast<std::uint8_t>(c.start));
        while (!retraceActive()) {}
        while (retraceActive()) {}
        Frame f;
        machine::snapshotFrame(f);
        EXPECT_EQ(f.startAddress, c.shownStart);
        EXPECT_EQ(f.lineCells, c.lineCells);
        int wrong = 0;
        for (int row = 0; row < f.textRows; ++row)
            for (int column = 0; column < kTextColumns; ++column) {
                const std::uint32_t cell = (c.shownStart + row * c.lineCells + column) % c.wrapCells;
                const std::uint8_t* got = f.text + (row * kTextColumns + column) * 2;
                wrong += got[0] != static_cast<std::uint8_t>(cellCode(cell)) || got[1] != (cellCode(cell) >> 8);
            }
        EXPECT_EQ(wrong, 0);
    }
    setVideoMode(3);  // the period card again: offset 40, extension off
    while (!retraceActive()) {}
    Frame f;
    machine::snapshotFrame(f);
    EXPECT_EQ(f.lineCells, 80);
    EXPECT_EQ(f.startAddress, 0u);
}

TEST_F(MachineTest, VideoModesAndPalette) {
    Recorder rec;
    machine::setTraceHook(&Recorder::hook, &rec);
    setVideoMode(0x13);
    EXPECT_EQ(getVideoMode(), 0x13);
    graphicsPage[5] = 9;
    setDacEntry(9, 63, 0, 32);
    setVideoMode(3);
    EXPECT_EQ(getVideoMode(), 3);
    EXPECT_EQ(cellChar(1, 1), ' ');
    EXPECT_EQ(cellAttr(1, 1), 0x07);
    setCursorShape(0x20, 0);
    Frame f;
    machine::snapshotFrame(f);
    EXPECT_FALSE(f.cursorVisible);
    EXPECT_EQ(f.dac[0x3F][0], 63);  // white through the attribute palette
    ASSERT_GE(rec.events.size(), 4u);
    EXPECT_EQ(rec.events[0].kind, TraceKind::Mode);
    EXPECT_EQ(rec.events[0].a, 0x13);
    EXPECT_EQ(rec.events[1].kind, TraceKind::Dac);
}

TEST(MachineRealClock, StopWakesABlockedRead) {
    resetVirtualPc({.clock = ClockKind::Real});
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        machine::requestStop(0);
    });
    EXPECT_EQ(runProgram([] { readKey(); return 7; }), 0);
    stopper.join();
}

// A read on the real clock parks the program: the waiting screen is published once, the frames
// after it are made from it with their own blink phases, a host can sleep until the picture next
// changes, and a key or a stop (also from a signal handler) ends the wait.
TEST(MachineRealClock, WaitingForAKeyParksTheProgram) {
    struct Case {
        const char* what;
        bool blink;   // a blinking character on the screen
        bool cursor;  // the cursor shown
        bool bySignal;
    };
    const Case cases[] = {
        {"still screen, key", false, false, false},
        {"blinking character, key", true, false, false},
        {"cursor shown, stop from a signal", false, true, true},
    };
    static const Case* current = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetVirtualPc({.clock = ClockKind::Real});
        std::atomic<int> unparks{0};
        machine::setUnparkHook([](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &unparks);
        std::atomic<bool> done{false};
        current = &c;
        std::thread program([&] {
            runProgram([] {
                textPage[cellOffset(5, 5)] = 'X';
                textPage[cellOffset(5, 5) + 1] = current->blink ? 0x87 : 0x07;
                if (!current->cursor) setCursorShape(0x20, 0);
                return static_cast<int>(readKey());
            });
            done = true;
        });
        while (machine::msUntilFrameChange(~0ull >> 1) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));

        Frame f;
        ASSERT_TRUE(machine::latestFrame(f, 0));
        EXPECT_EQ(f.text[(4 * 80 + 4) * 2], 'X');
        const std::uint64_t parkedAt = f.number;
        // Frames keep coming from the parked screen, numbered on, with the phases of their number.
        ASSERT_TRUE(machine::waitFrame(f, parkedAt, 200));
        const auto taken = std::chrono::steady_clock::now();
        EXPECT_GT(f.number, parkedAt);
        EXPECT_EQ(f.blinkOn, (f.number / 16) % 2 == 0);
        EXPECT_EQ(f.cursorBlinkOn, (f.number / 8) % 2 == 0);
        EXPECT_EQ(f.text[(4 * 80 + 4) * 2], 'X');
        // How long the picture holds still after this frame: until its next phase turn, or five
        // seconds at most when nothing on it can change.
        const int still = machine::msUntilFrameChange(f.number);
        // The time this thread lost since it took the frame (a loaded machine may stall it).
        const int lost = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - taken).count());
        const std::uint64_t period = c.cursor ? 8 : 16;
        const double untilTurn = ((f.number / period + 1) * period - f.number) * kFramePeriodNs / 1e6;
        if (c.blink || c.cursor) {
            EXPECT_LE(still, static_cast<int>(untilTurn) + 1);
            EXPECT_GE(still, static_cast<int>(untilTurn) - 30 - lost);
        } else {
            EXPECT_EQ(still, 5000);
        }
        EXPECT_EQ(machine::msUntilFrameChange(parkedAt - 1), 0);  // the parked frame not yet taken
        EXPECT_EQ(unparks.load(), 0);

        if (c.bySignal) machine::requestStopFromSignal(0);
        else machine::pushKey('k', 0x25);
        const auto asked = std::chrono::steady_clock::now();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A key wakes the read at once, a stop from a signal within 2 s (it cannot notify); the
        // bound leaves room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(c.bySignal ? 3000 : 1000));
        program.join();
        EXPECT_EQ(unparks.load(), 1);
        EXPECT_EQ(machine::msUntilFrameChange(0), -1);
        machine::setUnparkHook(nullptr, nullptr);
    }
}

// The general rule behind a still picture: a loop on the retrace whose passes repeat the same CRTC
// writes parks once nothing else changes, and never while the memory, the console's attribute or
// any other device changes from pass to pass, or while its writes differ.
TEST(StillPasses, OnlyALoopThatChangesNothingParks) {
    struct Case {
        const char* what;
        int change;  // what each pass changes besides its CRTC writes
        bool parks;
    };
    enum { kNothing, kText, kGraphics, kAttribute, kSpeaker, kStart };
    const Case cases[] = {
        {"nothing", kNothing, true},
        {"a cell of the text page", kText, false},
        {"a dot of the graphics page", kGraphics, false},
        {"the console's attribute", kAttribute, false},
        {"the speaker", kSpeaker, false},
        {"its own start address", kStart, false},
    };
    static int change = kNothing;
    static int polls = 0;
    static std::vector<std::uint8_t> shown;  // the text page's first cell in each frame polled
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetVirtualPc({});
        change = c.change;
        polls = 0;
        shown.clear();
        machine::setInputHook(
            [](void*, bool) {
                Frame f;
                if (machine::latestFrame(f, 0)) shown.push_back(f.text[0]);
                if (++polls == 100) machine::requestStop(0);
            },
            nullptr);
        runProgram([] {
            for (std::uint32_t pass = 0;; ++pass) {
                crtcWrite(crtc::kStartAddressHigh, 0);
                crtcWrite(crtc::kStartAddressLow, change == kStart ? static_cast<std::uint8_t>(pass % 2) : 0);
                while (!retraceActive()) {
                }
                while (retraceActive()) {
                }
                if (change == kText) textPage[0] = static_cast<std::uint8_t>(pass);
                if (change == kGraphics) graphicsPage[5] = static_cast<std::uint8_t>(pass);
                if (change == kAttribute) setTextColor(static_cast<std::uint8_t>(pass % 16));
                if (change == kSpeaker) portOut8(0x61, static_cast<std::uint8_t>(pass & 2));
                if (keyPressed()) return 1;
            }
        });
        machine::setInputHook(nullptr, nullptr);
        EXPECT_EQ(polls, 100);
        EXPECT_EQ(machine::passesSkipped() > 0, c.parks);
        if (c.change == kText) {
            ASSERT_EQ(shown.size(), 100u);
            for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], static_cast<std::uint8_t>(shown[i - 1] + 1));
        }
    }
}

// A delay on the real clock parks the program as a read does: its screen published at the next
// retrace, the frames after it made from it by whoever asks, and the program's thread asleep
// until the delay's end in one wait (a key pushed meanwhile waits in the buffer; a stop ends the
// delay at once). It used to wake at every frame edge: 28 times in this 400 ms.
TEST(MachineRealClock, ADelayParksAndSleepsInOneWait) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "a stop during the delay" : "the delay to its end");
        resetVirtualPc({.clock = ClockKind::Real});
        std::atomic<int> unparks{0};
        machine::setUnparkHook([](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &unparks);
        std::atomic<long> switches{-1};
        std::atomic<bool> done{false};
        // The program thread's context switches over the delay (its own /proc entry).
        static auto contextSwitches = [] {
            const std::string path = "/proc/self/task/" + std::to_string(gettid()) + "/status";
            std::FILE* f = std::fopen(path.c_str(), "r");
            long total = 0;
            char line[256];
            while (f && std::fgets(line, sizeof line, f)) {
                long n = 0;
                if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1 ||
                    std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
                    total += n;
            }
            if (f) std::fclose(f);
            return total;
        };
        const auto began = std::chrono::steady_clock::now();
        std::thread program([&] {
            static std::atomic<long>* out = nullptr;
            out = &switches;
            runProgram([] {
                textPage[cellOffset(3, 3)] = 'D';
                const long before = contextSwitches();
                delay(400);
                *out = contextSwitches() - before;
                return 0;
            });
            done = true;
        });
        while (machine::msUntilFrameChange(~0ull >> 1) < 0 && !done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Frame f;
        ASSERT_TRUE(machine::latestFrame(f, 0));
        EXPECT_EQ(f.text[(2 * 80 + 2) * 2], 'D');
        ASSERT_TRUE(machine::waitFrame(f, f.number, 200));  // frames go on from the parked screen
        EXPECT_EQ(f.text[(2 * 80 + 2) * 2], 'D');
        machine::pushKey('k', 0x25);  // waits in the buffer: the delay goes on
        if (stop) machine::requestStop(0);
        program.join();
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(unparks.load(), 1);
        if (stop) {
            EXPECT_LT(took, std::chrono::milliseconds(350));
        } else {
            EXPECT_GE(took, std::chrono::milliseconds(400));
            EXPECT_EQ(machine::keysWaiting(), 1u);
            // The sleep to the next retrace, the park and the key's notify, with room for a
            // loaded machine's preemptions.
            EXPECT_LE(switches.load(), 8) << "context switches of the program thread during the delay";
        }
        machine::setUnparkHook(nullptr, nullptr);
    }
}
