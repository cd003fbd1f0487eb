// The mouse in the browser as keys: the browser found on the screen by its frame and its
// highlighted row, a press moving the highlight by Up and Down, a second press on the same row
// opening it, and nothing done outside the list or off the browser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "assets/assets.h"
#include "host/browser_pointer.h"
#include "platform/scan_codes.h"

using namespace ansilink;

namespace {

// The browser's screen with `entries` names on the list rows from 15 and the highlight on `row`.
Frame browserFrame(int entries, int highlightRow) {
    Frame f;
    std::memcpy(f.text, browserBackground, sizeof browserBackground);
    for (int i = 0; i < 7; ++i) {
        const int row = 15 + i;
        for (int column = 4; column <= 77; ++column) {
            std::uint8_t* cell = f.text + ((row - 1) * 80 + column - 1) * 2;
            cell[0] = ' ';
            cell[1] = row == highlightRow ? 0x4F : 0x0F;
        }
        if (i < entries) f.text[((row - 1) * 80 + 3) * 2] = static_cast<std::uint8_t>('A' + i);
    }
    return f;
}

std::string keys(const PointerKey* k, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += k[i].scanCode == scan::kUp ? "U" : k[i].scanCode == scan::kDown ? "D" : k[i].character == 13 ? "E"
           : k[i].scanCode == scan::kLeft ? "L" : k[i].scanCode == scan::kRight ? "R" : "?";
    return s;
}

TEST(BrowserPointer, FindsTheBrowserByItsFrameAndItsHighlight) {
    EXPECT_EQ(browserHighlightRow(browserFrame(5, 17)), 17);
    Frame scrolled = browserFrame(5, 17);
    scrolled.startAddress = 80;  // a picture scrolled: not the browser
    EXPECT_EQ(browserHighlightRow(scrolled), 0);
    Frame graphics = browserFrame(5, 17);
    graphics.mode = 0x13;
    EXPECT_EQ(browserHighlightRow(graphics), 0);
    Frame noFrame = browserFrame(5, 17);
    noFrame.text[(11 * 80) * 2] = ' ';  // the top left corner gone
    EXPECT_EQ(browserHighlightRow(noFrame), 0);
    EXPECT_EQ(browserHighlightRow(browserFrame(5, 0)), 0);  // no row highlighted
}

TEST(BrowserPointer, PressesMoveTheHighlightAndASecondPressOpens) {
    struct Press {
        int column, row;
        std::uint64_t ms;
        const char* keys;
    };
    struct Case {
        const char* name;
        int entries, highlight;
        std::vector<Press> presses;
    };
    const Case cases[] = {
        {"down three, then the second press opens", 7, 15, {{10, 18, 1000, "DDD"}, {10, 18, 1200, "E"}}},
        {"up two", 7, 20, {{4, 18, 1000, "UU"}}},
        {"on the highlighted row: a double click opens it", 7, 16, {{40, 16, 1000, ""}, {77, 16, 1300, "E"}}},
        {"too slow for a double click: a second single one", 7, 16, {{40, 17, 1000, "D"}, {40, 17, 1600, ""}}},
        {"a double click on another row after a move", 7, 15, {{5, 16, 1000, "D"}, {5, 19, 1100, "DDD"}}},
        // The second press comes before the screen shows the first one's move: the keys count
        // from where the first press put the highlight.
        {"the moved highlight is remembered", 7, 15, {{5, 19, 1000, "DDDD"}, {5, 17, 1100, "UU"}}},
        {"a blank row below the last entry", 3, 15, {{5, 19, 1000, ""}}},
        {"outside the list", 7, 15, {{5, 14, 1000, ""}, {3, 16, 1000, ""}, {78, 16, 1000, ""}, {5, 22, 1000, ""}}},
        {"a third press starts again", 7, 15, {{5, 15, 1000, ""}, {5, 15, 1100, "E"}, {5, 15, 1200, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserPointer pointer;
        const Frame f = browserFrame(c.entries, c.highlight);
        for (const Press& p : c.presses) {
            PointerKey k[BrowserPointer::kMaxKeys];
            const int n = pointer.press(f, p.column, p.row, p.ms, k);
            EXPECT_EQ(keys(k, n), p.keys) << "press on row " << p.row << " at " << p.ms;
        }
    }
}

TEST(BrowserPointer, PressesOffTheBrowserTypeNothingAndTheWheelTypesArrows) {
    BrowserPointer pointer;
    Frame picture;  // a blank text screen
    PointerKey k[BrowserPointer::kMaxKeys];
    EXPECT_EQ(pointer.press(picture, 5, 16, 1000, k), 0);
    EXPECT_EQ(pointer.press(picture, 5, 16, 1100, k), 0);
    EXPECT_EQ(keys(k, BrowserPointer::wheel(2, k)), "UU");
    EXPECT_EQ(keys(k, BrowserPointer::wheel(-1, k)), "D");
    EXPECT_EQ(keys(k, BrowserPointer::wheel(-40, k)), "DDDDDDDD");
    EXPECT_EQ(BrowserPointer::wheel(0, k), 0);
    // The horizontal wheel: to the right types Right (panning a wide picture), to the left Left.
    EXPECT_EQ(keys(k, BrowserPointer::sideWheel(3, k)), "RRR");
    EXPECT_EQ(keys(k, BrowserPointer::sideWheel(-20, k)), "LLLLLLLL");
    EXPECT_EQ(BrowserPointer::sideWheel(0, k), 0);
}

}  // namespace
