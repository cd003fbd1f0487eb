// The terminal renderer: frames in, terminal output out, played on a screen model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "app/virtual_pc.h"
#include "host/code_pages.h"
#include "host/cp437.h"
#include "host/terminal/terminal_glyphs.h"
#include "host/terminal/terminal_render.h"
#include "host/terminal/terminfo.h"
#include "platform/fonts.h"
#include "platform/machine.h"
#include "screen_model.h"

using namespace ansilink;
using namespace ansilink::terminal;

namespace {

// A frame as the machine gives it after reset: text mode, default palette, blank page.
std::unique_ptr<Frame> freshFrame() {
    // The machine's state is shared by the whole program, so it is reset first; otherwise the
    // snapshot would carry over what an earlier test left there.
    resetVirtualPc({});
    auto f = std::make_unique<Frame>();
    machine::snapshotFrame(*f);
    // With the cursor hidden, a test that does not concern it gets no cursor output in its byte
    // counts; tests of the cursor turn it on themselves.
    f->cursorVisible = false;
    return f;
}

// A cell is two bytes, the character and then its attribute, and row and column count from 0: row
// 24, column 0 is at bytes 3840 and 3841. Nothing is checked here, so the caller keeps to 25 rows
// and 80 columns.
void setCell(Frame& f, int row, int col, std::uint8_t ch, std::uint8_t attr) {
    f.text[(row * 80 + col) * 2] = ch;
    f.text[(row * 80 + col) * 2 + 1] = attr;
}

// The renderer remembers what it has drawn and gives the difference from it. The output of
// successive calls must therefore be played in order, with none left out, on the same ScreenModel.
std::string render(Renderer& r, const Frame& f) {
    std::string out;
    r.renderFrame(f, out);
    return out;
}

// Gives a 0xRRGGBB colour the name the ScreenModel uses for it at that depth, so the two compare
// as strings. Text colour 1, for example, is 0x0000AA: "rgb:0,0,170" at Direct, "256:19" at
// Palette256 and "16:4" at Basic16.
std::string colorName(ColorDepth depth, std::uint32_t rgb) {
    std::uint8_t r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    switch (depth) {
        case ColorDepth::Direct: return "rgb:" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
        case ColorDepth::Palette256: return "256:" + std::to_string(nearest256(r, g, b));
        default: return "16:" + std::to_string(nearest16(r, g, b));
    }
}

// Every cell of the model's 80 x 25 area at (top, left) shows what the frame's text holds.
void expectShows(const ScreenModel& m, const Frame& f, ColorDepth depth, int top = 0, int left = 0) {
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            std::uint8_t ch = f.text[(row * 80 + col) * 2], attr = f.text[(row * 80 + col) * 2 + 1];
            const ModelCell& c = m.at(top + row, left + col);
            // With blinking enabled, bit 7 of the attribute is the blink flag and three bits are
            // left for the background; without it all four high bits are background. 0x8F thus has
            // background 0 in the first case and 8 in the second.
            int bg = f.blinkEnabled ? (attr >> 4) & 7 : attr >> 4;
            // A glyph in its own background colour, or a blinking one in its off phase, is
            // expected as a plain blank, not as the glyph drawn invisibly.
            bool hidden = (attr & 15) == bg || (f.blinkEnabled && (attr & 0x80) && !f.blinkOn);
            char32_t want = (ch == 0 || ch == 0xFF || hidden) ? U' ' : kCp437ToUnicode[ch];
            // ASSERT leaves this function at the first wrong cell, so a broken frame gives one
            // message instead of up to 2000. The calling test still goes on.
            ASSERT_EQ(c.cp, want) << "row " << row << " column " << col;
            ASSERT_EQ(c.bg, colorName(depth, kTextColorRgb[bg])) << "row " << row << " column " << col;
            // The foreground of a blank cannot be seen, so the renderer is free to leave it as it
            // was. The full block's foreground is not compared either.
            if (want != U' ' && ch != 0xDB) {
                ASSERT_EQ(c.fg, colorName(depth, kTextColorRgb[attr & 15])) << "row " << row << " column " << col;
            }
        }
}

}  // namespace

TEST(TerminalGlyphs, MatchTheSharedCodePageTable) {
    // The terminal code and the shared table each map CP437 to Unicode, and this keeps them equal
    // for the whole byte range. The counter is an int because a byte would wrap to 0 and never
    // reach 256. In the other direction, -1 stands for a character with no CP437 byte.
    for (int c = 0; c < 256; ++c) EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(c)), kCp437ToUnicode[c]) << c;
    EXPECT_EQ(unicodeToCp437(U'é'), 0x82);
    EXPECT_EQ(unicodeToCp437(U'▒'), 0xB1);
    EXPECT_EQ(unicodeToCp437(U'€'), -1);
}

// Every byte, with many attributes, reaches the terminal as its glyph and never as a control.
TEST(TerminalRender, EveryByteIsShownAsItsGlyph) {
    auto f = freshFrame();
    // 2000 cells run through the 256 bytes more than seven times. The mask keeps the blink bit
    // clear, so no glyph is lost to the blink phase. For byte 65, 65 * 7 + 1 = 456, and its low
    // seven bits are 0x48: colour 8 on colour 4.
    for (int i = 0; i < 2000; ++i) setCell(*f, i / 80, i % 80, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7 + 1) & 0x7F);
    struct Case {
        std::uint8_t byte;
        char32_t shown;
    };
    const Case cases[] = {{0x00, U' '}, {0x01, U'☺'}, {0x03, U'♥'}, {0x07, U'•'}, {0x0A, U'◙'}, {0x0D, U'♪'},
                          {0x1B, U'←'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9B, U'¢'}, {0xB3, U'│'}, {0xC4, U'─'},
                          {0xDA, U'┌'}, {0xDB, U'█'}, {0xFF, U' '}};
    for (ColorDepth depth : {ColorDepth::Direct, ColorDepth::Palette256, ColorDepth::Basic16}) {
        Renderer r(xtermCapabilities(depth));
        ScreenModel m(80, 25);
        m.play(render(r, *f));
        // The message after << is evaluated just when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(m.errors().empty()) << m.errors().front();
        expectShows(m, *f, depth);
        // After the full screen, the bottom left cell is rewritten byte by byte on the same
        // renderer and model, so the glyphs are also tried as one-cell updates. The frame keeps
        // the last of these bytes for the next depth, which is fine because expectShows reads its
        // expectations from the frame.
        for (const Case& c : cases) {
            setCell(*f, 24, 0, c.byte, 0x0F);
            std::string out = render(r, *f);
            m.play(out);
            EXPECT_EQ(m.at(24, 0).cp, c.shown) << int(c.byte);
        }
        EXPECT_TRUE(m.errors().empty());
    }
}

// For a terminal outside a UTF-8 locale: every glyph as its one ASCII character, the full block as a
// blank in its colour, and no byte above 0x7E at all (a UTF-8 glyph's 0x80-0x9F bytes are C1
// controls there).
TEST(TerminalRender, AsciiGlyphsWriteOnlySevenBitBytes) {
    auto f = freshFrame();
    for (int i = 0; i < 2000; ++i) setCell(*f, i / 80, i % 80, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7 + 1) & 0x7F);
    for (ColorDepth depth : {ColorDepth::Direct, ColorDepth::Basic16}) {
        Capabilities caps = xtermCapabilities(depth);
        caps.asciiGlyphs = true;
        Renderer r(caps);
        std::string out = render(r, *f);
        // ESC is the one control byte let through. Carriage return, line feed and backspace fail
        // too, so the renderer has to place the cursor with escape sequences.
        for (unsigned char b : out) ASSERT_TRUE(b == 0x1b || (b >= 0x20 && b < 0x7f)) << "byte " << int(b);
        ScreenModel m(80, 25);
        m.play(out);
        EXPECT_TRUE(m.errors().empty()) << m.errors().front();
        for (int i = 0; i < 2000; ++i) {
            const std::uint8_t ch = static_cast<std::uint8_t>(i), attr = static_cast<std::uint8_t>(i * 7 + 1) & 0x7F;
            const ModelCell& c = m.at(i / 80, i % 80);
            // The attribute's bit 7 is clear here, so attr >> 4 is the background whether or not
            // blinking is enabled.
            const bool seen = (attr & 15) != (attr >> 4) && ch != 0 && ch != 0x20 && ch != 0xFF;
            // A blank shows its background colour alone, so the block's foreground has to be sent
            // as the background. Byte 0xDB has attribute 0x7E here (219 * 7 + 1 = 1534, low seven
            // bits 126), so the cell must be a space on colour 14, not on 7.
            if (seen && ch == 0xDB) {
                ASSERT_EQ(c.cp, U' ') << i;
                ASSERT_EQ(c.bg, colorName(depth, kTextColorRgb[attr & 15])) << i;
            } else {
                ASSERT_EQ(c.cp, seen ? static_cast<char32_t>(kCp437Ascii[ch]) : U' ') << i;
                ASSERT_EQ(c.bg, colorName(depth, kTextColorRgb[attr >> 4])) << i;
            }
        }
    }
}

TEST(TerminalRender, ColoursAtEachDepth) {
    struct Case {
        std::uint8_t attr;
        ColorDepth depth;
        const char* fg;
        const char* bg;
    };
    // The low four bits of an attribute are the foreground and the high ones the background: 0x1E
    // is 14 on 1. VGA has blue in bit 0 and red in bit 2, ANSI the other way round, so at Basic16
    // VGA blue 1 becomes 4 and VGA red 4 becomes 1.
    const Case cases[] = {
        {0x1E, ColorDepth::Direct, "rgb:255,255,85", "rgb:0,0,170"},
        {0x1E, ColorDepth::Palette256, "256:227", "256:19"},
        {0x1E, ColorDepth::Basic16, "16:11", "16:4"},
        {0x46, ColorDepth::Direct, "rgb:170,85,0", "rgb:170,0,0"},
        {0x46, ColorDepth::Palette256, "256:130", "256:124"},
        {0x46, ColorDepth::Basic16, "16:3", "16:1"},
        {0x78, ColorDepth::Direct, "rgb:85,85,85", "rgb:170,170,170"},
        {0x78, ColorDepth::Palette256, "256:240", "256:248"},
        {0x78, ColorDepth::Basic16, "16:8", "16:7"},
        {0x53, ColorDepth::Basic16, "16:6", "16:5"},  // cyan on magenta: VGA and ANSI orders differ
    };
    for (const Case& c : cases) {
        auto f = freshFrame();
        setCell(*f, 3, 4, 'A', c.attr);
        Renderer r(xtermCapabilities(c.depth));
        ScreenModel m(80, 25);
        m.play(render(r, *f));
        EXPECT_EQ(m.at(3, 4).fg, c.fg) << int(c.attr);
        EXPECT_EQ(m.at(3, 4).bg, c.bg) << int(c.attr);
    }
}

TEST(TerminalRender, ColoursComeFromTheDacThroughTheAttributePalette) {
    auto f = freshFrame();
    setCell(*f, 0, 0, 'A', 0x01);
    // Foreground 1 is looked up in attributePalette, which gives 0x21, and that entry of the DAC
    // holds the colour. The levels 10, 20 and 63 become 40 | 0 = 40, 80 | 1 = 81 and 252 | 3 =
    // 255. A renderer that used DAC entry 1 directly would show the default blue.
    f->attributePalette[1] = 0x21;
    f->dac[0x21][0] = 10;  // 6-bit levels, expanded as (v << 2) | (v >> 4)
    f->dac[0x21][1] = 20;
    f->dac[0x21][2] = 63;
    struct Case {
        ColorDepth depth;
        const char* fg;
    };
    for (const Case& c : {Case{ColorDepth::Direct, "rgb:40,81,255"}, Case{ColorDepth::Palette256, "256:27"},
                          Case{ColorDepth::Basic16, "16:12"}}) {
        Renderer r(xtermCapabilities(c.depth));
        ScreenModel m(80, 25);
        m.play(render(r, *f));
        EXPECT_EQ(m.at(0, 0).fg, c.fg);
    }
}

TEST(TerminalRender, BlinkFollowsTheFrame) {
    struct Case {
        bool blinkEnabled, blinkOn;
        char32_t shown;
        const char* bg;
    };
    // Attribute 0x8F has bit 7 set and foreground 15. In the off phase the letter goes but its
    // background stays black; with blinking disabled the same bit makes the background colour 8,
    // and blinkOn no longer matters.
    const Case cases[] = {
        {true, true, U'X', "rgb:0,0,0"},
        {true, false, U' ', "rgb:0,0,0"},
        {false, false, U'X', "rgb:85,85,85"},  // bit 7 is a bright background then
    };
    for (const Case& c : cases) {
        auto f = freshFrame();
        setCell(*f, 1, 1, 'X', 0x8F);
        f->blinkEnabled = c.blinkEnabled;
        f->blinkOn = c.blinkOn;
        Renderer r(xtermCapabilities(ColorDepth::Direct));
        ScreenModel m(80, 25);
        m.play(render(r, *f));
        EXPECT_EQ(m.at(1, 1).cp, c.shown);
        EXPECT_EQ(m.at(1, 1).bg, c.bg);
    }
}

// After the first frame only what changed is written, and the terminal still shows the frame.
TEST(TerminalRender, WritesOnlyWhatChanged) {
    struct Case {
        const char* name;
        std::function<void(Frame&)> change;
        // A ceiling for the second frame's output, with some room for how the escape sequences are
        // composed. Zero is exact: an unchanged frame must write nothing.
        std::size_t maxBytes;
    };
    const Case cases[] = {
        {"nothing", [](Frame&) {}, 0},
        {"one cell", [](Frame& f) { setCell(f, 12, 40, 0xB2, 0x4E); }, 48},
        {"one colour", [](Frame& f) { setCell(f, 5, 5, 'A', 0x1F); }, 40},
        {"a word", [](Frame& f) { for (int i = 0; i < 5; ++i) setCell(f, 20, 10 + i, "HELLO"[i], 0x0F); }, 50},
        {"two cells with a gap", [](Frame& f) { setCell(f, 7, 2, '1', 0x07); setCell(f, 7, 4, '2', 0x07); }, 40},
        {"blink phase", [](Frame& f) { f.blinkOn = false; }, 60},
        {"cursor shown", [](Frame& f) { f.cursorVisible = true; f.cursorRow = 9; f.cursorColumn = 30; }, 30},
    };
    for (const Case& c : cases) {
        auto f = freshFrame();
        // The page is filled with visible letters so that redrawing more than the change soon
        // breaks the limit: one row of 80 letters is already longer than any limit above.
        for (int i = 0; i < 2000; ++i) setCell(*f, i / 80, i % 80, static_cast<std::uint8_t>('a' + i % 26), 0x07);
        setCell(*f, 3, 3, 'B', 0x8C);  // blinking
        setCell(*f, 3, 4, 'L', 0x8C);
        setCell(*f, 5, 5, 'A', 0x0F);
        Renderer r(xtermCapabilities(ColorDepth::Direct));
        ScreenModel m(80, 25);
        m.play(render(r, *f));
        c.change(*f);
        // The size limit alone would pass a renderer that wrote too little. Playing the output
        // over the first frame and checking the whole screen catches changes that were skipped.
        std::string out = render(r, *f);
        m.play(out);
        EXPECT_LE(out.size(), c.maxBytes) << c.name;
        EXPECT_TRUE(m.errors().empty()) << c.name;
        expectShows(m, *f, ColorDepth::Direct);
        // One case shows the cursor, and 9 and 30 are the row and column it sets; a new case with
        // a visible cursor would need to use the same place.
        if (f->cursorVisible) {
            EXPECT_TRUE(m.cursorVisible());
            EXPECT_EQ(m.cursorRow(), 9);
            EXPECT_EQ(m.cursorColumn(), 30);
        } else {
            EXPECT_FALSE(m.cursorVisible()) << c.name;
        }
    }
}

// A tall page scrolled by whole rows: the terminal scrolls and only the new rows are drawn.
TEST(TerminalRender, RowScrollingMovesTheTerminalsLines) {
    static std::uint8_t page[61 * 160];  // show(35) copies 26 rows: up to row 60
    // Neighbouring rows differ in every glyph, since the pattern shifts by 3 modulo 5, so drawing
    // a scrolled page in place costs many bytes. Attributes run from 1 to 15 on background 0: no
    // cell hides its glyph and none blinks.
    for (int row = 0; row < 60; ++row)
        for (int col = 0; col < 80; ++col) {
            page[row * 160 + col * 2] = static_cast<std::uint8_t>(0xB0 + (row * 3 + col) % 5);
            page[row * 160 + col * 2 + 1] = static_cast<std::uint8_t>((row + col / 8) % 15 + 1);
        }
    auto f = freshFrame();
    auto show = [&](int firstRow) {
        // The start address counts character cells, 80 to a row, while the page is copied by
        // bytes, 160 to a row. The two must move together: the address hints at a scroll, and the
        // text is what has to be on the screen after it.
        f->startAddress = static_cast<std::uint16_t>(firstRow * 80);
        std::memcpy(f->text, page + firstRow * 160, std::size_t(kFrameTextRows) * kTextColumns * 2);
    };
    struct Size {
        int columns, rows, top, left;
    };
    // For 100 x 30 the margins are (30 - 25) / 2 = 2 rows and (100 - 80) / 2 = 10 columns.
    for (Size size : {Size{80, 25, 0, 0}, Size{100, 30, 2, 10}}) {  // the second: centred, margins scroll along
        Renderer r(xtermCapabilities(ColorDepth::Palette256));
        // A second renderer is made to redraw everything on a model of its own. It shows that both
        // ways give the same screen and supplies the byte count to compare with.
        Renderer full(xtermCapabilities(ColorDepth::Palette256));
        r.setTerminalSize(size.columns, size.rows);
        full.setTerminalSize(size.columns, size.rows);
        full.setFullRedraw(true);
        ScreenModel m(size.columns, size.rows), mFull(size.columns, size.rows);
        show(0);
        m.play(render(r, *f));
        mFull.play(render(full, *f));
        std::size_t changeOnly = 0, fullBytes = 0;
        // The steps are +1, +1, +3, -1, +16, +15, -1 and -34: small moves both ways, larger ones
        // that still keep some rows on the screen, and a jump longer than the screen is high.
        for (int first : {1, 2, 5, 4, 20, 35, 34, 0}) {
            show(first);
            std::string out = render(r, *f), outFull = render(full, *f);
            m.play(out);
            mFull.play(outFull);
            changeOnly += out.size();
            fullBytes += outFull.size();
            expectShows(m, *f, ColorDepth::Palette256, size.top, size.left);
            expectShows(mFull, *f, ColorDepth::Palette256, size.top, size.left);
        }
        // Whole terminal lines may scroll, margins included, so the cells around the area are
        // checked for picture colours dragged into them.
        for (int row = 0; row < size.rows; ++row)
            for (int col = 0; col < size.columns; ++col)
                if (row < size.top || row >= size.top + 25 || col < size.left || col >= size.left + 80) {
                    ASSERT_EQ(m.at(row, col).bg, "default") << row << "," << col;
                }
        EXPECT_TRUE(m.errors().empty());
        EXPECT_GE(m.scrolls(), 5);
        // The incremental output must stay under a third of the full redraws. Multiplying instead
        // of dividing keeps the comparison exact in integers.
        EXPECT_LT(changeOnly * 3, fullBytes);
    }
}

// An unrelated picture at a new start address is redrawn, not scrolled.
TEST(TerminalRender, ScrollsOnlyWhenItPays) {
    auto f = freshFrame();
    Renderer r(xtermCapabilities(ColorDepth::Direct));
    ScreenModel m(80, 25);
    for (int i = 0; i < 2000; ++i) setCell(*f, i / 80, i % 80, 'x', 0x07);
    m.play(render(r, *f));
    // Moving the start address by one row looks like a scroll, but no row of the new text matches
    // one already on the screen, so scrolling would save nothing.
    f->startAddress = 80;
    for (int i = 0; i < 2000; ++i) setCell(*f, i / 80, i % 80, 'y', 0x07);
    m.play(render(r, *f));
    EXPECT_EQ(m.scrolls(), 0);
    expectShows(m, *f, ColorDepth::Direct);
}

TEST(TerminalRender, CentresTheAreaInALargerTerminal) {
    auto f = freshFrame();
    // Glyphs in the first and last cells pin down both corners of the area, so an offset wrong by
    // one row or column shows.
    setCell(*f, 0, 0, 0xC9, 0x0F);
    setCell(*f, 24, 79, 0xBC, 0x0F);
    f->cursorVisible = true;
    f->cursorRow = 2;
    f->cursorColumn = 3;
    Renderer r(xtermCapabilities(ColorDepth::Direct));
    // Both sizes leave an odd remainder, and halves round down: (31 - 25) / 2 = 3 rows and (101 -
    // 80) / 2 = 10 columns. The cursor at row 2, column 3 therefore lands on row 5, column 13.
    r.setTerminalSize(101, 31);
    ScreenModel m(101, 31);
    m.play(render(r, *f));
    expectShows(m, *f, ColorDepth::Direct, 3, 10);
    EXPECT_EQ(m.at(2, 10).bg, "default");  // outside the area: untouched
    EXPECT_EQ(m.at(3, 9).bg, "default");
    EXPECT_EQ(m.cursorRow(), 5);
    EXPECT_EQ(m.cursorColumn(), 13);
}

TEST(TerminalRender, GraphicsModeAsHalfBlocks) {
    auto f = freshFrame();
    f->mode = 0x13;
    const std::uint8_t red[3] = {63, 0, 0}, blue[3] = {0, 0, 63};
    std::memcpy(f->dac[1], red, 3);
    std::memcpy(f->dac[2], blue, 3);
    // Mode 0x13 has 320 x 200 pixels, so each of the 80 x 25 cells covers 4 x 8 of them: the upper
    // four rows give the half block's foreground, the lower four its background. These loops fill
    // the first two cells.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            f->pixels[y * 320 + x] = 1;        // cell 0,0: red over blue
            f->pixels[(y + 4) * 320 + x] = 2;
            f->pixels[y * 320 + 4 + x] = 2;    // cell 0,1: blue over blue
            f->pixels[(y + 4) * 320 + 4 + x] = 2;
        }
    Renderer r(xtermCapabilities(ColorDepth::Direct));
    ScreenModel m(80, 25);
    m.play(render(r, *f));
    EXPECT_TRUE(m.errors().empty());
    EXPECT_EQ(m.at(0, 0).cp, U'▀');
    EXPECT_EQ(m.at(0, 0).fg, "rgb:255,0,0");
    EXPECT_EQ(m.at(0, 0).bg, "rgb:0,0,255");
    // When both halves have the same colour a space on that background is enough, and no half
    // block is sent.
    EXPECT_EQ(m.at(0, 1).cp, U' ');
    EXPECT_EQ(m.at(0, 1).bg, "rgb:0,0,255");
    EXPECT_EQ(m.at(10, 40).bg, "rgb:0,0,0");
    EXPECT_FALSE(m.cursorVisible());
}

TEST(TerminalRender, SynchronisedUpdateBracketsEachFrame) {
    auto f = freshFrame();
    Capabilities caps = xtermCapabilities(ColorDepth::Direct);
    caps.synchronizedUpdate = true;
    Renderer r(caps);
    std::string out = render(r, *f);
    // rfind with position 0 can match at the start alone, so this tests for a prefix. The closing
    // sequence is eight bytes long, hence the 8 below.
    EXPECT_EQ(out.rfind("\x1b[?2026h", 0), 0u);
    EXPECT_EQ(out.substr(out.size() - 8), "\x1b[?2026l");
    EXPECT_EQ(render(r, *f), "");  // no empty brackets when nothing changed
}

// The notice of a terminal smaller than 80 x 25 is whole at any width: wrapped at spaces, from
// the top left; a shorter form when the rows are too few for it.
TEST(TerminalRender, TooSmallShowsTheWholeNoticeWrapped) {
    struct Case {
        int columns, rows;
        std::u32string text;
    };
    const std::u32string full = U"ansilink needs a terminal of at least 80 x 25 (this one is ";
    // The full notice is 104 characters at 40 x 2, more than the 80 cells there, so a shorter form
    // is expected; at 20 x 1 just the 18-character one fits. At 9 columns the longest word, of
    // eight letters, still fits on a row.
    const Case cases[] = {
        {79, 25, full + U"79 x 25): make it larger, or press Esc to quit"},
        {60, 20, full + U"60 x 20): make it larger, or press Esc to quit"},
        {20, 10, full + U"20 x 10): make it larger, or press Esc to quit"},
        {9, 30, full + U"9 x 30): make it larger, or press Esc to quit"},
        {40, 2, U"ansilink needs 80 x 25, not 40 x 2; Esc quits"},
        {20, 1, U"80 x 25; Esc quits"},
    };
    const Case ending[] = {
        {60, 20, full + U"60 x 20): the run is ending (Ctrl-C ends it at once)"},
        {40, 2, U"ansilink needs 80 x 25, not 40 x 2; ending"},
    };
    // The flag is passed on to renderTooSmall: false gives the wording that offers Esc, true the
    // one that says the run is ending.
    std::vector<std::pair<Case, bool>> all;
    for (const Case& c : cases) all.push_back({c, false});
    for (const Case& c : ending) all.push_back({c, true});
    for (const auto& [c, isEnding] : all) {
        SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows) + (isEnding ? " ending" : ""));
        Renderer r(xtermCapabilities(ColorDepth::Direct));
        r.setTerminalSize(c.columns, c.rows);
        EXPECT_FALSE(r.fits());
        std::string out;
        r.renderTooSmall(out, isEnding);
        ScreenModel m(c.columns, c.rows);
        m.play(out);
        EXPECT_TRUE(m.errors().empty()) << m.errors().front();
        // The rows, joined by spaces where a line was broken at one, give the notice back.
        std::u32string shown;
        for (int row = 0; row < c.rows; ++row) {
            std::u32string line = m.rowText(row);
            // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
            // row is erased and then skipped.
            line.erase(line.find_last_not_of(U' ') + 1);
            if (line.empty()) continue;
            // A space is put back just where the notice has one at this point, so a word split
            // over two rows also rejoins correctly. At 20 columns the first row is "ansilink needs
            // a", 16 long; character 16 of the notice is a space, so one is added before
            // "terminal".
            if (!shown.empty() && c.text.size() > shown.size() && c.text[shown.size()] == U' ') shown += U' ';
            shown += line;
        }
        EXPECT_EQ(shown, c.text);
    }
    Renderer r(xtermCapabilities(ColorDepth::Direct));
    r.setTerminalSize(60, 20);
    std::string out;
    r.renderTooSmall(out);
    auto f = freshFrame();
    // The notice is cleared from the string first, so that what is checked below comes from
    // renderFrame alone. The size is still 60 x 20 at that point.
    out.clear();
    r.renderFrame(*f, out);
    EXPECT_EQ(out, "");  // nothing is drawn until it grows
}

TEST(Colors, ChosenFromTheOptionThenColortermThenTerminfo) {
    using terminal::ColorDepth;
    struct Case {
        // 0 leaves the choice to the environment. Another value decides by itself: 16 wins over
        // "truecolor" and an RGB entry, and 24 gives Direct even where terminfo reports 8 colours.
        int requested;
        const char* colorterm;
        bool known;
        int colors;
        bool rgb;
        ColorDepth expected;
    } cases[] = {
        {0, "truecolor", false, 0, false, ColorDepth::Direct},
        {0, "24bit", true, 8, false, ColorDepth::Direct},
        {0, "yes", true, 256, false, ColorDepth::Palette256},  // another word says nothing
        {0, nullptr, true, 256, false, ColorDepth::Palette256},
        {0, nullptr, true, 88, false, ColorDepth::Basic16},
        {0, nullptr, true, -1, false, ColorDepth::Basic16},     // dumb: no colors capability
        {0, "", true, 16777216, true, ColorDepth::Direct},       // a *-direct entry
        {0, nullptr, false, 0, false, ColorDepth::Basic16},     // no terminfo entry for TERM
        {16, "truecolor", true, 256, true, ColorDepth::Basic16},
        {256, nullptr, false, 0, false, ColorDepth::Palette256},
        {24, nullptr, true, 8, false, ColorDepth::Direct},
    };
    for (const Case& c : cases) {
        // An unset variable is a null pointer, which must not be added to a std::string, so a word
        // takes its place in the trace.
        SCOPED_TRACE(std::to_string(c.requested) + " " + (c.colorterm ? c.colorterm : "(unset)") + " " +
                     std::to_string(c.colors));
        EXPECT_EQ(terminal::chooseColorDepth(c.requested, c.colorterm, c.known, c.colors, c.rgb), c.expected);
    }
}

TEST(Colors, TheExportsCubeColoursAreTheTerminalHosts) {
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t rgb = kTextColorRgb[i];
        // kTextColor256 is a fixed table, and this ties it to what nearest256 computes from
        // kTextColorRgb. A change to the RGB values or to the matching has to be carried over to
        // the table.
        EXPECT_EQ(kTextColor256[i], terminal::nearest256(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF)) << i;
    }
}

// A viewed picture's font may have another code page: its bytes reach the terminal as the
// characters that font draws (Cyrillic for 866, Latin-1 for an Amiga face, where 0xDB is Û and
// 0xFF ÿ, no block or blank), a change of code page redraws every cell, and graphics keep 437's
// half blocks.
TEST(TerminalRender, CellsTakeTheCodePageOfTheViewsFont) {
    Font cyrillic, amiga;
    cyrillic.codePage = 866;
    amiga.codePage = fonts::kLatin1;
    amiga.name = "Amiga Topaz 2";
    struct Case {
        const Font* font;
        const char32_t shown[5];  // bytes 0x8F, 0xE0, 0xDB, 0xFF, 0x41
    };
    // No font means code page 437. In Latin-1, 0x8F is a control code without a glyph, so a blank
    // is expected, and it must not reach the terminal as it is.
    const Case cases[] = {{nullptr, {U'Å', U'α', U'█', U' ', U'A'}},
                          {&cyrillic, {U'П', U'р', U'█', U' ', U'A'}},
                          {&amiga, {U' ', U'à', U'Û', U'ÿ', U'A'}}};
    auto f = freshFrame();
    const std::uint8_t bytes[5] = {0x8F, 0xE0, 0xDB, 0xFF, 0x41};
    // The cells are set once and the frame stays the same through the cases, so the change of code
    // page alone has to make the renderer draw them again.
    for (int i = 0; i < 5; ++i) setCell(*f, 3, i, bytes[i], 0x1E);
    Renderer r(xtermCapabilities(ColorDepth::Direct));
    ScreenModel m(80, 25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font ? c.font->codePage : 437);
        r.setCodePage(&codePageOf(c.font));
        m.play(render(r, *f));
        ASSERT_TRUE(m.errors().empty()) << m.errors().front();
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(m.at(3, i).cp, c.shown[i]) << i;
            EXPECT_EQ(m.at(3, i).bg, colorName(ColorDepth::Direct, kTextColorRgb[1])) << i;  // blue behind all
        }
    }
    // Mode 0x13 under the Latin-1 page: still the upper half block, not ß.
    f->mode = 0x13;
    // In every cell the upper four pixel rows have colour 15 and the lower four colour 1, so a
    // half block is needed. Its CP437 byte, 0xDF, is ß in Latin-1, the page still set from the
    // last case.
    for (int y = 0; y < 200; ++y) std::memset(f->pixels + y * 320, y % 8 < 4 ? 15 : 1, 320);
    m.play(render(r, *f));
    EXPECT_EQ(m.at(0, 0).cp, U'▀');
}
