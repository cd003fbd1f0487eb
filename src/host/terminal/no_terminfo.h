// terminfo's calls as a build without curses answers them: no terminal has an entry, so the
// terminal host writes xterm's sequences (as it does for a TERM that terminfo does not know).
#pragma once

namespace ansilink::terminal::noterminfo {

inline constexpr int OK = 0;
inline int setupterm(const char*, int, int* error) {
    if (error) *error = 0;
    return -1;
}
inline char* tigetstr(char*) { return nullptr; }
inline int tigetflag(char*) { return -1; }
inline int tigetnum(char*) { return -2; }
inline const char* tiparm(const char*, ...) { return nullptr; }

}  // namespace ansilink::terminal::noterminfo
