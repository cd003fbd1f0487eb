// Signals: SIGINT, SIGTERM and SIGHUP at any moment of a headless run (in a burst, in a view, in
// the browser) end it cleanly with exit status 0 and nothing half-written. The terminal host's
// case is terminal_signals_test.cpp.
#include <gtest/gtest.h>

#include <random>

#include "hardening_support.h"

using namespace hardening;

namespace {

int keysIn(const std::string& log) {
    int n = 0;
    for (std::size_t at = log.find(" key "); at != std::string::npos; at = log.find(" key ", at + 1)) ++n;
    return n;
}

}  // namespace

TEST(Signals, HeadlessRunEndsCleanlyOnEverySignalAtAnyMoment) {
    TempTree tree;
    tree.file("SHORT.ANS", picture(3));
    tree.file("TALL.ANS", picture(80));
    // A long session: the intro's bursts, then the tall picture viewed and scrolled forty times.
    std::string keys = "DOWN DOWN";
    for (int i = 0; i < 40; ++i) keys += " ENTER +3000 DOWN PGDN END HOME ESC";
    keys += " ESC ESC ESC";
    auto args = [&](const fs::path& out) {
        return std::vector<std::string>{ANSILINK_BINARY, "--headless", "--keys=" + keys, "--log=" + (out / "log.txt").string()};
    };
    fs::path wholeOut = tree.dir("whole");
    auto start = std::chrono::steady_clock::now();
    ChildResult whole = runChild({args(wholeOut), tree.root()});
    int wholeMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    ASSERT_TRUE(whole.exited && whole.exitCode == 0) << whole.err;
    int allKeys = keysIn(readFile(wholeOut / "log.txt"));
    ASSERT_GT(allKeys, 200);

    // Signals at moments spread over the run (after the start-up of the process, before which
    // no program can take a signal).
    std::mt19937 random(8);
    const int signalsSent[] = {SIGINT, SIGTERM, SIGHUP};
    int caughtMidRun = 0;
    for (int round = 0; round < 24; ++round) {
        int sig = signalsSent[round % 3];
        int afterMs = wholeMs / 5 + static_cast<int>(random() % static_cast<unsigned>(std::max(1, wholeMs * 7 / 10)));
        fs::path out = tree.dir("out" + std::to_string(round));
        ChildResult r = runChild({args(out), tree.root(), false, 60, afterMs, sig});
        std::string what = std::string(strsignal(sig)) + " after " + std::to_string(afterMs) + " of " + std::to_string(wholeMs) + " ms";
        ASSERT_FALSE(r.timedOut) << what;
        EXPECT_TRUE(r.exited) << what << ": the signal killed the process";
        EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
        std::string log = readFile(out / "log.txt");
        EXPECT_TRUE(log.empty() || log.back() == '\n') << what << ": a log line cut in half";
        if (keysIn(log) < allKeys) ++caughtMidRun;
    }
    EXPECT_GT(caughtMidRun, 0) << "no signal arrived while the run was going on";
}
