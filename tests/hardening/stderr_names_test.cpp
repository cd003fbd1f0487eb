// Names on standard error: a file or folder named with escape sequences (an OSC that retitles the
// terminal, a CSI that clears it) or with bytes that are not UTF-8 must reach the user's terminal
// as visible text, never as controls, whichever message names it.
#include <gtest/gtest.h>

#include "hardening_support.h"
#include "host/shown_name.h"

using namespace hardening;

namespace {

// The first byte of `text` that a terminal could take as a control: C0 other than the line feed,
// DEL, a C1 control (raw or as UTF-8), or a byte outside well-formed UTF-8; npos when none.
std::size_t firstControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
            ++i;
        } else if (std::size_t n = c >= 0x80 ? ansilink::printableUtf8Length(std::string_view(text).substr(i)) : 0) {
            i += n;
        } else {
            return i;
        }
    }
    return std::string::npos;
}

}  // namespace

TEST(StderrNames, ControlBytesAndBrokenUtf8AreShownEscaped) {
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"PIC.ANS", "PIC.ANS"},
        {"C:\\ART\\x.ans", "C:\\ART\\x.ans"},                       // a backslash is plain text
        {"\x1b]2;PWNED\x07.ans", "\\x1b]2;PWNED\\x07.ans"},          // OSC title, ended by BEL
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                           // C1 CSI as UTF-8
        {"\x9b" "2J", "\\x9b2J"},                                    // C1 CSI as a raw byte
        {"caf\xc3\xa9 \xe2\x94\x80\xc2\xa0\xf0\x9f\x8e\xa8", "caf\xc3\xa9 \xe2\x94\x80\xc2\xa0\xf0\x9f\x8e\xa8"},
        {"\xc0\xaf", "\\xc0\\xaf"},                                  // overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                         // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                // above U+10FFFF
        {"end\xe2\x94", "end\\xe2\\x94"},                            // cut short
        {"\xe2\x94" "A", "\\xe2\\x94A"},
    };
    for (const Case& c : cases) EXPECT_EQ(ansilink::shownName(c.name), c.shown) << c.shown;
}

TEST(StderrNames, EveryMessageThatNamesAFileShowsItEscaped) {
    TempTree tree;
    tree.file("GOOD.ANS", picture(2));
    tree.file("PLAIN", "a file where a folder is wanted");
    fs::create_symlink("GOOD.ANS", tree.path("\x1b[2J"));
    const std::string osc = "\x1b]2;PWNED\x07";
    const std::string shownOsc = "\\x1b]2;PWNED\\x07";
    const std::string good = tree.path("GOOD.ANS");
    const std::string missingDir = tree.path(osc + "/");
    struct Case {
        std::vector<std::string> args;
        std::string shown;  // what stands for the name in the message
    } cases[] = {
        {{"--export=bin", tree.path(osc + ".ans")}, shownOsc},
        {{"--export=utf8", good, "-o", missingDir + "out.txt"}, shownOsc},
        {{"--export=bin", good, "-o", tree.path("\x1b[2J")}, "\\x1b[2J"},  // the input under another name
        {{"--export=png", good, "-o", tree.path("\x1b[2J")}, "\\x1b[2J"},
        {{"--export=png", tree.path("\x9b" "2J.ans"), "-o", tree.path("out.png")}, "\\x9b2J"},
        {{"--export=png", good, "-o", missingDir + "out.png"}, shownOsc},
        {{"--headless", "--log=" + missingDir + "log"}, shownOsc},
        {{"--headless", "--screens=" + tree.path("PLAIN") + "/" + osc}, shownOsc},
        {{"--headless", "--audio=" + missingDir + "a.wav"}, shownOsc},
        {{"--headless", "--keys=" + osc}, shownOsc},
        {{"--bogus" + osc}, shownOsc},
        {{"--drive=E:" + missingDir}, shownOsc},
        {{"--info", tree.path(osc + ".ans")}, shownOsc},
        {{"--export=" + osc, good}, shownOsc},
    };
    for (const Case& c : cases) {
        ChildCommand command;
        command.argv = {ANSILINK_BINARY};
        command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
        command.cwd = tree.root();
        command.timeoutSeconds = 60;
        ChildResult r = runChild(command);
        SCOPED_TRACE(ansilink::shownName(c.args.back()));
        ASSERT_TRUE(r.exited);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << ansilink::shownName(r.err);
        EXPECT_EQ(firstControl(r.err), std::string::npos) << ansilink::shownName(r.err);
    }
}
