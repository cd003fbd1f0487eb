// The terminal host's use of terminfo (ncurses): capabilities and key strings of the terminal
// named by TERM, kept apart because <term.h> defines macros with common names.
#pragma once

#include <string>
#include <vector>

#include "host/terminal/terminal_render.h"

namespace ansilink::terminal {

struct KeyString {
    std::string sequence;
    unsigned char character;
    unsigned char scanCode;
};

struct TerminalDescription {
    bool known = false;            // terminfo had an entry for TERM
    Capabilities caps;
    std::string enterScreen;       // smcup: alternate screen
    std::string leaveScreen;       // rmcup
    std::string autoMarginsOff;    // rmam
    std::string autoMarginsOn;     // smam
    std::vector<KeyString> keys;   // the terminal's own strings for the keys the program knows
    // The window title: titleStart + text + titleEnd, where terminfo says the terminal has one
    // (a status line, tsl/fsl with hs, or the XT flag of xterm-like terminals); empty otherwise.
    // titleSave/titleRestore keep the title there was (xterm's title stack; XT only).
    std::string titleStart, titleEnd, titleSave, titleRestore;
    // Mouse reports (presses, releases and the wheel, in the SGR form) where terminfo says the
    // terminal reports the mouse (kmous): switched on with the screen and off when it is left.
    std::string mouseOn, mouseOff;
};

// How many colours to use (--colors=16|256|24 is `requested`; 0 chooses): 24-bit when COLORTERM
// says "truecolor" or "24bit" or terminfo has the RGB flag (the *-direct entries), else 256 when
// terminfo's colors capability says at least 256, else 16 (also when TERM has no terminfo entry).
ColorDepth chooseColorDepth(int requested, const char* colorterm, bool terminfoKnown, int terminfoColors, bool rgbFlag);
int colorCount(ColorDepth depth);  // 24, 256 or 16

// Reads terminfo for the terminal named term (TERM, on the given descriptor) and the colour depth
// (chooseColorDepth with COLORTERM's colorTerm and `colors` requested); falls back to xterm's
// strings when term is empty or unknown.
TerminalDescription describeTerminal(int fd, const std::string& term, const std::string& colorTerm, int colors = 0);

// A parameterised capability (csr, indn, rin) filled in; empty when cap is empty.
std::string formatCapability(const std::string& cap, int p1, int p2 = 0);

}  // namespace ansilink::terminal
