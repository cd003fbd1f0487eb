// A view in the font its picture's SAUCE record names, headless: an 8x8 font shows 50 rows, so
// the screen written while the viewer waits holds all 50 (under --strict too when --font asks
// for the font; without it the picture is taller than the screen and glides instead).
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/font_pictures.h"
#include "support/shell.h"
#include "support/temp_tree.h"

namespace {

using namespace ansilink::testsupport;

TEST(FontView, FiftyRowsOfTheEightByEightFontAreOneScreen) {
    TempTree dir, scratch;
    const std::string picture = dir.file("FIFTY.ANS", numberedRowsPicture(50, "IBM VGA50"));
    struct Case {
        const char* options;
        int rows;  // on the screen
    };
    for (const Case& c : {Case{"", 50}, Case{"--strict --font='IBM VGA50'", 50}}) {
        SCOPED_TRACE(c.options);
        const std::string screens = dir.path(c.options[0] ? "STRICT" : "S");
        CommandResult r = runCapturing(quote(ANSILINK_BINARY) + " --headless --keys= --screens=" + quote(screens) +
                                           " " + c.options + " " + quote(picture),
                                       scratch);
        EXPECT_EQ(r.status, 3) << r.err;  // the script ran out while the picture waits for Esc
        const std::string text = readFile(screens + "/0001.txt");
        const std::string cells = readFile(screens + "/0001.bin");
        EXPECT_EQ(cells.size(), std::size_t(c.rows) * 160);
        std::size_t lines = 0;
        for (char ch : text) lines += ch == '\n';
        EXPECT_EQ(lines, std::size_t(c.rows));
        EXPECT_EQ(text.rfind("Row 01 │──┼──┌┐└┘ █▄▀░▒▓ The quick brown fox", 0), 0u) << text.substr(0, 200);
        char last[16];
        std::snprintf(last, sizeof last, "Row %02d", c.rows);
        EXPECT_NE(text.find(last), std::string::npos);

    }
}

}  // namespace
