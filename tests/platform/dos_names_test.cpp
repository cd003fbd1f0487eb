// 8.3 names of host names, aliases and the search masks, without touching the file system.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/dos_names.h"

using namespace ansilink::dosnames;

namespace {

// Gives the empty string when the host name has no 8.3 form, which the table below uses to mark
// names that need an alias.
std::string shortForm(std::string_view host) {
    char out[kShortNameMax];
    std::uint8_t length = 0;
    return shortFormOf(host, out, length) ? std::string(out, length) : std::string();
}

// Makes alias number n of a host name; the result is empty when the number leaves no valid name.
std::string alias(std::string_view host, std::uint32_t n) {
    char out[kShortNameMax];
    std::uint8_t length = formatAlias(aliasBasis(host), n, out);
    return std::string(out, length);
}

// Checks the total length and the characters only, not where the dot stands or how long each part
// is.
bool usableInDosName(const std::string& name) {
    if (name.empty() || name.size() > kShortNameMax) return false;
    // The cast keeps bytes above 127 from arriving as negative values where char is signed.
    for (char c : name)
        if (c != '.' && !isShortNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// Each mask is compiled and then matched against a name in upper case. In "P*X.ANS" the P matches,
// the star fills the rest of the name part, the X is skipped, and ANS is compared with the
// extension.
TEST(DosMask, Rules) {
    struct Case {
        const char* mask;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "PIC.ANS", true},
        {"*.*", "README", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*", "README", true},
        {"*", "PIC.ANS", false},      // the extension is matched apart: "*" leaves it empty
        {"*.", "README", true},
        {"*.", "PIC.ANS", false},
        {"*.ans", "PIC.ANS", true},   // case ignored
        {"pic.ANS", "PIC.ANS", true},
        {"*.ANS", "PIC.ASC", false},
        {"*.A*", "PIC.ANS", true},
        {"*.A*", "PIC", false},
        {"?IC.ANS", "PIC.ANS", true},
        {"P?.ANS", "PIC.ANS", false}, // "?" is exactly one character
        {"P??.ANS", "PI.ANS", false},
        {"P*X.ANS", "PIC.ANS", true}, // "*" takes the rest of the part; what follows is ignored
        {"*.??", "PIC.AN", true},
        {"*.??", "PIC.ANS", false},
        {"PIC.ANS", "PIC.ANSI", false},
        {"PIC", "PIC.ANS", false},
        {"*.A.S", "PIC.ANS", false},  // the mask's extension is everything after its first dot
        {"", "PIC", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchMask(compileMask(c.mask), c.name), c.matches) << c.mask << " ~ " << c.name;
    }
}

TEST(DosNames, ShortFormsOfHostNames) {
    struct Case {
        const char* host;
        const char* form;  // "" when the name needs an alias
    };
    // The limits lie at 8 and 3 characters: LONGNAME fits and LONGNAMES does not, and "ansi" is
    // one letter too long for an extension.
    const Case cases[] = {
        {"PIC.ANS", "PIC.ANS"},     {"readme.txt", "README.TXT"}, {"a", "A"},
        {"LONGNAME.ANS", "LONGNAME.ANS"}, {"LONGNAMES.ANS", ""}, {"pic.ansi", ""},
        {"a b.ans", ""},            {"a..b", ""},                 {"a.b.c", ""},
        {"pic.", ""},               {".pic", ""},                 {"~$!(1).{}", "~$!(1).{}"},
        {"caf\xc3\xa9", ""},        {"tab\tx", ""},               {"a+b", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shortForm(c.host), c.form) << c.host;
}

TEST(DosNames, AliasesInLongFileNameStyle) {
    struct Case {
        const char* host;
        std::uint32_t n;
        const char* alias;
    };
    // The tail takes its room from the name part. "a picture with a long name" loses its spaces
    // and becomes APICTU before ~1, APICT before ~10 and only A before ~123456, 8 characters each
    // time. The extension comes from the last dot, so archive.tar.gz keeps GZ.
    const Case cases[] = {
        {"a picture with a long name.ans", 1, "APICTU~1.ANS"},
        {"a picture with a long name.ans", 10, "APICT~10.ANS"},
        {"a picture with a long name.ans", 123456, "A~123456.ANS"},
        {"archive.tar.gz", 1, "ARCHIV~1.GZ"},
        {"pic.ansi", 2, "PIC~2.ANS"},
        {".bashrc", 1, "BASHRC~1"},
        {"...", 1, "_~1"},
        {"a+b=c.a;b", 1, "A_B_C~1.A_B"},
        {"caf\xc3\xa9 au lait.txt", 1, "CAF_AU~1.TXT"},  // one "_" for the two-byte letter
    };
    for (const Case& c : cases) EXPECT_EQ(alias(c.host, c.n), c.alias) << c.host;
    // The tilde and seven digits fill all 8 characters, so nothing of the name is left.
    EXPECT_EQ(alias("x", 9999999), "~9999999");
    EXPECT_EQ(alias("x", 10000000), "");  // no longer fits 8 characters
}

TEST(DosNames, AliasesOfArbitraryBytesArePrintable) {
    // The fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string host(1 + rng() % 40, '\0');
        // Yields bytes 1 to 255: a host file name cannot contain a zero byte.
        for (char& c : host) c = static_cast<char>(1 + rng() % 255);
        std::string a = alias(host, 1 + rng() % 500);
        EXPECT_TRUE(usableInDosName(a)) << "alias " << a;
    }
}
