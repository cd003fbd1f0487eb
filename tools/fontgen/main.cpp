// fontgen: turns a font kept as editable text into the binary the program embeds (one byte per
// scanline, glyph after glyph, bit 7 the leftmost pixel), and draws a picture of all 256 characters.
//
//   fontgen build <text> <bin> [--over=TEXT]...  text source to binary
//   fontgen check <text> <bin> [--over=TEXT]...  exit 1 when the binary is not what the text builds
//   fontgen png   <text> <png> [--over=TEXT]... [--dots=8|9] [--scale=N] [--double]
//                                              16 x 16 grid of the characters, light grey on black
//
// The text source holds the 256 glyphs in code order. Each is a header line "0xNN" (a ';' and a
// comment naming the glyph may follow) and then its rows of exactly 8 pixels, '#' for ink and '.'
// for blank; every glyph has as many rows as the first (1 to 32: 16 for the VGA, 14 for the EGA,
// 8 for 50-row screens). Outside glyphs, empty lines and lines starting with ';' are comments.
// An --over source holds some glyphs only (in code order, of the same height) and replaces them.
//
// The picture uses the VGA's 9-dot cells by default: the ninth column is blank, except for the
// characters 0xC0-0xDF, which repeat their eighth column so line and block characters join.
// --double draws every row twice, as an 8-row font is shown on a 400-line screen.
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
constexpr int kMaxRows = 32;
constexpr int kColumns = 8;

struct Font {
    int rows = 0;                    // scanlines per glyph
    std::vector<std::uint8_t> bits;  // 256 * rows bytes
};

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

bool isPixelRow(const std::string& line) {
    return !line.empty() && line[0] != ';' && headerCode(line) < 0;
}

// Parses and checks a text source: all 256 glyphs in code order (or, when `partial`, any of them
// in code order), each of the same number of rows of 8 pixels. Sets `present` for each glyph read.
Font parseFont(const std::string& path, bool partial, std::array<bool, kGlyphs>& present) {
    std::vector<std::string> lines = splitLines(readFile(path));
    Font font;
    present.fill(false);
    int next = 0;
    int count = 0;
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
        if (partial ? code < next : code != next) {
            char expected[8];
            std::snprintf(expected, sizeof expected, "0x%02X", next);
            fail(where(i) + "glyph \"" + line.substr(0, 4) + "\" out of order, expected " + (partial ? "at least " : "") +
                 expected);
        }
        if (font.rows == 0) {
            std::size_t at = i + 1;
            while (at < lines.size() && isPixelRow(lines[at])) ++at;
            font.rows = static_cast<int>(at - i - 1);
            if (font.rows < 1 || font.rows > kMaxRows)
                fail(where(i) + "glyph " + line.substr(0, 4) + " has " + std::to_string(font.rows) +
                     " rows, expected 1 to 32");
            font.bits.assign(static_cast<std::size_t>(kGlyphs) * font.rows, 0);
        }
        for (int row = 0; row < font.rows; ++row) {
            std::size_t at = i + 1 + row;
            if (at >= lines.size() || !isPixelRow(lines[at]))
                fail(where(at < lines.size() ? at : lines.size() - 1) + "glyph " + line.substr(0, 4) + " ends after " +
                     std::to_string(row) + " of its " + std::to_string(font.rows) + " rows");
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
            font.bits[static_cast<std::size_t>(code) * font.rows + row] = bits;
        }
        std::size_t after = i + 1 + font.rows;
        if (after < lines.size() && isPixelRow(lines[after]))
            fail(where(after) + "glyph " + line.substr(0, 4) + " has more than the " + std::to_string(font.rows) +
                 " rows of the first glyph");
        present[code] = true;
        next = code + 1;
        ++count;
        i = after;
    }
    if (!partial && count != kGlyphs) fail(path + ": " + std::to_string(count) + " glyphs, expected 256");
    if (count == 0) fail(path + ": no glyphs");
    return font;
}

// The font of `path` with the glyphs of each --over source put in their places.
Font loadFont(const std::string& path, const std::vector<std::string>& overs) {
    std::array<bool, kGlyphs> present;
    Font font = parseFont(path, false, present);
    for (const std::string& over : overs) {
        Font part = parseFont(over, true, present);
        if (part.rows != font.rows)
            fail(over + ": glyphs of " + std::to_string(part.rows) + " rows over a font of " + std::to_string(font.rows));
        for (int code = 0; code < kGlyphs; ++code)
            if (present[code])
                std::memcpy(&font.bits[static_cast<std::size_t>(code) * font.rows],
                            &part.bits[static_cast<std::size_t>(code) * font.rows], font.rows);
    }
    return font;
}

std::string fontBytes(const Font& font) { return std::string(font.bits.begin(), font.bits.end()); }

// Whether the pixel at (x, y) of a character cell of `dots` columns is lit.
bool cellPixel(const Font& font, int code, int x, int y, int dots) {
    if (x >= kColumns) {
        if (dots < 9 || code < 0xC0 || code > 0xDF) return false;
        x = kColumns - 1;
    }
    return (font.bits[static_cast<std::size_t>(code) * font.rows + y] & (0x80 >> x)) != 0;
}

void writePng(const Font& font, const std::string& path, int dots, int scale, bool twice) {
    const int rowScale = twice ? 2 * scale : scale;
    const int width = 16 * dots * scale;
    const int height = 16 * font.rows * rowScale;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height, 0);
    for (int code = 0; code < kGlyphs; ++code) {
        int originX = (code % 16) * dots * scale;
        int originY = (code / 16) * font.rows * rowScale;
        for (int y = 0; y < font.rows; ++y)
            for (int x = 0; x < dots; ++x) {
                if (!cellPixel(font, code, x, y, dots)) continue;
                for (int sy = 0; sy < rowScale; ++sy)
                    std::memset(&image[static_cast<std::size_t>(originY + y * rowScale + sy) * width + originX + x * scale],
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
                 "usage: fontgen build <text> <bin> [--over=TEXT]...\n"
                 "       fontgen check <text> <bin> [--over=TEXT]...\n"
                 "       fontgen png <text> <png> [--over=TEXT]... [--dots=8|9] [--scale=N] [--double]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) usage();
    std::string command = argv[1];
    std::string out = argv[3];
    std::vector<std::string> overs;
    int dots = 9;
    int scale = 2;
    bool twice = false;
    for (int i = 4; i < argc; ++i) {
        std::string arg = argv[i];
        int value;
        if (arg.rfind("--over=", 0) == 0)
            overs.push_back(arg.substr(7));
        else if (command == "png" && (value = numberOption(arg, "--dots=", 8, 9)) >= 0)
            dots = value;
        else if (command == "png" && (value = numberOption(arg, "--scale=", 1, 8)) >= 0)
            scale = value;
        else if (command == "png" && arg == "--double")
            twice = true;
        else if (command == "build" || command == "check" || command == "png")
            fail("unknown option " + arg);
        else
            usage();
    }
    if (command != "build" && command != "check" && command != "png") usage();
    Font font = loadFont(argv[2], overs);
    if (command == "build") {
        writeFile(out, fontBytes(font));
        return 0;
    }
    if (command == "check") {
        if (readFile(out) != fontBytes(font)) {
            std::fprintf(stderr, "fontgen: %s is not what %s builds\n", out.c_str(), argv[2]);
            return 1;
        }
        return 0;
    }
    writePng(font, out, dots, scale, twice);
    return 0;
}
