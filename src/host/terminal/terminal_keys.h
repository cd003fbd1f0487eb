// Key decoding for the terminal host: bytes from the terminal become the PC keys the program reads
// (a character and a scan code; extended keys have character 0). Escape sequences come from the
// terminal's terminfo strings and the common VT/xterm forms; a lone Esc is told from the start of
// a sequence by a short timeout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/terminfo.h"

namespace ansilink::terminal {

struct InputEvent {
    enum Kind : std::uint8_t {
        Key,         // character, scanCode
        Interrupt,   // Ctrl-C
        ModeReport,  // the answer to a DECRQM query: mode, value
        Pointer,     // a mouse report: value is the button (0 left, 1 middle, 2 right, 64/65 the wheel
                     // up/down; modifiers and motion masked off), column and row from 1; mode 1 for a
                     // press, 0 for a release
    };
    Kind kind = Key;
    std::uint8_t character = 0;
    std::uint8_t scanCode = 0;
    int mode = 0;
    int value = 0;
    int column = 0;
    int row = 0;
    bool operator==(const InputEvent&) const = default;
};

inline constexpr int kDefaultEscapeTimeoutMs = 50;

class KeyDecoder {
public:
    explicit KeyDecoder(std::vector<KeyString> terminalKeys = {}, int escapeTimeoutMs = kDefaultEscapeTimeoutMs);

    // Bytes read from the terminal at time nowMs.
    void feed(std::string_view bytes, std::uint64_t nowMs, std::vector<InputEvent>& out);
    // Gives up waiting for the rest of a sequence once the timeout has passed: a lone Esc.
    void tick(std::uint64_t nowMs, std::vector<InputEvent>& out);
    // Milliseconds until tick has something to decide; -1 when nothing is pending.
    int msUntilTimeout(std::uint64_t nowMs) const;

private:
    // Decodes the unit at the start of pending_; 0 when it may be incomplete (and force is false).
    std::size_t decodeOne(bool force, std::vector<InputEvent>& out);
    void drain(bool force, std::uint64_t nowMs, std::vector<InputEvent>& out);

    std::vector<KeyString> terminalKeys_;
    int escapeTimeoutMs_;
    std::string pending_;
    std::uint64_t pendingSinceMs_ = 0;
};

}  // namespace ansilink::terminal
