// bgtool: turns the browser background kept as editable text into the 4,000-byte screen asset
// (25 rows of 80 character/attribute cells), and back.
//
//   bgtool build <text> <bin>   text source to screen image
//   bgtool dump  <bin> <text>   screen image to a text source (legend made up from the colours)
//   bgtool check <text> <bin>   exit 1 when the image is not what the text source builds
//
// The text source has three parts: "legend" lines naming one letter per attribute byte
// ("legend r 04 red on black"), a "chars" section of 25 rows of 80 glyphs written as UTF-8 in the
// code page 437 repertoire, and an "attrs" section of 25 rows of 80 legend letters. Every row is
// written between two '|' so that trailing blanks stay visible. '#' starts a comment line.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/file_io.h"
#include "cp437.h"

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kBytes = kRows * kColumns * 2;

constexpr const char* kTool = "bgtool";

[[noreturn]] void fail(const std::string& message) { toolio::fail(kTool, message); }
std::string readFile(const std::string& path) { return toolio::readFile(kTool, path); }
void writeFile(const std::string& path, const std::string& data) { toolio::writeFile(kTool, path, data); }

// The cells of one "|...|" row as code points.
std::u32string rowCells(const std::string& line, int lineNumber) {
    std::u32string cps;
    if (!cp437::decodeUtf8(line, cps)) fail("line " + std::to_string(lineNumber) + ": malformed UTF-8");
    if (cps.size() != kColumns + 2 || cps.front() != U'|' || cps.back() != U'|')
        fail("line " + std::to_string(lineNumber) + ": a row is '|', 80 cells, '|'");
    return cps.substr(1, kColumns);
}

std::string build(const std::string& source) {
    std::map<char32_t, int> legend;
    std::vector<std::u32string> chars, attrs;
    std::vector<int> charLines, attrLines;
    enum { None, Chars, Attrs } section = None;
    std::istringstream in(source);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("legend ", 0) == 0) {
            std::u32string cps;
            if (!cp437::decodeUtf8(line, cps) || cps.size() < 11 || cps[8] != U' ')
                fail("line " + std::to_string(lineNumber) + ": legend <letter> <hex byte> [note]");
            std::string hex;
            for (int k = 9; k <= 10; ++k) hex += cps[k] < 0x80 ? static_cast<char>(cps[k]) : '?';
            char* end = nullptr;
            long value = std::strtol(hex.c_str(), &end, 16);
            if (end != hex.c_str() + 2) fail("line " + std::to_string(lineNumber) + ": bad attribute byte");
            legend[cps[7]] = static_cast<int>(value);
        } else if (line == "chars") {
            section = Chars;
        } else if (line == "attrs") {
            section = Attrs;
        } else if (section == Chars) {
            chars.push_back(rowCells(line, lineNumber));
            charLines.push_back(lineNumber);
        } else if (section == Attrs) {
            attrs.push_back(rowCells(line, lineNumber));
            attrLines.push_back(lineNumber);
        } else {
            fail("line " + std::to_string(lineNumber) + ": text outside a section");
        }
    }
    if (chars.size() != kRows || attrs.size() != kRows) fail("chars and attrs need 25 rows each");

    std::string image(kBytes, '\0');
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            int glyph = cp437::byteFor(chars[r][c]);
            if (glyph < 0)
                fail("line " + std::to_string(charLines[r]) + ", column " + std::to_string(c + 1) +
                     ": no code page 437 glyph");
            auto found = legend.find(attrs[r][c]);
            if (found == legend.end())
                fail("line " + std::to_string(attrLines[r]) + ", column " + std::to_string(c + 1) +
                     ": letter not in the legend");
            image[(r * kColumns + c) * 2] = static_cast<char>(glyph);
            image[(r * kColumns + c) * 2 + 1] = static_cast<char>(found->second);
        }
    }
    return image;
}

std::string dump(const std::string& image) {
    if (image.size() != kBytes) fail("a screen image is 4000 bytes");
    const char32_t letters[] = U".abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::map<int, char32_t> byAttr;
    for (int i = 1; i < kBytes; i += 2) {
        int a = static_cast<unsigned char>(image[i]);
        if (!byAttr.count(a)) {
            if (byAttr.size() >= std::size(letters) - 1) fail("too many distinct attributes");
            byAttr[a] = letters[byAttr.size()];
        }
    }
    std::string out = "# browser background: 25 rows of 80 cells\n";
    for (auto [a, letter] : byAttr) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", a);
        out += "legend ";
        cp437::appendUtf8(out, letter);
        out += " ";
        out += hex;
        out += "\n";
    }
    for (int part = 0; part < 2; ++part) {
        out += part == 0 ? "chars\n" : "attrs\n";
        for (int r = 0; r < kRows; ++r) {
            out += "|";
            for (int c = 0; c < kColumns; ++c) {
                int i = (r * kColumns + c) * 2;
                if (part == 0) cp437::appendUtf8(out, cp437::kGlyphs[static_cast<unsigned char>(image[i])]);
                else cp437::appendUtf8(out, byAttr[static_cast<unsigned char>(image[i + 1])]);
            }
            out += "|\n";
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: bgtool build <text> <bin> | dump <bin> <text> | check <text> <bin>\n", stderr);
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "build") {
        writeFile(argv[3], build(readFile(argv[2])));
    } else if (mode == "dump") {
        writeFile(argv[3], dump(readFile(argv[2])));
    } else if (mode == "check") {
        if (build(readFile(argv[2])) != readFile(argv[3])) {
            std::fprintf(stderr, "bgtool: %s is not what %s builds\n", argv[3], argv[2]);
            return 1;
        }
    } else {
        fail("unknown mode " + mode);
    }
    return 0;
}
