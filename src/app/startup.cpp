// Start-up and shutdown: what the program gives back when it ends (video mode, working directory,
// cursor), the whole-page clear before every picture and the probe for the last drive letter.
#include "app/program.h"
#include "platform/dos.h"
#include "platform/pc.h"

namespace ansilink {

std::uint8_t savedVideoMode = 0;

void clearTextMemory() {
    // 32,768 cells of character 0 on attribute 0: the whole page, straight into memory.
    for (std::uint32_t cell = 0; cell < kTextPageBytes / 2; ++cell) {
        auto offset = static_cast<std::uint16_t>(cell * 2);
        textPage[offset] = 0;
        textPage[static_cast<std::uint16_t>(offset + 1)] = 0;
    }
}

bool driveExists(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    auto drive = static_cast<std::uint8_t>(static_cast<std::uint8_t>(letter) - 64);
    return diskSize(drive) > 0;
}

char findLastDrive() {
    // The unbroken run of drives from C on; the letter after Z is drive 27, which never exists.
    char letter = 'C';
    while (driveExists(letter)) letter = static_cast<char>(letter + 1);
    return static_cast<char>(letter - 1);
}

void startUp() {
    startDirectory = getCurrentDirectory(0);
    clearTextMemory();
    fileMask = "*.*";
    savedVideoMode = getVideoMode();
    setCursorShape(0x20, 0);
    lastDriveLetter = findLastDrive();
}

void restoreStartState() {
    setVideoMode(savedVideoMode);
    changeDirectory(startDirectory.view());  // a failure stays pending, unread
    setCursorShape(7, 8);
}

}  // namespace ansilink
