// The ANSI interpreter. Bytes arrive one at a time through feedByte and drive a three-state machine
// (normal text, just after ESC, inside ESC[ ... final); characters are stored straight into the
// text page under the interpreter's own cursor with the console's current attribute.
//
// All cursor arithmetic is 16-bit signed and every cursor command goes through moveTo, whose
// arguments are 8-bit: a value that overflows keeps only its low bits, exactly as the original
// program's integer types did. Cell offsets are 16-bit, so every write lands inside the page.
#include "ansi/ansi_terminal.h"

#include <cstring>

namespace ansilink {

std::int16_t AnsiTerminal::cursorX = 0;
std::int16_t AnsiTerminal::cursorY = 0;
std::uint16_t AnsiTerminal::highestRow = 0;
TextPage* AnsiTerminal::page = nullptr;
EscapeState AnsiTerminal::escapeState = EscapeState::Normal;
BoundedString<255> AnsiTerminal::parameters;
std::uint8_t AnsiTerminal::savedX = 0;
std::uint8_t AnsiTerminal::savedY = 0;

namespace {

constexpr std::uint8_t kEscape = 27;

inline std::int16_t wrap16(int value) { return static_cast<std::int16_t>(value); }

// Bytes that the normal state writes as characters: all but BEL, BS, TAB, LF, VT, FF, CR and ESC.
constexpr bool isPlainCharacter(int b) { return !(b >= 7 && b <= 13) && b != 27; }
struct PlainTable {
    bool is[256];
    constexpr PlainTable() : is() {
        for (int b = 0; b < 256; ++b) is[b] = isPlainCharacter(b);
    }
};
constexpr PlainTable kPlainTable;
constexpr const bool* kPlainCharacter = kPlainTable.is;

// The decimal reading rule of the parameter string: digits into a 32-bit value, stopping at the
// end, at a non-digit, or at a digit that arrives once the value has reached 2^28. Success needs
// the end reached, at least one digit and a value below 2^31; otherwise `stop` is the 1-based
// position where the reading stopped.
struct Reading {
    bool ok;
    std::uint32_t value;
    std::size_t stop;
};

Reading readDecimal(const char* text, std::size_t length) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (; i < length; ++i) {
        auto c = static_cast<std::uint8_t>(text[i]);
        if (c < '0' || c > '9' || value >= (1u << 28)) return {false, value, i + 1};
        value = value * 10 + (c - '0');
    }
    bool ok = length > 0 && value < (1u << 31);
    return {ok, value, length + 1};
}

}  // namespace

void AnsiTerminal::bindPage() { page = &textPage; }

void AnsiTerminal::resetForRun() {
    cursorX = 0;
    cursorY = 0;
    highestRow = 0;
    page = nullptr;
    escapeState = EscapeState::Normal;
    parameters.clear();
    savedX = 0;
    savedY = 0;
}

void AnsiTerminal::moveTo(std::uint8_t column, std::uint8_t row) {
    cursorX = column;
    cursorY = row;
}

// One cell write: the character and the current attribute, two byte stores at a 16-bit offset.
static inline void storeCell(TextPage* page, int row, int column, std::uint8_t character) {
    // Unbound only when a caller skipped bindPage; the console's page is the only one there is.
    TextPage& target = page ? *page : textPage;
    std::uint16_t offset = cellOffset(row, column);
    target[offset] = character;
    target[static_cast<std::uint16_t>(offset + 1)] = currentAttribute;
}

void AnsiTerminal::writeCell(std::uint8_t character) { storeCell(page, cursorY, cursorX, character); }

void AnsiTerminal::backspace() {
    if (cursorX > 1) {
        cursorX = wrap16(cursorX - 1);
    } else if (cursorY > 1) {
        moveTo(80, static_cast<std::uint8_t>(cursorY - 1));
    } else {
        return;
    }
    writeCell(' ');
}

void AnsiTerminal::tabStep() {
    if (cursorX == 80) {
        cursorX = 1;
        cursorY = wrap16(cursorY + 1);
    } else {
        moveTo(static_cast<std::uint8_t>((cursorX / 8 + 1) * 8), static_cast<std::uint8_t>(cursorY));
    }
}

void AnsiTerminal::outputByte(std::uint8_t byte) {
    switch (byte) {
        case 7:
            sound(2000);
            delay(75);
            noSound();
            break;
        case 8:
            backspace();
            break;
        case 10:
            setTextBackground(0);
            cursorY = wrap16(cursorY + 1);
            break;
        case 11:
            moveTo(1, 1);
            break;
        case 12:
            setTextBackground(0);
            moveTo(1, 1);
            break;
        case 13:
            setTextBackground(0);
            cursorX = 1;
            break;
        default:
            writeCell(byte);
            cursorX = wrap16(cursorX + 1);
            if (cursorX == 81) {
                cursorX = 1;
                cursorY = wrap16(cursorY + 1);
            }
            break;
    }
    if (static_cast<std::uint16_t>(cursorY) > highestRow) highestRow = static_cast<std::uint16_t>(cursorY);
}

std::int16_t AnsiTerminal::takeParameter() {
    // Reading the whole string either succeeds (the parameter was the last one) or stops at
    // position p; the number is then the reading of the p - 1 digits before the stop, and those
    // digits with the character at p are removed.
    std::uint32_t number;
    Reading whole = readDecimal(parameters.data(), parameters.size());
    if (whole.ok) {
        number = whole.value;
        parameters.clear();
    } else {
        // The head holds only digits that the whole reading accepted, so reading it gives the
        // value the whole reading had reached when it stopped.
        const bool headOk = whole.stop > 1 && whole.value < (1u << 31);
        number = headOk ? whole.value : 0;
        parameters.dropFront(whole.stop);
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(number));
}

void AnsiTerminal::endSequence() {
    escapeState = EscapeState::Normal;
    parameters.clear();
}

void AnsiTerminal::reverseColors() {
    lowVideo();
    std::uint8_t a = currentAttribute;
    currentAttribute = static_cast<TextAttribute>((a & 0x80) + (a & 0x07) * 16 + ((a >> 4) & 0x07));
}

void AnsiTerminal::selectGraphicRendition() {
    // SGR colour numbers are in ANSI order (red = 1); the attribute's are in PC order (blue = 1).
    static constexpr std::uint8_t kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (parameters.empty()) parameters = "0";
    while (!parameters.empty()) {
        std::int16_t value = takeParameter();
        if (value == 0) {
            lowVideo();
            setTextColor(7);
            setTextBackground(0);
        } else if (value == 1) {
            highVideo();
        } else if (value == 5) {
            currentAttribute = static_cast<TextAttribute>(currentAttribute | 0x80);
        } else if (value == 7) {
            reverseColors();
        } else if (value >= 30 && value <= 37) {
            currentAttribute = static_cast<TextAttribute>((currentAttribute & 0xF8) + kPcColor[value - 30]);
        } else if (value >= 40 && value <= 47) {
            setTextBackground(kPcColor[value - 40]);
        }
    }
}

void AnsiTerminal::sequenceByte(std::uint8_t byte) {
    if ((byte >= '0' && byte <= '9') || byte == ';') {
        parameters.push(static_cast<char>(byte));  // dropped once 255 are held
        return;
    }
    switch (byte) {
        case 'H':
        case 'f': {
            std::int16_t row = takeParameter();
            std::int16_t column = takeParameter();
            if (row == 0) row = 1;
            if (column == 0) column = 1;
            if (row > 25) row = 25;
            if (column > 80) column = 80;
            moveTo(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
            break;
        }
        case 'A': {
            std::int16_t n = takeParameter();
            if (n == 0) n = 1;
            std::int16_t row = wrap16(cursorY - n);
            if (row < 1) row = 1;
            moveTo(static_cast<std::uint8_t>(cursorX), static_cast<std::uint8_t>(row));
            break;
        }
        case 'B': {
            std::int16_t n = takeParameter();
            if (n == 0) n = 1;
            std::int16_t row = wrap16(cursorY + n);
            if (row > 25) row = 25;
            moveTo(static_cast<std::uint8_t>(cursorX), static_cast<std::uint8_t>(row));
            break;
        }
        case 'C': {
            std::int16_t n = takeParameter();
            if (n == 0) n = 1;
            std::int16_t column = wrap16(cursorX + n);
            if (column > 80) column = 80;
            moveTo(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(cursorY));
            break;
        }
        case 'D': {
            std::int16_t n = takeParameter();
            if (n == 0) n = 1;
            std::int16_t column = wrap16(cursorX - n);
            if (column < 1) column = 1;
            moveTo(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(cursorY));
            break;
        }
        case 'J':
            clearScreen();
            moveTo(1, 1);
            break;
        case 'K': {
            // The column is a byte: from 81 upwards it runs on through 255 and 0 before it stops.
            std::uint8_t column = static_cast<std::uint8_t>(cursorX);
            do {
                storeCell(page, cursorY, column, ' ');
                ++column;
            } while (column <= 80);
            break;
        }
        case 'm':
            selectGraphicRendition();
            break;
        case 's':
            savedX = static_cast<std::uint8_t>(cursorX);
            savedY = static_cast<std::uint8_t>(cursorY);
            break;
        case 'u':
            moveTo(savedX, savedY);
            break;
        case '?':
            return;  // skipped; the sequence goes on
        default:
            break;   // outside the grammar: the sequence ends and the byte is lost
    }
    endSequence();
}

void AnsiTerminal::feedByte(std::uint8_t byte) {
    switch (escapeState) {
        case EscapeState::Normal:
            if (byte == kEscape) escapeState = EscapeState::AfterEscape;
            else if (byte == 9) tabStep();
            else outputByte(byte);
            break;
        case EscapeState::AfterEscape:
            if (byte == '[') {
                escapeState = EscapeState::InSequence;
                parameters.clear();
            } else {
                escapeState = EscapeState::Normal;
            }
            break;
        case EscapeState::InSequence:
            sequenceByte(byte);
            break;
    }
}

void AnsiTerminal::feedText(const BoundedString<255>& text) {
    feedBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void AnsiTerminal::feedBytes(const std::uint8_t* bytes, std::size_t length) {
    feedBytesUntilRow(bytes, length, 0x10000);
}

std::size_t AnsiTerminal::feedBytesUntilRow(const std::uint8_t* bytes, std::size_t length, std::uint32_t rowLimit) {
    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t b = bytes[i];
        if (escapeState == EscapeState::Normal && kPlainCharacter[b]) {
            // A run of plain characters: the output step of each, with the cursor in registers.
            // The cell offset of (row, column + 1) is that of (row, column) plus 2, and column 81
            // of a row has the offset of column 1 of the next, so the offset simply runs on.
            TextPage& target = page ? *page : textPage;
            const TextAttribute attribute = currentAttribute;
            std::int16_t x = cursorX, y = cursorY;
            std::uint16_t highest = highestRow;
            std::uint16_t offset = cellOffset(y, x);
            bool limitReached = false;
            do {
                target[offset] = bytes[i];
                target[static_cast<std::uint16_t>(offset + 1)] = attribute;
                offset = static_cast<std::uint16_t>(offset + 2);
                x = wrap16(x + 1);
                if (x == 81) {
                    x = 1;
                    y = wrap16(y + 1);
                }
                if (static_cast<std::uint16_t>(y) > highest) {
                    highest = static_cast<std::uint16_t>(y);
                    limitReached = highest >= rowLimit;
                }
            } while (++i < length && !limitReached && kPlainCharacter[bytes[i]]);
            cursorX = x;
            cursorY = y;
            highestRow = highest;
            if (limitReached) return i;
            continue;
        }
        if (escapeState == EscapeState::InSequence && ((b >= '0' && b <= '9') || b == ';')) {
            parameters.push(static_cast<char>(b));  // as sequenceByte: dropped once 255 are held
            ++i;
            continue;
        }
        feedByte(b);
        ++i;
        if (highestRow >= rowLimit) return i;
    }
    return i;
}

}  // namespace ansilink
