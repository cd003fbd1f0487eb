// The loading path: file bytes -> TextFile -> token loop -> interpreter -> text page.
//
// Each input is written to a file and loaded with loadPicture, exactly as the viewer loads it.
// A second load runs over the same bytes in memory through a small model of the text-file rules
// and the token loop (atEof before a byte 26 and at the end, atEoln before a 13, skipLine through
// 13 and one 10, form feeds dropped, tokens ending at a space, an "m", a line end, or once they
// hold 255 characters (the next character then begins the next token), the row limit tested once
// per token), feeding the interpreter byte by byte.
// Both loads must leave the same page, cursor, highestRow, attribute and escape state: the file
// services' buffering (32 KiB blocks), the token loop and feedText add nothing of their own.
// The byte-by-byte load also checks every character write: the cell under the cursor gets the
// byte and the attribute, and highestRow is at least the row written when the column was 1-80.
// Then the file is loaded again with Unix line ends on, and the model reads what the rule says
// the file services deliver: the CR LF conversion when the first 64 KiB hold LF but no CR, else
// the bytes as stored; and once more by today's reading rules, the model feeding the bytes by
// those rules (form feeds kept in their tokens, the text cut before a SAUCE record).
#include <cstring>
#include <vector>

#include "ansi/interpreter.h"
#include "app/virtual_pc.h"
#include "ansi/viewer.h"
#include "fuzz_support.h"
#include "platform/compat.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

namespace {

struct Snapshot {
    std::uint8_t page[kTextPageBytes];
    std::int16_t cursorX, cursorY;
    std::uint16_t highestRow;
    std::uint8_t attribute;
    EscapeState state;
    BoundedString<255> parameters;
    std::uint32_t foreground, background;  // today's 24-bit colours
};

void take(Snapshot& s) {
    std::memcpy(s.page, textPage.bytes, kTextPageBytes);
    s.cursorX = AnsiTerminal::cursorX;
    s.cursorY = AnsiTerminal::cursorY;
    s.highestRow = AnsiTerminal::highestRow;
    s.attribute = currentAttribute;
    s.state = AnsiTerminal::escapeState;
    s.parameters = AnsiTerminal::parameters;
    s.foreground = TrueColours::foreground;
    s.background = TrueColours::background;
}

Snapshot fromFile, fromModel;

// The rules of the load: the period's, or today's (BEL, VT and FF are characters, a form feed
// enters its token, the text ends where a SAUCE record and its comments begin).
ReadingRules rules = ReadingRules::Period;

bool plainCharacter(std::uint8_t b) {
    if (rules == ReadingRules::Today && (b == 7 || b == 11 || b == 12)) return true;
    return !(b >= 7 && b <= 13) && b != 27;
}

void feedChecked(std::uint8_t b) {
    bool writes = AnsiTerminal::escapeState == EscapeState::Normal && plainCharacter(b);
    std::int16_t x = AnsiTerminal::cursorX, y = AnsiTerminal::cursorY;
    std::uint8_t attribute = currentAttribute;
    AnsiTerminal::feedByte(b, rules);
    if (!writes) return;
    std::uint16_t at = cellOffset(y, x);
    FUZZ_CHECK(textPage[at] == b);
    FUZZ_CHECK(textPage[static_cast<std::uint16_t>(at + 1)] == attribute);
    if (x >= 1 && x <= 80 && y >= 1) FUZZ_CHECK(AnsiTerminal::highestRow >= static_cast<std::uint16_t>(y));
}

// The viewer's token loop over bytes in memory.
void modelLoad(const std::uint8_t* data, std::size_t size) {
    std::memset(textPage.bytes, 0, kTextPageBytes);
    AnsiTerminal::resetForRun();
    AnsiTerminal::bindPage();
    TrueColours::beginLoad();
    setTextColor(7);
    setTextBackground(0);
    AnsiTerminal::highestRow = 0;
    AnsiTerminal::moveTo(1, 1);
    std::size_t pos = 0;
    auto atEof = [&] { return pos >= size || data[pos] == 26; };
    auto atEoln = [&] { return atEof() || data[pos] == 13; };
    while (!atEof() && AnsiTerminal::highestRow < 255) {
        std::uint8_t token[255];
        std::size_t length = 0;
        std::uint8_t c;
        for (;;) {
            if (length == sizeof token) break;  // full: the next character begins the next token
            c = atEof() ? 26 : data[pos++];
            if (c != 12 || rules == ReadingRules::Today) token[length++] = c;
            if (atEoln() || c == ' ' || c == 'm') break;
        }
        for (std::size_t i = 0; i < length; ++i) feedChecked(token[i]);
        if (atEoln() && !atEof()) {
            while (pos < size && data[pos] != 26) {
                if (data[pos++] == 13) {
                    if (pos < size && data[pos] == 10) ++pos;
                    break;
                }
            }
            AnsiTerminal::cursorY = static_cast<std::int16_t>(AnsiTerminal::cursorY + 1);
            AnsiTerminal::cursorX = 1;
        }
    }
}

void drainSound() {
    SoundEvent events[256];
    while (machine::drainSoundEvents(events, 256) == 256) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string drive = [] {
        std::string d = fuzzsupport::scratchRoot() + "/load";
        mkdir(d.c_str(), 0755);
        return d;
    }();
    fuzzsupport::writeFile(drive + "/PIC.ANS", data, size);
    int descriptors = fuzzsupport::openDescriptors();

    auto compare = [] {
        FUZZ_CHECK(fromFile.highestRow == fromModel.highestRow);
        FUZZ_CHECK(fromFile.cursorX == fromModel.cursorX && fromFile.cursorY == fromModel.cursorY);
        FUZZ_CHECK(fromFile.attribute == fromModel.attribute);
        FUZZ_CHECK(fromFile.state == fromModel.state);
        FUZZ_CHECK(fromFile.parameters == fromModel.parameters);
        FUZZ_CHECK(fromFile.foreground == fromModel.foreground && fromFile.background == fromModel.background);
        FUZZ_CHECK(std::memcmp(fromFile.page, fromModel.page, kTextPageBytes) == 0);
        FUZZ_CHECK(static_cast<std::uint8_t>(fromFile.state) <= 2);
        for (std::size_t i = 0; i < fromFile.parameters.size(); ++i) {
            char p = fromFile.parameters[i];
            FUZZ_CHECK((p >= '0' && p <= '9') || p == ';');
        }
    };
    for (int mode : {0, 1, 2}) {
        const bool unixLineEnds = mode == 1;
        rules = mode == 2 ? ReadingRules::Today : ReadingRules::Period;
        compat::Settings settings;
        settings.unixLineEnds = unixLineEnds;
        settings.artRules = rules == ReadingRules::Today;
        resetVirtualPc({.compat = settings, .drives = {{'C', drive}}});
        FUZZ_CHECK(loadPicture("C:\\PIC.ANS"));
        FUZZ_CHECK(ioResult() == 0);
        take(fromFile);
        drainSound();

        const std::size_t window = size < 65536 ? size : 65536;
        const bool convert = unixLineEnds && std::memchr(data, 10, window) != nullptr &&
                             std::memchr(data, 13, window) == nullptr;
        if (convert) {
            std::vector<std::uint8_t> converted;
            for (std::size_t i = 0; i < size; ++i) {
                if (data[i] == 10) converted.push_back(13);
                converted.push_back(data[i]);
            }
            modelLoad(converted.data(), converted.size());
        } else if (rules == ReadingRules::Today) {
            // The text ends before a SAUCE record and the COMNT block right before it.
            std::size_t text = size;
            if (size > 128 && std::memcmp(data + size - 128, "SAUCE", 5) == 0) {
                text = size - 128;
                const std::size_t comments = 5 + 64 * std::size_t(data[size - 128 + 104]);
                if (data[size - 128 + 104] != 0 && text >= comments && std::memcmp(data + text - comments, "COMNT", 5) == 0)
                    text -= comments;
            }
            modelLoad(data, text);
        } else {
            modelLoad(data, size);
        }
        take(fromModel);
        drainSound();
        compare();
    }
    compat::configure(compat::Settings{});
    FUZZ_CHECK(fuzzsupport::openDescriptors() == descriptors);
    return 0;
}
