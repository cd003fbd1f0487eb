// The ANSI interpreter's fast path: feedBytes and feedBytesUntilRow give exactly what feedByte
// would, byte for byte, while they hold the cursor, highestRow and the attribute in registers. A
// run of plain characters is stored a row segment at a time (16 cells a step, SSE2 stores), and
// a complete, short sequence that starts in the normal state is read in one pass, select graphic
// rendition folded into the attribute field by field as the reading goes and the cursor commands
// run on the first two values. Everything else (a sequence cut by the end of the bytes, '?', long
// or huge parameters, J and K, controls) goes through the grammar byte by byte
// (interpreter_grammar.h) or the record itself.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ansi/interpreter.h"
#include "ansi/interpreter_grammar.h"

namespace ansilink {

namespace {

using namespace interpreter;

#if defined(__SSE2__)
// Bit k set for each of the 16 bytes that is not a plain character under the rules R: 7-13 or ESC
// (today: 8-10, 13 or ESC).
template <ReadingRules R>
inline std::uint32_t controlMask(__m128i v) {
    __m128i control;
    if constexpr (R == ReadingRules::Today) {
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(8));
        control = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(2)), d), _mm_cmpeq_epi8(v, _mm_set1_epi8(13)));
    } else {
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(7));
        control = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(6)), d);
    }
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
template <ReadingRules R>
__attribute__((always_inline)) inline std::size_t readWholeSequence(const std::uint8_t* bytes, std::size_t length,
                                                                    std::uint8_t& attribute, FirstParameters& first,
                                                                    std::uint8_t& final) {
    if (length < 3 || bytes[1] != '[') return 0;
    const std::size_t limit = length < 2 + kLongestText + 1 ? length : 2 + kLongestText + 1;
    std::uint32_t value = 0, seen = 0;
    bool extended = false;  // today's rules: a 38 or 48 among the values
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
        if constexpr (R == ReadingRules::Today) extended |= (value & 0xFFFF) == 38 || (value & 0xFFFF) == 48;
        folded = renditionOf(folded, value);
        first.values[field] = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
        field = field < 2 ? field + 1 : 2;
        value = 0;
    }
    final = static_cast<std::uint8_t>(c);
    if constexpr (R == ReadingRules::Today) {
        // The 24-bit colours go the general way: 't', an SGR with 38 or 48, and any SGR while a
        // 24-bit colour is set (its values may clear it).
        if (c == 't') return 0;
        if (c == 'm' && (extended || TrueColours::foreground != TrueColours::kNone ||
                         TrueColours::background != TrueColours::kNone))
            return 0;
    }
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
template <ReadingRules R>
inline std::size_t storeBlock(const std::uint8_t* bytes, std::uint32_t room, std::uint8_t* at, std::uint8_t attribute) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i attributes = spread(attribute);
    const std::uint32_t stops = controlMask<R>(v) | (room < 16 ? ~0u << room : 0u) | 0x10000u;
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
template <class P>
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
        std::uint32_t stops = controlMask<P::kRules>(v);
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
    while (n < most && plainCharacters<P>()[bytes[n]]) {
        cells[2 * n] = bytes[n];
        cells[2 * n + 1] = attribute;
        ++n;
    }
    return n;
}

// The interpreter's state held in registers while the short cuts run. The record's own fields are
// written back (`save`) before any step that goes through the record, and read again after it.
template <class P>
struct Held {
    std::uint8_t* cells;
    std::int16_t x;
    typename P::Row y;
    typename P::Highest highest;
    std::uint8_t attribute;

    void load() {
        cells = P::base();
        x = P::cursorX();
        y = P::cursorY();
        highest = P::highestRow();
        attribute = currentAttribute;
    }
    void save() const {
        P::cursorX() = x;
        P::cursorY() = y;
        P::highestRow() = highest;
        currentAttribute = attribute;
    }
};

// A run of plain characters from p: the output step of each, a row segment at a time. Within
// columns 1-80 of a row the cells lie side by side, the column can reach 81 (and wrap to the next
// row) only at the segment's last character, and the row the output steps end on is the segment's
// row, then the next one after a wrap. Stops at the first byte that is not plain, at the end, or
// right after the character whose output step brings highestRow to rowLimit (returns true then).
template <class P>
[[gnu::always_inline]] inline bool storePlainRun(Held<P>& h, const std::uint8_t*& p, const std::uint8_t* end,
                                                 typename P::Limit rowLimit) {
    using Highest = typename P::Highest;
    do {
        const std::size_t available = static_cast<std::size_t>(end - p);
        const typename P::Offset offset = P::offset(h.y, h.x);
        const Highest rowSoFar = static_cast<Highest>(h.y) > h.highest ? static_cast<Highest>(h.y) : h.highest;
        std::size_t n;
#if defined(__SSE2__)
        if (h.x >= 1 && h.x <= P::columns() && available >= 16 && P::blockFits(h.cells, offset) && rowSoFar < rowLimit) [[likely]] {
            // The usual case: one block of 16 bytes, the cells inside the page.
            n = storeBlock<P::kRules>(p, static_cast<std::uint32_t>(P::columns() + 1 - h.x), h.cells + offset, h.attribute);
        } else
#endif
        {
            std::size_t room = (h.x >= 1 && h.x <= P::columns()) ? static_cast<std::size_t>(P::columns() + 1 - h.x) : 1;
            // The first step alone when it is the one that reaches the row limit.
            if (rowSoFar >= rowLimit) room = 1;
            std::uint8_t* pageEnd = nullptr;
            std::uint8_t* const at = P::segment(h.cells, offset, room, pageEnd);
            const std::size_t most = available < room ? available : room;
            if constexpr (P::kTall) {
                n = at ? storeRun<P>(p, most, available, at, pageEnd, h.attribute) : 1;
            } else {
                n = storeRun<P>(p, most, available, at, pageEnd, h.attribute);
            }
        }
        p += n;
        const bool wraps = wrap16(h.x + static_cast<int>(n)) == P::columns() + 1;
        if (!wraps || n > 1) h.highest = rowSoFar;
        h.x = wrap16(h.x + static_cast<int>(n));
        if (wraps) {
            h.x = 1;
            h.y = P::advance(h.y, 1);
            if (static_cast<Highest>(h.y) > h.highest) h.highest = static_cast<Highest>(h.y);
        }
        if (h.highest >= rowLimit) return true;
    } while (p < end && plainCharacters<P>()[*p]);
    return false;
}

// A whole sequence at p (an ESC in the normal state) read in one pass and its command run; false,
// with nothing taken, when it does not qualify (readWholeSequence). Sequences write no cell and
// leave highestRow alone, so there is no row limit to test.
template <class P>
[[gnu::always_inline]] inline bool takeWholeSequence(Held<P>& h, const std::uint8_t*& p, const std::uint8_t* end) {
    FirstParameters first;
    std::uint8_t final = 0;
    const std::size_t taken = readWholeSequence<P::kRules>(p, static_cast<std::size_t>(end - p), h.attribute, first, final);
    if (taken == 0) return false;
    p += taken;
    if (final != 'm' && !cursorCommand<P>(final, first, h.x, h.y)) {
        // J and K work on the record: hand it the held cursor and attribute, and take them back.
        P::cursorX() = h.x;
        P::cursorY() = h.y;
        currentAttribute = h.attribute;
        if (screenCommand<P>(final)) {
            h.cells = P::base();
            h.x = P::cursorX();
            h.y = P::cursorY();
            h.attribute = currentAttribute;
        }
    }
    return true;
}

// The short cuts from p in the normal state, for as long as they apply: runs of plain characters
// and whole sequences, in any order. Stops at a byte that needs the general path, at the end of
// the bytes or at the row limit (returns true for the last two: nothing more to feed).
template <class P>
[[gnu::always_inline]] inline bool shortCuts(const std::uint8_t*& p, const std::uint8_t* end, typename P::Limit rowLimit) {
    Held<P> h;
    h.load();
    bool done = false;
    for (;;) {
        if (plainCharacters<P>()[*p]) {
            if (storePlainRun(h, p, end, rowLimit) || p == end) {
                done = true;
                break;
            }
        }
        if (*p != kEscape || !takeWholeSequence(h, p, end)) break;
        if (p == end) {
            done = true;
            break;
        }
    }
    h.save();
    return done;
}

template <class P>
std::size_t feedUntilRow(const std::uint8_t* bytes, std::size_t length, typename P::Limit rowLimit) {
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + length;
    while (p < end) {
        if (T::escapeState == EscapeState::Normal && !keepingColours<P>()) {
            if (shortCuts<P>(p, end, rowLimit)) break;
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

}  // namespace

void AnsiTerminal::feedText(const BoundedString<255>& text) {
    feedBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void AnsiTerminal::feedBytes(const std::uint8_t* bytes, std::size_t length, ReadingRules rules) {
    feedBytesUntilRow(bytes, length, 0x10000, rules);
}

std::size_t AnsiTerminal::feedBytesUntilRow(const std::uint8_t* bytes, std::size_t length, std::uint32_t rowLimit,
                                            ReadingRules rules) {
    if (rules == ReadingRules::Today)
        return feedUntilRow<ReadBy<ViewerPagePolicy, ReadingRules::Today>>(bytes, length, rowLimit);
    return feedUntilRow<ReadBy<ViewerPagePolicy, ReadingRules::Period>>(bytes, length, rowLimit);
}

void TallPage::feedBytes(const std::uint8_t* bytes, std::size_t length, ReadingRules rules) {
    if (rules == ReadingRules::Today)
        feedUntilRow<ReadBy<TallPagePolicy, ReadingRules::Today>>(bytes, length, std::uint64_t(1) << 32);
    else
        feedUntilRow<ReadBy<TallPagePolicy, ReadingRules::Period>>(bytes, length, std::uint64_t(1) << 32);
}

std::size_t TallPage::feedBytesUntilRow(const std::uint8_t* bytes, std::size_t length, std::uint32_t rowLimit,
                                        ReadingRules rules) {
    if (rules == ReadingRules::Today)
        return feedUntilRow<ReadBy<TallPagePolicy, ReadingRules::Today>>(bytes, length, rowLimit);
    return feedUntilRow<ReadBy<TallPagePolicy, ReadingRules::Period>>(bytes, length, rowLimit);
}

}  // namespace ansilink
