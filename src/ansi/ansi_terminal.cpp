// The ANSI interpreter. Bytes arrive one at a time through feedByte and drive a three-state machine
// (normal text, just after ESC, inside ESC[ ... final); characters are stored straight into the
// text page under the interpreter's own cursor with the console's current attribute.
//
// All cursor arithmetic is 16-bit signed and every cursor command places the cursor as moveTo
// does, from 8-bit arguments: a value that overflows keeps only its low bits, exactly as the original
// program's integer types did. Cell offsets are 16-bit, so every write lands inside the page.
//
// feedBytes takes short cuts that give exactly what feedByte would, byte for byte, while it holds
// the cursor, highestRow and the attribute in registers: a run of plain characters is stored a row
// segment at a time (16 cells a step), and a complete, short sequence that starts in the normal
// state is read in one pass, select graphic rendition folded into the attribute field by field as
// the reading goes and the cursor commands run on the first two values. Everything else (a
// sequence cut by the end of the bytes, '?', long or huge parameters, J and K, controls) goes
// through feedByte or the record itself.
#include "ansi/ansi_terminal.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/palette.h"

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
// first values of a sequence read in one step (FirstParameters, for the cursor commands). `take`
// gives the next value (0 once none is left); for select graphic rendition the string also tells
// whether a value is left (`empty`) and can be made "0" (`setZero`).
struct StringParameters {
    bool empty() const { return T::parameters.empty(); }
    std::int16_t take() { return takeParameterFromString(); }
    void setZero() { T::parameters = "0"; }
};

// The two pages the interpreter can write, as policies of the code below: the cursor record it
// uses, how a row moves and is placed, and where a cell lies.
//
// ViewerPage is the text page of the PC: the record AnsiTerminal, 16-bit rows, every placement
// through moveTo's byte arguments and 16-bit cell offsets that wrap inside the 64 KiB page.
struct ViewerPage {
    using Row = std::int16_t;
    using Highest = std::uint16_t;
    using SavedRow = std::uint8_t;
    using Offset = std::uint16_t;
    using Limit = std::uint32_t;  // above every Highest: 0x10000 is no limit
    static constexpr bool kTall = false;
    static std::int16_t& cursorX() { return T::cursorX; }
    static Row& cursorY() { return T::cursorY; }
    static Highest& highestRow() { return T::highestRow; }
    static std::uint8_t& savedX() { return T::savedX; }
    static SavedRow& savedY() { return T::savedY; }
    static Row advance(Row y, int n) { return wrap16(y + n); }
    static Row placed(int row) { return static_cast<std::uint8_t>(row); }
    static Offset offset(int row, int column) { return cellOffset(row, column); }
    // Unbound only when a caller skipped bindPage; the console's page is the only one there is.
    static std::uint8_t* base() { return (T::page ? *T::page : textPage).bytes; }
    // Whether a block of 16 cells from offset lies in the page.
    static bool blockFits(std::uint8_t*&, Offset offset) { return offset <= kTextPageBytes - 32; }
    // The cells for a row segment of `room` cells (one when the segment wraps the page).
    static std::uint8_t* segment(std::uint8_t* cells, Offset offset, std::size_t& room, std::uint8_t*& pageEnd) {
        if (offset + 2 * room > kTextPageBytes) room = 1;
        pageEnd = cells + kTextPageBytes;
        return cells + offset;
    }
    // One cell write: the character and the current attribute, two byte stores at a 16-bit offset.
    static void store(int row, int column, std::uint8_t character) {
        std::uint8_t* cells = base();
        const std::uint16_t at = cellOffset(row, column);
        cells[at] = character;
        cells[static_cast<std::uint16_t>(at + 1)] = currentAttribute;
    }
    static void clear() { clearScreen(); }
    static void moveTo(std::uint8_t column, int row) { T::moveTo(column, static_cast<std::uint8_t>(row)); }
};

// TallPage is the host's buffer that grows as needed: rows kept whole in 32 bits, placed as
// they are, and linear offsets that never wrap; a cell that would lie before the first row or
// past the last row the page can hold is not written.
struct TallPolicy {
    using Row = std::int32_t;
    using Highest = std::uint32_t;
    using SavedRow = std::int32_t;
    using Offset = std::int64_t;
    using Limit = std::uint64_t;  // above every Highest: 2^32 is no limit
    static constexpr bool kTall = true;
    static std::int16_t& cursorX() { return TallPage::cursorX; }
    static Row& cursorY() { return TallPage::cursorY; }
    static Highest& highestRow() { return TallPage::highestRow; }
    static std::uint8_t& savedX() { return TallPage::savedX; }
    static SavedRow& savedY() { return TallPage::savedY; }
    static Row advance(Row y, int n) { return static_cast<Row>(static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(n)); }
    static Row placed(int row) { return row; }
    static Offset offset(Row row, int column) { return (Offset(row) - 1) * 160 + (Offset(column) - 1) * 2; }
    static std::uint8_t* base() { return TallPage::cells; }
    // Makes the page hold at least `bytes` (at most kMaxBytes); returns the cells, perhaps moved.
    static std::uint8_t* reach(std::size_t bytes) {
        if (bytes > TallPage::capacity) TallPage::cells = TallPage::grow(bytes, TallPage::capacity);
        return TallPage::cells;
    }
    static bool blockFits(std::uint8_t*& cells, Offset offset) {
        if (offset < 0 || offset + 32 > static_cast<Offset>(TallPage::kMaxBytes)) return false;
        cells = reach(static_cast<std::size_t>(offset) + 32);
        return true;
    }
    // nullptr when the segment lies outside the page (room is then one cell, not written).
    static std::uint8_t* segment(std::uint8_t*& cells, Offset offset, std::size_t& room, std::uint8_t*& pageEnd) {
        if (offset < 0 || offset + static_cast<Offset>(2 * room) > static_cast<Offset>(TallPage::kMaxBytes)) {
            room = 1;
            return nullptr;
        }
        cells = reach(static_cast<std::size_t>(offset) + 2 * room);
        pageEnd = cells + TallPage::capacity;
        return cells + offset;
    }
    static void store(Row row, int column, std::uint8_t character) {
        const Offset at = offset(row, column);
        if (at < 0 || at + 2 > static_cast<Offset>(TallPage::kMaxBytes)) return;
        std::uint8_t* cells = reach(static_cast<std::size_t>(at) + 2);
        cells[at] = character;
        cells[at + 1] = currentAttribute;
    }
    // The console's clear, on this page: the first 25 rows become spaces in the current attribute.
    static void clear() {
        std::uint8_t* cells = reach(25 * 160);
        for (int i = 0; i < 25 * 80; ++i) {
            cells[2 * i] = ' ';
            cells[2 * i + 1] = currentAttribute;
        }
    }
    static void moveTo(std::uint8_t column, int row) { TallPage::moveTo(column, row); }
};

template <class P>
inline void storeCell(typename P::Row row, int column, std::uint8_t character) {
    P::store(row, column, character);
}

// Select graphic rendition, value by value, as one table: for values 0-47 the attribute becomes
// (attribute AND keep) OR set, which is what the console calls of each value do (0: lowVideo, then
// setTextColor(7) and setTextBackground(0), which leave 0x07; 1: highVideo; 5: the blink bit;
// 30-37 the foreground bits; 40-47 setTextBackground), except value 7, reverse. Other values
// change nothing, as entry 48 does. Both paths, the collected string and the sequence read in one
// step, apply their values through renditionOf.
struct RenditionTable {
    std::uint8_t keep[49];
    std::uint8_t set[49];
    constexpr RenditionTable() : keep(), set() {
        constexpr const auto& kPcColor = palette::kAnsiToPc;
        for (int v = 0; v < 49; ++v) {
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

// One rendition value (its low 16 bits, as a parameter is taken) applied to an attribute. Value 7
// turns bright off, then foreground and background trade places; blink stays.
inline std::uint8_t renditionOf(std::uint8_t attribute, std::uint32_t value) {
    const std::uint32_t v = value & 0xFFFF;
    if (v == 7) [[unlikely]] {
        const std::uint8_t a = attribute & ~0x08;  // reverse: bright off, then the swap
        return static_cast<std::uint8_t>((a & 0x80) + (a & 0x07) * 16 + ((a >> 4) & 0x07));
    }
    const std::uint32_t entry = v < 48 ? v : 48;
    return static_cast<std::uint8_t>((attribute & kRendition.keep[entry]) | kRendition.set[entry]);
}

template <class Parameters>
void selectRenditionFrom(Parameters& list) {
    if (list.empty()) list.setZero();
    while (!list.empty()) currentAttribute = renditionOf(currentAttribute, static_cast<std::uint16_t>(list.take()));
}

// Places a cursor held in x and y: the column is a byte, and so is the row on the viewer's page.
// The records' moveTo is this on their own fields.
template <class P>
inline void place(std::int16_t& x, typename P::Row& y, std::uint8_t column, int row) {
    x = column;
    y = P::placed(row);
}

// The cursor commands of the table (H, f, A, B, C, D, s, u) on a cursor held in x and y: the
// record's own fields on the general path, copies in registers in feedBytes' short cut. Returns
// false, having done nothing, for any other final.
template <class P, class Parameters>
inline bool cursorCommand(std::uint8_t final, Parameters& list, std::int16_t& x, typename P::Row& y) {
    switch (final) {
        case 'H':
        case 'f': {
            std::int16_t row = list.take();
            std::int16_t column = list.take();
            if (row == 0) row = 1;
            if (column == 0) column = 1;
            if (row > 25) row = 25;
            if (column > 80) column = 80;
            place<P>(x, y, static_cast<std::uint8_t>(column), row);
            return true;
        }
        case 'A': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            typename P::Row row = P::advance(y, -n);
            if (row < 1) row = 1;
            place<P>(x, y, static_cast<std::uint8_t>(x), row);
            return true;
        }
        case 'B': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            typename P::Row row = P::advance(y, n);
            if (row > 25) row = 25;
            place<P>(x, y, static_cast<std::uint8_t>(x), row);
            return true;
        }
        case 'C': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            std::int16_t column = wrap16(x + n);
            if (column > 80) column = 80;
            place<P>(x, y, static_cast<std::uint8_t>(column), y);
            return true;
        }
        case 'D': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            std::int16_t column = wrap16(x - n);
            if (column < 1) column = 1;
            place<P>(x, y, static_cast<std::uint8_t>(column), y);
            return true;
        }
        case 's':
            P::savedX() = static_cast<std::uint8_t>(x);
            P::savedY() = static_cast<typename P::SavedRow>(y);
            return true;
        case 'u':
            place<P>(x, y, P::savedX(), P::savedY());
            return true;
        default:
            return false;
    }
}

// The commands of the table that work on the page (J, K), with the record's cursor and the
// current attribute. Returns false, having done nothing, for any other final.
template <class P>
bool screenCommand(std::uint8_t final) {
    switch (final) {
        case 'J':
            P::clear();
            P::moveTo(1, 1);
            return true;
        case 'K': {
            // The column is a byte: from 81 upwards it runs on through 255 and 0 before it stops.
            std::uint8_t column = static_cast<std::uint8_t>(P::cursorX());
            do {
                storeCell<P>(P::cursorY(), column, ' ');
                ++column;
            } while (column <= 80);
            return true;
        }
        default:
            return false;
    }
}

// The command of a final letter of the table, with its parameters; the caller ends the sequence.
template <class P, class Parameters>
void runCommand(std::uint8_t final, Parameters& list) {
    if (cursorCommand<P>(final, list, P::cursorX(), P::cursorY())) return;
    if (screenCommand<P>(final)) return;
    if (final == 'm') selectRenditionFrom(list);
}

#if defined(__SSE2__)
// Bit k set for each of the 16 bytes that is not a plain character (7-13 or ESC).
inline std::uint32_t controlMask(__m128i v) {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(7));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(6)), d);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8(27)))));
}
#endif

// A parameter text this short is never cut by the 255-character limit.
constexpr std::size_t kLongestText = 64;

// The first values of a sequence read in one step, as the cursor commands take them (a value past
// the fields is 0, as is an empty field); the third slot takes the fields after the second.
struct FirstParameters {
    std::int16_t values[3] = {0, 0, 0};
    int next = 0;
    std::int16_t take() {
        const std::int16_t v = next < 2 ? values[next] : 0;
        ++next;
        return v;
    }
};

// Reads a sequence at bytes[0] (an ESC met in the normal state) in one pass: ESC, '[', at most
// kLongestText digits and ';', and a final byte other than '?', all within `length`. Returns the
// bytes it took, or 0 (nothing changed) for anything else, which the caller then feeds byte by
// byte. A final of the table also needs every field read below 2^28 (the reading limit is left to
// the general path); any other final is a byte outside the grammar, which ends the sequence and is
// lost, whatever the parameters were. For 'm' the values are applied to `attribute` field by field
// as they finish: no text is "0", and an empty last field behind a ';' is never taken ("5;" holds
// one value, ";" one value 0). For the other finals `first` gets the first two values.
// The state stays Normal and `parameters` empty, as at the end of the sequence fed bytewise.
__attribute__((always_inline)) inline std::size_t readWholeSequence(const std::uint8_t* bytes, std::size_t length,
                                                                    std::uint8_t& attribute, FirstParameters& first,
                                                                    std::uint8_t& final) {
    if (length < 3 || bytes[1] != '[') return 0;
    const std::size_t limit = length < 2 + kLongestText + 1 ? length : 2 + kLongestText + 1;
    std::uint32_t value = 0, seen = 0;
    std::uint8_t folded = attribute;
    int field = 0;
    std::size_t k = 2;
    std::uint32_t c;
    for (;; ++k) {
        if (k == limit) return 0;
        c = bytes[k];
        const std::uint32_t digit = c - '0';
        if (digit <= 9) {
            value = value * 10 + digit;
            seen |= value;
            continue;
        }
        if (c != ';') break;
        folded = renditionOf(folded, value);
        first.values[field] = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
        field = field < 2 ? field + 1 : 2;
        value = 0;
    }
    final = static_cast<std::uint8_t>(c);
    if (c == 'm') {
        if (seen >= (1u << 28)) return 0;
        if (bytes[k - 1] != ';') folded = renditionOf(folded, value);
        attribute = folded;
    } else if (kCommandFinal[c]) {
        if (seen >= (1u << 28)) return 0;
        first.values[field] = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    } else if (c == '?') {
        return 0;
    }
    return k + 1;
}

#if defined(__SSE2__)
// 32 bytes of 0xFF then 32 of 0: from offset 32 - 2k, the mask of the first k cells.
alignas(64) constexpr std::uint8_t kCellMask[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The attribute in every byte, spread from a register (a byte spilled and reloaded as a vector
// would stall the load).
inline __m128i spread(std::uint8_t attribute) {
    return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(attribute * 0x01010101u)), 0);
}

// The first k cells (k < 16) of `at` take the pairs of `low` and `high`; the rest get back what
// they hold (read-modify-write of two blocks; this measured faster than storing the k cells
// exactly). The 32 bytes from `at` lie in the page.
inline void storeFirstCells(std::uint8_t* at, __m128i low, __m128i high, std::size_t k) {
    const __m128i maskLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCellMask + 32 - 2 * k));
    const __m128i maskHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCellMask + 48 - 2 * k));
    const __m128i oldLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i oldHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_or_si128(_mm_and_si128(maskLow, low), _mm_andnot_si128(maskLow, oldLow)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16),
                     _mm_or_si128(_mm_and_si128(maskHigh, high), _mm_andnot_si128(maskHigh, oldHigh)));
}

// Stores the cells of a run of plain characters at `bytes` (the first one plain, 16 bytes
// readable) into `at`, at most 16 and at most `room`, stopping before the first byte that is not
// plain; 32 bytes from `at` lie in the page. Returns how many it stored.
inline std::size_t storeBlock(const std::uint8_t* bytes, std::uint32_t room, std::uint8_t* at, std::uint8_t attribute) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i attributes = spread(attribute);
    const std::uint32_t stops = controlMask(v) | (room < 16 ? ~0u << room : 0u) | 0x10000u;
    const std::size_t k = static_cast<std::size_t>(__builtin_ctz(stops));
    const __m128i low = _mm_unpacklo_epi8(v, attributes), high = _mm_unpackhi_epi8(v, attributes);
    if (k == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), high);
    } else {
        storeFirstCells(at, low, high, k);
    }
    return k;
}
#endif

// Stores up to `most` cells from a run of plain characters at `cells` (character, attribute
// pairs), stopping before the first byte that is not plain; `available` bytes may be read. Returns
// how many it stored (at least 1: the first byte is plain). `cells` has room for `most` cells.
inline std::size_t storeRun(const std::uint8_t* bytes, std::size_t most, std::size_t available, std::uint8_t* cells,
                            const std::uint8_t* pageEnd, std::uint8_t attribute) {
    std::size_t n = 0;
#if defined(__SSE2__)
    const __m128i attributes = spread(attribute);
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
        storeFirstCells(at, low, high, k);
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

template <class P>
void backspace() {
    std::int16_t& x = P::cursorX();
    typename P::Row& y = P::cursorY();
    if (x > 1) {
        x = wrap16(x - 1);
    } else if (y > 1) {
        P::moveTo(80, P::advance(y, -1));
    } else {
        return;
    }
    storeCell<P>(P::cursorY(), P::cursorX(), ' ');
}

template <class P>
void tabStep() {
    std::int16_t& x = P::cursorX();
    typename P::Row& y = P::cursorY();
    if (x == 80) {
        x = 1;
        y = P::advance(y, 1);
    } else {
        P::moveTo(static_cast<std::uint8_t>((x / 8 + 1) * 8), y);
    }
}

template <class P>
void outputByte(std::uint8_t byte) {
    std::int16_t& x = P::cursorX();
    typename P::Row& y = P::cursorY();
    switch (byte) {
        case 7:
            sound(2000);
            delay(75);
            noSound();
            break;
        case 8:
            backspace<P>();
            break;
        case 10:
            setTextBackground(0);
            y = P::advance(y, 1);
            break;
        case 11:
            P::moveTo(1, 1);
            break;
        case 12:
            setTextBackground(0);
            P::moveTo(1, 1);
            break;
        case 13:
            setTextBackground(0);
            x = 1;
            break;
        default:
            storeCell<P>(y, x, byte);
            x = wrap16(x + 1);
            if (x == 81) {
                x = 1;
                y = P::advance(y, 1);
            }
            break;
    }
    using Highest = typename P::Highest;
    if (static_cast<Highest>(y) > P::highestRow()) P::highestRow() = static_cast<Highest>(y);
}

template <class P>
void sequenceByte(std::uint8_t byte) {
    if ((byte >= '0' && byte <= '9') || byte == ';') {
        T::parameters.push(static_cast<char>(byte));  // dropped once 255 are held
        return;
    }
    if (byte == '?') return;  // skipped; the sequence goes on
    if (kCommandFinal[byte]) {
        StringParameters list;
        runCommand<P>(byte, list);
    }
    // Otherwise the byte is outside the grammar: the sequence ends and the byte is lost.
    T::escapeState = EscapeState::Normal;
    T::parameters.clear();
}

template <class P>
void feedOne(std::uint8_t byte) {
    switch (T::escapeState) {
        case EscapeState::Normal:
            if (byte == kEscape) T::escapeState = EscapeState::AfterEscape;
            else if (byte == 9) tabStep<P>();
            else outputByte<P>(byte);
            break;
        case EscapeState::AfterEscape:
            if (byte == '[') {
                T::escapeState = EscapeState::InSequence;
                T::parameters.clear();
            } else {
                T::escapeState = EscapeState::Normal;
            }
            break;
        case EscapeState::InSequence:
            sequenceByte<P>(byte);
            break;
    }
}

template <class P>
std::size_t feedUntilRow(const std::uint8_t* bytes, std::size_t length, typename P::Limit rowLimit) {
    using Row = typename P::Row;
    using Highest = typename P::Highest;
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + length;
    while (p < end) {
        if (T::escapeState == EscapeState::Normal) {
            // The short cuts, with the cursor, highestRow and the attribute held in registers until
            // a byte needs the general path, the bytes end or the row limit is reached.
            std::uint8_t* cells = P::base();
            std::int16_t x = P::cursorX();
            Row y = P::cursorY();
            Highest highest = P::highestRow();
            std::uint8_t attribute = currentAttribute;
            bool limitReached = false;
            for (;;) {
                std::uint8_t b = *p;
                if (kPlainCharacter[b]) {
                    // A run of plain characters: the output step of each, a row segment at a time.
                    // Within columns 1-80 of a row the cells lie side by side, the column can reach
                    // 81 (and wrap to the next row) only at the segment's last character, and the
                    // row the output steps end on is the segment's row, then the next one after a
                    // wrap.
                    do {
                        const std::size_t available = static_cast<std::size_t>(end - p);
                        const typename P::Offset offset = P::offset(y, x);
                        const Highest rowSoFar = static_cast<Highest>(y) > highest ? static_cast<Highest>(y) : highest;
                        std::size_t n;
#if defined(__SSE2__)
                        if (x >= 1 && x <= 80 && available >= 16 && P::blockFits(cells, offset) && rowSoFar < rowLimit)
                            [[likely]] {
                            // The usual case: one block of 16 bytes, the cells inside the page.
                            n = storeBlock(p, static_cast<std::uint32_t>(81 - x), cells + offset, attribute);
                        } else
#endif
                        {
                            std::size_t room = (x >= 1 && x <= 80) ? static_cast<std::size_t>(81 - x) : 1;
                            // The first step alone when it is the one that reaches the row limit.
                            if (rowSoFar >= rowLimit) room = 1;
                            std::uint8_t* pageEnd = nullptr;
                            std::uint8_t* const at = P::segment(cells, offset, room, pageEnd);
                            const std::size_t most = available < room ? available : room;
                            if constexpr (P::kTall) {
                                n = at ? storeRun(p, most, available, at, pageEnd, attribute) : 1;
                            } else {
                                n = storeRun(p, most, available, at, pageEnd, attribute);
                            }
                        }
                        p += n;
                        const bool wraps = wrap16(x + static_cast<int>(n)) == 81;
                        if (!wraps || n > 1) highest = rowSoFar;
                        x = wrap16(x + static_cast<int>(n));
                        if (wraps) {
                            x = 1;
                            y = P::advance(y, 1);
                            if (static_cast<Highest>(y) > highest) highest = static_cast<Highest>(y);
                        }
                        if (highest >= rowLimit) {
                            limitReached = true;
                            break;
                        }
                    } while (p < end && kPlainCharacter[*p]);
                    if (limitReached || p == end) break;
                    b = *p;
                }
                if (b != kEscape) break;
                // Sequences write no cell and leave highestRow alone: no limit to test.
                FirstParameters first;
                std::uint8_t final = 0;
                const std::size_t taken = readWholeSequence(p, static_cast<std::size_t>(end - p), attribute, first, final);
                if (taken == 0) break;
                p += taken;
                if (final != 'm' && !cursorCommand<P>(final, first, x, y)) {
                    P::cursorX() = x;
                    P::cursorY() = y;
                    currentAttribute = attribute;
                    if (screenCommand<P>(final)) {
                        cells = P::base();
                        x = P::cursorX();
                        y = P::cursorY();
                        attribute = currentAttribute;
                    }
                }
                if (p == end) break;
            }
            P::cursorX() = x;
            P::cursorY() = y;
            P::highestRow() = highest;
            currentAttribute = attribute;
            if (limitReached || p == end) break;
        } else if (T::escapeState == EscapeState::InSequence && ((*p >= '0' && *p <= '9') || *p == ';')) {
            T::parameters.push(static_cast<char>(*p));  // as sequenceByte: dropped once 255 are held
            ++p;
            continue;
        }
        feedOne<P>(*p);
        ++p;
        if (P::highestRow() >= rowLimit) break;
    }
    return static_cast<std::size_t>(p - bytes);
}

// A record's cursor, highest row and saved cursor back to zero.
template <class Record>
void zeroCursor() {
    Record::cursorX = 0;
    Record::cursorY = 0;
    Record::highestRow = 0;
    Record::savedX = 0;
    Record::savedY = 0;
}

}  // namespace

void AnsiTerminal::bindPage() { page = &textPage; }

void AnsiTerminal::resetForRun() {
    zeroCursor<AnsiTerminal>();
    page = nullptr;
    escapeState = EscapeState::Normal;
    parameters.clear();
}

void AnsiTerminal::moveTo(std::uint8_t column, std::uint8_t row) { place<ViewerPage>(cursorX, cursorY, column, row); }

void AnsiTerminal::feedByte(std::uint8_t byte) { feedOne<ViewerPage>(byte); }

void AnsiTerminal::feedText(const BoundedString<255>& text) {
    feedBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void AnsiTerminal::feedBytes(const std::uint8_t* bytes, std::size_t length) {
    feedUntilRow<ViewerPage>(bytes, length, 0x10000);
}

std::size_t AnsiTerminal::feedBytesUntilRow(const std::uint8_t* bytes, std::size_t length, std::uint32_t rowLimit) {
    return feedUntilRow<ViewerPage>(bytes, length, rowLimit);
}

std::int16_t TallPage::cursorX = 0;
std::int32_t TallPage::cursorY = 0;
std::uint32_t TallPage::highestRow = 0;
std::uint8_t TallPage::savedX = 0;
std::int32_t TallPage::savedY = 0;
std::uint8_t* TallPage::cells = nullptr;
std::size_t TallPage::capacity = 0;
TallPage::Grow TallPage::grow = nullptr;

void TallPage::bind(std::uint8_t* zeroedCells, std::size_t bytes, Grow growCells) {
    cells = zeroedCells;
    capacity = bytes;
    grow = growCells;
    zeroCursor<TallPage>();
}

void TallPage::moveTo(std::uint8_t column, std::int32_t row) { place<TallPolicy>(cursorX, cursorY, column, row); }

void TallPage::feedByte(std::uint8_t byte) { feedOne<TallPolicy>(byte); }

void TallPage::feedBytes(const std::uint8_t* bytes, std::size_t length) {
    feedUntilRow<TallPolicy>(bytes, length, std::uint64_t(1) << 32);
}

std::size_t TallPage::feedBytesUntilRow(const std::uint8_t* bytes, std::size_t length, std::uint32_t rowLimit) {
    return feedUntilRow<TallPolicy>(bytes, length, rowLimit);
}

}  // namespace ansilink
