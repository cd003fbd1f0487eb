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
    // Scan codes of the US layout's main block, by the unshifted and shifted character of each key.
    static const char* const kRows[][2] = {
        {"`1234567890-=", "~!@#$%^&*()_+"},  // scan 0x29, then 0x02-0x0D
        {"qwertyuiop[]", "QWERTYUIOP{}"},    // 0x10-0x1B
        {"asdfghjkl;'", "ASDFGHJKL:\""},     // 0x1E-0x28
        {"zxcvbnm,./", "ZXCVBNM<>?"},        // 0x2C-0x35
    };
    static const std::uint8_t kFirstScan[] = {0x02, 0x10, 0x1E, 0x2C};
    if (c == ' ') { out = {0x20, scan::kSpace}; return true; }
    if (c == '\\' || c == '|') { out = {static_cast<std::uint8_t>(c), 0x2B}; return true; }
    if (c < 0x21 || c > 0x7E) return false;
    for (int r = 0; r < 4; ++r) {
        for (int shift = 0; shift < 2; ++shift) {
            const char* keys = kRows[r][shift];
            for (int i = 0; keys[i]; ++i) {
                if (static_cast<unsigned char>(keys[i]) != c) continue;
                std::uint8_t scan;
                if (r == 0) scan = i == 0 ? 0x29 : static_cast<std::uint8_t>(0x01 + i);
                else scan = static_cast<std::uint8_t>(kFirstScan[r] + i);
                out = {static_cast<std::uint8_t>(c), scan};
                return true;
            }
        }
    }
    return false;
}

int mapText(const char* utf8, PcKey* out, int max) {
    int count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p && count < max) {
        std::uint32_t c = *p;
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (length > 1) {
            c &= 0x3F >> (length - 1);
            for (int i = 1; i < length; ++i) {
                if ((p[i] & 0xC0) != 0x80) { length = i; c = 0xFFFD; break; }
                c = (c << 6) | (p[i] & 0x3F);
            }
        }
        p += length;
        if (mapTextCharacter(c, out[count])) ++count;
    }
    return count;
}

}  // namespace ansilink
