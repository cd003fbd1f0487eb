// Program flow: start-up and shutdown, the command line and the presentation sequence.
#pragma once

#include <cstdint>

// The variables the sequence shares with the floors below it live with the lowest floor that uses
// them: chosenName with the viewer, startDirectory, fileMask and lastDriveLetter with the
// catalogue. Both headers come in here so that whoever drives the program sees them all.
#include "ansi/viewer.h"
#include "browser/catalog.h"
#include "platform/bounded_string.h"

namespace ansilink {

extern std::uint8_t savedVideoMode;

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
