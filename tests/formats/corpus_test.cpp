// The same picture in six formats (../shared/corpus/formats/, skipped without it): every reader
// gives the cells the ANSI loader gives for bs-alove.ans, and the larger XBins read whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/formats/formats.h"
#include "host/export/export.h"
#include "support/files.h"

namespace ansilink::formats {
namespace {

const std::filesystem::path kCorpus = std::filesystem::path(ANSILINK_SOURCE_DIR) / ".." / "shared" / "corpus" / "formats";

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
    const std::string s = testsupport::readFile(path);
    return {s.begin(), s.end()};
}

bool blank(std::uint8_t c) { return c == 0 || c == ' ' || c == 0xFF; }

// How many cells differ from the ANSI picture's, a blank glyph's foreground aside.
int differences(const Picture& p, const Picture& ansi, bool charactersOnly, std::string& first) {
    int differ = 0;
    std::uint8_t row[160];
    for (int r = 0; r < std::max(p.height, ansi.height); ++r) {
        if (r < ansi.height) std::copy(ansi.row(r), ansi.row(r) + 160, row);
        else std::fill(row, row + 160, 0);
        for (int c = 0; c < 80; ++c) {
            const std::uint8_t* cell = r < p.height ? p.row(r) + 2 * c : nullptr;
            const std::uint8_t ch = cell ? cell[0] : 0, at = cell ? cell[1] : 0;
            const std::uint8_t ach = row[2 * c], aat = row[2 * c + 1];
            bool same = blank(ch) && blank(ach) ? (at & 0xF0) == (aat & 0xF0) : ch == ach && at == aat;
            // (Its writer left out what does not show: a glyph in its background's colour, and a
            // byte 1, which is TundraDraw's move.)
            auto unseen = [](std::uint8_t character, std::uint8_t attribute) {
                return blank(character) || character == 1 || (attribute & 0x0F) == ((attribute >> 4) & 0x07);
            };
            if (charactersOnly) same = ch == ach || (unseen(ch, at) && unseen(ach, aat));
            if (!same && differ++ == 0)
                first = "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1) + ": " +
                        std::to_string(ch) + "/" + std::to_string(at) + " against " + std::to_string(ach) + "/" +
                        std::to_string(aat);
        }
    }
    return differ;
}

class FormatsCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kCorpus / "bs-alove.ans")) GTEST_SKIP() << "no corpus at " << kCorpus;
    }
};

TEST_F(FormatsCorpus, EveryFormOfTheSamePictureHasTheCellsOfItsAnsiForm) {
    Picture ansi;
    std::string error;
    ASSERT_TRUE(loadPictureFromHost((kCorpus / "bs-alove.ans").string(), true, ansi, error)) << error;
    struct Case {
        const char* name;
        PictureFormat format;
        int columns;
    } cases[] = {
        {"bs-alove.xb", PictureFormat::XBin, 0},
        {"bs-alove.adf", PictureFormat::ArtWorx, 0},
        {"bs-alove.pcb", PictureFormat::PcBoard, 0},
        {"bs-alove.bin", PictureFormat::BinaryText, 80},
        {"bs-alove.tnd", PictureFormat::TundraDraw, 0},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> file = bytesOf(kCorpus / c.name);
        EXPECT_EQ(detectFormat(file, c.name), c.format) << c.name;
        Picture picture;
        ASSERT_TRUE(readPicture(file, c.format, {c.columns}, picture, error)) << c.name << ": " << error;
        std::string first;
        // TundraDraw has the same characters in colours of its own (24-bit).
        const bool charactersOnly = c.format == PictureFormat::TundraDraw;
        EXPECT_EQ(differences(picture, ansi, charactersOnly, first), 0) << c.name << ", first at " << first;
    }
}

}  // namespace
}  // namespace ansilink::formats

namespace ansilink::formats {
namespace {

TEST_F(FormatsCorpus, TheXBinsReadWholeWithTheirOwnFontsAndPalettes) {
    std::string error;
    Picture welcome, torch, torchPlain;
    ASSERT_TRUE(readPicture(bytesOf(kCorpus / "welcome.xb"), PictureFormat::XBin, {}, welcome, error)) << error;
    EXPECT_EQ(welcome.width, 26);
    EXPECT_EQ(welcome.height, 13);
    EXPECT_FALSE(welcome.font || welcome.palette);
    EXPECT_TRUE(welcome.iceColours);
    ASSERT_TRUE(readPicture(bytesOf(kCorpus / "AK-TORCH.XB"), PictureFormat::XBin, {}, torch, error)) << error;
    ASSERT_TRUE(readPicture(bytesOf(kCorpus / "AK-TORCH-uncompressed.xb"), PictureFormat::XBin, {}, torchPlain, error))
        << error;
    EXPECT_EQ(torch.width, 80);
    EXPECT_EQ(torch.height, 320);
    ASSERT_TRUE(torch.font && torch.palette && torch.sauce);
    EXPECT_EQ(torch.font->height, 16);
    // Saved again by another editor, which renumbered the colours: the characters are the same.
    ASSERT_EQ(torch.cells.size(), torchPlain.cells.size());
    int differ = 0;
    for (std::size_t i = 0; i < torch.cells.size(); i += 2) differ += torch.cells[i] != torchPlain.cells[i];
    EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace ansilink::formats
