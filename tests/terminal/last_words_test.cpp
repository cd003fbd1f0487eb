// What the final screen leaves on the terminal a run was started from.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/last_words.h"

namespace ansilink {
namespace {

void put(Frame& f, int row, int col, const char* text) {
    for (std::size_t i = 0; text[i]; ++i) f.text[(row * kTextColumns + col + static_cast<int>(i)) * 2] = static_cast<std::uint8_t>(text[i]);
}

TEST(LastWords, TextDownToTheCursor) {
    struct Case {
        const char* what;
        int cursorRow, cursorColumn;
        std::uint8_t mode;
        bool cursorVisible;
        const char* expected;
    };
    // The screen: the credit on row 1, "A" + 0xFF + "B" + blanks on row 3, "tail" on row 4.
    const Case cases[] = {
        {"the credit, cursor at the start of row 2", 1, 0, 3, true, "Coded by Zeto!\n"},
        {"blank rows kept between, trailing blanks cut, 0xFF a blank", 3, 0, 3, true,
         "Coded by Zeto!\n\nA B\n"},
        {"the cursor's row up to its column", 3, 10, 3, true, "Coded by Zeto!\n\nA B\ntail\n"},
        {"the cursor's row before its first character", 3, 2, 3, true, "Coded by Zeto!\n\nA B\nta\n"},
        {"hidden cursor", 1, 0, 3, false, ""},
        {"cursor off the screen", 25, 0, 3, true, ""},
        {"graphics mode", 1, 0, 0x13, true, ""},
        {"cursor at the top left", 0, 0, 3, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = std::make_unique<Frame>();
        put(*f, 0, 0, "Coded by Zeto!");
        put(*f, 2, 0, "A\xff" "B   ");
        put(*f, 3, 0, "tail");
        f->mode = c.mode;
        f->cursorVisible = c.cursorVisible;
        f->cursorRow = static_cast<std::uint8_t>(c.cursorRow);
        f->cursorColumn = static_cast<std::uint8_t>(c.cursorColumn);
        EXPECT_EQ(lastWords(*f), c.expected);
    }
}

TEST(LastWords, GlyphsAsUtf8AndNothingButBlanksIsNothing) {
    auto f = std::make_unique<Frame>();
    f->cursorRow = 2;
    EXPECT_EQ(lastWords(*f), "");  // never-written cells and an empty screen leave nothing
    put(*f, 0, 0, "\x01\xc9\xcd\xbb\x1b");
    EXPECT_EQ(lastWords(*f), "☺╔═╗←\n\n");
}

}  // namespace
}  // namespace ansilink
