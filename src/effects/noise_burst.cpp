// The noise-burst transition: static in mode 13h under a black palette, made to flicker by random
// grey levels on random palette entries while the speaker plays a random tone for each change.
#include "effects/effects.h"
#include "platform/pc.h"

namespace ansilink {

void blackenPalette() {
    for (unsigned i = 0; i < 256; ++i) setDacEntry(static_cast<std::uint8_t>(i), 0, 0, 0);
}

// An iteration takes as long as its palette write, three draws and one speaker change: the
// phases have no clock of their own.
void flickerPhase(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        auto grey = static_cast<std::uint8_t>(random(63));
        auto entry = static_cast<std::uint8_t>(random(255) + 1);
        setDacEntry(entry, grey, grey, grey);
        sound(static_cast<std::uint16_t>(random(500) + 50));
    }
}

void showNoiseBurst() {
    setVideoMode(0x13);
    blackenPalette();
    for (std::uint32_t p = 0; p < kGraphicsPageBytes; ++p)
        graphicsPage[p] = static_cast<std::uint8_t>(random(255) + 1);  // never colour 0
    flickerPhase(15000);
    noSound();
    blackenPalette();
    delay(50);
    flickerPhase(8000);
    noSound();
    blackenPalette();
    delay(25);
    flickerPhase(500);
    noSound();
    setVideoMode(3);
}

}  // namespace ansilink
