// The two pages the ANSI interpreter can write, as policies of its grammar and its fast path: the
// cursor record each uses, how a row moves and is placed, where a cell lies and how it is stored.
// Internal to the interpreter's files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ansi/interpreter.h"
#include "platform/pc.h"

namespace ansilink::interpreter {

using T = AnsiTerminal;

inline std::int16_t wrap16(int value) { return static_cast<std::int16_t>(value); }

// ViewerPagePolicy is the text page of the PC: the record AnsiTerminal, 16-bit rows, every placement
// through moveTo's byte arguments and 16-bit cell offsets that wrap inside the 64 KiB page.
struct ViewerPagePolicy {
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
    static constexpr int columns() { return 80; }
    static std::int16_t placedColumn(int column) { return static_cast<std::uint8_t>(column); }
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

// TallPagePolicy is the record TallPage over the host's buffer that grows as needed (or the fixed
// cells of the VGA's text memory, the viewer's): rows kept whole in 32 bits, placed as
// they are, and linear offsets that never wrap; a cell that would lie before the first row or
// past the last row the page can hold is not written.
struct TallPagePolicy {
    using Row = std::int32_t;
    using Highest = std::uint32_t;
    using SavedRow = std::int32_t;
    using Offset = std::int64_t;
    using Limit = std::uint64_t;  // above every Highest: 2^32 is no limit
    static constexpr bool kTall = true;
    static std::int16_t& cursorX() { return TallPage::cursorX; }
    static Row& cursorY() { return TallPage::cursorY; }
    static Highest& highestRow() { return TallPage::highestRow; }
    static std::int16_t& savedX() { return TallPage::savedX; }
    static SavedRow& savedY() { return TallPage::savedY; }
    static Row advance(Row y, int n) { return static_cast<Row>(static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(n)); }
    static Row placed(int row) { return row; }
    static int columns() { return TallPage::columns; }
    // A byte on a page of 80 columns, as the viewer's; whole on a wider one.
    static std::int16_t placedColumn(int column) {
        return TallPage::columns == 80 ? static_cast<std::uint8_t>(column) : wrap16(column);
    }
    static Offset offset(Row row, int column) {
        return (Offset(row) - 1) * 2 * TallPage::columns + (Offset(column) - 1) * 2;
    }
    static std::uint8_t* base() { return TallPage::cells; }
    // Makes the page hold at least `bytes` (at most maxBytes()); returns the cells, perhaps moved.
    static std::uint8_t* reach(std::size_t bytes) {
        if (bytes > TallPage::capacity) TallPage::cells = TallPage::grow(bytes, TallPage::capacity);
        return TallPage::cells;
    }
    static bool blockFits(std::uint8_t*& cells, Offset offset) {
        if (offset < 0 || offset + 32 > static_cast<Offset>(TallPage::maxBytes())) return false;
        cells = reach(static_cast<std::size_t>(offset) + 32);
        return true;
    }
    // nullptr when the segment lies outside the page (room is then one cell, not written).
    static std::uint8_t* segment(std::uint8_t*& cells, Offset offset, std::size_t& room, std::uint8_t*& pageEnd) {
        if (offset < 0 || offset + static_cast<Offset>(2 * room) > static_cast<Offset>(TallPage::maxBytes())) {
            room = 1;
            return nullptr;
        }
        cells = reach(static_cast<std::size_t>(offset) + 2 * room);
        pageEnd = cells + TallPage::capacity;
        return cells + offset;
    }
    static void store(Row row, int column, std::uint8_t character) {
        const Offset at = offset(row, column);
        if (at < 0 || at + 2 > static_cast<Offset>(TallPage::maxBytes())) return;
        std::uint8_t* cells = reach(static_cast<std::size_t>(at) + 2);
        cells[at] = character;
        cells[at + 1] = currentAttribute;
    }
    // The console's clear, on this page: the first 25 rows become spaces in the current attribute.
    static void clear() {
        std::uint8_t* cells = reach(std::size_t(25) * 2 * TallPage::columns);
        for (int i = 0; i < 25 * TallPage::columns; ++i) {
            cells[2 * i] = ' ';
            cells[2 * i + 1] = currentAttribute;
        }
    }
    static void moveTo(int column, int row) {
        TallPage::cursorX = placedColumn(column);
        TallPage::cursorY = row;
    }
};

// Today's rules: the cell at (row, column) keeps the current 24-bit colours, when planes are bound
// and a colour has been set in this load (once one has, every later cell is written, so that a
// cell written again without one loses it).
template <class P>
inline void keepCellColours(typename P::Row row, int column) {
    using C = TrueColours;
    if (!C::planes) return;
    const bool coloured = C::foreground != C::kNone || C::background != C::kNone;
    if (!coloured && !C::used) return;
    const auto offset = P::offset(row, column);
    if constexpr (P::kTall) {
        if (offset < 0 || offset + 2 > static_cast<decltype(offset)>(TallPage::maxBytes())) return;
    }
    const std::size_t at = static_cast<std::size_t>(offset);
    if (!C::reach(at + 2)) return;
    C::planes[at] = C::foreground;
    C::planes[at + 1] = C::background;
    if (coloured) C::used = true;
}

template <class P>
inline void storeCell(typename P::Row row, int column, std::uint8_t character) {
    P::store(row, column, character);
    if constexpr (P::kRules == ReadingRules::Today) keepCellColours<P>(row, column);
}

// Whether today's rules must write cells one at a time: colours are being kept.
template <class P>
inline bool keepingColours() {
    if constexpr (P::kRules == ReadingRules::Today) {
        using C = TrueColours;
        return C::planes && (C::used || C::foreground != C::kNone || C::background != C::kNone);
    }
    return false;
}

// A page policy read by the given rules: what the grammar and the fast path are instantiated on.
template <class Page, ReadingRules R>
struct ReadBy : Page {
    static constexpr ReadingRules kRules = R;
};

}  // namespace ansilink::interpreter
