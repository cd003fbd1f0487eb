// What the viewer shows, as the hosts see it: iCE colours and SAUCE letter spacing hold for the
// view of a picture and end with it on every path the program takes (the browser, the single
// picture from the command line, the outro), whatever the picture; the titles' record follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/export/export.h"
#include "host/sauce_info.h"
#include "platform/compat.h"
#include "platform/frame.h"
#include "platform/machine.h"
#include "test_support.h"

using namespace ansilink;
using namespace testing_support;

namespace {

// A SAUCE record for a character ANSi file with the given flags.
std::string withFlags(const std::string& body, const std::string& title, std::uint8_t flags) {
    std::string rec = "SAUCE00" + (title + std::string(35, ' ')).substr(0, 35) + std::string(20, ' ') +
                      std::string(20, ' ') + "20240101";
    rec.resize(128, '\0');
    rec[94] = 1;  // Character
    rec[95] = 1;  // ANSi
    rec[105] = static_cast<char>(flags);
    return body + "\x1a" + rec;
}

struct Seen {
    bool blink;
    int width;
    bool viewing;
    std::string file;
    bool cut;
    std::string folder;
};

std::vector<Seen> seen;

void look() {
    Frame frame;
    machine::snapshotFrame(frame);
    const compat::Shown s = compat::shown();
    std::string file = s.fileHost.substr(s.fileHost.find_last_of('/') + 1);
    seen.push_back({frame.blinkEnabled, frame.characterWidth, s.viewing, s.viewing ? file : "", s.cutAtRowLimit,
                    s.folderDos});
}

class CompatView : public ::testing::Test {
protected:
    void SetUp() override {
        seen.clear();
        tree.file("ICE.ANS", withFlags("\x1b[5;44mbright\r\n", "Ice", 0x03));  // iCE, 8-pixel spacing
        tree.file("PLAIN.ANS", withFlags("\x1b[5;44mblinks\r\n", "Plain", 0x04));  // 9-pixel spacing
        std::string tall;
        for (int i = 0; i < 300; ++i) tall += "row " + std::to_string(i) + "\r\n";
        tree.file("TALL.ANS", tall);
    }
    void TearDown() override { compat::configure(compat::Settings{}); }
    RunResult run(const std::string& keys, std::vector<std::string> params = {}) {
        RunSetup setup;
        setup.compat = compat::settings();  // as the case configured them
        setup.drives = {{'C', tree.root()}};
        setup.keys = keys;
        setup.params = std::move(params);
        setup.onWait = look;
        return runProgramHeadless(setup, scratch);
    }
    TempTree tree, scratch;
};

}  // namespace

TEST_F(CompatView, IceAndSpacingHoldForTheViewAndEndWithItInTheBrowser) {
    struct Case {
        compat::Settings settings;
        bool iceBlink, plainBlink;  // blink in the view of ICE.ANS, of PLAIN.ANS
        int iceWidth;
    };
    compat::Settings on = compat::usualSettings(), always = compat::usualSettings(), never = compat::usualSettings();
    always.ice = compat::IceColours::On;
    never.ice = compat::IceColours::Off;
    const Case cases[] = {
        {on, false, true, 8},
        {always, false, false, 8},
        {never, true, true, 8},
        {compat::Settings{}, true, true, 9},  // the period VGA (--strict)
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(&k - cases));
        compat::configure(k.settings);
        seen.clear();
        // Browser; ICE.ANS; browser; browser on PLAIN.ANS; PLAIN.ANS; browser; then Esc to the outro.
        RunResult r = run("ENTER ESC DOWN ENTER ESC ESC");
        ASSERT_EQ(r.status, 0) << r.outcome.error;
        std::string list;
        for (const Seen& v : seen) list += v.file + (v.viewing ? "+" : "-") + " ";
        ASSERT_EQ(seen.size(), 6u) << list;
        for (int browser : {0, 2, 3, 5}) {
            EXPECT_TRUE(seen[browser].blink) << browser;
            EXPECT_EQ(seen[browser].width, 9) << browser;
            EXPECT_FALSE(seen[browser].viewing) << browser;
            EXPECT_EQ(seen[browser].folder, "C:\\");
        }
        EXPECT_EQ(seen[1].blink, k.iceBlink);
        EXPECT_EQ(seen[1].width, k.iceWidth);
        EXPECT_EQ(seen[1].file, "ICE.ANS");
        EXPECT_EQ(seen[4].blink, k.plainBlink);
        EXPECT_EQ(seen[4].width, 9);
        EXPECT_EQ(seen[4].file, "PLAIN.ANS");
        // The outro and the credit line are the period screen again.
        Frame frame;
        machine::snapshotFrame(frame);
        EXPECT_TRUE(frame.blinkEnabled);
        EXPECT_EQ(frame.characterWidth, 9);
        EXPECT_FALSE(compat::shown().viewing);
    }
}

TEST_F(CompatView, SinglePictureFromTheCommandLineEndsItsViewWithTheModeSet) {
    compat::configure(compat::usualSettings());
    RunResult r = run("ESC", {"ICE.ANS"});
    ASSERT_EQ(r.status, 0) << r.outcome.error;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].blink);
    EXPECT_EQ(seen[0].width, 8);
    Frame frame;
    machine::snapshotFrame(frame);
    EXPECT_TRUE(frame.blinkEnabled);
    EXPECT_EQ(frame.characterWidth, 9);
    EXPECT_FALSE(compat::shown().viewing);
}

// A picture cut at the row limit says so (the titles add "first 255 rows"); one read to its end,
// or with only line ends and spaces left before a Ctrl-Z and its SAUCE record, does not.
TEST_F(CompatView, ThePictureCutAtTheRowLimitIsMarked) {
    auto rows = [](int n) {
        std::string s;
        for (int i = 1; i <= n; ++i) s += "row " + std::to_string(i) + "\r\n";
        return s;
    };
    struct Case {
        std::string content;
        bool cut;
    };
    const Case cases[] = {
        {rows(300), true},
        {rows(256), true},
        // The limit is tested per token: the token that reaches row 255 is the last one read, so
        // the rest of that row is unread too.
        {rows(255), true},
        {rows(254) + "last", false},
        {withFlags(rows(254) + "last\r\n  \r\n", "Exact", 0), false},
        {withFlags(rows(254) + "last\r\n\x1b[0m", "More", 0), true},
        {rows(20), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(&k - cases));
        tree.file("CUT.ANS", k.content);
        std::string error;
        ASSERT_TRUE(loadPictureFromHost(tree.path("CUT.ANS"), error)) << error;
        const compat::Shown s = compat::shown();
        EXPECT_TRUE(s.viewing);
        EXPECT_EQ(s.cutAtRowLimit, k.cut);
    }
}

// Titles are made of file names and SAUCE fields, which may hold any bytes: only well-formed
// UTF-8 without C0 or C1 characters passes, SAUCE control bytes are spelled out, and the viewed
// picture's title names its file, title, author and group and the row limit.
TEST(Titles, SanitisedAndComposedFromWhatIsShown) {
    struct Case {
        std::string in;
        bool asciiOnly;
        std::string out;
    };
    const Case cases[] = {
        {"plain name.ans", false, "plain name.ans"},
        {"caf\xc3\xa9 \xe2\x94\x80", false, "caf\xc3\xa9 \xe2\x94\x80"},
        {"caf\xc3\xa9", true, "caf?"},
        {"a\x1b]2;x\x07" "b", false, "a?]2;x?b"},
        {"c1 \xc2\x9b" "31m \xc2\x9c", false, "c1 ?31m ?"},  // U+009B CSI, U+009C ST
        {"bad \x9b\xff\xc3", false, "bad ???"},
        {"overlong \xc0\xaf \xe0\x80\xaf", false, "overlong ?? ???"},
        {"surrogate \xed\xa0\x80", false, "surrogate ???"},
        {"del\x7f", false, "del?"},
    };
    for (const Case& k : cases) EXPECT_EQ(sanitiseTitle(k.in, k.asciiOnly), k.out) << k.in;
    EXPECT_EQ(sanitiseTitle(std::string(1000, 'x'), false, 400).size(), 400u);

    compat::Shown shown;
    shown.folderDos = "C:\\ART";
    shown.folderHost = "/home/me/art";
    EXPECT_EQ(titleFor(shown, false), "ansilink - C:\\ART (/home/me/art)");
    shown.viewing = true;
    shown.fileHost = "/home/me/art/Pic\x1b.ans";
    EXPECT_EQ(titleFor(shown, false), "ansilink - Pic?.ans");
    shown.hasSauce = true;
    std::string rec = "SAUCE00" + ("T\x07itle" + std::string(35, ' ')).substr(0, 35) +
                      ("Auth\xb0r" + std::string(20, ' ')).substr(0, 20) + ("Grp" + std::string(20, ' ')).substr(0, 20);
    rec.resize(128, '\0');
    std::copy(rec.begin(), rec.end(), shown.sauce.begin());
    shown.cutAtRowLimit = true;
    EXPECT_EQ(titleFor(shown, false), "ansilink - Pic?.ans: T\\x07itle by Auth\xe2\x96\x91r / Grp (first 255 rows)");
    EXPECT_EQ(titleFor(shown, true), "ansilink - Pic?.ans: T?itle by Auth?r / Grp (first 255 rows)");
    shown.rowLimit = 6552;  // today's rules: what the text memory holds at 160 columns
    EXPECT_EQ(titleFor(shown, true), "ansilink - Pic?.ans: T?itle by Auth?r / Grp (first 6552 rows)");
}
