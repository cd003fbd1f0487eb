// terminfo's calls as the terminal host takes them (host/terminal/terminfo_calls.h): the whole of
// libansilink_terminfo.so, which the executable loads when it first describes a terminal (the
// terminal host, a UTF-8 export choosing its colours), and linked into the tests as it stands.
// <term.h> defines macros with common names: this file holds nothing else.
#include <curses.h>
#include <term.h>

#include "host/modules/modules.h"
#include "host/terminal/terminfo_calls.h"

namespace ansilink::modules {

const terminal::TerminfoCalls* linkedTerminfoCalls() {
    static const terminal::TerminfoCalls calls = {
        [](const char* term, int fd, int* error) { return ::setupterm(term, fd, error) == OK ? 0 : -1; },
        [](const char* name) { return ::tigetstr(const_cast<char*>(name)); },
        [](const char* name) { return ::tigetflag(const_cast<char*>(name)); },
        [](const char* name) { return ::tigetnum(const_cast<char*>(name)); },
        [](const char* capability, int p1, int p2) -> const char* { return ::tiparm(capability, p1, p2); },
    };
    return &calls;
}

}  // namespace ansilink::modules

extern "C" const void* ansilinkTerminfoCalls() { return ansilink::modules::linkedTerminfoCalls(); }
