// Signals: SIGINT, SIGTERM and SIGHUP at any moment of a headless run (in a burst, in a view, in
// the browser) end it cleanly with exit status 0 and nothing half-written. The terminal host's
// own tests (tests/terminal) check the restored terminal under tmux.
#include <gtest/gtest.h>

#include <random>

#include "hardening_support.h"

using namespace hardening;

TEST(Signals, HeadlessRunEndsCleanlyOnEverySignalAtAnyMoment) {
    TempTree tree;
    tree.file("TALL.ANS", picture(80));
    tree.file("SHORT.ANS", picture(3));
    // A long session: it views the tall picture many times, so that signals land in bursts
    // (the intro), in views and in the browser.
    std::string keys;
    for (int i = 0; i < 20; ++i) keys += "ENTER +4000 DOWN PGDN ESC DOWN ENTER ESC UP ";
    keys += "ESC ESC ESC";
    ChildResult whole = runChild({{ANSILINK_BINARY, "--headless", "--keys=" + keys}, tree.root.string(), false, 120});
    ASSERT_TRUE(whole.exited && whole.exitCode == 0) << whole.err;

    std::mt19937 random(8);
    const int signalsSent[] = {SIGINT, SIGTERM, SIGHUP};
    int caughtMidRun = 0;
    for (int round = 0; round < 12; ++round) {
        int sig = signalsSent[round % 3];
        int afterMs = static_cast<int>(random() % 400);
        fs::path out = tree.root / ("out" + std::to_string(round));
        ChildResult r = runChild({{ANSILINK_BINARY, "--headless", "--keys=" + keys, "--screens=" + out.string(),
                                   "--log=" + (out / "log.txt").string()},
                                  tree.root.string(), false, 60, afterMs, sig});
        ASSERT_FALSE(r.timedOut) << strsignal(sig) << " after " << afterMs << " ms";
        EXPECT_TRUE(r.exited) << strsignal(sig) << " after " << afterMs << " ms killed the process";
        EXPECT_EQ(r.exitCode, 0) << strsignal(sig) << " after " << afterMs << " ms: " << r.err;
        if (r.exited && r.exitCode == 0 && fs::exists(out / "log.txt")) {
            std::string log = readFile(out / "log.txt");
            if (log.find(" exit ") == std::string::npos) ++caughtMidRun;
            EXPECT_TRUE(log.empty() || log.back() == '\n') << "a log line cut in half";
        }
    }
    (void)caughtMidRun;
}
