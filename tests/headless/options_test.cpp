// The host command line: the option table's parsing (values, next words, errors) and --help,
// which is made from the same table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"

using namespace ansilink;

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
