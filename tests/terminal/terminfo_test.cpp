// The terminal host's reading of terminfo: whatever TERM names, the strings it writes carry no
// terminfo padding ("$<50>"), which tputs() would turn into a delay and a raw write shows as text.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/terminal/terminfo.h"

using namespace ansilink::terminal;

namespace {

// Everything describeTerminal gives for TERM, each string on its own line (escapes kept raw).
// Read in a child process: setupterm keeps one description per process.
std::string describedStrings(const std::string& term) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        TerminalDescription d = describeTerminal(STDOUT_FILENO, term, "");
        const Capabilities& c = d.caps;
        std::string all = std::string(d.known ? "known" : "unknown") + "\n";
        for (const std::string& s : {c.clearScreen, c.resetAttributes, c.cursorVisible, c.cursorInvisible,
                                     c.changeScrollRegion, c.scrollForward, c.scrollReverse, d.enterScreen,
                                     d.leaveScreen, d.autoMarginsOff, d.autoMarginsOn,
                                     formatCapability(c.changeScrollRegion, 0, 24),
                                     formatCapability(c.scrollForward, 3), formatCapability(c.scrollReverse, 3)})
            all += s + "\n";
        for (const KeyString& k : d.keys) all += k.sequence + "\n";
        ssize_t ignored = write(fds[1], all.data(), all.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace

TEST(Terminfo, PaddingIsNeverPartOfAString) {
    // vt100 and vt220 pad clear, cup, rin and more ("clear=\E[H\E[J$<50>").
    for (const char* term : {"vt100", "vt102", "vt220", "vt52", "linux", "xterm-256color", "tmux-256color"}) {
        SCOPED_TRACE(term);
        std::string all = describedStrings(term);
        ASSERT_FALSE(all.empty());
        if (all.rfind("unknown", 0) == 0) continue;  // no entry installed here
        EXPECT_EQ(all.find("$<"), std::string::npos) << testing::PrintToString(all);
    }
    std::string vt100 = describedStrings("vt100");
    if (vt100.rfind("known", 0) != 0) GTEST_SKIP() << "no vt100 terminfo entry";
    // What remains of a padded capability is the capability itself.
    EXPECT_EQ(vt100.substr(0, vt100.find('\n', 6) + 1), "known\n\x1b[H\x1b[J\n");
}
