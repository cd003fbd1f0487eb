// Key mapping as a table, and the PNG export: its pixels and palette read back with libpng, and
// its handling of files that cannot be read or written.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "assets/assets.h"
#include "host/cp437.h"
#include "host/sdl/key_map.h"
#include "host/export/export.h"
#include "host/export/png_encoder.h"
#include "host/export/png_export.h"

#include "support/png_read.h"
#include "support/shell.h"
#include "support/temp_tree.h"

namespace ansilink {
namespace {

TEST(KeyMap, KeyPressesTable) {
    const struct {
        SDL_Keycode key;
        std::uint16_t mod;
        int character, scan;  // -1: not a key press the PC sees (text input types it)
    } cases[] = {
        {SDLK_ESCAPE, 0, 0x1B, 0x01},   {SDLK_RETURN, 0, 0x0D, 0x1C}, {SDLK_KP_ENTER, 0, 0x0D, 0x1C},
        {SDLK_BACKSPACE, 0, 0x08, 0x0E}, {SDLK_TAB, 0, 0x09, 0x0F},   {SDLK_HOME, 0, 0, 0x47},
        {SDLK_UP, 0, 0, 0x48},          {SDLK_PAGEUP, 0, 0, 0x49},   {SDLK_LEFT, 0, 0, 0x4B},
        {SDLK_RIGHT, 0, 0, 0x4D},       {SDLK_END, 0, 0, 0x4F},      {SDLK_DOWN, 0, 0, 0x50},
        {SDLK_PAGEDOWN, 0, 0, 0x51},    {SDLK_KP_8, 0, 0, 0x48},     {SDLK_KP_3, 0, 0, 0x51},
        {SDLK_KP_8, KMOD_NUM, -1, -1},  {SDLK_a, 0, -1, -1},         {SDLK_SPACE, 0, -1, -1},
        {SDLK_5, KMOD_SHIFT, -1, -1},   {SDLK_F11, 0, -1, -1},       {SDLK_LSHIFT, 0, -1, -1},
    };
    for (const auto& c : cases) {
        PcKey k{0xEE, 0xEE};
        const bool mapped = mapKeyPress(c.key, c.mod, k);
        EXPECT_EQ(mapped, c.character >= 0) << SDL_GetKeyName(c.key);
        if (mapped) {
            EXPECT_EQ(k.character, c.character) << SDL_GetKeyName(c.key);
            EXPECT_EQ(k.scanCode, c.scan) << SDL_GetKeyName(c.key);
        }
    }
}

TEST(KeyMap, TextCharactersTable) {
    const struct {
        const char* text;
        std::vector<std::pair<int, int>> keys;
    } cases[] = {
        {"a", {{'a', 0x1E}}},       {"Q", {{'Q', 0x10}}},   {"m", {{'m', 0x32}}},
        {"1", {{'1', 0x02}}},       {"0", {{'0', 0x0B}}},   {" ", {{' ', 0x39}}},
        {"?", {{'?', 0x35}}},       {"`", {{'`', 0x29}}},   {"|", {{'|', 0x2B}}},
        {"ab", {{'a', 0x1E}, {'b', 0x30}}},
        {"\xC3\xA9z", {{'z', 0x2C}}},  // a character outside ASCII is dropped, the rest typed
        {"\x7F", {}},
    };
    for (const auto& c : cases) {
        PcKey out[8];
        const int n = mapText(c.text, out, 8);
        ASSERT_EQ(n, int(c.keys.size())) << c.text;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].character, c.keys[i].first) << c.text;
            EXPECT_EQ(out[i].scanCode, c.keys[i].second) << c.text;
        }
    }
}

using testsupport::PngImage;
using testsupport::readFile;
using testsupport::readPng;
using testsupport::TempTree;

TEST(PngExport, IndexedPixelsAndPaletteRoundTrip) {
    // Two rows: a line-graphics character and a blinking one on a bright-foreground background.
    std::uint8_t page[2 * 160] = {};
    page[0] = 0xC4;
    page[1] = 0x1E;
    page[160 + 2] = 'X';
    page[160 + 3] = 0xCF;  // blink, background 4, foreground 15
    std::uint8_t font[256 * 16] = {};
    for (int l = 0; l < 16; ++l) font[0xC4 * 16 + l] = font['X' * 16 + l] = 0x81;
    std::uint32_t colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = 0x010203u * i;
    const TempTree tree;
    const std::string dir = tree.root();
    const std::string path = dir + "/out.png";
    for (int width : {9, 8}) {
        std::vector<std::uint8_t> pixels = drawPictureIndexed(page, 2, font, width);
        std::string error;
        ASSERT_TRUE(writeIndexedPng(path, pixels, 80 * width, 32, colours, error)) << error;
        PngImage png;
        ASSERT_TRUE(readPng(path, png));
        EXPECT_EQ(png.width, 80 * width);
        EXPECT_EQ(png.height, 32);
        EXPECT_EQ(png.depth, 4);
        EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
        ASSERT_EQ(png.paletteSize, 16);
        EXPECT_EQ(png.palette[5].red, 5);
        EXPECT_EQ(png.palette[5].blue, 15);
        EXPECT_EQ(png.pixels, pixels);
        auto px = [&](int x, int y) { return int(png.pixels[std::size_t(y) * png.width + x]); };
        EXPECT_EQ(px(0, 0), 14);
        EXPECT_EQ(px(1, 0), 1);
        EXPECT_EQ(px(7, 0), 14);
        if (width == 9) {
            EXPECT_EQ(px(8, 0), 14);  // the ninth dot of a line-graphics character
        }
        // The blinking character in its visible phase, over background 4 (not bright 12).
        EXPECT_EQ(px(width, 16), 15);
        EXPECT_EQ(px(width + 1, 16), 4);
    }
}

// "STATUS:OUTPUT", the command's standard error taken with its output.
std::string run(const std::string& command) {
    const testsupport::CommandResult r = testsupport::runCommand(command + " 2>&1");
    return std::to_string(r.status) + ":" + r.out;
}

// The text colour number (0-15) pixel i of an indexed PNG shows, through its palette; -1 for a
// colour that is none of them. A picture of few colours has a palette of just those.
int colourNumberAt(const PngImage& png, std::size_t i) {
    const png_color& c = png.palette[png.pixels[i]];
    const std::uint32_t rgb = std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | c.blue;
    const auto found = std::find(kTextColorRgb.begin(), kTextColorRgb.end(), rgb);
    return found == kTextColorRgb.end() ? -1 : static_cast<int>(found - kTextColorRgb.begin());
}

TEST(PngExport, CommandLineSuccessAndFailures) {
    const TempTree tree;
    const std::string dir = tree.root();
    const std::string art = dir + "/pic.ans";
    {
        std::ofstream f(art, std::ios::binary);
        f << "\x1b[1;33;44mHello\x1b[0m\r\nsecond row\r\nthird\r\n";
    }
    const std::string binary = ANSILINK_BINARY;
    // Success: rows 1 to highestRow, 9-dot cells by default, 8-dot on request.
    EXPECT_EQ(run(binary + " --export=png " + art + " -o " + dir + "/a.png"), "0:");
    PngImage png;
    ASSERT_TRUE(readPng(dir + "/a.png", png));
    EXPECT_EQ(png.width, 720);
    EXPECT_EQ(png.height % 16, 0);
    EXPECT_GE(png.height, 3 * 16);
    EXPECT_EQ(run(binary + " --export=png --font-width=8 " + art + " -o " + dir + "/b.png"), "0:");
    ASSERT_TRUE(readPng(dir + "/b.png", png));
    EXPECT_EQ(png.width, 640);

    // An input that cannot be read: one line on stderr, exit 1, no output file.
    const std::string missing = run(binary + " --export=png " + dir + "/nothing.ans -o " + dir + "/c.png");
    EXPECT_EQ(missing.substr(0, 2), "1:");
    EXPECT_EQ(std::count(missing.begin(), missing.end(), '\n'), 1) << missing;
    EXPECT_NE(access((dir + "/c.png").c_str(), F_OK), 0);
    // An output that cannot be written, or one that is the input itself: exit 1, one line.
    const std::string blocked = run(binary + " --export=png " + art + " -o " + dir + "/no/such/dir.png");
    EXPECT_EQ(blocked.substr(0, 2), "1:");
    EXPECT_EQ(std::count(blocked.begin(), blocked.end(), '\n'), 1) << blocked;
    // The input as the output: refused (status 1) and left as it was; a name that says ANSI art
    // is refused before that for a PNG (status 2).
    const std::string before = run("cat " + art);
    const std::string plain = dir + "/PICTURE";
    run("cp " + art + " " + plain);
    const std::string self = run(binary + " --export=png " + plain + " -o " + plain);
    EXPECT_EQ(self.substr(0, 2), "1:");
    EXPECT_EQ(run("cat " + plain), before);
    const std::string selfAns = run(binary + " --export=png " + art + " -o " + art);
    EXPECT_EQ(selfAns.substr(0, 2), "2:");
    EXPECT_EQ(run("cat " + art), before);

}


// A picture whose SAUCE asks for iCE colours and 8-pixel letter spacing: bright backgrounds in
// 8-dot cells; --ice=off and --strict give the period blink form in 9-dot cells; an explicit
// --font-width wins over the SAUCE flags, and --ice=on applies even under --strict.
TEST(PngExport, SauceIceColoursAndLetterSpacing) {
    const TempTree tree;
    const std::string dir = tree.root();
    const std::string art = dir + "/ice.ans";
    {
        std::string rec = "SAUCE00" + std::string(35 + 20 + 20, ' ') + "20240101";
        rec.resize(128, '\0');
        rec[94] = 1;
        rec[95] = 1;
        rec[105] = 0x03;  // iCE colours, 8-pixel letter spacing
        std::ofstream f(art, std::ios::binary);
        f << "\x1b[5;44m  \x1b[0m\r\n" << '\x1a' << rec;  // blink on blue: bright blue when iCE
    }
    const std::string binary = ANSILINK_BINARY;
    struct Case {
        std::string options;
        int width;
        std::uint8_t background;  // colour number of the first cell's background
    };
    const Case cases[] = {
        {"", 640, 9},
        {"--ice=off", 640, 1},
        {"--ice=sauce --font-width=9", 720, 9},
        {"--strict", 720, 1},
        {"--strict --ice=on", 720, 9},
        {"--strict --font-width=8", 640, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        EXPECT_EQ(run(binary + " " + k.options + " --export=png " + art + " -o " + dir + "/o.png"), "0:");
        PngImage png;
        ASSERT_TRUE(readPng(dir + "/o.png", png));
        EXPECT_EQ(png.width, k.width);
        EXPECT_EQ(colourNumberAt(png, 0), k.background);
    }
}

// The PNG draws exactly the rows the BinaryText export gives, whatever their number: past row 409
// of the viewer's page (where the offsets wrap inside the 64 KiB page), the whole picture of
// --rows=all, and every pixel N x N with --png-scale; at 1 or 2 bits a pixel for a picture of at
// most 2 or 4 colours (a blinking cell's background counts without its bright bit).
TEST(PngExport, DrawsTheRowsOfTheTextExport) {
    const TempTree tree;
    const std::string dir = tree.root();
    std::string wrapping, tall;
    for (int i = 1; i <= 254; ++i) wrapping += "\x1b[3" + std::to_string(i % 8) + "mrow " + std::to_string(i) + "\r\n";
    wrapping += std::string(250, '\n') + "end";  // one token: the rows go on past the limit
    for (int i = 1; i <= 400; ++i) tall += "\x1b[4" + std::to_string(i % 8) + "m" + std::to_string(i) + "\r\n";
    const struct {
        const char* name;
        std::string bytes;
        std::string flags;
        int scale;
        int rows;
        int depth;
    } cases[] = {
        {"wrap.ans", wrapping, "", 1, 505, 4},
        {"tall.ans", tall, "--rows=all", 1, 400, 4},
        {"tall.ans", tall, "", 1, 400, 4},  // exports draw the whole picture by default
        {"tall.ans", tall, "--rows=255", 1, 255, 4},
        {"tall.ans", tall, "--strict", 1, 255, 4},
        {"small.ans", "\x1b[1;33;44mHi\x1b[0m there\r\n\xdb\xb0", "--png-scale=3 --font-width=8", 3, 2, 2},
        {"plain.ans", "plain text\r\n\xdb\xb0\xc4 lines", "", 1, 2, 1},
        {"plain.ans", "plain text\r\n\xdb\xb0\xc4 lines", "--png-scale=3", 3, 2, 1},
        // Colours 4, 7, 0 and 15 with a blinking background 4; under iCE colours it is 12, a fifth.
        {"four.ans", "\x1b[31mred\x1b[0m grey\r\n\x1b[1;5;41mblink", "--ice=off", 1, 2, 2},
        {"four.ans", "\x1b[31mred\x1b[0m grey\r\n\x1b[1;5;41mblink", "--ice=on", 1, 2, 4},
    };
    const std::string binary = ANSILINK_BINARY;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.flags);
        const std::string art = dir + "/" + c.name;
        std::ofstream(art, std::ios::binary) << c.bytes;
        ASSERT_EQ(run(binary + " --export=bin " + c.flags + " " + art + " -o " + dir + "/rows.bin"), "0:");
        ASSERT_EQ(run(binary + " --export=png " + c.flags + " " + art + " -o " + dir + "/rows.png"), "0:");
        const std::string rows = readFile(dir + "/rows.bin");
        ASSERT_EQ(rows.size(), std::size_t(c.rows) * 160);
        const int cell = c.flags.find("--font-width=8") != std::string::npos ? 8 : 9;
        const std::vector<std::uint8_t> expected =
            drawPictureIndexed(reinterpret_cast<const std::uint8_t*>(rows.data()), c.rows, font8x16, cell,
                               c.flags.find("--ice=on") == std::string::npos);
        PngImage png;
        ASSERT_TRUE(readPng(dir + "/rows.png", png));
        const int width = 80 * cell;
        ASSERT_EQ(png.width, width * c.scale);
        ASSERT_EQ(png.height, c.rows * 16 * c.scale);
        EXPECT_EQ(png.depth, c.depth);
        std::size_t wrong = 0;
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x)
                wrong += colourNumberAt(png, std::size_t(y) * png.width + x) !=
                         expected[std::size_t(y / c.scale) * width + x / c.scale];
        EXPECT_EQ(wrong, 0u);
    }
    // An empty picture is one blank row, in a palette of black alone.
    std::ofstream(dir + "/empty.ans", std::ios::binary) << "";
    ASSERT_EQ(run(binary + " --export=png " + dir + "/empty.ans -o " + dir + "/empty.png"), "0:");
    PngImage png;
    ASSERT_TRUE(readPng(dir + "/empty.png", png));
    EXPECT_EQ(png.height, 16);
    EXPECT_EQ(png.depth, 1);
    EXPECT_EQ(png.paletteSize, 1);
    EXPECT_EQ(std::count(png.pixels.begin(), png.pixels.end(), 0), png.width * png.height);
}

// The colour of pixel (x, y) as 0xRRGGBB, through the palette of an indexed PNG.
std::uint32_t colourAt(const PngImage& png, int x, int y) {
    if (png.colourType == PNG_COLOR_TYPE_RGB) {
        const std::uint8_t* p = png.pixels.data() + (std::size_t(y) * png.width + x) * 3;
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
    const png_color& c = png.palette[png.pixels[std::size_t(y) * png.width + x]];
    return std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | c.blue;
}

// A picture as the format readers and the ANSI loader leave it: wider than 80 columns, with cells
// of their own 24-bit colours and a font of its own. Every export draws the whole width, each
// cell's exact colour, the font at its height; the PNG stays indexed while 256 colours suffice.
TEST(PictureExport, WideColouredPicturesWithTheirOwnFont) {
    const int width = 100, height = 2;
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.cells.assign(std::size_t(width) * height * 2, 0);
    for (int c = 0; c < width; ++c) {
        picture.row(0)[2 * c] = 0xDB;  // full blocks in the foreground colour
        picture.row(0)[2 * c + 1] = 0x07;
    }
    picture.row(1)[2 * (width - 1)] = 'Z';
    picture.row(1)[2 * (width - 1) + 1] = 0x1F;
    const HostOptions options;
    const TempTree tree;
    const std::string path = tree.root() + "/wide.png";
    auto writePng = [&](PngImage& png) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::string error;
        const bool ok = writePngPicture(options, picture, f, error);
        std::fclose(f);
        return ok && readPng(path, png);
    };

    // BinaryText rows of 2 x width bytes; UTF-8 lines of width glyphs.
    EXPECT_EQ(binaryText(picture), std::string(picture.cells.begin(), picture.cells.end()));
    const std::string text = terminalText(picture, 24);
    EXPECT_NE(text.find("Z\x1b[0m\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), height);

    PngImage png;
    ASSERT_TRUE(writePng(png));
    EXPECT_EQ(png.width, width * 9);
    EXPECT_EQ(png.height, height * 16);
    EXPECT_EQ(png.depth, 2);  // colours 0, 7, 1 and 15: two bits a pixel
    EXPECT_EQ(colourAt(png, (width - 1) * 9 + 3, 16), 0x0000AAu);  // 'Z''s blue background
    EXPECT_EQ(colourAt(png, width * 9 - 1, 0), 0xAAAAAAu);         // the last dot of a row

    // Cells with colours of their own: three, then 300 (beyond a palette).
    const struct {
        int distinct;
        int colourType, depth;
    } cases[] = {{3, PNG_COLOR_TYPE_PALETTE, 8}, {300, PNG_COLOR_TYPE_RGB, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distinct);
        picture.foreground.assign(std::size_t(width) * height, Picture::kNoColour);
        picture.background.assign(std::size_t(width) * height, Picture::kNoColour);
        for (int i = 0; i < width * height; ++i) {
            if (i < c.distinct) picture.foreground[i] = 0x102030u + std::uint32_t(i);
            if (c.distinct > width && i < c.distinct - width) picture.background[i] = 0x405060u + std::uint32_t(i);
        }
        picture.background[width + width - 1] = 0x123456;  // 'Z''s own background
        ASSERT_TRUE(writePng(png));
        EXPECT_EQ(png.colourType, c.colourType);
        EXPECT_EQ(png.depth, c.depth);
        EXPECT_EQ(colourAt(png, 0, 0), 0x102030u);
        EXPECT_EQ(colourAt(png, 2 * 9 + 4, 5), 0x102032u);
        EXPECT_EQ(colourAt(png, (width - 1) * 9 + 3, 16), 0x123456u);
        EXPECT_EQ(colourAt(png, 5 * 9 + 1, 16 + 2), c.distinct > width ? 0x405060u + width + 5 : 0x000000u);
        const struct {
            int colors;
            const char* sgr;
        } sgr[] = {{24, "\x1b[0;38;2;16;32;48;48;2;0;0;0m"}, {24, ";48;2;18;52;86m"}, {256, ";48;5;"}, {16, "\x1b[0;30;40m"}};
        for (const auto& s : sgr)
            if (c.distinct == 3) {
                EXPECT_NE(terminalText(picture, s.colors).find(s.sgr), std::string::npos) << s.sgr;
            }
    }

    // A font of its own: 8 lines a glyph, its glyphs drawn in its 8-dot cells.
    picture.foreground.clear();
    picture.background.clear();
    Font font;
    font.height = 8;
    font.glyphs.assign(256 * 8, 0);
    for (int l = 0; l < 8; ++l) font.glyphs['Z' * 8 + l] = 0xFF;
    picture.font = font;
    ASSERT_TRUE(writePng(png));
    EXPECT_EQ(png.width, width * 8);
    EXPECT_EQ(png.height, height * 8);
    EXPECT_EQ(colourAt(png, (width - 1) * 8 + 3, 8 + 7), 0xFFFFFFu);  // 'Z' is a full cell now
    EXPECT_EQ(colourAt(png, 3, 0), 0x000000u);  // 0xDB is blank in this font
}

// The PNG writer's bounds and its two paths: PNG's own limit of 2^31 - 1 pixels a side is a
// one-line reason; an image beyond the bounded buffer is deflated as it comes and reads back whole.
TEST(PictureExport, PngEncoderBoundsAndStreaming) {
    const TempTree tree;
    const std::string path = tree.root() + "/big.png";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string error;
    const std::uint32_t palette[16] = {0x000000, 0xFFFFFF};
    {
        PngEncoder png;
        EXPECT_FALSE(png.begin(f, 720, PngEncoder::kMaxSide + 1, PngColours::Indexed4, palette, 16, error));
        EXPECT_NE(error.find("too large for a PNG"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    const int width = 4096, height = int(PngEncoder::kWholeImageBytes / (width / 2)) + 16;
    {
        PngEncoder png;
        ASSERT_TRUE(png.begin(f, width, height, PngColours::Indexed4, palette, 16, error)) << error;
        std::vector<std::uint8_t> row(png.rowBytes(), 0);
        for (int y = 0; y < height; ++y) {
            row[std::size_t(y) % row.size()] = 0x10;  // a diagonal of colour 1
            ASSERT_TRUE(png.row(row.data(), error)) << error;
            row[std::size_t(y) % row.size()] = 0;
        }
        ASSERT_TRUE(png.finish(error)) << error;
    }
    std::fclose(f);
    // Read back row by row (the whole image would take 128 MiB unpacked): the diagonal, nothing else.
    f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    int wrongRows = 0;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        ASSERT_EQ(png_get_image_height(png, info), std::uint32_t(height));
        std::vector<std::uint8_t> row(png_get_rowbytes(png, info));
        for (int y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            const std::size_t at = std::size_t(y) % row.size();
            wrongRows += row[at] != 0x10 || std::count(row.begin(), row.end(), 0) != std::ptrdiff_t(row.size()) - 1;
        }
        png_read_end(png, nullptr);
    } else {
        ADD_FAILURE() << "libpng could not read the streamed image";
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    EXPECT_EQ(wrongRows, 0);
}

}  // namespace
}  // namespace ansilink
