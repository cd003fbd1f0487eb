// The typewriter: the order of click, colours and erasures for each letter, and their timing on
// the virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "app/virtual_pc.h"
#include "effects/effects.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

namespace {

struct Recorder {
    std::vector<TraceEvent> events;
    static void hook(void* context, const TraceEvent& e) {
        if (e.kind == TraceKind::Sound || e.kind == TraceKind::NoSound || e.kind == TraceKind::Char)
            static_cast<Recorder*>(context)->events.push_back(e);
    }
};

constexpr std::uint64_t kMs = 1'000'000;

}  // namespace

TEST(Typewriter, EachLetterClicksFlashesAndSettles) {
    resetVirtualPc({});
    clearScreen();
    gotoXY(3, 2);
    setTextBackground(1);
    Recorder rec;
    machine::setTraceHook(&Recorder::hook, &rec);
    const std::uint64_t start = machine::nowNs();
    typeMessage("Hi");
    machine::setTraceHook(nullptr, nullptr);

    struct Expected {
        TraceKind kind;
        int code, attribute;
        std::uint64_t afterPrevious;  // ms since the previous event
    };
    std::vector<Expected> perLetter = {
        {TraceKind::Sound, 0, 0, 0},
        {TraceKind::NoSound, 0, 0, 20},
        {TraceKind::Char, 'L', 0x15, 0},
        {TraceKind::Char, ' ', 0x15, 20},
        {TraceKind::Char, 'L', 0x1A, 0},
        {TraceKind::Char, ' ', 0x1A, 0},
        {TraceKind::Char, 'L', 0x1F, 20},
    };
    ASSERT_EQ(rec.events.size(), 2 * perLetter.size());
    std::uint64_t previous = start;
    for (int letter = 0; letter < 2; ++letter) {
        const int code = letter == 0 ? 'H' : 'i';
        for (std::size_t i = 0; i < perLetter.size(); ++i) {
            const TraceEvent& e = rec.events[letter * perLetter.size() + i];
            const Expected& x = perLetter[i];
            SCOPED_TRACE(testing::Message() << "letter " << letter << " step " << i);
            EXPECT_EQ(e.kind, x.kind);
            if (x.kind == TraceKind::Sound) {
                EXPECT_EQ(e.a, 130);
            }
            if (x.kind == TraceKind::Char) {
                EXPECT_EQ(e.a, 3 + letter);  // every step on the same cell
                EXPECT_EQ(e.b, 2);
                EXPECT_EQ(e.c, x.code == 'L' ? code : ' ');
                EXPECT_EQ(e.d, x.attribute);
            }
            // Port accesses cost a few microseconds; the waits are whole milliseconds.
            const std::uint64_t gap = e.timeNs - previous;
            EXPECT_GE(gap, x.afterPrevious * kMs);
            EXPECT_LT(gap, x.afterPrevious * kMs + kMs / 2);
            previous = e.timeNs;
        }
    }
    EXPECT_EQ(whereX(), 5);
    EXPECT_EQ(whereY(), 2);
    EXPECT_EQ(currentAttribute, 0x1F);
    EXPECT_EQ(textPage[cellOffset(2, 3)], 'H');
    EXPECT_EQ(textPage[cellOffset(2, 4)], 'i');
}

TEST(Typewriter, EmptyMessageDoesNothing) {
    resetVirtualPc({});
    currentAttribute = 0x9C;
    Recorder rec;
    machine::setTraceHook(&Recorder::hook, &rec);
    const std::uint64_t start = machine::nowNs();
    typeMessage("");
    machine::setTraceHook(nullptr, nullptr);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(machine::nowNs(), start);
    EXPECT_EQ(currentAttribute, 0x9C);
}

TEST(Typewriter, LetterInTheLastColumnSettlesOnTheNextRow) {
    resetVirtualPc({});
    clearScreen();
    gotoXY(80, 1);
    setTextBackground(0);
    typeMessage("Q");
    // The magenta letter stays in column 80; the erase string blanks the first cell of the next
    // row (the console's backspace stops at column 1) and the white letter lands there.
    EXPECT_EQ(textPage[cellOffset(1, 80)], 'Q');
    EXPECT_EQ(textPage[cellOffset(1, 80) + 1], 0x05);
    EXPECT_EQ(textPage[cellOffset(2, 1)], 'Q');
    EXPECT_EQ(textPage[cellOffset(2, 1) + 1], 0x0F);
    EXPECT_EQ(whereX(), 2);
    EXPECT_EQ(whereY(), 2);
}
