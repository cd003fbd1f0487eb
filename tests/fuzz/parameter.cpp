// takeParameter and the reading rule: ESC [ + fuzzed parameter text + a final letter, from a
// fuzzed cursor and attribute, against a small model of the rule written from its description:
// digits into a 32-bit value, stopping at the end, at a non-digit, or at a digit that comes once
// the value is 2^28 or more; success needs the end, a digit and a value below 2^31; a failed
// reading keeps the reading of the text before the stop (0 if that fails too) and drops the text
// through the stop. Values are taken as signed 16 bits; the cursor commands clamp and go through
// an 8-bit moveTo; "m" applies each value to the attribute.
#include <string>

#include "ansi/interpreter.h"
#include "fuzz_support.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;

namespace {

struct Reading {
    bool ok;
    std::uint32_t value;
    std::size_t stop;
};

Reading readingOf(std::string_view s) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9' || v >= (1u << 28)) return {false, v, i + 1};
        v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
    }
    return {!s.empty() && v < (1u << 31), v, s.size() + 1};
}

std::int16_t take(std::string& params) {
    Reading r = readingOf(params);
    std::uint32_t result;
    if (r.ok) {
        result = r.value;
        params.clear();
    } else {
        Reading before = readingOf(std::string_view(params).substr(0, r.stop - 1));
        result = before.ok ? before.value : 0;
        params.erase(0, r.stop);
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(result & 0xFFFF));
}

struct Model {
    std::int16_t x, y;
    std::uint8_t attribute;
    std::uint8_t savedX = 0, savedY = 0;
    void moveTo(int column, int row) {
        x = static_cast<std::uint8_t>(column);
        y = static_cast<std::uint8_t>(row);
    }
};

void applyRendition(Model& m, std::int16_t v) {
    static const std::uint8_t colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::uint8_t& a = m.attribute;
    if (v == 0) a = 0x07;
    else if (v == 1) a |= 0x08;
    else if (v == 5) a |= 0x80;
    else if (v == 7) {
        a &= static_cast<std::uint8_t>(~0x08);
        a = static_cast<std::uint8_t>((a & 0x80) | (a & 7) << 4 | (a >> 4 & 7));
    } else if (v >= 30 && v <= 37) a = static_cast<std::uint8_t>((a & 0xF8) + colour[v - 30]);
    else if (v >= 40 && v <= 47) a = static_cast<std::uint8_t>((a & 0x8F) | colour[v - 40] << 4);
}

void runModel(Model& m, std::string params, char final) {
    auto one = [&](std::int16_t v) { return v == 0 ? std::int16_t{1} : v; };
    switch (final) {
        case 'H':
        case 'f': {
            std::int16_t r = one(take(params));
            std::int16_t c = one(take(params));
            if (r > 25) r = 25;
            if (c > 80) c = 80;
            m.moveTo(c, r);
            break;
        }
        case 'A': {
            auto row = static_cast<std::int16_t>(m.y - one(take(params)));
            m.moveTo(m.x, row < 1 ? 1 : row);
            break;
        }
        case 'B': {
            auto row = static_cast<std::int16_t>(m.y + one(take(params)));
            m.moveTo(m.x, row > 25 ? 25 : row);
            break;
        }
        case 'C': {
            auto column = static_cast<std::int16_t>(m.x + one(take(params)));
            m.moveTo(column > 80 ? 80 : column, m.y);
            break;
        }
        case 'D': {
            auto column = static_cast<std::int16_t>(m.x - one(take(params)));
            m.moveTo(column < 1 ? 1 : column, m.y);
            break;
        }
        case 'J': m.moveTo(1, 1); break;
        case 's':
            m.savedX = static_cast<std::uint8_t>(m.x);
            m.savedY = static_cast<std::uint8_t>(m.y);
            break;
        case 'u': m.moveTo(m.savedX, m.savedY); break;
        case 'm':
            if (params.empty()) params = "0";
            while (!params.empty()) applyRendition(m, take(params));
            break;
        default: break;  // K writes but moves nothing; any other byte ends the sequence
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char kFinals[] = "HfABCDJKsumx ";
    static const char kParameterBytes[] = "0123456789;?";
    static bool ready = [] {
        machine::reset(ClockKind::Virtual);
        return true;
    }();
    (void)ready;
    fuzzsupport::Reader in{data, size};
    std::uint8_t x0 = in.byte(), y0 = in.byte(), attribute = in.byte();
    char final = kFinals[in.byte() % (sizeof kFinals - 1)];
    bool saveFirst = in.byte() & 1;  // an ESC[s before, so that "u" restores a real position

    std::string text;  // bytes fed between "[" and the final
    while (!in.done()) {
        std::uint8_t b = in.byte();
        // Mostly digits, so that long numbers and the 2^28 stop come up often.
        text += b < 160 ? static_cast<char>('0' + b % 10) : kParameterBytes[b % 12];
    }
    std::string collected;
    for (char c : text)
        if (c != '?' && collected.size() < 255) collected += c;

    AnsiTerminal::resetForRun();
    AnsiTerminal::bindPage();
    currentAttribute = attribute;
    AnsiTerminal::moveTo(x0, y0);
    Model m{static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0), attribute};
    if (saveFirst) {
        for (char c : std::string("\x1b[s")) AnsiTerminal::feedByte(static_cast<std::uint8_t>(c));
        runModel(m, "", 's');
    }
    AnsiTerminal::feedByte(27);
    AnsiTerminal::feedByte('[');
    for (char c : text) AnsiTerminal::feedByte(static_cast<std::uint8_t>(c));
    AnsiTerminal::feedByte(static_cast<std::uint8_t>(final));
    runModel(m, collected, final);

    FUZZ_CHECK(AnsiTerminal::escapeState == EscapeState::Normal);
    FUZZ_CHECK(AnsiTerminal::parameters.empty());
    FUZZ_CHECK(AnsiTerminal::cursorX == m.x);
    FUZZ_CHECK(AnsiTerminal::cursorY == m.y);
    if (final != 'J' && final != 'K') FUZZ_CHECK(currentAttribute == m.attribute);
    return 0;
}
