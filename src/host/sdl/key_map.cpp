#include "host/sdl/key_map.h"

namespace ansilink {

bool mapKeyPress(SDL_Keycode key, std::uint16_t modifiers, PcKey& out) {
    const bool numLock = (modifiers & KMOD_NUM) != 0;
    switch (key) {
        case SDLK_ESCAPE: out = {0x1B, 0x01}; return true;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: out = {0x0D, 0x1C}; return true;
        case SDLK_BACKSPACE: out = {0x08, 0x0E}; return true;
        case SDLK_TAB: out = {0x09, 0x0F}; return true;
        case SDLK_HOME: out = {0, 0x47}; return true;
        case SDLK_UP: out = {0, 0x48}; return true;
        case SDLK_PAGEUP: out = {0, 0x49}; return true;
        case SDLK_LEFT: out = {0, 0x4B}; return true;
        case SDLK_RIGHT: out = {0, 0x4D}; return true;
        case SDLK_END: out = {0, 0x4F}; return true;
        case SDLK_DOWN: out = {0, 0x50}; return true;
        case SDLK_PAGEDOWN: out = {0, 0x51}; return true;
        case SDLK_INSERT: out = {0, 0x52}; return true;
        case SDLK_DELETE: out = {0, 0x53}; return true;
        default: break;
    }
    // The keypad's cursor keys when Num Lock is off (with it on they type digits as text).
    if (!numLock) {
        switch (key) {
            case SDLK_KP_7: out = {0, 0x47}; return true;
            case SDLK_KP_8: out = {0, 0x48}; return true;
            case SDLK_KP_9: out = {0, 0x49}; return true;
            case SDLK_KP_4: out = {0, 0x4B}; return true;
            case SDLK_KP_6: out = {0, 0x4D}; return true;
            case SDLK_KP_1: out = {0, 0x4F}; return true;
            case SDLK_KP_2: out = {0, 0x50}; return true;
            case SDLK_KP_3: out = {0, 0x51}; return true;
            case SDLK_KP_0: out = {0, 0x52}; return true;
            case SDLK_KP_PERIOD: out = {0, 0x53}; return true;
            default: break;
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
    if (c == ' ') { out = {0x20, 0x39}; return true; }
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
