// The console: a window over the whole 80 x 25 screen (the first 25 rows of the text page) with
// one current attribute and the hardware cursor as its cursor. Control bytes 7, 8, 10 and 13 act;
// every other byte is stored as a glyph. Past row 25 the window scrolls up.
#include <cstring>

#include "platform/machine_state.h"
#include "platform/pc.h"

namespace ansilink {

TextAttribute currentAttribute = 0x07;

using vpc::state;

namespace {

void storeCell(int column0, int row0, std::uint8_t c) {
    std::uint16_t o = static_cast<std::uint16_t>(row0 * 160 + column0 * 2);
    textPage[o] = c;
    textPage[static_cast<std::uint16_t>(o + 1)] = currentAttribute;
}

void scrollUp() {
    std::memmove(textPage.bytes, textPage.bytes + 160, 24 * 160);
    for (int c = 0; c < 80; ++c) storeCell(c, 24, ' ');
}

}  // namespace

void initConsole() {
    vpc::enter();
    vpc::State& s = state();
    std::uint16_t o = static_cast<std::uint16_t>(s.video.cursorRow * 160 + s.video.cursorColumn * 2 + 1);
    currentAttribute = static_cast<TextAttribute>(textPage[o] & 0x7F);
}

void gotoXY(int x, int y) {
    vpc::enter();
    vpc::endView();  // the viewer never places the console cursor; everything after it does
    if (x < 1 || x > 80 || y < 1 || y > 25) return;
    vpc::State& s = state();
    s.video.cursorColumn = static_cast<std::uint8_t>(x - 1);
    s.video.cursorRow = static_cast<std::uint8_t>(y - 1);
    vpc::syncCursorLocation();
}

int whereX() { return state().video.cursorColumn + 1; }
int whereY() { return state().video.cursorRow + 1; }

void clearScreen() {
    vpc::enter();
    // The 25 rows lie side by side from offset 0: one fill of (space, attribute) pairs.
    const std::uint8_t cell[2] = {' ', currentAttribute};
    for (int i = 0; i < 25 * 80; ++i) std::memcpy(textPage.bytes + 2 * i, cell, 2);
    vpc::State& s = state();
    s.video.cursorColumn = 0;
    s.video.cursorRow = 0;
    vpc::syncCursorLocation();
}

void writeChar(std::uint8_t c) {
    vpc::enter();
    vpc::State& s = state();
    switch (c) {
        case 7:
            sound(800);
            delay(150);
            noSound();
            return;
        case 8:
            if (s.video.cursorColumn > 0) --s.video.cursorColumn;
            break;
        case 13:
            s.video.cursorColumn = 0;
            break;
        case 10:
            if (s.video.cursorRow < 24) ++s.video.cursorRow;
            else scrollUp();
            break;
        default:
            storeCell(s.video.cursorColumn, s.video.cursorRow, c);
            machine::trace(TraceKind::Char, s.video.cursorColumn + 1, s.video.cursorRow + 1, c, currentAttribute);
            if (++s.video.cursorColumn > 79) {
                s.video.cursorColumn = 0;
                if (s.video.cursorRow < 24) ++s.video.cursorRow;
                else scrollUp();
            }
            break;
    }
    vpc::syncCursorLocation();
}

void writeText(std::string_view text) {
    for (char c : text) writeChar(static_cast<std::uint8_t>(c));
}

void writeLine() {
    writeChar(13);
    writeChar(10);
}

void setTextColor(std::uint8_t color) {
    currentAttribute = static_cast<TextAttribute>((currentAttribute & 0x70) | (color & 0x8F));
}

void setTextBackground(std::uint8_t color) {
    currentAttribute = static_cast<TextAttribute>((currentAttribute & 0x8F) | ((color & 7) << 4));
}

void lowVideo() { currentAttribute = static_cast<TextAttribute>(currentAttribute & ~0x08); }
void highVideo() { currentAttribute = static_cast<TextAttribute>(currentAttribute | 0x08); }

}  // namespace ansilink
