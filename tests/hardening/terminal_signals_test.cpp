// The terminal host under tmux, ended by SIGINT, SIGTERM or SIGHUP in a noise burst (right after
// the start) and in the browser: the terminal must be as before (stty settings, cursor shown, no
// alternate screen) and the exit status 0. The terminal host's own tests cover the view.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "hardening_support.h"

using namespace hardening;

namespace {

bool waitFor(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) return true;
        usleep(50000);
    }
    return false;
}

// A tmux server of the test's own; each session runs one script in an 80 x 25 pane.
struct Tmux {
    std::string socket;
    explicit Tmux(const std::string& name) : socket("ansilink-" + name + "-" + std::to_string(getpid())) {}
    ~Tmux() { (*this)("kill-server"); }
    std::string operator()(const std::string& args) const {
        return shell("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + socket + " -f /dev/null " + args + " 2>/dev/null");
    }
};

// The pane's script: stty before, the binary (its pid in "pid") with `redirections`, its status,
// stty after. `launcher` comes before the binary's path.
std::string paneScript(const fs::path& w, const std::string& redirections, const std::string& launcher = "") {
    return "ulimit -c 0\nstty -a > " + quote((w / "before").string()) + "\n" +
           "sh -c 'echo $$ > \"$0\"; exec " + launcher + " \"$1\" --terminal --mute " + redirections + "' " +
           quote((w / "pid").string()) +
           " " + quote(ANSILINK_BINARY) + "\necho $? > " + quote((w / "rc").string()) + "\nstty -a > " +
           quote((w / "after.part").string()) + "\nmv " + quote((w / "after.part").string()) + " " +
           quote((w / "after").string()) + "\nexec sleep 600\n";
}

// The process's state letter from /proc (R, S, T for stopped...), or 0 when it is gone.
char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

}  // namespace

TEST(TerminalSignals, BurstAndBrowserEndCleanlyOnEverySignal) {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    TempTree ws;
    ws.file("art/PIC.ANS", picture(5));
    std::string socket = "ansilink-hardening-" + std::to_string(getpid());
    auto tmux = [&](const std::string& args) {
        return shell("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + socket + " -f /dev/null " + args + " 2>/dev/null");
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

// Standard input, output or error closed at the start: the host's own descriptors (the wake pipe
// of its signal handlers among them) must not land on 0-2, or capturing standard error replaces
// the pipe and the run no longer hears SIGINT, SIGTERM and SIGHUP.
TEST(TerminalSignals, ClosedStandardErrorStillEndsOnEverySignal) {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    TempTree ws;
    ws.file("art/PIC.ANS", picture(5));
    Tmux tmux("closed-fd");
    const char* signals[] = {"INT", "TERM", "HUP"};
    for (const char* sig : signals) {
        fs::path w = ws.dir(sig);
        writeFile(w / "run.sh", paneScript(w, "2>&-"));
        tmux("new-session -d -x 80 -y 25 -c " + quote(ws.path("art")) + " -s " + sig + " " +
             quote("TERM=tmux-256color sh " + (w / "run.sh").string()));
    }
    for (const char* sig : signals) {
        fs::path w = ws.path(sig);
        ASSERT_TRUE(waitFor([&] { return tmux("capture-pane -p -t " + std::string(sig)).find("PIC.ANS") != std::string::npos; }, 60))
            << sig << ": the browser did not show";
        shell(std::string("kill -") + sig + " " + readFile(w / "pid"));
    }
    for (const char* sig : signals) {
        fs::path w = ws.path(sig);
        bool ended = waitFor([&] { return fs::exists(w / "after"); }, 10);
        if (!ended) shell("kill -KILL " + readFile(w / "pid"));
        ASSERT_TRUE(ended) << sig << " was not heard";
        EXPECT_EQ(readFile(w / "rc"), "0\n") << sig;
        EXPECT_EQ(readFile(w / "after"), readFile(w / "before")) << sig;
    }
}

// SIGTSTP and SIGCONT sent close together, again and again (as a shell's fg right after a stop, or
// a supervisor's pause and resume): the run must never be left stopped after the SIGCONT, and it
// still ends cleanly afterwards.
TEST(TerminalSignals, StopFollowedAtOnceByContinueNeverLeavesTheRunStopped) {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    TempTree ws;
    ws.file("art/PIC.ANS", picture(5));
    if (shell("command -v python3").empty()) GTEST_SKIP() << "python3 is not installed";
    Tmux tmux("tstp");
    fs::path w = ws.dir("run");
    // As a job-control shell starts it: in a process group of its own, in the foreground of the
    // terminal, with the parent in another group of the same session. (A group without such a
    // parent is orphaned, and the kernel drops SIGTSTP's stop there.)
    writeFile(w / "fg.py",
              "import os, signal, sys\n"
              "os.setpgid(0, 0)\n"
              "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
              "os.tcsetpgrp(0, os.getpgrp())\n"
              "signal.signal(signal.SIGTTOU, signal.SIG_DFL)\n"
              "os.execv(sys.argv[1], sys.argv[1:])\n");
    writeFile(w / "run.sh", paneScript(w, "", "python3 " + (w / "fg.py").string()));
    tmux("new-session -d -x 80 -y 25 -c " + quote(ws.path("art")) + " -s run " +
         quote("TERM=tmux-256color sh " + (w / "run.sh").string()));
    ASSERT_TRUE(waitFor([&] { return !readFile(w / "pid").empty(); }, 20));
    const pid_t pid = std::stoi(readFile(w / "pid"));
    usleep(500000);  // the terminal is taken; the intro runs (the pairs go on into the browser)
    // SIGTSTP alone stops the run, SIGCONT alone resumes it.
    kill(pid, SIGTSTP);
    ASSERT_TRUE(waitFor([&] { return processState(pid) == 'T'; }, 5)) << "SIGTSTP did not stop the run";
    kill(pid, SIGCONT);
    ASSERT_TRUE(waitFor([&] { return processState(pid) != 'T'; }, 5)) << "SIGCONT did not resume the run";

    std::mt19937 random(13);
    int stuck = 0;
    const int tries = 300;
    for (int i = 0; i < tries; ++i) {
        kill(pid, SIGTSTP);
        // 10 to 150 microseconds apart, busy-waited (a sleep would be far coarser): the continue
        // comes after the handler has run but, as often as not, before the host has acted on it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10 + random() % 140);
        while (std::chrono::steady_clock::now() < until) {
        }
        kill(pid, SIGCONT);
        // The host acts on the stop within a few milliseconds; stopped after that, it stays so.
        usleep(3000);
        bool stopped = processState(pid) == 'T';
        for (int k = 0; stopped && k < 20; ++k) {
            usleep(10000);
            stopped = processState(pid) == 'T';
        }
        if (stopped) {
            ++stuck;
            kill(pid, SIGCONT);
        }
    }
    EXPECT_EQ(stuck, 0) << "left stopped after " << stuck << " of " << tries << " stop-continue pairs";

    kill(pid, SIGTERM);
    ASSERT_TRUE(waitFor([&] { return fs::exists(w / "after"); }, 20)) << "SIGTERM did not end the run";
    EXPECT_EQ(readFile(w / "rc"), "0\n");
    EXPECT_EQ(readFile(w / "after"), readFile(w / "before"));
    EXPECT_EQ(tmux("display -p -t run '#{cursor_flag} #{alternate_on}'"), "1 0\n");
}
