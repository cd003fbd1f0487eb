// Packs seen from the hosts: the real binary browsing a folder with a pack headless, exports
// through packs against the same files extracted (the whole corpus in a ZIP and a 7z), the
// one-line message for an entry that cannot be read, and an export that lists no folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ansi/interpreter.h"
#include "hardening/hardening_support.h"
#include "host/export/export.h"
#include "host/host.h"
#include "platform/compat.h"
#include "platform/dos.h"
#include "platform/dos_directory.h"
#include "platform/pc.h"
#include "support/archives.h"

using namespace ansilink;
using ansilink::testsupport::ArchiveItem;
using ansilink::testsupport::ArchiveKind;
using ansilink::testsupport::makeArchive;
using hardening::ChildResult;
using hardening::runChild;
using hardening::TempTree;
namespace fs = std::filesystem;

namespace {

// The rows an export would write after loadPictureFromHost: highestRow rows of 160 bytes.
// The settings are the executable's own unless told otherwise.
std::string loadedRows(const std::string& hostPath, std::string& error) {
    compat::configure(compat::usualSettings());
    if (!loadPictureFromHost(hostPath, error)) return "<failed>";
    std::string rows;
    for (int row = 1; row <= AnsiTerminal::highestRow; ++row)
        for (int column = 1; column <= 80; ++column)
            for (int k = 0; k < 2; ++k) rows.push_back(static_cast<char>(textPage[static_cast<std::uint16_t>(cellOffset(row, column) + k)]));
    return rows;
}

// Runs the binary with cwd as its working directory, so relative arguments such as
// "corpus.7z/NAME" are looked up there. HOME is changed in the test process itself and stays
// changed after the call; the next call sets it again before its child starts.
ChildResult runBinary(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv = {ANSILINK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    setenv("HOME", cwd.c_str(), 1);  // the child's drive D: is the test's own tree
    return runChild({argv, cwd, false, 120});
}

// The screens a headless run wrote, in order: {text, bytes}.
std::vector<std::pair<std::string, std::string>> screensIn(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> screens;
    // The numbering starts at 0001 and the first missing .txt ends the list, so a gap would hide
    // the screens after it.
    for (int i = 1;; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/%04d", i);
        if (!fs::exists(dir + name + ".txt")) break;
        screens.emplace_back(hardening::readFile(dir + name + ".txt"), hardening::readFile(dir + name + ".bin"));
    }
    return screens;
}

// Puts the Ctrl-Z that ends the picture data between the body and its SAUCE record, so the
// record's bytes are not shown as part of the picture.
std::string sauced(const std::string& body, const std::string& title, const std::string& author) {
    return body + '\x1a' + hardening::sauceRecord(title, author);
}

}  // namespace

// Browses two trees, one with the picture inside a pack and one with the same files laid out on
// disk, then compares what the viewer showed. The key lists differ because the pack must first be
// entered and its list begins with "..".
TEST(PackBrowsing, APackIsADirEnteredWithItsTitlesViewedAsOnDiskAndLeft) {
    TempTree tree;
    const std::string pic = sauced("\x1b[31mred picture\r\n\x1b[1;32mgreen\r\n", "Red title", "Someone");
    // The pack has no entry for the folder itself: SUB has to be derived from the path
    // "sub/X.ANS".
    tree.file("A/pack.zip", makeArchive(ArchiveKind::ZipDeflate, {{"PIC.ANS", pic}, {"sub/X.ANS", "x"}}));
    tree.file("B/PIC.ANS", pic);
    tree.file("B/sub/X.ANS", "x");
    // In the first run ENTER opens the pack, two DOWNs pass from ".." over SUB to PIC.ANS, and
    // ENTER views it. After ESC, HOME goes back to ".." and ENTER leaves the pack. On disk a
    // single DOWN from SUB reaches the picture.
    const std::string screensA = tree.dir("screensA"), screensB = tree.dir("screensB");
    // In the pack: "..", SUB, PIC.ANS; on disk: SUB, PIC.ANS.
    ChildResult a = runBinary({"--headless", "--keys=ENTER DOWN DOWN ENTER +3000 ESC HOME ENTER ESC", "--screens=" + screensA, "."},
                              tree.path("A"));
    ChildResult b = runBinary({"--headless", "--keys=DOWN ENTER +3000 ESC ESC", "--screens=" + screensB, "."}, tree.path("B"));
    ASSERT_TRUE(a.exited && a.exitCode == 0) << a.err;
    ASSERT_TRUE(b.exited && b.exitCode == 0) << b.err;
    auto sa = screensIn(screensA), sb = screensIn(screensB);
    // The checks below read the first and last screens, which an empty list does not have, so too
    // few screens must stop the test here.
    ASSERT_GE(sa.size(), 4u);
    auto has = [](const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; };
    EXPECT_TRUE(has(sa.front().first, "PACK.ZIP        DIR")) << sa.front().first;
    // The name and the title are matched as one padded string, so both must stand on the same row
    // of the list.
    auto inside = std::find_if(sa.begin(), sa.end(), [&](auto& s) { return has(s.first, "PIC.ANS         Red title"); });
    ASSERT_NE(inside, sa.end()) << "the pack's entries with their SAUCE titles";
    EXPECT_TRUE(has(inside->first, "SUB             DIR"));
    auto viewA = std::find_if(sa.begin(), sa.end(), [&](auto& s) { return has(s.first, "red picture"); });
    auto viewB = std::find_if(sb.begin(), sb.end(), [&](auto& s) { return has(s.first, "red picture"); });
    ASSERT_NE(viewA, sa.end());
    ASSERT_NE(viewB, sb.end());
    // The screens were found by their text, but it is the .bin halves that are compared, so a
    // difference the text does not show still fails.
    EXPECT_EQ(viewA->second, viewB->second) << "the packed picture shows exactly as the extracted one";
    EXPECT_TRUE(has(sa.back().first, "PACK.ZIP        DIR")) << "\"..\" leads back out\n" << sa.back().first;
}

// Loads each corpus file directly and through both kinds of pack inside this process, then repeats
// a small sample with the real binary, where starting a child for every file would cost far more.
TEST(PackExports, EveryCorpusPictureThroughAZipAndA7zEqualsTheFileItself) {
    const fs::path corpus = ANSILINK_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    std::vector<ArchiveItem> items;
    for (const auto& e : fs::directory_iterator(corpus))
        if (e.is_regular_file()) items.push_back({e.path().filename().string(), hardening::readFile(e.path())});
    // Catches a corpus folder that is nearly empty, and keeps the step items.size() / 4 of the
    // sample loop above zero; a step of zero would never end.
    ASSERT_GT(items.size(), 100u);
    // A directory is iterated in no fixed order. Sorting gives the packs the same entry order on
    // every machine and makes the sample pick the same files.
    std::sort(items.begin(), items.end(), [](auto& x, auto& y) { return x.name < y.name; });
    TempTree tree;
    tree.file("corpus.zip", makeArchive(ArchiveKind::ZipDeflate, items));
    tree.file("corpus.7z", makeArchive(ArchiveKind::SevenZip, items));
    for (const char* pack : {"corpus.zip", "corpus.7z"}) {
        for (const ArchiveItem& item : items) {
            std::string error;
            std::string direct = loadedRows((corpus / item.name).string(), error);
            // The pack's file name is used like a folder in the path, as in corpus.zip/NAME.
            std::string packed = loadedRows(tree.path(std::string(pack) + "/" + item.name), error);
            EXPECT_EQ(packed, direct) << pack << "/" << item.name << " " << error;
        }
    }
    // And the same through the real binary's --export=bin for a few of them.
    for (std::size_t i = 0; i < items.size(); i += items.size() / 4) {
        // With 101 files the step is 25, so the sample takes indexes 0, 25, 50, 75 and 100.
        ChildResult direct = runBinary({"--export=bin", (corpus / items[i].name).string()}, tree.root());
        ChildResult packed = runBinary({"--export=bin", "corpus.7z/" + items[i].name}, tree.root());
        ASSERT_TRUE(packed.exited && packed.exitCode == 0) << packed.err;
        EXPECT_EQ(packed.out, direct.out) << items[i].name;
    }
}

TEST(PackExports, WhatTheHostDoesForAFileOnDiskItDoesForTheSameFileInAPack) {
    // A character picture (SAUCE data type 1, byte 94) whose flags (byte 105) ask for iCE colours
    // or 8-dot letter spacing; a picture of Unix line ends; both at once.
    auto withFlags = [](const std::string& body, std::uint8_t flags) {
        std::string rec = hardening::sauceRecord("Flags", "Someone");
        rec[94] = 1;
        rec[105] = static_cast<char>(flags);
        return body + '\x1a' + rec;
    };
    // Code 5 asks for blinking on a blue background. Under the iCE flag the same attribute bit
    // means a bright background instead, so a flag lost on the way through the pack changes the
    // output.
    const std::string blinking = "\x1b[5;44;33mbright background?\x1b[0m\r\nsecond row\r\n";
    // These lines end in LF alone, so the output depends on whether Unix line ends are recognised
    // for a packed file as they are for one on disk.
    const std::string unix = "\x1b[1;32mfirst\nsecond\nthird\n";
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"ICE.ANS", withFlags(blinking, 0x01)},
        {"EIGHT.ANS", withFlags(blinking, 0x02)},
        {"UNIX.ANS", unix},
        {"BOTH.ANS", withFlags(unix + blinking, 0x01)},
    };
    TempTree tree;
    std::vector<ArchiveItem> items;
    // The same bytes go to disk and into the pack, which leaves the route to the data as the only
    // difference between the two exports.
    for (const Case& c : cases) {
        tree.file(c.name, c.data);
        items.push_back({c.name, c.data});
    }
    tree.file("p.7z", makeArchive(ArchiveKind::SevenZip, items));
    for (const Case& c : cases) {
        for (const char* format : {"--export=utf8", "--export=png"}) {
            // Both formats write to the same two names, so each pair has to be compared before the
            // next format replaces it.
            std::string diskOut = tree.path(std::string("disk-") + c.name + ".out");
            std::string packOut = tree.path(std::string("pack-") + c.name + ".out");
            ChildResult disk = runBinary({format, c.name, "-o", diskOut}, tree.root());
            ChildResult packed = runBinary({format, std::string("p.7z/") + c.name, "-o", packOut}, tree.root());
            ASSERT_TRUE(disk.exited && disk.exitCode == 0) << disk.err;
            ASSERT_TRUE(packed.exited && packed.exitCode == 0) << packed.err;
            EXPECT_EQ(hardening::readFile(packOut), hardening::readFile(diskOut)) << c.name << " " << format;
        }
    }
}

TEST(PackExports, AnEntryThatCannotBeReadIsNamedWithItsReason) {
    TempTree tree;
    tree.file("locked.zip", makeArchive(ArchiveKind::ZipEncrypted, {{"SECRET.ANS", "hidden"}}));
    tree.file("p.zip", makeArchive(ArchiveKind::ZipDeflate, {{"A.ANS", "a"}}));
    // The three inputs fail for different reasons: an encrypted entry, a name the pack does not
    // hold, and a pack given without an entry.
    struct Case {
        std::string input;
        std::vector<std::string> words;  // in the one line of the message
    } cases[] = {
        {"locked.zip/SECRET.ANS", {"SECRET.ANS", "encrypted"}},
        {"p.zip/NONE.ANS", {"p.zip/NONE.ANS", "no such file"}},
        {"p.zip", {"p.zip", "pack"}},
    };
    for (const Case& c : cases) {
        ChildResult r = runBinary({"--export=bin", c.input}, tree.root());
        EXPECT_TRUE(r.exited && r.exitCode == 1) << c.input;
        // Exactly one newline means that the message is a single complete line with nothing
        // printed around it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        for (const std::string& w : c.words) EXPECT_NE(r.err.find(w), std::string::npos) << c.input << ": " << r.err;
    }
}

// A batch names a damaged pack (here cut where its directory begins: the members are there, the
// end is not) and each entry whose name leads outside its pack, converts what can be read, and
// ends with status 1.
TEST(PackExports, ABatchNamesDamagedPacksAndEscapingNamesAndFails) {
    TempTree tree;
    const std::string whole = makeArchive(ArchiveKind::ZipDeflate, {{"A.ANS", "a"}, {"B.ANS", "b"}});
    tree.file("cut.zip", whole.substr(0, whole.find("PK\x01\x02")));
    tree.file("escape.zip", makeArchive(ArchiveKind::ZipStored, {{"../up.ans", "x"}, {"ok.ans", "ok"}}));
    ChildResult r = runBinary({"--export=bin", "cut.zip", "escape.zip", "-o", "out/"}, tree.root());
    EXPECT_TRUE(r.exited && r.exitCode == 1) << r.err;
    EXPECT_NE(r.err.find("cut.zip: damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("escape.zip/../up.ans: its name leads outside the pack"), std::string::npos) << r.err;
    for (const char* made : {"out/cut.zip/A.ANS.bin", "out/escape.zip/ok.ans.bin"})
        EXPECT_TRUE(fs::exists(tree.path(made))) << made;
    EXPECT_FALSE(fs::exists(tree.path("out/up.ans.bin")));
}

// A host path through a pack is taken wherever a host path is: --info reads the record inside
// it, names inside a pack are found in any case (as the viewer finds them), and a name that is
// not in the pack is said to be missing.
TEST(PackExports, HostPathsThroughPacksForInfoExportsAndTheViewer) {
    TempTree tree;
    tree.file("p.zip", makeArchive(ArchiveKind::ZipDeflate, {{"art/pic.ans", sauced("\x1b[31mred", "Inside title", "Someone")}}));
    const std::string picture = runBinary({"--export=bin", "p.zip/art/pic.ans"}, tree.root()).out;
    ASSERT_FALSE(picture.empty());
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // in standard output ("" to skip)
        const char* err;  // in standard error ("" for none at all)
    } cases[] = {
        {{"--info", "p.zip/art/pic.ans"}, 0, "title: Inside title", ""},
        {{"--info", "p.zip/ART/PIC.ANS"}, 0, "author: Someone", ""},
        {{"--info", "p.zip/art/NOPE.ANS"}, 1, "", "NOPE.ANS"},
        {{"--export=bin", "p.zip/ART/PIC.ANS"}, 0, "", ""},
        {{"--headless", "--keys=ESC", "p.zip/art/NOPE.ANS"}, 0, "", "p.zip/art/NOPE.ANS: no such file in the pack"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.back());
        ChildResult r = runBinary(k.args, tree.root());
        EXPECT_TRUE(r.exited && r.exitCode == k.status) << r.err;
        if (*k.out) {
            EXPECT_NE(r.out.find(k.out), std::string::npos) << r.out;
        }
        if (*k.err) EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
        else EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(runBinary({"--export=bin", "p.zip/ART/PIC.ANS"}, tree.root()).out, picture);
}

TEST(PackExports, OneFileOfAFolderOf50000ListsNoFolder) {
    TempTree tree;
    const std::string dir = tree.dir("many");
    for (int i = 0; i < 50000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/F%05d.ANS", i);
        int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The ten bytes are the five of ESC [33m and the five of "hello".
        ASSERT_EQ(::write(fd, "\x1b[33mhello", 10), 10);
        ::close(fd);
    }
    // The spaces and the length leave this pack without an 8.3 name of its own. Finding an alias
    // would take the names of its folder, so this is the path most likely to cause a listing.
    tree.file("many/long name here.zip", makeArchive(ArchiveKind::ZipDeflate, {{"IN.ANS", "\x1b[33mhello"}}));
    std::string error;
    // Taken after the files are made and just before the loads. The count can be compared because
    // loadedRows works in this process and not in a child.
    const std::uint64_t before = dosdir::directoryReads();
    std::string plain = loadedRows(dir + "/F04321.ANS", error);
    std::string packed = loadedRows(dir + "/long name here.zip/IN.ANS", error);
    EXPECT_EQ(dosdir::directoryReads(), before) << "an export read a directory";
    EXPECT_EQ(plain, packed) << error;
    // Two failed loads would also be equal, so this proves that a picture was really loaded: each
    // letter is followed by attribute 6, the colour of code 33. The literal is split because "e"
    // is a hex digit and would otherwise join the escape before it.
    EXPECT_NE(plain.find("h\x06" "e\x06"), std::string::npos);
}
