// The ANSI interpreter: one module-level record that turns bytes of ANSI art into characters and
// colours written straight into the text page, with its own cursor and the highest row reached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bounded_string.h"
#include "platform/pc.h"

namespace ansilink {

enum class EscapeState : std::uint8_t { Normal = 0, AfterEscape = 1, InSequence = 2 };

// The rules a load reads art by, chosen once where it starts. Period: the period program's. Today:
// as today's editors save art: the bytes 7, 11 and 12 are the glyphs they stand for in code page
// 437 (no bell, no cursor home), and a form feed enters its token like any other character.
enum class ReadingRules : std::uint8_t { Period, Today };

struct AnsiTerminal {
    static std::int16_t cursorX;
    static std::int16_t cursorY;
    static std::uint16_t highestRow;
    static TextPage* page;
    static EscapeState escapeState;
    static BoundedString<255> parameters;
    static std::uint8_t savedX;
    static std::uint8_t savedY;

    static void bindPage();
    static void moveTo(std::uint8_t column, std::uint8_t row);
    static void feedByte(std::uint8_t byte, ReadingRules rules = ReadingRules::Period);
    static void feedText(const BoundedString<255>& text);
    // The same for bytes that lie elsewhere (the loader hands over tokens in place).
    static void feedBytes(const std::uint8_t* bytes, std::size_t count, ReadingRules rules = ReadingRules::Period);
    // feedBytes that stops right after the byte whose output step brings highestRow to rowLimit
    // or beyond; returns how many bytes it took.
    static std::size_t feedBytesUntilRow(const std::uint8_t* bytes, std::size_t count, std::uint32_t rowLimit,
                                         ReadingRules rules = ReadingRules::Period);

    // Every field back to zero, as at program start (tests and a fresh run).
    static void resetForRun();
};

// Today's rules: the 24-bit colours that ESC[0;R;G;Bt (background), ESC[1;R;G;Bt (foreground) and
// the SGR forms 38;2;R;G;B, 48;2;R;G;B, 38;5;N and 48;5;N (the 256-colour table) set, and where
// the cells written with them keep them. A loader that keeps them (the exports) binds planes of
// two entries a cell, foreground then background, at the cell's offset on its page (so entry
// offset and offset + 1), kNone where the attribute's colour stands. Unbound (the viewer), the
// colours are read all the same and only their nearest text colours reach the attribute. SGR 0
// clears both, 30-37 and 39 the foreground, 40-47 and 49 the background, 7 swaps them.
struct TrueColours {
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // Returns planes of at least `entries` (the old ones kept, new ones kNone) and sets capacity.
    using Grow = std::uint32_t* (*)(std::size_t entries, std::size_t& capacity);

    static std::uint32_t foreground;  // kNone or 0xRRGGBB
    static std::uint32_t background;
    static std::uint32_t* planes;     // nullptr: not kept
    static std::size_t capacity;      // entries the planes hold
    static Grow grow;                 // for a page that grows; nullptr: fixed
    static bool used;                 // a cell has been written with a colour since the load began

    // Binds planes filled with kNone (nullptr: none kept).
    static void bind(std::uint32_t* planes, std::size_t entries, Grow grow);
    // The current colours cleared, as a load begins.
    static void beginLoad();
    // Whether the planes hold `entries`, grown to them when they can grow.
    static bool reach(std::size_t entries);
};

// The same interpreter on a page that grows as needed, for conversions of a whole picture. The
// loading rules are the same; what differs is the page: rows are kept whole (32-bit, never
// reduced to a byte by a placement, so a relative move below row 255 does not fold back), cell
// offsets are linear and never wrap, and the cells are the host's buffer, grown through `grow`.
// A cell that would lie before the first row or beyond maxBytes() is not written. The escape
// state and the parameter string are AnsiTerminal's, as is the console's current attribute.
struct TallPage {
    static constexpr std::uint32_t kMaxRows = 100000;
    static constexpr std::size_t kMaxBytes = std::size_t(kMaxRows + 4) * 160;
    // Returns zero-filled cells of at least `bytes` (the old contents kept) and sets capacity.
    using Grow = std::uint8_t* (*)(std::size_t bytes, std::size_t& capacity);

    static std::int16_t cursorX;
    static std::int32_t cursorY;
    static std::uint32_t highestRow;
    static std::int16_t savedX;  // a byte, as the viewer's, unless the page is wider than 80 columns
    static std::int32_t savedY;
    // Columns a row holds: 80, or under today's reading rules the width a SAUCE record gives
    // (81-1000), set where a load starts. On a wider page a column is placed whole, not as a byte.
    static int columns;
    static std::uint8_t* cells;
    static std::size_t capacity;
    static Grow grow;

    // Binds zero-filled cells and sets the cursor fields to zero. Without growCells the page is
    // those cells and no more (the viewer's, over the VGA's text memory).
    static void bind(std::uint8_t* zeroedCells, std::size_t bytes, Grow growCells);
    // The bytes the page may reach: kMaxBytes on a growing page, its cells on a fixed one.
    static std::size_t maxBytes() { return grow ? kMaxBytes : capacity; }
    static void moveTo(std::uint8_t column, std::int32_t row);
    static void feedByte(std::uint8_t byte, ReadingRules rules = ReadingRules::Period);
    static void feedBytes(const std::uint8_t* bytes, std::size_t count, ReadingRules rules = ReadingRules::Period);
    static std::size_t feedBytesUntilRow(const std::uint8_t* bytes, std::size_t count, std::uint32_t rowLimit,
                                         ReadingRules rules = ReadingRules::Period);
};

}  // namespace ansilink
