// The host command line: the option table's parsing (values, next words, errors) and --help,
// which is made from the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/shell.h"
#include "support/temp_tree.h"

using namespace ansilink;
using ansilink::testsupport::quote;
using ansilink::testsupport::runCapturing;

namespace {

HostOptions parse(std::vector<std::string> words) {
    words.insert(words.begin(), "ansilink");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return parseHostOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(HostOptions, WordsBecomeFieldsOrOneLineErrors) {
    struct Case {
        std::vector<std::string> words;
        std::string error;  // a part of the error; empty: none
    };
    const Case cases[] = {
        {{"--scale=3", "--mute", "--volume=0", "pic.ans"}, ""},
        {{"--info", "pic.ans"}, ""},
        {{"--info=pic.ans"}, ""},
        {{"--keys="}, ""},
        {{"--info"}, "--info needs a file name"},
        {{"--scale=0"}, "--scale wants a whole number from 1 to 16"},
        {{"--scale"}, "unknown option '--scale'"},
        {{"--mute=1"}, "unknown option '--mute=1'"},
        {{"--mask="}, "--mask wants a pattern"},
        {{"--colors=8"}, "--colors wants 16, 256 or 24"},
        {{"--nope"}, "unknown option '--nope'"},
        {{"--"}, "unknown option '--'"},
        // An output name whose extension says another format is refused; one that says none,
        // the format's own in any case, or an unknown one passes, as does a batch's folder.
        {{"--export=png", "a.ans", "-o", "x.jpg"}, "-o x.jpg: a .jpg name for --export=png, which writes PNG (name it .png)"},
        {{"--export=bin", "a.ans", "-o", "x.PNG"}, "name it .bin"},
        {{"--export=utf8", "a.ans", "-o", "x.png"}, "name it .utf8"},
        {{"--export=png", "a.ans", "-o", "x.Png"}, ""},
        {{"--export=png", "a.ans", "-o", "out/x.ans.png"}, ""},
        {{"--export=png", "a.ans", "-o", "x"}, ""},
        {{"--export=png", "a.ans", "-o", ".png"}, ""},
        {{"--export=png", "a.ans", "-o", "x.ans"}, "name it .png"},
        {{"--export=bin", "a.ans", "-o", "x.dat"}, ""},
        {{"--export=utf8", "a.ans", "-o", "x.ans"}, ""},
        {{"--export=utf8", "a.ans", "-o", "x.bin"}, ""},
        {{"--export=png", "a.ans", "-o", "x.jpg.d/"}, ""},
    };
    for (const Case& c : cases) {
        const HostOptions o = parse(c.words);
        SCOPED_TRACE(c.words[0]);
        if (c.error.empty()) EXPECT_EQ(o.error, "");
        else EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
    }
    const HostOptions o = parse({"--scale=3", "--mute", "--volume=0", "pic.ans", "--info", "x.ans", "--keys="});
    EXPECT_EQ(o.scale, 3);
    EXPECT_TRUE(o.mute);
    EXPECT_EQ(o.volume, 0);
    EXPECT_EQ(o.infoFile, "x.ans");
    EXPECT_TRUE(o.keysGiven);
    EXPECT_EQ(o.programArgs, std::vector<std::string>{"pic.ans"});
    EXPECT_TRUE(parse({"-h"}).help);
}

// The command itself: -h prints the help with status 0; an output name that contradicts the
// format ends with one line and status 2, and nothing is written.
TEST(HostOptions, TheBinaryTakesDashHAndRefusesAContradictingOutputName) {
    ansilink::testsupport::TempTree dir;
    const std::string picture = dir.file("PIC.ANS", "\x1b[31mhello\r\n");
    const auto help = runCapturing(quote(ANSILINK_BINARY) + " -h", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usageText());
    EXPECT_NE(help.out.find("F11 or Alt+Enter"), std::string::npos);
    EXPECT_NE(help.out.find("mouse"), std::string::npos);
    const std::string jpg = dir.root() + "/x.jpg";
    const auto refused = runCapturing(quote(ANSILINK_BINARY) + " --export=png " + quote(picture) + " -o " + quote(jpg), dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_NE(refused.err.find("name it .png"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(jpg));
    EXPECT_EQ(runCapturing(quote(ANSILINK_BINARY) + " --export=png " + quote(picture) + " -o " + quote(dir.root() + "/x.png"), dir).status, 0);
}

// Every option --help shows is one the parser takes, in the form shown (with a sample value for a
// placeholder), so a row's help and its parsing cannot drift apart.
TEST(HostOptions, EveryOptionInTheHelpIsAccepted) {
    std::istringstream help(usageText());
    std::string line;
    int seen = 0;
    while (std::getline(help, line)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, 2, "--") != 0 || start > 6) continue;
        std::string form = line.substr(start, line.find(' ', start) - start);
        std::vector<std::string> words{form};
        if (const std::size_t eq = form.find('='); eq != std::string::npos) {
            std::string value = form.substr(eq + 1);
            value = value.substr(0, value.find('|'));
            if (value == "N") value = "2";
            else if (value == "L:PATH") value = "C:/";
            else if (value == "FORMAT") value = "bin";
            else if (value == "PATTERN") value = "*.ans";
            words = {form.substr(0, eq + 1) + value};
        } else if (line.compare(start + form.size(), 5, " FILE") == 0) {
            words.push_back("x.ans");
        }
        const HostOptions o = parse(words);
        EXPECT_EQ(o.error.find("unknown option"), std::string::npos) << line << ": " << o.error;
        ++seen;
    }
    EXPECT_GT(seen, 20);
}

}  // namespace
