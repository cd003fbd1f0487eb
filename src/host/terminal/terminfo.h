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
};

// Reads terminfo for TERM (on the given descriptor) and the colour depth from COLORTERM and the
// colour count; falls back to xterm's strings when TERM is unknown.
TerminalDescription describeTerminal(int fd);

// A parameterised capability (csr, indn, rin) filled in; empty when cap is empty.
std::string formatCapability(const std::string& cap, int p1, int p2 = 0);

}  // namespace ansilink::terminal
