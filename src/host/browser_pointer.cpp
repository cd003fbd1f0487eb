// The browser's list as the host sees it on the screen (browser_pointer.h).
#include "host/browser_pointer.h"

#include <algorithm>
#include <cstdlib>

#include "platform/scan_codes.h"

namespace ansilink {

namespace {

// The browser's list: rows 15 to 21 inside its frame, each entry's name from column 4; the
// highlighted entry is white on red (0x4F) across columns 4 to 77.
constexpr int kFirstListRow = 15, kLastListRow = 21;
constexpr int kNameColumn = 4, kLastListColumn = 77;
constexpr std::uint8_t kHighlight = 0x4F;

std::uint8_t character(const Frame& f, int column, int row) { return f.text[((row - 1) * kTextColumns + column - 1) * 2]; }
std::uint8_t attribute(const Frame& f, int column, int row) {
    return f.text[((row - 1) * kTextColumns + column - 1) * 2 + 1];
}

}  // namespace

int browserHighlightRow(const Frame& f) {
    if (f.mode != 3 || f.startAddress != 0 || f.presetRowScan != 0) return 0;
    // The frame's corners: ┌ ┐ on row 12, ├ ┤ on row 14, └ ┘ on row 23.
    struct Corner {
        int row;
        std::uint8_t left, right;
    };
    for (const Corner& c : {Corner{12, 0xDA, 0xBF}, Corner{14, 0xC3, 0xB4}, Corner{23, 0xC0, 0xD9}})
        if (character(f, 1, c.row) != c.left || character(f, kTextColumns, c.row) != c.right) return 0;
    int found = 0;
    for (int row = kFirstListRow; row <= kLastListRow; ++row) {
        if (attribute(f, kNameColumn, row) != kHighlight || attribute(f, kLastListColumn, row) != kHighlight) continue;
        if (found != 0) return 0;  // two highlighted rows: not the browser's list
        found = row;
    }
    return found;
}

int BrowserPointer::press(const Frame& shown, int column, int row, std::uint64_t nowMs, PointerKey* keys) {
    const int onScreen = browserHighlightRow(shown);
    if (onScreen == 0 || row < kFirstListRow || row > kLastListRow || column < kNameColumn || column > kLastListColumn) {
        lastPressMs_ = 0;
        return 0;
    }
    // A row below the last entry is blank (an entry's name never begins with a space).
    if (row != onScreen && character(shown, kNameColumn, row) == ' ' && attribute(shown, kNameColumn, row) != kHighlight) {
        lastPressMs_ = 0;
        return 0;
    }
    if (expectedRow_ != 0 && (onScreen == expectedRow_ || nowMs >= expectedUntilMs_)) expectedRow_ = 0;
    const int highlighted = expectedRow_ != 0 ? expectedRow_ : onScreen;
    const bool second = lastPressMs_ != 0 && row == lastRow_ && nowMs - lastPressMs_ <= kDoubleClickMs;
    int n = 0;
    // Within the list's window the program moves the highlight without moving the window.
    const PointerKey step{0, row > highlighted ? scan::kDown : scan::kUp};
    for (int i = std::abs(row - highlighted); i > 0 && n < kMaxKeys - 1; --i) keys[n++] = step;
    if (second) {
        keys[n++] = PointerKey{13, scan::kEnter};
        lastPressMs_ = 0;  // a third press starts again
        expectedRow_ = 0;
    } else {
        lastRow_ = row;
        lastPressMs_ = nowMs;
        if (row != highlighted) {
            expectedRow_ = row;
            expectedUntilMs_ = nowMs + 1000;
        }
    }
    return n;
}

namespace {

int repeatKey(int notches, std::uint8_t positive, std::uint8_t negative, PointerKey* keys) {
    const PointerKey k{0, notches > 0 ? positive : negative};
    const int n = std::min(std::abs(notches), BrowserPointer::kMaxKeys);
    for (int i = 0; i < n; ++i) keys[i] = k;
    return n;
}

}  // namespace

int BrowserPointer::wheel(int notches, PointerKey* keys) { return repeatKey(notches, scan::kUp, scan::kDown, keys); }

int BrowserPointer::sideWheel(int notches, PointerKey* keys) {
    return repeatKey(notches, scan::kRight, scan::kLeft, keys);
}

}  // namespace ansilink
