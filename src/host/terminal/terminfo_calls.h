// terminfo's calls (ncurses' tinfo) as the terminal host makes them, in a table that a host fills
// the first time a terminal is described: the executable loads it from libansilink_terminfo.so
// beside itself, the tests link it in. Without it (a build without curses, or the module
// missing) no terminal has an entry, and the host writes xterm's sequences, as it does for a
// TERM that terminfo does not know.
#pragma once

namespace ansilink::terminal {

struct TerminfoCalls {
    int (*setupterm)(const char* term, int fd, int* error);  // 0 (OK) when the entry was read
    char* (*tigetstr)(const char* name);                      // null or (char*)-1 when absent
    int (*tigetflag)(const char* name);                       // > 0 when set
    int (*tigetnum)(const char* name);
    const char* (*tiparm)(const char* capability, int p1, int p2);
};

// `load` is called once, when the first terminal is described, and gives the table or null.
using TerminfoLoader = const TerminfoCalls* (*)();
void setTerminfoLoader(TerminfoLoader load);

}  // namespace ansilink::terminal
