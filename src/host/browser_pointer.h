// The mouse in the browser, turned into the keys the program already reads: a press on a list row
// moves the highlight there (Up or Down, as many as the rows between), a second press on the same
// row soon after opens it (Enter), and the wheel types Up and Down (which move the highlight in
// the browser and push the scroll in a picture). The program is not told: the host finds the
// browser by what the screen shows (its frame and the highlighted row of its list), as a user sees
// it. Shared by the window and the terminal host.
#pragma once

#include <cstdint>

#include "platform/frame.h"

namespace ansilink {

struct PointerKey {
    std::uint8_t character;
    std::uint8_t scanCode;
};

// The screen row (15 to 21) of the browser's highlighted entry on a frame; 0 when the frame does
// not show the browser.
int browserHighlightRow(const Frame& frame);

class BrowserPointer {
public:
    static constexpr int kMaxKeys = 8;
    static constexpr std::uint64_t kDoubleClickMs = 500;

    // A press of the main button on the text cell (column 1-80, row 1-25) of the frame shown, at
    // nowMs (a steady clock). Writes the keys to type into keys; returns how many (0 to kMaxKeys).
    int press(const Frame& shown, int column, int row, std::uint64_t nowMs, PointerKey* keys);
    // The wheel: notches away from the user type Up, towards the user Down (at most kMaxKeys).
    static int wheel(int notches, PointerKey* keys);
    // The horizontal wheel: notches to the right type Right, to the left Left (at most kMaxKeys),
    // which pan a picture wider than the screen.
    static int sideWheel(int notches, PointerKey* keys);

private:
    // The row the keys typed last will highlight, until the screen shows it (or a second passes):
    // a double click's second press comes before the program has drawn the first one's move.
    int expectedRow_ = 0;
    std::uint64_t expectedUntilMs_ = 0;
    int lastRow_ = 0;
    std::uint64_t lastPressMs_ = 0;
};

}  // namespace ansilink
