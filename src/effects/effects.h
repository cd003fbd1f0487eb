// The presentation effects: typed messages with key clicks and the mode-13h noise burst.
#pragma once

#include "platform/bounded_string.h"

namespace ansilink {

void typeMessage(BoundedString<255> message);  // by value: works on its own copy

void showNoiseBurst();
void blackenPalette();
void flickerPhase(unsigned count);

}  // namespace ansilink
