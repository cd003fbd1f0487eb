// The ANSI interpreter. Bytes arrive one at a time through feedByte and drive a three-state machine
// (normal text, just after ESC, inside ESC[ ... final); characters are stored straight into the
// text page under the interpreter's own cursor with the console's current attribute.
//
// All cursor arithmetic is 16-bit signed and every cursor command goes through moveTo, whose
// arguments are 8-bit: a value that overflows keeps only its low bits, exactly as the original
// program's integer types did. Cell offsets are 16-bit, so every write lands inside the page.
//
// feedBytes takes two short cuts that give exactly what feedByte would, byte for byte: a run of
// plain characters is stored a row segment at a time, and a complete, short, well-formed sequence
// that starts in the normal state is parsed in one step and its command run from a list of the
// parsed values. Everything else (a sequence cut by the end of the bytes, '?', long or huge
// parameters, unknown finals, controls) goes through feedByte.
#include "ansi/ansi_terminal.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

using T = AnsiTerminal;

constexpr std::uint8_t kEscape = 27;

inline std::int16_t wrap16(int value) { return static_cast<std::int16_t>(value); }

// Bytes that the normal state writes as characters: all but BEL, BS, TAB, LF, VT, FF, CR and ESC.
// The final letters of the command table.
struct ByteTables {
    bool plain[256];
    bool final[256];
    constexpr ByteTables() : plain(), final() {
        for (int b = 0; b < 256; ++b) plain[b] = !(b >= 7 && b <= 13) && b != 27;
        for (const char c : "HfABCDJKmsu")
            if (c) final[static_cast<unsigned char>(c)] = true;
    }
};
constexpr ByteTables kTables;
constexpr const bool* kPlainCharacter = kTables.plain;
constexpr const bool* kCommandFinal = kTables.final;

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

// Takes the first parameter off `parameters`: the whole string when it reads as one number, else
// the digits before the position where the reading stopped (0 when they do not read), which are
// removed with the character at that position. The low 16 bits are the value, taken as signed.
std::int16_t takeParameterFromString() {
    BoundedString<255>& parameters = T::parameters;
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

// Where a command takes its parameters from: the collected string (the general path), or the
// values of a sequence parsed in one step. Both answer alike: `take` gives the next value (0 once
// none is left), `empty` tells whether a value is left, `setZero` makes the list "0".
struct StringParameters {
    bool empty() const { return T::parameters.empty(); }
    std::int16_t take() { return takeParameterFromString(); }
    void setZero() { T::parameters = "0"; }
};

// A parameter text of digits and ';' (at most kMaxListed fields), each field read below 2^28. Taking
// the parameters one by one from such a text gives the fields in order (an empty one as 0), then
// 0; the text is empty once every field is taken, except that a last field behind a trailing ';'
// is never taken ("5;" holds one value, ";" one value 0).
constexpr int kMaxListed = 80;
struct ListedParameters {
    std::int16_t values[kMaxListed];
    int count = 0;  // the fields that `empty` counts
    int next = 0;
    bool empty() const { return next >= count; }
    std::int16_t take() {
        const std::int16_t v = next < count ? values[next] : 0;
        ++next;
        return v;
    }
    void setZero() {
        values[0] = 0;
        count = 1;
        next = 0;
    }
};

// One cell write: the character and the current attribute, two byte stores at a 16-bit offset.
inline void storeCell(int row, int column, std::uint8_t character) {
    // Unbound only when a caller skipped bindPage; the console's page is the only one there is.
    TextPage& target = T::page ? *T::page : textPage;
    std::uint16_t offset = cellOffset(row, column);
    target[offset] = character;
    target[static_cast<std::uint16_t>(offset + 1)] = currentAttribute;
}

// Value 7: bright off, then foreground and background trade places; blink stays.
void reverseAttribute() {
    lowVideo();
    std::uint8_t a = currentAttribute;
    currentAttribute = static_cast<TextAttribute>((a & 0x80) + (a & 0x07) * 16 + ((a >> 4) & 0x07));
}

void applyRendition(std::int16_t value) {
    // SGR colour numbers are in ANSI order (red = 1); the attribute's are in PC order (blue = 1).
    static constexpr std::uint8_t kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (value == 0) {
        lowVideo();
        setTextColor(7);
        setTextBackground(0);
    } else if (value == 1) {
        highVideo();
    } else if (value == 5) {
        currentAttribute = static_cast<TextAttribute>(currentAttribute | 0x80);
    } else if (value == 7) {
        reverseAttribute();
    } else if (value >= 30 && value <= 37) {
        currentAttribute = static_cast<TextAttribute>((currentAttribute & 0xF8) + kPcColor[value - 30]);
    } else if (value >= 40 && value <= 47) {
        setTextBackground(kPcColor[value - 40]);
    }
}

// The same effects on an attribute as one table: for values 0-47 the attribute becomes
// (attribute AND keep) OR set, which is what the console calls above do (0: lowVideo, then
// setTextColor(7) and setTextBackground(0), which leave 0x07; 1: highVideo; 5: the blink bit;
// 30-37 the foreground bits; 40-47 setTextBackground), except value 7, reverse. Other values
// change nothing.
struct RenditionTable {
    std::uint8_t keep[48];
    std::uint8_t set[48];
    constexpr RenditionTable() : keep(), set() {
        constexpr std::uint8_t kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int v = 0; v < 48; ++v) {
            keep[v] = 0xFF;
            set[v] = 0;
        }
        keep[0] = 0x00;
        set[0] = 0x07;
        set[1] = 0x08;
        set[5] = 0x80;
        for (int c = 0; c < 8; ++c) {
            keep[30 + c] = 0xF8;
            set[30 + c] = kPcColor[c];
            keep[40 + c] = 0x8F;
            set[40 + c] = static_cast<std::uint8_t>(kPcColor[c] << 4);
        }
    }
};
constexpr RenditionTable kRendition;

std::uint8_t renditionOf(std::uint8_t attribute, std::int16_t value) {
    if (value == 7) {
        const std::uint8_t a = attribute & ~0x08;  // reverse: bright off, then the swap
        return static_cast<std::uint8_t>((a & 0x80) + (a & 0x07) * 16 + ((a >> 4) & 0x07));
    }
    if (static_cast<std::uint16_t>(value) >= 48) return attribute;
    return static_cast<std::uint8_t>((attribute & kRendition.keep[value]) | kRendition.set[value]);
}

template <class Parameters>
void selectRenditionFrom(Parameters& list) {
    if (list.empty()) list.setZero();
    while (!list.empty()) applyRendition(list.take());
}

// The command of a final letter of the table, with its parameters; the caller ends the sequence.
template <class Parameters>
void runCommand(std::uint8_t final, Parameters& list) {
    switch (final) {
        case 'H':
        case 'f': {
            std::int16_t row = list.take();
            std::int16_t column = list.take();
            if (row == 0) row = 1;
            if (column == 0) column = 1;
            if (row > 25) row = 25;
            if (column > 80) column = 80;
            T::moveTo(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
            break;
        }
        case 'A': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            std::int16_t row = wrap16(T::cursorY - n);
            if (row < 1) row = 1;
            T::moveTo(static_cast<std::uint8_t>(T::cursorX), static_cast<std::uint8_t>(row));
            break;
        }
        case 'B': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            std::int16_t row = wrap16(T::cursorY + n);
            if (row > 25) row = 25;
            T::moveTo(static_cast<std::uint8_t>(T::cursorX), static_cast<std::uint8_t>(row));
            break;
        }
        case 'C': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            std::int16_t column = wrap16(T::cursorX + n);
            if (column > 80) column = 80;
            T::moveTo(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(T::cursorY));
            break;
        }
        case 'D': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            std::int16_t column = wrap16(T::cursorX - n);
            if (column < 1) column = 1;
            T::moveTo(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(T::cursorY));
            break;
        }
        case 'J':
            clearScreen();
            T::moveTo(1, 1);
            break;
        case 'K': {
            // The column is a byte: from 81 upwards it runs on through 255 and 0 before it stops.
            std::uint8_t column = static_cast<std::uint8_t>(T::cursorX);
            do {
                storeCell(T::cursorY, column, ' ');
                ++column;
            } while (column <= 80);
            break;
        }
        case 'm':
            selectRenditionFrom(list);
            break;
        case 's':
            T::savedX = static_cast<std::uint8_t>(T::cursorX);
            T::savedY = static_cast<std::uint8_t>(T::cursorY);
            break;
        case 'u':
            T::moveTo(T::savedX, T::savedY);
            break;
        default:
            break;
    }
}

#if defined(__SSE2__)
// Bit k set for each of the 16 bytes that is a digit or ';'.
inline std::uint32_t parameterMask(__m128i v) {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(digit, _mm_cmpeq_epi8(v, _mm_set1_epi8(';')))));
}

// Bit k set for each of the 16 bytes that is not a plain character (7-13 or ESC).
inline std::uint32_t controlMask(__m128i v) {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(7));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(6)), d);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8(27)))));
}
#endif

// A parameter text this short is never cut by the 255-character limit.
constexpr std::size_t kLongestText = 64;

// The offset of the first byte from offset 2 on that is neither a digit nor ';', when it lies
// within the bytes and within kLongestText parameter characters; else 0.
inline std::size_t sequenceEnd(const std::uint8_t* bytes, std::size_t length) {
#if defined(__SSE2__)
    if (length >= 16) {
        const std::uint32_t others = ~parameterMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))) & 0xFFFCu;
        if (others) return static_cast<std::size_t>(__builtin_ctz(others));
    }
#endif
    const std::size_t end = length < 2 + kLongestText + 1 ? length : 2 + kLongestText + 1;
    for (std::size_t k = 2; k < end; ++k)
        if ((bytes[k] < '0' || bytes[k] > '9') && bytes[k] != ';') return k;
    return 0;
}

// A sequence at bytes[0] (an ESC met in the normal state) run in one step: ESC, '[', at most
// kLongestText digits and ';', every field read below 2^28, and a final letter of the table, all
// within `length`. Returns the bytes it took, or 0 (nothing done) for anything else, which the
// caller then feeds byte by byte. The state stays Normal and `parameters` empty (as they always
// are in the normal state), just as at the end of the sequence fed bytewise.
std::size_t runWholeSequence(const std::uint8_t* bytes, std::size_t length) {
    if (length < 3 || bytes[1] != '[') return 0;
    const std::size_t end = sequenceEnd(bytes, length);
    if (end == 0 || !kCommandFinal[bytes[end]]) return 0;
    // The fields, without a branch per character: at a digit the field so far is stored in its
    // place, at a ';' the finished field, and the next one begins.
    ListedParameters list;
    int fields = 0;
    std::uint32_t value = 0, seen = 0;
    for (std::size_t k = 2; k < end; ++k) {
        const std::uint32_t c = bytes[k];
        const bool separator = c == ';';
        const std::uint32_t next = value * 10 + (c - '0');
        seen |= separator ? 0 : next;
        list.values[fields] = static_cast<std::int16_t>(static_cast<std::uint16_t>(separator ? value : next));
        fields += separator;
        value = separator ? 0 : next;
    }
    if (seen >= (1u << 28)) return 0;  // the reading limit: left to the general path
    list.values[fields++] = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    // A trailing ';' leaves an empty last field that is never taken; no text at all is empty.
    list.count = end == 2 ? 0 : fields - (bytes[end - 1] == ';' ? 1 : 0);
    if (bytes[end] == 'm') {
        // Select graphic rendition: no text is "0"; the values apply left to right.
        if (list.count == 0) list.setZero();
        std::uint8_t attribute = currentAttribute;
        for (int k = 0; k < list.count; ++k) attribute = renditionOf(attribute, list.values[k]);
        currentAttribute = attribute;
    } else {
        runCommand(bytes[end], list);
    }
    return end + 1;
}

// Stores up to `most` cells from a run of plain characters at `cells` (character, attribute
// pairs), stopping before the first byte that is not plain; `available` bytes may be read. Returns
// how many it stored (at least 1: the first byte is plain). `cells` has room for `most` cells.
inline std::size_t storeRun(const std::uint8_t* bytes, std::size_t most, std::size_t available, std::uint8_t* cells,
                            const std::uint8_t* pageEnd, std::uint8_t attribute) {
    std::size_t n = 0;
#if defined(__SSE2__)
    // 32 bytes of 0xFF then 32 of 0: from offset 32 - 2k, the mask of the first k cells.
    static constexpr std::uint8_t kCellMask[64] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Spread from a register (a byte spilled and reloaded as a vector would stall the load).
    const __m128i attributes = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(attribute * 0x01010101u)), 0);
    for (;;) {
        __m128i v;
        if (available - n >= 16) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + n));
        } else {
            std::uint8_t tail[16] = {};
            std::memcpy(tail, bytes + n, available - n);
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
        }
        std::uint32_t stops = controlMask(v);
        if (most - n < 16) stops |= ~0u << (most - n);
        const std::size_t k = stops ? static_cast<std::size_t>(__builtin_ctz(stops)) : 16;
        std::uint8_t* at = cells + 2 * n;
        const __m128i low = _mm_unpacklo_epi8(v, attributes), high = _mm_unpackhi_epi8(v, attributes);
        if (k == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), high);
            n += 16;
            if (n == most) return n;
            continue;
        }
        if (at + 32 > pageEnd) break;  // too near the page's end for a whole block: one by one
        // The first k cells take the new pairs, the rest get back what they hold (read-modify-
        // write of two blocks; this measured faster than storing the k cells exactly).
        const __m128i maskLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCellMask + 32 - 2 * k));
        const __m128i maskHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCellMask + 48 - 2 * k));
        const __m128i oldLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i oldHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                         _mm_or_si128(_mm_and_si128(maskLow, low), _mm_andnot_si128(maskLow, oldLow)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16),
                         _mm_or_si128(_mm_and_si128(maskHigh, high), _mm_andnot_si128(maskHigh, oldHigh)));
        return n + k;
    }
#else
    (void)available;
    (void)pageEnd;
#endif
    while (n < most && kPlainCharacter[bytes[n]]) {
        cells[2 * n] = bytes[n];
        cells[2 * n + 1] = attribute;
        ++n;
    }
    return n;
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

void AnsiTerminal::writeCell(std::uint8_t character) { storeCell(cursorY, cursorX, character); }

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

std::int16_t AnsiTerminal::takeParameter() { return takeParameterFromString(); }

void AnsiTerminal::endSequence() {
    escapeState = EscapeState::Normal;
    parameters.clear();
}

void AnsiTerminal::reverseColors() { reverseAttribute(); }

void AnsiTerminal::selectGraphicRendition() {
    StringParameters list;
    selectRenditionFrom(list);
}

void AnsiTerminal::sequenceByte(std::uint8_t byte) {
    if ((byte >= '0' && byte <= '9') || byte == ';') {
        parameters.push(static_cast<char>(byte));  // dropped once 255 are held
        return;
    }
    if (byte == '?') return;  // skipped; the sequence goes on
    if (kCommandFinal[byte]) {
        StringParameters list;
        runCommand(byte, list);
    }
    // Otherwise the byte is outside the grammar: the sequence ends and the byte is lost.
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
        if (escapeState == EscapeState::Normal) {
            if (kPlainCharacter[b]) {
                // A run of plain characters: the output step of each, a row segment at a time.
                // Within columns 1-80 of a row the cells lie side by side, the column can reach
                // 81 (and wrap to the next row) only at the segment's last character, and the row
                // the output steps end on is the segment's row, then the next one after a wrap.
                TextPage& target = page ? *page : textPage;
                const TextAttribute attribute = currentAttribute;
                std::int16_t x = cursorX, y = cursorY;
                std::uint16_t highest = highestRow;
                do {
                    std::size_t room = (x >= 1 && x <= 80) ? static_cast<std::size_t>(81 - x) : 1;
                    const std::uint16_t offset = cellOffset(y, x);
                    if (offset + 2 * room > kTextPageBytes) room = 1;  // the segment wraps the page
                    // The first step alone when it is the one that reaches the row limit.
                    if ((static_cast<std::uint16_t>(y) > highest ? static_cast<std::uint16_t>(y) : highest) >= rowLimit) room = 1;
                    const std::size_t most = length - i < room ? length - i : room;
                    const std::size_t n = storeRun(bytes + i, most, length - i, target.bytes + offset,
                                                   target.bytes + kTextPageBytes, attribute);
                    i += n;
                    const bool wraps = wrap16(x + static_cast<int>(n)) == 81;
                    if (!wraps || n > 1) {
                        if (static_cast<std::uint16_t>(y) > highest) highest = static_cast<std::uint16_t>(y);
                    }
                    x = wrap16(x + static_cast<int>(n));
                    if (wraps) {
                        x = 1;
                        y = wrap16(y + 1);
                        if (static_cast<std::uint16_t>(y) > highest) highest = static_cast<std::uint16_t>(y);
                    }
                    if (highest >= rowLimit) {
                        cursorX = x;
                        cursorY = y;
                        highestRow = highest;
                        return i;
                    }
                } while (i < length && kPlainCharacter[bytes[i]]);
                cursorX = x;
                cursorY = y;
                highestRow = highest;
                continue;
            }
            if (b == kEscape) {
                // Sequences write no cell and leave highestRow alone: no limit to test.
                if (const std::size_t taken = runWholeSequence(bytes + i, length - i)) {
                    i += taken;
                    continue;
                }
            }
        } else if (escapeState == EscapeState::InSequence && ((b >= '0' && b <= '9') || b == ';')) {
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
