// The catalogue: order of directories, files and drives; the shared limit; the mask; the return
// to the start directory after a failed change.
#include <gtest/gtest.h>

#include "browser_support.h"

using namespace ansilink;
using namespace browsertest;

namespace {

using Names = std::vector<std::string>;

TEST(Catalog, DirectoriesThenFilesThenDrivesInByteOrder) {
    TempTree tree;
    for (const char* d : {"SUB/ART", "SUB/-OLD", "SUB/ZED"}) tree.dir(d);
    for (const char* f : {"SUB/AB.ANS", "SUB/A", "SUB/A.ANS", "SUB/_X.ANS", "SUB/1.ANS", "SUB/Z.ANS"}) tree.file(f);
    startAt(tree, "C:\\SUB", 'C');
    buildCatalog();
    // ".." sorts after "-" (0x2D) and before letters; "A" < "A.ANS" < "AB.ANS"; "_" (0x5F) is
    // above every upper-case letter, so folding to lower case would put it first.
    EXPECT_EQ(names(), (Names{"-OLD", "..", "ART", "ZED", "1.ANS", "A", "A.ANS", "AB.ANS", "Z.ANS", "_X.ANS", "A:",
                              "B:", "C:"}));
    const EntryKind kinds[] = {Directory, Directory, Directory, Directory, PlainFile, PlainFile, PlainFile,
                               PlainFile, PlainFile, PlainFile, Drive, Drive, Drive};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(catalog.entries[i].kind, kinds[i]) << i;
    for (int i = 4; i < 10; ++i) EXPECT_EQ(catalog.entries[i].probed, 0) << i;
    for (int i = 13; i < 256; ++i) ASSERT_EQ(catalog.entries[i].kind, EmptySlot) << i;
}

TEST(Catalog, LowerCaseHostNamesSortAsTheServicesReportThem) {
    // Whatever form the services give a lower-case host name, the catalogue keeps it and orders
    // it byte-wise: a name starting with a lower-case letter would follow every upper-case one.
    TempTree tree;
    tree.file("zz.ans");
    tree.file("B.ANS");
    startAt(tree);
    SearchRecord rec;
    findFirst("ZZ.ANS", kAttrReadOnly, rec);
    ASSERT_EQ(dosError, 0);
    std::string reported(rec.name.view());
    buildCatalog();
    Names expected = compareBytes(reported, "B.ANS") < 0 ? Names{reported, "B.ANS"} : Names{"B.ANS", reported};
    expected.insert(expected.end(), {"A:", "B:", "C:"});
    EXPECT_EQ(names(), expected);
}

TEST(Catalog, RootHasNoDotDotAndEmptySubdirectoryHasOnlyIt) {
    TempTree tree;
    tree.dir("EMPTY");
    tree.file("PIC.ANS");
    startAt(tree);
    buildCatalog();
    EXPECT_EQ(names(), (Names{"EMPTY", "PIC.ANS", "A:", "B:", "C:"}));
    changeDirectory("EMPTY");
    buildCatalog();
    EXPECT_EQ(names(), (Names{"..", "A:", "B:", "C:"}));
}

TEST(Catalog, MaskLimitsFilesButNotDirectories) {
    TempTree tree;
    tree.dir("ART");
    tree.dir("OLD.ANS");  // a directory that matches the mask is listed once, as a directory
    tree.file("A.ANS");
    tree.file("B.TXT");
    tree.file("C.ANS");
    startAt(tree);
    fileMask = "*.ANS";
    buildCatalog();
    EXPECT_EQ(names(), (Names{"ART", "OLD.ANS", "A.ANS", "C.ANS", "A:", "B:", "C:"}));
    fileMask = "*.XYZ";
    buildCatalog();
    EXPECT_EQ(names(), (Names{"ART", "OLD.ANS", "A:", "B:", "C:"}));
}

TEST(Catalog, DirectoriesFillTheSharedLimitFirst) {
    TempTree tree;
    for (int i = 0; i < 230; ++i) tree.dir("D" + std::to_string(1000 + i));
    for (int i = 0; i < 10; ++i) tree.file("F" + std::to_string(i) + ".ANS");
    startAt(tree);
    buildCatalog();
    ASSERT_EQ(catalog.entryCount, 225 + 3);
    for (int i = 0; i < 225; ++i) ASSERT_EQ(catalog.entries[i].kind, Directory) << i;
    for (int i = 1; i < 225; ++i) ASSERT_LT(compareBytes(catalog.entries[i - 1].name.view(), catalog.entries[i].name.view()), 0);
    EXPECT_EQ(catalog.entries[225].name, "A:");
    EXPECT_EQ(catalog.entries[227].name, "C:");
    EXPECT_EQ(catalog.entries[228].kind, EmptySlot);
}

TEST(Catalog, FilesTakeWhatTheDirectoriesLeave) {
    TempTree tree;
    for (int i = 0; i < 200; ++i) tree.dir("D" + std::to_string(1000 + i));
    for (int i = 0; i < 40; ++i) tree.file("F" + std::to_string(10 + i) + ".ANS");
    startAt(tree, "C:\\", 'Z');
    buildCatalog();
    ASSERT_EQ(catalog.entryCount, 225 + 26);
    int files = 0;
    for (int i = 0; i < catalog.entryCount; ++i) files += catalog.entries[i].kind == PlainFile;
    EXPECT_EQ(files, 25);
    EXPECT_EQ(catalog.entries[250].name, "Z:");
}

TEST(Catalog, DriveEntriesFollowLastDriveLetter) {
    struct Case {
        char last;
        Names drives;
    };
    Names all;
    for (char c = 'A'; c <= 'Z'; ++c) all.push_back(std::string(1, c) + ":");
    const Case cases[] = {{'B', {"A:", "B:"}}, {'Z', all}, {'@', {}}, {'\0', {}}};
    TempTree tree;
    tree.file("ONE.ANS");
    for (const Case& c : cases) {
        startAt(tree, "C:\\", c.last);
        buildCatalog();
        Names expected{"ONE.ANS"};
        expected.insert(expected.end(), c.drives.begin(), c.drives.end());
        EXPECT_EQ(names(), expected) << "lastDriveLetter " << int(c.last);
    }
}

TEST(Catalog, PendingFailedChangeReturnsToStartDirectoryAndListsWithTheMask) {
    TempTree tree;
    tree.dir("ART");
    tree.dir("ART.ANS");
    tree.dir("SUB/INNER");
    tree.file("TOP.ANS");
    tree.file("TOP.TXT");
    startAt(tree, "C:\\SUB");
    fileMask = "*.ANS";
    changeDirectory("C:\\NOWHERE");  // fails; nobody reads the code before the build
    buildCatalog();
    // Back at C:\ (the start), with the directory pass searching the mask: only ART.ANS.
    EXPECT_EQ(std::string(getCurrentDirectory(0).view()), "C:\\");
    EXPECT_EQ(names(), (Names{"ART.ANS", "TOP.ANS", "A:", "B:", "C:"}));
    EXPECT_EQ(ioResult(), 0);  // the build read the code
}

TEST(Catalog, ShiftEntriesDownMovesWholeRecordsFromTheTop) {
    catalog = Catalog{};
    for (int i = 0; i < 256; ++i) {
        catalog.entries[i].name = std::to_string(i);
        catalog.entries[i].kind = PlainFile;
        catalog.entries[i].sauceRecord[0] = static_cast<std::uint8_t>(i);
    }
    shiftEntriesDown(10);
    EXPECT_EQ(catalog.entries[9].name, "9");
    EXPECT_EQ(catalog.entries[10].name, "10");  // keeps its content until overwritten
    EXPECT_EQ(catalog.entries[11].name, "10");
    EXPECT_EQ(catalog.entries[11].sauceRecord[0], 10);
    EXPECT_EQ(catalog.entries[255].name, "254");  // the old slot 255 is lost
}

}  // namespace
