// Everyday choices of the real binary on the headless host: the quick show and drives mapped to
// folders (or packs) of the user's choice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>

#include "app/test_support.h"
#include "hardening/hardening_support.h"
#include "support/archives.h"

using namespace testing_support;
using ansilink::testsupport::ArchiveKind;
using ansilink::testsupport::makeArchive;

namespace {

// Runs build/ansilink in cwd with HOME there too, so that the run sees only the test's files;
// gives the exit status (stderr goes to cwd/.stderr).
int runIn(const std::string& cwd, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(120);
        setenv("HOME", cwd.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        std::vector<char*> argv{const_cast<char*>(ANSILINK_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ANSILINK_BINARY, argv.data());
        _exit(121);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint64_t firstTime(const std::vector<LogLine>& log, const std::string& event, std::size_t from = 0) {
    for (std::size_t i = from; i < log.size(); ++i)
        if (log[i].event == event) return log[i].us;
    return ~0ull;
}

// A picture of 40 rows (it glides) with a bell in its fifth row.
std::string tallPicture() {
    std::string s;
    for (int row = 0; row < 40; ++row) {
        s += "\x1b[1;3" + std::to_string(1 + row % 7) + "mRow " + std::to_string(row);
        if (row == 4) s += " \x07 bell";
        s += "\r\n";
    }
    return s;
}

}  // namespace

TEST(QuickShow, ReachesTheBrowserAtATenthOfTheTimeWithTheSameEvents) {
    TempTree normalDir, quickDir;
    ASSERT_EQ(runIn(normalDir.root(), {"--headless", "--keys=ESC", "--log=L"}), 0) << readFile(normalDir.path(".stderr"));
    ASSERT_EQ(runIn(quickDir.root(), {"--headless", "--quick", "--keys=ESC", "--log=L"}), 0)
        << readFile(quickDir.path(".stderr"));
    std::vector<LogLine> normal = parseLog(readFile(normalDir.path("L")));
    std::vector<LogLine> quick = parseLog(readFile(quickDir.path("L")));
    ASSERT_GT(normal.size(), 1000u);
    ASSERT_EQ(quick.size(), normal.size());
    for (std::size_t i = 0; i < normal.size(); ++i) {
        ASSERT_EQ(quick[i].event, normal[i].event) << "line " << i + 1;
        ASSERT_EQ(quick[i].args, normal[i].args) << "line " << i + 1;
    }

    const double normalWait = static_cast<double>(firstTime(normal, "wait"));
    const double quickWait = static_cast<double>(firstTime(quick, "wait"));
    ASSERT_GT(normalWait, 10e6) << "the show takes over ten seconds";
    EXPECT_NEAR(quickWait / normalWait, 0.1, 0.005);
    // Every step of the intro at a tenth of its time, not just its end.
    for (std::size_t i = 0; i < normal.size() && normal[i].event != "wait"; ++i)
        ASSERT_NEAR(static_cast<double>(quick[i].us), normal[i].us / 10.0, 2.0 + normal[i].us * 0.001) << "line " << i + 1;
    // The outro too; the key script's own pause (200 ms after the wait) is the user's, not the show's.
    const std::uint64_t normalKey = firstTime(normal, "key"), quickKey = firstTime(quick, "key");
    EXPECT_EQ(quickKey - static_cast<std::uint64_t>(quickWait), normalKey - static_cast<std::uint64_t>(normalWait));
    const double normalOutro = static_cast<double>(normal.back().us - normalKey);
    const double quickOutro = static_cast<double>(quick.back().us - quickKey);
    EXPECT_NEAR(quickOutro / normalOutro, 0.1, 0.005);
}

TEST(QuickShow, ThePictureItsBellAndTheGlideKeepTheirPace) {
    struct Run {
        std::uint64_t enter = 0, firstCrtc = 0, bellAt = 0, bell = 0;
        double frameGapUs = 0;
        std::vector<std::string> glideSteps;
    };
    auto run = [](bool quickShow) {
        // The run starts at the root of D: (its home), where the picture is the first entry; the
        // log goes elsewhere, out of the list.
        TempTree dir, out;
        dir.file("TALL.ANS", tallPicture());
        // The period rules: the picture's BEL rings (today's rules draw it as a glyph).
        std::vector<std::string> args = {"--headless", "--strict", "--keys=ENTER +3000 ESC ESC", "--log=" + out.path("L")};
        if (quickShow) args.push_back("--quick");
        Run r;
        EXPECT_EQ(runIn(dir.root(), args), 0) << readFile(dir.path(".stderr"));
        std::vector<LogLine> log = parseLog(readFile(out.path("L")));
        std::size_t i = 0;
        while (i < log.size() && !(log[i].event == "key" && log[i].arg(0) == 13)) ++i;
        if (i == log.size()) return r;
        r.enter = log[i].us;
        std::vector<std::uint64_t> startWrites;  // the glide's rows: one start address a frame
        for (; i < log.size(); ++i) {
            const LogLine& l = log[i];
            if (l.event == "sound" && l.arg(0) == 2000 && r.bell == 0) {
                r.bellAt = l.us;
                for (std::size_t k = i + 1; k < log.size(); ++k)
                    if (log[k].event == "nosound") { r.bell = log[k].us - l.us; break; }
            }
            if (l.event == "crtc") {
                if (r.firstCrtc == 0) r.firstCrtc = l.us;
                if (l.arg(0) == 13 && startWrites.size() < 30) {
                    startWrites.push_back(l.us);
                    r.glideSteps.push_back(l.args.at(1));
                }
            }
        }
        // The first row is written wherever the frame stands; each after it one retrace later.
        if (startWrites.size() >= 3)
            r.frameGapUs = static_cast<double>(startWrites.back() - startWrites[1]) / (startWrites.size() - 2);
        return r;
    };
    Run normal = run(false), quick = run(true);
    ASSERT_GT(normal.bellAt, normal.enter);
    ASSERT_GT(quick.bellAt, quick.enter);
    ASSERT_GT(normal.firstCrtc, normal.bellAt);
    // The announcement and its pause (up to the bell near the picture's top): a tenth.
    EXPECT_NEAR(static_cast<double>(quick.bellAt - quick.enter) / (normal.bellAt - normal.enter), 0.1, 0.005);
    // The picture's bell is the picture's: 75 ms in both.
    EXPECT_NEAR(static_cast<double>(normal.bell), 75000.0, 100.0);
    EXPECT_EQ(quick.bell, normal.bell);
    // The glide moves one row a frame in both, through the same rows.
    ASSERT_EQ(normal.glideSteps.size(), 30u);
    EXPECT_EQ(quick.glideSteps, normal.glideSteps);
    EXPECT_NEAR(normal.frameGapUs, 14268.0, 50.0);
    EXPECT_NEAR(quick.frameGapUs, normal.frameGapUs, 50.0);
}

// --drive=L:PATH: the browser lists the letter (and the letters before it, so that the probe for
// the last drive reaches it), and Enter on it lists the folder.
TEST(Drives, AMappedLetterIsListedAndEnterShowsItsFolder) {
    struct Case {
        char letter;
        const char* listed;   // the drive entries the browser shows after End
    } cases[] = {
        {'E', "C: D: E:"},
        {'D', "C: D:"},     // replaces the default D: ($HOME)
        {'G', "E: F: G:"},  // E: and F: are held as drives without a medium
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        TempTree home, art;
        art.file("ONE.ANS", "one");
        art.dir("SUB");
        const std::string mapping = std::string("--drive=") + c.letter + ":" + art.root();
        ASSERT_EQ(runIn(home.root(), {"--headless", mapping, "--keys=END ENTER ESC", "--log=L", "--screens=S"}), 0)
            << readFile(home.path(".stderr"));
        const std::string atEnd = readFile(home.path("S/0002.txt"));
        std::istringstream listed(c.listed);
        for (std::string drive; listed >> drive;) EXPECT_NE(atEnd.find(drive), std::string::npos) << drive << "\n" << atEnd;
        std::string last = std::string(1, static_cast<char>(c.letter + 1)) + ":";
        EXPECT_EQ(atEnd.find(last), std::string::npos) << "no drive after the last mapped one\n" << atEnd;
        const std::string inside = readFile(home.path("S/0003.txt"));
        EXPECT_NE(inside.find("ONE.ANS"), std::string::npos) << inside;
        EXPECT_NE(inside.find("SUB"), std::string::npos) << inside;
    }
}

// --drive=L:PACK: the letter is listed, Enter on it shows the pack's top folder (its pictures
// with their SAUCE titles, its folders as DIR, no ".."), ".." in a folder leads back to that top,
// and the program's parameter and an export reach a picture on the drive by its DOS path.
TEST(Drives, APackIsADriveWhoseRootIsThePacksTopFolder) {
    TempTree home;
    const std::string pic = "\x1b[31mred picture\r\n\x1a" + hardening::sauceRecord("Red title", "Someone");
    home.file("art/pack1996.zip", makeArchive(ArchiveKind::ZipDeflate, {{"PIC.ANS", pic}, {"sub/X.ANS", "x"}}));
    // END: E:; ENTER: its root (SUB first); ENTER: SUB; ENTER: its "..".
    ASSERT_EQ(runIn(home.root(), {"--headless", "--drive=E:art/pack1996.zip", "--keys=END ENTER ENTER ENTER ESC",
                                  "--log=L", "--screens=S"}), 0)
        << readFile(home.path(".stderr"));
    EXPECT_NE(readFile(home.path("S/0002.txt")).find("E:              Drive"), std::string::npos);
    const std::string root = readFile(home.path("S/0003.txt"));
    const std::string sub = readFile(home.path("S/0004.txt"));
    const std::string back = readFile(home.path("S/0005.txt"));
    for (const std::string* top : {&root, &back}) {
        EXPECT_NE(top->find("PIC.ANS         Red title"), std::string::npos) << *top;
        EXPECT_NE(top->find("SUB             DIR"), std::string::npos) << *top;
        EXPECT_EQ(top->find(".."), std::string::npos) << "the drive's root has no \"..\"\n" << *top;
    }
    EXPECT_NE(sub.find("X.ANS"), std::string::npos) << sub;
    EXPECT_NE(sub.find("..              DIR"), std::string::npos) << sub;

    ASSERT_EQ(runIn(home.root(), {"--headless", "--drive=E:art/pack1996.zip", "--keys=+3000 ESC ESC", "--screens=V",
                                  "E:\\PIC.ANS"}), 0)
        << readFile(home.path(".stderr"));
    EXPECT_NE(readFile(home.path("V/0001.txt")).find("red picture"), std::string::npos) << readFile(home.path("V/0001.txt"));

    // An export takes a DOS path on the drive too, and reads what the host path through the pack reads.
    ASSERT_EQ(runIn(home.root(), {"--export=bin", "--drive=E:art/pack1996.zip", "E:\\PIC.ANS", "-o", "dos.bin"}), 0)
        << readFile(home.path(".stderr"));
    ASSERT_EQ(runIn(home.root(), {"--export=bin", "art/pack1996.zip/PIC.ANS", "-o", "host.bin"}), 0);
    EXPECT_EQ(readFile(home.path("dos.bin")), readFile(home.path("host.bin")));
    EXPECT_NE(readFile(home.path("dos.bin")).find("r\x04" "e\x04" "d"), std::string::npos);
}

// D: is the home folder the host names (from $HOME): a picture given by its DOS path there is
// viewed.
TEST(Drives, DriveDIsTheHomeFolder) {
    TempTree home;
    home.file("X.ANS", "HOMEPIC");
    ASSERT_EQ(runIn(home.root(), {"--headless", "--keys=ESC ESC", "--screens=S", "D:\\X.ANS"}), 0)
        << readFile(home.path(".stderr"));
    EXPECT_NE(readFile(home.path("S/0001.txt")).find("HOMEPIC"), std::string::npos) << readFile(home.path("S/0001.txt"));
}

TEST(Drives, AHeldLetterIsADriveWithoutAMedium) {
    TempTree home, art;
    home.file("HOME.ANS", "h");
    art.file("ONE.ANS", "one");
    // End goes to G:, Up to F: (held): Enter there fails like an empty floppy drive and the
    // browser lists where it started.
    ASSERT_EQ(runIn(home.root(), {"--headless", "--drive=G:" + art.root(), "--keys=END UP ENTER ESC", "--log=L",
                                  "--screens=S"}), 0)
        << readFile(home.path(".stderr"));
    const std::string after = readFile(home.path("S/0004.txt"));
    EXPECT_NE(after.find("HOME.ANS"), std::string::npos) << after;
    EXPECT_EQ(after.find("ONE.ANS"), std::string::npos) << after;
}

TEST(Drives, BadMappingsStopWithOneLine) {
    TempTree dir;
    dir.file("plain", "x");
    dir.file("pack.zip", makeArchive(ArchiveKind::ZipStored, {{"sub/X.ANS", "x"}, {"X.ANS", "x"}}));
    struct Case {
        std::vector<std::string> args;
        std::string mentions;
    } cases[] = {
        {{"--drive=E:missing"}, "missing is not a folder"},
        {{"--drive=E:plain"}, "plain is not a folder"},
        {{"--drive=E:pack.zip", "--strict"}, "--strict reads packs as plain files"},  // (either order)
        {{"--strict", "--drive=E:pack.zip/sub"}, "--strict reads packs as plain files"},
        {{"--drive=E:pack.zip/X.ANS"}, "pack.zip/X.ANS is not a folder or a pack"},
        {{"--drive=B:."}, "from C to Z"},
        {{"--drive=E"}, "L:PATH"},
        {{"--drive=E:"}, "L:PATH"},
        {{"--drive=E:.", "--drive=e:."}, "E: is given twice"},
        {{"--drive=E:~/missing"}, dir.root() + "/missing is not a folder"},  // ~ is the home folder
        {{"--volume=101"}, "--volume"},
        {{"--colors=8"}, "--colors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mentions);
        std::vector<std::string> args = {"--headless", "--keys=ESC", "--log=L"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(runIn(dir.root(), args), 2);
        std::string err = readFile(dir.path(".stderr"));
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
        EXPECT_TRUE(readFile(dir.path("L")).empty()) << "the run went ahead";
    }
}

namespace {

std::vector<std::int16_t> readWavSamples(const std::string& path) {
    std::string bytes = readFile(path);
    std::vector<std::int16_t> s;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
        s.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) | static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    return s;
}

// RMS in dB below full scale over the spans [from, to) given in microseconds.
double rmsDb(const std::vector<std::int16_t>& s, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans) {
    double sum = 0;
    std::size_t n = 0;
    for (auto [from, to] : spans) {
        for (std::size_t i = from * 48 / 1000; i < to * 48 / 1000 && i < s.size(); ++i, ++n)
            sum += static_cast<double>(s[i]) * s[i];
    }
    return n == 0 ? -200.0 : 20 * std::log10(std::sqrt(sum / static_cast<double>(n)) / 32768.0);
}

}  // namespace

// A run as a user has it: the show, the browser with the music for a while, a picture, back, the
// outro. The music and the noise bursts come out equally loud (within 6 dB) and nothing clips;
// --volume scales all of it.
TEST(Sound, MusicAndBurstsAreBalancedAndVolumeScalesTheMix) {
    TempTree dir, out;  // the outputs elsewhere: the browser lists the folder
    dir.file("TALL.ANS", tallPicture());
    const std::string keys = "--keys=+8000 ENTER +3000 ESC +4000 ESC";  // the picture is the first entry
    ASSERT_EQ(runIn(dir.root(), {"--headless", keys, "--log=" + out.path("L"), "--audio=" + out.path("full.wav")}), 0)
        << readFile(dir.path(".stderr"));
    ASSERT_EQ(runIn(dir.root(), {"--headless", keys, "--volume=50", "--audio=" + out.path("half.wav")}), 0);
    ASSERT_EQ(runIn(dir.root(), {"--headless", keys, "--volume=0", "--audio=" + out.path("none.wav")}), 0);
    std::vector<LogLine> log = parseLog(readFile(out.path("L")));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bursts, music;
    std::uint64_t burstFrom = 0, musicFrom = 0;
    bool inBurst = false;
    for (const LogLine& l : log) {
        if (l.event == "mode" && l.arg(0) == 19) burstFrom = l.us, inBurst = true;
        if (l.event == "mode" && l.arg(0) == 3 && inBurst) bursts.push_back({burstFrom, l.us}), inBurst = false;
        if (l.event == "music" && l.args.at(0) == "play") musicFrom = l.us;
        if (l.event == "music" && l.args.at(0) == "destroy") music.push_back({musicFrom, l.us});
    }
    ASSERT_EQ(bursts.size(), 5u);
    ASSERT_EQ(music.size(), 1u);
    ASSERT_GT(music[0].second - music[0].first, 15000000u);

    std::vector<std::int16_t> full = readWavSamples(out.path("full.wav"));
    const double musicDb = rmsDb(full, music), burstDb = rmsDb(full, bursts);
    EXPECT_NEAR(musicDb, burstDb, 6.0) << "music " << musicDb << " dBFS, bursts " << burstDb << " dBFS";
    EXPECT_GT(musicDb, -30.0);
    int peak = 0;
    for (std::int16_t v : full) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_LT(peak, 32767 / 2) << "far below full scale";

    std::vector<std::int16_t> half = readWavSamples(out.path("half.wav"));
    ASSERT_EQ(half.size(), full.size());
    EXPECT_NEAR(rmsDb(half, music), musicDb - 6.02, 0.05);
    EXPECT_NEAR(rmsDb(half, bursts), burstDb - 6.02, 0.05);
    std::vector<std::int16_t> none = readWavSamples(out.path("none.wav"));
    ASSERT_EQ(none.size(), full.size());
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](std::int16_t v) { return v == 0; }));
}
