// Whole runs of the real binary in the terminal host, inside a tmux server of the test's own:
// the browser as capture-pane shows it, keys, the end on Esc and on signals, the terminal's state
// afterwards, and the raw bytes the host sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/cp437.h"
#include "support/files.h"
#include "support/shell.h"
#include "support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

using ansilink::testsupport::quote;
using ansilink::testsupport::readFile;
using ansilink::testsupport::shell;
using ansilink::testsupport::writeFile;

bool waitFor(const std::function<bool()>& done, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return done();
}

// An ANSI file with a SAUCE record (title and author are 35 and 20 bytes, padded with spaces).
std::string withSauce(const std::string& body, const std::string& title, const std::string& author) {
    std::string rec = "SAUCE00";
    rec += (title + std::string(35, ' ')).substr(0, 35);
    rec += (author + std::string(20, ' ')).substr(0, 20);
    rec += std::string(20, ' ');
    rec += "20240101";
    rec.resize(128, '\0');
    return body + "\x1a" + rec;
}

// A tmux server of this test's own, on its own socket, with one 80 x 25 pane per session.
class TmuxServer {
public:
    explicit TmuxServer(const fs::path& dir) : dir_(dir) {
        socket_ = "ansilink-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
        writeFile(dir_ / "tmux.conf", "set -g default-terminal tmux-256color\nset -g status off\n");
    }
    ~TmuxServer() {
        tmux("kill-server");
        const char* base = std::getenv("TMUX_TMPDIR");
        std::error_code ignored;
        fs::remove(fs::path(base && *base ? base : "/tmp") / ("tmux-" + std::to_string(getuid())) / socket_, ignored);
    }

    std::string tmux(const std::string& args) const {
        return shell("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " -f " + quote((dir_ / "tmux.conf").string()) + " " + args +
                   " 2>/dev/null");
    }
    // Starts a session whose pane runs the script once the raw output is being recorded.
    void start(const std::string& session, const fs::path& script, const fs::path& raw) const {
        tmux("new-session -d -x 80 -y 25 -s " + session + " " + quote("sh " + script.string()));
        tmux("pipe-pane -O -t " + session + " " + quote("cat > " + raw.string()));
    }
    std::vector<std::string> lines(const std::string& session, bool escapes = false) const {
        std::string text = tmux(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t " + session);
        std::vector<std::string> rows;
        std::stringstream ss(text);
        std::string line;
        while (std::getline(ss, line)) rows.push_back(line);
        rows.resize(25);
        return rows;
    }
    void keys(const std::string& session, const std::string& keys) const { tmux("send-keys -t " + session + " " + keys); }

private:
    fs::path dir_;
    std::string socket_;
    static inline int counter_ = 0;
};

struct Workspace {
    ansilink::testsupport::TempTree tree{"/tmp"};
    fs::path dir{tree.root()};
};

// The pane's script: record stty, run the binary (its pid in "pid"), record its status and stty.
fs::path writeScript(const fs::path& dir, const std::string& name, const std::string& argument,
                     const std::string& environment = "", const std::string& hostOptions = "") {
    fs::path w = dir / name;
    fs::create_directories(w);
    std::string s = "unset COLORTERM\nulimit -c 0\n"
                    "while [ ! -e " + quote((w / "go").string()) + " ]; do sleep 0.05; done\n"
                    "stty -a > " + quote((w / "before").string()) + "\n" +
                    environment + " sh -c 'echo $$ > \"$0\"; exec \"$1\" --terminal --mute " + hostOptions + " \"$2\"' " +
                    quote((w / "pid").string()) + " " + quote(ANSILINK_BINARY) + " " + quote(argument) + "\n"
                    "echo $? > " + quote((w / "rc").string()) + "\n"
                    // Written whole before it appears, so a reader never sees it half made.
                    "stty -a > " + quote((w / "after.part").string()) + "\n"
                    "mv " + quote((w / "after.part").string()) + " " + quote((w / "after").string()) + "\n"
                    "exec sleep 600\n";
    writeFile(w / "run.sh", s);
    return w;
}

std::string tallPicture() {
    std::string s;
    for (int i = 1; i <= 60; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "\x1b[1;%dmLine %02d \xdb\xdb\xb2\xb1\xb0\r\n", 31 + i % 7, i);
        s += line;
    }
    return s;
}

// Waits up to a minute for a pane to show tallPicture's lines.
bool showsTheTallPicture(const TmuxServer& tmux, const std::string& session) {
    return waitFor([&] {
        for (const std::string& line : tmux.lines(session))
            if (line.find("Line 0") != std::string::npos) return true;
        return false;
    }, 60);
}

// The 74 bytes of a list row as the browser lays it out, shown as UTF-8 between the frame's bars.
std::string listRow(const std::string& name, const std::string& second, const std::string& author) {
    std::string text(74, ' ');
    text.replace(0, name.size(), name);
    text.replace(16, second.size(), second);
    text.replace(53, author.size(), author);
    std::string row = "│  ";
    for (unsigned char c : text) ansilink::appendCp437Utf8(row, c);
    return row + "  │";
}

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

std::string heading() {
    std::string r(80, ' ');
    r.replace(2, 6, "%f1le%");
    r.replace(18, 10, "%filename%");
    r.replace(55, 9, "%dOOdler%");
    return "│" + r.substr(1, 78) + "│";
}

// The host's output ends with leaving the alternate screen; what follows is plain text (the
// program's last words, the shell's report of a signal).
std::string afterTheHost(const std::string& raw) {
    std::size_t end = raw.rfind("\x1b[?1049l");
    return end == std::string::npos ? std::string() : raw.substr(end + 8);
}
std::string untilTheHostLeft(const std::string& raw) {
    std::size_t end = raw.rfind("\x1b[?1049l");
    return end == std::string::npos ? raw : raw.substr(0, end + 8);
}
bool plainLines(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) return false;
    return true;
}

// Splits the raw output into what the renderer may send: terminfo strings of tmux-256color, the
// renderer's own CSI forms, and UTF-8 glyphs. Returns the first thing that is none of these.
std::string foreignBytes(const std::string& raw) {
    const std::vector<std::string> literal = {
        "\x1b[?1049h", "\x1b[?1049l", "\x1b[?7l", "\x1b[?7h", "\x1b[?25l", "\x1b[34h\x1b[?25h", "\x1b[m\x0f",
        "\x1b[H\x1b[J", "\x1b[?2026h", "\x1b[?2026l", "\x1b[?2026$p",
        "\x1b[?1000h\x1b[?1006h", "\x1b[?1006l\x1b[?1000l",  // mouse reports on and off (kmous)
        "\x18",  // CAN: the crash handler ends a sequence the crash may have cut short
    };
    const std::regex own(
        "^\x1b\\[(\\d+;\\d+H|\\d+;\\d+r|\\d+S|\\d+T|"
        "((38|48);2;\\d+;\\d+;\\d+|(38|48);5;\\d+|[349]\\d|10\\d)(;((38|48);2;\\d+;\\d+;\\d+|(38|48);5;\\d+|[349]\\d|10\\d))?m)");
    std::size_t i = 0;
    while (i < raw.size()) {
        auto b = static_cast<unsigned char>(raw[i]);
        // The host's own title (tmux's tsl and fsl): its text must hold nothing foreign itself.
        if (raw.compare(i, 4, "\x1b]0;") == 0) {
            const std::size_t end = raw.find('\x07', i + 4);
            if (end == std::string::npos) return "unended title at " + std::to_string(i);
            const std::string inner = raw.substr(i + 4, end - i - 4);
            if (inner.find('\x1b') != std::string::npos) return "escape in the title at " + std::to_string(i);
            const std::string bad = foreignBytes(inner);
            if (!bad.empty()) return "in the title at " + std::to_string(i) + ": " + bad;
            i = end + 1;
            continue;
        }
        if (b == 0x1B || b == 0x0F || b == 0x18) {
            bool matched = false;
            for (const std::string& l : literal)
                if (raw.compare(i, l.size(), l) == 0) {
                    i += l.size();
                    matched = true;
                    break;
                }
            if (matched) continue;
            std::smatch m;
            std::string rest = raw.substr(i, 40);
            if (std::regex_search(rest, m, own)) {
                i += m.length(0);
                continue;
            }
            return "sequence at " + std::to_string(i) + ": " + testing::PrintToString(rest.substr(0, 20));
        }
        if (b < 0x20 || b == 0x7F) return "control byte " + std::to_string(b) + " at " + std::to_string(i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (len == 0 || i + len > raw.size()) return "bad UTF-8 at " + std::to_string(i);
        char32_t cp = b & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(raw[i + k]);
            if ((c & 0xC0) != 0x80) return "bad UTF-8 at " + std::to_string(i);
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < 0xA0) return "C1 control at " + std::to_string(i);
        i += len;
    }
    return "";
}

bool toolsPresent() { return ansilink::testsupport::haveCommand("tmux"); }

// The SAUCE title with escape sequences and C0/C1 bytes (none that the console acts on: 7, 8, 10, 13).
const std::string kHostileTitle = "\x1b[2J\x1b]0;pwned\x1b\\\x9b" "31m\x9d\x90\x84\x1f\x7f\x18 End";

}  // namespace

TEST(TerminalRun, BrowserInTmuxKeysEscAndASaneTerminal) {
    if (!toolsPresent()) GTEST_SKIP() << "tmux is not installed";
    Workspace ws;
    fs::path art = ws.dir / "art";
    fs::create_directories(art / "ODD");
    writeFile(art / "HELLO.ANS", withSauce("\x1b[1;33mHello\r\n", "Hello", "Tester"));
    writeFile(art / "TALL.ANS", tallPicture());
    writeFile(art / "EVIL.ANS", withSauce("\x1b[31mx\r\n", kHostileTitle, "\x1b[6n\x05\x9b" "c"));
    // Names with control bytes, and a title with the bytes the console acts on.
    writeFile(art / "ODD" / "\x1b[31mRED.ANS", "red\r\n");
    writeFile(art / "ODD" / "A\x9b" "2J.ANS", "csi\r\n");
    writeFile(art / "ODD" / "B\x07\x1b]2;T.ANS", withSauce("x", "\x07\x08\x0a\x0d\x1b[?1049l", "\x1b" "c"));

    TmuxServer tmux(ws.dir);
    fs::path w = writeScript(ws.dir, "browse", art.string());
    fs::path raw = w / "raw";
    tmux.start("browse", w / "run.sh", raw);
    writeFile(w / "go", "");

    const std::string top = "┌" + repeat("─", 78) + "┐";
    ASSERT_TRUE(waitFor([&] { return tmux.lines("browse")[11] == top; }, 60)) << "no browser frame";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> rows = tmux.lines("browse");
    std::vector<std::string> expected = {
        top,
        heading(),
        "├" + repeat("─", 78) + "┤",
        listRow("..", "DIR", ""),
        listRow("ODD", "DIR", ""),
        listRow("EVIL.ANS", kHostileTitle, "\x1b[6n\x05\x9b" "c"),
        listRow("HELLO.ANS", "Hello", "Tester"),
        listRow("TALL.ANS", "", ""),
        listRow("A:", "Drive", ""),
        listRow("B:", "Drive", ""),
        "│" + std::string(78, ' ') + "│",
        "└" + repeat("─", 78) + "┘",
        "",
        "",
    };
    for (int r = 12; r <= 25; ++r) EXPECT_EQ(rows[r - 1], expected[r - 12]) << "row " << r;

    // The highlight (white on red) follows Down and Up.
    auto selectedRow = [&] {
        std::vector<std::string> e = tmux.lines("browse", true);
        for (int r = 15; r <= 21; ++r)
            if (e[r - 1].find("48;5;124m") != std::string::npos) return r;
        return 0;
    };
    EXPECT_EQ(selectedRow(), 15);
    tmux.keys("browse", "Down Down Down");
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 18; }, 5));
    tmux.keys("browse", "Up");
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 17; }, 5));
    tmux.keys("browse", "End");
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 21; }, 5));
    tmux.keys("browse", "Home");
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 15; }, 5));

    // Into ODD, whose names carry control bytes, then Esc ends the run (after the outro).
    tmux.keys("browse", "Down Enter");
    EXPECT_TRUE(waitFor([&] { return tmux.lines("browse")[14] == listRow("..", "DIR", ""); }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tmux.keys("browse", "Escape");
    ASSERT_TRUE(waitFor([&] { return fs::exists(w / "rc") && fs::exists(w / "after"); }, 60)) << "the run did not end";
    EXPECT_EQ(readFile(w / "rc"), "0\n");
    EXPECT_EQ(readFile(w / "after"), readFile(w / "before"));
    EXPECT_EQ(tmux.tmux("display -p -t browse '#{cursor_flag} #{alternate_on}'"), "1 0\n");

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string bytes = readFile(raw);
    EXPECT_GT(bytes.size(), 10000u);
    EXPECT_EQ(foreignBytes(untilTheHostLeft(bytes)), "");
    // The credit line stays on the terminal's own screen, as it would on the PC's.
    EXPECT_EQ(afterTheHost(bytes), "Coded by Zeto!\r\n");
}

// The mouse where the terminal reports it (tmux-256color has kmous): the run asks for SGR reports,
// and the reports, typed into the pane as the terminal would send them, move the highlight (a
// press), open a folder and a picture (a second press soon after) and move it by the wheel.
TEST(TerminalRun, MouseInTheBrowserMovesOpensAndTheWheelMoves) {
    if (!toolsPresent()) GTEST_SKIP() << "tmux is not installed";
    Workspace ws;
    fs::path art = ws.dir / "art";
    fs::create_directories(art / "ODD");
    writeFile(art / "HELLO.ANS", "\x1b[1;33mHello\r\n");
    writeFile(art / "TALL.ANS", tallPicture());
    writeFile(art / "ODD" / "INNER.ANS", "inner\r\n");
    TmuxServer tmux(ws.dir);
    fs::path w = writeScript(ws.dir, "mouse", art.string(), "", "--quick");
    tmux.start("mouse", w / "run.sh", w / "raw");
    writeFile(w / "go", "");
    const std::string top = "┌" + repeat("─", 78) + "┐";
    ASSERT_TRUE(waitFor([&] { return tmux.lines("mouse")[11] == top; }, 60)) << "no browser frame";
    auto selectedRow = [&] {
        std::vector<std::string> e = tmux.lines("mouse", true);
        for (int r = 15; r <= 21; ++r)
            if (e[r - 1].find("48;5;124m") != std::string::npos) return r;
        return 0;
    };
    // A report as bytes for send-keys -H: CSI < button ; column ; row M (press) or m (release).
    auto report = [&](int button, int column, int row, bool press) {
        const std::string text = "\x1b[<" + std::to_string(button) + ";" + std::to_string(column) + ";" +
                                 std::to_string(row) + (press ? "M" : "m");
        std::string hex;
        for (unsigned char c : text) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x ", c);
            hex += b;
        }
        tmux.keys("mouse", "-H " + hex);
    };
    auto click = [&](int column, int row) {
        report(0, column, row, true);
        report(0, column, row, false);
    };
    EXPECT_NE(readFile(w / "raw").find("\x1b[?1006h"), std::string::npos) << "mouse reports not asked for";
    ASSERT_TRUE(waitFor([&] { return selectedRow() == 15; }, 5));
    click(10, 17);  // HELLO.ANS (rows: .., ODD, HELLO.ANS, TALL.ANS, drives)
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 17; }, 5));
    report(65, 10, 17, true);  // the wheel towards the user: Down
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 18; }, 5));
    report(64, 10, 17, true);
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 17; }, 5));
    click(6, 16);  // ODD, twice: opened
    click(6, 16);
    EXPECT_TRUE(waitFor([&] { return tmux.lines("mouse")[15].find("INNER.ANS") != std::string::npos; }, 5))
        << tmux.lines("mouse")[15];
    click(6, 15);  // .., twice: back
    click(6, 15);
    ASSERT_TRUE(waitFor([&] { return tmux.lines("mouse")[16].find("HELLO.ANS") != std::string::npos; }, 5));
    click(6, 17);  // HELLO.ANS, twice: viewed
    click(6, 17);
    EXPECT_TRUE(waitFor([&] { return tmux.lines("mouse")[0].rfind("Hello", 0) == 0; }, 10)) << tmux.lines("mouse")[0];
    tmux.keys("mouse", "Escape");
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 17; }, 10));
    tmux.keys("mouse", "Escape");
    ASSERT_TRUE(waitFor([&] { return fs::exists(w / "after"); }, 30));
    EXPECT_EQ(readFile(w / "rc"), "0\n");
    EXPECT_NE(readFile(w / "raw").find("\x1b[?1006l\x1b[?1000l"), std::string::npos) << "mouse reports left on";
}

TEST(TerminalRun, SignalsInAViewLeaveTheTerminalSane) {
    if (!toolsPresent()) GTEST_SKIP() << "tmux is not installed";
    Workspace ws;
    fs::path picture = ws.dir / "TALL.ANS";
    writeFile(picture, tallPicture());
    TmuxServer tmux(ws.dir);
    struct Case {
        const char* session;
        const char* signal;
        const char* status;
    };
    // SIGTERM and SIGHUP end the run as closing the window does (status 0); SIGSEGV sent from
    // outside takes the crash handler's way out and ends the process by the signal; Ctrl-C typed
    // (no signal: the tty is raw) ends it with 130, as the shell reports an interrupted program.
    const Case cases[] = {{"term", "TERM", "0\n"}, {"hup", "HUP", "0\n"}, {"segv", "SEGV", "139\n"},
                          {"ctrlc", "C-c", "130\n"}};
    for (const Case& c : cases) {
        fs::path w = writeScript(ws.dir, c.session, picture.string());
        tmux.start(c.session, w / "run.sh", w / "raw");
        writeFile(w / "go", "");
    }
    for (const Case& c : cases) {
        fs::path w = ws.dir / c.session;
        ASSERT_TRUE(showsTheTallPicture(tmux, c.session)) << c.session << ": the picture did not show";
        std::string pid = readFile(w / "pid");
        ASSERT_FALSE(pid.empty());
        if (std::string(c.signal) == "C-c") tmux.keys(c.session, "C-c");
        else shell(std::string("kill -") + c.signal + " " + pid);
    }
    for (const Case& c : cases) {
        fs::path w = ws.dir / c.session;
        ASSERT_TRUE(waitFor([&] { return fs::exists(w / "after"); }, 20)) << c.session;
        EXPECT_EQ(readFile(w / "rc"), c.status) << c.session;
        EXPECT_EQ(readFile(w / "after"), readFile(w / "before")) << c.session;
        EXPECT_EQ(tmux.tmux(std::string("display -p -t ") + c.session + " '#{cursor_flag} #{alternate_on}'"), "1 0\n")
            << c.session;
        std::string bytes = readFile(w / "raw");
        EXPECT_EQ(foreignBytes(untilTheHostLeft(bytes)), "") << c.session;
        EXPECT_TRUE(plainLines(afterTheHost(bytes))) << c.session;
    }
}

// --terminal-stats writes the run's counters when it ends (here by SIGTERM); --full-redraw writes
// every cell of every frame while the picture glides, where the change-only output scrolls.
TEST(TerminalRun, StatisticsAndFullRedrawForTheBenchmarks) {
    if (!toolsPresent()) GTEST_SKIP() << "tmux is not installed";
    Workspace ws;
    fs::path picture = ws.dir / "TALL.ANS";
    writeFile(picture, tallPicture());
    TmuxServer tmux(ws.dir);
    struct Case {
        const char* session;
        const char* options;
        bool wholeScreens;
    };
    const Case cases[] = {{"changes", "", false}, {"full", "--full-redraw", true}};
    for (const Case& c : cases) {
        const fs::path stats = ws.dir / (std::string(c.session) + ".stats");
        fs::path w = writeScript(ws.dir, c.session, picture.string(), "",
                                 std::string(c.options) + " --terminal-stats=" + stats.string());
        tmux.start(c.session, w / "run.sh", w / "raw");
        writeFile(w / "go", "");
    }
    for (const Case& c : cases) {
        ASSERT_TRUE(showsTheTallPicture(tmux, c.session)) << c.session << ": the picture did not show";
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the glide down the picture and back
    for (const Case& c : cases) shell("kill -TERM " + readFile(ws.dir / c.session / "pid"));
    for (const Case& c : cases) {
        ASSERT_TRUE(waitFor([&] { return fs::exists(ws.dir / c.session / "after"); }, 20)) << c.session;
        EXPECT_EQ(readFile(ws.dir / c.session / "rc"), "0\n") << c.session;
        std::map<std::string, double> figures;
        std::stringstream in(readFile(ws.dir / (std::string(c.session) + ".stats")));
        std::string name;
        double value;
        while (in >> name >> value) figures[name] = value;
        for (const char* key : {"frames_seen", "frames_written", "bytes", "wall_ms", "moving_frames", "moving_bytes",
                                "host_thread_cpu_ms", "process_cpu_ms"})
            EXPECT_EQ(figures.count(key), 1u) << c.session << ": " << key;
        ASSERT_GT(figures["moving_frames"], 10) << c.session;
        // A whole screen is 2,000 cells; the glide's change-only frames scroll by a row.
        const double perFrame = figures["moving_bytes"] / figures["moving_frames"];
        if (c.wholeScreens) EXPECT_GE(perFrame, 2000) << c.session;
        else EXPECT_LT(perFrame, 1000) << c.session;
    }
}

TEST(TerminalRun, TooSmallSaysSoWaitsToGrowAndEndsOnEsc) {
    if (!toolsPresent()) GTEST_SKIP() << "tmux is not installed";
    Workspace ws;
    TmuxServer tmux(ws.dir);
    fs::path w = writeScript(ws.dir, "small", ws.dir.string());
    tmux.tmux("new-session -d -x 70 -y 20 -s small " + quote("sh " + (w / "run.sh").string()));
    tmux.tmux("pipe-pane -O -t small " + quote("cat > " + (w / "raw").string()));
    writeFile(w / "go", "");
    // The whole notice, wrapped at the pane's width.
    auto notice = [&] {
        std::vector<std::string> rows = tmux.lines("small");
        return rows[0] + " " + rows[1] + "|" + rows[2];
    };
    ASSERT_TRUE(waitFor([&] {
        return notice() == "ansilink needs a terminal of at least 80 x 25 (this one is 70 x 20): make it larger, or press Esc to quit|";
    }, 10)) << notice();

    // Grown: the run shows (the intro's static or its messages fill the area).
    tmux.tmux("resize-window -t small -x 90 -y 27");
    EXPECT_TRUE(waitFor([&] {
        std::vector<std::string> rows = tmux.lines("small");
        return rows[0].find("ansilink needs") == std::string::npos && tmux.lines("small", true)[5].find("\x1b[") != std::string::npos;
    }, 10));
    tmux.tmux("resize-window -t small -x 60 -y 25");
    EXPECT_TRUE(waitFor([&] { return tmux.lines("small")[0].rfind("ansilink needs a terminal", 0) == 0; }, 10));
    // Esc ends the run as at any size: through the program's close, whose credit line stays on the
    // terminal's own screen, and nothing of the notice with it.
    tmux.keys("small", "Escape");
    EXPECT_TRUE(waitFor([&] { return notice().find("the run is ending") != std::string::npos || fs::exists(w / "after"); }, 10))
        << notice();
    ASSERT_TRUE(waitFor([&] { return fs::exists(w / "after"); }, 90)) << "Esc did not end the run";
    EXPECT_EQ(readFile(w / "rc"), "0\n");
    auto settings = [](const std::string& stty) { return stty.substr(stty.find('\n')); };  // not the size line
    EXPECT_EQ(settings(readFile(w / "after")), settings(readFile(w / "before")));
    EXPECT_EQ(tmux.tmux("display -p -t small '#{cursor_flag} #{alternate_on}'"), "1 0\n");
    std::string pane;
    for (const std::string& line : tmux.lines("small")) pane += line + "\n";
    EXPECT_EQ(pane.find("ansilink needs"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Coded by Zeto!"), std::string::npos) << pane;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(afterTheHost(readFile(w / "raw")), "Coded by Zeto!\r\n");
}

// The terminal's title (tmux's pane title, set through its terminfo tsl/fsl) names the folder in
// the browser and the picture with its SAUCE title in a view, with every control byte of a hostile
// title and name kept out.
TEST(TerminalRun, TitleFollowsTheFolderAndTheViewedPicture) {
    if (!toolsPresent()) GTEST_SKIP() << "tmux is not installed";
    Workspace ws;
    fs::path art = ws.dir / "art";
    fs::create_directories(art);
    writeFile(art / "EVIL\x1b]2;x\x07.ANS", withSauce("\x1b[31mx\r\n", kHostileTitle, "Me"));
    TmuxServer tmux(ws.dir);
    fs::path w = writeScript(ws.dir, "title", art.string());
    fs::path raw = w / "raw";
    tmux.start("title", w / "run.sh", raw);
    writeFile(w / "go", "");
    auto title = [&] { return tmux.tmux("display -p -t title '#{pane_title}'"); };
    const std::string top = "┌" + repeat("─", 78) + "┐";
    ASSERT_TRUE(waitFor([&] { return tmux.lines("title")[11] == top; }, 60)) << "no browser frame";
    EXPECT_TRUE(waitFor([&] { return title().find(art.string() + ")") != std::string::npos; }, 5)) << title();
    EXPECT_EQ(title().rfind("ansilink - C:\\", 0), 0u) << title();
    tmux.keys("title", "Down Enter");
    EXPECT_TRUE(waitFor([&] { return title().find("End by Me") != std::string::npos; }, 20)) << title();
    const std::string viewed = title();
    EXPECT_EQ(viewed.find('\x1b'), std::string::npos);
    EXPECT_NE(viewed.find("ansilink - EVIL?]2;x?.ANS: "), std::string::npos) << viewed;
    tmux.keys("title", "Escape");
    EXPECT_TRUE(waitFor([&] { return title().find(art.string() + ")") != std::string::npos; }, 10)) << title();
    tmux.keys("title", "Escape");
    ASSERT_TRUE(waitFor([&] { return fs::exists(w / "rc"); }, 60)) << "the run did not end";
    EXPECT_EQ(readFile(w / "rc"), "0\n");
    EXPECT_EQ(foreignBytes(untilTheHostLeft(readFile(raw))), "");
}

// Outside a UTF-8 locale the terminal may be an 8-bit one, where the 0x80-0x9F bytes of UTF-8 glyphs
// (the frame's ─ is E2 94 80) are C1 controls: the whole run writes 7-bit bytes only, the glyphs as
// ASCII, and says so once before it takes the screen.
TEST(TerminalRun, OutsideAUtf8LocaleEveryByteIsSevenBit) {
    if (!toolsPresent()) GTEST_SKIP() << "tmux is not installed";
    Workspace ws;
    // A folder name with U+00DB (C3 9B: CSI to an 8-bit terminal) for the terminal's title, and
    // CP437 letters in a SAUCE author for the title of the view.
    fs::path art = ws.dir / "art\xc3\x9b";
    fs::create_directories(art);
    writeFile(art / "EVIL.ANS", withSauce("\x1b[31mx\r\n", kHostileTitle, "\xd5\xcd\xb8\xbe\x9b" "c"));
    TmuxServer tmux(ws.dir);
    fs::path w = writeScript(ws.dir, "ascii", art.string(), "LC_ALL=C");
    fs::path raw = w / "raw";
    tmux.start("ascii", w / "run.sh", raw);
    writeFile(w / "go", "");
    const std::string top = "+" + std::string(78, '-') + "+";
    ASSERT_TRUE(waitFor([&] { return tmux.lines("ascii")[11] == top; }, 60)) << "no browser frame in ASCII";
    EXPECT_EQ(tmux.lines("ascii")[15].substr(0, 11), "|  EVIL.ANS");
    tmux.keys("ascii", "Down Enter");
    EXPECT_TRUE(waitFor([&] { return tmux.lines("ascii")[0].rfind("x", 0) == 0; }, 20)) << "the picture did not show";
    tmux.keys("ascii", "Escape");
    EXPECT_TRUE(waitFor([&] { return tmux.lines("ascii")[11] == top; }, 20)) << "not back in the browser";
    tmux.keys("ascii", "Escape");
    ASSERT_TRUE(waitFor([&] { return fs::exists(w / "after"); }, 60)) << "the run did not end";
    EXPECT_EQ(readFile(w / "rc"), "0\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string bytes = readFile(raw);
    std::size_t high = 0;
    for (unsigned char b : bytes) high += b >= 0x80;
    EXPECT_EQ(high, 0u) << "bytes above 0x7F on the terminal";
    const std::size_t note = bytes.find("not UTF-8");
    EXPECT_NE(note, std::string::npos);
    EXPECT_LT(note, bytes.find("\x1b[?1049h")) << "the note must come before the screen is taken";
    EXPECT_EQ(bytes.find("not UTF-8", note + 1), std::string::npos) << "said more than once";
    EXPECT_EQ(afterTheHost(bytes), "Coded by Zeto!\r\n");
}
