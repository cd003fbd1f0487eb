// The format readers on small files made here: each format's layout, XBin's four run kinds, its
// 512-character fonts and a file cut short in every part; how a file's format is known.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/formats/formats.h"

namespace ansilink::formats {
namespace {

using Data = std::vector<std::uint8_t>;

void append(Data& d, std::string_view s) { d.insert(d.end(), s.begin(), s.end()); }
void append16(Data& d, unsigned v) {
    d.push_back(static_cast<std::uint8_t>(v));
    d.push_back(static_cast<std::uint8_t>(v >> 8));
}
void append32be(Data& d, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<std::uint8_t>(v >> s));
}

// A SAUCE record (with its end-of-file mark in front) of a data and file type and width.
Data sauce(unsigned dataType, unsigned fileType, unsigned width = 0, std::uint8_t flags = 0) {
    Data d(129, 0);
    d[0] = 26;
    std::memcpy(d.data() + 1, "SAUCE00", 7);
    d[1 + 94] = static_cast<std::uint8_t>(dataType);
    d[1 + 95] = static_cast<std::uint8_t>(fileType);
    d[1 + 96] = static_cast<std::uint8_t>(width);
    d[1 + 97] = static_cast<std::uint8_t>(width >> 8);
    d[1 + 105] = flags;
    return d;
}
Data operator+(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Read {
    Picture picture;
    std::string error;
    bool whole = false;
};
Read read(const Data& file, PictureFormat format, ReadOptions options = {}) {
    Read r;
    r.whole = readPicture(file, format, options, r.picture, r.error);
    return r;
}

// The cells as "character attribute" pairs in hex, row after row, for readable comparisons.
std::string cellsOf(const Picture& p) {
    std::string out;
    char buffer[8];
    for (int r = 0; r < p.height; ++r) {
        for (int c = 0; c < p.width; ++c) {
            std::snprintf(buffer, sizeof buffer, "%02X%02X ", p.row(r)[2 * c], p.row(r)[2 * c + 1]);
            out += buffer;
        }
        out += "/";
    }
    return out;
}

// An XBin header: width, height, font height, flags.
Data xbinHeader(unsigned width, unsigned height, unsigned fontHeight, std::uint8_t flags) {
    Data d;
    append(d, "XBIN\x1A");
    append16(d, width);
    append16(d, height);
    d.push_back(static_cast<std::uint8_t>(fontHeight));
    d.push_back(flags);
    return d;
}

TEST(FormatDetection, SignatureThenSauceThenExtension) {
    Data xbin = xbinHeader(1, 1, 16, 0);
    Data tundra;
    append(tundra, "\x18TUNDRA24");
    Data ice;
    append(ice, "\x04" "1.4");
    Data text;
    append(text, "hello");
    struct Case {
        Data file;
        const char* name;
        PictureFormat expected;
    } cases[] = {
        {xbin, "x.ans", PictureFormat::XBin},                        // the signature beats the name
        {xbin + sauce(1, 1), "x.ans", PictureFormat::XBin},          // and SAUCE
        {tundra, "t", PictureFormat::TundraDraw},
        {ice, "i.txt", PictureFormat::IceDraw},
        {text + sauce(5, 40), "a.ans", PictureFormat::BinaryText},   // SAUCE beats the name
        {text + sauce(6, 0), "a", PictureFormat::XBin},
        {text + sauce(1, 4), "a.ans", PictureFormat::PcBoard},
        {text + sauce(1, 8), "a", PictureFormat::TundraDraw},
        {text + sauce(1, 1), "a.bin", PictureFormat::Ansi},          // SAUCE says ANSi
        {text + sauce(0, 0), "a.bin", PictureFormat::BinaryText},    // SAUCE says nothing
        {text, "DIR/A.BIN", PictureFormat::BinaryText},              // any case
        {text, "a.Adf", PictureFormat::ArtWorx},
        {text, "a.idf", PictureFormat::IceDraw},
        {text, "a.pcb", PictureFormat::PcBoard},
        {text, "a.tnd", PictureFormat::TundraDraw},
        {text, "a.xb", PictureFormat::XBin},
        {text, "a.ans", PictureFormat::Ansi},
        {text, "a.xbin", PictureFormat::Ansi},
        {text, "bin", PictureFormat::Ansi},
        {text, "a.bin/readme", PictureFormat::Ansi},                 // a dot in a folder's name
        {{}, "", PictureFormat::Ansi},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detectFormat(c.file, c.name), c.expected) << c.name << " of " << c.file.size() << " bytes";
}

TEST(FormatContent, EndsBeforeTheSauceRecordItsCommentsAndTheEndMark) {
    Data body;
    append(body, "AB");
    Data withComments = body;
    withComments.push_back(26);
    append(withComments, "COMNT");
    withComments.insert(withComments.end(), 64, 'c');
    Data record = sauce(5, 1);
    record.erase(record.begin());  // no end mark of its own: it stands before COMNT here
    record[104] = 1;
    withComments = withComments + record;
    for (const Data& file : {body, body + sauce(5, 1), withComments}) {
        Bytes content = contentOf(file);
        EXPECT_EQ(std::string(content.begin(), content.end()), "AB") << file.size();
    }
}

TEST(BinaryText, TheWidthComesFromSauceElseTheColumnsOptionElse160) {
    Data cells;
    for (int i = 0; i < 320; ++i) cells.push_back(static_cast<std::uint8_t>(i));  // 160 cells
    struct Case {
        Data file;
        int columns;
        int width, height;
    } cases[] = {
        {cells, 0, 160, 1},
        {cells, 80, 80, 2},
        {cells, 40, 40, 4},
        {cells + sauce(5, 20), 0, 40, 4},
        {cells + sauce(5, 20), 80, 40, 4},  // the option is for files without SAUCE
        {cells + sauce(1, 1), 80, 160, 1},
        {cells, 100, 100, 2},               // a last row only partly stored is kept
    };
    for (const Case& c : cases) {
        Read r = read(c.file, PictureFormat::BinaryText, {c.columns});
        EXPECT_TRUE(r.whole) << r.error;
        EXPECT_EQ(r.picture.width, c.width);
        EXPECT_EQ(r.picture.height, c.height);
        EXPECT_EQ(std::memcmp(r.picture.cells.data(), cells.data(), cells.size()), 0);
    }
    Read odd = read(Data{'A', 0x1F, 'B'}, PictureFormat::BinaryText);
    EXPECT_EQ(odd.picture.height, 1);
    EXPECT_EQ(odd.picture.cells[0], 'A');
    EXPECT_EQ(odd.picture.cells[2], 0);  // the lone last byte is no cell
    EXPECT_TRUE(read(cells + sauce(5, 20, 0, 1), PictureFormat::BinaryText).picture.iceColours);
    EXPECT_FALSE(read(cells, PictureFormat::BinaryText).picture.iceColours);
}

// 3 x 4 cells written once plain and once with every run kind, one run going on into the next
// row; a run longer than the cells left is cut at the picture's end.
TEST(XBin, EveryRunKindDecodesToTheStoredCells) {
    const std::string expected = "4107 4217 4227 /431F 441F 4555 /4555 4555 4555 /4666 4777 480F /";
    Data plain = xbinHeader(3, 4, 16, 0);
    for (std::uint8_t b : {0x41, 0x07, 0x42, 0x17, 0x42, 0x27, 0x43, 0x1F, 0x44, 0x1F, 0x45, 0x55, 0x45, 0x55, 0x45,
                           0x55, 0x45, 0x55, 0x46, 0x66, 0x47, 0x77, 0x48, 0x0F})
        plain.push_back(b);
    Data packed = xbinHeader(3, 4, 16, 4);
    for (std::uint8_t b : {0x00, 0x41, 0x07,                     // pairs, 1 cell
                           0x41, 0x42, 0x17, 0x27,               // one character, 2 attributes
                           0x81, 0x1F, 0x43, 0x44,               // one attribute, 2 characters
                           0xC3, 0x45, 0x55,                     // one cell 4 times, over a row end
                           0x02, 0x46, 0x66, 0x47, 0x77, 0x48, 0x0F})  // pairs, 3 cells
        packed.push_back(b);
    Read a = read(plain, PictureFormat::XBin), b = read(packed, PictureFormat::XBin);
    EXPECT_TRUE(a.whole) << a.error;
    EXPECT_TRUE(b.whole) << b.error;
    EXPECT_EQ(cellsOf(a.picture), expected);
    EXPECT_EQ(cellsOf(b.picture), expected);

    Data tooLong = xbinHeader(2, 1, 16, 4);
    for (std::uint8_t v : {0xFF, 0x41, 0x07}) tooLong.push_back(v);  // 64 cells asked, 2 wanted
    Read c = read(tooLong, PictureFormat::XBin);
    EXPECT_TRUE(c.whole) << c.error;
    EXPECT_EQ(cellsOf(c.picture), "4107 4107 /");
}

TEST(XBin, PaletteFontAndNonBlinkAreTakenFromTheFile) {
    for (bool twoMaps : {false, true}) {
        const int count = twoMaps ? 512 : 256;
        Data file = xbinHeader(1, 1, 8, static_cast<std::uint8_t>(1 | 2 | 8 | (twoMaps ? 16 : 0)));
        for (int i = 0; i < 48; ++i) file.push_back(static_cast<std::uint8_t>(i == 3 ? 63 : i == 4 ? 32 : 0));
        for (int i = 0; i < 8 * count; ++i) file.push_back(static_cast<std::uint8_t>(i / 8));
        file.push_back('A');
        file.push_back(0x0F);
        Read r = read(file, PictureFormat::XBin);
        ASSERT_TRUE(r.whole) << r.error;
        ASSERT_TRUE(r.picture.palette && r.picture.font);
        EXPECT_EQ((*r.picture.palette)[1], 0xFF8200u);  // 63, 32, 0 in 6-bit levels
        EXPECT_EQ((*r.picture.palette)[0], 0u);
        EXPECT_EQ(r.picture.font->height, 8);
        EXPECT_EQ(r.picture.font->count, count);
        EXPECT_EQ(r.picture.font->glyph(0x41)[0], 0x41);
        if (twoMaps) {
            EXPECT_EQ(r.picture.font->glyph(256 + 0x41)[7], static_cast<std::uint8_t>(256 + 0x41));
        }
        EXPECT_TRUE(r.picture.iceColours);
        EXPECT_EQ(r.picture.letterSpacing, 8);
    }
    Read plain = read(xbinHeader(1, 1, 16, 0) + Data{'A', 7}, PictureFormat::XBin);
    EXPECT_FALSE(plain.picture.palette || plain.picture.font || plain.picture.iceColours);
}

TEST(XBin, AFileCutShortKeepsWhatWasReadAndSaysWhere) {
    Data file = xbinHeader(2, 2, 16, 1 | 2);
    file.insert(file.end(), 48, 1);
    file.insert(file.end(), 16 * 256, 0x55);
    append(file, "A\x07" "B\x07" "C\x07" "D\x07");
    struct Case {
        std::size_t keep;
        const char* says;
        int rows;
    } cases[] = {
        {4, "ends in its header (4 of 11 bytes)", 0},
        {11 + 20, "ends in its palette (20 of 48 bytes)", 0},
        {11 + 48 + 100, "ends in its font (100 of 4096 bytes)", 0},
        {file.size() - 2, "data ends after 3 of 4 cells", 2},
        {file.size() - 6, "data ends after 1 of 4 cells", 1},
    };
    for (const Case& c : cases) {
        Read r = read(Data(file.begin(), file.begin() + static_cast<long>(c.keep)), PictureFormat::XBin);
        EXPECT_FALSE(r.whole);
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
        EXPECT_EQ(r.picture.height, c.rows) << c.says;
    }
    Data packed = xbinHeader(4, 1, 16, 4);
    append(packed, "\x03" "A\x07" "B");  // a run of pairs cut inside
    Read r = read(packed, PictureFormat::XBin);
    EXPECT_FALSE(r.whole);
    EXPECT_EQ(cellsOf(r.picture), "4107 0000 0000 0000 /");
    EXPECT_FALSE(read(xbinHeader(0, 5, 16, 0), PictureFormat::XBin).whole);
    EXPECT_FALSE(read(xbinHeader(1001, 5, 16, 0), PictureFormat::XBin).whole);
}

TEST(ArtWorx, EgaPaletteEntriesFontAndEightyColumns) {
    Data file{1};
    for (int entry = 0; entry < 64; ++entry)
        for (int k = 0; k < 3; ++k) file.push_back(static_cast<std::uint8_t>(entry));
    for (int i = 0; i < 4096; ++i) file.push_back(static_cast<std::uint8_t>(i / 16));
    for (int i = 0; i < 81; ++i) {
        file.push_back('x');
        file.push_back(0xF1);
    }
    Read r = read(file, PictureFormat::ArtWorx);
    ASSERT_TRUE(r.whole) << r.error;
    EXPECT_EQ(r.picture.width, 80);
    EXPECT_EQ(r.picture.height, 2);
    EXPECT_EQ(r.picture.row(1)[0], 'x');
    EXPECT_EQ(r.picture.row(1)[2], 0);
    ASSERT_TRUE(r.picture.palette && r.picture.font);
    auto level = [](int v) { return std::uint32_t((v << 2) | (v >> 4)) * 0x010101u; };
    EXPECT_EQ((*r.picture.palette)[5], level(5));
    EXPECT_EQ((*r.picture.palette)[6], level(20));
    EXPECT_EQ((*r.picture.palette)[7], level(7));
    EXPECT_EQ((*r.picture.palette)[8], level(56));
    EXPECT_EQ((*r.picture.palette)[15], level(63));
    EXPECT_EQ(r.picture.font->glyph(0xB0)[0], 0xB0);
    EXPECT_TRUE(r.picture.iceColours);

    Read cut = read(Data(file.begin(), file.begin() + 1000), PictureFormat::ArtWorx);
    EXPECT_FALSE(cut.whole);
    EXPECT_NE(cut.error.find("font"), std::string::npos) << cut.error;
}

TEST(IceDraw, WindowRunsFontAndPaletteAtTheEnd) {
    Data file;
    append(file, "\x04" "1.4");
    for (unsigned v : {2u, 0u, 4u, 9u}) append16(file, v);  // columns 2-4: 3 wide
    // A; a run of 4 B; a run of one cell that is 1, 0 itself (how the pair is stored as a cell).
    for (int b : std::initializer_list<int>{'A', 0x1E, 1, 0, 4, 0, 'B', 0x70, 1, 0, 1, 0, 1, 0}) file.push_back(static_cast<std::uint8_t>(b));
    file.insert(file.end(), 4096, 0x81);
    for (int i = 0; i < 48; ++i) file.push_back(static_cast<std::uint8_t>(i == 45 ? 63 : 0));
    Read r = read(file, PictureFormat::IceDraw);
    ASSERT_TRUE(r.whole) << r.error;
    EXPECT_EQ(r.picture.width, 3);
    EXPECT_EQ(cellsOf(r.picture), "411E 4270 4270 /4270 4270 0100 /");
    ASSERT_TRUE(r.picture.palette && r.picture.font);
    EXPECT_EQ((*r.picture.palette)[15], 0xFF0000u);
    EXPECT_EQ(r.picture.font->glyph(7)[3], 0x81);
    EXPECT_TRUE(r.picture.iceColours);

    Data cutRun(file.begin(), file.begin() + 12);
    for (std::uint8_t b : {1, 0, 5}) cutRun.push_back(b);
    cutRun.insert(cutRun.end(), 4096 + 48, 0);
    EXPECT_FALSE(read(cutRun, PictureFormat::IceDraw).whole);
    EXPECT_FALSE(read(Data(file.begin(), file.begin() + 400), PictureFormat::IceDraw).whole);
}

TEST(TundraDraw, PlacesAndTwentyFourBitColours) {
    Data file;
    append(file, "\x18TUNDRA24");
    file.push_back('a');                                   // no colour yet
    file.push_back(2);                                     // foreground
    file.push_back('b');
    append32be(file, 0x00FF8000);
    file.push_back(4);                                     // background
    file.push_back('c');
    append32be(file, 0x00000080);
    file.push_back(6);                                     // both: a control byte drawn as a glyph
    file.push_back(1);
    append32be(file, 0x00FFFFFF);
    append32be(file, 0x00AA0000);
    file.push_back(1);                                     // to row 2, column 79
    append32be(file, 2);
    append32be(file, 79);
    file.push_back('z');
    Read r = read(file, PictureFormat::TundraDraw);
    ASSERT_TRUE(r.whole) << r.error;
    EXPECT_EQ(r.picture.width, 80);
    EXPECT_EQ(r.picture.height, 3);
    ASSERT_TRUE(r.picture.hasCellColours());
    const auto& fg = r.picture.foreground;
    const auto& bg = r.picture.background;
    EXPECT_EQ(fg[0], Picture::kNoColour);
    EXPECT_EQ(fg[1], 0xFF8000u);
    EXPECT_EQ(bg[1], Picture::kNoColour);
    EXPECT_EQ(fg[2], 0xFF8000u);
    EXPECT_EQ(bg[2], 0x000080u);
    EXPECT_EQ(fg[3], 0xFFFFFFu);
    EXPECT_EQ(bg[3], 0xAA0000u);
    EXPECT_EQ(fg[2 * 80 + 79], 0xFFFFFFu);
    EXPECT_EQ(fg[4], Picture::kNoColour);  // cells never written
    EXPECT_EQ(cellsOf(r.picture).substr(0, 20), "6107 620C 631C 014F ");  // nearest: light red, blue, red
    EXPECT_EQ(r.picture.row(2)[158], 'z');

    for (std::size_t cut : {std::size_t{5}, std::size_t{12}, file.size() - 3}) {
        Read c = read(Data(file.begin(), file.begin() + static_cast<long>(cut)), PictureFormat::TundraDraw);
        EXPECT_FALSE(c.whole) << cut;
    }
    Data far = file;
    far.resize(9);
    far.push_back(1);
    append32be(far, 0);
    append32be(far, 80);  // column 80 of 80
    EXPECT_FALSE(read(far, PictureFormat::TundraDraw).whole);
}

TEST(PcBoard, AtCodesAndTheAnsiRules) {
    struct Case {
        const char* text;
        const char* cells;
    } cases[] = {
        {"@X1Fa@X8Cb", "611F 628C /"},
        {"a@b@X", "6107 4007 6207 4007 5807 /"},              // not codes: characters
        {"ab\r\n@X4Ec", "6107 6207 0000 /634E 0000 0000 /"},  // a line end keeps the colour
        {"ab\ncd", "6107 6207 0000 /6307 6407 0000 /"},       // LF alone: a Unix line end
        {"ab\r\nc\nd", "6107 6207 0000 /6307 0000 0000 /0000 6407 0000 /"},  // LF keeps the column
        {"ab\r\ncd", "6107 6207 /0000 0000 /6307 6407 /"},   // a full row wraps, as ANSI does
        {"xx\r\nyy@CLS@z", "7A07 0000 /"},
        {"a@POS:2@b", "6107 6207 /"},
        {"@POS:1@a@POS:99@b", "6107 6207 /"},                 // past the width: the last column
        {"\x1b[1;31ma\x1b[0;44mb\x1b[2Cc\x1b[5m", "610C 6217 0000 0000 6317 /"},
        {"a\x1a" "b", "6107 0000 /"},
    };
    for (const Case& c : cases) {
        Data file;
        append(file, c.text);
        // A SAUCE width as wide as the expected rows keeps them short to read.
        const unsigned width = static_cast<unsigned>(std::string(c.cells).find('/') / 5);
        file = file + sauce(1, 4, width);
        Read r = read(file, PictureFormat::PcBoard);
        EXPECT_TRUE(r.whole) << r.error;
        EXPECT_EQ(cellsOf(r.picture), c.cells) << c.text;
    }
}

// Random bytes never make a reader read past its buffer (the sanitizers watch) or hang, and what
// it gives is a picture whose cells match its size.
TEST(FormatReaders, ArbitraryBytesGiveAConsistentPicture) {
    std::uint32_t seed = 1;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (PictureFormat format : {PictureFormat::BinaryText, PictureFormat::XBin, PictureFormat::ArtWorx,
                                 PictureFormat::IceDraw, PictureFormat::TundraDraw, PictureFormat::PcBoard}) {
        for (int round = 0; round < 200; ++round) {
            Data file(next() % 6000);
            for (auto& b : file) b = static_cast<std::uint8_t>(next() >> 16);
            if (format == PictureFormat::XBin && file.size() > 11) std::memcpy(file.data(), "XBIN\x1A\x50\x00\x10\x00", 9);
            Read r = read(file, format);
            EXPECT_EQ(r.picture.cells.size(), std::size_t(r.picture.width) * r.picture.height * 2);
            if (r.picture.hasCellColours()) {
                EXPECT_EQ(r.picture.foreground.size(), r.picture.cells.size() / 2);
            }
            EXPECT_EQ(r.whole, r.error.empty());
        }
    }
}

}  // namespace
}  // namespace ansilink::formats
