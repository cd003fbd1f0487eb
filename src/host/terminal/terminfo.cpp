#include "host/terminal/terminfo.h"

#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/terminal/terminfo_calls.h"
#include "platform/loaded_once.h"

#include "platform/scan_codes.h"

namespace ansilink::terminal {

namespace {

// terminfo as a build without it answers: no terminal has an entry.
const TerminfoCalls kNoTerminfo = {
    [](const char*, int, int* error) {
        if (error) *error = 0;
        return -1;
    },
    [](const char*) -> char* { return nullptr; },
    [](const char*) { return -1; },
    [](const char*) { return -2; },
    [](const char*, int, int) -> const char* { return nullptr; },
};

LoadedOnce<TerminfoCalls> gCalls;

// The host's table, asked for once; the answers of a build without terminfo when there is none.
const TerminfoCalls& ti() {
    const TerminfoCalls* calls = gCalls.get();
    return calls ? *calls : kNoTerminfo;
}

// terminfo's padding, "$<5>", "$<50/>", "$<2.5*>": delays that tputs() makes by sending fill
// characters for terminals that were slower than their line. The host writes capabilities itself,
// so it drops them; a terminal of today needs none, and written raw they show as text.
std::string withoutPadding(const char* s) {
    std::string out;
    for (const char* p = s; *p;) {
        if (p[0] == '$' && p[1] == '<') {
            const char* q = p + 2;
            while ((*q >= '0' && *q <= '9') || *q == '.' || *q == '*' || *q == '/') ++q;
            if (*q == '>' && q > p + 2) {
                p = q + 1;
                continue;
            }
        }
        out.push_back(*p++);
    }
    return out;
}

std::string capability(const char* name) {
    char* s = ti().tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return withoutPadding(s);
}

bool flag(const char* name) { return ti().tigetflag(name) > 0; }

}  // namespace

void setTerminfoLoader(TerminfoLoader load) { gCalls.setLoader(load); }

ColorDepth chooseColorDepth(int requested, const char* colorterm, bool terminfoKnown, int terminfoColors, bool rgbFlag) {
    if (requested == 24) return ColorDepth::Direct;
    if (requested == 256) return ColorDepth::Palette256;
    if (requested == 16) return ColorDepth::Basic16;
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return ColorDepth::Direct;
    if (terminfoKnown && rgbFlag) return ColorDepth::Direct;
    if (terminfoKnown && terminfoColors >= 256) return ColorDepth::Palette256;
    return ColorDepth::Basic16;
}

int colorCount(ColorDepth depth) {
    return depth == ColorDepth::Direct ? 24 : depth == ColorDepth::Palette256 ? 256 : 16;
}

TerminalDescription describeTerminal(int fd, const std::string& term, const std::string& colorTerm, int colors) {
    TerminalDescription d;
    int err = 0;
    d.known = !term.empty() && ti().setupterm(term.c_str(), fd, &err) == 0;

    ColorDepth depth = chooseColorDepth(colors, colorTerm.c_str(), d.known,
                                        d.known ? ti().tigetnum("colors") : 0, d.known && flag("RGB"));
    d.caps = xtermCapabilities(depth);
    if (!d.known) {
        d.enterScreen = "\x1b[?1049h";
        d.leaveScreen = "\x1b[?1049l";
        d.autoMarginsOff = "\x1b[?7l";
        d.autoMarginsOn = "\x1b[?7h";
        return d;
    }

    auto take = [](std::string& field, const char* name) {
        std::string v = capability(name);
        field = v;
    };
    take(d.caps.clearScreen, "clear");
    if (d.caps.clearScreen.empty()) d.caps.clearScreen = "\x1b[H\x1b[2J";
    take(d.caps.resetAttributes, "sgr0");
    if (d.caps.resetAttributes.empty()) d.caps.resetAttributes = "\x1b[m";
    take(d.caps.cursorVisible, "cnorm");
    take(d.caps.cursorInvisible, "civis");
    take(d.caps.changeScrollRegion, "csr");
    take(d.caps.scrollForward, "indn");
    take(d.caps.scrollReverse, "rin");
    if (d.caps.changeScrollRegion.empty() || d.caps.scrollForward.empty() || d.caps.scrollReverse.empty()) {
        d.caps.changeScrollRegion.clear();
        d.caps.scrollForward.clear();
        d.caps.scrollReverse.clear();
    }
    // Terminals that announce synchronised output in terminfo (the "Sync" extension); others are
    // asked with DECRQM when the host starts.
    if (!capability("Sync").empty()) d.caps.synchronizedUpdate = true;
    take(d.enterScreen, "smcup");
    take(d.leaveScreen, "rmcup");
    take(d.autoMarginsOff, "rmam");
    take(d.autoMarginsOn, "smam");
    // A title where the terminal says it has one: tmux's and screen's entries give a status line
    // that is the title (tsl ... fsl); xterm's set the XT flag for its OSC sequences.
    if (flag("hs") && !capability("tsl").empty() && !capability("fsl").empty()) {
        d.titleStart = formatCapability(capability("tsl"), 0);
        d.titleEnd = capability("fsl");
    } else if (flag("XT")) {
        d.titleStart = "\x1b]2;";
        d.titleEnd = "\x07";
        d.titleSave = "\x1b[22;2t";
        d.titleRestore = "\x1b[23;2t";
    }

    if (!capability("kmous").empty()) {
        d.mouseOn = "\x1b[?1000h\x1b[?1006h";
        d.mouseOff = "\x1b[?1006l\x1b[?1000l";
    }

    struct Named {
        const char* name;
        unsigned char ch, scan;
    };
    static const Named named[] = {
        {"kcuu1", 0, scan::kUp},      {"kcud1", 0, scan::kDown},     {"kcub1", 0, scan::kLeft},
        {"kcuf1", 0, scan::kRight},   {"khome", 0, scan::kHome},     {"kend", 0, scan::kEnd},
        {"kpp", 0, scan::kPageUp},    {"knp", 0, scan::kPageDown},   {"kich1", 0, scan::kInsert},
        {"kdch1", 0, scan::kDelete},  {"kent", 13, scan::kEnter},    {"kbs", 8, scan::kBackspace},
    };
    for (const Named& n : named) {
        std::string s = capability(n.name);
        // Only escape sequences: single-byte keys (kbs = ^?) are decoded as bytes.
        if (s.size() >= 2 && s[0] == '\x1b') d.keys.push_back({s, n.ch, n.scan});
    }
    return d;
}

}  // namespace ansilink::terminal

namespace ansilink {

int terminalColors(int fd, int requested, const HostEnvironment& environment) {
    if (requested != 0) return requested;
    return terminal::colorCount(terminal::describeTerminal(fd, environment.term, environment.colorTerm).caps.depth);
}

}  // namespace ansilink

namespace ansilink::terminal {

std::string formatCapability(const std::string& cap, int p1, int p2) {
    if (cap.empty()) return {};
    const char* s = ti().tiparm(cap.c_str(), p1, p2);
    return s ? withoutPadding(s) : std::string();
}

}  // namespace ansilink::terminal
