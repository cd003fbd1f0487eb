// Loading a picture: the file is read as text and handed to the interpreter one token at a time.
// A token ends at a space, at an "m" (the end of most colour sequences) or at a line end; the line
// break itself is consumed here and moves the interpreter's cursor to the start of the next row.
#include <cstring>

#include "ansi/ansi_terminal.h"
#include "ansi/viewer.h"
#include "platform/dos.h"

namespace ansilink {

namespace {

constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint16_t kRowLimit = 255;

BoundedString<255> token;  // the characters read since the last hand-over
TextFile loadFile;         // the file loadPicture reads

}  // namespace

void loadTokens(TextFile& file) {
    while (!file.atEof() && AnsiTerminal::highestRow < kRowLimit) {
        token.clear();
        std::uint8_t c;
        do {
            c = file.readChar();
            if (c != kFormFeed) token.push(static_cast<char>(c));  // dropped once the token is full
        } while (!file.atEoln() && c != ' ' && c != 'm');
        AnsiTerminal::feedText(token);
        if (file.atEoln() && !file.atEof()) {
            file.skipLine();
            AnsiTerminal::cursorY = static_cast<std::int16_t>(AnsiTerminal::cursorY + 1);
            AnsiTerminal::cursorX = 1;
        }
    }
}

bool loadPicture(const char* dosName) {
    std::memset(textPage.bytes, 0, sizeof textPage.bytes);
    AnsiTerminal::resetForRun();
    AnsiTerminal::bindPage();
    loadFile.open(dosName);
    if (loadFile.fd < 0) {
        (void)ioResult();
        return false;
    }
    setTextColor(7);
    setTextBackground(0);
    AnsiTerminal::highestRow = 0;
    AnsiTerminal::moveTo(1, 1);
    loadTokens(loadFile);
    loadFile.close();
    return true;
}

}  // namespace ansilink
