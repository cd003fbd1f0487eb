// The ANSI interpreter's grammar, on either page (interpreter_pages.h): the three states (normal
// text, just after ESC, inside ESC[ ... final), the parameter string and its reading, select
// graphic rendition, the cursor and screen commands and the control characters. feedOne is the
// interpreter byte by byte; the fast path (interpreter_fast_path.cpp) gives the same results in
// larger steps and uses these pieces for everything it does not short-cut.
//
// All cursor arithmetic is 16-bit signed and every cursor command places the cursor as moveTo
// does, from 8-bit arguments: a value that overflows keeps only its low bits, exactly as the
// original program's integer types did. On the viewer's page cell offsets are 16-bit, so every
// write lands inside the page. Internal to the interpreter's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "ansi/interpreter_pages.h"
#include "platform/palette.h"

namespace ansilink::interpreter {

constexpr std::uint8_t kEscape = 27;

// Bytes that the normal state writes as characters: all but BEL, BS, TAB, LF, VT, FF, CR and ESC
// (today's rules: all but BS, TAB, LF, CR and ESC). The final letters of the command table.
struct ByteTables {
    bool plain[256];
    bool plainToday[256];  // today's rules: BEL, VT and FF too
    bool final[256];
    bool finalToday[256];  // today's rules: 't' too
    constexpr ByteTables() : plain(), plainToday(), final(), finalToday() {
        for (int b = 0; b < 256; ++b) {
            plain[b] = !(b >= 7 && b <= 13) && b != 27;
            plainToday[b] = plain[b] || b == 7 || b == 11 || b == 12;
        }
        for (const char c : "HfABCDJKmsu")
            if (c) final[static_cast<unsigned char>(c)] = finalToday[static_cast<unsigned char>(c)] = true;
        finalToday[static_cast<unsigned char>('t')] = true;
    }
};
constexpr ByteTables kTables;
// The bytes the normal state writes as characters under the rules of P.
template <class P>
constexpr const bool* plainCharacters() {
    return P::kRules == ReadingRules::Today ? kTables.plainToday : kTables.plain;
}
constexpr const bool* kCommandFinal = kTables.final;
// The final letters of the command table under the rules of P.
template <class P>
constexpr const bool* commandFinals() {
    return P::kRules == ReadingRules::Today ? kTables.finalToday : kTables.final;
}

// The decimal reading rule of the parameter string: digits into a 32-bit value, stopping at the
// end, at a non-digit, or at a digit that arrives once the value has reached 2^28. Success needs
// the end reached, at least one digit and a value below 2^31; otherwise `stop` is the 1-based
// position where the reading stopped.
struct Reading {
    bool ok;
    std::uint32_t value;
    std::size_t stop;
};

inline Reading readDecimal(const char* text, std::size_t length) {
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
inline std::int16_t takeParameterFromString() {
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

// Today's 24-bit colours. A level is a parameter kept to 0-255.
inline std::uint32_t levelOf(std::int16_t value) { return value < 0 ? 0 : (value > 255 ? 255 : static_cast<std::uint32_t>(value)); }

inline std::uint32_t rgbOf(std::int16_t red, std::int16_t green, std::int16_t blue) {
    return levelOf(red) << 16 | levelOf(green) << 8 | levelOf(blue);
}

// Entry n of the 256-colour table: the 16 text colours (in SGR order), a 6 x 6 x 6 cube, 24 greys.
inline std::uint32_t tableColour(std::uint32_t n) {
    if (n < 16) return palette::textColorsRgb(true)[n];
    if (n < 232) {
        constexpr std::uint32_t kCube[6] = {0, 95, 135, 175, 215, 255};
        n -= 16;
        return kCube[n / 36] << 16 | kCube[n / 6 % 6] << 8 | kCube[n % 6];
    }
    const std::uint32_t grey = 8 + 10 * (n - 232);
    return grey << 16 | grey << 8 | grey;
}

// The nearest of the first `count` text colours (attribute order) to a 24-bit colour.
inline std::uint8_t nearestTextColour(std::uint32_t rgb, int count) {
    int best = 0;
    long bestDistance = -1;
    for (int c = 0; c < count; ++c) {
        const std::uint32_t t = palette::textColorRgb(c);
        const long dr = long(rgb >> 16 & 0xFF) - long(t >> 16 & 0xFF), dg = long(rgb >> 8 & 0xFF) - long(t >> 8 & 0xFF),
                   db = long(rgb & 0xFF) - long(t & 0xFF);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) bestDistance = distance, best = c;
    }
    return static_cast<std::uint8_t>(best);
}

// A 24-bit foreground or background set: kept for the cells, and its nearest text colour put in
// the attribute (the foreground's bits 0-3, the background's bits 4-6), as far as it can show it.
inline void setTrueColour(bool foreground, std::uint32_t rgb) {
    if (foreground) {
        TrueColours::foreground = rgb;
        currentAttribute = static_cast<std::uint8_t>((currentAttribute & 0xF0) | nearestTextColour(rgb, 16));
    } else {
        TrueColours::background = rgb;
        currentAttribute = static_cast<std::uint8_t>((currentAttribute & 0x8F) | nearestTextColour(rgb, 8) << 4);
    }
}

// Select graphic rendition under today's rules: the period's values, and 38 and 48 followed by
// 2;R;G;B or 5;N (any other form is skipped with its one value).
template <class Parameters>
void selectRenditionToday(Parameters& list) {
    using C = TrueColours;
    if (list.empty()) list.setZero();
    while (!list.empty()) {
        const auto v = static_cast<std::uint16_t>(list.take());
        if (v == 38 || v == 48) {
            const std::int16_t form = list.take();
            if (form == 2) {
                const std::int16_t r = list.take(), g = list.take(), b = list.take();
                setTrueColour(v == 38, rgbOf(r, g, b));
            } else if (form == 5) {
                setTrueColour(v == 38, tableColour(levelOf(list.take())));
            }
            continue;
        }
        currentAttribute = renditionOf(currentAttribute, v);
        if (v == 0) C::foreground = C::background = C::kNone;
        else if ((v >= 30 && v <= 37) || v == 39) C::foreground = C::kNone;
        else if ((v >= 40 && v <= 47) || v == 49) C::background = C::kNone;
        else if (v == 7) std::swap(C::foreground, C::background);
    }
}

// ESC[0;R;G;Bt sets the background, ESC[1;R;G;Bt the foreground; the attribute is left alone (the
// editors that write these put the text colours before them).
template <class Parameters>
void trueColourCommand(Parameters& list) {
    const std::int16_t which = list.take();
    const std::int16_t r = list.take(), g = list.take(), b = list.take();
    if (which == 0) TrueColours::background = rgbOf(r, g, b);
    else if (which == 1) TrueColours::foreground = rgbOf(r, g, b);
}

// Places a cursor held in x and y: the column is a byte, and so is the row on the viewer's page.
// The records' moveTo is this on their own fields.
template <class P>
inline void place(std::int16_t& x, typename P::Row& y, std::uint8_t column, int row) {
    x = column;
    y = P::placed(row);
}

// The same from a column as a command computes it: reduced to a byte, but on a page wider than 80
// columns placed whole.
template <class P>
inline void placeColumn(std::int16_t& x, typename P::Row& y, int column, int row) {
    x = P::placedColumn(column);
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
            if (column > P::columns()) column = static_cast<std::int16_t>(P::columns());
            placeColumn<P>(x, y, column, row);
            return true;
        }
        case 'A': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            typename P::Row row = P::advance(y, -n);
            if (row < 1) row = 1;
            placeColumn<P>(x, y, x, row);
            return true;
        }
        case 'B': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            typename P::Row row = P::advance(y, n);
            if (row > 25) row = 25;
            placeColumn<P>(x, y, x, row);
            return true;
        }
        case 'C': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            std::int16_t column = wrap16(x + n);
            if (column > P::columns()) column = static_cast<std::int16_t>(P::columns());
            placeColumn<P>(x, y, column, y);
            return true;
        }
        case 'D': {
            std::int16_t n = list.take();
            if (n == 0) n = 1;
            std::int16_t column = wrap16(x - n);
            if (column < 1) column = 1;
            placeColumn<P>(x, y, column, y);
            return true;
        }
        case 's':
            P::savedX() = P::placedColumn(x);
            P::savedY() = static_cast<typename P::SavedRow>(y);
            return true;
        case 'u':
            placeColumn<P>(x, y, P::savedX(), P::savedY());
            return true;
        default:
            return false;
    }
}

// The commands of the table that work on the page (J, K), with the record's cursor and the
// current attribute. Returns false, having done nothing, for any other final.
template <class P>
inline bool screenCommand(std::uint8_t final) {
    switch (final) {
        case 'J':
            P::clear();
            if constexpr (P::kRules == ReadingRules::Today) {
                // The cleared cells take the current colours too, as they take the attribute.
                for (int row = 1; row <= 25; ++row)
                    for (int column = 1; column <= P::columns(); ++column) keepCellColours<P>(row, column);
            }
            P::moveTo(1, 1);
            return true;
        case 'K': {
            // The column is a byte: from 81 upwards it runs on through 255 and 0 before it stops.
            if (P::columns() != 80) {
                // A wider page: from the cursor (or column 1) to the row's end.
                for (int column = P::cursorX() < 1 ? 1 : P::cursorX(); column <= P::columns(); ++column)
                    storeCell<P>(P::cursorY(), column, ' ');
                return true;
            }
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
    if constexpr (P::kRules == ReadingRules::Today) {
        if (final == 'm') selectRenditionToday(list);
        else if (final == 't') trueColourCommand(list);
    } else {
        if (final == 'm') selectRenditionFrom(list);
    }
}

template <class P>
void backspace() {
    std::int16_t& x = P::cursorX();
    typename P::Row& y = P::cursorY();
    if (x > 1) {
        x = wrap16(x - 1);
    } else if (y > 1) {
        P::moveTo(P::columns(), P::advance(y, -1));
    } else {
        return;
    }
    storeCell<P>(P::cursorY(), P::cursorX(), ' ');
}

template <class P>
void tabStep() {
    std::int16_t& x = P::cursorX();
    typename P::Row& y = P::cursorY();
    if (x == P::columns()) {
        x = 1;
        y = P::advance(y, 1);
    } else {
        P::moveTo(P::placedColumn((x / 8 + 1) * 8), y);
    }
}

// A character stored under the cursor with the current attribute; the cursor moves on, past
// column 80 to column 1 of the next row.
template <class P>
inline void writeCharacter(std::uint8_t byte) {
    std::int16_t& x = P::cursorX();
    typename P::Row& y = P::cursorY();
    storeCell<P>(y, x, byte);
    x = wrap16(x + 1);
    if (x == P::columns() + 1) {
        x = 1;
        y = P::advance(y, 1);
    }
}

template <class P>
void outputByte(std::uint8_t byte) {
    std::int16_t& x = P::cursorX();
    typename P::Row& y = P::cursorY();
    if (P::kRules == ReadingRules::Today && (byte == 7 || byte == 11 || byte == 12)) {
        writeCharacter<P>(byte);  // the glyphs today's editors save these bytes for
    } else {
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
                writeCharacter<P>(byte);
                break;
        }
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
    if (commandFinals<P>()[byte]) {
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

}  // namespace ansilink::interpreter
