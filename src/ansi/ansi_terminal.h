// The ANSI interpreter: one module-level record that turns bytes of ANSI art into characters and
// colours written straight into the text page, with its own cursor and the highest row reached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bounded_string.h"
#include "platform/pc.h"

namespace ansilink {

enum class EscapeState : std::uint8_t { Normal = 0, AfterEscape = 1, InSequence = 2 };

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
    static void feedByte(std::uint8_t byte);
    static void feedText(const BoundedString<255>& text);
    // The same for bytes that lie elsewhere (the loader hands over tokens in place).
    static void feedBytes(const std::uint8_t* bytes, std::size_t count);
    // feedBytes that stops right after the byte whose output step brings highestRow to rowLimit
    // or beyond; returns how many bytes it took.
    static std::size_t feedBytesUntilRow(const std::uint8_t* bytes, std::size_t count, std::uint32_t rowLimit);

    // Every field back to zero, as at program start (tests and a fresh run).
    static void resetForRun();

  private:
    static void outputByte(std::uint8_t byte);
    static void sequenceByte(std::uint8_t byte);
    static std::int16_t takeParameter();
    static void endSequence();
    static void selectGraphicRendition();
    static void reverseColors();
    static void backspace();
    static void tabStep();
    static void writeCell(std::uint8_t character);
};

}  // namespace ansilink
