// File-system faults on temporary trees: each must end in the silent handling (an entry left
// plain, an empty picture, the browser going on) with no crash, no hang and exit code 0.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>

#include "ansi/interpreter.h"
#include "app/virtual_pc.h"
#include "ansi/viewer.h"
#include "app/program.h"
#include "browser/catalog.h"
#include "hardening_support.h"
#include "host/headless/headless.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/pc.h"

using namespace ansilink;
using namespace hardening;

namespace {

// A fresh machine and file services with drive C at `root`, at `dosDirectory`, and the program's
// start state as start-up leaves it.
void startAt(const fs::path& root, const std::string& dosDirectory = "C:\\") {
    resetVirtualPc({.drives = {{'C', root.string()}}});
    startDirectory = "C:\\";
    fileMask = "*.*";
    lastDriveLetter = 'C';
    changeDirectory(dosDirectory);
    ASSERT_EQ(ioResult(), 0);
}

std::vector<std::string> catalogNames(EntryKind kind) {
    std::vector<std::string> names;
    for (int i = 0; i < catalog.entryCount; ++i)
        if (catalog.entries[i].kind == kind) names.emplace_back(catalog.entries[i].name.view());
    return names;
}

CatalogEntry* entryNamed(std::string_view name) {
    for (int i = 0; i < catalog.entryCount; ++i)
        if (catalog.entries[i].name.view() == name) return &catalog.entries[i];
    return nullptr;
}

// A whole run on the headless host in this process, drive C at `root`; `onWait` runs each time
// the program waits for a key (with the number of the wait, from 1).
struct InProcessRun {
    int status = -1;
    HeadlessOutcome outcome;
    std::vector<std::string> screens;
};
InProcessRun runInProcess(const fs::path& root, const std::string& keys, const std::string& startDir = "",
                          std::function<void(int)> onWait = {}, const std::vector<std::string>& params = {}) {
    InProcessRun run;
    TempTree out;
    HeadlessSettings settings;
    std::string error;
    EXPECT_TRUE(parseKeyScript(keys, settings.keys, error)) << error;
    settings.screensDir = out.path("screens");
    fs::create_directories(settings.screensDir);
    int waits = 0;
    settings.onWait = [&] { if (onWait) onWait(++waits); };
    run.status = runHeadlessSession(settings, [&] {
        resetVirtualPc({.drives = {{'C', root.string()}}, .params = params});
        if (!startDir.empty()) {
            changeDirectory(startDir);
            (void)ioResult();
        }
    }, runPresentation, &run.outcome);
    run.screens = screens(settings.screensDir);
    return run;
}

bool contains(const std::vector<std::string>& screens, const std::string& text) {
    return std::any_of(screens.begin(), screens.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

const std::string kEscapes = "ESC ESC ESC ESC ESC ESC";

}  // namespace

TEST(FileFaults, FileVanishingBeforeTheProbeStaysPlain) {
    TempTree tree;
    tree.file("GONE.ANS", "body\x1a" + sauceRecord("Gone", "Someone"));
    tree.file("KEPT.ANS", "body\x1a" + sauceRecord("Kept", "Someone"));
    startAt(tree.root());
    buildCatalog();
    fs::remove(tree.path("GONE.ANS"));
    for (const char* name : {"GONE.ANS", "KEPT.ANS"}) {
        CatalogEntry* e = entryNamed(name);
        ASSERT_NE(e, nullptr) << name;
        probeSauce(*e);
        EXPECT_EQ(e->probed, 1) << name;
    }
    EXPECT_EQ(entryNamed("GONE.ANS")->kind, PlainFile);
    EXPECT_EQ(entryNamed("KEPT.ANS")->kind, SauceFile);
    EXPECT_EQ(ioResult(), 0) << "the probe reads its own failure";
}

TEST(FileFaults, FileVanishingBeforeTheViewShowsAnEmptyPicture) {
    TempTree tree;
    tree.file("GONE.ANS", picture(5));
    // The browser lists and draws the file, then it goes; Enter views it, Esc leaves the view and
    // the browser.
    InProcessRun run = runInProcess(tree.root(), "ENTER " + kEscapes, "", [&](int wait) {
        if (wait == 1) fs::remove(tree.path("GONE.ANS"));
    });
    EXPECT_EQ(run.status, 0);
    ASSERT_GE(run.screens.size(), 2u);
    EXPECT_NE(run.screens[0].find("GONE.ANS"), std::string::npos);
    EXPECT_EQ(run.screens[1].find("Row"), std::string::npos);
    EXPECT_EQ(run.screens[1].find_first_not_of(" \n"), std::string::npos) << "an empty picture:\n" << run.screens[1];
}

TEST(FileFaults, UnreadableFileAndDirectoryAsAnOrdinaryUser) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to become the user nobody (permissions already bite as this user)";
    TempTree tree;
    tree.file("LOCKED.ANS", picture(3) + "\x1a" + sauceRecord("Locked title", "Locked author"));
    tree.file("OPEN.ANS", picture(3) + "\x1a" + sauceRecord("Open title", "Open author"));
    tree.file("NOPE/INSIDE.ANS", picture(3));
    TempTree outTree;
    fs::path out = outTree.dir("out");
    chmod(out.c_str(), 0777);
    chmod(tree.path("LOCKED.ANS").c_str(), 0);
    chmod(tree.path("NOPE").c_str(), 0);
    // List: "..", NOPE, LOCKED.ANS, OPEN.ANS, drives. Enter NOPE (refused), view LOCKED.ANS
    // (empty), leave.
    ChildResult r = runChild({{ANSILINK_BINARY, "--headless", "--keys=DOWN ENTER DOWN DOWN ENTER " + kEscapes,
                               "--screens=" + (out / "screens").string()},
                              tree.root(), true, 120});
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> shown = screens(out / "screens");
    ASSERT_GE(shown.size(), 6u) << r.err;
    // A screen at each wait: the list (before DOWN, ENTER on NOPE, DOWN, DOWN), the list again
    // after NOPE was refused, then LOCKED.ANS viewed: empty.
    for (int i = 0; i < 5; ++i) EXPECT_NE(shown[i].find("LOCKED.ANS"), std::string::npos) << i;
    EXPECT_EQ(shown[5].find_first_not_of(" \n"), std::string::npos) << shown[5];
    EXPECT_TRUE(contains(shown, "Open title"));
    EXPECT_FALSE(contains(shown, "Locked title"));
    EXPECT_TRUE(contains(shown, "LOCKED.ANS"));
    EXPECT_FALSE(contains(shown, "INSIDE.ANS")) << "the browser cannot stand in a directory it cannot list";
}

TEST(FileFaults, DirectoryRemovedWhileTheBrowserShowsIt) {
    TempTree tree;
    tree.file("ART/ONE.ANS", picture(3));
    tree.file("ART/TWO.ANS", picture(3));
    tree.file("TOP.ANS", picture(3));
    // In C:\ART the list is "..", ONE.ANS, TWO.ANS, drives; ART goes at the first wait. Enter on
    // ONE.ANS shows an empty picture; Enter on ".." goes back up; Esc ends.
    InProcessRun run = runInProcess(tree.root(), "DOWN ENTER ESC UP ENTER " + kEscapes, "C:\\ART", [&](int wait) {
        if (wait == 1) fs::remove_all(tree.path("ART"));
    });
    EXPECT_EQ(run.status, 0);
    ASSERT_GE(run.screens.size(), 4u);
    EXPECT_NE(run.screens[0].find("ONE.ANS"), std::string::npos);
    EXPECT_TRUE(contains(run.screens, "TOP.ANS")) << "the browser gets back to a directory that exists";
}

TEST(FileFaults, SpecialFilesAreNeverListedNorOpened) {
    TempTree tree;
    tree.file("REAL.ANS", picture(2));
    ASSERT_EQ(mkfifo(tree.path("PIPE.ANS").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = tree.path("SOCK.ANS");
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    bool devices = mknod(tree.path("ZERO.ANS").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0 &&
                   mknod(tree.path("NULL.ANS").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    fs::create_directory_symlink(tree.root(), tree.path("SELF"));
    fs::create_symlink(tree.path("PIPE.ANS"), tree.path("TOPIPE.ANS"));

    startAt(tree.root());
    buildCatalog();
    EXPECT_EQ(catalogNames(PlainFile), std::vector<std::string>{"REAL.ANS"});
    for (const char* name : {"PIPE.ANS", "SOCK.ANS", "ZERO.ANS", "NULL.ANS", "TOPIPE.ANS"}) {
        SearchRecord r;
        findFirst(name, kAttrReadOnly, r);
        EXPECT_NE(dosError, 0) << name;
        BinaryFile f;
        f.open(name);
        EXPECT_LT(f.fd, 0) << name;
        EXPECT_NE(ioResult(), 0) << name;
        EXPECT_FALSE(loadPicture(name)) << name;
    }
    close(sock);

    // The whole run under strace: none of them is ever opened.
    TempTree out;
    std::string trace = out.path("trace");
    ChildResult r = runChild({{"strace", "-f", "-qq", "-e", "trace=open,openat,stat,newfstatat", "-o", trace,
                               ANSILINK_BINARY, "--headless", "--keys=DOWN ENTER " + kEscapes, "ZERO.ANS"},
                              tree.root(), false, 120});
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(readFile(trace));
    std::string line;
    int opens = 0;
    while (std::getline(lines, line)) {
        if (line.find("open") == std::string::npos) continue;
        ++opens;
        for (const char* name : {"PIPE.ANS", "SOCK.ANS", "ZERO.ANS", "NULL.ANS", "TOPIPE.ANS"})
            EXPECT_EQ(line.find(name), std::string::npos) << line;
    }
    EXPECT_GT(opens, 0) << "strace saw nothing";
    if (!devices) GTEST_SKIP() << "device nodes cannot be made here (FIFO and socket checked)";
}

TEST(FileFaults, DevZeroOrAFifoOnTheCommandLineDoesNotHang) {
    TempTree tree;
    ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0644), 0);
    for (std::string param : {std::string("/dev/zero"), tree.path("fifo"), std::string("fifo"),
                              std::string("/dev/stdin"), std::string("/dev/tty")}) {
        ChildResult r = runChild({{ANSILINK_BINARY, "--headless", "--keys=" + kEscapes, param}, tree.root(), false, 60});
        EXPECT_FALSE(r.timedOut) << param;
        EXPECT_TRUE(r.exited) << param;
        EXPECT_EQ(r.exitCode, 0) << param << ": " << r.err;
    }
}

TEST(FileFaults, SparseFileOverFourGibibytesWithASauceRecord) {
    TempTree tree;
    // As art files are: the picture, a Ctrl-Z, then (here after a hole of 5 GiB) the record.
    fs::path big = tree.file("BIG.ANS", picture(30) + "\x1a");
    std::uint64_t size = (5ull << 30) + 4096;
    {
        int fd = open(big.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::string rec = sauceRecord("Huge", "Sparse");
        if (ftruncate(fd, static_cast<off_t>(size - 128)) != 0 ||
            pwrite(fd, rec.data(), rec.size(), static_cast<off_t>(size - 128)) != 128) {
            close(fd);
            GTEST_SKIP() << "this file system cannot hold a sparse file of 5 GiB";
        }
        close(fd);
    }
    startAt(tree.root());
    buildCatalog();
    CatalogEntry* e = entryNamed("BIG.ANS");
    ASSERT_NE(e, nullptr);
    probeSauce(*e);
    EXPECT_EQ(e->probed, 1);
    // The file services show a file of 4 GiB or more as its first 4 GiB - 1 bytes, which end
    // inside the hole here: the record at the real end is not seen, and the entry stays plain.
    EXPECT_EQ(e->kind, PlainFile);
    BinaryFile f;
    f.open("BIG.ANS");
    EXPECT_EQ(f.fileSize(), 0xFFFFFFFFu);
    f.close();
    // Loading reads the picture up to its Ctrl-Z, not the hole behind it.
    ASSERT_TRUE(loadPicture("BIG.ANS"));
    EXPECT_EQ(AnsiTerminal::highestRow, 30);
    EXPECT_EQ(ioResult(), 0);
}

TEST(FileFaults, SymbolicLinkLoopsAreSkippedAndLinkedCyclesEnd) {
    TempTree tree;
    tree.file("PIC.ANS", picture(2));
    fs::create_symlink("LOOP.ANS", tree.path("LOOP.ANS"));
    fs::create_symlink("B.ANS", tree.path("A.ANS"));
    fs::create_symlink("A.ANS", tree.path("B.ANS"));
    fs::create_symlink("nowhere", tree.path("DANGLE.ANS"));
    fs::create_directory_symlink(".", tree.path("UP"));
    startAt(tree.root());
    buildCatalog();
    EXPECT_EQ(catalogNames(PlainFile), std::vector<std::string>{"PIC.ANS"});
    EXPECT_EQ(catalogNames(Directory), std::vector<std::string>{"UP"});
    // Going down the cycle: every step works until the path no longer fits, then the directory
    // stays where it was; the file is still found wherever the program stands.
    for (int i = 0; i < 100; ++i) {
        changeDirectory("UP");
        (void)ioResult();
        BoundedString<255> cwd = getCurrentDirectory(0);
        ASSERT_GE(cwd.size(), 3u);
        EXPECT_EQ(cwd.view().substr(0, 3), "C:\\");
    }
    buildCatalog();
    EXPECT_EQ(catalogNames(PlainFile), std::vector<std::string>{"PIC.ANS"});
    // The browser down the same cycle, thirty times, and out.
    std::string keys;
    for (int i = 0; i < 30; ++i) keys += "DOWN ENTER ";
    InProcessRun run = runInProcess(tree.root(), keys + kEscapes);
    EXPECT_EQ(run.status, 0);
}

TEST(FileFaults, NamesWithInvalidUtf8AndControlBytesGetCleanNames) {
    TempTree tree;
    const std::vector<std::string> names = {"\xff\xfe.ans", "caf\xc3\xa9 long.ans", "a\x01" "b.ans", "new\nline.ans",
                                            "tab\there.ans", "\x1b[2J\x1b]0;x\x07.ans", "\x7f" "del.ans"};
    for (std::size_t i = 0; i < names.size(); ++i)
        tree.file(names[i], picture(2) + "\x1a" + sauceRecord("Title " + std::to_string(i), "Author"));
    startAt(tree.root());
    buildCatalog();
    std::vector<std::string> listed = catalogNames(PlainFile);
    ASSERT_EQ(listed.size(), names.size());
    for (int i = 0; i < catalog.entryCount; ++i) {
        CatalogEntry& e = catalog.entries[i];
        if (e.kind != PlainFile) continue;
        for (char c : e.name.view()) EXPECT_TRUE(c > 32 && c < 127) << "a byte " << int(static_cast<unsigned char>(c));
        probeSauce(e);
        EXPECT_EQ(e.kind, SauceFile) << e.name.c_str();
    }
    // What the user sees: every title, and screens of clean text.
    InProcessRun run = runInProcess(tree.root(), kEscapes);
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.screens.empty());
    for (std::size_t i = 0; i < std::min<std::size_t>(names.size(), 7); ++i)
        EXPECT_TRUE(contains(run.screens, "Title " + std::to_string(i))) << i;
    for (const std::string& s : run.screens)
        for (char c : s) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << int(c);
}

TEST(FileFaults, DirectoryOfOneHundredThousandEntries) {
    TempTree tree;
    fs::path dir = tree.dir("HUGE");
    for (int i = 0; i < 100000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/F%06d.ANS", 99999 - i);
        int fd = open((dir.string() + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    for (int i = 0; i < 300; ++i) tree.dir("HUGE/D" + std::to_string(i));
    startAt(tree.root(), "C:\\HUGE");
    buildCatalog();
    // The table takes 225 entries, directories first (".." and D*), then the drives.
    EXPECT_EQ(catalog.entryCount, 225 + 3);
    EXPECT_EQ(catalogNames(Directory).size(), 225u);
    EXPECT_TRUE(catalogNames(PlainFile).empty());
    // Files only: the mask that leaves the directories out of the file pass still lists 225.
    fs::remove_all(dir / "D0");
    for (int i = 1; i < 300; ++i) fs::remove(dir / ("D" + std::to_string(i)));
    buildCatalog();
    std::vector<std::string> files = catalogNames(PlainFile);
    EXPECT_EQ(files.size(), 224u);  // with ".." it is 225
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
    InProcessRun run = runInProcess(tree.root(), "PGDN PGDN END HOME " + kEscapes, "C:\\HUGE");
    EXPECT_EQ(run.status, 0);
}

TEST(FileFaults, WorkingDirectoryLongerThan79Characters) {
    TempTree tree;
    std::string relative;
    for (int i = 0; i < 8; ++i) relative += (i ? "/" : "") + std::string("a-long-directory-name-") + std::to_string(i);
    fs::path deep = tree.dir(relative);
    tree.file(relative + "/DEEPFILE.ANS", picture(3));
    ASSERT_GT(deep.string().size(), 79u);
    // Browse the deep directory, view its file, go up one level, and leave.
    ChildResult r = runChild({{ANSILINK_BINARY, "--headless", "--keys=DOWN ENTER ESC UP ENTER " + kEscapes,
                               "--screens=" + tree.path("screens")},
                              deep.string(), false, 120});
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> shown = screens(tree.path("screens"));
    ASSERT_GE(shown.size(), 3u);
    EXPECT_NE(shown[0].find("DEEPFILE.ANS"), std::string::npos) << shown[0];
    EXPECT_TRUE(contains(shown, "Row 3"));
    // The process's own working directory is never changed, so the shell's stays as it was.
    EXPECT_TRUE(fs::exists(deep / "DEEPFILE.ANS"));
}

TEST(FileFaults, FileAddedRightAfterAListingIsInTheNextOne) {
    // A folder that changes within one tick of the file system's clock keeps its modification
    // time; a listing cached by that time alone would miss the new file.
    TempTree tree(fs::exists("/dev/shm") ? "/dev/shm" : "/tmp");
    startAt(tree.root());
    auto count = [] {
        int n = 0;
        SearchRecord r;
        for (findFirst("*.*", kAttrReadOnly, r); dosError == 0; findNext(r)) ++n;
        return n;
    };
    int missed = 0;
    for (int i = 0; i < 200; ++i) {
        int before = count();
        int fd = open(tree.path("N" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        close(fd);
        if (count() != before + 1) ++missed;
    }
    EXPECT_EQ(missed, 0) << "listings that missed a file added right after the one before";
}
