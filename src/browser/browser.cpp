// The browser screen: the background with its framed list window, seven catalogue entries in the
// window, the cursor keys that move the highlight, Enter on directories, drives and files, Esc.
#include <cstring>

#include "ansi/viewer.h"
#include "assets/assets.h"
#include "browser/catalog.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/scan_codes.h"

namespace ansilink {

namespace {

constexpr int kWindowRows = 7;
constexpr int kFirstListRow = 15;
constexpr int kListColumn = 4;
constexpr int kRowWidth = 74;

// Positions within the row text, counted from 1.
constexpr int kKindPosition = 17;
constexpr int kTitlePosition = 17;
constexpr int kAuthorPosition = 54;

constexpr int kSauceTitleOffset = 7;
constexpr int kSauceTitleBytes = 35;
constexpr int kSauceAuthorOffset = 42;
constexpr int kSauceAuthorBytes = 20;

constexpr std::uint8_t kKeyEnter = 13;
constexpr std::uint8_t kKeyEsc = 27;

BoundedString<kRowWidth> rowText;

void placeText(int position, const char* bytes, int count) {
    std::memcpy(rowText.data() + (position - 1), bytes, static_cast<std::size_t>(count));
}

// The 74 characters of one list row for entry e (probing it first, so a record found now shows).
void composeRow(CatalogEntry& e) {
    probeSauce(e);
    placeText(1, e.name.data(), static_cast<int>(e.name.size()));
    switch (e.kind) {
        case Directory: placeText(kKindPosition, "DIR", 3); break;
        case Drive: placeText(kKindPosition, "Drive", 5); break;
        case SauceFile:
            placeText(kTitlePosition, reinterpret_cast<const char*>(e.sauceRecord + kSauceTitleOffset),
                      kSauceTitleBytes);
            placeText(kAuthorPosition, reinterpret_cast<const char*>(e.sauceRecord + kSauceAuthorOffset),
                      kSauceAuthorBytes);
            break;
        default: break;
    }
}

// The row text into the 74 cells from column 4 of the screen row, in the current attribute: every
// byte as its glyph, straight into the text page. A title or author may hold any byte, and through
// the console the bytes 7, 8, 10 and 13 would ring the bell or move the cursor, scrolling the
// screen away. The cursor ends after the row, where writing it through the console leaves it.
void writeRowCells(int screenRow) {
    for (int k = 0; k < kRowWidth; ++k) {
        const std::uint16_t o = cellOffset(screenRow, kListColumn + k);
        textPage[o] = static_cast<std::uint8_t>(rowText.data()[k]);
        textPage[static_cast<std::uint16_t>(o + 1)] = currentAttribute;
    }
    gotoXY(kListColumn + kRowWidth, screenRow);
}

void clampWindow() {
    BrowserState& s = browserState;
    const int count = catalog.entryCount;
    if (s.top < 0) s.top = 0;
    s.bottom = static_cast<std::int16_t>(s.top + kWindowRows - 1);
    if (count - 1 < s.bottom) s.bottom = static_cast<std::int16_t>(count - 1);
    if (s.selection < s.top) s.selection = s.top;
    if (s.selection > s.bottom) s.selection = s.bottom;
}

void drawList() {
    const BrowserState& s = browserState;
    setTextBackground(0);
    int screenRow = kFirstListRow;
    for (int i = s.top; i <= s.top + kWindowRows - 1; ++i) {
        rowText.clear();
        for (int k = 0; k < kRowWidth; ++k) rowText.push(' ');
        // The index of a row below the table can never reach a slot: bottom is at most
        // entryCount - 1, and entryCount at most 255.
        if (i <= s.bottom) composeRow(catalog.entries[i]);
        gotoXY(kListColumn, screenRow);
        setTextColor(15);
        if (i == s.selection) setTextBackground(4);
        else if (i == s.selection + 1) setTextBackground(0);
        writeRowCells(screenRow);
        ++screenRow;
    }
}

void enterEntry(bool& leave) {
    BrowserState& s = browserState;
    // Only a slot of the list can be entered; an empty list leaves nothing to choose.
    if (s.selection < 0 || s.selection >= catalog.entryCount) return;
    CatalogEntry& e = catalog.entries[s.selection];
    if (e.kind == Directory || e.kind == Drive) {
        changeDirectory(e.name.view());
        if (ioResult() > 0) changeDirectory(startDirectory.view());  // read by buildCatalog
        buildCatalog();
        s.top = 0;
        s.selection = 0;
    } else if (e.kind == SauceFile || e.kind == PlainFile) {
        leave = true;
        chosenName = e.name;
    }
}

}  // namespace

void runBrowser() {
    bool leave = false;
    std::memcpy(textPage.bytes, browserBackground, sizeof browserBackground);
    setTextBackground(0);

    BrowserState& s = browserState;
    while (!leave) {
        clampWindow();
        drawList();

        std::uint8_t c = readKey();
        std::uint8_t x = 0;
        if (c == 0) x = readKey();

        if (c == kKeyEsc) {
            leave = true;
            chosenName = "*";
        }

        int d = 0;
        if (x == scan::kUp) d = -1;
        else if (x == scan::kPageUp) d = -kWindowRows;
        else if (x == scan::kDown) d = 1;
        else if (x == scan::kPageDown) d = kWindowRows;
        const int count = catalog.entryCount;
        s.selection = static_cast<std::int16_t>(s.selection + d);
        if (s.selection < 0) s.selection = 0;
        if (s.selection > count - 1) s.selection = static_cast<std::int16_t>(count - 1);
        if (s.top > s.selection) s.top = static_cast<std::int16_t>(s.top + d);
        if (s.bottom < s.selection) s.top = static_cast<std::int16_t>(s.top + d);

        if (x == scan::kHome) {
            s.top = 0;
            s.selection = 0;
        }
        if (x == scan::kEnd) {
            s.top = static_cast<std::int16_t>(count - kWindowRows);
            s.selection = static_cast<std::int16_t>(count);
        }

        if (c == kKeyEnter) enterEntry(leave);
    }
}

}  // namespace ansilink
