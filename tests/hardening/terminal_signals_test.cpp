// The terminal host under tmux, ended by SIGINT, SIGTERM or SIGHUP in a noise burst (right after
// the start) and in the browser: the terminal must be as before (stty settings, cursor shown, no
// alternate screen) and the exit status 0. The terminal host's own tests cover the view.
#include <gtest/gtest.h>

#include <cstdio>

#include "hardening_support.h"

using namespace hardening;

namespace {

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool waitFor(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) return true;
        usleep(50000);
    }
    return false;
}

}  // namespace

TEST(TerminalSignals, BurstAndBrowserEndCleanlyOnEverySignal) {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    TempTree ws;
    ws.file("art/PIC.ANS", picture(5));
    std::string socket = "ansilink-hardening-" + std::to_string(getpid());
    auto tmux = [&](const std::string& args) {
        return shell("LANG=C.UTF-8 tmux -u -L " + socket + " -f /dev/null " + args + " 2>/dev/null");
    };
    struct Case {
        std::string name;
        const char* signal;
        bool inBrowser;  // wait for the browser's list before the signal; else send it at once
    };
    std::vector<Case> cases;
    for (const char* sig : {"INT", "TERM", "HUP"})
        for (bool browser : {false, true}) cases.push_back({std::string(sig) + (browser ? "-browser" : "-burst"), sig, browser});

    for (const Case& c : cases) {
        fs::path w = ws.dir(c.name);
        std::string script = "ulimit -c 0\nstty -a > " + quote((w / "before").string()) + "\n" +
                             "sh -c 'echo $$ > \"$0\"; exec \"$1\" --terminal --mute' " + quote((w / "pid").string()) + " " +
                             quote(ANSILINK_BINARY) + "\necho $? > " + quote((w / "rc").string()) + "\nstty -a > " +
                             quote((w / "after").string()) + "\nexec sleep 600\n";
        writeFile(w / "run.sh", script);
        tmux("new-session -d -x 80 -y 25 -c " + quote(ws.path("art")) + " -s " + c.name + " " +
             quote("TERM=tmux-256color sh " + (w / "run.sh").string()));
    }
    for (const Case& c : cases) {
        fs::path w = ws.path(c.name);
        ASSERT_TRUE(waitFor([&] { return !readFile(w / "pid").empty(); }, 20)) << c.name;
        if (c.inBrowser)
            ASSERT_TRUE(waitFor([&] { return tmux("capture-pane -p -t " + c.name).find("PIC.ANS") != std::string::npos; }, 60))
                << c.name << ": the browser did not show";
        else
            usleep(300000);  // inside the first noise burst
        shell(std::string("kill -") + c.signal + " " + readFile(w / "pid"));
    }
    for (const Case& c : cases) {
        fs::path w = ws.path(c.name);
        ASSERT_TRUE(waitFor([&] { return fs::exists(w / "after") && !readFile(w / "after").empty(); }, 20)) << c.name;
        EXPECT_EQ(readFile(w / "rc"), "0\n") << c.name << ": the exit status";
        EXPECT_EQ(readFile(w / "after"), readFile(w / "before")) << c.name << ": the terminal settings";
        EXPECT_EQ(tmux("display -p -t " + c.name + " '#{cursor_flag} #{alternate_on}'"), "1 0\n") << c.name;
    }
    tmux("kill-server");
}
