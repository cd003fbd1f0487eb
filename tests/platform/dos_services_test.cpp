// The DOS-like file services over temporary host directory trees: searches, names and aliases,
// drives and paths, the pending ioResult code, and reading files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/virtual_pc.h"
#include "platform/compat.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "support/temp_tree.h"

using namespace ansilink;

namespace {

using ansilink::testsupport::TempTree;

// Every name that a search delivers, in delivery order; the search must end with code 18.
std::vector<std::string> listing(std::string_view mask, std::uint8_t attributes) {
    std::vector<std::string> names;
    SearchRecord record;
    findFirst(mask, attributes, record);
    while (dosError == 0 && names.size() < 100000) {
        names.emplace_back(record.name.view());
        findNext(record);
    }
    EXPECT_EQ(dosError, kErrNoMoreFiles) << mask;
    return names;
}

std::vector<std::string> sortedListing(std::string_view mask, std::uint8_t attributes) {
    std::vector<std::string> names = listing(mask, attributes);
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

// The whole content of a file read through BinaryFile, or "<code N>" when the open fails.
std::string readBinary(std::string_view name) {
    BinaryFile f;
    f.open(name);
    if (std::uint16_t code = ioResult()) return "<code " + std::to_string(code) + ">";
    std::string data(f.fileSize(), '\0');
    f.read(data.data(), static_cast<std::uint32_t>(data.size()));
    f.close();
    EXPECT_EQ(ioResult(), 0);
    return data;
}

// Sets a folder's modification time to one long past. The services then answer from the
// folder's cached table while that time stays (a recent time has them read the folder again on
// every use), which is the path where a change they must still notice could slip through.
void settle(const std::string& directory) {
    const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, directory.c_str(), past, 0), 0) << directory;
}

class DosServices : public ::testing::Test {
  protected:
    void SetUp() override { resetVirtualPc({.drives = {{'C', c.root()}, {'D', d.root()}}}); }
    void TearDown() override { resetVirtualPc({}); }
    TempTree c, d;
};

}  // namespace

TEST_F(DosServices, ListsFilesAndDirectoriesButNothingHiddenOrSpecial) {
    c.file("PIC.ANS", "x");
    c.file("readme.txt", "x");
    c.dir("ART");
    c.file(".hidden.ans", "x");
    c.dir(".config");
    ASSERT_EQ(mkfifo(c.path("pipe").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::string sockPath = c.path("sock");
    if (sockPath.size() < sizeof addr.sun_path) {
        std::strcpy(addr.sun_path, sockPath.c_str());
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ASSERT_EQ(symlink("nowhere", c.path("broken").c_str()), 0);
    ASSERT_EQ(symlink("PIC.ANS", c.path("link.ans").c_str()), 0);
    ASSERT_EQ(symlink("ART", c.path("linkdir").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", c.path("zero").c_str()), 0);
    ASSERT_EQ(symlink("pipe", c.path("pipelink").c_str()), 0);

    // At a drive's root there is no "." or "..".
    EXPECT_EQ(sortedListing("*.*", kAttrDirectory), (Names{"ART", "LINK.ANS", "LINKDIR", "PIC.ANS", "README.TXT"}));
    EXPECT_EQ(sortedListing("*.*", kAttrReadOnly), (Names{"LINK.ANS", "PIC.ANS", "README.TXT"}));
    EXPECT_EQ(sortedListing("ART\\*.*", kAttrDirectory), (Names{".", ".."}));
    EXPECT_EQ(sortedListing("ART\\*.*", kAttrReadOnly), Names{});

    // The special files cannot be opened either, and opening them never blocks.
    for (const char* name : {"pipe", "sock", "broken", "zero", "pipelink", "ART"}) {
        BinaryFile f;
        f.open(name);
        EXPECT_NE(ioResult(), 0) << name;
        EXPECT_EQ(f.fd, -1) << name;
    }
    EXPECT_EQ(readBinary("link.ans"), "x");
    // A hidden file is not listed, but it can be named.
    EXPECT_EQ(readBinary(".hidden.ans"), "x");
    ::close(sock);
}

TEST_F(DosServices, HostDevicesAreRefusedThroughDriveC) {
    resetFileServices({{'C', "/"}}, {});
    for (const char* name : {"/dev/zero", "C:\\DEV\\ZERO", "/dev/null"}) {
        TextFile f;
        f.open(name);
        std::uint16_t code = ioResult();
        EXPECT_TRUE(code == kErrFileNotFound || code == kErrAccessDenied) << name << " code " << code;
        EXPECT_EQ(f.fd, -1);
    }
}

TEST_F(DosServices, AliasesRoundTripAndStayStable) {
    const std::vector<std::string> hostNames = {
        "a picture with a long name.ans", "a picture with a long name 2.ans", "a picture.ansi",
        "APICTU~1.ANS",  // a real 8.3 name that an alias must not take
        "readme.txt", "README.TXT", "ReadMe.Txt",
        "caf\xc3\xa9.ans", "\x01\x02\x7f.ans", "\xff\xfe", "tab\there.txt", "ansi*?.ans",
    };
    for (const std::string& n : hostNames) c.file(n, n);
    c.dir("My Art Collection");
    c.file("My Art Collection/inner.ans", "inner");

    Names first = listing("*.*", kAttrDirectory);
    ASSERT_EQ(first.size(), hostNames.size() + 1);
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), first.size()) << "names collide";
    EXPECT_NE(std::find(first.begin(), first.end(), "APICTU~1.ANS"), first.end());
    EXPECT_NE(std::find(first.begin(), first.end(), "README.TXT"), first.end());

    std::set<std::string> reached;
    for (const std::string& name : first) {
        for (char ch : name) {
            unsigned char u = static_cast<unsigned char>(ch);
            ASSERT_TRUE(u > 32 && u < 127 && u != '*' && u != '?' && !std::islower(u)) << name;
        }
        std::string host = resolveHostPath(name);
        ASSERT_FALSE(host.empty()) << name;
        reached.insert(host);
        if (name == "MYARTC~1") continue;
        // The content of every file is its host name; any case of the 8.3 name reaches it, even
        // where that spelling is the exact name of another host file.
        std::string hostName = host.substr(c.root().size() + 1);
        EXPECT_EQ(readBinary(name), hostName) << name;
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(readBinary(lower), hostName) << lower;
    }
    EXPECT_EQ(reached.size(), first.size());
    EXPECT_EQ(readBinary("README.TXT"), "README.TXT");
    EXPECT_EQ(readBinary("readme.txt"), "README.TXT");  // the 8.3 name comes first
    EXPECT_EQ(readBinary("tab\there.txt"), "tab\there.txt");
    // The exact host name works too, though it is no 8.3 name.
    EXPECT_EQ(readBinary("a picture with a long name.ans"), "a picture with a long name.ans");

    changeDirectory("myartc~1");
    EXPECT_EQ(ioResult(), 0);
    EXPECT_EQ(getCurrentDirectory(0), "C:\\MYARTC~1");
    EXPECT_EQ(readBinary("INNER.ANS"), "inner");
    changeDirectory("..");

    // The same names on a second listing, after more names join, and after a fresh reset.
    EXPECT_EQ(listing("*.*", kAttrDirectory), first);
    c.file("a picture with a long name 0.ans", "new");
    Names grown = sortedListing("*.*", kAttrDirectory);
    for (const std::string& name : first) EXPECT_TRUE(std::binary_search(grown.begin(), grown.end(), name)) << name;
    EXPECT_EQ(grown.size(), first.size() + 1);
    std::filesystem::remove(c.path("a picture with a long name 0.ans"));
    resetFileServices({{'C', c.root()}}, {});
    Names again = sortedListing("*.*", kAttrDirectory);
    Names sortedFirst = first;
    std::sort(sortedFirst.begin(), sortedFirst.end());
    EXPECT_EQ(again, sortedFirst);
}

TEST_F(DosServices, ManyCollidingLongNamesGetUniqueAliases) {
    for (int i = 0; i < 300; ++i) c.file("picture number " + std::to_string(i) + ".ans", "");
    Names names = listing("PICT*.ANS", kAttrReadOnly);
    EXPECT_EQ(names.size(), 300u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 300u);
    EXPECT_EQ(listing("PICTUR~?.ANS", kAttrReadOnly).size(), 9u);
}

TEST_F(DosServices, SearchMasksWithDirectoriesAndLookups) {
    c.file("PIC.ANS", "");
    c.file("PIC.A", "");
    c.file("X.ASC", "");
    c.file("ART/PACKS/ONE.ANS", "");
    c.file("ART/TWO.ANS", "");

    EXPECT_EQ(sortedListing("*.ANS", kAttrDirectory), Names{"PIC.ANS"});
    EXPECT_EQ(sortedListing("art\\*.*", kAttrDirectory), (Names{".", "..", "PACKS", "TWO.ANS"}));
    EXPECT_EQ(sortedListing("C:/ART/PACKS/*.*", kAttrReadOnly), Names{"ONE.ANS"});
    EXPECT_EQ(sortedListing("C:ART\\PACKS\\..\\*.ANS", kAttrReadOnly), Names{"TWO.ANS"});
    EXPECT_EQ(sortedListing("/ART/*.ANS", kAttrReadOnly), Names{"TWO.ANS"});
    // A mask of up to 79 characters is searched; a longer one is not cut (that would search for
    // "*.A" here and find PIC.A): it finds nothing, with code 3.
    std::string longMask;
    for (int i = 0; i < 37; ++i) longMask += ".\\";
    ASSERT_EQ((longMask + "*.ANS").size(), 79u);
    EXPECT_EQ(sortedListing(longMask + "*.ANS", kAttrReadOnly), Names{"PIC.ANS"});
    longMask += ".\\";
    {
        SearchRecord r;
        findFirst(longMask + "*.ANS", kAttrReadOnly, r);
        EXPECT_EQ(dosError, kErrPathNotFound);
        findFirst(longMask + "PIC.A", kAttrReadOnly, r);
        EXPECT_EQ(dosError, kErrPathNotFound);
    }

    // A plain name is one match, in any case; a directory only with 0x10.
    EXPECT_EQ(listing("pic.ans", kAttrReadOnly), Names{"PIC.ANS"});
    EXPECT_EQ(listing("ART", kAttrReadOnly), Names{});
    EXPECT_EQ(listing("ART", kAttrDirectory), Names{"ART"});
    EXPECT_EQ(listing("NOPE.ANS", kAttrReadOnly), Names{});

    struct Failing {
        const char* mask;
        std::uint16_t code;
    };
    for (Failing f : {Failing{"NOPE\\*.*", kErrPathNotFound}, Failing{"PIC.ANS\\*.*", kErrPathNotFound},
                      Failing{"A:*.*", kErrInvalidDrive}, Failing{"Q:\\*.*", kErrInvalidDrive}}) {
        SearchRecord r;
        findFirst(f.mask, kAttrDirectory, r);
        EXPECT_EQ(dosError, f.code) << f.mask;
        findNext(r);
        EXPECT_EQ(dosError, kErrNoMoreFiles) << f.mask;
    }
    EXPECT_EQ(ioResult(), 0) << "searches leave the ioResult code alone";

    // Many searches left open at once, and records reused for new searches.
    std::vector<SearchRecord> open(50);
    for (SearchRecord& r : open) findFirst("*.*", kAttrDirectory, r);
    for (SearchRecord& r : open) findNext(r);
    SearchRecord reused;
    for (int i = 0; i < 100; ++i) findFirst("*.*", kAttrDirectory, reused);
    EXPECT_EQ(listing("*.*", kAttrDirectory).size(), 4u);
}

TEST_F(DosServices, DrivesAndTheirCodes) {
    EXPECT_EQ(diskSize(1), -1);
    EXPECT_EQ(diskSize(2), -1);
    EXPECT_GT(diskSize(3), 0);
    EXPECT_GT(diskSize(4), 0);
    EXPECT_EQ(diskSize(5), -1);
    EXPECT_EQ(diskSize(27), -1);
    EXPECT_GT(diskSize(0), 0);

    changeDirectory("A:");
    EXPECT_EQ(ioResult(), kErrInvalidDrive);
    EXPECT_EQ(getCurrentDirectory(0), "C:\\");
    EXPECT_EQ(getCurrentDirectory(1), "A:\\");
    changeDirectory("q:\\ART");
    EXPECT_EQ(ioResult(), kErrInvalidDrive);
    EXPECT_EQ(getCurrentDirectory(0), "C:\\");

    // A drive whose root has gone away answers like a drive without a medium, also for the
    // files it opened a moment before from cached tables.
    TempTree gone;
    std::string goneRoot = gone.path("disk");
    gone.file("disk/ART/PIC.ANS", "pic");
    settle(goneRoot + "/ART");
    settle(goneRoot);
    resetFileServices({{'C', c.root()}, {'E', goneRoot}}, {});
    EXPECT_GT(diskSize(5), 0);
    changeDirectory("E:\\ART");
    changeDirectory("C:");
    EXPECT_EQ(ioResult(), 0);
    EXPECT_EQ(readBinary("E:PIC.ANS"), "pic");
    EXPECT_EQ(readBinary("E:\\ART\\PIC.ANS"), "pic");
    std::filesystem::remove_all(goneRoot);
    EXPECT_EQ(diskSize(5), -1);
    for (const char* name : {"E:PIC.ANS", "E:\\ART\\PIC.ANS", "E:..\\ART\\PIC.ANS", "E:NOPE.ANS", "E:\\", "E:"})
        EXPECT_EQ(readBinary(name), "<code 152>") << name;
    SearchRecord r;
    findFirst("E:*.*", kAttrDirectory, r);
    EXPECT_EQ(dosError, kErrDriveNotReady);
    for (const char* path : {"E:", "E:\\ART"}) {
        changeDirectory(path);
        EXPECT_EQ(ioResult(), kErrDriveNotReady) << path;
        EXPECT_EQ(getCurrentDirectory(0), "C:\\") << "the drive stays";
    }

    // The size reported by the hook.
    setDiskSizeHook([](std::uint8_t drive) -> std::int32_t { return drive == 7 ? 42 : -1; });
    EXPECT_EQ(diskSize(7), 42);
    EXPECT_EQ(diskSize(3), -1);
    setDiskSizeHook(nullptr);
    EXPECT_GT(diskSize(3), 0);
}

// A letter held between mapped drives has no folder behind it: it is there for the probe of the
// last drive and answers "drive not ready" to everything, host paths included.
TEST_F(DosServices, AHeldLetterIsADriveWithoutAMedium) {
    c.file("ART/PIC.ANS", "pic");
    resetFileServices({{'C', c.root()}, {'E', "", true}, {'F', d.root()}}, {});
    EXPECT_EQ(diskSize(5), 1);
    EXPECT_GT(diskSize(6), 0);
    for (const char* name : {"E:PIC.ANS", "E:\\ART\\PIC.ANS", "E:\\", "E:" }) EXPECT_EQ(readBinary(name), "<code 152>") << name;
    const std::string hostPath = "E:" + c.path("ART/PIC.ANS");
    EXPECT_EQ(readBinary(hostPath), "<code 152>") << "a held letter never reaches host paths";
    SearchRecord r;
    findFirst("E:*.*", kAttrDirectory, r);
    EXPECT_EQ(dosError, kErrDriveNotReady);
    for (const char* path : {"E:", "E:\\"}) {
        changeDirectory(path);
        EXPECT_EQ(ioResult(), kErrDriveNotReady) << path;
        EXPECT_EQ(getCurrentDirectory(0), "C:\\");
    }
    EXPECT_EQ(getCurrentDirectory(5), "E:\\");
    EXPECT_EQ(dosPathForHost(c.path("ART/PIC.ANS")), "ART\\PIC.ANS") << "on C:, below its current directory";
    EXPECT_EQ(resolveHostPath("E:\\ART"), "");
}

TEST(DosDefaultDrives, DriveDIsHomeWhenItIsADirectory) {
    TempTree home;
    home.file("notadir", "");
    struct Case {
        const char* home;  // nullptr: never set
        bool hasD;
    };
    std::string notADir = home.path("notadir");
    for (Case k : {Case{nullptr, false}, Case{"", false}, Case{notADir.c_str(), false}, Case{home.root().c_str(), true}}) {
        setHomeFolder(k.home ? k.home : "");
        std::vector<DriveMapping> drives = defaultDrives();
        ASSERT_GE(drives.size(), 1u);
        EXPECT_EQ(drives[0].letter, 'C');
        EXPECT_EQ(drives[0].hostRoot, "/");
        EXPECT_EQ(drives.size(), k.hasD ? 2u : 1u) << (k.home ? k.home : "(unset)");
        resetFileServices(drives, {});
        EXPECT_EQ(diskSize(4) > 0, k.hasD);
        changeDirectory("D:");
        EXPECT_EQ(ioResult(), k.hasD ? 0 : kErrInvalidDrive);
    }
    setHomeFolder("");
    resetFileServices({}, {});
}

TEST_F(DosServices, ChangeDirectoryAndTheCurrentDirectoryForms) {
    c.file("ART/PACKS/ONE/X.ANS", "");
    c.file("PIC.ANS", "");
    c.dir("Long Folder Name");
    d.dir("MUSIC");
    struct Case {
        const char* path;
        std::uint16_t code;
        const char* current;  // getCurrentDirectory(0) afterwards
    };
    const Case cases[] = {
        {"", 0, "C:\\"},
        {"ART", 0, "C:\\ART"},
        {"packs\\one", 0, "C:\\ART\\PACKS\\ONE"},
        {"..\\..", 0, "C:\\ART"},
        {"..\\..\\..\\..", 0, "C:\\"},         // ".." never leaves the root
        {"art/packs/", 0, "C:\\ART\\PACKS"},    // both separators, a trailing one
        {"\\ART", 0, "C:\\ART"},
        {"/ART/PACKS", 0, "C:\\ART\\PACKS"},    // a host path on C:
        {"NOPE", kErrPathNotFound, "C:\\ART\\PACKS"},
        {"C:\\PIC.ANS", kErrPathNotFound, "C:\\ART\\PACKS"},  // a file is no directory
        {"D:\\MUSIC", 0, "D:\\MUSIC"},
        {"C:", 0, "C:\\ART\\PACKS"},            // each drive keeps its directory
        {"C:..", 0, "C:\\ART"},
        {"d:", 0, "D:\\MUSIC"},
        {"C:\\Long Folder Name", 0, "C:\\LONGFO~1"},  // the exact host name
        {"..\\longfo~1", 0, "C:\\LONGFO~1"},
        {"D:\\NOPE", kErrPathNotFound, "D:\\MUSIC"},  // the drive is taken, the directory not
        {"C:\\ART\\.\\PACKS\\\\ONE", 0, "C:\\ART\\PACKS\\ONE"},
    };
    for (const Case& k : cases) {
        changeDirectory(k.path);
        EXPECT_EQ(ioResult(), k.code) << k.path;
        EXPECT_EQ(getCurrentDirectory(0), k.current) << k.path;
    }
    EXPECT_EQ(getCurrentDirectory(4), "D:\\MUSIC");
    EXPECT_EQ(getCurrentDirectory(3), "C:\\ART\\PACKS\\ONE");
    EXPECT_EQ(resolveHostPath("X.ANS"), c.path("ART/PACKS/ONE/X.ANS"));
    EXPECT_EQ(resolveHostPath("D:"), d.path("MUSIC"));
    EXPECT_EQ(resolveHostPath("D:\\"), d.root());
    EXPECT_EQ(resolveHostPath("NOPE.ANS"), "");
    EXPECT_EQ(resolveHostPath("Q:\\X"), "");

    // The directory vanishes under the program: the drive's root alone.
    std::filesystem::remove_all(c.path("ART/PACKS"));
    EXPECT_EQ(getCurrentDirectory(3), "C:\\");
    changeDirectory("C:");
    SearchRecord r;
    findFirst("*.*", kAttrDirectory, r);
    EXPECT_EQ(dosError, kErrPathNotFound);
    changeDirectory("C:\\");
    EXPECT_EQ(ioResult(), 0);
}

TEST_F(DosServices, IoResultStaysPendingUntilRead) {
    c.dir("ART");
    c.file("PIC.ANS", "ab");
    changeDirectory("NOPE");
    changeDirectory("ART");      // a success leaves the code
    EXPECT_EQ(getCurrentDirectory(0), "C:\\ART");
    EXPECT_EQ(ioResult(), kErrPathNotFound);
    EXPECT_EQ(ioResult(), 0);
    changeDirectory("..");

    changeDirectory("NOPE");
    SearchRecord r;
    findFirst("*.*", kAttrDirectory, r);
    EXPECT_EQ(dosError, 0);
    changeDirectory("Q:");       // the last failure's code
    EXPECT_EQ(ioResult(), kErrInvalidDrive);
    EXPECT_EQ(ioResult(), 0);

    // While a code is pending a text file reads as ended; once read, the file goes on.
    TextFile t;
    t.open("PIC.ANS");
    ASSERT_EQ(ioResult(), 0);
    changeDirectory("NOPE");
    EXPECT_EQ(t.readChar(), 26);
    EXPECT_TRUE(t.atEof());
    EXPECT_EQ(ioResult(), kErrPathNotFound);
    EXPECT_FALSE(t.atEof());
    EXPECT_EQ(t.readChar(), 'a');
    t.close();
    EXPECT_EQ(ioResult(), 0);
}

TEST_F(DosServices, UnreadableDirectoryFailsWithACode) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    c.file("LOCKED/X.ANS", "");
    ASSERT_EQ(chmod(c.path("LOCKED").c_str(), 0), 0);
    SearchRecord r;
    findFirst("LOCKED\\*.*", kAttrDirectory, r);
    EXPECT_EQ(dosError, kErrAccessDenied);
    changeDirectory("LOCKED");
    EXPECT_EQ(ioResult(), kErrAccessDenied);
    EXPECT_EQ(getCurrentDirectory(0), "C:\\");
    EXPECT_EQ(sortedListing("*.*", kAttrDirectory), Names{"LOCKED"});

    // A folder whose table is cached and was found readable, made unreadable afterwards: the
    // files in it are refused as in a folder that was never readable, also when it can still be
    // searched (mode 0311), and they open again once it is readable again. The wait lets the
    // folder's change time age past the services' settle window, so that its readability is
    // remembered before the change.
    std::string later = c.path("LATER");
    c.file("LATER/X.ANS", "later");
    settle(later);
    ::sleep(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(readBinary("LATER\\X.ANS"), "later") << i;
    for (mode_t mode : {0311, 0}) {
        ASSERT_EQ(chmod(later.c_str(), mode), 0);
        settle(later);
        for (const char* name : {"LATER\\X.ANS", "C:\\LATER\\X.ANS"})
            EXPECT_EQ(readBinary(name), "<code 5>") << name << " mode " << std::oct << mode;
    }
    ASSERT_EQ(chmod(later.c_str(), 0755), 0);
    EXPECT_EQ(readBinary("LATER\\X.ANS"), "later");
}

TEST_F(DosServices, CachedTablesFollowTheFilesAndFoldersBehindThem) {
    // A file swapped for a FIFO while the folder keeps its modification time: the cached table
    // still lists a file, and the open refuses the FIFO at once.
    std::string art = c.path("ART");
    c.file("ART/PIC.ANS", "pic");
    settle(art);
    EXPECT_EQ(readBinary("ART\\PIC.ANS"), "pic");
    ASSERT_EQ(::unlink(c.path("ART/PIC.ANS").c_str()), 0);
    ASSERT_EQ(mkfifo(c.path("ART/PIC.ANS").c_str(), 0644), 0);
    settle(art);
    EXPECT_EQ(readBinary("ART\\PIC.ANS"), "<code 2>");
    TextFile t;
    t.open("ART\\PIC.ANS");
    EXPECT_EQ(ioResult(), kErrFileNotFound);
    EXPECT_EQ(t.fd, -1);

    // A folder replaced by another of the same name and modification time (a copy put in its
    // place): its names are made afresh, so an alias of the old folder may name another file or
    // none, and the current directory follows the path to the new folder.
    c.file("SET/a long name 1.ans", "one");
    c.file("SET/a long name 2.ans", "two");
    settle(c.path("SET"));
    changeDirectory("SET");
    EXPECT_EQ(ioResult(), 0);
    EXPECT_EQ(readBinary("ALONGN~2.ANS"), "two");
    EXPECT_EQ(readBinary("C:\\SET\\ALONGN~1.ANS"), "one");
    std::filesystem::rename(c.path("SET"), c.path("OLDSET"));
    c.file("SET/a long name 2.ans", "new two");
    settle(c.path("SET"));
    for (const char* name : {"ALONGN~2.ANS", "C:\\SET\\ALONGN~2.ANS"}) EXPECT_EQ(readBinary(name), "<code 2>") << name;
    for (const char* name : {"ALONGN~1.ANS", "C:\\SET\\ALONGN~1.ANS"}) EXPECT_EQ(readBinary(name), "new two") << name;
}

TEST(DosSplitPath, Parts) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
        const char* extension;
    };
    const Case cases[] = {
        {"C:\\ART\\*.ANS", "C:\\ART\\", "*", ".ANS"},
        {"ART\\", "ART\\", "", ""},
        {"D:", "D:", "", ""},
        {"D:PIC", "D:", "PIC", ""},
        {"PIC.ANS", "", "PIC", ".ANS"},
        {"A.B.C", "", "A", ".B.C"},
        {"VERYLONGNAME.ANSI", "", "VERYLONG", ".ANS"},
        {"/home/x/a.ans", "/home/x/", "a", ".ans"},
        {"", "", "", ""},
    };
    for (const Case& k : cases) {
        BoundedString<67> directory = "junk";
        BoundedString<8> name = "junk";
        BoundedString<4> extension = "junk";
        splitPath(k.path, directory, name, extension);
        EXPECT_EQ(directory, k.directory) << k.path;
        EXPECT_EQ(name, k.name) << k.path;
        EXPECT_EQ(extension, k.extension) << k.path;
    }
    BoundedString<67> directory;
    BoundedString<8> name;
    BoundedString<4> extension;
    std::string deep(100, 'A');
    splitPath(deep + "\\X.ANS", directory, name, extension);
    EXPECT_EQ(directory.size(), 67u);
}

TEST(DosParameters, OneParameterPerHostWord) {
    resetFileServices({}, {"C:\\ART\\", "two words", std::string(300, 'x')});
    EXPECT_EQ(paramCount(), 3);
    EXPECT_EQ(paramStr(1), "C:\\ART\\");
    EXPECT_EQ(paramStr(2), "two words");
    EXPECT_EQ(paramStr(3).size(), 255u);
    EXPECT_EQ(paramStr(4), "");
    EXPECT_EQ(paramStr(0), "");
    resetFileServices({}, {});
    EXPECT_EQ(paramCount(), 0);
}

TEST_F(DosServices, HostPathsInDosForm) {
    c.file("ART/PACKS/PIC.ANS", "");
    c.file("ART/a long name.ans", "");
    c.file("TOP.ANS", "");
    d.file("MUSIC/SONG.HSC", "");
    TempTree elsewhere;
    elsewhere.file("X.ANS", "");
    changeDirectory("C:\\ART");
    ASSERT_EQ(ioResult(), 0);
    struct Case {
        std::string host;
        const char* dos;
    };
    const Case cases[] = {
        {c.path("ART/PACKS/PIC.ANS"), "PACKS\\PIC.ANS"},   // below the current directory
        {c.path("ART/a long name.ans"), "ALONGN~1.ANS"},
        {c.path("ART/./PACKS/../a long name.ans"), "ALONGN~1.ANS"},
        {c.path("TOP.ANS"), "C:\\TOP.ANS"},                // not below: from the drive's root
        {c.path("ART"), "C:\\ART"},                        // the current directory itself
        {c.root(), "C:\\"},
        {d.path("MUSIC/SONG.HSC"), "D:\\MUSIC\\SONG.HSC"},
        {c.path("NOPE.ANS"), ""},
        {elsewhere.path("X.ANS"), ""},                     // on no drive
        {"", ""},
    };
    for (const Case& k : cases) {
        std::string dos = dosPathForHost(k.host);
        EXPECT_EQ(dos, k.dos) << k.host;
        if (!dos.empty()) {
            std::error_code ec;
            EXPECT_TRUE(std::filesystem::equivalent(resolveHostPath(dos), k.host, ec)) << dos;
        }
    }
}

TEST_F(DosServices, StartsInTheHostWorkingDirectoryOnTheDeepestDrive) {
    c.dir("ART/PACKS");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(c.path("ART/PACKS").c_str()), 0);
    resetFileServices({{'C', c.root()}, {'D', d.root()}}, {});
    EXPECT_EQ(getCurrentDirectory(0), "C:\\ART\\PACKS");
    EXPECT_EQ(getCurrentDirectory(4), "D:\\");
    resetFileServices({{'C', c.root()}, {'E', c.path("ART")}}, {});
    EXPECT_EQ(getCurrentDirectory(0), "E:\\PACKS");
    EXPECT_EQ(getCurrentDirectory(3), "C:\\");
    ASSERT_EQ(chdir(saved), 0);
    // Not on any drive: C: at its root.
    resetFileServices({{'C', c.root()}}, {});
    EXPECT_EQ(getCurrentDirectory(0), "C:\\");
}

// ---- Files -----------------------------------------------------------------------------------

namespace {

// Reads a text file the way the viewer does: "|" marks each line end that skipLine consumes.
std::string transcript(std::string_view name) {
    TextFile t;
    t.open(name);
    if (std::uint16_t code = ioResult()) return "<code " + std::to_string(code) + ">";
    std::string out;
    for (int guard = 0; !t.atEof() && guard < 200000; ++guard) {
        if (t.atEoln()) {
            out += '|';
            t.skipLine();
        } else {
            out += static_cast<char>(t.readChar());
        }
    }
    EXPECT_EQ(t.readChar(), 26) << name;
    EXPECT_EQ(t.readChar(), 26) << name;
    EXPECT_TRUE(t.atEoln());
    t.close();
    EXPECT_EQ(ioResult(), 0);
    return out;
}

}  // namespace

TEST_F(DosServices, TextFileLineEndsAndEndOfData) {
    struct Case {
        std::string content;
        std::string seen;
    };
    const std::string big(TextFile::kBufferBytes - 1, 'x');
    const Case cases[] = {
        {"AB\r\nCD", "AB|CD"},
        {"AB\rCD", "AB|CD"},             // a lone CR ends a line
        {"AB\nCD", "AB\nCD"},            // a lone LF is an ordinary byte
        {"AB\r\n\r\nCD\r\n", "AB||CD|"},
        {"AB\r\r\nC", "AB||C"},          // skipLine takes one CR and one LF right after it
        {"AB\r\n\nC", "AB|\nC"},
        {"AB\x1a" "CD", "AB"},           // Ctrl-Z ends the data
        {"AB\r\x1a\r\n", "AB|"},         // skipLine stops before a 26
        {"", ""},
        {"\r\n", "|"},
        {big + "\r\nY", big + "|Y"},     // CR at the end of one block, LF at the start of the next
        {big + "\r", big + "|"},
        {std::string(3 * TextFile::kBufferBytes + 5, 'z'), std::string(3 * TextFile::kBufferBytes + 5, 'z')},
    };
    int i = 0;
    for (const Case& k : cases) {
        std::string name = "T" + std::to_string(i++) + ".TXT";
        c.file(name, k.content);
        EXPECT_EQ(transcript(name), k.seen) << "case " << name;
    }
}

namespace {

// Reads a text file as the picture loader does: runs of bytes taken from buffered() up to a CR or
// a 26, a CR LF consumed in place when both bytes are buffered, skipLine at the buffer's edge.
// At every step the inline atEof and atEoln must answer as the file's full tests do.
std::string bulkTranscript(std::string_view name) {
    TextFile t;
    t.open(name);
    if (std::uint16_t code = ioResult()) return "<code " + std::to_string(code) + ">";
    std::string out;
    for (int guard = 0; !t.atEof() && guard < 200000; ++guard) {
        const std::span<const std::uint8_t> next = t.buffered();
        EXPECT_FALSE(next.empty()) << "atEof filled the buffer, yet nothing is buffered";
        if (next.empty()) break;
        EXPECT_FALSE(t.atEofAfterFill());
        EXPECT_EQ(t.atEoln(), t.atEolnAfterFill());
        if (next[0] == 13) {
            out += '|';
            if (next.size() >= 2) t.consume(next[1] == 10 ? 2 : 1);
            else t.skipLine();
            continue;
        }
        std::size_t run = 0;
        while (run < next.size() && next[run] != 13 && next[run] != 26) ++run;
        out.append(reinterpret_cast<const char*>(next.data()), run);
        t.consume(static_cast<std::uint32_t>(run));
    }
    EXPECT_TRUE(t.atEofAfterFill());
    EXPECT_EQ(t.readChar(), 26);
    t.close();
    EXPECT_TRUE(t.buffered().empty());
    EXPECT_EQ(ioResult(), 0);
    return out;
}

}  // namespace

// The loader's way through a text file (its buffered bytes and the inline tests) gives the same
// bytes and line ends as readChar, skipLine and the full tests, at every edge of the buffer.
TEST_F(DosServices, TheBufferedBytesAgreeWithTheByteWiseReads) {
    const std::string block(TextFile::kBufferBytes - 1, 'x');  // the next byte is a block's last
    const std::string half(TextFile::kBufferBytes / 2 - 1, 'x');
    struct Case {
        std::string content;
        bool unixLineEnds;
        std::string seen;
    };
    const Case cases[] = {
        {"AB\r\nCD\r\n", false, "AB|CD|"},
        {"AB\rCD", false, "AB|CD"},
        {"AB\nCD", false, "AB\nCD"},                    // an LF alone is a byte as stored
        {"AB\nCD\n", true, "AB|CD|"},                   // or a line end, read as CR LF
        {half + "\nY", true, half + "|Y"},               // an LF at the end of a raw half block
        {half + "x\nY", true, half + "x|Y"},             // and at the start of the next
        {"AB\x1a" "CD\r\n", false, "AB"},              // Ctrl-Z ends the data
        {"AB\r\x1a\r\n", false, "AB|"},
        {block + "\r\nY", false, block + "|Y"},         // a CR LF split across a fill
        {block + "\rY", false, block + "|Y"},
        {block + "\r", false, block + "|"},              // a CR as the file's last byte
        {"AB", false, "AB"},                             // the end of the file with no line end
        {"", false, ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        compat::configure(k.unixLineEnds ? compat::usualSettings() : compat::Settings{});
        const std::string name = "B" + std::to_string(i) + ".ANS";
        c.file(name, k.content);
        EXPECT_EQ(bulkTranscript(name), k.seen);
        EXPECT_EQ(transcript(name), k.seen);
    }
    compat::configure(compat::Settings{});

    // A code left pending by another operation: nothing is buffered to a bulk reader, and the
    // tests answer for the code until it is read.
    c.file("P.ANS", "ABC");
    TextFile t;
    t.open("P.ANS");
    ASSERT_EQ(t.readChar(), 'A');
    BinaryFile notOpen;
    notOpen.close();
    EXPECT_TRUE(t.buffered().empty());
    EXPECT_TRUE(t.atEof());
    EXPECT_TRUE(t.atEoln());
    EXPECT_EQ(ioResult(), kErrFileNotOpen);
    ASSERT_EQ(t.buffered().size(), 2u);
    EXPECT_EQ(t.buffered()[0], 'B');
    t.close();
}

TEST_F(DosServices, TextFileReadsInBlocksAndSurvivesAShrinkingFile) {
    c.file("BIG.ANS", std::string(100000, 'a'));
    TextFile t;
    t.open("BIG.ANS");
    ASSERT_EQ(ioResult(), 0);
    EXPECT_EQ(t.readChar(), 'a');
    EXPECT_EQ(t.buffered().size(), TextFile::kBufferBytes - 1);
    // Another program cuts the file short: the data ends where the file now ends.
    ASSERT_EQ(truncate(c.path("BIG.ANS").c_str(), 40000), 0);
    std::size_t count = 1;
    while (!t.atEof()) {
        t.readChar();
        ++count;
    }
    EXPECT_EQ(count, 40000u);
    t.close();
    EXPECT_EQ(ioResult(), 0);
}

namespace {

// Counts the bytes a text file gives before its end, taking whole blocks from its buffer; reads
// at most `limit` bytes. The last byte read goes to `last`.
std::uint64_t bytesUntilEnd(TextFile& t, std::uint64_t limit, int& last) {
    std::uint64_t count = 0;
    last = -1;
    while (count < limit && !t.atEof()) {
        const std::span<const std::uint8_t> waiting = t.buffered();
        last = waiting.back();
        count += waiting.size();
        t.consume(static_cast<std::uint32_t>(waiting.size()));
    }
    return count;
}

}  // namespace

TEST_F(DosServices, TextFileEndsAtTheSizeSeenAtTheOpen) {
    // Grown after the open: the bytes added are not read.
    c.file("GROWS.ANS", std::string(100, 'a'));
    TextFile t;
    t.open("GROWS.ANS");
    ASSERT_EQ(ioResult(), 0);
    {
        std::ofstream(c.path("GROWS.ANS"), std::ios::binary | std::ios::app) << std::string(50, 'b');
    }
    int last = 0;
    EXPECT_EQ(bytesUntilEnd(t, 1 << 20, last), 100u);
    EXPECT_EQ(last, 'a');
    t.close();

    // A regular file of size 0 that never ends: read up to 64 KiB (counted as stored: its bytes
    // are binary, and Unix line ends would add a CR to each LF among them).
    compat::configure(compat::Settings{});
    std::filesystem::create_symlink("/proc/self/pagemap", c.path("PAGEMAP.ANS"));
    t.open("PAGEMAP.ANS");
    if (ioResult() == 0) {
        EXPECT_EQ(bytesUntilEnd(t, 16u << 20, last), 65536u);
        t.close();
    } else {
        ADD_FAILURE() << "the link to /proc/self/pagemap did not open";
    }
    EXPECT_EQ(ioResult(), 0);
}

TEST(DosTextFile, AFileOfFourGibibytesOrMoreIsReadAsItsFirstFourGibibytesLessOne) {
    // Holes in a file in memory read fast; on a disk 4 GiB of them take seconds.
    std::error_code ec;
    if (!std::filesystem::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
    TempTree shm("/dev/shm");
    const off_t size = (4LL << 30) + 4096;
    int fd = ::open(shm.path("HUGE.ANS").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The last byte of the 4 GiB - 1 seen is 'A'; the 'B' behind it lies past the bound.
    bool made = ftruncate(fd, size) == 0 && pwrite(fd, "AB", 2, 0xFFFFFFFELL) == 2;
    ::close(fd);
    if (!made) GTEST_SKIP() << "no sparse file of 4 GiB in /dev/shm";
    resetVirtualPc({.drives = {{'C', shm.root()}}});
    TextFile t;
    t.open("HUGE.ANS");
    ASSERT_EQ(ioResult(), 0);
    int last = 0;
    EXPECT_EQ(bytesUntilEnd(t, std::uint64_t(size) + 1, last), 0xFFFFFFFFu);
    EXPECT_EQ(last, 'A');
    EXPECT_EQ(t.readChar(), 26);
    t.close();
    EXPECT_EQ(ioResult(), 0);
    resetFileServices({}, {});
}

TEST_F(DosServices, AStopOfTheRunEndsATextFileReadAtItsNextBlock) {
    c.file("PIC.ANS", std::string(3 * TextFile::kBufferBytes, 'a'));
    machine::reset(ClockKind::Virtual);
    TextFile t;
    t.open("PIC.ANS");
    ASSERT_EQ(ioResult(), 0);
    EXPECT_EQ(t.readChar(), 'a');
    machine::requestStop(7);
    // The block in the buffer is still read; the next block read ends the run and closes the file.
    t.consume(static_cast<std::uint32_t>(t.buffered().size() - 1));
    EXPECT_EQ(t.readChar(), 'a');
    try {
        t.readChar();
        ADD_FAILURE() << "the read went on after the stop";
    } catch (const StopRun& stop) {
        EXPECT_EQ(stop.exitCode, 7);
    }
    EXPECT_EQ(t.fd, -1);
    machine::reset(ClockKind::Virtual);
}

TEST_F(DosServices, FilesNotOpenAndOpenFailures) {
    c.file("ART/PIC.ANS", "x");
    TextFile t;
    EXPECT_EQ(t.readChar(), 26);
    EXPECT_EQ(ioResult(), kErrFileNotOpenForInput);
    EXPECT_TRUE(t.atEof());
    EXPECT_EQ(ioResult(), kErrFileNotOpenForInput);
    t.skipLine();
    EXPECT_EQ(ioResult(), kErrFileNotOpenForInput);
    t.close();
    EXPECT_EQ(ioResult(), kErrFileNotOpen);
    BinaryFile b;
    char buffer[4];
    EXPECT_EQ(b.read(buffer, 4), 0u);
    EXPECT_EQ(ioResult(), kErrFileNotOpen);
    b.fileSize();
    EXPECT_EQ(ioResult(), kErrFileNotOpen);
    b.close();
    EXPECT_EQ(ioResult(), kErrFileNotOpen);

    struct Case {
        const char* name;
        std::uint16_t code;
    };
    for (Case k : {Case{"NOPE.ANS", kErrFileNotFound}, Case{"NOPE\\PIC.ANS", kErrPathNotFound},
                   Case{"ART\\PIC.ANS\\", kErrPathNotFound}, Case{"Q:\\PIC.ANS", kErrInvalidDrive},
                   Case{"ART", kErrAccessDenied}, Case{"", kErrFileNotFound}}) {
        EXPECT_EQ(transcript(k.name), "<code " + std::to_string(k.code) + ">") << k.name;
    }
    EXPECT_EQ(transcript("art/pic.ans"), "x");
}

TEST_F(DosServices, BinaryFileSizeSeekAndShortRead) {
    std::string data(70000, '.');
    data.replace(data.size() - 128, 5, "SAUCE");
    c.file("BIG.ANS", data);
    BinaryFile f;
    f.open("BIG.ANS");
    ASSERT_EQ(ioResult(), 0);
    std::uint32_t size = f.fileSize();
    EXPECT_EQ(size, 70000u);
    char record[128];
    f.seek(size - 128);
    EXPECT_EQ(f.read(record, 128), 128u);
    EXPECT_EQ(std::string(record, 5), "SAUCE");
    EXPECT_EQ(ioResult(), 0);
    f.seek(size - 10);
    EXPECT_EQ(f.read(record, 128), 10u);  // fewer than asked: code 100
    EXPECT_EQ(ioResult(), kErrDiskRead);
    f.close();
    EXPECT_EQ(ioResult(), 0);
}

TEST_F(DosServices, FilesOfFourGigabytesOrMoreAreSeenAsTheirFirstFourGigabytes) {
    // A sparse 5 GiB file with a SAUCE record at its real end.
    const off_t real = 5LL << 30;
    int fd = ::open(c.path("HUGE.ANS").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    bool made = ftruncate(fd, real) == 0 && pwrite(fd, "SAUCE", 5, real - 128) == 5;
    ::close(fd);
    if (!made) GTEST_SKIP() << "no sparse files here";
    BinaryFile f;
    f.open("HUGE.ANS");
    ASSERT_EQ(ioResult(), 0);
    std::uint32_t size = f.fileSize();
    EXPECT_EQ(size, 0xFFFFFFFFu);
    char record[256];
    f.seek(size - 128);
    EXPECT_EQ(f.read(record, 128), 128u);
    EXPECT_NE(std::string(record, 5), "SAUCE");  // the probe sees the end of the 4 GiB view
    EXPECT_EQ(ioResult(), 0);
    f.seek(size - 128);
    EXPECT_EQ(f.read(record, 256), 128u);  // nothing is read past the view
    EXPECT_EQ(ioResult(), kErrDiskRead);
    f.close();
}

// Unix line ends (host side): a TextFile whose first 64 KiB hold LF but no CR reads as its CR LF
// conversion, through every path of the block buffer; a CR anywhere in that window, or the
// period settings, leave the bytes as stored.
TEST_F(DosServices, UnixLineEndsReadAsTheirCrLfConversion) {
    auto crlf = [](const std::string& s) {
        std::string out;
        for (char ch : s) {
            if (ch == '\n') out += '\r';
            out += ch;
        }
        return out;
    };
    auto lines = [](std::size_t bytes, std::size_t every) {
        std::string s(bytes, 'a');
        for (std::size_t i = every - 1; i < bytes; i += every) s[i] = '\n';
        return s;
    };
    const std::size_t half = TextFile::kBufferBytes / 2, block = TextFile::kBufferBytes;
    const std::string translated[] = {
        "AB\nCD",
        "\n",
        "\n\n\nX",
        "AB\n\x1a" "CD\n",                     // Ctrl-Z still ends the data
        std::string(half - 1, 'x') + "\nY",    // an LF at the end of one raw half block
        std::string(half, 'x') + "\nY",        // and at the start of the next
        std::string(block - 1, 'x') + "\n",    // at the end of the first block as read
        std::string(block, 'x') + "\nY",
        std::string(3 * block, '\n'),          // each LF doubles: every fill is full
        lines(block, 2),                       // exactly one block of "a\n"
        lines(5 * block + 17, 7),
        lines(65536, 64) + "\r\n",             // the first CR lies just past the 64 KiB window
    };
    compat::Settings on = compat::usualSettings();
    int i = 0;
    for (const std::string& content : translated) {
        SCOPED_TRACE("case " + std::to_string(i));
        const std::string name = "U" + std::to_string(i) + ".ANS", converted = "W" + std::to_string(i++) + ".ANS";
        c.file(name, content);
        compat::configure(compat::Settings{});
        std::string windowed = content.substr(0, 65536);
        c.file(converted, windowed.find('\r') == std::string::npos ? crlf(content) : content);
        const std::string expected = transcript(converted);
        compat::configure(on);
        EXPECT_EQ(transcript(name), expected);
        compat::configure(compat::Settings{});
    }
    // As stored: a CR in the window (even one byte before its end), or no LF at all.
    const std::string stored[] = {"AB\r\nCD\nEF", "AB\rCD\n", lines(65535, 64) + "\r" + "Z\n", "plain"};
    for (const std::string& content : stored) {
        c.file("S.ANS", content);
        compat::configure(compat::Settings{});
        const std::string asStored = transcript("S.ANS");
        compat::configure(on);
        EXPECT_EQ(transcript("S.ANS"), asStored);
        compat::configure(compat::Settings{});
    }
    // The period settings see the LF as an ordinary byte.
    c.file("P.ANS", "AB\nCD");
    EXPECT_EQ(transcript("P.ANS"), "AB\nCD");
}
