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

// Where a token's bytes lie: in the file's buffer itself when they could be handed over in place,
// else in `token`.
struct TokenBytes {
    const std::uint8_t* bytes;
    std::size_t length;
};

inline bool endsToken(std::uint8_t c, std::uint8_t next) { return c == ' ' || c == 'm' || next == 13 || next == 26; }

// Reads one token. While at least two bytes wait in the file's block buffer, the next byte and the
// one behind it (which atEoln would look at) are taken straight from the buffer; near the buffer's
// end the file's own operations read and refill. Both give the same bytes: inside the loop no
// error code can be pending (the loop's first atEof test would have stopped it, and only a refill
// can fail), and the loop never reads at a byte 26, since atEoln ends the token before one.
// A token with no form feed and at most 255 bytes, all in the buffer, is handed over in place.
TokenBytes readToken(TextFile& file) {
    const std::uint8_t* buffer = file.buffer;
    const std::uint32_t start = file.bufferPos;
    std::uint32_t pos = start;
    bool ended = false;
    while (pos + 1 < file.bufferEnd) {
        const std::uint8_t c = buffer[pos];
        if (c == kFormFeed || c == 26) break;
        ++pos;
        if (endsToken(c, buffer[pos])) {
            ended = true;
            break;
        }
    }
    file.bufferPos = pos;
    if (ended && pos - start <= token.capacity) return {buffer + start, pos - start};

    // The general case: collect into `token`, dropping form feeds and whatever does not fit.
    std::size_t length = pos - start < token.capacity ? pos - start : token.capacity;
    std::memcpy(token.chars, buffer + start, length);
    while (!ended) {
        pos = file.bufferPos;
        while (pos + 1 < file.bufferEnd) {
            const std::uint8_t c = buffer[pos];
            if (c == 26) break;
            ++pos;
            if (c != kFormFeed && length < token.capacity) token.chars[length++] = static_cast<char>(c);
            if (endsToken(c, buffer[pos])) {
                ended = true;
                break;
            }
        }
        file.bufferPos = pos;
        if (ended) break;
        const std::uint8_t c = file.readChar();
        if (c != kFormFeed && length < token.capacity) token.chars[length++] = static_cast<char>(c);
        ended = file.atEoln() || c == ' ' || c == 'm';
    }
    token.length = static_cast<std::uint8_t>(length);
    token.chars[length] = 0;
    return {reinterpret_cast<const std::uint8_t*>(token.chars), length};
}

// atEof and atEoln, answered from the buffer when a byte waits there.
bool atEof(TextFile& file) {
    if (file.bufferPos < file.bufferEnd) return file.buffer[file.bufferPos] == 26;
    return file.atEof();
}

bool atEoln(TextFile& file) {
    if (file.bufferPos < file.bufferEnd) {
        const std::uint8_t next = file.buffer[file.bufferPos];
        return next == 13 || next == 26;
    }
    return file.atEoln();
}


// Whether no stretch of more than 255 bytes without a space or an "m" lies in the line, so that
// no token of it is cut by the token limit.
bool tokensFit(const std::uint8_t* bytes, std::size_t length) {
    if (length <= token.capacity) return true;
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        run = (bytes[i] == ' ' || bytes[i] == 'm') ? 0 : run + 1;
        if (run >= token.capacity) return false;
    }
    return true;
}

// The line end that the viewer finds: the break is consumed and the cursor goes to the next row.
void lineEnd(TextFile& file) {
    file.skipLine();
    AnsiTerminal::cursorY = static_cast<std::int16_t>(AnsiTerminal::cursorY + 1);
    AnsiTerminal::cursorX = 1;
}

// A whole line that waits in the buffer, holds no form feed and no over-long token, is handed to
// the interpreter at once: its tokens would reach it unchanged and in order. Only the row limit,
// tested at every token boundary, needs care: once highestRow reaches 255 the rest of the token
// that reached it goes on, and loading ends. Returns false when the line does not qualify.
// Buffer offsets known to hold no CR up to searchedEnd (from searchedFrom on), so that a file with
// long lines or none is not searched again for every token. A refill starts the buffer at 0.
std::uint32_t searchedFrom = 0, searchedEnd = 0;

bool loadWholeLine(TextFile& file, bool& finished) {
    const std::uint32_t pos = file.bufferPos;
    if (pos < searchedFrom) searchedFrom = searchedEnd = 0;
    if (pos < searchedEnd) return false;
    const std::uint8_t* line = file.buffer + pos;
    // Lines are looked for within a bounded stretch, so that a file without CRs is not searched
    // to the buffer's end for every token.
    constexpr std::size_t kLongestLine = 4096;
    const std::size_t waiting = file.bufferEnd - pos;
    const std::size_t stretch = waiting < kLongestLine ? waiting : kLongestLine;
    const void* cr = std::memchr(line, 13, stretch);
    if (!cr) {
        searchedFrom = pos;
        searchedEnd = pos + static_cast<std::uint32_t>(stretch);
        return false;
    }
    const std::size_t length = static_cast<const std::uint8_t*>(cr) - line;
    if (length == 0) return false;  // a token that begins at a CR reads it as a character
    if (std::memchr(line, 26, length) || std::memchr(line, kFormFeed, length) || !tokensFit(line, length)) return false;

    std::size_t fed = AnsiTerminal::feedBytesUntilRow(line, length, kRowLimit);
    if (fed < length) {
        const std::uint8_t last = line[fed - 1];
        if (last != ' ' && last != 'm') {
            std::size_t tokenEnd = fed;
            while (tokenEnd < length && line[tokenEnd] != ' ' && line[tokenEnd] != 'm') ++tokenEnd;
            if (tokenEnd < length) ++tokenEnd;  // the ending character belongs to the token
            AnsiTerminal::feedBytes(line + fed, tokenEnd - fed);
            fed = tokenEnd;
        }
        file.bufferPos = pos + static_cast<std::uint32_t>(fed);
        if (fed == length) lineEnd(file);
        finished = true;
        return true;
    }
    file.bufferPos = pos + static_cast<std::uint32_t>(length);
    lineEnd(file);
    finished = AnsiTerminal::highestRow >= kRowLimit;
    return true;
}

}  // namespace

void loadTokens(TextFile& file) {
    // The first test goes through the file itself: it also answers for a code left pending.
    if (file.atEof()) return;
    searchedFrom = searchedEnd = 0;
    while (AnsiTerminal::highestRow < kRowLimit) {
        bool finished = false;
        if (!loadWholeLine(file, finished)) {
            const TokenBytes t = readToken(file);  // no form feed enters a token; a full one drops the rest
            AnsiTerminal::feedBytes(t.bytes, t.length);
            if (atEoln(file) && !atEof(file)) lineEnd(file);
        }
        if (finished || atEof(file)) break;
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
