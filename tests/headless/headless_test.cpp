// The headless host: its key script, its option checks, the log of a whole run of the real binary,
// the screens, the audio file and the stop when the script runs out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include "app/test_support.h"
#include "host/audio/audio.h"

using namespace ansilink;
using namespace testing_support;

namespace {

// The status stays -1 unless the program exits by itself, so a run killed by a signal can't match
// any status a test expects.
struct ProcessResult {
    int status = -1;
    std::string stderrText;
};

// Runs build/ansilink with the given arguments in cwd, with HOME there too, so the run sees
// only the test's own files.
ProcessResult runBinary(const std::vector<std::string>& args, const std::string& cwd) {
    // The child opens this path after its chdir, so cwd has to be absolute: a relative one would
    // be resolved a second time, from inside cwd itself. The parent reads the file only after
    // waitpid, when the child has finished writing it.
    std::string errPath = cwd + "/.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit, here and after a failed execv, so that it neither runs
        // the test process's exit handlers nor flushes its copied output buffers. 120 and 121
        // differ from the statuses the tests expect (0, 2 and 3), which tells a failed start from
        // a result of the program.
        if (chdir(cwd.c_str()) != 0) _exit(120);
        setenv("HOME", cwd.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        // With standard input on /dev/null the program finds no terminal there, even when the
        // tests are started from one; together with the unset display variables this sets up the
        // case without display or terminal.
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // The pointers lead into args, which outlives the call because execv replaces the process.
        // execv needs the null entry at the end to find where the list stops.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ANSILINK_BINARY));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ANSILINK_BINARY, argv.data());
        _exit(121);
    }
    ProcessResult r;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.stderrText = readFile(errPath);
    return r;
}

// Counts newline characters, so text after the last newline adds nothing: "a\nb" gives 1. A
// message that must count as 1 therefore has to end its line too.
int lineCount(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

}  // namespace

TEST(KeyScript, ParsesKeysAndWaits) {
    // The expected keys are {waitMs, character, scanCode}. A key waits 200 ms unless a +N stands
    // before it, and N holds for that key alone: in "+1500 DOWN x" DOWN waits 1500 and x is back
    // at 200. Names match in either case, a single character stands for itself with scan code 0,
    // and a lone + is the key '+', so "+0 +" is that key without a wait.
    struct Case {
        const char* script;
        std::vector<ScriptKey> keys;
    } cases[] = {
        {"", {}},
        {"ESC", {{200, 27, 0x01}}},
        {"  enter  +1500 DOWN x +0 + ", {{200, 13, 0x1C}, {1500, 0, 0x50}, {200, 'x', 0}, {0, '+', 0}}},
        {"UP DOWN LEFT RIGHT PGUP PGDN HOME END", {{200, 0, 0x48}, {200, 0, 0x50}, {200, 0, 0x4B}, {200, 0, 0x4D},
                                                   {200, 0, 0x49}, {200, 0, 0x51}, {200, 0, 0x47}, {200, 0, 0x4F}}},
        {"SPACE TAB BACKSPACE e", {{200, 32, 0x39}, {200, 9, 0x0F}, {200, 8, 0x0E}, {200, 'e', 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<ScriptKey> keys;
        std::string error;
        ASSERT_TRUE(parseKeyScript(c.script, keys, error)) << error;
        ASSERT_EQ(keys.size(), c.keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].waitMs, c.keys[i].waitMs) << i;
            EXPECT_EQ(keys[i].character, c.keys[i].character) << i;
            EXPECT_EQ(keys[i].scanCode, c.keys[i].scanCode) << i;
        }
    }
    // Refused are unknown names, a wait with no key after it, two waits in a row, a wait that is
    // not a plain number, and a control character. The error has to stay free of newlines, since a
    // bad option is reported as one line.
    for (const char* bad : {"ESCAPE", "ESC +100", "+100 +200 ESC", "+1x ESC", "\x01", "F1"}) {
        std::vector<ScriptKey> keys;
        std::string error;
        EXPECT_FALSE(parseKeyScript(bad, keys, error)) << bad;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(HeadlessHost, BadOptionsStopBeforeTheRun) {
    TempTree dir;
    dir.file("plain", "x");
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--headless", "--keys=ESC NOPE", "--log=L"}, "NOPE"},
        {{"--headless", "--screens=plain/sub", "--log=L"}, "--screens"},
        {{"--headless", "--log=missing/L"}, "--log"},
        {{"--headless", "--audio=missing/a.wav", "--log=L"}, "--audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mentions);
        ProcessResult r = runBinary(c.args, dir.root());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lineCount(r.stderrText), 1) << r.stderrText;
        EXPECT_NE(r.stderrText.find(c.mentions), std::string::npos) << r.stderrText;
        EXPECT_TRUE(readFile(dir.path("L")).empty()) << "the run went ahead";
    }
}

TEST(HeadlessHost, EscRunLogFollowsThePresentationOrder) {
    TempTree dir;
    ProcessResult r = runBinary({"--headless", "--keys=ESC", "--log=L", "--screens=S"}, dir.root());
    ASSERT_EQ(r.status, 0) << r.stderrText;
    std::vector<LogLine> log = parseLog(readFile(dir.path("L")));
    for (const LogLine& l : log) ASSERT_FALSE(l.event.empty()) << "malformed log line";
    Timeline t = buildTimeline(log);
    std::vector<std::string> order;
    // Plain text steps are left out of the compared order; the one that matters, the credit, is
    // checked below in the unfiltered list, as the step just before the exit.
    for (const auto& s : t.steps)
        if (s.rfind("text:", 0) != 0) order.push_back(s);
    const std::vector<std::string> expected = {
        "burst", "typed:Establishing Link To Vorn Satellite System.........@15,15",
        "burst", "typed:Link Established.... Loading Main Viewer Window..@15,15",
        "music:create", "music:module", "music:play", "wait", "key:27", "music:destroy",
        "burst", "typed:Satellite Link Broken.... Shutting Down All Systems!@15,15",
        "burst", "burst", "exit:0",
    };
    EXPECT_EQ(order, expected);
    EXPECT_EQ(t.steps[t.steps.size() - 2], "text:Coded by Zeto!@1,1");

    // Every typed letter: magenta, 20 ms, light green erased at once, 20 ms blank, white; 60 ms apart.
    ASSERT_EQ(t.messages.size(), 3u);
    for (const TypedMessage& m : t.messages) {
        for (std::size_t i = 0; i < m.letters.size(); ++i) {
            // Magenta to green and green to white take 20 ms each; with whites 60 ms apart, 60 -
            // 40 leaves 20 ms between a white letter and the next magenta one. The first letter
            // has no predecessor to measure from.
            const TypedLetter& l = m.letters[i];
            EXPECT_NEAR(static_cast<double>(l.greenUs - l.magentaUs), 20000.0, 200.0);
            EXPECT_NEAR(static_cast<double>(l.whiteUs - l.greenUs), 20000.0, 200.0);
            if (i > 0) {
                EXPECT_NEAR(static_cast<double>(l.whiteUs - m.letters[i - 1].whiteUs), 60000.0, 500.0);
            }
        }
    }
    // Time runs forward, and the log ends with the exit.
    for (std::size_t i = 1; i < log.size(); ++i) ASSERT_LE(log[i - 1].us, log[i].us) << "line " << i + 1;
    EXPECT_EQ(log.back().event, "exit");

    // One screen, at the browser's wait: 4,000 bytes and 25 lines of text.
    EXPECT_EQ(readFile(dir.path("S/0001.bin")).size(), 4000u);
    EXPECT_EQ(lineCount(readFile(dir.path("S/0001.txt"))), 25);
    EXPECT_TRUE(readFile(dir.path("S/0002.bin")).empty());
}

// Each screen's .pal: the 16 attribute colours as the DAC shows them, and what bit 7 does. The
// browser has the default DAC; a picture with three 24-bit colours of its own is shown in them
// (at the DAC's 6 bits): backgrounds first (the screen's black, the teal), then the foregrounds
// by the cells that show them (orange 6, red 5); --strict reads no t sequence.
TEST(HeadlessHost, ScreensWriteTheColoursTheDacShows) {
    TempTree dir;
    dir.file("THREE.ANS", "\x1b[1;200;30;40t\x1b[0;10;60;70tHello \x1b[1;250;150;20tOrange\r\n");
    const std::string standard = "#000000\n#0000AA\n#00AA00\n#00AAAA\n#AA0000\n#AA00AA\n#AA5500\n#AAAAAA\n"
                                 "#555555\n#5555FF\n#55FF55\n#55FFFF\n#FF5555\n#FF55FF\n#FFFF55\n#FFFFFF\nblink\n";
    ASSERT_EQ(runBinary({"--headless", "--keys=ESC", "--screens=B"}, dir.root()).status, 0);
    EXPECT_EQ(readFile(dir.path("B/0001.pal")), standard);
    ASSERT_EQ(runBinary({"--headless", "--keys=ESC", "--screens=V", "THREE.ANS"}, dir.root()).status, 0);
    EXPECT_EQ(readFile(dir.path("V/0001.pal")).substr(0, 32), "#000000\n#083C45\n#FB9614\n#CB1C28\n");
    ASSERT_EQ(runBinary({"--headless", "--strict", "--keys=ESC", "--screens=P", "THREE.ANS"}, dir.root()).status, 0);
    EXPECT_EQ(readFile(dir.path("P/0001.pal")), standard);
}

TEST(HeadlessHost, ScriptRunningOutEndsWithStatus3AndAMessage) {
    TempTree dir;
    // Without --keys the script is empty, so the first wait already finds no key. The log must
    // still be closed by an exit line carrying the same status 3.
    ProcessResult r = runBinary({"--headless", "--log=L"}, dir.root());
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.stderrText.find("key script ran out"), std::string::npos) << r.stderrText;
    std::vector<LogLine> log = parseLog(readFile(dir.path("L")));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].event, "wait");
    EXPECT_EQ(log.back().event, "exit");
    EXPECT_EQ(log.back().arg(0), 3);
}

// No display, no terminal and no headless option: the run would only wait for a key that never
// comes. It says what is missing and what to use instead, and ends at once with a failure status;
// a headless option on its own still makes the run headless.
TEST(HeadlessHost, NoDisplayAndNoTerminalSaysSoAndNamesTheAlternatives) {
    TempTree dir;
    dir.file("PIC.ANS", "hi\r\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"PIC.ANS"}}) {
        SCOPED_TRACE(args.empty() ? "no parameter" : args[0]);
        ProcessResult r = runBinary(args, dir.root());
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, 3) << "ran headless until the key script ran out";
        EXPECT_EQ(lineCount(r.stderrText), 1) << r.stderrText;
        for (const char* word : {"no display", "no terminal", "--headless", "--export"})
            EXPECT_NE(r.stderrText.find(word), std::string::npos) << word << " in " << r.stderrText;
    }
    // One ESC is enough to end this run; if another key were needed, the script would run out and
    // the status would be 3.
    ProcessResult keyed = runBinary({"--keys=ESC", "PIC.ANS"}, dir.root());
    EXPECT_EQ(keyed.status, 0) << keyed.stderrText;
}

// A parameter whose directory is not there: the program browses the current directory, as it
// always did, and one line on standard error names the directory.
TEST(HeadlessHost, MissingDirectoryIsNamedOnceAndTheCurrentOneBrowsed) {
    TempTree dir;
    dir.file("HERE.ANS", "here\r\n");
    dir.file("art/PIC.ANS", "pic\r\n");
    struct Case {
        std::string parameter;
        std::string named;  // empty: nothing is said
        bool listsHere;     // the mask lets the current directory's HERE.ANS show
    };
    // The name reported is the parameter up to its last slash, without the mask. "missing/PIC.ANS"
    // leaves the mask PIC.ANS, which HERE.ANS does not match, hence false. Control bytes must come
    // out as visible text such as \x1b, so that a name can't drive the terminal. The last two
    // folders exist and must cause no message.
    const Case cases[] = {
        {"/no/such/dir/", "/no/such/dir/", true},
        {"/no/such/dir/*.ANS", "/no/such/dir/", true},
        {"missing/PIC.ANS", "missing/", false},
        {"art/HERE.ANS/", "art/HERE.ANS/", true},
        {"bad\x1b]0;t\x07/", "bad\\x1b]0;t\\x07/", true},
        {"art/", "", false},
        {"art/*.ANS", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        ProcessResult r = runBinary({"--headless", "--keys=ESC ESC", "--screens=S", c.parameter}, dir.root());
        EXPECT_EQ(r.status, 0) << r.stderrText;
        if (c.named.empty()) {
            EXPECT_EQ(r.stderrText, "");
            continue;
        }
        EXPECT_EQ(lineCount(r.stderrText), 1) << r.stderrText;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the text.
        EXPECT_EQ(r.stderrText.rfind("ansilink: " + c.named + ": no such directory", 0), 0u) << r.stderrText;
        if (c.listsHere) {
            EXPECT_NE(readFile(dir.path("S/0001.txt")).find("HERE.ANS"), std::string::npos) << "not the current directory";
        }
    }
}

TEST(HeadlessHost, KeysComeAfterTheirWait) {
    TempTree tree, scratch;
    RunSetup setup;
    setup.drives = {{'C', tree.root()}};
    setup.keys = "+1234 DOWN ESC";
    RunResult r = runProgramHeadless(setup, scratch);
    ASSERT_EQ(r.status, 0) << r.outcome.error;
    std::vector<std::uint64_t> waits, keys;
    for (const LogLine& l : r.log) {
        if (l.event == "wait") waits.push_back(l.us);
        // Key lines with value 0 are skipped. DOWN has character 0 in the script, yet it must
        // leave exactly one nonzero line here, as ESC does, so that keys and waits pair up by
        // index.
        if (l.event == "key" && l.arg(0) != 0) keys.push_back(l.us);
    }
    ASSERT_EQ(waits.size(), 2u);
    ASSERT_EQ(keys.size(), 2u);
    // The log counts microseconds: +1234 is 1,234,000, and ESC, with no wait of its own, gets the
    // default 200 ms. One screen is written per wait, which makes two.
    EXPECT_EQ(keys[0] - waits[0], 1234000u);
    EXPECT_EQ(keys[1] - waits[1], 200000u);
    EXPECT_EQ(r.outcome.screensWritten, 2u);
}

TEST(HeadlessHost, AudioFileCoversTheWholeRun) {
    TempTree tree, scratch;
    RunSetup setup;
    setup.drives = {{'C', tree.root()}};
    setup.keys = "ESC";
    setup.audioFile = scratch.path("run.wav");
    RunResult r = runProgramHeadless(setup, scratch);
    ASSERT_EQ(r.status, 0) << r.outcome.error;
    std::string wav = readFile(setup.audioFile);
    // Must hold before the lines below: substr throws when it starts past the end, and size() - 44
    // is unsigned and would wrap around on a shorter file.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    // After the 44 header bytes each sample takes two bytes on a single channel, so at a rate of
    // 48,000 a file of 96,044 bytes would last one second. The length must match the run's end
    // time within 50 ms.
    double seconds = static_cast<double>(wav.size() - 44) / (2.0 * kAudioRate);
    EXPECT_NEAR(seconds, static_cast<double>(r.outcome.endNs) / 1e9, 0.05);
}
