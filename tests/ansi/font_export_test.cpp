// The font a picture is drawn in, as the exports and --info see it: the SAUCE font name chooses
// it, --font overrides it, --strict keeps the VGA font; the UTF-8 export writes each byte as the
// character the font draws for it.
#include <gtest/gtest.h>

#include <string>

#include "platform/fonts.h"
#include "support/font_pictures.h"
#include "support/shell.h"
#include "test_files.h"

namespace {

using ansilink::testsupport::quote;
using ansilink::testsupport::runCapturing;
using Result = ansilink::testsupport::CommandResult;

// A picture of one line with a SAUCE record naming a font (data type 1, ANSi).
std::string pictureNaming(const std::string& body, const std::string& font) {
    return body + "\r\n\x1a" + ansilink::testsupport::sauceNamingFont(font, 1);
}

// The first row of the UTF-8 export without its colours and the blank cells after the text.
std::string firstRowText(const std::string& out) {
    std::string text;
    for (std::size_t i = 0; i < out.size() && out[i] != '\n'; ++i) {
        if (out[i] == '\x1b') {
            while (i < out.size() && out[i] != 'm') ++i;
            continue;
        }
        text += out[i];
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(FontExport, Utf8WritesTheCharactersOfTheFontsCodePage) {
    testfiles::TempTree dir, scratch;
    struct Case {
        const char* what;
        std::string body;
        const char* sauceFont;
        const char* options;
        const char* expected;
    };
    const std::string russian = "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0!";  // "Привет, мир!" in 866
    const std::string amiga = "\xAF\xAF\xB7 caf\xE9 \xAB\x80\x81\x7F\xBB";
    const Case cases[] = {
        {"866 from SAUCE", russian, "IBM VGA 866", "", "Привет, мир!"},
        {"866 under --strict: code page 437", russian, "IBM VGA 866", "--strict", "Åα¿óÑΓ, ¼¿α!"},
        {"--font under --strict", russian, "IBM VGA 866", "--strict --font='IBM VGA 866'", "Привет, мир!"},
        {"--font over SAUCE", russian, "IBM VGA 866", "--font='IBM VGA'", "Åα¿óÑΓ, ¼¿α!"},
        {"850", "\xB5\xD2\xE0\xEE\x9E", "IBM VGA 850", "", "ÁÊÓ¯×"},
        {"852", "\xA5\x9D\xE7\xAC\xFB", "IBM VGA 852", "", "ąŁšČű"},
        // Latin-1; the plain faces draw nothing at 0x7F-0x9F, the "+" faces lines and blocks.
        {"Topaz 2+", amiga, "Amiga Topaz 2+", "", "¯¯· café «─│█»"},
        {"Topaz 2", amiga, "Amiga Topaz 2", "", "¯¯· café «   »"},
        {"an unknown name", amiga, "Amiga Topaz 9", "", "»»╖ cafΘ ½Ç\u00fc\u2302╗"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("PIC.ANS", pictureNaming(c.body, c.sauceFont));
        Result r = runCapturing("LC_ALL=C.UTF-8 COLORTERM= " + quote(ANSILINK_BINARY) + " " + c.options +
                                    " --export=utf8 " + quote(file),
                                scratch);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(firstRowText(r.out), c.expected);
    }
}

// Outside a UTF-8 locale every glyph is one ASCII character: the Cyrillic letters transliterated.
TEST(FontExport, AsciiGlyphsTransliterate) {
    testfiles::TempTree dir, scratch;
    const std::string file = dir.file("RU.ANS", pictureNaming("\x8F\xE0\xA8\xA2\xA5\xE2 \xCD\xB3", "IBM VGA 866"));
    Result r = runCapturing("LC_ALL=C COLORTERM= " + quote(ANSILINK_BINARY) + " --export=utf8 " + quote(file), scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(firstRowText(r.out), "Privet =|");
}

TEST(FontInfo, NamesTheFontThePictureIsDrawnIn) {
    testfiles::TempTree dir, scratch;
    struct Case {
        const char* sauceFont;
        const char* options;
        const char* expected;
    };
    const Case cases[] = {
        {"IBM VGA50", "", "font used: IBM VGA50 (8x8, code page 437)\n"},
        {"Amiga Topaz 2+", "", "font used: Amiga Topaz 2+ (8x16, code page Latin-1)\n"},
        {"Amiga mOsOul", "", "font used: Amiga P0T-NOoDLE (8x16, code page Latin-1)\n"},
        {"IBM VGA 866", "--strict", "font used: IBM VGA (8x16, code page 437; --strict keeps the VGA font)\n"},
        {"IBM VGA", "--font='ibm ega'", "font used: IBM EGA (8x14, code page 437; --font)\n"},
        {"Comic Sans", "", "font used: IBM VGA (8x16, code page 437; the SAUCE font is not one of ours)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sauceFont);
        const std::string file = dir.file("PIC.ANS", pictureNaming("x", c.sauceFont));
        Result r = runCapturing(quote(ANSILINK_BINARY) + " " + c.options + " --info " + quote(file), scratch);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

TEST(FontOption, ListNamesEveryFontAndAnUnknownNameIsRefused) {
    testfiles::TempTree scratch;
    Result list = runCapturing(quote(ANSILINK_BINARY) + " --font=list", scratch);
    ASSERT_EQ(list.status, 0) << list.err;
    for (const ansilink::fonts::Entry& entry : ansilink::fonts::table()) {
        EXPECT_NE(list.out.find(std::string(entry.name) + "  "), std::string::npos) << entry.name;
        for (const char* other : entry.otherNames) EXPECT_NE(list.out.find(other), std::string::npos) << other;
    }
    Result bad = runCapturing(quote(ANSILINK_BINARY) + " --font='Amiga Topaz 3' --export=bin x.ans", scratch);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown font 'Amiga Topaz 3' (--font=list names them)"), std::string::npos) << bad.err;
}

}  // namespace
