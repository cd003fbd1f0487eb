// Program flow: start-up and shutdown, the command line and the presentation sequence.
#pragma once

#include <cstdint>

#include "platform/bounded_string.h"

namespace ansilink {

// Shared by the browser, the viewer and the sequence: the file to view, or "*" to leave the loop.
// It holds a DOS path of up to 79 characters so that a file named on the command line by its full
// path can be viewed.
extern BoundedString<79> chosenName;

extern BoundedString<79> startDirectory;
extern BoundedString<14> fileMask;
extern std::uint8_t savedVideoMode;
extern char lastDriveLetter;

void startUp();
void restoreStartState();
bool driveExists(char letter);
void clearTextMemory();
char findLastDrive();  // the probe of startUp's last step

void applyCommandLine();

// The whole run: intro, start, browse-and-view loop, outro. Returns the exit code (0).
int runPresentation();

// Every module-level variable of the program back to its start value (a fresh run in tests).
void resetProgramState();

}  // namespace ansilink
