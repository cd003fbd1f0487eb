// fontgen: turns the 8 x 16 font kept as editable text into the 4,096-byte binary the program
// embeds (one byte per scanline, 16 per glyph, bit 7 the leftmost pixel), and draws a picture of
// all 256 characters.
//
//   fontgen build <text> <bin>                 text source to binary
//   fontgen check <text> <bin>                 exit 1 when the binary is not what the text builds
//   fontgen png   <text> <png> [--dots=8|9] [--scale=N]
//                                              16 x 16 grid of the characters, light grey on black
//
// The text source holds the 256 glyphs in code order. Each is a header line "0xNN" (a ';' and a
// comment naming the glyph may follow) and then 16 rows of exactly 8 pixels, '#' for ink and '.'
// for blank. Outside glyphs, empty lines and lines starting with ';' are comments.
//
// The picture uses the VGA's 9-dot cells by default: the ninth column is blank, except for the
// characters 0xC0-0xDF, which repeat their eighth column so line and block characters join.
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/file_io.h"

namespace {

constexpr int kGlyphs = 256;
constexpr int kRows = 16;
constexpr int kColumns = 8;
constexpr int kBytes = kGlyphs * kRows;

using Font = std::array<std::uint8_t, kBytes>;

constexpr const char* kTool = "fontgen";

[[noreturn]] void fail(const std::string& message) { toolio::fail(kTool, message); }
std::string readFile(const std::string& path) { return toolio::readFile(kTool, path); }
void writeFile(const std::string& path, const std::string& data) { toolio::writeFile(kTool, path, data); }

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code of a header line "0xNN[ ; comment]", or -1 when the line is no header.
int headerCode(const std::string& line) {
    if (line.size() < 4 || line[0] != '0' || (line[1] != 'x' && line[1] != 'X')) return -1;
    int high = hexDigit(line[2]);
    int low = hexDigit(line[3]);
    if (high < 0 || low < 0) return -1;
    std::size_t rest = 4;
    while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
    if (rest < line.size() && line[rest] != ';') return -1;
    return high * 16 + low;
}

// Parses and checks the text source: all 256 glyphs in code order, each 16 rows of 8 pixels.
Font parseFont(const std::string& path) {
    std::vector<std::string> lines = splitLines(readFile(path));
    Font font{};
    int next = 0;
    std::size_t i = 0;
    auto where = [&](std::size_t index) { return path + ":" + std::to_string(index + 1) + ": "; };
    while (i < lines.size()) {
        const std::string& line = lines[i];
        if (line.empty() || line[0] == ';') {
            ++i;
            continue;
        }
        int code = headerCode(line);
        if (code < 0) fail(where(i) + "expected a glyph header \"0xNN\" or a comment, got \"" + line + "\"");
        if (next >= kGlyphs) fail(where(i) + "glyph beyond the 256 of the font");
        if (code != next) {
            char expected[8];
            std::snprintf(expected, sizeof expected, "0x%02X", next);
            fail(where(i) + "glyph \"" + line.substr(0, 4) + "\" out of order, expected " + expected);
        }
        for (int row = 0; row < kRows; ++row) {
            std::size_t at = i + 1 + row;
            if (at >= lines.size() || headerCode(lines[at]) >= 0 || lines[at].empty() || lines[at][0] == ';')
                fail(where(at < lines.size() ? at : lines.size() - 1) + "glyph " + line.substr(0, 4) + " ends after " +
                     std::to_string(row) + " of its 16 rows");
            const std::string& pixels = lines[at];
            if (pixels.size() != kColumns)
                fail(where(at) + "row has " + std::to_string(pixels.size()) + " pixels, expected 8");
            std::uint8_t bits = 0;
            for (int x = 0; x < kColumns; ++x) {
                if (pixels[x] == '#')
                    bits |= static_cast<std::uint8_t>(0x80 >> x);
                else if (pixels[x] != '.')
                    fail(where(at) + "pixel '" + std::string(1, pixels[x]) + "' is neither '#' nor '.'");
            }
            font[code * kRows + row] = bits;
        }
        ++next;
        i += 1 + kRows;
    }
    if (next != kGlyphs) fail(path + ": " + std::to_string(next) + " glyphs, expected 256");
    return font;
}

std::string fontBytes(const Font& font) { return std::string(font.begin(), font.end()); }

// Whether the pixel at (x, y) of a character cell of `dots` columns is lit.
bool cellPixel(const Font& font, int code, int x, int y, int dots) {
    if (x >= kColumns) {
        if (dots < 9 || code < 0xC0 || code > 0xDF) return false;
        x = kColumns - 1;
    }
    return (font[code * kRows + y] & (0x80 >> x)) != 0;
}

void writePng(const Font& font, const std::string& path, int dots, int scale) {
    const int width = 16 * dots * scale;
    const int height = 16 * kRows * scale;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height, 0);
    for (int code = 0; code < kGlyphs; ++code) {
        int originX = (code % 16) * dots * scale;
        int originY = (code / 16) * kRows * scale;
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < dots; ++x) {
                if (!cellPixel(font, code, x, y, dots)) continue;
                for (int sy = 0; sy < scale; ++sy)
                    std::memset(&image[static_cast<std::size_t>(originY + y * scale + sy) * width + originX + x * scale],
                                1, scale);
            }
    }

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) fail("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) fail("libpng could not start");
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        fail("libpng failed writing " + path);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{0x00, 0x00, 0x00}, {0xAA, 0xAA, 0xAA}};  // black, VGA light grey
    png_set_PLTE(png, info, palette, 2);
    png_write_info(png, info);
    png_set_packing(png);
    for (int y = 0; y < height; ++y) png_write_row(png, &image[static_cast<std::size_t>(y) * width]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) fail("cannot write " + path);
}

int numberOption(const std::string& arg, const char* prefix, int low, int high) {
    std::size_t length = std::strlen(prefix);
    if (arg.compare(0, length, prefix) != 0) return -1;
    char* end = nullptr;
    long value = std::strtol(arg.c_str() + length, &end, 10);
    if (*end != '\0' || value < low || value > high) fail("bad option " + arg);
    return static_cast<int>(value);
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: fontgen build <text> <bin>\n"
                 "       fontgen check <text> <bin>\n"
                 "       fontgen png <text> <png> [--dots=8|9] [--scale=N]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) usage();
    std::string command = argv[1];
    Font font = parseFont(argv[2]);
    std::string out = argv[3];
    if (command == "build") {
        if (argc != 4) usage();
        writeFile(out, fontBytes(font));
        return 0;
    }
    if (command == "check") {
        if (argc != 4) usage();
        if (readFile(out) != fontBytes(font)) {
            std::fprintf(stderr, "fontgen: %s is not what %s builds\n", out.c_str(), argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "png") {
        int dots = 9;
        int scale = 2;
        for (int i = 4; i < argc; ++i) {
            std::string arg = argv[i];
            int value;
            if ((value = numberOption(arg, "--dots=", 8, 9)) >= 0)
                dots = value;
            else if ((value = numberOption(arg, "--scale=", 1, 8)) >= 0)
                scale = value;
            else
                fail("unknown option " + arg);
        }
        writePng(font, out, dots, scale);
        return 0;
    }
    usage();
}
