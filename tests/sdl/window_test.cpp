// The real window under Xvfb: the picture on the screen equals the PNG export of the same file,
// keys typed on the X display reach the program, and ending the window ends the run quietly.
// The tests start their own Xvfb on a free display and skip when Xvfb or ImageMagick is missing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/render/scaler.h"

#include "support/font_pictures.h"
#include "support/files.h"
#include "support/shell.h"
#include "support/temp_tree.h"

namespace {

using namespace std::chrono_literals;

using ansilink::testsupport::haveCommand;
using ansilink::testsupport::readFile;
using ansilink::testsupport::shell;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& errFile) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        FILE* err = std::fopen(errFile.c_str(), "w");
        if (err) dup2(fileno(err), 2);
        FILE* devnull = std::fopen("/dev/null", "r+");
        if (devnull) {
            dup2(fileno(devnull), 0);
            dup2(fileno(devnull), 1);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Waits for a child; -1 when it is still running after the time given.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(20ms);
    }
}

// Ends a child still running when a test leaves early (a failed ASSERT), so that no window is left
// behind for the tests after it.
struct EndsChild {
    pid_t pid;
    ~EndsChild() {
        if (pid > 0 && waitExit(pid, std::chrono::milliseconds(0)) == -1) {
            kill(pid, SIGKILL);
            waitExit(pid, std::chrono::milliseconds(2000));
        }
    }
};

class Xvfb {
public:
    // Xvfb picks a free display itself and reports its number (-displayfd), so that tests run in
    // parallel, each with its own server, never pick the same one.
    explicit Xvfb(const std::string& screen = "720x400x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        pid_ = pid;
        // The number arrives as a line once the server accepts connections.
        std::string number;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') != std::string::npos && waitExit(pid_, 0ms) == -1) {
            display_ = ":" + number.substr(0, number.find('\n'));
            return;
        }
        kill(pid_, SIGTERM);
        waitExit(pid_, 2000ms);
        pid_ = -1;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitExit(pid_, 3000ms);
        }
    }
    bool ok() const { return pid_ > 0; }
    const std::string& display() const { return display_; }
    std::string screenshot() const { return shell("import -display " + display_ + " -window root -depth 8 rgb:- 2>/dev/null"); }

private:
    std::string display_;
    pid_t pid_ = -1;
};

// The test's own folder, removed with everything in it.
struct Scratch {
    ansilink::testsupport::TempTree tree;
    std::string dir = tree.root();
};

// A picture of 27 rows: colours, bright and blinking-free attributes, box-drawing lines whose
// ninth column matters, and text.
void writeFixture(const std::string& path) {
    std::ofstream f(path, std::ios::binary);
    for (int row = 0; row < 27; ++row) {
        f << "\x1b[" << (row % 2) << ";" << (30 + row % 8) << ";" << (40 + (row / 3) % 8) << "m";
        f << "Row " << row << " \xC9\xCD\xCD\xCB\xCD\xCD\xBB \xDB\xDB\xB2\xB1\xB0 \xC4\xC4\xC5\xC4\xC4 ";
        for (int i = 0; i < 40; ++i) f << static_cast<char>(0x21 + (row * 7 + i) % 90);
        f << "\x1b[0m\r\n";
    }
}

constexpr std::size_t kScreenBytes = 720 * 400 * 3;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveCommand("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        if (!haveCommand("import") || !haveCommand("convert")) GTEST_SKIP() << "ImageMagick is not installed";
        xvfb_ = std::make_unique<Xvfb>();
        if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start";
    }
    std::unique_ptr<Xvfb> xvfb_;
    Scratch scratch_;
};

// The 720 x 400 screen resized to w x h as the window resizes it (the area-weighted scaler), as
// RGB bytes.
std::string resizedScreen(const std::string& rgb, int w, int h) {
    std::vector<std::uint32_t> in(720 * 400), out(std::size_t(w) * h);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0xFF000000u | (std::uint32_t(static_cast<unsigned char>(rgb[i * 3])) << 16) |
                (std::uint32_t(static_cast<unsigned char>(rgb[i * 3 + 1])) << 8) |
                static_cast<unsigned char>(rgb[i * 3 + 2]);
    ansilink::vga::Scaler scaler;
    scaler.setSizes(720, 400, w, h);
    scaler.scale(in.data(), out.data(), w, 0, h);
    std::string bytes;
    for (std::uint32_t p : out) {
        bytes += static_cast<char>(p >> 16);
        bytes += static_cast<char>(p >> 8);
        bytes += static_cast<char>(p);
    }
    return bytes;
}

// The 720 x 400 screen resized to the 720 x 540 of a 4:3 monitor.
std::string monitorShape(const std::string& rgb) { return resizedScreen(rgb, 720, 540); }

// Views a picture in the window and waits until the screen equals the first 25 rows of its PNG
// export (with square pixels, or resized to the 4:3 shape on a 720 x 540 screen); then Esc ends
// the view and with it the program. Returns a failure message or "".
std::string viewMatchesExport(const Xvfb& xvfb, const std::string& dir, const std::string& picture,
                              std::chrono::seconds limit, bool fourByThree = false) {
    const std::string png = dir + "/ref.png";
    if (std::system((std::string(ANSILINK_BINARY) + " --export=png '" + picture + "' -o " + png).c_str()) != 0)
        return "the export failed";
    // A picture in 8-dot cells (its SAUCE asks for 8-pixel letter spacing) is 640 dots wide and
    // centred in the 720-dot screen.
    const std::string expected = shell("convert " + png +
                                         " -crop 720x400+0+0 +repage -background black -gravity north -extent 720x400"
                                         " -depth 8 rgb:- 2>/dev/null");
    std::string padded = expected;
    padded.resize(kScreenBytes, '\0');
    if (fourByThree) padded = monitorShape(padded);

    const std::string err = dir + "/stderr";
    const pid_t pid = spawn({ANSILINK_BINARY, "--window", "--scale=1", fourByThree ? "--aspect=on" : "--aspect=off", picture},
                            {"DISPLAY=" + xvfb.display(), "SDL_AUDIODRIVER=dummy"}, err);
    // The intro takes about ten seconds before the picture comes up; a tall one glides down and
    // back first.
    std::string shot;
    bool matched = false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!matched && std::chrono::steady_clock::now() < end && waitExit(pid, 0ms) == -1) {
        std::this_thread::sleep_for(250ms);
        shot = xvfb.screenshot();
        matched = shot == padded;
    }
    if (!matched) {
        kill(pid, SIGKILL);
        waitExit(pid, 2000ms);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < std::min(shot.size(), padded.size()); ++i) differ += shot[i] != padded[i];
        return "the window never showed the exported picture; last screenshot " + std::to_string(shot.size()) +
               " bytes, " + std::to_string(differ) + " bytes differ";
    }
    int code;
    if (haveCommand("xdotool")) {
        // A picture viewed from the command line ends the program on Esc.
        std::system(("DISPLAY=" + xvfb.display() + " xdotool key Escape").c_str());
        code = waitExit(pid, 5000ms);
    } else {
        kill(pid, SIGTERM);
        code = waitExit(pid, 5000ms);
    }
    if (code != 0) return "exit code " + std::to_string(code);
    const std::string messages = readFile(err);
    return messages.empty() ? "" : "stderr: " + messages;
}

TEST_F(WindowTest, ScreenEqualsPngExportAndEscEndsTheView) {
    const std::string picture = scratch_.dir + "/PIC.ANS";
    writeFixture(picture);
    EXPECT_EQ(viewMatchesExport(*xvfb_, scratch_.dir, picture, 60s), "");
}

// A picture whose SAUCE asks for iCE colours and 8-pixel letter spacing: the window shows the
// export's bright backgrounds (where blink would leave the screen changing) in 8-dot cells,
// centred in the unchanged 720 x 400 screen.
TEST_F(WindowTest, IcePictureInEightDotCellsEqualsItsExport) {
    const std::string picture = scratch_.dir + "/ICE.ANS";
    writeFixture(scratch_.dir + "/rows.ans");
    std::string rec = "SAUCE00" + std::string(35 + 20 + 20, ' ') + "20240101";
    rec.resize(128, '\0');
    rec[94] = 1;
    rec[95] = 1;
    rec[105] = 0x03;
    {
        std::ofstream f(picture, std::ios::binary);
        f << "\x1b[5;41m blinking on red \x1b[5;1;33;44m and on blue \x1b[0m\r\n"
          << readFile(scratch_.dir + "/rows.ans") << '\x1a' << rec;
    }
    EXPECT_EQ(viewMatchesExport(*xvfb_, scratch_.dir, picture, 60s), "");
}

// A picture whose SAUCE names the 8x8 font: the window shows its 50 rows at once, as the export
// draws them.
TEST_F(WindowTest, FiftyRowsInTheEightByEightFontEqualTheirExport) {
    const std::string picture = scratch_.dir + "/FIFTY.ANS";
    std::ofstream(picture, std::ios::binary) << ansilink::testsupport::numberedRowsPicture(50, "IBM VGA50");
    EXPECT_EQ(viewMatchesExport(*xvfb_, scratch_.dir, picture, 60s), "");
}

TEST_F(WindowTest, TallCorpusPictureEqualsItsExportAfterTheGlide) {
    const std::string picture = std::string(ANSILINK_CORPUS_DIR) + "/changelog.ans";
    if (access(picture.c_str(), R_OK) != 0) GTEST_SKIP() << "no corpus";
    EXPECT_EQ(viewMatchesExport(*xvfb_, scratch_.dir, picture, 90s), "");
}

// The default 4:3 shape, where the window host resizes the picture itself: after the glide (only
// changed rows are sent to the display on the way) the screen is the area-weighted resize of the
// export.
TEST_F(WindowTest, FourByThreeWindowShowsTheResizedExport) {
    const std::string picture = std::string(ANSILINK_CORPUS_DIR) + "/changelog.ans";
    if (access(picture.c_str(), R_OK) != 0) GTEST_SKIP() << "no corpus";
    xvfb_.reset();
    xvfb_ = std::make_unique<Xvfb>("720x540x24");
    ASSERT_TRUE(xvfb_->ok());
    EXPECT_EQ(viewMatchesExport(*xvfb_, scratch_.dir, picture, 90s, true), "");
}

// A scale asked for whose window would be larger than the display: the largest scale that fits,
// with one line on standard error; a scale that fits is kept without a word.
TEST_F(WindowTest, AScaleTooLargeForTheDisplayIsFittedToIt) {
    if (!haveCommand("xwininfo")) GTEST_SKIP() << "xwininfo is not installed";
    xvfb_ = std::make_unique<Xvfb>("1280x1024x24");
    ASSERT_TRUE(xvfb_->ok());
    const std::string picture = scratch_.dir + "/PIC.ANS";
    writeFixture(picture);
    struct Case {
        const char* scale;
        const char* aspect;
        int width, height;  // of the window
        bool note;
    };
    for (const Case& c : {Case{"--scale=2", "--aspect=on", 720, 540, true}, Case{"--scale=3", "--aspect=off", 720, 400, true},
                          Case{"--scale=1", "--aspect=on", 720, 540, false}}) {
        SCOPED_TRACE(std::string(c.scale) + " " + c.aspect);
        const std::string err = scratch_.dir + "/stderr";
        const pid_t pid = spawn({ANSILINK_BINARY, "--window", c.scale, c.aspect, "--mute", picture},
                                {"DISPLAY=" + xvfb_->display()}, err);
        // The window's size and place, as the X server has them:
        // "  0x... "ansilink - TITLE": ("ansilink" "ansilink")  WxH+X+Y".
        std::smatch m;
        const std::regex geometry("\"ansilink[^\"]*\": \\(\"ansilink\"[^)]*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
        std::string tree;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && waitExit(pid, 0ms) == -1) {
            tree = shell("xwininfo -display " + xvfb_->display() + " -root -tree 2>/dev/null");
            if (std::regex_search(tree, m, geometry)) break;
            std::this_thread::sleep_for(100ms);
        }
        kill(pid, SIGTERM);
        EXPECT_EQ(waitExit(pid, 5000ms), 0);
        ASSERT_FALSE(m.empty()) << "no window: " << tree << readFile(err);
        const int w = std::stoi(m[1]), h = std::stoi(m[2]), x = std::stoi(m[3]), y = std::stoi(m[4]);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= 1280 && y + h <= 1024) << "off the display at " << x << "," << y;
        const std::string said = readFile(err);
        if (c.note) {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find(c.scale), std::string::npos) << said;
            EXPECT_NE(said.find("scale 1"), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
    }
}

// With sound on, the sound server's client must write nothing under $HOME: PulseAudio's, which SDL
// tries first, made ~/.config/pulse and a link in it to a folder in /tmp when the session has no
// XDG_RUNTIME_DIR. HOME is an empty folder here and SDL picks its audio backend itself.
TEST_F(WindowTest, SoundLeavesHomeUntouched) {
    if (shell("ldconfig -p 2>/dev/null").find("libpulse.so.0") == std::string::npos)
        GTEST_SKIP() << "no PulseAudio client library: nothing here would write under HOME";
    const std::string home = scratch_.dir + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    const std::string err = scratch_.dir + "/stderr";
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("PULSE_RUNTIME_PATH");
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("XDG_CONFIG_HOME");
    const pid_t pid = spawn({ANSILINK_BINARY, "--window", "--scale=1", "--aspect=off"},
                            {"DISPLAY=" + xvfb_->display(), "HOME=" + home}, err);
    std::this_thread::sleep_for(2500ms);  // the intro's sound has started (or found no device)
    ASSERT_EQ(waitExit(pid, 0ms), -1) << readFile(err);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 5000ms), 0);
    EXPECT_EQ(shell("find " + home + " -mindepth 1"), "");
}

TEST_F(WindowTest, EndingTheWindowStopsTheRunAtOnceAndQuietly) {
    const std::string err = scratch_.dir + "/stderr";
    const pid_t pid = spawn({ANSILINK_BINARY, "--window", "--scale=1", "--aspect=off"},
                            {"DISPLAY=" + xvfb_->display(), "SDL_AUDIODRIVER=dummy"}, err);
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(waitExit(pid, 0ms), -1) << readFile(err);
    // A window manager's close and a termination signal both reach SDL as a quit request.
    const auto asked = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 5000ms), 0);
    // At once: without the outro's bursts and message, which take over ten seconds. The bound is
    // loose so that a loaded or sanitized build does not trip it.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 4000ms);
    EXPECT_EQ(readFile(err), "");
}

// --frame-log: a line for each frame taken from the machine, in order, with the frames that were
// drawn marked and handed to the display before their present returned.
TEST_F(WindowTest, FrameLogListsTheFramesTakenAndPresented) {
    const std::string err = scratch_.dir + "/stderr";
    const std::string log = scratch_.dir + "/frames.log";
    const pid_t pid = spawn({ANSILINK_BINARY, "--window", "--scale=1", "--aspect=off", "--frame-log=" + log},
                            {"DISPLAY=" + xvfb_->display(), "SDL_AUDIODRIVER=dummy"}, err);
    std::this_thread::sleep_for(2000ms);  // the intro's noise: a new picture every frame
    ASSERT_EQ(waitExit(pid, 0ms), -1) << readFile(err);
    kill(pid, SIGTERM);
    ASSERT_EQ(waitExit(pid, 5000ms), 0);
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "# frame virtual_ns presented_host_ns presented taken_host_ns sent_host_ns");
    unsigned long long lastFrame = 0, frame, virtualNs, presentedNs, takenNs, sentNs;
    int presented, frames = 0, drawn = 0;
    while (std::getline(in, line)) {
        if (line.rfind("# still ", 0) == 0) continue;
        ASSERT_EQ(std::sscanf(line.c_str(), "%llu %llu %llu %d %llu %llu", &frame, &virtualNs, &presentedNs, &presented,
                              &takenNs, &sentNs), 6) << line;
        EXPECT_GT(frame, lastFrame) << line;
        lastFrame = frame;
        ++frames;
        if (presented == 1) {
            ++drawn;
            EXPECT_LE(takenNs, sentNs) << line;
            EXPECT_LE(sentNs, presentedNs) << line;
        } else {
            EXPECT_EQ(sentNs, 0u) << line;
        }
    }
    EXPECT_GT(frames, 20);
    EXPECT_GT(drawn, 10);
}

TEST_F(WindowTest, EndingTheWindowDuringALongLoadStopsTheRun) {
    // A picture whose load lasts seconds and makes no machine call (writeLongPicture): the quit
    // must still reach the program.
    const std::string dir = ansilink::testsupport::makeTempDirectory("/dev/shm", "ansilink-window");
    if (dir.empty()) GTEST_SKIP() << "no /dev/shm";
    const std::string picture = dir + "/LONG.ANS";
    const bool made = ansilink::testsupport::writeLongPicture(picture, 192);
    struct Cleanup {
        std::string dir;
        ~Cleanup() { ansilink::testsupport::removeTree(dir); }
    } cleanup{dir};
    if (!made) GTEST_SKIP() << "/dev/shm holds no file of 192 MiB";
    const std::string err = scratch_.dir + "/stderr";
    const pid_t pid = spawn({ANSILINK_BINARY, "--window", "--scale=1", "--aspect=off", picture},
                            {"DISPLAY=" + xvfb_->display(), "SDL_AUDIODRIVER=dummy"}, err);
    // Inside the load once the process has read 16 MiB (after the intro and the announcement).
    auto bytesRead = [pid] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/io");
        std::string key;
        long long value = 0;
        while (in >> key >> value)
            if (key == "rchar:") return value;
        return -1LL;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (bytesRead() >= 0 && bytesRead() < (16LL << 20) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(bytesRead(), 16LL << 20) << "the run never got into the load: " << readFile(err);
    const auto asked = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    const int code = waitExit(pid, 10000ms);
    if (code == -1) {
        kill(pid, SIGKILL);
        waitExit(pid, 2000ms);
    }
    EXPECT_EQ(code, 0) << "the run went on for 10 s after the quit";
    // The host waits 2 s for the program to take the stop before it leaves without it; the load
    // takes it at its next 32 KiB block read, well within that.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
    EXPECT_EQ(readFile(err), "");
}

}  // namespace

namespace {

TEST_F(WindowTest, DiskAudioDriverCapturesTheIntroSound) {
    // SDL's disk driver writes what the device plays: the noise bursts' speaker noise and the key
    // clicks of the intro, as raw samples.
    const std::string sound = scratch_.dir + "/sound.raw";
    const std::string err = scratch_.dir + "/stderr";
    const pid_t pid = spawn({ANSILINK_BINARY, "--window", "--scale=1", "--aspect=off"},
                            {"DISPLAY=" + xvfb_->display(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound},
                            err);
    // The driver writes at the pace of a real device once the window is up, so the capture grows by
    // about a second a second; how long start-up takes depends on the machine's load. Wait for four
    // seconds of sound (48 kHz, 16-bit mono) rather than for a fixed time.
    constexpr off_t kFourSeconds = 4 * 48000 * 2;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    struct stat st {};
    while (std::chrono::steady_clock::now() < deadline && waitExit(pid, 0ms) == -1 &&
           !(stat(sound.c_str(), &st) == 0 && st.st_size > kFourSeconds)) {
        std::this_thread::sleep_for(100ms);
    }
    kill(pid, SIGTERM);
    ASSERT_EQ(waitExit(pid, 5000ms), 0) << readFile(err);
    const std::string data = readFile(sound);
    EXPECT_GT(data.size(), static_cast<std::size_t>(kFourSeconds));
    std::size_t loud = 0;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const int v = static_cast<std::int16_t>(static_cast<unsigned char>(data[i]) |
                                                (static_cast<unsigned char>(data[i + 1]) << 8));
        loud += std::abs(v) > 1000;
    }
    EXPECT_GT(loud, 48000u / 10) << "the capture is (nearly) silent";
    // (SDL's disk driver announces itself on stderr, so stderr is not checked here.)
}

}  // namespace

// The window's title names the picture being viewed and its SAUCE title (read from the X server
// with xwininfo, as a window manager would see it).
TEST_F(WindowTest, TitleNamesTheViewedFileAndItsSauceTitle) {
    if (!haveCommand("xwininfo")) GTEST_SKIP() << "xwininfo (x11-utils) is not installed";
    const std::string picture = std::string(ANSILINK_CORPUS_DIR) + "/ZII-RTXT.ans";
    if (access(picture.c_str(), R_OK) != 0) GTEST_SKIP() << "no corpus";
    const pid_t pid = spawn({ANSILINK_BINARY, "--window", "--scale=1", "--mute", picture},
                            {"DISPLAY=" + xvfb_->display(), "SDL_AUDIODRIVER=dummy"}, scratch_.dir + "/stderr");
    const std::string want = "ansilink - ZII-RTXT.ans: RetroTxt logo by Zeus II / Blocktronics, FUEL";
    std::string names, seenBefore;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end && waitExit(pid, 0ms) == -1) {
        std::this_thread::sleep_for(250ms);
        names = shell("xwininfo -display " + xvfb_->display() + " -root -tree 2>/dev/null");
        if (names.find(want) != std::string::npos) break;
        if (names.find("\"ansilink - C:") != std::string::npos) seenBefore = "folder";
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 5000ms), 0);
    EXPECT_NE(names.find(want), std::string::npos) << names;
    // Before the picture (the intro) the title names the program's current folder.
    EXPECT_EQ(seenBefore, "folder");
}

// The mouse in the browser (xdotool on a display of the window's size, no window manager): a
// click on a row moves the highlight there, the wheel moves it, a double click opens a folder
// and a picture (as Enter); the browser's highlight is read off the screen.
TEST_F(WindowTest, MouseInTheBrowserMovesOpensAndTheWheelMoves) {
    if (!haveCommand("xdotool") || !haveCommand("xwininfo")) GTEST_SKIP() << "xdotool or xwininfo is not installed";
    const std::string art = scratch_.dir + "/art";
    std::filesystem::create_directories(art + "/ODD");
    ansilink::testsupport::writeFile(art + "/HELLO.ANS", "\x1b[1;33mHello\r\n");
    ansilink::testsupport::writeFile(art + "/ODD/INNER.ANS", "inner\r\n");
    const pid_t pid = spawn({ANSILINK_BINARY, "--window", "--scale=1", "--aspect=off", "--mute", "--quick", art},
                            {"DISPLAY=" + xvfb_->display(), "SDL_AUDIODRIVER=dummy", "HOME=" + scratch_.dir},
                            scratch_.dir + "/stderr");
    const EndsChild ends{pid};
    const std::string x = "DISPLAY=" + xvfb_->display() + " xdotool ";
    // The highlighted list row: white on red across columns 4 to 77 (a space's red at column 77).
    auto selectedRow = [&] {
        const std::string shot = xvfb_->screenshot();
        if (shot.size() != kScreenBytes) return 0;
        for (int r = 15; r <= 21; ++r) {
            const std::size_t at = (std::size_t((r - 1) * 16 + 8) * 720 + 76 * 9 + 4) * 3;
            if (static_cast<unsigned char>(shot[at]) == 0xAA && shot[at + 1] == 0 && shot[at + 2] == 0) return r;
        }
        return 0;
    };
    auto waitFor = [&](auto condition, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    auto title = [&] { return shell("xwininfo -display " + xvfb_->display() + " -root -tree 2>/dev/null"); };
    // The middle of text cell (column, row) on the 720 x 400 window at the display's top left.
    auto at = [&](int column, int row) {
        return "mousemove " + std::to_string((column - 1) * 9 + 4) + " " + std::to_string((row - 1) * 16 + 8) + " ";
    };
    ASSERT_TRUE(waitFor([&] { return selectedRow() == 15; }, 60s)) << "no browser";
    std::system((x + at(10, 17) + "click 1").c_str());  // HELLO.ANS (rows: .., ODD, HELLO.ANS, drives)
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 17; }, 5s));
    std::system((x + "click 5").c_str());  // the wheel towards the user: Down
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 18; }, 5s));
    std::system((x + "click 4").c_str());
    EXPECT_TRUE(waitFor([&] { return selectedRow() == 17; }, 5s));
    std::system((x + at(6, 16) + "click --repeat 2 --delay 100 1").c_str());  // ODD
    EXPECT_TRUE(waitFor([&] { return title().find("\\ART\\ODD (") != std::string::npos; }, 5s)) << title();
    std::system((x + at(6, 15) + "click --repeat 2 --delay 100 1").c_str());  // ..
    EXPECT_TRUE(waitFor([&] { return title().find("\\ART (") != std::string::npos; }, 5s)) << title();
    std::system((x + at(6, 17) + "click --repeat 2 --delay 100 1").c_str());  // HELLO.ANS
    EXPECT_TRUE(waitFor([&] { return title().find("HELLO.ANS") != std::string::npos; }, 10s)) << title();
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 5000ms), 0);
}

// Full screen on an X server without a window manager (nobody to answer the desktop full-screen
// request): F11 makes the window the display's size at its origin with the 4:3 picture whole and
// centred (the export resized to 1280 x 960 between black bars), and a second F11 puts the window
// back where and as large as it was, with the same picture.
TEST_F(WindowTest, FullScreenWithoutAWindowManagerKeepsThePictureWholeAndGoesBack) {
    if (!haveCommand("xdotool") || !haveCommand("xwininfo")) GTEST_SKIP() << "xdotool or xwininfo is not installed";
    Xvfb large("1280x1024x24");
    if (!large.ok()) GTEST_SKIP() << "Xvfb did not start";
    const std::string picture = scratch_.dir + "/PIC.ANS";
    {
        std::ofstream f(picture, std::ios::binary);
        for (int row = 0; row < 25; ++row)
            f << "\x1b[" << (row % 2) << ";" << (30 + row % 8) << ";" << (40 + (row / 3) % 8) << "mRow " << row
              << " \xDB\xB2\xB1\xB0 \xC9\xCD\xCB\xCD\xBB\x1b[0m\r\n";
    }
    const std::string png = scratch_.dir + "/ref.png";
    ASSERT_EQ(std::system((std::string(ANSILINK_BINARY) + " --export=png '" + picture + "' -o " + png).c_str()), 0);
    std::string exported = shell("convert " + png + " -background black -gravity north -extent 720x400 -depth 8 rgb:-");
    ASSERT_EQ(exported.size(), kScreenBytes);
    auto resized = [&](int w, int h) { return resizedScreen(exported, w, h); };
    // The rectangle (x, y, w, h) of the root window's screenshot.
    auto region = [&](const std::string& shot, int x, int y, int w, int h) {
        std::string bytes;
        for (int row = y; row < y + h; ++row) bytes += shot.substr((std::size_t(row) * 1280 + x) * 3, std::size_t(w) * 3);
        return bytes;
    };
    auto geometry = [&] {
        const std::string tree = shell("xwininfo -display " + large.display() + " -root -tree 2>/dev/null");
        std::smatch m;
        static const std::regex window("\"ansilink[^\n]*\\)  ([0-9]+x[0-9]+[+-][0-9]+[+-][0-9]+)");
        return std::regex_search(tree, m, window) ? m[1].str() : std::string();
    };
    const pid_t pid = spawn({ANSILINK_BINARY, "--window", "--scale=1", "--aspect=on", "--mute", "--quick", picture},
                            {"DISPLAY=" + large.display(), "SDL_AUDIODRIVER=dummy"}, scratch_.dir + "/stderr");
    const EndsChild ends{pid};
    const std::string windowed = resized(720, 540), full = resized(1280, 960);
    auto waitUntil = [&](auto condition) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end && waitExit(pid, 0ms) == -1) {
            if (condition()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    };
    std::string before;
    int x = 0, y = 0;
    ASSERT_TRUE(waitUntil([&] {
        before = geometry();
        if (std::sscanf(before.c_str(), "720x540+%d+%d", &x, &y) != 2) return false;
        return region(large.screenshot(), x, y, 720, 540) == windowed;
    })) << "the picture never showed in the window (" << before << ")";
    std::system(("DISPLAY=" + large.display() + " xdotool key F11").c_str());
    EXPECT_TRUE(waitUntil([&] {
        const std::string shot = large.screenshot();
        return geometry() == "1280x1024+0+0" && region(shot, 0, 32, 1280, 960) == full &&
               region(shot, 0, 0, 1280, 32) == std::string(1280 * 32 * 3, '\0') &&
               region(shot, 0, 992, 1280, 32) == std::string(1280 * 32 * 3, '\0');
    })) << "full screen: " << geometry();
    std::system(("DISPLAY=" + large.display() + " xdotool key F11").c_str());
    EXPECT_TRUE(waitUntil([&] { return geometry() == before && region(large.screenshot(), x, y, 720, 540) == windowed; }))
        << "back: " << geometry() << " (was " << before << ")";
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 5000ms), 0);
}
