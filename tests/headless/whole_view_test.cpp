// The viewer's whole page, headless: a picture wider than 80 columns (ANSI with SAUCE, BinaryText
// without) pans with Left and Right, a tall one scrolls to its last row (past 65,535 scanlines and
// the 16-bit start address), and --strict keeps the period page (255 rows, wrapped at 80 columns).
// The screen is the last one the run wrote: the wait for Esc of a short picture, or the scroller
// standing still once the key script has run out, which the headless host only sees when the
// machine has parked the loop: a screen of the bottom of the 5,000-row picture also shows it
// parked there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/shell.h"
#include "support/temp_tree.h"

namespace {

using namespace ansilink::testsupport;

// Row r of a picture `columns` wide: "L<r>" at column 1, "R<r>" at column 81 (when there is one),
// dots between, one column short of the width (so that no row wraps).
std::string rowText(int r, int columns) {
    std::string row(static_cast<std::size_t>(columns - 1), '.');
    const std::string left = "L" + std::to_string(r), right = "R" + std::to_string(r);
    row.replace(0, left.size(), left);
    if (columns > 80) row.replace(80, right.size(), right);
    return row;
}

// The rows, then Ctrl-Z and a SAUCE record of an ANSi picture of that width and height.
std::string picture(int rows, int columns) {
    std::string body;
    for (int r = 1; r <= rows; ++r) body += rowText(r, columns) + "\r\n";
    std::string record = "SAUCE00" + std::string(35 + 20 + 20, ' ') + "20261231";
    record.append(4, '\0');
    record += '\x01';
    record += '\x01';
    record += static_cast<char>(columns & 0xFF);
    record += static_cast<char>(columns >> 8);
    record += static_cast<char>(rows & 0xFF);
    record += static_cast<char>(rows >> 8);
    record.resize(128, '\0');
    return body + "\x1a" + record;
}

// The same rows as BinaryText cells (light grey on black) without a SAUCE record: 160 columns.
std::string binaryText(int rows) {
    std::string cells;
    for (int r = 1; r <= rows; ++r) {
        std::string row = rowText(r, 160);
        row.resize(160, ' ');
        for (char ch : row) cells += {ch, '\x07'};
    }
    return cells;
}

std::string repeated(const std::string& key, int times) {
    std::string keys;
    for (int i = 0; i < times; ++i) keys += " " + key;
    return keys;
}

// The lines of a screen's text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// What 80 columns from `first` of a picture row look like on the screen (blank past its end).
std::string shown(const std::string& row, std::size_t first) {
    std::string out = first < row.size() ? row.substr(first, 80) : std::string();
    out.resize(80, ' ');
    return out;
}

TEST(WholeView, WidePicturesPanAndTallOnesScrollToTheirLastRow) {
    struct Case {
        const char* name;
        int rows, columns;
        const char* options;
        std::string keys;
        int topRow;       // the picture row on the screen's first line
        int firstColumn;  // from 0
        bool wrapped;     // --strict: a row wider than 80 goes on in the next line of the page
        bool binary = false;  // BinaryText without SAUCE (PIC.BIN) instead of ANSI with it
    };
    const std::string stopGlide = "+500 SPACE";
    const Case cases[] = {
        {"Right pans 8 columns a key", 30, 160, "", stopGlide + repeated("RIGHT", 3), 1, 24, false},
        {"panned to the right edge and one Left back", 30, 160, "", stopGlide + repeated("RIGHT", 12) + " LEFT", 1, 72, false},
        {"a short wide picture pans in its wait for Esc", 20, 160, "", repeated("RIGHT", 2), 1, 16, false},
        {"300 rows: End shows the last", 300, 80, "", stopGlide + " END", 276, 0, false},
        {"5,000 rows of 160: End, then the second half", 5000, 160, "", stopGlide + " END" + repeated("RIGHT", 10), 4976, 80, false},
        {"--strict: the first 255 rows", 300, 80, "--strict", stopGlide + " END", 231, 0, false},
        {"BinaryText without SAUCE: 160 columns", 30, 160, "", stopGlide + repeated("RIGHT", 10), 1, 80, false, true},
        {"--strict: 80 columns, Right does nothing", 30, 160, "--strict", stopGlide + " HOME" + repeated("RIGHT", 3), 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir, scratch;
        const std::string file = c.binary ? dir.file("PIC.BIN", binaryText(c.rows)) : dir.file("PIC.ANS", picture(c.rows, c.columns));
        const std::string screens = dir.path("S");
        const CommandResult r = runCapturing(quote(ANSILINK_BINARY) + " --headless " + c.options + " --keys=" +
                                                 quote(c.keys) + " --screens=" + quote(screens) + " " + quote(file),
                                             scratch);
        ASSERT_EQ(r.status, 3) << r.err;  // the script ran out while the picture waits
        std::vector<std::string> written;
        for (const auto& e : std::filesystem::directory_iterator(screens))
            if (e.path().extension() == ".txt") written.push_back(e.path().string());
        ASSERT_FALSE(written.empty());
        std::sort(written.begin(), written.end());
        const std::vector<std::string> screen = lines(readFile(written.back()));
        ASSERT_EQ(screen.size(), 25u);
        const std::string top = rowText(c.topRow, c.columns);
        const auto first = static_cast<std::size_t>(c.firstColumn);
        EXPECT_EQ(screen[0], shown(top, first));
        EXPECT_EQ(screen[1], c.wrapped ? shown(top, 80) : shown(rowText(c.topRow + 1, c.columns), first));
        if (!c.wrapped && c.topRow > 1) {
            EXPECT_EQ(screen[24], shown(rowText(c.topRow + 24, c.columns), first));
        }
    }
}

}  // namespace
