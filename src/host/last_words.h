// What a DOS program leaves on the screen when it ends: the text above and left of the cursor
// stays where the user can read it after the program has gone (the outro's credit line). Hosts
// that take their screen away when the run ends write it to the launching terminal instead.
#pragma once

#include <string>

#include "platform/frame.h"

namespace ansilink {

// The rows of a text-mode frame from the top down to the cursor (the cursor's row up to its
// column) as lines of UTF-8 (or ASCII: asciiGlyphs in host/cp437.h), each without trailing blanks and ending in a newline. Empty when the
// frame is in graphics mode, the cursor is hidden or off the screen, or nothing but blanks would
// be written.
std::string lastWords(const Frame& frame);

// Writes lastWords of the machine's current screen to standard output.
void writeLastWords();

}  // namespace ansilink
