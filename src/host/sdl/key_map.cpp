/*
 * Turns SDL key presses and text input into character and scan code pairs. Presses are matched
 * first against the fixed control keys, then against the cursor block table. Text is decoded from
 * UTF-8 one character at a time, and each result has to pass mapTextCharacter before it takes a
 * slot in the caller's array.
 */
#include "host/sdl/key_map.h"

namespace ansilink {

namespace {

// The keys of the cursor block, each with the keypad key that stands for it when Num Lock is off.
struct CursorKey {
    SDL_Keycode key;
    SDL_Keycode keypad;
    std::uint8_t scanCode;
};
constexpr CursorKey kCursorKeys[] = {
    {SDLK_HOME, SDLK_KP_7, scan::kHome},     {SDLK_UP, SDLK_KP_8, scan::kUp},
    {SDLK_PAGEUP, SDLK_KP_9, scan::kPageUp}, {SDLK_LEFT, SDLK_KP_4, scan::kLeft},
    {SDLK_RIGHT, SDLK_KP_6, scan::kRight},   {SDLK_END, SDLK_KP_1, scan::kEnd},
    {SDLK_DOWN, SDLK_KP_2, scan::kDown},     {SDLK_PAGEDOWN, SDLK_KP_3, scan::kPageDown},
    {SDLK_INSERT, SDLK_KP_0, scan::kInsert}, {SDLK_DELETE, SDLK_KP_PERIOD, scan::kDelete},
};

}  // namespace

bool mapKeyPress(SDL_Keycode key, std::uint16_t modifiers, PcKey& out) {
    switch (key) {
        case SDLK_ESCAPE: out = {0x1B, scan::kEsc}; return true;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: out = {0x0D, scan::kEnter}; return true;
        case SDLK_BACKSPACE: out = {0x08, scan::kBackspace}; return true;
        case SDLK_TAB: out = {0x09, scan::kTab}; return true;
        default: break;
    }
    // The keypad's keys count only with Num Lock off (with it on they type digits as text).
    const bool numLock = (modifiers & KMOD_NUM) != 0;
    for (const CursorKey& k : kCursorKeys) {
        if (key == k.key || (!numLock && key == k.keypad)) {
            out = {0, k.scanCode};
            return true;
        }
    }
    return false;
}

bool mapTextCharacter(std::uint32_t c, PcKey& out) {
    // The range test comes before the narrowing cast: U+0141 would otherwise become 0x41 and type
    // an A.
    const std::uint8_t scanCode = c <= 0x7E ? scan::ofCharacter(static_cast<std::uint8_t>(c)) : 0;
    if (scanCode == 0) return false;
    out = {static_cast<std::uint8_t>(c), scanCode};
    return true;
}

int mapText(const char* utf8, PcKey* out, int max) {
    int count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p && count < max) {
        std::uint32_t c = *p;
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (length > 1) {
            // Strips the length marker from the lead byte: 0xC3 has length 2, so the mask is 0x1F
            // and 0x03 remains.
            c &= 0x3F >> (length - 1);
            for (int i = 1; i < length; ++i) {
                // The closing NUL fails this test too, so a cut-off sequence is not read past the
                // string's end. Decoding resumes at the byte that broke it.
                if ((p[i] & 0xC0) != 0x80) { length = i; c = 0xFFFD; break; }
                c = (c << 6) | (p[i] & 0x3F);
            }
        }
        p += length;
        // A rejected character leaves count alone, so the next one reuses its slot.
        if (mapTextCharacter(c, out[count])) ++count;
    }
    return count;
}

}  // namespace ansilink
