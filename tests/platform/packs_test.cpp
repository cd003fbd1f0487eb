// Packs in the file services: archive files listed, entered and read like folders, in every
// format, with the names they would have on disk; damaged, encrypted and oversized entries; the
// switch; the cache; a stop while decoding; the host tools' listing and reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/virtual_pc.h"
#include "platform/dos.h"
#include "platform/dos_packs.h"
#include "platform/machine.h"
#include "support/archives.h"
#include "support/temp_tree.h"

using namespace ansilink;
using ansilink::testsupport::ArchiveItem;
using ansilink::testsupport::ArchiveKind;
using ansilink::testsupport::makeArchive;
using ansilink::testsupport::TempTree;

namespace {

// One search result cut down to what the tests compare. Equality covers the directory flag as well
// as the name, so a pack that shows up as a plain file under the right name still fails a
// comparison with the extracted folder.
struct Listed {
    std::string name;
    bool directory;
    bool operator==(const Listed& o) const { return name == o.name && directory == o.directory; }
};

// Runs one search from findFirst until dosError turns nonzero and returns its results sorted. A
// search that fails at once and one that matches nothing both give an empty vector.
std::vector<Listed> listing(std::string_view mask, std::uint8_t attributes) {
    std::vector<Listed> found;
    SearchRecord record;
    findFirst(mask, attributes, record);
    // The cap ends the loop should a search never report its end; it lies far above the 16,400-odd
    // files of the largest folder built here.
    while (dosError == 0 && found.size() < 200000) {
        found.push_back({std::string(record.name.view()), (record.attribute & kAttrDirectory) != 0});
        findNext(record);
    }
    // Sorting makes the comparisons independent of the order in an archive or on disk. It works on
    // bare names, so "." comes before ".."; with the slash of names() already added, "../" would
    // come before "./".
    std::sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return found;
}

std::vector<std::string> names(const std::vector<Listed>& l) {
    std::vector<std::string> out;
    for (const Listed& x : l) out.push_back(x.name + (x.directory ? "/" : ""));
    return out;
}

// An error comes back as "<code N>" in place of the contents, so one comparison checks either
// outcome. The code is asked for after the open and again after the close, which also catches a
// failure in between.
std::string readBinary(std::string_view name) {
    BinaryFile f;
    f.open(name);
    if (std::uint16_t code = ioResult()) return "<code " + std::to_string(code) + ">";
    // The buffer takes the size the file claims and is then cut to the bytes delivered, so a short
    // read returns just the data that was there.
    std::string data(f.fileSize(), '\0');
    std::uint32_t got = f.read(data.data(), static_cast<std::uint32_t>(data.size()));
    data.resize(got);
    f.close();
    if (std::uint16_t code = ioResult()) return "<code " + std::to_string(code) + ">";
    return data;
}

// Reads character by character through the text file path, which stops at a 0x1A byte. An error
// after the open is discarded, so the result is then whatever was read before it. One static
// object serves the calls, so it is closed before a successful read returns.
std::string readText(std::string_view name) {
    static TextFile f;
    f.open(name);
    if (std::uint16_t code = ioResult()) return "<code " + std::to_string(code) + ">";
    std::string data;
    while (!f.atEof()) data.push_back(static_cast<char>(f.readChar()));
    f.close();
    (void)ioResult();
    return data;
}

// Appends 0x1A and a 128-byte record padded with spaces. Binary reads see all of it, while text
// reads end before the 0x1A.
std::string sauced(const std::string& body, const std::string& title) {
    std::string rec = "SAUCE00" + title;
    rec.resize(128, ' ');
    return body + '\x1a' + rec;
}

// A picture of more than one 32 KiB block, so that reads cross windows and buffers.
std::string bigPicture() {
    std::string s;
    // The running number makes the lines differ, so a block that is lost, repeated or swapped
    // shows up as a mismatch. The loop ends at the first full line that reaches 100,000 bytes,
    // past three blocks of 32,768.
    for (int i = 0; s.size() < 100000; ++i) s += "\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\r\n";
    return s;
}

// Tests address these by position: index 1 is PIC.ANS with its record and index 4 the long picture
// in the subfolder. The two long names agree in their first letters on purpose, so their short
// names need different numbers.
std::vector<ArchiveItem> packItems() {
    return {
        {"sub/", "", true},
        {"PIC.ANS", sauced("\x1b[31mred", "Red title")},
        {"A long picture name.ans", "long"},
        {"A long picture name two.ans", "long two"},
        {"sub/Deep Name.ans", bigPicture()},
        {"readme.txt", "plain"},
    };
}

class Packs : public ::testing::Test {
  protected:
    void SetUp() override { resetVirtualPc({.compat = {.packs = true}, .drives = {{'C', c.root()}}}); }
    void TearDown() override { resetVirtualPc({.freshPackIndexes = true}); }
    TempTree c;
};

// A stored ZIP entry's sizes patched to claim almost 4 GiB (the data stays as it is).
std::string claimHugeSize(std::string zip, const std::string& name) {
    // The offsets count from the start of the header, and the name length is a two-byte
    // little-endian number. Comparing the full name leaves other entries alone, and also a
    // signature that occurs by chance in compressed data.
    auto patch = [&](std::size_t header, std::size_t sizeAt, std::size_t nameLengthAt, std::size_t nameAt) {
        std::uint16_t length = static_cast<std::uint8_t>(zip[header + nameLengthAt]) |
                               static_cast<std::uint16_t>(static_cast<std::uint8_t>(zip[header + nameLengthAt + 1]) << 8);
        if (zip.compare(header + nameAt, length, name) != 0) return;
        // Little-endian, this is 0xFFFFFF00. It stays below 0xFFFFFFFF, which in a ZIP means that
        // the real size is in a Zip64 field.
        const char claim[4] = {'\x00', '\xFF', '\xFF', '\xFF'};
        std::memcpy(&zip[header + sizeAt], claim, 4);  // uncompressed size
    };
    // In a local header the uncompressed size is at byte 22, the name length at 26 and the name at
    // 30. The central directory has the same fields at 24, 28 and 46, so it gets a pass of its
    // own.
    for (std::size_t at = 0; (at = zip.find("PK\x03\x04", at)) != std::string::npos; ++at) patch(at, 22, 26, 30);
    for (std::size_t at = 0; (at = zip.find("PK\x01\x02", at)) != std::string::npos; ++at) patch(at, 24, 28, 46);
    return zip;
}

}  // namespace

// The real file system sets the expectation: the same items are written to a plain folder, and
// each pack has to list exactly as that folder does, short names included.
TEST_F(Packs, EveryFormatIsAFolderWithTheNamesAndBytesItWouldHaveOnDisk) {
    const auto items = packItems();
    // The same files extracted, for the names they get on disk.
    for (const ArchiveItem& item : items)
        if (!item.directory) c.file("PLAIN/" + item.name, item.data);
    const std::vector<Listed> plainTop = listing("C:\\PLAIN\\*.*", kAttrDirectory);
    const std::vector<Listed> plainSub = listing("C:\\PLAIN\\SUB\\*.*", kAttrDirectory);
    ASSERT_EQ(plainTop.size(), 7u);  // ".", "..", SUB and four files

    struct Case {
        ArchiveKind kind;
        const char* hostName;  // the name says nothing: the signature decides
    } cases[] = {
        {ArchiveKind::ZipStored, "stored.zip"}, {ArchiveKind::ZipDeflate, "pack1996.dat"},
        {ArchiveKind::SevenZip, "seven.7z"},    {ArchiveKind::TarGz, "tarball.tgz"},
        {ArchiveKind::TarBz2, "tar.bz2"},        {ArchiveKind::TarXz, "noext"},
        {ArchiveKind::Lha, "old.lzh"},
    };
    for (const Case& k : cases) c.file(std::string("ART/") + k.hostName, makeArchive(k.kind, items));
    // Has the extension and the first two letters of a ZIP but not the full signature, so neither
    // of these may be enough to make it a folder.
    c.file("ART/fake.zip", "PK but not an archive at all");

    const std::vector<Listed> art = listing("C:\\ART\\*.*", kAttrDirectory);
    EXPECT_EQ(names(art), (std::vector<std::string>{"./", "../", "FAKE.ZIP", "NOEXT/", "OLD.LZH/", "PACK1996.DAT/",
                                                    "SEVEN.7Z/", "STORED.ZIP/", "TAR.BZ2/", "TARBALL.TGZ/"}))
        << "the packs are directories, the fake one a file";
    // Without the directory attribute a search leaves packs out, just as it leaves out folders.
    EXPECT_EQ(names(listing("C:\\ART\\*.*", kAttrReadOnly)), std::vector<std::string>{"FAKE.ZIP"})
        << "a pack is not among the files";

    for (const Case& k : cases) {
        // Searching for the host name yields the DOS name to build paths from: "stored.zip" is
        // found as "STORED.ZIP/", and the slash is then removed.
        std::string pack = std::string("C:\\ART\\") + names(listing(std::string("C:\\ART\\") + k.hostName, kAttrDirectory))[0];
        pack.pop_back();  // the "/" of names()
        SCOPED_TRACE(pack);
        std::vector<Listed> top = listing(pack + "\\*.*", kAttrDirectory);
        std::vector<Listed> sub = listing(pack + "\\SUB\\*.*", kAttrDirectory);
        EXPECT_EQ(top, plainTop);
        EXPECT_EQ(sub, plainSub);
        EXPECT_EQ(names(listing(pack + "\\*.ANS", kAttrReadOnly)),
                  (std::vector<std::string>{"ALONGP~1.ANS", "ALONGP~2.ANS", "PIC.ANS"}));
        EXPECT_EQ(readBinary(pack + "\\PIC.ANS"), items[1].data);
        // Number 1 goes to "A long picture name two.ans" although it comes later in the archive.
        // In byte order the space after "name" sorts before the dot of the other file.
        EXPECT_EQ(readBinary(pack + "\\ALONGP~1.ANS"), "long two");
        EXPECT_EQ(readBinary(pack + "\\SUB\\DEEPNA~1.ANS"), items[4].data);
        EXPECT_EQ(readText(pack + "\\sub\\Deep Name.ans"), items[4].data) << "the host name reaches it too";

        // The SAUCE probe's reads: size, a seek to the last 128 bytes, then back to the start.
        BinaryFile f;
        f.open(pack + "\\PIC.ANS");
        ASSERT_EQ(ioResult(), 0);
        std::uint32_t size = f.fileSize();
        ASSERT_EQ(size, items[1].data.size());
        char record[128];
        // PIC.ANS has 8 bytes of picture, the 0x1A and 128 bytes of record, 137 in all. The seek
        // goes to byte 9, the "S" of the record.
        f.seek(size - 128);
        ASSERT_EQ(f.read(record, 128), 128u);
        EXPECT_EQ(std::string(record, 7), "SAUCE00");
        // Going back is the harder direction for a compressed entry, because decoding only runs
        // forward; the first bytes have to be available again.
        f.seek(0);
        char first[5];
        ASSERT_EQ(f.read(first, 5), 5u);
        EXPECT_EQ(std::string(first, 5), "\x1b[31m");
        f.close();
        EXPECT_EQ(ioResult(), 0);
        // Code 2 is the DOS "file not found": the folder exists and only the name is missing. A
        // path that cannot be followed gives 3 instead, as the test with packs switched off
        // expects.
        EXPECT_EQ(readBinary(pack + "\\NOSUCH.ANS"), "<code 2>");
        EXPECT_EQ(readBinary(pack + "\\SUB"), "<code 5>") << "a folder is not a file";
    }
    EXPECT_LE(packs::memoryInUse(), packs::kMemoryBudget);
}

// The same ZIP under the name HIDDEN.DAT is a file in the huge folder and a directory in the small
// one. This fixes the rule that a folder's size decides whether files without an archive's name
// are examined.
TEST_F(Packs, InAVeryLargeFolderOnlyFilesNamedAsArchivesAreLookedAt) {
    const std::string zip = makeArchive(ArchiveKind::ZipStored, {{"A.ANS", "a"}});
    std::string dir = c.dir("HUGE");
    // The files are empty and their names already fit 8.3, so they add to the folder's size and
    // nothing else.
    for (int i = 0; i < 16400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/F%05d.ANS", i);
        int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    c.file("HUGE/REAL.ZIP", zip);
    c.file("HUGE/HIDDEN.DAT", zip);
    c.file("HUGE/FAKE.ZIP", "not an archive");
    c.file("SMALL/HIDDEN.DAT", zip);
    std::vector<std::string> dirs;
    // Only the directories are kept. FAKE.ZIP must not be among them: even in a huge folder an
    // archive's name merely earns a look at the contents.
    for (const Listed& l : listing("C:\\HUGE\\*.*", kAttrDirectory))
        if (l.directory) dirs.push_back(l.name);
    EXPECT_EQ(dirs, (std::vector<std::string>{".", "..", "REAL.ZIP"}));
    EXPECT_EQ(readBinary("C:\\HUGE\\REAL.ZIP\\A.ANS"), "a");
    EXPECT_EQ(readBinary("C:\\HUGE\\HIDDEN.DAT"), zip) << "named as no archive: a file there";
    EXPECT_EQ(names(listing("C:\\SMALL\\*.*", kAttrDirectory)), (std::vector<std::string>{"./", "../", "HIDDEN.DAT/"}));
}

TEST_F(Packs, EnteringLeavingAndNamingPlacesInsideAPack) {
    c.file("ART/Pack 1996.zip", makeArchive(ArchiveKind::ZipDeflate, packItems()));
    changeDirectory("C:\\ART\\PACK19~1.ZIP\\SUB");
    ASSERT_EQ(ioResult(), 0);
    EXPECT_EQ(getCurrentDirectory(0).view(), "C:\\ART\\PACK19~1.ZIP\\SUB");
    // A relative name is looked up in the current directory inside the pack, and the host path
    // comes back with the spelling stored in the archive, not the short names.
    EXPECT_EQ(resolveHostPath("DEEPNA~1.ANS"), c.root() + "/ART/Pack 1996.zip/sub/Deep Name.ans");
    EXPECT_EQ(readBinary("..\\PIC.ANS"), packItems()[1].data);
    changeDirectory("..");
    EXPECT_EQ(getCurrentDirectory(0).view(), "C:\\ART\\PACK19~1.ZIP");
    // From the pack's top folder, ".." leads out to the real folder that holds the archive file.
    changeDirectory("..");
    EXPECT_EQ(getCurrentDirectory(0).view(), "C:\\ART");
    EXPECT_EQ(ioResult(), 0);

    // The current directory is C:\ART at this point, so the result is relative to it and has no
    // drive letter. An empty string means that the host path leads to nothing.
    EXPECT_EQ(dosPathForHost(c.root() + "/ART/Pack 1996.zip/sub/Deep Name.ans"), "PACK19~1.ZIP\\SUB\\DEEPNA~1.ANS");
    EXPECT_EQ(dosPathForHost(c.root() + "/ART/Pack 1996.zip"), "PACK19~1.ZIP");
    EXPECT_EQ(dosPathForHost(c.root() + "/ART/Pack 1996.zip/nothing.ans"), "");
    // A file inside a pack holds nothing, and "." or a plain look-up finds the pack as a folder.
    changeDirectory("C:\\ART\\PACK19~1.ZIP\\PIC.ANS");
    EXPECT_EQ(ioResult(), kErrPathNotFound);
    SearchRecord r;
    findFirst("C:\\ART\\PACK19~1.ZIP", kAttrDirectory, r);
    EXPECT_EQ(dosError, 0);
    // The attribute must be the directory bit alone, with no other bit carried over from the
    // archive file.
    EXPECT_EQ(r.attribute, kAttrDirectory);
}

TEST_F(Packs, APackInsideAPackUpToTheNestingLimit) {
    // Each level holds a picture and the next level's pack.
    std::string inner = makeArchive(ArchiveKind::SevenZip, {{"LEVEL.ANS", "level 6"}});
    // Built from the inside out: level 6 is wrapped into level 5 and so on, until level 1 becomes
    // DEEP.ZIP. ZIP and tar.gz alternate around the 7z core. Level 6 has no NEXT.PAK, so the loop
    // below can follow a limit of up to 5.
    for (int level = 5; level >= 1; --level) {
        ArchiveKind kind = level % 2 ? ArchiveKind::ZipDeflate : ArchiveKind::TarGz;
        inner = makeArchive(kind, {{"LEVEL.ANS", "level " + std::to_string(level)}, {"NEXT.PAK", inner}});
    }
    c.file("DEEP.ZIP", inner);
    std::string path = "C:\\DEEP.ZIP";
    for (int level = 1; level <= packs::kNestingLimit; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(readBinary(path + "\\LEVEL.ANS"), "level " + std::to_string(level));
        std::vector<Listed> here = listing(path + "\\NEXT.PAK", kAttrDirectory);
        ASSERT_EQ(here.size(), 1u);
        // At the limit itself the next pack is still listed, but as a file. With a limit of 3, for
        // example, NEXT.PAK is a folder at levels 1 and 2 and a file at level 3.
        EXPECT_EQ(here[0].directory, level < packs::kNestingLimit) << "past the limit a pack is a plain file";
        path += "\\NEXT.PAK";
    }
    changeDirectory("C:\\DEEP.ZIP\\NEXT.PAK\\NEXT.PAK");
    EXPECT_EQ(ioResult(), 0);
    EXPECT_EQ(getCurrentDirectory(0).view(), "C:\\DEEP.ZIP\\NEXT.PAK\\NEXT.PAK");
}

TEST_F(Packs, DamagedEncryptedAndOversizedEntries) {
    std::vector<ArchiveItem> items;
    for (int i = 0; i < 20; ++i) items.push_back({"PIC" + std::to_string(i) + ".ANS", std::string(3000, static_cast<char>('a' + i))});
    std::string zip = makeArchive(ArchiveKind::ZipDeflate, items);
    // A copy cut in half: what lies before the cut is listed and read.
    c.file("CUT.ZIP", zip.substr(0, zip.size() / 2));
    std::vector<Listed> cut = listing("C:\\CUT.ZIP\\*.ANS", kAttrReadOnly);
    // The cut removes the end of the ZIP, where its index is closed, so entries have to be found
    // from their local headers. The bounds are loose because the place of the cut depends on the
    // compressed sizes.
    EXPECT_GE(cut.size(), 3u);
    EXPECT_LT(cut.size(), 20u);
    EXPECT_EQ(readBinary("C:\\CUT.ZIP\\PIC0.ANS"), items[0].data);
    // A file with the path of a folder gives way to the folder.
    c.file("TWICE.ZIP", makeArchive(ArchiveKind::ZipDeflate, {{"sub/X.ANS", "x"}, {"sub", "a file"}}));
    EXPECT_EQ(names(listing("C:\\TWICE.ZIP\\*.*", kAttrDirectory)), (std::vector<std::string>{"./", "../", "SUB/"}));
    changeDirectory("C:\\TWICE.ZIP\\SUB");
    EXPECT_EQ(ioResult(), 0);
    EXPECT_EQ(getCurrentDirectory(0).view(), "C:\\TWICE.ZIP\\SUB");
    changeDirectory("C:\\");
    // Garbage after a good signature: no entries, no crash.
    c.file("JUNK.ZIP", std::string("PK\x03\x04", 4) + std::string(5000, '\xEE'));
    // Accepts both readings of the junk: a pack with nothing but "." and "..", or no folder at
    // all.
    EXPECT_TRUE(listing("C:\\JUNK.ZIP\\*.*", kAttrDirectory).size() <= 2u);

    // An encrypted entry is listed and fails to open with code 5, and says why.
    c.file("LOCKED.ZIP", makeArchive(ArchiveKind::ZipEncrypted, {{"SECRET.ANS", "hidden"}}));
    // ZIP encryption covers an entry's data and not its name, so listing needs no password and the
    // failure belongs to the open.
    EXPECT_EQ(names(listing("C:\\LOCKED.ZIP\\*.*", kAttrReadOnly)), std::vector<std::string>{"SECRET.ANS"});
    EXPECT_EQ(readBinary("C:\\LOCKED.ZIP\\SECRET.ANS"), "<code 5>");
    EXPECT_NE(lastOpenProblemText().find("SECRET.ANS"), std::string::npos) << lastOpenProblemText();
    EXPECT_NE(lastOpenProblemText().find("encrypted"), std::string::npos) << lastOpenProblemText();

    // An entry that claims almost 4 GiB: the size is believed, reads end where the data does and
    // the probe's seek to the claimed end fails quickly instead of decoding gigabytes.
    c.file("HUGE.ZIP", claimHugeSize(makeArchive(ArchiveKind::ZipDeflate, {{"BIG.ANS", "small really"}}), "BIG.ANS"));
    BinaryFile f;
    f.open("C:\\HUGE.ZIP\\BIG.ANS");
    ASSERT_EQ(ioResult(), 0) << lastOpenProblemText();
    EXPECT_EQ(f.fileSize(), 0xFFFFFF00u);
    // The target is 0xFFFFFE80, far beyond the few real bytes. Seek and read are judged together:
    // no bytes arrive and one disk read error is reported.
    f.seek(f.fileSize() - 128);
    char record[128];
    EXPECT_EQ(f.read(record, 128), 0u);
    EXPECT_EQ(ioResult(), kErrDiskRead);
    f.close();
    (void)ioResult();
    std::string text = readText("C:\\HUGE.ZIP\\BIG.ANS");
    // Two outcomes are accepted for reading the entry as text: the real bytes before the end of
    // the data is noticed, or nothing. Anything made up to fill the claimed size fails.
    EXPECT_TRUE(text == "small really" || text.empty()) << text;

    // A real entry far larger than the seek limit: the probe's seek gives up at the limit.
    c.file("BOMB.ZIP", makeArchive(ArchiveKind::ZipDeflate, {{"ZEROS.BIN", std::string(packs::kSeekDecodeLimit + (8u << 20), '\0')}}));
    f.open("C:\\BOMB.ZIP\\ZEROS.BIN");
    ASSERT_EQ(ioResult(), 0);
    f.seek(f.fileSize() - 128);
    EXPECT_EQ(f.read(record, 128), 0u);
    EXPECT_EQ(ioResult(), kErrDiskRead);
    f.seek(1000);  // back within reach: it reads again
    EXPECT_EQ(f.read(record, 128), 128u);
    EXPECT_EQ(ioResult(), 0);
    f.close();
    EXPECT_LE(packs::memoryInUse(), packs::kMemoryBudget);
}

// Compares the process's open descriptors before and after, so a leak on any path taken here
// shows, the refused open included.
TEST_F(Packs, OpenEntriesAreBoundedAndEveryDescriptorIsReturned) {
    c.file("P.ZIP", makeArchive(ArchiveKind::ZipDeflate, {{"A.ANS", "a"}}));
    auto openDescriptors = [] {
        int n = 0;
        // F_GETFD fails for a number that is not open, so each success counts one descriptor.
        for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
        return n;
    };
    int before = openDescriptors();
    std::vector<BinaryFile> files(packs::kOpenEntryLimit + 1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].open("C:\\P.ZIP\\A.ANS");
        // With a limit of N, files 0 to N-1 open and file N gets code 4, the DOS "too many open
        // files".
        EXPECT_EQ(ioResult(), i < packs::kOpenEntryLimit ? 0 : 4) << i;
    }
    for (BinaryFile& f : files)
        if (f.fd >= 0) f.close();
    (void)ioResult();
    resetFileServices({{'C', c.root()}}, {});
    EXPECT_EQ(openDescriptors(), before + 1) << "the cached pack keeps its own descriptor";
    packs::reset();
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(Packs, SwitchedOffAPackIsTheFileItIs) {
    std::string zip = makeArchive(ArchiveKind::ZipStored, {{"A.ANS", "a"}});
    c.file("P.ZIP", zip);
    setPacksEnabled(false);
    resetFileServices({{'C', c.root()}}, {});
    EXPECT_EQ(names(listing("*.*", kAttrDirectory)), std::vector<std::string>{"P.ZIP"});
    EXPECT_EQ(readBinary("P.ZIP"), zip);
    // Code 3 is "path not found": P.ZIP is now an ordinary file, and a path cannot lead through
    // one.
    EXPECT_EQ(readBinary("P.ZIP\\A.ANS"), "<code 3>");
    EXPECT_EQ(dosPathForHost(c.root() + "/P.ZIP/A.ANS"), "");
}

TEST_F(Packs, TheListingFollowsTheArchiveFile) {
    std::string path = c.file("P.ZIP", makeArchive(ArchiveKind::ZipDeflate, {{"A.ANS", "a"}}));
    // This first listing matters: it gives the cache an older state that could wrongly be served
    // after the replacement.
    EXPECT_EQ(names(listing("P.ZIP\\*.*", kAttrReadOnly)), std::vector<std::string>{"A.ANS"});
    // Replaced by a new archive (a new file, as a copy or a download makes it).
    std::string next = c.file("next.zip", makeArchive(ArchiveKind::ZipDeflate, {{"A.ANS", "a"}, {"B.ANS", "b"}}));
    // The rename puts a different file under the same path, so a cache that went by the path alone
    // would still show only A.ANS.
    ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
    EXPECT_EQ(names(listing("P.ZIP\\*.*", kAttrReadOnly)), (std::vector<std::string>{"A.ANS", "B.ANS"}));
    EXPECT_EQ(readBinary("P.ZIP\\B.ANS"), "b");
}

TEST_F(Packs, AStopEndsTheDecodingOfAnEntry) {
    c.file("P.ZIP", makeArchive(ArchiveKind::ZipDeflate, {{"ZEROS.BIN", std::string(8u << 20, '\0')}}));
    BinaryFile f;
    f.open("P.ZIP\\ZEROS.BIN");
    ASSERT_EQ(ioResult(), 0);
    std::string data(8u << 20, 'x');
    // The stop is requested before the read starts, so the decoding itself has to notice it and
    // leave by throwing StopRun with the requested code.
    machine::requestStop(7);
    try {
        f.read(data.data(), static_cast<std::uint32_t>(data.size()));
        ADD_FAILURE() << "the read went on after the stop";
    } catch (const StopRun& stop) {
        EXPECT_EQ(stop.exitCode, 7);
    }
    f.close();
    // Starts the machine afresh before TearDown, so that the requested stop is not carried along.
    machine::reset(ClockKind::Virtual);
}

// Every file visitPackedFiles hands on, as "path: bytes" or "path: !problem" below `root`.
std::vector<std::string> visited(const std::string& root, const std::string& pack, std::string& error) {
    std::vector<std::string> seen;
    struct Context {
        std::vector<std::string>* seen;
        std::size_t cut;
    } context{&seen, root.size()};
    visitPackedFiles(pack, 1 << 20, [](void* c, const PackedData& d) {
        auto* x = static_cast<Context*>(c);
        x->seen->push_back(d.file.path.substr(x->cut) + (d.file.isPack ? " (pack)" : "") +
                           (d.problem.empty() ? ": " + d.bytes : ": !" + d.problem));
        return true;
    }, &context, error);
    return seen;
}

// A pack cut short (at its directory, or at a member's header, where no reader notices) or one
// whose directory disagrees with its members is named as damaged by the host tools, with what was
// read; the file services still list and read what is there.
TEST_F(Packs, ADamagedPackIsNamedWithWhatCouldBeRead) {
    std::vector<ArchiveItem> items;
    for (int i = 0; i < 6; ++i) items.push_back({"P" + std::to_string(i) + ".ANS", std::string(200, static_cast<char>('a' + i))});
    const std::string zip = makeArchive(ArchiveKind::ZipDeflate, items);
    std::vector<std::size_t> headers;
    for (std::size_t at = 0; (at = zip.find("PK\x03\x04", at)) != std::string::npos; ++at) headers.push_back(at);
    ASSERT_EQ(headers.size(), 6u);
    const std::size_t directory = zip.find("PK\x01\x02");
    std::string miscounted = zip;
    const std::size_t end = zip.rfind("PK\x05\x06");
    miscounted[end + 8] = miscounted[end + 10] = 9;  // the end record names 9 entries
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t files;
        const char* error;  // what the reason holds; empty: no error
    } cases[] = {
        {"whole", zip, 6, ""},
        {"cut where its directory begins", zip.substr(0, directory), 6, "where a ZIP ends"},
        {"cut at the fourth member's header", zip.substr(0, headers[3]), 3, "where a ZIP ends"},
        {"a directory that names more entries", miscounted, 6, "names 9 entries"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = c.file("D.ZIP", k.bytes);
        packs::reset();
        std::vector<PackedFile> files;
        std::string error;
        ASSERT_TRUE(listPackedFiles(path, files, error));
        EXPECT_EQ(files.size(), k.files);
        if (*k.error == 0) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find("damaged"), std::string::npos) << error;
            EXPECT_NE(error.find(k.error), std::string::npos) << error;
        }
        std::string visitError;
        EXPECT_EQ(visited(c.root(), path, visitError).size(), k.files);
        EXPECT_EQ(visitError.find("damaged") != std::string::npos, *k.error != 0) << visitError;
        EXPECT_EQ(listing("C:\\D.ZIP\\*.ANS", kAttrReadOnly).size(), k.files);
        EXPECT_EQ(readBinary("C:\\D.ZIP\\P1.ANS"), items[1].data);
    }
}

// Entries whose names lead outside the pack are named, never read; a tar's hard link is listed and
// reads the file it links to; a tar.gz inside a ZIP is a pack even when its first header lies
// beyond what a few KiB of its gzip stream give.
TEST_F(Packs, EscapingNamesHardLinksAndCompressedPacksInsidePacks) {
    c.file("ESC.ZIP", makeArchive(ArchiveKind::ZipStored, {{"../x.ans", "x"}, {"a/../../b.ans", "b"}, {"ok.ans", "ok"}}));
    std::vector<PackedFile> files;
    std::string error;
    ASSERT_TRUE(listPackedFiles(c.path("ESC.ZIP"), files, error));
    std::vector<std::string> seen;
    for (const PackedFile& f : files) seen.push_back(f.path.substr(c.root().size()) + (f.problem.empty() ? "" : " !"));
    EXPECT_EQ(seen, (std::vector<std::string>{"/ESC.ZIP/ok.ans", "/ESC.ZIP/../x.ans !", "/ESC.ZIP/a/../../b.ans !"}));
    EXPECT_EQ(visited(c.root(), c.path("ESC.ZIP"), error),
              (std::vector<std::string>{"/ESC.ZIP/../x.ans: !its name leads outside the pack: not read",
                                        "/ESC.ZIP/a/../../b.ans: !its name leads outside the pack: not read", "/ESC.ZIP/ok.ans: ok"}));
    EXPECT_EQ(names(listing("C:\\ESC.ZIP\\*.*", kAttrDirectory)), (std::vector<std::string>{"./", "../", "OK.ANS"}));

    c.file("LINKS.TGZ", makeArchive(ArchiveKind::TarGz, {{"orig.ans", "the picture"}, {"sub/link.ans", "", false, "orig.ans"}}));
    ASSERT_TRUE(listPackedFiles(c.path("LINKS.TGZ"), files, error)) << error;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].path, c.path("LINKS.TGZ/sub/link.ans"));
    std::string data;
    EXPECT_TRUE(readPackedFile(c.path("LINKS.TGZ/sub/link.ans"), data, 100, error)) << error;
    EXPECT_EQ(data, "the picture");
    EXPECT_EQ(readBinary("C:\\LINKS.TGZ\\SUB\\LINK.ANS"), "the picture");
    EXPECT_EQ(visited(c.root(), c.path("LINKS.TGZ"), error),
              (std::vector<std::string>{"/LINKS.TGZ/orig.ans: the picture", "/LINKS.TGZ/sub/link.ans: the picture"}));

    // Bytes that do not compress: the first 4 KiB of the gzip stream hold no whole header block.
    std::string noise;
    std::uint32_t x = 1;
    for (int i = 0; i < 40000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
    const std::string tgz = makeArchive(ArchiveKind::TarGz, {{"first.bin", noise}, {"deep.ans", "deep"}});
    c.file("OUTER.ZIP", makeArchive(ArchiveKind::ZipDeflate, {{"inner.tgz", tgz}}));
    EXPECT_EQ(names(listing("C:\\OUTER.ZIP\\*.*", kAttrDirectory)), (std::vector<std::string>{"./", "../", "INNER.TGZ/"}));
    EXPECT_EQ(readBinary("C:\\OUTER.ZIP\\INNER.TGZ\\DEEP.ANS"), "deep");
    ASSERT_TRUE(listPackedFiles(c.path("OUTER.ZIP"), files, error)) << error;
    ASSERT_EQ(files.size(), 3u);
    EXPECT_TRUE(files[0].isPack);
    EXPECT_TRUE(readPackedFile(c.path("OUTER.ZIP/inner.tgz/deep.ans"), data, 100, error)) << error;
    EXPECT_EQ(data, "deep");
}

// A solid pack's entries opened in any order read their own bytes: the small ones the listing
// kept decoded, the large ones through a reader (a later entry goes on from the reader the last
// one left, an earlier one, or the same again, starts afresh, and an entry still open keeps its
// own reader); seeks inside either kind land on the right bytes.
TEST_F(Packs, SolidPackEntriesReadTheirOwnBytesInAnyOrder) {
    std::vector<ArchiveItem> items;
    for (int i = 0; i < 12; ++i) {
        const std::size_t size = i % 3 == 1 ? packs::kDecodedFileLimit + 5000 + i : 40000 + i;  // P1, P4, P7, P10 not kept
        std::string data(size, static_cast<char>('a' + i));
        for (std::size_t k = 0; k < size; k += 997) data[k] = static_cast<char>('0' + k % 10);
        items.push_back({"P" + std::to_string(i) + ".ANS", std::move(data)});
    }
    for (ArchiveKind kind : {ArchiveKind::TarGz, ArchiveKind::SevenZip, ArchiveKind::TarXz}) {
        SCOPED_TRACE(static_cast<int>(kind));
        c.file("S.PAK", makeArchive(kind, items));
        packs::reset();
        for (int i : {0, 3, 4, 9, 2, 2, 11, 5, 5, 6}) EXPECT_EQ(readBinary("C:\\S.PAK\\P" + std::to_string(i) + ".ANS"), items[i].data) << i;
        BinaryFile held;
        held.open("C:\\S.PAK\\P7.ANS");
        char first[3] = {};
        held.read(first, 3);
        EXPECT_EQ(readBinary("C:\\S.PAK\\P8.ANS"), items[8].data);
        EXPECT_EQ(readText("C:\\S.PAK\\P10.ANS"), items[10].data);
        std::string rest(items[7].data.size() - 3, '\0');
        EXPECT_EQ(held.read(rest.data(), static_cast<std::uint32_t>(rest.size())), rest.size());
        EXPECT_EQ(std::string(first, 3) + rest, items[7].data);
        held.close();
        EXPECT_EQ(ioResult(), 0);
        for (int i : {3, 4}) {
            SCOPED_TRACE(i);
            BinaryFile f;
            f.open("C:\\S.PAK\\P" + std::to_string(i) + ".ANS");
            char got[20] = {};
            for (std::uint32_t at : {30000u, 997u, 0u, f.fileSize() - 20}) {
                f.seek(at);
                ASSERT_EQ(f.read(got, 20), 20u) << at;
                EXPECT_EQ(std::string(got, 20), items[i].data.substr(at, 20)) << at;
            }
            f.close();
            EXPECT_EQ(ioResult(), 0);
        }
    }
}

// A solid pack of more small files than its listing keeps decoded: the kept bytes stop at their
// bound, within the memory budget, and the files past it read through a reader, in order and not.
TEST_F(Packs, TheKeptBytesOfASolidPackStopAtTheirBound) {
    std::vector<ArchiveItem> items;
    const std::size_t size = packs::kDecodedFileLimit - 1000;
    const int count = static_cast<int>(packs::kDecodedLimit / size) + 40;
    for (int i = 0; i < count; ++i) items.push_back({"P" + std::to_string(i) + ".ANS", std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i)});
    c.file("MANY.TGZ", makeArchive(ArchiveKind::TarGz, items));
    EXPECT_EQ(listing("C:\\MANY.TGZ\\*.ANS", kAttrReadOnly).size(), static_cast<std::size_t>(count));
    EXPECT_LE(packs::memoryInUse(), packs::kDecodedLimit + (2u << 20));
    EXPECT_GE(packs::memoryInUse(), packs::kDecodedLimit - (2u << 20));
    for (int i : {0, count - 1, count - 30, count - 31, 5, count - 2}) EXPECT_EQ(readBinary("C:\\MANY.TGZ\\P" + std::to_string(i) + ".ANS"), items[i].data) << i;
    EXPECT_LE(packs::memoryInUse(), packs::kMemoryBudget);
}

// A tar.gz damaged in the middle of its stream: the entries before the damage read their bytes,
// the one it falls in fails to read, none reads another's bytes.
TEST_F(Packs, ADamagedSolidStreamReadsWhatLiesBeforeTheDamage) {
    constexpr int kFiles = 60;  // 360 KB: the damage lies beyond the first 64 KiB libarchive decodes at once
    std::vector<ArchiveItem> items;
    std::uint32_t seed = 7;
    for (int i = 0; i < kFiles; ++i) {
        std::string data(6000, '\0');
        for (char& ch : data) ch = static_cast<char>('A' + (seed = seed * 1103515245u + 12345u) % 23u);
        items.push_back({"P" + std::to_string(i) + ".ANS", std::move(data)});
    }
    std::string tgz = makeArchive(ArchiveKind::TarGz, items);
    std::fill(tgz.begin() + static_cast<std::ptrdiff_t>(tgz.size() / 2), tgz.begin() + static_cast<std::ptrdiff_t>(tgz.size() / 2 + 64), '\xFF');
    c.file("D.TGZ", tgz);
    std::vector<Listed> listed = listing("C:\\D.TGZ\\*.ANS", kAttrReadOnly);
    EXPECT_GE(listed.size(), 2u);
    int read = 0, failed = 0;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const std::string got = readBinary("C:\\D.TGZ\\P" + std::to_string(i) + ".ANS");
        if (got == items[i].data) {
            ++read;
            EXPECT_EQ(failed, 0) << "an entry after the damage read";
            continue;
        }
        // The entry the damage falls in opens and fails to read; the listing ends with it.
        EXPECT_EQ(got, "<code " + std::to_string(failed++ == 0 ? kErrDiskRead : kErrFileNotFound) + ">");
    }
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(read + 1));
    EXPECT_GE(read, 2);
    EXPECT_LT(read, kFiles);
}

// The 7z libarchive writes with its data's LZMA coder declaring a dictionary of 4 GiB (the data
// unchanged): its LZMA-packed header unpacked, patched and written back plain, the checks made to
// agree again. Empty when the archive is not laid out as expected.
std::string claimHugeDictionary(std::string z7) {
    auto le = [&](std::size_t at, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(z7[at + i]);
        return v;
    };
    auto put = [](std::string& out, std::size_t at, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::size_t header = 32 + le(12, 8);
    std::size_t at = header;
    auto number = [&]() {  // 7z's NUMBER, as far as this test's sizes need (up to 3 bytes)
        const std::uint8_t first = static_cast<std::uint8_t>(z7[at++]);
        if (first < 0x80) return static_cast<std::uint64_t>(first);
        if (first < 0xC0) return (static_cast<std::uint64_t>(first & 0x3F) << 8) | static_cast<std::uint8_t>(z7[at++]);
        std::uint64_t v = le(at, 2) | (static_cast<std::uint64_t>(first & 0x1F) << 16);
        at += 2;
        return v;
    };
    if (z7[at++] != 0x17 || z7[at++] != 0x06) return {};
    const std::uint64_t packPos = number();
    if (number() != 1 || z7[at++] != 0x09) return {};
    const std::uint64_t packSize = number();
    const std::size_t coder = z7.find(std::string("\x23\x03\x01\x01\x05", 5), at);
    if (coder == std::string::npos || z7[coder + 10] != 0x0C) return {};
    at = coder + 11;
    const std::uint64_t unpacked = number();
    std::string stream = z7.substr(coder + 5, 5);
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<char>((unpacked >> (8 * i)) & 0xFF));
    stream += z7.substr(32 + packPos, packSize);
    archive* a = archive_read_new();
    archive_read_support_filter_lzma(a);
    archive_read_support_format_raw(a);
    archive_entry* e = nullptr;
    std::string plain(unpacked, '\0');
    const bool ok = archive_read_open_memory(a, stream.data(), stream.size()) == ARCHIVE_OK &&
                    archive_read_next_header(a, &e) == ARCHIVE_OK &&
                    archive_read_data(a, plain.data(), plain.size()) == static_cast<la_ssize_t>(plain.size());
    archive_read_free(a);
    const std::size_t data = plain.find(std::string("\x23\x03\x01\x01\x05", 5));
    if (!ok || data == std::string::npos) return {};
    put(plain, data + 6, 0xFFFFFFFFu, 4);
    z7 = z7.substr(0, header) + plain;
    put(z7, 20, plain.size(), 8);
    put(z7, 28, crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())), 4);
    put(z7, 8, crc32(0, reinterpret_cast<const Bytef*>(z7.data() + 12), 20), 4);
    return z7;
}

// A 7z whose dictionary would hold more than the memory bound while its member is decoded is
// listed, and each of its files fails to open with the reason; the same archive with its honest
// dictionary reads.
TEST_F(Packs, ASevenZipWithAHugeDictionaryIsRefusedBeforeDecoding) {
    const std::string big(packs::kMemoryBudget + (1u << 20), 'x');
    const std::string honest = makeArchive(ArchiveKind::SevenZip, {{"small.ans", "small"}, {"BIG.ANS", big}});
    const std::string huge = claimHugeDictionary(honest);
    ASSERT_FALSE(huge.empty()) << "no LZMA coder found in the header";
    c.file("HONEST.7Z", honest);
    c.file("HUGE.7Z", huge);
    EXPECT_EQ(readBinary("C:\\HONEST.7Z\\SMALL.ANS"), "small");
    EXPECT_EQ(names(listing("C:\\HUGE.7Z\\*.*", kAttrReadOnly)), (std::vector<std::string>{"BIG.ANS", "SMALL.ANS"}));
    EXPECT_EQ(readBinary("C:\\HUGE.7Z\\SMALL.ANS"), "<code 100>");
    EXPECT_NE(lastOpenProblemText().find("dictionary of 4 GiB"), std::string::npos) << lastOpenProblemText();
    std::string data, error;
    EXPECT_FALSE(readPackedFile(c.path("HUGE.7Z/small.ans"), data, 100, error));
    EXPECT_NE(error.find("dictionary"), std::string::npos) << error;
    EXPECT_TRUE(visited(c.root(), c.path("HUGE.7Z"), error).empty());
    EXPECT_NE(error.find("dictionary"), std::string::npos) << error;
    EXPECT_TRUE(readPackedFile(c.path("HONEST.7Z/small.ans"), data, 100, error)) << error;
}

// A stop while a text file inside a pack is read closes the file through the pack layer: its
// entry goes with it, and the next open given the same descriptor number reads its own file.
TEST_F(Packs, AStopWhileReadingInsideAPackLeavesNoEntryBehind) {
    c.file("P.ZIP", makeArchive(ArchiveKind::ZipDeflate, {{"BIG.ANS", bigPicture()}}));
    c.file("PLAIN.ANS", "plain bytes");
    TextFile t;
    t.open("P.ZIP\\BIG.ANS");
    ASSERT_EQ(ioResult(), 0);
    const int entryFd = t.fd;
    machine::requestStop(7);
    t.consume(static_cast<std::uint32_t>(t.buffered().size()));
    EXPECT_THROW(t.readChar(), StopRun);
    EXPECT_EQ(t.fd, -1);
    EXPECT_FALSE(packs::isEntry(entryFd));
    machine::reset(ClockKind::Virtual);  // the stop taken; the file services as the stop left them
    BinaryFile next;
    next.open("PLAIN.ANS");
    ASSERT_EQ(ioResult(), 0);
    EXPECT_EQ(next.fd, entryFd);
    std::string data(11, '\0');
    EXPECT_EQ(next.read(data.data(), 11), 11u);
    EXPECT_EQ(data, "plain bytes");
    next.close();
    EXPECT_EQ(ioResult(), 0);
}

// What a run left open (its records keep their descriptor numbers) is closed by the reset, and
// such a record closes nothing a later open is given.
TEST_F(Packs, TheResetClosesWhatARunLeftOpenAndAStaleRecordClosesNothing) {
    c.file("P.ZIP", makeArchive(ArchiveKind::ZipDeflate, {{"A.ANS", "a"}}));
    c.file("PLAIN.ANS", "plain");
    static BinaryFile left, leftPlain;
    left.open("P.ZIP\\A.ANS");
    leftPlain.open("PLAIN.ANS");
    ASSERT_EQ(ioResult(), 0);
    const int number = left.fd;
    resetVirtualPc({.compat = {.packs = true}, .drives = {{'C', c.root()}}});
    EXPECT_EQ(::fcntl(leftPlain.fd, F_GETFD), -1) << "the host file the run left open";
    BinaryFile next;
    next.open("PLAIN.ANS");
    ASSERT_EQ(ioResult(), 0);
    EXPECT_EQ(next.fd, number) << "the number the entry had";
    left.close();
    leftPlain.close();
    (void)ioResult();
    std::string data(5, '\0');
    EXPECT_EQ(next.read(data.data(), 5), 5u);
    EXPECT_EQ(data, "plain");
    next.close();
    EXPECT_EQ(ioResult(), 0);
}

TEST_F(Packs, HostToolsListRecursivelyAndReadThroughPacks) {
    // The name is stored with a backslash, yet the paths expected below have "IN/DEEP.ANS":
    // separators inside an archive are brought to the host's form.
    std::string inner = makeArchive(ArchiveKind::Lha, {{"IN\\DEEP.ANS", "deep"}});
    std::string zip = makeArchive(ArchiveKind::ZipDeflate,
                                  {{"top.ans", "top"}, {"sub/inner.lzh", inner}, {"sub/locked.ans", "x"}});
    c.file("art/p.zip", zip);
    std::vector<PackedFile> files;
    std::string error;
    ASSERT_TRUE(listPackedFiles(c.path("art/p.zip"), files, error)) << error;
    std::vector<std::string> paths;
    // The temporary tree's own path is cut off. The order is part of the check: a nested pack
    // comes first, then its contents, then the rest of the outer pack.
    for (const PackedFile& f : files) paths.push_back(f.path.substr(c.root().size()) + (f.isPack ? " (pack)" : ""));
    EXPECT_EQ(paths, (std::vector<std::string>{"/art/p.zip/top.ans", "/art/p.zip/sub/inner.lzh (pack)",
                                               "/art/p.zip/sub/inner.lzh/IN/DEEP.ANS", "/art/p.zip/sub/locked.ans"}));
    std::string data;
    EXPECT_TRUE(readPackedFile(c.path("art/p.zip/sub/inner.lzh/IN/DEEP.ANS"), data, 1000, error)) << error;
    EXPECT_EQ(data, "deep");
    EXPECT_TRUE(readPackedFile(c.path("art/p.zip/top.ans"), data, 1000, error)) << error;
    EXPECT_EQ(data, "top");
    // "top" has 3 bytes and the limit is 2: the read fails as a whole and does not hand back a
    // shortened file.
    EXPECT_FALSE(readPackedFile(c.path("art/p.zip/top.ans"), data, 2, error));
    EXPECT_FALSE(readPackedFile(c.path("art/p.zip/none.ans"), data, 1000, error));
    EXPECT_FALSE(listPackedFiles(c.path("art/p.zip/top.ans"), files, error));
    EXPECT_TRUE(isPackFile(c.path("art/p.zip")));

    // The whole pack in one pass, with the bytes.
    std::vector<std::string> visited;
    // The callback receives its target as an untyped context pointer, so the lambda captures
    // nothing and casts the pointer back.
    auto visit = [](void* context, const PackedData& d) {
        auto* out = static_cast<std::vector<std::string>*>(context);
        out->push_back(d.file.path.substr(d.file.path.find("/art/")) + "=" + (d.file.isPack ? "(pack)" : d.bytes) + d.problem);
        return true;
    };
    // With a limit of 3, "top" just fits, while "deep" with its 4 bytes is reported with a problem
    // and no data. The walk still goes on to the entries after it.
    ASSERT_TRUE(visitPackedFiles(c.path("art/p.zip"), 3, visit, &visited, error)) << error;
    EXPECT_EQ(visited, (std::vector<std::string>{"/art/p.zip/top.ans=top", "/art/p.zip/sub/inner.lzh=(pack)",
                                                 "/art/p.zip/sub/inner.lzh/IN/DEEP.ANS=larger than the limit",
                                                 "/art/p.zip/sub/locked.ans=x"}));
    EXPECT_FALSE(isPackFile(c.path("art")));
}

TEST(PackSignatures, SettleWhatTheyCan) {
    auto sig = [](std::string head) {
        // Filling up with zeros to 600 bytes gives the short samples a full buffer, longer than
        // the 512-byte tar header. What decides is then the signature and not a lack of data.
        head.resize(std::max<std::size_t>(head.size(), 600), '\0');
        return packs::signatureOf(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
    };
    using S = packs::Signature;
    EXPECT_EQ(sig("PK\x03\x04"), S::Archive);
    EXPECT_EQ(sig("7z\xBC\xAF\x27\x1C"), S::Archive);
    EXPECT_EQ(sig("Rar!\x1A\x07\x01"), S::Archive);
    // The explicit length keeps the zero byte in the string. The 7 bytes and 13 fillers put the
    // value 1 at offset 20, where an LHA header holds its level.
    EXPECT_EQ(sig(std::string("\x20\x00-lh5-", 7) + std::string(13, 'x') + std::string(1, '\x01')), S::Archive);
    // gzip and bzip2 only show that something is compressed. Whether it holds a tar or a single
    // file cannot be told from the first bytes, hence Maybe.
    EXPECT_EQ(sig("\x1F\x8B\x08"), S::Maybe);
    EXPECT_EQ(sig("BZh9"), S::Maybe);
    // The ZIP signature counts only at the very start; a picture that contains it further on stays
    // a picture.
    EXPECT_EQ(sig("\x1B[0;1;32mPK\x03\x04"), S::None);
    EXPECT_EQ(sig(""), S::None);
    EXPECT_EQ(sig(makeArchive(ArchiveKind::TarGz, {{"A", "a"}}).substr(0, 3)), S::Maybe);
    // An uncompressed tar is known by its header checksum.
    std::string tar;
    {
        archive* a = archive_write_new();
        archive_write_set_format_ustar(a);
        std::vector<char> buffer(1 << 16);
        size_t used = 0;
        archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, "A.ANS");
        archive_entry_set_filetype(e, AE_IFREG);
        // The size has to be set before the header is written, because a tar header records it
        // ahead of the data.
        archive_entry_set_size(e, 1);
        archive_write_header(a, e);
        archive_write_data(a, "a", 1);
        archive_entry_free(e);
        archive_write_close(a);
        archive_write_free(a);
        // Copied after the close, when the closing blocks are written and "used" holds the final
        // length.
        tar.assign(buffer.data(), used);
    }
    EXPECT_EQ(sig(tar.substr(0, 512)), S::Maybe);
    // Byte 150 lies in the checksum field, bytes 148 to 155 of the header. Flipping one bit there
    // makes the stored sum disagree with the contents, and nothing else identifies this as a tar
    // to the check.
    tar[150] ^= 1;
    EXPECT_EQ(sig(tar.substr(0, 512)), S::None);
}

// Archives of every kind, packs or not, by their first bytes or their names: what the batch never
// takes for a picture. Text that only begins like one is not an archive.
TEST(PackSignatures, ArchivesOfEveryKindByBytesOrName) {
    const struct {
        std::string head;
        const char* name;
        bool archive;
    } cases[] = {
        {"PK\x03\x04", "a.bin", true},
        {std::string("\x60\xEA\x29\x00", 4), "a.bin", true},  // ARJ, which no pack reader reads
        {"\x1F\x8B\x08", "a.bin", true},
        {"plain text", "PACK.ZIP", true},
        {"plain text", "art.Tar", true},
        {"plain text", "x.zoo", true},
        {"plain text", ".zip", false},  // the extension alone is no name
        {"BZhello, a picture", "HELLO.ANS", false},
        {"\x1B[0mPK\x03\x04", "PIC.ANS", false},
    };
    for (const auto& c : cases) {
        std::string head = c.head;
        head.resize(std::max<std::size_t>(head.size(), 600), ' ');
        EXPECT_EQ(packs::isArchive(reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), c.name), c.archive)
            << c.name << " " << c.head.substr(0, 8);
    }
}

// A drive's root may be a pack, a folder inside one, or a pack inside a pack: the drive then
// behaves as any other, its root the pack's folder; with packs off such a root is not there.
TEST_F(Packs, ADrivesRootCanBeAPackAFolderInsideOneOrAPackInsidePacks) {
    c.file("ART/Pack 1996.zip", makeArchive(ArchiveKind::ZipDeflate, packItems()));
    c.file("ART/outer.zip", makeArchive(ArchiveKind::ZipStored, {{"IN/inner.7z", makeArchive(ArchiveKind::SevenZip, packItems())}}));
    struct Case {
        std::string root;         // below the tree
        std::string below;        // the host path inside the root of the picture read
        std::string dosPicture;   // its DOS path
        std::string folder;       // a folder on the drive: its DOS path
    } cases[] = {
        {"ART/Pack 1996.zip", "PIC.ANS", "E:\\PIC.ANS", "E:\\SUB"},
        {"ART/Pack 1996.zip/sub", "Deep Name.ans", "E:\\DEEPNA~1.ANS", ""},
        {"ART/outer.zip/IN/inner.7z", "sub/Deep Name.ans", "E:\\SUB\\DEEPNA~1.ANS", "E:\\SUB"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.root);
        EXPECT_TRUE(isPackDriveRoot(c.path(k.root)));
        resetFileServices({{'C', c.root()}, {'E', c.path(k.root)}}, {});
        // Drive numbers count from A as 1, so 5 is E.
        EXPECT_GT(diskSize(5), 0);
        const std::string host = c.path(k.root) + "/" + k.below;
        // Unlike the relative results on C, this one carries the drive letter, because the current
        // directory is on another drive.
        EXPECT_EQ(dosPathForHost(host), k.dosPicture);
        EXPECT_EQ(resolveHostPath(k.dosPicture), host);
        const std::string want = k.below == "PIC.ANS" ? packItems()[1].data : bigPicture();
        EXPECT_EQ(readBinary(k.dosPicture), want);
        // For PIC.ANS the text ends before the 0x1A. The long picture has none, so find() returns
        // npos and substr() keeps all of it.
        EXPECT_EQ(readText(k.dosPicture), want.substr(0, want.find('\x1a')));
        // The root lists no "." or "..", and ".." stops there.
        for (const Listed& l : listing("E:\\*.*", kAttrDirectory)) EXPECT_NE(l.name.front(), '.') << l.name;
        changeDirectory("E:");
        EXPECT_EQ(ioResult(), 0);
        if (!k.folder.empty()) {
            changeDirectory(k.folder);
            EXPECT_EQ(ioResult(), 0);
            EXPECT_EQ(getCurrentDirectory(0).view(), k.folder);
            EXPECT_EQ(names(listing("*.*", kAttrDirectory)), (std::vector<std::string>{"./", "../", "DEEPNA~1.ANS"}));
        }
        // Three steps up from at most one folder deep: the extra ones stay at the root without an
        // error and do not lead out to the folder around the pack.
        changeDirectory("..\\..\\..");
        EXPECT_EQ(ioResult(), 0);
        EXPECT_EQ(getCurrentDirectory(0).view(), "E:\\");
        // The whole pack has three .ANS files in its top folder, its subfolder just one.
        EXPECT_EQ(names(listing("*.ANS", 0)).size(), k.folder.empty() ? 1u : 3u);
    }
    // Not roots: a folder on disk (a plain drive), a plain file, a picture inside a pack, nothing.
    for (const char* no : {"ART", "ART/Pack 1996.zip/readme.txt", "ART/outer.zip/IN/none", "ART/missing.zip"})
        EXPECT_FALSE(isPackDriveRoot(c.path(no))) << no;
    c.file("ART/plain.txt", "plain");
    EXPECT_FALSE(isPackDriveRoot(c.path("ART/plain.txt")));

    // A pack removed during the run leaves a drive without a medium, as a removed folder does.
    c.file("ART/gone.zip", makeArchive(ArchiveKind::ZipStored, {{"PIC.ANS", "x"}}));
    resetFileServices({{'C', c.root()}, {'E', c.path("ART/gone.zip")}}, {});
    // Reading once first means the pack has been in use, so the check after the removal also shows
    // that a cached copy does not keep the drive alive.
    EXPECT_EQ(readBinary("E:\\PIC.ANS"), "x");
    ASSERT_EQ(::unlink(c.path("ART/gone.zip").c_str()), 0);
    // Code 152 is "drive not ready": the drive's medium is missing, which differs from a missing
    // file (2) or path (3).
    EXPECT_EQ(readBinary("E:\\PIC.ANS"), "<code 152>");
    EXPECT_EQ(diskSize(5), -1);

    // With packs off the pack is a file, and a drive on it has no medium.
    setPacksEnabled(false);
    resetFileServices({{'C', c.root()}, {'E', c.path("ART/Pack 1996.zip")}}, {});
    EXPECT_EQ(diskSize(5), -1);
    changeDirectory("E:");
    EXPECT_EQ(ioResult(), kErrDriveNotReady);
    EXPECT_EQ(readBinary("E:\\PIC.ANS"), "<code 152>");
}
