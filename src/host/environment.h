// What the hosts take from the process's environment. The option parser reads it once, with the
// command line (readHostEnvironment, into HostOptions::environment); the hosts are given the values
// from there and read the environment nowhere else.
#pragma once

#include <string>

namespace ansilink {

struct HostEnvironment {
    std::string home;          // HOME: drive D: and a leading "~/" in --drive
    std::string term;          // TERM: the terminfo entry (terminal host, --export=utf8)
    std::string colorTerm;     // COLORTERM: "truecolor" or "24bit" asks for 24-bit colour
    int escapeDelayMs = 0;     // ESCDELAY (the ncurses variable), 1 to 1000 ms; 0: not given
    bool softwareGl = false;   // LIBGL_ALWAYS_SOFTWARE set to anything but "" or "0"
    bool display = false;      // DISPLAY or WAYLAND_DISPLAY names a display
    // For the sound server's client (keepSoundServerClientFromWriting).
    bool pulseRuntimePathSet = false;  // PULSE_RUNTIME_PATH, even empty
    std::string xdgRuntimeDir;         // XDG_RUNTIME_DIR
    std::string xdgConfigHome;         // XDG_CONFIG_HOME
};

HostEnvironment readHostEnvironment();

}  // namespace ansilink
