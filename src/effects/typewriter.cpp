// Typed messages: every letter is announced by a speaker click and flashes magenta, then light
// green and blank, before it settles in white.
#include "effects/effects.h"
#include "platform/pc.h"

namespace ansilink {

void typeMessage(BoundedString<255> message) {
    static constexpr char kErase[] = {8, ' ', 8};
    const std::string_view erase(kErase, sizeof kErase);
    for (std::size_t i = 0; i < message.size(); ++i) {
        auto letter = static_cast<std::uint8_t>(message[i]);
        sound(130);
        delay(20);
        noSound();
        setTextColor(5);
        writeChar(letter);
        delay(20);
        writeText(erase);
        setTextColor(10);
        writeChar(letter);
        writeText(erase);
        delay(20);
        setTextColor(15);
        writeChar(letter);
    }
}

}  // namespace ansilink
