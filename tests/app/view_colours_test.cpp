// A view shows a picture's own colours and font through the virtual VGA and puts them back: the
// 24-bit cell colours of ANSI (t sequences) and TundraDraw through the DAC (exact for few colours,
// near for many), an XBin's font and palette in the character generator and the DAC; the browser
// before and after the view has the BIOS font and the default DAC. --strict shows the text colours.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ansi/interpreter.h"
#include "ansi/viewer.h"
#include "host/formats/format_file.h"
#include "platform/compat.h"
#include "platform/frame.h"
#include "platform/machine.h"
#include "test_support.h"

using namespace ansilink;
using namespace testing_support;

namespace {

std::vector<std::unique_ptr<Frame>> frames;

void keepFrame() {
    frames.push_back(std::make_unique<Frame>());
    machine::snapshotFrame(*frames.back());
}

// What a cell shows: the DAC's colours of its attribute's foreground and background (as 8-bit
// components), with blink as the frame has it.
struct Shown {
    std::uint32_t fg, bg;
};
std::uint32_t dacRgb(const Frame& f, int colour) {
    const std::uint8_t* e = f.dac[f.attributePalette[colour]];
    return std::uint32_t(dacTo8(e[0])) << 16 | std::uint32_t(dacTo8(e[1])) << 8 | dacTo8(e[2]);
}
Shown shownAt(const Frame& f, int row, int column) {
    const std::uint8_t attribute = f.text[(row * kTextColumns + column) * 2 + 1];
    return {dacRgb(f, attribute & 0x0F), dacRgb(f, f.blinkEnabled ? (attribute >> 4) & 7 : attribute >> 4)};
}
// A 24-bit colour as the 6-bit DAC shows it.
std::uint32_t atDac(std::uint32_t rgb) {
    auto c = [&](int shift) { return std::uint32_t(dacTo8(static_cast<std::uint8_t>((rgb >> shift & 0xFF) >> 2))) << shift; };
    return c(16) | c(8) | c(0);
}
double apart(std::uint32_t a, std::uint32_t b) {
    double d = 0;
    for (int shift : {16, 8, 0}) d += std::pow(double(a >> shift & 0xFF) - double(b >> shift & 0xFF), 2);
    return std::sqrt(d);
}

std::string trueColour(int which, std::uint32_t rgb) {
    return "\x1b[" + std::to_string(which) + ";" + std::to_string(rgb >> 16) + ";" + std::to_string(rgb >> 8 & 0xFF) + ";" +
           std::to_string(rgb & 0xFF) + "t";
}

constexpr std::uint32_t kRed = 0xC81E28, kTeal = 0x0A3C46, kOrange = 0xFA9614;

// Row 1: "Hello" red on teal, "Orange" orange on teal (columns 1-5 and 6-11).
std::string threeColours() { return trueColour(1, kRed) + trueColour(0, kTeal) + "Hello" + trueColour(1, kOrange) + "Orange\r\n"; }

// Forty backgrounds, two cells each, twenty to a row (rows 1 and 2).
std::uint32_t fortyColour(int i) { return std::uint32_t((i * 6) % 256) << 16 | std::uint32_t((255 - i * 6) % 256) << 8 | std::uint32_t((i * 37) % 256); }
std::string fortyColours() {
    std::string s;
    for (int i = 0; i < 40; ++i) {
        s += trueColour(0, fortyColour(i)) + "  ";
        if (i % 20 == 19) s += "\x1b[0m\r\n";
    }
    return s;
}

// An XBin of 2 x 1 cells with its own palette (colour c: 4c, 63 - 4c, 2c) and 8x16 font (glyph g,
// line y: g + y).
std::string xbinWithFontAndPalette() {
    std::string s("XBIN\x1A\x02\x00\x01\x00\x10\x03", 11);
    for (int c = 0; c < 16; ++c) s += {char(4 * c), char(63 - 4 * c), char(2 * c)};
    for (int g = 0; g < 256; ++g)
        for (int y = 0; y < 16; ++y) s += char((g + y) & 0xFF);
    return s + "A\x1E" "B\x70";
}
std::uint32_t xbinColour(int c) {
    return std::uint32_t(dacTo8(std::uint8_t(4 * c))) << 16 | std::uint32_t(dacTo8(std::uint8_t(63 - 4 * c))) << 8 | dacTo8(std::uint8_t(2 * c));
}

// TundraDraw: "T" and "u" red on navy, "n" green on navy.
std::string tundra() {
    std::string s("\x18TUNDRA24", 9);
    s += std::string("\x06T\x00\xFF\x00\x00\x00\x00\x00\x80", 10);
    s += "u";
    s += std::string("\x02n\x00\x00\xFF\x00", 6);
    return s;
}

class ViewColours : public ::testing::Test {
protected:
    void SetUp() override { formats::registerViewReaders(); }
    void TearDown() override { compat::configure(compat::Settings{}); }
    // The browser, the picture (the only file), the browser again: their frames.
    void view(const std::string& name, const std::string& bytes, const compat::Settings& settings) {
        frames.clear();
        TempTree tree, scratch;
        tree.file(name, bytes);
        compat::configure(settings);
        RunSetup setup;
        setup.compat = settings;
        setup.drives = {{'C', tree.root()}};
        setup.keys = "ENTER ESC ESC";
        setup.onWait = keepFrame;
        RunResult r = runProgramHeadless(setup, scratch);
        ASSERT_EQ(r.status, 0) << r.outcome.error;
        ASSERT_EQ(frames.size(), 3u);
    }
    // The browser after the view is the browser before it: the BIOS font and the default DAC.
    void expectPutBack() {
        const Frame &before = *frames[0], &shown = *frames[1], &after = *frames[2];
        // Glyphs loaded again take a new serial, so that a host draws them anew.
        if (shown.font.serial != before.font.serial) EXPECT_NE(after.font.serial, shown.font.serial);
        else EXPECT_EQ(after.font.serial, before.font.serial);
        EXPECT_EQ(0, std::memcmp(after.font.glyphs, before.font.glyphs, sizeof after.font.glyphs));
        EXPECT_EQ(0, std::memcmp(after.dac, before.dac, sizeof after.dac));
        EXPECT_TRUE(after.blinkEnabled);
        EXPECT_EQ(after.characterWidth, 9);
        for (int c = 0; c < 16; ++c) EXPECT_EQ(dacRgb(after, c), palette::textColorRgb(c)) << c;
    }
};

}  // namespace

// Few colours are shown exactly (at the DAC's 6 bits); --strict reads no t sequence and shows the
// default DAC, as the period program did.
TEST_F(ViewColours, FewCellColoursAreShownExactlyAndPutBack) {
    struct Sample {
        int row, column;
        std::uint32_t fg, bg;
    };
    struct Case {
        const char* name;
        std::string bytes;
        char first;  // the first character, untouched
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        {"THREE.ANS", threeColours(), 'H', {{0, 0, kRed, kTeal}, {0, 4, kRed, kTeal}, {0, 5, kOrange, kTeal}, {0, 10, kOrange, kTeal}}},
        {"PIC.TND", tundra(), 'T', {{0, 0, 0xFF0000, 0x000080}, {0, 1, 0xFF0000, 0x000080}, {0, 2, 0x00FF00, 0x000080}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        view(k.name, k.bytes, compat::usualSettings());
        const Frame& shown = *frames[1];
        for (const Sample& s : k.samples) {
            EXPECT_EQ(shownAt(shown, s.row, s.column).fg, atDac(s.fg)) << s.column;
            EXPECT_EQ(shownAt(shown, s.row, s.column).bg, atDac(s.bg)) << s.column;
        }
        EXPECT_EQ(shown.text[0], k.first);
        EXPECT_EQ(shownAt(shown, 5, 40).bg, 0u);                 // the rest of the screen stays black
        expectPutBack();
    }
    view("THREE.ANS", threeColours(), compat::Settings{});
    EXPECT_EQ(0, std::memcmp(frames[1]->dac, frames[0]->dac, sizeof frames[0]->dac));
    EXPECT_EQ(shownAt(*frames[1], 0, 0).fg, palette::textColorRgb(7));  // the period program ignores t sequences
    expectPutBack();
}

// Forty background colours: each cell is shown in a colour near its own, far nearer than the
// text colours could; the same choice on every view; and back to the default DAC after it.
TEST_F(ViewColours, ManyCellColoursAreShownNearAndPutBack) {
    view("FORTY.ANS", fortyColours(), compat::usualSettings());
    const std::unique_ptr<Frame> first = std::make_unique<Frame>(*frames[1]);
    const Frame& shownOnce = *first;
    double error = 0, standard = 0;
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t own = fortyColour(i);
        const std::uint32_t seen = shownAt(shownOnce, i / 20, (i % 20) * 2).bg;
        error += apart(seen, own);
        double best = 1e9;
        for (int c = 0; c < 16; ++c) best = std::min(best, apart(palette::textColorRgb(c), own));
        standard += best;
        EXPECT_LT(apart(seen, own), 60) << i;
    }
    EXPECT_LT(error * 2, standard);
    EXPECT_FALSE(shownOnce.blinkEnabled);  // some of the sixteen are backgrounds 8-15
    expectPutBack();
    view("FORTY.ANS", fortyColours(), compat::usualSettings());
    EXPECT_EQ(0, std::memcmp(frames[1]->dac, shownOnce.dac, sizeof shownOnce.dac));
    EXPECT_EQ(0, std::memcmp(frames[1]->text, shownOnce.text, sizeof shownOnce.text));
}

// An XBin's font is in the character generator and its palette in the DAC while it is viewed.
TEST_F(ViewColours, AnXBinsFontAndPaletteHoldForTheViewOnly) {
    view("FONT.XB", xbinWithFontAndPalette(), compat::usualSettings());
    const Frame &before = *frames[0], &shown = *frames[1];
    EXPECT_NE(shown.font.serial, before.font.serial);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(shown.font.glyph('A')[y], ('A' + y) & 0xFF) << y;
    EXPECT_EQ(shownAt(shown, 0, 0).fg, xbinColour(14));
    EXPECT_EQ(shownAt(shown, 0, 0).bg, xbinColour(1));
    EXPECT_EQ(shownAt(shown, 0, 1).bg, xbinColour(7));
    expectPutBack();
}

// The view's colours reach every row of the whole page: a picture of 700 rows whose last row has
// colours of its own (past the first 64 KiB of cells) shows them there exactly.
TEST_F(ViewColours, ColoursFarDownATallPictureAreShownToo) {
    TempTree tree;
    std::string tall;
    for (int row = 1; row < 700; ++row) tall += "row " + std::to_string(row) + "\r\n";
    tall += trueColour(1, kOrange) + trueColour(0, kTeal) + "last\r\n";
    tree.file("TALL.ANS", tall);
    compat::configure(compat::usualSettings());
    resetVirtualPc({.compat = compat::usualSettings(), .drives = {{'C', tree.root()}}});
    initConsole();
    AnsiTerminal::bindPage();
    ASSERT_TRUE(loadViewedPicture("C:\\TALL.ANS"));
    ASSERT_EQ(viewedRows(), 700u);
    Frame frame;
    machine::snapshotFrame(frame);
    const std::uint8_t* last = textMemory.bytes() + std::size_t(699) * viewPage.columns * 2;
    EXPECT_EQ(last[0], 'l');
    EXPECT_EQ(dacRgb(frame, last[1] & 0x0F), atDac(kOrange));
    EXPECT_EQ(dacRgb(frame, frame.blinkEnabled ? (last[1] >> 4) & 7 : last[1] >> 4), atDac(kTeal));
    const std::uint8_t* first = textMemory.bytes();
    EXPECT_EQ(dacRgb(frame, first[1] & 0x0F), palette::textColorRgb(7));  // grey, as its attribute says
}

// Blink as the view needs it: backgrounds of index 8-15 turn blink off for the view, unless a cell
// blinks (the backgrounds then keep to 0-7 and the blinking cell keeps bit 7); a picture whose
// SAUCE record asks for iCE colours has blink off already. Every case ends with blink back on.
TEST_F(ViewColours, BlinkGoesOffOnlyWhenNothingBlinks) {
    std::string sauce = "SAUCE00" + std::string(35 + 20 + 20, ' ') + "20240101";
    sauce.resize(128, '\0');
    sauce[94] = 1;    // Character
    sauce[95] = 1;    // ANSi
    sauce[105] = 1;   // iCE colours
    struct Case {
        const char* name;
        std::string bytes;
        bool blinkInView;
    };
    const Case cases[] = {
        {"FORTY.ANS", fortyColours(), false},
        {"BLINKS.ANS", fortyColours() + "\x1b[5mB", true},
        {"ICE.ANS", threeColours() + "\x1a" + sauce, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        view(k.name, k.bytes, compat::usualSettings());
        const Frame& shown = *frames[1];
        EXPECT_EQ(shown.blinkEnabled, k.blinkInView);
        EXPECT_NE(0, std::memcmp(shown.dac, frames[0]->dac, sizeof shown.dac));  // colours of its own
        if (k.blinkInView) {  // the blinking B on row 3
            EXPECT_EQ(shown.text[2 * kTextColumns * 2], 'B');
            EXPECT_TRUE(shown.text[2 * kTextColumns * 2 + 1] & 0x80);
        }
        expectPutBack();
    }
}
