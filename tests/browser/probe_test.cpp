// The SAUCE probe: which files are recognised, what is copied, and that it stays lazy and closes
// what it opens.
#include <gtest/gtest.h>

#include <cstring>

#include "browser_support.h"

using namespace ansilink;
using namespace browsertest;

namespace {

CatalogEntry* findEntry(const std::string& name) {
    for (int i = 0; i < catalog.entryCount; ++i)
        if (catalog.entries[i].name == name) return &catalog.entries[i];
    return nullptr;
}

int openDescriptors() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}

TEST(Probe, RecognisesOnlyARecordThatEndsTheFile) {
    struct Case {
        const char* name;
        std::string content;
        bool sauce;
    };
    const std::string rec = sauceRecord("Title", "Author");
    const Case cases[] = {
        {"END.ANS", "art\x1a" + rec, true},
        {"TRAIL.ANS", "art\x1a" + rec + "\n", false},        // one byte after the record
        {"LOWER.ANS", "art\x1a" + sauceRecord("T", "A", "sauce"), false},
        {"B129.ANS", "x" + rec, true},                        // bytes 2 to 129 are the record
        {"B128.ANS", rec, false},                             // a file of 128 bytes is not read
        {"SHORT.ANS", "tiny", false},
        {"EMPTY.ANS", "", false},
        {"BIG32.ANS", std::string(33 * 1024, 'a') + rec, true},
        {"BIG64.ANS", std::string(70 * 1024, 'b') + rec, true},
        {"BIG1M.ANS", std::string(1100 * 1024, 'c') + rec, true},
    };
    TempTree tree;
    for (const Case& c : cases) tree.file(c.name, c.content);
    startAt(tree);
    buildCatalog();
    const int before = openDescriptors();
    for (const Case& c : cases) {
        CatalogEntry* e = findEntry(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        probeSauce(*e);
        EXPECT_EQ(e->probed, 1) << c.name;
        EXPECT_EQ(e->kind, c.sauce ? SauceFile : PlainFile) << c.name;
        if (c.sauce) {
            EXPECT_EQ(0, std::memcmp(e->sauceRecord, rec.data(), 128)) << c.name;
        }
        // Every probe closes its file and leaves no code pending for the next reader.
        EXPECT_EQ(openDescriptors(), before) << c.name;
        EXPECT_EQ(ioResult(), 0) << c.name;
    }
    // The id test is on the first five bytes only: the tail of a non-SAUCE file is still copied.
    EXPECT_EQ(0, std::memcmp(findEntry("TRAIL.ANS")->sauceRecord, rec.data() + 1, 127));
}

TEST(Probe, UnreadableFileStaysPlainAndIsNotTriedAgain) {
    TempTree tree;
    fs::path gone = tree.file("GONE.ANS", "art\x1a" + sauceRecord("Lost", "Nobody"));
    startAt(tree);
    buildCatalog();
    fs::remove(gone);  // vanishes between the listing and the probe
    CatalogEntry* e = findEntry("GONE.ANS");
    ASSERT_NE(e, nullptr);
    probeSauce(*e);
    EXPECT_EQ(e->kind, PlainFile);
    EXPECT_EQ(e->probed, 1);
    EXPECT_EQ(ioResult(), 0);  // the failed open's code was read by the probe
    tree.file("GONE.ANS", "art\x1a" + sauceRecord("Back", "Again"));
    probeSauce(*e);  // probed once per build, whatever it found
    EXPECT_EQ(e->kind, PlainFile);
    buildCatalog();  // a rebuild probes afresh
    e = findEntry("GONE.ANS");
    probeSauce(*e);
    EXPECT_EQ(e->kind, SauceFile);
}

TEST(Probe, ActsOnlyOnUnprobedPlainFiles) {
    TempTree tree;
    tree.dir("DIR.ANS");
    startAt(tree);
    buildCatalog();
    CatalogEntry* dir = findEntry("DIR.ANS");
    ASSERT_NE(dir, nullptr);
    dir->probed = 0;
    probeSauce(*dir);
    EXPECT_EQ(dir->kind, Directory);
    EXPECT_EQ(dir->probed, 0);
}

// Only the rows drawn are probed, each file once per build, at most seven per pass.
TEST(Probe, BrowserOpensOnlyTheFilesItDraws) {
    TempTree tree;
    for (int i = 0; i < 20; ++i) {
        std::string n = "P" + std::to_string(10 + i) + ".ANS";
        tree.file(n, sauceFile("art", "Picture " + std::to_string(i), "Artist"));
    }
    startAt(tree, "C:\\", '@');
    buildCatalog();
    OpenCounter opens(tree.root());
    ASSERT_TRUE(opens.ok());

    EXPECT_EQ(browse({kEsc}), 0);
    EXPECT_EQ(opens.take(), (std::vector<std::string>{"P10.ANS", "P11.ANS", "P12.ANS", "P13.ANS", "P14.ANS",
                                                      "P15.ANS", "P16.ANS"}));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(catalog.entries[i].probed, i < 7 ? 1 : 0) << i;

    // Down the list and back: each newly drawn file once, nothing again on the way back.
    EXPECT_EQ(browse({kPgDn, kPgDn, kPgUp, kPgUp, kEsc}), 0);
    std::vector<std::string> second = opens.take();
    EXPECT_EQ(second.size(), 13u);
    EXPECT_EQ(std::set<std::string>(second.begin(), second.end()).size(), 13u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(catalog.entries[i].kind, SauceFile) << i;
}

}  // namespace
