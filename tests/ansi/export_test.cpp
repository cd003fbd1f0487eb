// The text exports through the real command: --export=bin against a separately written model of
// the loading rules (tests/ansi/reference_model.py) on the corpus and on adversarial fixtures, and
// --export=utf8 checked for stray control bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/shell.h"
#include "test_files.h"

namespace {

using ansilink::testsupport::quote;
using ansilink::testsupport::runCapturing;
using Result = ansilink::testsupport::CommandResult;

// Run in a UTF-8 locale, for a terminal that names no colours (TERM=dumb, no COLORTERM: the 16
// SGR colours), unless env says otherwise: the user's own TERM and COLORTERM choose the colours of
// --export=utf8 and must not reach the tests.
std::string exportCommand(const std::string& format, const std::string& input, const std::string& env = "",
                          const std::string& options = "") {
    return "LC_ALL=C.UTF-8 TERM=dumb COLORTERM= " + env + " " + quote(ANSILINK_BINARY) + " " + options + " --export=" +
           format + " " + quote(input);
}

bool havePython() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// Runs the reference model over the files; returns the expected bin output per file.
std::vector<std::string> referenceOutputs(const std::vector<std::string>& files, const testfiles::TempTree& out,
                                          bool allRows = false) {
    std::string command = "python3 " + quote(std::string(ANSILINK_SOURCE_DIR) + "/tests/ansi/reference_model.py") +
                          (allRows ? " --rows=all " : " ") + quote(out.root());
    for (const auto& f : files) command += " " + quote(f);
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> expected;
    for (const auto& f : files) expected.push_back(testfiles::readFile(out.path(f.substr(f.rfind('/') + 1) + ".bin")));
    return expected;
}

void compareWithReference(const std::vector<std::string>& files, bool allRows = false) {
    testfiles::TempTree scratch, modelOut;
    const auto expected = referenceOutputs(files, modelOut, allRows);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        // The model is the period program's: the files as stored (--strict).
        Result r = runCapturing(exportCommand("bin", files[i], "", "--strict") + (allRows ? " --rows=all" : ""), scratch);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.size() % 160, 0u);
        ASSERT_EQ(r.out.size(), expected[i].size()) << "rows: " << r.out.size() / 160 << " vs " << expected[i].size() / 160;
        if (r.out != expected[i]) {
            std::size_t at = 0;
            while (r.out[at] == expected[i][at]) ++at;
            FAIL() << "first difference at row " << at / 160 + 1 << ", column " << at % 160 / 2 + 1
                   << (at % 2 ? " (attribute)" : " (character)");
        }
    }
}

// Hand-made inputs at the edges of the rules.
std::vector<std::pair<std::string, std::string>> adversarialFixtures() {
    const std::string E = "\x1b";
    std::vector<std::pair<std::string, std::string>> f;
    f.push_back({"PARAMS.ANS", E + "[" + std::string(400, '7') + "mA" + E + "[" + std::string(300, ';') + "1mB" + E + "[" +
                                   std::string(254, '0') + "31mC" + E + "[" + std::string(255, '0') + "31mD"});
    // Row 255 ends the loading at the next token boundary, so the far rows come last.
    f.push_back({"BIGNUM.ANS", E + "[65536;65537HA" + E + "[268435456931mD" + E + "[99999999999999999999CF" + E +
                                   "[3;3H" + E + "[32768A" + E + "[32768B" + E + "[32767C" + E + "[40000DG" + E +
                                   "[300000000;31mH" + E + "[4294967296;7mI" + E + "[2500000000;1mJ" + E +
                                   "[2100000000;5HK" + E + "[1;65535H" + E + "[KC\r\n" + E + "[2147483647;2147483648HE" + E +
                                   "[65535;65535HB"});
    f.push_back({"CUTS.ANS", E + "[1;3" + E + "[32mA" + E + "[5\rB" + E + "[1;\r\n31mC" + E + E + "[1mD" + E + "[?7hE" + E +
                                 "[=5hF" + E + "[5 mG" + E + "\r\nH" + E + "[" + "\x1a" + "tail"});
    f.push_back({"EDGES.ANS", "\b\t\b" + std::string(79, 'a') + "\t\tb\b\b" + E + "[80C\tc" + E + "[25;80H\b\b\td" + E +
                                  "[1;1H\b" + E + "[1;80H\t\t" + E + "[1;79H" + E + "[K\r\n\t\x0b\x0c\x07" + "e"});
    f.push_back({"RESTORE.ANS", E + "[u" + std::string(170, 'x') + E + "[s" + E + "[5;5H" + E + "[uy" + E + "[u\b\bz"});
    f.push_back({"DEEP.ANS", E + "[65535;1H" + std::string(250, '\n') + "X\r\n" + E + "[1;65535H" + std::string(200, 'q') +
                                 std::string(100, '\n') + "Y " + E + "[sZ" + E + "[A" + E + "[B\tW" + E + "[uV"});
    // Columns past 80 (through the signed reading of 65,535) and rows past 255 (in one token:
    // the row limit ends the loading at the next token boundary).
    f.push_back({"WIDE.ANS", E + "[1;65535Habc" + E + "[65535Cd" + E + "[1;65535H" + E + "[5D\te\b\bf" + E + "[3;65535H" + E +
                                 "[65535Dg" + E + "[sh" + E + "[uij"});
    f.push_back({"DEEPROW.ANS", E + "[65535;1H" + std::string(30, '\n') + "ab\tc" + E + "[s" + E + "[Ad" + E + "[ue" + E + "[K\bf" +
                                    E + "[Bg" + std::string(20, '\n') + "\b\th" + E +
                                    "[65535;1H" + std::string(10, '\n') + "\bx"});
    // Tokens around the 255-character limit, ended by a space, an "m", a line end, a form feed or
    // the Ctrl-Z, at every alignment the loader's block scan meets.
    {
        std::string edges;
        for (int length = 252; length <= 257; ++length)
            for (const char* end : {" ", "m", "\r\n", "\x0c ", "m\x0c", "\r\n\r\n"})
                edges += std::string(static_cast<std::size_t>(length), static_cast<char>('a' + length % 20)) + end + "\x1b[" +
                         std::to_string(30 + length % 8) + "m";
        f.push_back({"TOKENLIM.ANS", edges + std::string(300, 'z') + "m\x1a" + std::string(40, 'q')});
    }
    // A run far longer than a token, in full tokens one after the other: it must stop at the row
    // limit (where a full token is handed over) and not wrap round the page.
    f.push_back({"LONGRUN.ANS", std::string(4000, '\xdb') + std::string(66000, 'R') + "\r\nX"});
    std::string tall;
    for (int i = 0; i < 400; ++i) tall += "\x1b[" + std::to_string(30 + i % 8) + "m" + std::to_string(i) + " row\r\n";
    f.push_back({"TALL.ANS", tall});
    f.push_back({"BLANKS.ANS", "\r\n\r\n\n\r\r\n \x0c\x0c\r\nA\x1a\r\n"});
    f.push_back({"EMPTY.ANS", ""});
    f.push_back({"ERASE.ANS", E + "[44m" + std::string(2000, '#') + E + "[2J" + E + "[41m" + E + "[10;70HK" + E + "[K" + E +
                                  "[7m" + E + "[30;100H" + E + "[0K" + E + "[5;7;1;5mR" + E + "[7m" + E + "[7mS"});
    // Far more bytes than one read buffer holds (32 KiB) in under 255 rows: line breaks, form
    // feeds and long tokens fall on both sides of every refill.
    {
        std::mt19937 big(7);
        const char* pieces[] = {"\x1b[1;31m", "\x1b[0m", "ab", " ", "\x1b[K", "\x1b[5D", "\x0c", "\x1b[44m", "\x1b[2;3H", "xyz"};
        std::string text;
        while (text.size() < 150000) {
            const unsigned r = big() % 1000;
            if (r < 2) text += "\r\n";
            else if (r < 3) text += std::string(300, 'L');
            else text += pieces[big() % 10];
        }
        f.push_back({"BIGSOUP.ANS", text});
    }
    // Random byte soup weighted toward the grammar: ESC, brackets, digits, separators, finals
    // and the control characters, with the odd long run.
    std::mt19937 rng(20240601);
    const std::string alphabet = "\x1b\x1b\x1b[[[0123456789;;;HfABCDJKmsu?= \r\n\b\t\x07\x0b\x0c\x1a" "ab\xb0\xdb";
    for (int n = 0; n < 40; ++n) {
        std::string soup;
        const int length = 500 + static_cast<int>(rng() % 4000);
        for (int i = 0; i < length; ++i) {
            char c = alphabet[rng() % alphabet.size()];
            if (c == '\x1a' && rng() % 8) c = 'x';  // keep most files going past their first few bytes
            if (rng() % 200 == 0) soup += std::string(rng() % 300, "0;9"[rng() % 3]);
            soup += c;
        }
        f.push_back({"SOUP" + std::to_string(n) + ".ANS", soup});
    }
    return f;
}

// Pictures taller than the viewer's 255 rows, for --rows=all: every cursor command and control
// below row 255, where the viewer's byte-wide placements would fold the row back.
std::vector<std::pair<std::string, std::string>> tallFixtures() {
    const std::string E = "\x1b";
    std::vector<std::pair<std::string, std::string>> f;
    std::string rows400;
    for (int i = 1; i <= 400; ++i) rows400 += E + "[" + std::to_string(30 + i % 8) + "m" + std::to_string(i) + " row\r\n";
    f.push_back({"ROWS400.ANS", rows400});
    std::string rows1000;
    for (int i = 1; i <= 1000; ++i) {
        rows1000 += E + "[" + std::to_string(30 + i % 8) + ";4" + std::to_string(i % 8) + "m" + std::to_string(i);
        // Up three rows and back by the saved cursor, then moves along the row.
        if (i % 97 == 0) rows1000 += E + "[s" + E + "[3A^" + E + "[u" + E + "[40C>" + E + "[5D" + "\t|" + E + "[K";
        // A backspace from column 1 to the row above, a wrap back, a line feed and a move up.
        if (i % 211 == 0) rows1000 += E + "[80D\b\b" + std::string(78, '=') + "\n" + E + "[1A";
        rows1000 += "\r\n";
    }
    f.push_back({"ROWS1000.ANS", rows1000});
    // Rows past 32,767 (where the viewer's 16-bit row would turn negative), reached by line ends.
    std::string far;
    for (int i = 0; i < 33000; ++i) far += "\r\n";
    f.push_back({"FAR.ANS", far + "a" + E + "[s\n\nb" + E + "[uc\bd"});
    return f;
}

}  // namespace

TEST(ExportBin, AgreesWithTheReferenceModelOnAdversarialInput) {
    if (!havePython()) GTEST_SKIP() << "python3 is not available";
    testfiles::TempTree dir;
    std::vector<std::string> files;
    for (const auto& [name, bytes] : adversarialFixtures()) files.push_back(dir.file(name, bytes));
    compareWithReference(files);
}

TEST(ExportBin, AgreesWithTheReferenceModelOnTheCorpus) {
    if (!havePython()) GTEST_SKIP() << "python3 is not available";
    const auto files = testfiles::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << ANSILINK_CORPUS_DIR;
    compareWithReference(files);
}

TEST(ExportUtf8, NoControlBytesButNewlinesAndItsOwnSgr) {
    auto files = testfiles::corpusFiles();
    testfiles::TempTree dir;
    for (const auto& [name, bytes] : adversarialFixtures()) files.push_back(dir.file(name, bytes));
    testfiles::TempTree scratch;
    for (const char* env : {"COLORTERM= TERM=dumb", "COLORTERM= TERM=xterm-256color", "COLORTERM=truecolor"}) {
        for (const auto& file : files) {
            SCOPED_TRACE(file + " " + env);
            Result r = runCapturing(exportCommand("utf8", file, env), scratch);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string& s = r.out;
            std::size_t rows = 0, width = 0;  // width: the glyphs of the first row
            for (std::size_t i = 0; i < s.size(); ++i) {
                const auto b = static_cast<unsigned char>(s[i]);
                if (rows == 0 && b != '\n' && b != 0x1b && (b < 0x80 || b >= 0xC0)) ++width;
                if (b == '\n') {
                    ASSERT_GE(i, 4u);
                    ASSERT_EQ(s.substr(i - 4, 4), "\x1b[0m") << "row " << rows + 1 << " ends without a reset";
                    ++rows;
                } else if (b == 0x1b) {
                    // Only SGR: ESC [ digits and semicolons, then m.
                    ASSERT_LT(i + 1, s.size());
                    ASSERT_EQ(s[i + 1], '[') << "at byte " << i;
                    std::size_t j = i + 2;
                    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
                    ASSERT_LT(j, s.size());
                    ASSERT_EQ(s[j], 'm') << "at byte " << i;
                    i = j;
                } else {
                    ASSERT_FALSE(b < 0x20 || b == 0x7f) << "control byte " << int(b) << " at " << i;
                    // No C1 control code point either (U+0080..U+009F is C2 80..C2 9F).
                    if (b == 0xC2 && i + 1 < s.size()) {
                        ASSERT_GE(static_cast<unsigned char>(s[i + 1]), 0xA0u);
                    }
                }
            }
            Result bin = runCapturing(exportCommand("bin", file), scratch);
            EXPECT_EQ(rows * width * 2, bin.out.size());  // 80 columns, or a wider picture's width
        }
    }
}

TEST(ExportUtf8, GlyphsAndColours) {
    testfiles::TempTree dir, scratch;
    const std::string file =
        dir.file("GLYPHS.ANS", "\x01\x02\x03\x7f\xb0\xdb\x1b[1;33;44;5mX\x1b[0;7mY\x1b[2;80H\b");
    // The colours follow the terminal: 16 where terminfo knows of none (or TERM has no entry), 256
    // where it says so, 24-bit where COLORTERM says so; --colors chooses outright.
    Result plain = runCapturing(exportCommand("utf8", file, "COLORTERM= TERM=dumb"), scratch);
    ASSERT_EQ(plain.status, 0);
    std::string expectRow1 = "\x1b[0;37;40m\u263A\u263B\u2665\u2302\u2591\u2588\x1b[0;93;44;5mX\x1b[0;30;47mY\x1b[0;30;40m";
    for (int i = 0; i < 72; ++i) expectRow1 += " ";  // cells never written: character 0, attribute 0
    expectRow1 += "\x1b[0m\n";
    ASSERT_GE(plain.out.size(), expectRow1.size());
    EXPECT_EQ(plain.out.substr(0, expectRow1.size()), expectRow1);
    // Row 2: the backspace from column 80 blanked column 79 in black on light grey.
    EXPECT_NE(plain.out.find("\x1b[0;30;47m \x1b[0;30;40m \x1b[0m\n"), std::string::npos);
    EXPECT_EQ(runCapturing(exportCommand("utf8", file, "COLORTERM= TERM=no-such-terminal"), scratch).out, plain.out);
    EXPECT_EQ(runCapturing(exportCommand("utf8", file, "COLORTERM=truecolor TERM=xterm-256color") + " --colors=16", scratch).out,
              plain.out);
    Result rgb = runCapturing(exportCommand("utf8", file, "COLORTERM=24bit"), scratch);
    EXPECT_NE(rgb.out.find("\x1b[0;38;2;255;255;85;48;2;0;0;170;5mX"), std::string::npos);
    EXPECT_NE(rgb.out.find("\x1b[0;38;2;170;170;170;48;2;0;0;0m\u263A"), std::string::npos);
    EXPECT_EQ(runCapturing(exportCommand("utf8", file, "COLORTERM= TERM=dumb") + " --colors=24", scratch).out, rgb.out);
    // 256: light yellow on blue is cube colours 227 on 19, light grey on black 248 on 16.
    Result cube = runCapturing(exportCommand("utf8", file, "COLORTERM= TERM=xterm-256color"), scratch);
    EXPECT_NE(cube.out.find("\x1b[0;38;5;227;48;5;19;5mX"), std::string::npos) << cube.out.substr(0, 200);
    EXPECT_NE(cube.out.find("\x1b[0;38;5;248;48;5;16m\u263A"), std::string::npos);
    EXPECT_EQ(runCapturing(exportCommand("utf8", file, "COLORTERM=truecolor") + " --colors=256", scratch).out, cube.out);
}

// Outside a UTF-8 locale a terminal may read the bytes 0x80-0x9F of a glyph's UTF-8 form as C1
// controls (╛ is E2 95 9B: CSI on an 8-bit terminal). There every glyph is one ASCII character,
// the colours stay, and standard error says so once; a UTF-8 locale keeps the glyphs.
TEST(ExportUtf8, AsciiGlyphsOutsideAUtf8Locale) {
    testfiles::TempTree dir, scratch;
    std::string every;
    for (int b = 0; b < 256; ++b)
        if (b != 8 && b != 9 && b != 10 && b != 13 && b != 26 && b != 27) every.push_back(static_cast<char>(b));
    const std::string file = dir.file("EVERY.ANS", "\x1b[1;33;44m" + every);
    struct Case {
        const char* env;
        bool ascii;
    };
    for (const Case& c : {Case{"LC_ALL=C", true}, Case{"LC_ALL=POSIX", true}, Case{"LC_ALL= LC_CTYPE= LANG=", true},
                          Case{"LC_ALL=C.UTF-8", false}, Case{"LC_ALL= LC_CTYPE=C.UTF-8 LANG=C", false}}) {
        SCOPED_TRACE(c.env);
        Result r = runCapturing(exportCommand("utf8", file, c.env), scratch);
        ASSERT_EQ(r.status, 0) << r.err;
        bool high = false;
        for (unsigned char b : r.out) {
            high |= b >= 0x80;
            ASSERT_TRUE(b == '\n' || b == 0x1b || b >= 0x20) << "byte " << int(b);
            ASSERT_TRUE(b < 0x7f || !c.ascii) << "byte " << int(b);
        }
        EXPECT_EQ(high, !c.ascii);
        if (c.ascii) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find("ASCII"), std::string::npos) << r.err;
            // The glyphs' approximations, in their colours: ¶§▬↨↑↓ as PS_|^v, ░▒▓│┤╡ as .:#|++.
            EXPECT_NE(r.out.find("\x1b[0;93;44m"), std::string::npos);
            EXPECT_NE(r.out.find("PS_|^v"), std::string::npos);
            EXPECT_NE(r.out.find(".:#|++"), std::string::npos);
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find("\u2591\u2592\u2593\u2502\u2524\u2561"), std::string::npos);
        }
    }
}

// The terminal form shown in a real terminal: tmux runs cat on it, and every cell of its screen
// (glyph, foreground, background, blink) must be the picture's cell from --export=bin, in both the
// 16-colour and the 24-bit form (tests/ansi/terminal_check.py).
TEST(ExportUtf8, ShowsThePictureInATerminal) {
    if (!havePython()) GTEST_SKIP() << "python3 is not available";
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not available";
    auto files = testfiles::corpusFiles();
    testfiles::TempTree dir, scratch;
    for (const auto& [name, bytes] : adversarialFixtures()) files.push_back(dir.file(name, bytes));
    std::string command = "python3 " + quote(std::string(ANSILINK_SOURCE_DIR) + "/tests/ansi/terminal_check.py") + " " +
                          quote(ANSILINK_BINARY);
    for (const auto& f : files) command += " " + quote(f);
    Result r = runCapturing(command, scratch);
    if (r.status == 77) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(Export, UnreadableInputFailsWithOneLineAndWritesNothing) {
    testfiles::TempTree dir, scratch;
    const std::string out = dir.path("out.bin");
    for (const std::string& input : {dir.path("missing.ans"), dir.root()}) {
        for (const char* format : {"bin", "utf8"}) {
            SCOPED_TRACE(input + " " + format);
            Result r = runCapturing(exportCommand(format, input) + " -o " + quote(out), scratch);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(r.out.empty());
            EXPECT_FALSE(testfiles::exists(out));
        }
    }
}

TEST(Export, WritesOutOnlyAndNeverTheInput) {
    testfiles::TempTree dir, scratch;
    const std::string input = dir.file("PIC.ANS", "\x1b[31mHi\x07\x07\x07\r\nthere");
    const std::string out = dir.path("pic.bin");
    Result viaStdout = runCapturing(exportCommand("bin", input), scratch);
    ASSERT_EQ(viaStdout.status, 0);
    EXPECT_EQ(viaStdout.out.size(), 2u * 160);
    Result viaFile = runCapturing(exportCommand("bin", input) + " -o " + quote(out), scratch);
    ASSERT_EQ(viaFile.status, 0) << viaFile.err;
    EXPECT_TRUE(viaFile.out.empty());
    EXPECT_EQ(testfiles::readFile(out), viaStdout.out);
    // Asked to write over its own input, the export refuses and leaves the file alone.
    Result self = runCapturing(exportCommand("bin", input) + " -o " + quote(input), scratch);
    EXPECT_EQ(self.status, 1);
    EXPECT_EQ(testfiles::readFile(input), "\x1b[31mHi\x07\x07\x07\r\nthere");
}

namespace {

std::string crlfOf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool lfOnly(const std::string& bytes) {
    const std::string window = bytes.substr(0, 65536);
    return window.find('\n') != std::string::npos && window.find('\r') == std::string::npos;
}

}  // namespace

// The LF-only form of a picture exports to the same cells as its CR LF form; under --strict the
// LF keeps its period meaning (the column stays) and the two differ.
TEST(ExportUnixLineEnds, LfOnlyAndCrLfFormsRenderTheSame) {
    testfiles::TempTree dir, scratch;
    std::string body;
    for (int i = 0; i < 300; ++i) body += "\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + " \xdb\xdb\n";
    for (const std::string& picture : {std::string("one\ntwo\n\x1b[31mthree"), body}) {
        const std::string lf = dir.file("LF.ANS", picture), crlf = dir.file("CRLF.ANS", crlfOf(picture));
        // The viewer's page, as --strict has it.
        Result a = runCapturing(exportCommand("bin", lf, "", "--rows=255"), scratch),
               b = runCapturing(exportCommand("bin", crlf, "", "--rows=255"), scratch);
        ASSERT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, b.out);
        Result strictLf = runCapturing(exportCommand("bin", lf, "", "--strict"), scratch);
        Result strictCrLf = runCapturing(exportCommand("bin", crlf, "", "--strict"), scratch);
        EXPECT_NE(strictLf.out, strictCrLf.out);
        EXPECT_EQ(strictCrLf.out, b.out);
    }
}

// The corpus's LF-only files export to the same cells as their CR LF conversion (under --strict
// they export as the period program read them, which AgreesWithTheReferenceModelOnTheCorpus
// checks against the model).
TEST(ExportUnixLineEnds, CorpusLfOnlyFilesEqualTheirConversion) {
    const auto files = testfiles::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    testfiles::TempTree dir, scratch;
    int checked = 0;
    for (const std::string& f : files) {
        const std::string bytes = testfiles::readFile(f);
        if (!lfOnly(bytes)) continue;
        SCOPED_TRACE(f);
        ++checked;
        const std::string converted = dir.file("CONVERTED.ANS", crlfOf(bytes));
        Result a = runCapturing(exportCommand("bin", f), scratch);
        ASSERT_EQ(a.status, 0) << a.err;
        Result b = runCapturing(exportCommand("bin", converted), scratch);
        EXPECT_EQ(a.out, b.out);
    }
    EXPECT_GT(checked, 0);
}

// iCE colours in the UTF-8 form: attribute bit 7 as the bright background (SGR 100-107, or the
// bright colour's RGB), no SGR 5; --strict gives blink on the dark background.
TEST(ExportUtf8, IceColoursFromSauceAreBrightBackgrounds) {
    testfiles::TempTree dir, scratch;
    std::string rec = "SAUCE00" + std::string(35 + 20 + 20, ' ') + "20240101";
    rec.resize(128, '\0');
    rec[94] = 1;
    rec[95] = 1;
    rec[105] = 0x01;
    const std::string file = dir.file("ICE.ANS", std::string("\x1b[5;33;44mX\r\n\x1a") + rec);
    Result plain = runCapturing(exportCommand("utf8", file, "COLORTERM="), scratch);
    EXPECT_NE(plain.out.find("\x1b[0;33;104mX"), std::string::npos) << plain.out;
    Result rgb = runCapturing(exportCommand("utf8", file, "COLORTERM=24bit"), scratch);
    EXPECT_NE(rgb.out.find("\x1b[0;38;2;170;85;0;48;2;85;85;255mX"), std::string::npos) << rgb.out;
    Result strict = runCapturing(exportCommand("utf8", file, "COLORTERM=", "--strict"), scratch);
    EXPECT_NE(strict.out.find("\x1b[0;33;44;5mX"), std::string::npos) << strict.out;
    EXPECT_EQ(plain.out.find(";5m"), std::string::npos);
}

// --info: every field named, the flags decoded, control bytes escaped; exit 1 without a record.
TEST(Info, PrintsEveryFieldAndFailsWithoutARecord) {
    testfiles::TempTree dir, scratch;
    std::string rec = "SAUCE00" + std::string("Tit\x1b[2Jle") + std::string(35 - 9, ' ') + std::string("Auth") +
                      std::string(16, ' ') + std::string("Grp") + std::string(17, ' ') + "19960704";
    rec += std::string("\x10\x27\0\0", 4);  // file size 10000
    rec += '\x01';
    rec += '\x01';
    rec += std::string("\x50\0\x19\0\0\0\0\0", 8);  // 80 x 25
    rec += '\x01';   // one comment
    rec += '\x13';   // iCE, 8-pixel spacing, square pixels
    rec += "IBM VGA";
    rec.resize(128, '\0');
    const std::string comment = "COMNT" + ("a comment \x07 here" + std::string(64, ' ')).substr(0, 64);
    const std::string file = dir.file("INFO.ANS", "x\r\n\x1a" + comment + rec);
    Result r = runCapturing(quote(ANSILINK_BINARY) + " --info " + quote(file), scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line : {"id: SAUCE\n", "version: 00\n", "title: Tit\\x1B[2Jle\n", "author: Auth\n",
                             "group: Grp\n", "date: 19960704 (1996-07-04)\n", "file size: 10000 bytes\n",
                             "data type: 1 (Character)\n", "file type: 1 (ANSi)\n",
                             "tinfo1: 80 (width in characters)\n", "tinfo2: 25 (lines)\n", "tinfo3: 0\n",
                             "tinfo4: 0\n", "comments: 1\n", "flags: 0x13\n",
                             "  ice colours: yes", "  letter spacing: 8 pixels\n", "  aspect ratio: square pixels\n",
                             "tinfos (font): IBM VGA\n", "comment 1: a comment \\x07 here\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    for (char c : r.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    Result none = runCapturing(quote(ANSILINK_BINARY) + " --info " + quote(dir.file("NONE.ANS", "plain\r\n")), scratch);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "format: ANSI, 80 x 1\n");  // the format is named all the same
    EXPECT_NE(none.err.find("no SAUCE record"), std::string::npos);
}

// --rows=all: the loading rules of the model on a page that grows, over the tall fixtures, the
// adversarial ones and the corpus; without it the same files stop at the viewer's rows.
TEST(ExportBinAllRows, AgreesWithTheReferenceModel) {
    if (!havePython()) GTEST_SKIP() << "python3 is not available";
    testfiles::TempTree dir;
    std::vector<std::string> files;
    for (const auto& [name, bytes] : tallFixtures()) files.push_back(dir.file(name, bytes));
    for (const auto& [name, bytes] : adversarialFixtures()) files.push_back(dir.file(name, bytes));
    for (const auto& file : testfiles::corpusFiles()) files.push_back(file);
    compareWithReference(files, true);
}

TEST(ExportBinAllRows, TallPicturesKeepEveryRowByDefaultAndRows255KeepsTheViewers) {
    testfiles::TempTree dir, scratch;
    const auto fixtures = tallFixtures();
    const struct {
        std::size_t fixture;
        std::size_t allRows, viewerRows;
    } cases[] = {{0, 400, 255}, {1, 1000, 255}, {2, 33003, 33003 & 0xFFFF}};
    for (const auto& c : cases) {
        const std::string file = dir.file(fixtures[c.fixture].first, fixtures[c.fixture].second);
        SCOPED_TRACE(file);
        Result all = runCapturing(exportCommand("bin", file), scratch);  // the whole picture by default
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(all.out.size(), c.allRows * 160);
        Result viewer = runCapturing(exportCommand("bin", file) + " --rows=255", scratch);
        ASSERT_EQ(viewer.status, 0) << viewer.err;
        if (c.fixture < 2) {
            EXPECT_EQ(viewer.out.size(), c.viewerRows * 160);
        }
        // The rows both give are the same up to the first that the viewer's page would fold.
        EXPECT_EQ(all.out.substr(0, 200 * 160), viewer.out.substr(0, 200 * 160));
    }
    // Row 1000 of the tall fixture holds its number, and row 903 (1000 - 97, a move of 3 up
    // from row 970) the mark the viewer's page would have put on row 135.
    const std::string file = dir.path(fixtures[1].first);
    Result all = runCapturing(exportCommand("bin", file) + " --rows=all", scratch);
    ASSERT_EQ(all.out.size(), 1000u * 160);
    auto text = [&](int row) {
        std::string t;
        for (int column = 0; column < 80; ++column) t += all.out[std::size_t(row - 1) * 160 + column * 2];
        return t;
    };
    EXPECT_EQ(text(1000).substr(0, 4), "1000");
    EXPECT_NE(text(967).find('^'), std::string::npos) << text(967);  // row 970: ESC[3A
}

TEST(ExportBinAllRows, StopsAtOneHundredThousandRows) {
    testfiles::TempTree dir, scratch;
    std::string lines;
    for (int i = 0; i < 100100; ++i) lines += "x\r\n";
    const std::string file = dir.file("HUGE.ANS", lines);
    Result r = runCapturing(exportCommand("bin", file) + " --rows=all", scratch);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 100000u * 160);
}

// Today's reading rules (the default) beside the period's (--strict), through the whole path: the
// settings, the file services' end of the text, the token loop and the interpreter. Each case
// gives the characters of the exported rows, row after row, trailing empty cells left out.
TEST(ExportBin, TodaysReadingRulesAndThePeriods) {
    testfiles::TempTree dir, scratch;
    std::string record = "SAUCE00" + std::string(35 + 20 + 20, ' ') + "20240101";
    record.resize(128, '\0');
    record[94] = 1;
    record[104] = 1;  // one comment line
    const std::string comments = "COMNT" + std::string(64, 'c');
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> today, period;
    } cases[] = {
        // BEL, VT and FF mid-row: glyphs today; a bell, a cursor home and a dropped byte then.
        {"CTRL.ANS", "a\x07" "b\x0b" "c\x0c" "d", {"a\x07" "b\x0b" "c\x0c" "d"}, {"cd"}},
        // A form feed today enters its token like any character, also inside a run of them.
        {"FF.ANS", "\x0c\x0c" "x\x1b[31m\x0cy", {"\x0c\x0cx\x0cy"}, {"xy"}},
        // No Ctrl-Z before the comments and the record: today the text ends where they begin.
        {"SAUCE.ANS", "Hi\r\n" + comments + record, {"Hi"},
         {"Hi", (comments + record).substr(0, 80)}},
        // A record without comments; the text ends before it all the same.
        {"RECORD.ANS", "Yo" + record, {"Yo"}, {"Yo" + record.substr(0, 78)}},
    };
    auto rowsOf = [](const std::string& bin) {
        std::vector<std::string> rows;
        for (std::size_t r = 0; r + 160 <= bin.size(); r += 160) {
            std::string row;
            for (std::size_t c = 0; c < 160; c += 2) row += bin[r + c];
            while (!row.empty() && row.back() == '\0') row.pop_back();
            rows.push_back(row);
        }
        return rows;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name, c.bytes);
        Result today = runCapturing(exportCommand("bin", file), scratch);
        ASSERT_EQ(today.status, 0) << today.err;
        EXPECT_EQ(rowsOf(today.out), c.today);
        Result period = runCapturing(exportCommand("bin", file, "", "--strict"), scratch);
        ASSERT_EQ(period.status, 0) << period.err;
        std::vector<std::string> rows = rowsOf(period.out);
        if (rows.size() > c.period.size()) rows.resize(c.period.size());  // the record's tail
        EXPECT_EQ(rows, c.period);
    }
}

// A picture whose SAUCE record gives 100 columns: today's rules export it at that width (rows of
// 200 bytes, the cursor commands clamped to column 100, a row wrapping after column 100); --strict
// wraps it at 80 as the period program did.
TEST(ExportBin, AWidePictureKeepsItsWidth) {
    testfiles::TempTree dir, scratch;
    std::string record = "SAUCE00" + std::string(35 + 20 + 20, ' ') + "20240101";
    record.resize(128, '\0');
    record[94] = 1;   // character
    record[95] = 1;   // ANSI
    record[96] = 100; // columns
    const std::string file =
        dir.file("WIDE.ANS", std::string(100, 'W') + "X\x1b[1;999HE\x1b[3;90H\x1b[20CC\x1b[s\r\n\x1b[uU\x1a" + record);
    Result today = runCapturing(exportCommand("bin", file), scratch);
    ASSERT_EQ(today.status, 0) << today.err;
    ASSERT_EQ(today.out.size(), 4u * 200);  // the cursor after "U" (row 3, column 101) is on row 4
    auto at = [&](const std::string& bin, int width, int row, int column) {
        return bin[std::size_t(row - 1) * width * 2 + std::size_t(column - 1) * 2];
    };
    EXPECT_EQ(at(today.out, 100, 1, 99), 'W');
    EXPECT_EQ(at(today.out, 100, 2, 1), 'X');
    EXPECT_EQ(at(today.out, 100, 1, 100), 'E');  // ESC[1;999H: column 999 clamped to 100
    EXPECT_EQ(at(today.out, 100, 3, 100), 'C');  // ESC[3;90H then 20 right: clamped to 100
    EXPECT_EQ(at(today.out, 100, 4, 1), 'U');    // saved after the "C" wrapped to row 4, column 1
    Result period = runCapturing(exportCommand("bin", file, "", "--strict"), scratch);
    ASSERT_EQ(period.status, 0) << period.err;
    ASSERT_EQ(period.out.size() % 160, 0u);
    EXPECT_EQ(at(period.out, 80, 2, 20), 'W');
    EXPECT_EQ(at(period.out, 80, 2, 21), 'X');
}
