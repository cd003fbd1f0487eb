// Key decoding: bytes from the terminal to the PC keys the program reads.
#include <gtest/gtest.h>

#include "host/terminal/terminal_keys.h"

using namespace ansilink::terminal;

namespace {

// The other fields keep their defaults. describe() prints those too, so a decoded key matches just
// when it leaves them alone as well.
InputEvent key(std::uint8_t ch, std::uint8_t scan) {
    InputEvent e;
    e.character = ch;
    e.scanCode = scan;
    return e;
}
InputEvent interrupt() {
    InputEvent e;
    e.kind = InputEvent::Interrupt;
    return e;
}
InputEvent report(int mode, int value) {
    InputEvent e;
    e.kind = InputEvent::ModeReport;
    e.mode = mode;
    e.value = value;
    return e;
}

// The button goes in value, and mode is 1 for a press and 0 for a release. Column and row count
// from 1, as in the reports.
InputEvent pointer(int button, int column, int row, bool press) {
    InputEvent e;
    e.kind = InputEvent::Pointer;
    e.value = button;
    e.column = column;
    e.row = row;
    e.mode = press ? 1 : 0;
    return e;
}

// The tests compare events as text, so a mismatch shows the fields in the failure message. A field
// added to InputEvent has to be added here too, or differences in it go unseen.
std::string describe(const std::vector<InputEvent>& v) {
    std::string s;
    for (const InputEvent& e : v)
        s += "(" + std::to_string(e.kind) + " " + std::to_string(e.character) + " " + std::to_string(e.scanCode) + " " +
             std::to_string(e.mode) + " " + std::to_string(e.value) + " " + std::to_string(e.column) + " " +
             std::to_string(e.row) + ")";
    return s;
}

const InputEvent kUp = key(0, 0x48), kDown = key(0, 0x50), kLeft = key(0, 0x4B), kRight = key(0, 0x4D),
                 kHome = key(0, 0x47), kEnd = key(0, 0x4F), kPgUp = key(0, 0x49), kPgDn = key(0, 0x51),
                 kEnter = key(13, 0x1C), kEsc = key(27, 0x01), kBackspace = key(8, 0x0E);

}  // namespace

// Each case arrives in one read and is decoded at once, without waiting for the Esc timeout.
TEST(TerminalKeys, DecodesWhatTerminalsSend) {
    struct Case {
        const char* bytes;
        std::vector<InputEvent> want;
    };
    // In the SGR cases button 20 is 16 + 4 and 32 is motion, so both come out as button 0, while
    // 64 is kept. In the older form the bytes " %1" are 32, 37 and 49, less 32 each: button 0,
    // column 5, row 17. There '#' (35) gives button 3, which counts as a release.
    const Case cases[] = {
        {"\x1b[A", {kUp}}, {"\x1b[B", {kDown}}, {"\x1b[C", {kRight}}, {"\x1b[D", {kLeft}},
        {"\x1bOA", {kUp}}, {"\x1bOB", {kDown}},  // application cursor keys
        {"\x1b[1;5A", {kUp}},                     // with a modifier
        {"\x1b[H", {kHome}}, {"\x1bOH", {kHome}}, {"\x1b[1~", {kHome}}, {"\x1b[7~", {kHome}},
        {"\x1b[F", {kEnd}}, {"\x1bOF", {kEnd}}, {"\x1b[4~", {kEnd}}, {"\x1b[8~", {kEnd}},
        {"\x1b[5~", {kPgUp}}, {"\x1b[6~", {kPgDn}},
        {"\r", {kEnter}}, {"\n", {kEnter}}, {"\x1bOM", {kEnter}},
        {"\x7f", {kBackspace}}, {"\x08", {kBackspace}},
        {" ", {key(' ', 0x39)}}, {"a", {key('a', 0x1E)}}, {"Z", {key('Z', 0x2C)}}, {"q", {key('q', 0x10)}},
        {"1", {key('1', 0x02)}}, {"?", {key('?', 0x35)}},
        {"\x03", {interrupt()}},
        {"\xc3\xa9", {key(0x82, 0)}},    // é typed in UTF-8: CP437 0x82
        {"\xe2\x82\xac", {}},             // € has no CP437 byte
        {"\x1b[?2026;2$y", {report(2026, 2)}},
        {"\x1b[200~", {}}, {"\x1b[I", {}}, {"\x1b[[A", {}},  // paste mark, focus, Linux console F1
        {"\x1b[Bj\x1b[A", {kDown, key('j', 0x24), kUp}},
        {"\x1b\x1b[A", {kEsc, kUp}},
        {"\x1bx", {kEsc, key('x', 0x2D)}},
        // Mouse reports: SGR (press M, release m; Shift, Meta, Ctrl and motion masked off) and the
        // older CSI M form with three bytes of button, column and row plus 32.
        {"\x1b[<0;5;17M", {pointer(0, 5, 17, true)}}, {"\x1b[<0;5;17m", {pointer(0, 5, 17, false)}},
        {"\x1b[<64;80;25M", {pointer(64, 80, 25, true)}}, {"\x1b[<65;1;1M", {pointer(65, 1, 1, true)}},
        {"\x1b[<20;3;4M", {pointer(0, 3, 4, true)}}, {"\x1b[<32;3;4M", {pointer(0, 3, 4, true)}},
        {"\x1b[<0;5M", {}}, {"\x1b[<0;5;6;7M", {}},  // too few or too many numbers: dropped
        {"\x1b[M %1", {pointer(0, 5, 17, true)}}, {"\x1b[M#%1", {pointer(3, 5, 17, false)}},
        {"\x1b[M`!!", {pointer(64, 1, 1, true)}},
        {"\x1b[<0;5;17Mq", {pointer(0, 5, 17, true), key('q', 0x10)}},
    };
    for (const Case& c : cases) {
        KeyDecoder d;
        std::vector<InputEvent> got;
        d.feed(c.bytes, 1000, got);
        EXPECT_EQ(describe(got), describe(c.want)) << "bytes: " << testing::PrintToString(std::string(c.bytes));
        // -1 means no bytes are held back for a timeout. That must hold for the dropped sequences
        // as well, or their leftover bytes could mix with the next key.
        EXPECT_EQ(d.msUntilTimeout(1000), -1) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(TerminalKeys, TerminfoStringsComeFirst) {
    // The second entry makes ESC X the start of a known string, so the decoder has to hold those
    // two bytes after the first read instead of giving Esc and a key at once, as it does for ESC x
    // above.
    KeyDecoder d({{"\x1b[Q", 0, 0x48}, {"\x1bXY", 0, 0x51}});
    std::vector<InputEvent> got;
    d.feed("\x1b[Q\x1bX", 0, got);
    EXPECT_EQ(describe(got), describe({kUp}));
    d.feed("Y", 10, got);
    EXPECT_EQ(describe(got), describe({kUp, kPgDn}));
}

TEST(TerminalKeys, LoneEscapeAfterTheTimeout) {
    struct Step {
        std::uint64_t ms;
        const char* bytes;  // nullptr: only time passes
        // The list of events is not cleared between steps, so this is everything decoded up to
        // that time, not what the step added.
        std::vector<InputEvent> wantSoFar;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The wait is 50 ms: at 49 a lone Esc is still held, at 50 it is given. In the split sequence
    // "6~" comes at 40, in time to complete it, and the tick at 200 must add nothing. An
    // unfinished sequence is given back byte by byte as keys.
    const Case cases[] = {
        {"lone Esc", {{0, "\x1b", {}}, {49, nullptr, {}}, {50, nullptr, {kEsc}}}},
        {"sequence split across reads", {{0, "\x1b", {}}, {20, "[", {}}, {40, "6~", {kPgDn}}, {200, nullptr, {kPgDn}}}},
        {"Esc then an unfinished CSI gives up as keys",
         {{0, "\x1b[1", {}}, {50, nullptr, {kEsc, key('[', 0x1A), key('1', 0x02)}}}},
        {"Esc, pause, Esc", {{0, "\x1b", {}}, {60, nullptr, {kEsc}}, {70, "\x1b", {kEsc}}, {130, nullptr, {kEsc, kEsc}}}},
    };
    for (const Case& c : cases) {
        KeyDecoder d;
        std::vector<InputEvent> got;
        for (const Step& s : c.steps) {
            if (s.bytes) d.feed(s.bytes, s.ms, got);
            else d.tick(s.ms, got);
            EXPECT_EQ(describe(got), describe(s.wantSoFar)) << c.name << " at " << s.ms;
        }
    }
    KeyDecoder d;
    std::vector<InputEvent> got;
    d.feed("\x1b", 100, got);
    // Esc came at 100 and its wait ends at 150, so at 120 there are 30 ms left.
    EXPECT_EQ(d.msUntilTimeout(120), 30);
}
