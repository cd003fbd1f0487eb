// The formats through the exports and --info, run as a user runs them: a small XBin and
// BinaryText made here (as files and inside a ZIP), a damaged one, --strict; the six-format set of
// the corpus (skipped without it) exported and batch-converted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/archives.h"
#include "support/files.h"
#include "support/shell.h"
#include "support/temp_tree.h"

namespace ansilink {
namespace {

using testsupport::quote;
using testsupport::readFile;

const std::string kBinary = ANSILINK_BINARY;
const std::filesystem::path kCorpus = std::filesystem::path(ANSILINK_SOURCE_DIR) / ".." / "shared" / "corpus" / "formats";

// 2 x 2 cells, run-length compressed: one run of each cell twice, over the row end.
const std::string kXBin = std::string("XBIN\x1A\x02\x00\x02\x00\x10\x04", 11) + "\xC1" "A\x1E" "\x01" "B\x70" "C\x4F";
const std::string kXBinCells = "A\x1E" "A\x1E" "B\x70" "C\x4F";

testsupport::CommandResult run(const testsupport::TempTree& tree, const std::string& arguments) {
    return testsupport::runCapturing(quote(kBinary) + " " + arguments, tree);
}

TEST(FormatExports, AnXBinExportsItsCellsAsAFileAndInsideAPack) {
    testsupport::TempTree tree;
    const std::string file = tree.file("pic.xb", kXBin);
    tree.file("pack.zip", testsupport::makeArchive(testsupport::ArchiveKind::ZipDeflate, {{"ART/PIC.XB", kXBin}}));
    for (const std::string& source : {file, tree.path("pack.zip/ART/PIC.XB")}) {
        auto r = run(tree, "--export=bin " + quote(source) + " -o " + quote(tree.path("out.bin")));
        ASSERT_EQ(r.status, 0) << source << ": " << r.err;
        EXPECT_EQ(readFile(tree.path("out.bin")), kXBinCells) << source;
    }
    // Read as stored, the same bytes are text: the header's letters are drawn.
    auto strict = run(tree, "--strict --export=bin " + quote(file) + " -o " + quote(tree.path("strict.bin")));
    ASSERT_EQ(strict.status, 0) << strict.err;
    EXPECT_EQ(readFile(tree.path("strict.bin")).substr(0, 8), std::string("X\x07" "B\x07" "I\x07" "N\x07", 8));

    auto info = run(tree, "--info " + quote(file));
    EXPECT_EQ(info.out.substr(0, info.out.find('\n')), "format: XBin, 2 x 2");
}

TEST(FormatExports, ADamagedFileFailsWithOneLineThatSaysWhere) {
    testsupport::TempTree tree;
    const std::string file = tree.file("cut.xb", kXBin.substr(0, kXBin.size() - 2));
    auto r = run(tree, "--export=bin " + quote(file) + " -o " + quote(tree.path("out.bin")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("XBin: the data ends after 3 of 4 cells"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(tree.path("out.bin")));
}

TEST(FormatExports, BinaryTextTakesItsWidthFromColumnsWithoutSauce) {
    testsupport::TempTree tree;
    const std::string cells = "a\x01" "b\x02" "c\x03" "d\x04";
    const std::string file = tree.file("four.BIN", cells);
    auto two = run(tree, "--columns=2 --export=bin " + quote(file) + " -o " + quote(tree.path("two.bin")));
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(readFile(tree.path("two.bin")), cells);
    auto wide = run(tree, "--export=bin " + quote(file) + " -o " + quote(tree.path("wide.bin")));
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(readFile(tree.path("wide.bin")), cells + std::string(320 - 8, '\0'));  // one row of 160
    EXPECT_EQ(run(tree, "--columns=0 --export=bin " + quote(file)).status, 2);
}

class FormatsCorpusExports : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kCorpus / "bs-alove.ans")) GTEST_SKIP() << "no corpus at " << kCorpus;
    }
};

// Cells equal but for the foreground of a blank glyph (space, 0 or 255), which shows nothing.
bool sameCells(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    auto blank = [](unsigned char c) { return c == 0 || c == ' ' || c == 0xFF; };
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
        const unsigned char ca = a[i], cb = b[i], aa = a[i + 1], ab = b[i + 1];
        if (blank(ca) && blank(cb) ? (aa & 0xF0) != (ab & 0xF0) : ca != cb || aa != ab) return false;
    }
    return true;
}

TEST_F(FormatsCorpusExports, TheSetExportsTheAnsiCellsAndConvertsInABatch) {
    testsupport::TempTree tree;
    auto exported = [&](const std::string& name, const std::string& extra) {
        const std::string out = tree.path(name + ".bin");
        auto r = run(tree, extra + "--export=bin " + quote((kCorpus / name).string()) + " -o " + quote(out));
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        return readFile(out);
    };
    const std::string ansi = exported("bs-alove.ans", "");
    ASSERT_EQ(ansi.size(), 59u * 160);
    for (const char* name : {"bs-alove.xb", "bs-alove.adf", "bs-alove.pcb"})
        EXPECT_TRUE(sameCells(exported(name, ""), ansi)) << name;
    EXPECT_TRUE(sameCells(exported("bs-alove.bin", "--columns=80 "), ansi));

    // A pack of the six browsed by the batch: each one converted.
    std::vector<testsupport::ArchiveItem> items;
    for (const char* ext : {"ans", "bin", "xb", "adf", "pcb", "tnd"})
        items.push_back({std::string("BS-ALOVE.") + ext, readFile(kCorpus / (std::string("bs-alove.") + ext))});
    tree.file("set.zip", testsupport::makeArchive(testsupport::ArchiveKind::ZipDeflate, items));
    auto batch = run(tree, "--export=bin " + quote(tree.path("set.zip")) + " -o " + quote(tree.path("out/")));
    ASSERT_EQ(batch.status, 0) << batch.err;
    for (const auto& item : items) {
        const std::string out = readFile(tree.path("out/set.zip/" + item.name + ".bin"));
        EXPECT_FALSE(out.empty()) << item.name;
        // (BinaryText without SAUCE is 160 columns in a batch; TundraDraw has colours of its own.)
        if (item.name != "BS-ALOVE.bin" && item.name != "BS-ALOVE.tnd") {
            EXPECT_TRUE(sameCells(out, ansi)) << item.name;
        }
    }
}

}  // namespace
}  // namespace ansilink

namespace ansilink {
namespace {

// The headless viewer shows an XBin's cells from the top of the screen; under --strict its bytes
// are text.
TEST(FormatViewer, TheHeadlessViewerShowsTheCells) {
    testsupport::TempTree tree;
    tree.file("pic.xb", kXBin);
    for (bool strict : {false, true}) {
        const std::string shots = tree.path(strict ? "strict" : "usual");
        auto r = testsupport::runCapturing("cd " + quote(tree.root()) + " && " + quote(kBinary) + (strict ? " --strict" : "") +
                                               " --headless --screens=" + quote(shots) + " pic.xb",
                                           tree);
        EXPECT_NE(r.status, -1);
        const std::string screen = readFile(shots + "/0001.bin");
        ASSERT_EQ(screen.size(), 4000u) << r.err;
        if (strict) {
            EXPECT_EQ(screen.substr(0, 2), std::string("X\x07", 2));
        } else {
            EXPECT_EQ(screen.substr(0, 4), kXBinCells.substr(0, 4));
            EXPECT_EQ(screen.substr(160, 4), kXBinCells.substr(4, 4));
        }
    }
}

}  // namespace
}  // namespace ansilink
