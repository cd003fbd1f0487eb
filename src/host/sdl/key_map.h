// Host keys to the BIOS keyboard's (character, scan code) pairs. Keys that type text (letters,
// digits, space, punctuation) come through SDL's text input, so the layout and Shift are the
// host's; keys that type nothing (Esc, Enter, Backspace, Tab, the cursor block, the keypad with
// Num Lock off) come from key presses. Each key therefore reaches the program once.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/scan_codes.h"

namespace ansilink {

struct PcKey {
    std::uint8_t character;
    std::uint8_t scanCode;
};

// A key press that is not text: false when the key has no PC meaning or types text instead.
bool mapKeyPress(SDL_Keycode key, std::uint16_t modifiers, PcKey& out);
// One character of text input: the key a US keyboard sends for it; false outside printable ASCII.
bool mapTextCharacter(std::uint32_t codePoint, PcKey& out);
// Decodes SDL's UTF-8 text and pushes each character into out; returns the count (at most max).
int mapText(const char* utf8, PcKey* out, int max);

}  // namespace ansilink
