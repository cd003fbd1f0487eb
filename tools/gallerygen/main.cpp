// gallerygen: draws the bundled gallery, the program's default material, as ANSI files.
//
//   gallerygen <output directory>
//
// Every picture is drawn on a cell canvas (often through a half-block pixel layer: two square
// pixels per cell), then encoded as ESC[ colour codes, CP437 glyphs and cursor-forward moves, with
// a SAUCE record behind a Ctrl-Z where the picture has one. The output is the same on every run.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../bgtool/cp437.h"
#include "../common/file_io.h"

namespace {

// ---- Canvas ------------------------------------------------------------------------------------

constexpr int kWidth = 80;

// The default is a space in light grey on black. encode() drops such cells at the end of a row and
// skips longer runs of them, so an untouched canvas costs almost nothing in the file.
struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
};

struct Canvas {
    int rows;
    std::vector<Cell> cells;
    explicit Canvas(int r) : rows(r), cells(static_cast<std::size_t>(r) * kWidth) {}
    // There is no range check here: a caller either asks inside() first, as text() does, or must
    // stay within the canvas by its own arithmetic.
    Cell& at(int row, int col) { return cells[static_cast<std::size_t>(row) * kWidth + col]; }  // 0-based
    bool inside(int row, int col) const { return row >= 0 && row < rows && col >= 0 && col < kWidth; }
};

// The background keeps three bits only, so bit 7 stays clear: attr(14, 4) is 0x4E, while a bright
// background such as 9 would turn into 1. toCells() exists largely to work around that limit.
std::uint8_t attr(int fg, int bg) { return static_cast<std::uint8_t>((bg & 7) << 4 | (fg & 15)); }

// UTF-8 text (CP437 repertoire) at row, col (0-based); the background of each cell is kept when
// bg is -1.
void text(Canvas& cv, int row, int col, const std::string& utf8, int fg, int bg = -1) {
    // After encoding, one byte is one cell, so the byte index below can serve as the column offset
    // even for glyphs that take three bytes in UTF-8.
    std::string bytes;
    if (!cp437::encode(utf8, bytes)) {
        std::fprintf(stderr, "gallerygen: text outside code page 437: %s\n", utf8.c_str());
        std::exit(2);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int c = col + static_cast<int>(i);
        // Text past an edge is clipped cell by cell; it neither wraps to the next row nor stops
        // the tool.
        if (!cv.inside(row, c)) continue;
        Cell& cell = cv.at(row, c);
        // The old background has to be read before the attribute is replaced. Over a half-block
        // cell this is the colour of one of its two pixels, since the other was the foreground and
        // is lost with the glyph.
        int b = bg >= 0 ? bg : (cell.attr >> 4) & 7;
        cell.ch = static_cast<std::uint8_t>(bytes[i]);
        cell.attr = attr(fg, b);
    }
}

void centred(Canvas& cv, int row, const std::string& utf8, int fg, int bg = -1) {
    std::u32string cps;
    cp437::decodeUtf8(utf8, cps);
    // The width is counted in code points, not bytes, or lines with box characters would sit too
    // far left. A title of 19 characters starts at column (80 - 19) / 2 = 30. A text wider than
    // the screen gets a negative start and is clipped on both sides by text().
    text(cv, row, (kWidth - static_cast<int>(cps.size())) / 2, utf8, fg, bg);
}

// ---- Half-block pixels -------------------------------------------------------------------------

struct Pixels {
    // Each entry is a colour number 0 to 15. One cell row covers two pixel rows, so a picture
    // makes its layer twice as high as its canvas: 24 rows need 48.
    int width = kWidth, height;
    std::vector<std::uint8_t> p;
    explicit Pixels(int h) : height(h), p(static_cast<std::size_t>(h) * kWidth, 0) {}
    // Shapes may run over the edges, because pixels outside are dropped here. get() has no such
    // check, so its callers must stay in range.
    void set(int x, int y, int c) {
        if (x >= 0 && x < width && y >= 0 && y < height) p[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(c);
    }
    int get(int x, int y) const { return p[static_cast<std::size_t>(y) * width + x]; }
};

// Indexed by PC colour number, where bit 0 is blue, bit 1 green, bit 2 red and bit 3 the bright
// half. The values only serve to compare colours; the files themselves carry colour numbers.
const int kRgb[16][3] = {{0, 0, 0},     {0, 0, 170},   {0, 170, 0},   {0, 170, 170},
                         {170, 0, 0},   {170, 0, 170}, {170, 85, 0},  {170, 170, 170},
                         {85, 85, 85},  {85, 85, 255}, {85, 255, 85}, {85, 255, 255},
                         {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

// The squared distance is enough for comparing, and its largest value, 3 * 255 * 255 = 195075,
// fits an int easily.
int distance(int a, int b) {
    int d = 0;
    for (int k = 0; k < 3; ++k) d += (kRgb[a][k] - kRgb[b][k]) * (kRgb[a][k] - kRgb[b][k]);
    return d;
}

// Because of the <=, a tie goes to the higher number. Bright blue (9) is 21675 away from 1, 3, 5
// and 7 alike, so the result is 7, light grey.
int nearestDark(int c) {
    int best = 0;
    for (int d = 1; d < 8; ++d)
        if (distance(c, d) <= distance(c, best)) best = d;
    return best;
}

// Each cell shows its two pixels with ▀ or ▄, the brighter colour as the foreground: the
// background can only take the eight dark colours.
void toCells(const Pixels& px, Canvas& cv, int firstRow = 0) {
    // The condition amounts to r * 2 < height, so an odd last pixel row still gets a cell. Every
    // cell of the covered rows is overwritten, which is why the pictures place their text after
    // this call.
    for (int r = 0; r * 2 + 1 < px.height + 1 && firstRow + r < cv.rows; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            int top = px.get(c, r * 2);
            // With an odd height the last cell has no lower pixel; repeating the upper one makes
            // it a solid cell instead of reading past the layer.
            int bottom = r * 2 + 1 < px.height ? px.get(c, r * 2 + 1) : top;
            Cell& cell = cv.at(firstRow + r, c);
            if (top == bottom) {
                // A solid dark cell becomes a blank on that colour; for black this gives 0x07, the
                // blank that encode() can skip. A solid bright cell needs the full block below, as
                // bright colours exist only in the foreground.
                if (top < 8) { cell.ch = ' '; cell.attr = attr(7, top); }
                else { cell.ch = 0xDB; cell.attr = attr(top, 0); }
            } else if (bottom < 8) {
                // This also takes the case of two dark pixels, where either could have been the
                // background.
                cell.ch = 0xDF; cell.attr = attr(top, bottom);
            } else if (top < 8) {
                cell.ch = 0xDC; cell.attr = attr(bottom, top);
            } else {
                // Both bright: one of them must take the nearest dark colour as the background.
                int topAsDark = nearestDark(top), bottomAsDark = nearestDark(bottom);
                // The pixel that loses less by darkening gives way, the lower one on a tie. For
                // white (15) over dark grey (8), 8 is 14450 from brown (6) and 15 is 21675 from
                // light grey (7), so the cell is an upper half block with attribute 0x6F.
                if (distance(bottom, bottomAsDark) <= distance(top, topAsDark)) {
                    cell.ch = 0xDF; cell.attr = attr(top, bottomAsDark);
                } else {
                    cell.ch = 0xDC; cell.attr = attr(bottom, topAsDark);
                }
            }
        }
    }
}

// 4x4 ordered dither: true where a pixel takes the second colour for a mix of t (0..1).
bool dither(int x, int y, double t) {
    // Each threshold 0 to 15 occurs once, so t sets how many of 16 pixels take the second colour:
    // none at 0, four at 0.25, eight at 0.5, all at 1. The pattern hangs on the absolute position,
    // so neighbouring shapes share one grid and no seam shows.
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return t * 16.0 > bayer[y & 3][x & 3] + 0.5;
}

// A vertical ramp through the given colours from y0 to y1.
void ramp(Pixels& px, int y0, int y1, const std::vector<int>& colours) {
    // At least two colours are needed, since each pixel mixes colours[i] and colours[i + 1]; a
    // flat band is passed as the same colour twice. Repeating a colour also widens its part of the
    // ramp.
    int steps = static_cast<int>(colours.size()) - 1;
    for (int y = y0; y < y1; ++y) {
        // For {0, 0, 0, 1} over rows 0 to 48, row 40 gives t = 40 / 48 * 3 = 2.5, so i is 2, f is
        // 0.5, and half of the pixels turn blue. y1 itself is not drawn, so the next ramp can
        // start there.
        double t = static_cast<double>(y - y0) / (y1 - y0) * steps;
        int i = static_cast<int>(t);
        if (i >= steps) i = steps - 1;
        double f = t - i;
        for (int x = 0; x < kWidth; ++x) px.set(x, y, dither(x, y, f) ? colours[i + 1] : colours[i]);
    }
}

// Each picture has its own generator with a fixed seed, which keeps the output repeatable. Adding
// or removing one draw shifts everything taken from the same generator afterwards.
struct Random {
    std::uint32_t state;
    explicit Random(std::uint32_t seed) : state(seed) {}
    // The unsigned arithmetic wraps modulo 2^32 by design. The low bits of such a generator repeat
    // after short periods, and below() takes a remainder that depends on them, so the lowest eight
    // are thrown away.
    std::uint32_t next() { state = state * 1664525u + 1013904223u; return state >> 8; }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

void stars(Pixels& px, Random& rng, int y0, int y1, int count) {
    // White is listed twice, so it comes up for about a third of the stars.
    const int colours[] = {15, 15, 7, 14, 11, 8};
    // Each star takes three draws. Two stars may land on the same pixel, so count is an upper
    // limit.
    for (int i = 0; i < count; ++i) px.set(rng.below(kWidth), y0 + rng.below(y1 - y0), colours[rng.below(6)]);
}

// A shaded sphere lit from the upper left; ramp from the dark side to the lit side.
void sphere(Pixels& px, double cx, double cy, double r, const std::vector<int>& shades) {
    for (int y = static_cast<int>(cy - r) - 1; y <= cy + r + 1; ++y)
        for (int x = static_cast<int>(cx - r) - 1; x <= cx + r + 1; ++x) {
            // The half moves the test point to the pixel's centre; dividing by r makes the disc a
            // unit circle.
            double dx = (x + 0.5 - cx) / r, dy = (y + 0.5 - cy) / r;
            double d2 = dx * dx + dy * dy;
            if (d2 > 1.0) continue;
            // This is the height of the surface towards the viewer, so (dx, dy, dz) is the unit
            // normal at that point.
            double dz = std::sqrt(1.0 - d2);
            // The product of the normal with a light direction of nearly unit length; y grows
            // downwards, so the negative factors put the lamp at the upper left. Points turned
            // away come out negative and are clamped to the darkest shade.
            double light = (-0.55 * dx - 0.6 * dy + 0.58 * dz);
            if (light < 0) light = 0;
            // The centre has light 0.58, so with seven shades t is 3.48: shade 3 with 48 percent
            // of shade 4. The clamp below keeps i + 1 inside the list, which must hold at least
            // two shades.
            double t = light * (shades.size() - 1);
            int i = static_cast<int>(t);
            if (i >= static_cast<int>(shades.size()) - 1) i = static_cast<int>(shades.size()) - 2;
            px.set(x, y, dither(x, y, t - i) ? shades[i + 1] : shades[i]);
        }
}

// Smooth value noise in 0..1 for clouds and waves.
double noise(double x, double y, std::uint32_t seed) {
    // Hashes a grid point to a fixed value from 0 to 1, so neighbouring calls agree on the corners
    // they share and no table is needed. The casts to unsigned make the multiplications wrap
    // instead of overflowing.
    auto h = [seed](int i, int j) {
        std::uint32_t v = static_cast<std::uint32_t>(i) * 374761393u + static_cast<std::uint32_t>(j) * 668265263u + seed * 2246822519u;
        v = (v ^ (v >> 13)) * 1274126177u;
        return ((v ^ (v >> 16)) & 0xFFFF) / 65535.0;
    };
    // floor() rather than a plain cast, so that negative coordinates also get a fraction between 0
    // and 1.
    int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    double fx = x - xi, fy = y - yi;
    // Easing the fractions flattens the slope at the grid points, which hides the grid: 0.25
    // becomes 0.156, while 0.5 stays 0.5.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    double a = h(xi, yi) + (h(xi + 1, yi) - h(xi, yi)) * fx;
    double b = h(xi, yi + 1) + (h(xi + 1, yi + 1) - h(xi, yi + 1)) * fx;
    return a + (b - a) * fy;
}

// ---- Big letters (the logo's face) -------------------------------------------------------------

const std::vector<std::string>& glyph(char letter) {
    static const std::vector<std::string> a = {" ▄███▄ ", "██▀ ▀██", "███████", "██   ██", "██   ██", "▀▀   ▀▀"};
    static const std::vector<std::string> n = {"██▄  ██", "███▄ ██", "██▀█▄██", "██ ▀███", "██  ▀██", "▀▀   ▀▀"};
    static const std::vector<std::string> s = {" ▄█████", "██▀    ", "▀█████▄", "     ██", "██████▀", "▀▀▀▀▀▀ "};
    static const std::vector<std::string> i = {"██", "██", "██", "██", "██", "▀▀"};
    static const std::vector<std::string> l = {"██     ", "██     ", "██     ", "██     ", "███████", "▀▀▀▀▀▀▀"};
    static const std::vector<std::string> k = {"██   ▄█", "██ ▄█▀ ", "████▄  ", "██ ▀██▄", "██   ██", "▀▀   ▀▀"};
    switch (letter) {
        case 'A': return a;
        case 'N': return n;
        case 'S': return s;
        case 'I': return i;
        case 'L': return l;
        // Any letter without a shape of its own is drawn as K, so a new word may need new cases
        // here.
        default: return k;
    }
}

// Big letters with one foreground colour per row; blanks keep what is under them.
void bigWord(Canvas& cv, int row, int col, const std::string& word, const int rowColours[6]) {
    for (char letter : word) {
        const auto& g = glyph(letter);
        std::u32string cps;
        for (int r = 0; r < 6; ++r) {
            cp437::decodeUtf8(g[r], cps);
            for (std::size_t k = 0; k < cps.size(); ++k) {
                if (cps[k] == U' ') continue;
                // Unlike text(), this does not clip: the caller must leave room for six rows and
                // the full width. The eight-letter title takes 46 cells and 7 gaps, so from column
                // 4 it ends at column 56.
                Cell& cell = cv.at(row + r, col + static_cast<int>(k));
                cell.ch = static_cast<std::uint8_t>(cp437::byteFor(cps[k]));
                cell.attr = attr(rowColours[r], (cell.attr >> 4) & 7);
            }
        }
        // The advance is the width of the top row, with its blanks, plus one column of gap.
        cp437::decodeUtf8(g[0], cps);
        col += static_cast<int>(cps.size()) + 1;
    }
}

// ---- Encoding ----------------------------------------------------------------------------------

// The SGR that takes the terminal from attribute `from` to `to`.
std::string sgr(int from, int to, bool force) {
    std::string codes;
    auto add = [&codes](int v) {
        if (!codes.empty()) codes += ';';
        codes += std::to_string(v);
    };
    static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI colour number of each PC colour
    // Bold and blink are switched off here only through a full reset, which also drops the
    // colours. Setting `from` to 0x07 afterwards makes the tests below state them again: 0x1E to
    // 0x12 gives ESC[0;32;44m.
    bool reset = force || ((from & 0x08) && !(to & 0x08)) || ((from & 0x80) && !(to & 0x80));
    if (reset) {
        add(0);
        from = 0x07;
    }
    if ((to & 0x08) && !(from & 0x08)) add(1);
    if ((to & 0x80) && !(from & 0x80)) add(5);
    if ((to & 7) != (from & 7)) add(30 + ansi[to & 7]);
    if (((to >> 4) & 7) != ((from >> 4) & 7)) add(40 + ansi[(to >> 4) & 7]);
    // No difference means no output, so runs of equal cells cost one byte each.
    if (codes.empty()) return {};
    return "\x1b[" + codes + "m";
}

std::string encode(Canvas& cv) {
    std::string out;
    // Tracks the attribute the terminal has at this point of the stream, which can differ from the
    // attribute of the last cell.
    int current = 0x07;
    for (int r = 0; r < cv.rows; ++r) {
        // The last cell that is not a blank on black ends the row's text.
        int end = kWidth;
        while (end > 0 && cv.at(r, end - 1).ch == ' ' && (cv.at(r, end - 1).attr & 0x70) == 0) --end;
        // Stays set through a leading cursor move, so the forced reset falls on the first
        // character actually written in the row.
        bool first = true;
        for (int c = 0; c < end;) {
            const Cell& cell = cv.at(r, c);
            // Runs of blanks on black are skipped with a cursor move.
            if (cell.ch == ' ' && (cell.attr & 0x70) == 0) {
                int run = 1;
                while (c + run < end && cv.at(r, c + run).ch == ' ' && (cv.at(r, c + run).attr & 0x70) == 0) ++run;
                // The shortest move takes four bytes, so one or two blanks are cheaper as spaces.
                // The run stops before `end`, because the cell at end - 1 is not a blank on black.
                // A move paints nothing and relies on the screen being black there.
                if (run >= 3) {
                    out += "\x1b[" + std::to_string(run) + "C";
                    c += run;
                    continue;
                }
            }
            int want = cell.attr;
            // With 0x1F current, a blank of 0x17 becomes 0x1F and needs no colour code. Keeping
            // the old foreground also avoids a reset just to leave bold.
            if (cell.ch == ' ') want = (current & 0x0F) | (cell.attr & 0xF0);  // a blank's foreground is free
            std::string change = sgr(current, want, first);  // every row states its colours afresh
            first = false;
            out += change;
            current = want;
            out += static_cast<char>(cell.ch);
            ++c;
        }
        // A row that reaches column 80 wraps by itself; any other ends with a line break.
        if (end < kWidth) out += "\r\n";
    }
    // Leaves the terminal in its default colours, whatever the last row used.
    out += "\x1b[0m";
    return out;
}

struct Sauce {
    std::string title, author, group;
};

// The record is read by fixed offsets, so a value that is too long is cut and a short one is
// padded with spaces.
void field(std::string& rec, const std::string& value, std::size_t width) {
    std::string v = value.substr(0, width);
    v.resize(width, ' ');
    rec += v;
}

// Lowest byte first, whatever the host's byte order: 0x1234 is written as 34 12 00 00.
void put32(std::string& rec, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) rec += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The pieces must add up to exactly 128 bytes, the size readers expect at the end of the file;
// changing one width shifts every field behind it.
std::string sauceRecord(const Sauce& s, std::uint32_t dataSize, int rows) {
    std::string rec = "SAUCE00";
    field(rec, s.title, 35);
    field(rec, s.author, 20);
    field(rec, s.group, 20);
    // A constant rather than today's date, so the file does not change from run to run.
    rec += "20260101";
    put32(rec, dataSize);
    rec += '\x01';  // character data
    rec += '\x01';  // ANSi
    rec += static_cast<char>(kWidth & 0xFF);
    rec += static_cast<char>(kWidth >> 8);
    // The row count is split low byte first like the width: 300 rows become 2C 01.
    rec += static_cast<char>(rows & 0xFF);
    rec += static_cast<char>(rows >> 8);
    rec += std::string(4, '\0');  // TInfo3, TInfo4
    rec += '\0';                  // no comments
    rec += '\x02';                // flags: 8-pixel letter spacing
    std::string font = "IBM VGA";
    // The font name is padded with zero bytes, unlike the space-padded fields above.
    font.resize(22, '\0');
    rec += font;
    return rec;
}

void writePicture(const std::string& path, Canvas& cv, const Sauce* sauce) {
    std::string data = encode(cv);
    if (sauce) {
        // Taken before the Ctrl-Z is added, because the record states the size of the art alone.
        std::uint32_t size = static_cast<std::uint32_t>(data.size());
        data += '\x1a';
        data += sauceRecord(*sauce, size, cv.rows);
    }
    // A failed write ends the tool here, so the line printed below always stands for a written
    // file.
    toolio::writeFile("gallerygen", path, data);
    std::printf("%s: %d rows, %zu bytes%s\n", path.c_str(), cv.rows, data.size(), sauce ? ", SAUCE" : "");
}

// ---- The pictures ------------------------------------------------------------------------------

const char* kAuthor = "ansilink crew";
const char* kGroup = "ansilink";

// A short title card: 24 rows, stays still in the viewer.
void welcome(const std::string& dir) {
    Canvas cv(24);
    Pixels px(48);
    Random rng(7);
    ramp(px, 0, 48, {0, 0, 0, 1});
    stars(px, rng, 0, 40, 70);
    sphere(px, 70, 42, 16, {0, 1, 1, 3, 3, 11, 15});
    // A thin ring around the planet.
    for (double a = 0; a < 6.2832; a += 0.01) {
        // The step of 0.01 moves less than a third of a pixel, so the ring has no gaps. The cosine
        // term in y tilts it up to the right, and what passes the screen edge is dropped by set().
        double x = 70 + 25 * std::cos(a), y = 42 + 6 * std::sin(a) - 4 * std::cos(a);
        // The far half of the ring has a negative sine; it is hidden only where it crosses the
        // planet's disc of radius 16.
        bool behind = std::sin(a) < 0 && (x - 70) * (x - 70) + (y - 42) * (y - 42) < 16 * 16;
        if (!behind) px.set(static_cast<int>(x), static_cast<int>(y), 7);
    }
    toCells(px, cv);
    const int warm[6] = {14, 14, 12, 12, 4, 4};
    bigWord(cv, 2, 4, "ANSILINK", warm);
    text(cv, 9, 5, "ground station online ─ art feed ready", 11, 0);
    text(cv, 11, 5, "Welcome aboard. This gallery came with the program:", 7, 0);
    text(cv, 12, 5, "pick a picture in the list and press Enter to view it.", 7, 0);
    text(cv, 14, 5, "↑ ↓  PgUp PgDn  Home End", 15, 0);
    text(cv, 14, 31, "move and scroll", 8, 0);
    text(cv, 15, 5, "Enter", 15, 0);
    text(cv, 15, 31, "view it, open a directory", 8, 0);
    text(cv, 16, 5, "Esc", 15, 0);
    text(cv, 16, 31, "back to the list, or leave", 8, 0);
    text(cv, 19, 5, "Your own art:  ansilink art/*.ans", 3, 0);
    text(cv, 21, 5, "░▒▓█", 4, 0);
    text(cv, 21, 10, "made for ansilink '26", 12, 0);
    Sauce s{"Welcome Aboard", kAuthor, kGroup};
    writePicture(dir + "/welcome.ans", cv, &s);
}

// A test card without a SAUCE record: 25 rows.
void testCard(const std::string& dir) {
    Canvas cv(25);
    Pixels px(50);
    const int bars[7] = {15, 14, 11, 10, 13, 12, 9};
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int c = 0;
            // Integer division spreads 80 columns over seven bars of 11 or 12: x = 11 gives 0, x =
            // 12 gives 1, and x = 79 gives 6, the last index.
            if (y < 30) c = bars[x * 7 / kWidth];
            else if (y < 34) { const int low[7] = {1, 0, 5, 0, 3, 0, 7}; c = low[x * 7 / kWidth]; }
            else if (y < 44) { const int grey[5] = {0, 8, 7, 15, 7}; c = grey[x * 5 / kWidth]; }
            else c = ((x / 4 + y / 2) & 1) ? 8 : 0;
            px.set(x, y, c);
        }
    // The circle and the cross of a test card.
    for (double a = 0; a < 6.2832; a += 0.005)
        px.set(static_cast<int>(40 + 22 * std::cos(a)), static_cast<int>(25 + 22 * std::sin(a)), 0);
    for (int x = 18; x < 62; ++x) px.set(x, 25, 0);
    for (int y = 3; y < 47; ++y) px.set(40, y, 0);
    toCells(px, cv);
    text(cv, 11, 27, "╔════════════════════════╗", 15, 0);
    text(cv, 12, 27, "║   ANSILINK TEST CARD   ║", 15, 0);
    text(cv, 13, 27, "╚════════════════════════╝", 15, 0);
    // Writes the name a second time in yellow over the box text; it starts four cells after the
    // box's left edge and has to come after that line.
    text(cv, 12, 31, "ANSILINK", 14, 0);
    text(cv, 24, 2, "carrier locked · no SAUCE record in this file · 25 rows", 7, 0);
    // Without a record the file also gets no Ctrl-Z and ends with the colour reset.
    writePicture(dir + "/testcard.ans", cv, nullptr);
}

// The long host name of this one shows as an 8.3 alias in the browser: about 100 rows.
void uplinkDiagram(const std::string& dir) {
    const int rows = 100;
    Canvas cv(rows);
    Pixels px(rows * 2);
    Random rng(11);
    // Space, then the atmosphere's layers, then the ground.
    ramp(px, 0, 60, {0, 0});
    stars(px, rng, 0, 60, 90);
    ramp(px, 60, 96, {0, 1});
    ramp(px, 96, 124, {1, 1, 9});
    ramp(px, 124, 150, {9, 3, 11});
    for (int y = 130; y < 152; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Dividing x by more than y stretches the noise sideways, so the clouds come out wider
            // than tall.
            double n = noise(x / 9.0, y / 4.0, 3);
            if (n > 0.66) px.set(x, y, n > 0.76 ? 15 : 7);
        }
    for (int y = 150; y < 200; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double hill = 152 + 6 * std::sin(x / 11.0) + 3 * std::sin(x / 4.3);
            // The mix passes 1 at 40 pixels below the hill line, so the grass goes from bright
            // green at the crest to plain green.
            if (y >= hill) px.set(x, y, dither(x, y, (y - hill) / 40.0) ? 2 : 10);
        }
    // The beam from the satellite down to the dish: packets every 16 pixels.
    for (int y = 26; y < 168; ++y) {
        // The beam widens from 1 pixel each side at the satellite to almost 11 at the dish.
        double half = 1 + (y - 26) * 0.07;
        for (int x = static_cast<int>(40 - half); x <= 40 + half; ++x) {
            bool packet = ((y / 4) % 4) == 0;
            // A packet fills 12 of 16 pixels and the gaps between fill 4; the others keep the sky,
            // so the beam looks transparent.
            if (packet ? dither(x, y, 0.75) : dither(x, y, 0.25)) px.set(x, y, packet ? 14 : 6);
        }
    }
    // The satellite: body, solar panels with their grid, antenna.
    for (int y = 10; y < 22; ++y)
        for (int x = 36; x < 44; ++x) px.set(x, y, x < 38 ? 14 : (x > 41 ? 6 : 15));
    for (int y = 12; y < 20; ++y) {
        for (int x = 6; x < 34; ++x) px.set(x, y, (x % 4 == 1 || y == 12 || y == 19) ? 9 : 1);
        for (int x = 46; x < 74; ++x) px.set(x, y, (x % 4 == 1 || y == 12 || y == 19) ? 9 : 1);
        // Four pixels on each side join the panels to the body, which spans columns 36 to 43.
        px.set(34, 15, 7); px.set(35, 15, 7); px.set(44, 15, 7); px.set(45, 15, 7);
        px.set(34, 16, 7); px.set(35, 16, 7); px.set(44, 16, 7); px.set(45, 16, 7);
    }
    for (int x = 37; x < 43; ++x) px.set(x, 22, 7);
    for (int x = 38; x < 42; ++x) px.set(x, 23, 15);
    // The dish and the station.
    for (int x = 30; x <= 50; ++x) {
        // Lowest at the middle (172) and about 6 pixels higher at the rims, so the dish opens
        // upwards and its mast starts at 172.
        double y = 166 - (x - 40) * (x - 40) / 16.0 + 6;
        px.set(x, static_cast<int>(y), 15);
        px.set(x, static_cast<int>(y) + 1, 7);
    }
    for (int y = 172; y < 186; ++y) { px.set(40, y, 8); px.set(41, y, 7); }
    for (int x = 35; x < 47; ++x) px.set(x, 186, 8);
    for (int y = 170; y < 190; ++y)
        for (int x = 56; x < 76; ++x) {
            // Gives three rows of five windows, at y 172, 177 and 182; the limit of 186 keeps a
            // fourth row off the ground floor.
            bool window = (y % 5 == 2) && (x % 4 == 1) && y < 186;
            px.set(x, y, window ? 14 : (y == 170 ? 15 : 8));
        }
    toCells(px, cv);

    centred(cv, 1, "SATELLITE UPLINK DIAGRAM", 15);
    centred(cv, 2, "─── geostationary relay, not to scale ───", 8);
    text(cv, 12, 4, "RELAY SAT-3", 14);
    text(cv, 12, 60, "35 786 km up", 7);
    text(cv, 20, 2, "─ EXOSPHERE", 8);
    text(cv, 20, 60, "above 700 km", 8);
    text(cv, 33, 2, "─ THERMOSPHERE", 7);
    text(cv, 33, 60, "85 to 700 km", 7);
    text(cv, 50, 2, "─ MESOSPHERE", 15);
    text(cv, 50, 60, "50 to 85 km", 15);
    text(cv, 60, 2, "─ STRATOSPHERE", 15);
    text(cv, 60, 60, "12 to 50 km", 15);
    text(cv, 70, 2, "─ TROPOSPHERE", 15, 0);
    text(cv, 70, 60, "weather here", 15, 0);
    text(cv, 40, 45, "▲ uplink 14.25 GHz", 14);
    text(cv, 44, 24, "downlink 11.70 GHz ▼", 14);
    text(cv, 83, 2, "GROUND STATION", 15);
    text(cv, 84, 2, "9 m dish", 10);
    // The link budget in a box at the bottom.
    for (int r = 89; r < rows; ++r)
        for (int c = 0; c < kWidth; ++c) cv.at(r, c) = Cell{' ', 0x07};
    // The rows from 89 down have just been reset to plain blanks, so these texts stand on black
    // although they pass no background.
    text(cv, 90, 3, "╔══════════════════════════════ link budget ═══════════════════════════════╗", 3);
    for (int r = 91; r < 97; ++r) {
        text(cv, r, 3, "║", 3);
        text(cv, r, 78, "║", 3);
    }
    text(cv, 97, 3, "╚══════════════════════════════════════════════════════════════════════════╝", 3);
    text(cv, 92, 6, "transmit power      ", 7); text(cv, 92, 28, "400 W  (26.0 dBW)", 15);
    text(cv, 93, 6, "dish gain           ", 7); text(cv, 93, 28, "59.5 dBi", 15);
    text(cv, 94, 6, "free-space loss     ", 7); text(cv, 94, 28, "207.1 dB at 14.25 GHz", 15);
    text(cv, 95, 6, "margin in rain      ", 7); text(cv, 95, 28, "3.8 dB", 10);
    text(cv, 92, 52, "░▒▓█ carrier  ▲", 14);
    text(cv, 94, 52, "░▒▓█ noise    ░", 8);
    Sauce s{"Satellite Uplink Diagram", kAuthor, kGroup};
    writePicture(dir + "/satellite-uplink-diagram.ans", cv, &s);
}

// A long way down from orbit to the sea floor: 300 rows, taller than the viewer's 255.
void descent(const std::string& dir) {
    const int rows = 300;
    Canvas cv(rows);
    Pixels px(rows * 2);
    Random rng(23);
    stars(px, rng, 0, 150, 260);
    sphere(px, 62, 30, 12, {8, 8, 7, 7, 15});
    for (int i = 0; i < 9; ++i) px.set(57 + rng.below(10), 24 + rng.below(12), 8);  // craters
    // The aurora: green curtains that wave.
    for (int y = 150; y < 210; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double edge = 170 + 10 * std::sin(x / 6.0) + 5 * std::sin(x / 2.7);
            // Runs from 0 at the wavy upper edge to 1 at 22 pixels below it. The curtains end at
            // 207 at the latest, before the ramp from 210 repaints everything.
            double t = (y - edge) / 22.0;
            double streak = 0.55 + 0.45 * std::sin(x * 1.7 + 2.0 * std::sin(x / 5.0));
            if (t > 0 && t < 1 && dither(x, y, (1 - t) * streak)) px.set(x, y, t < 0.3 ? 10 : (t < 0.65 ? 2 : 3));
        }
    ramp(px, 210, 330, {0, 1, 9, 3, 11});
    for (int y = 300; y < 390; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The weights add up to 1, so the sum of coarse and fine noise stays in 0 to 1 and the
            // thresholds keep their meaning.
            double n = noise(x / 10.0, y / 5.0, 5) * 0.8 + noise(x / 4.0, y / 2.0, 9) * 0.2;
            if (n > 0.6) px.set(x, y, n > 0.7 ? 15 : 7);
            else if (y >= 330) px.set(x, y, 11);
        }
    // Mountains with snow, then the shore.
    for (int x = 0; x < kWidth; ++x) {
        // Smaller y is higher: the summits reach at most 360 and the valleys stay at 400. The two
        // sines have unrelated periods, so the ridge does not visibly repeat.
        double peak = 400 - 28 * std::fabs(std::sin(x / 13.0 + 0.4)) - 12 * std::fabs(std::sin(x / 5.1));
        for (int y = static_cast<int>(peak); y < 470; ++y) {
            // Measured from the local peak: 5 pixels of snow, 9 of grey rock, then rock giving way
            // to green. Below 440 the next line replaces this with green turning to brown towards
            // the shore.
            int c = y < peak + 5 ? 15 : (y < peak + 14 ? 7 : (dither(x, y, (y - peak - 14) / 30.0) ? 2 : 8));
            if (y > 440) c = dither(x, y, (y - 440) / 30.0) ? 6 : 2;
            px.set(x, y, c);
        }
    }
    ramp(px, 470, 478, {14, 6});
    // The sea, darker with depth, waves at the top, then the floor and a trench.
    ramp(px, 478, 560, {11, 3, 1});
    ramp(px, 560, 600, {1, 0});
    for (int x = 0; x < kWidth; ++x) px.set(x, 478 + static_cast<int>(1.5 + 1.5 * std::sin(x / 2.0)), 15);
    for (int i = 0; i < 40; ++i) {
        int x = rng.below(kWidth), y = 485 + rng.below(60);
        px.set(x, y, 11);
        px.set(x, y - 3, 3);
    }
    // Each fish gets its own 12-column slot with up to 4 columns of shift, so none overlap. The
    // sea floor is drawn later and covers any that land below its surface.
    for (int f = 0; f < 6; ++f) {  // fish
        int x = 8 + f * 12 + rng.below(5), y = 492 + rng.below(40);
        int c = f % 2 ? 14 : 12;
        px.set(x, y, c); px.set(x + 1, y, c); px.set(x + 2, y, c); px.set(x + 1, y - 1, c); px.set(x + 1, y + 1, c);
        px.set(x - 1, y - 1, c); px.set(x - 1, y + 1, c);
    }
    for (int x = 0; x < kWidth; ++x) {
        double floor = 500 + 6 * std::sin(x / 7.0) + 4 * std::sin(x / 3.1);
        for (int y = static_cast<int>(floor); y < 515; ++y) px.set(x, y, dither(x, y, (y - floor) / 12.0) ? 6 : 14);
        // Every ninth column carries a weed 8 pixels tall that steps sideways every two pixels.
        if (x % 9 == 4)
            for (int y = static_cast<int>(floor) - 8; y < floor; ++y) px.set(x + ((y / 2) & 1), y, 2);
    }
    // Below the floor's rim: a trench past the viewer's last row.
    for (int y = 515; y < 600; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Each wall is 12 to 32 columns thick, so the open trench narrows to 16 columns and
            // widens to 56.
            double wall = 22 + 10 * std::sin(y / 9.0);
            if (x < wall || x > kWidth - wall) px.set(x, y, dither(x, y, 0.4) ? 6 : 0);
            else px.set(x, y, 0);
        }
    toCells(px, cv);

    text(cv, 1, 3, "DESCENT", 15);
    text(cv, 2, 3, "a long way down ─ 300 rows", 8);
    // Rows here are cell rows counted from 0, half the pixel row: sea level at 238 is pixel 476,
    // just above the sea's start at 478. Moving a layer means moving its mark too.
    struct Mark { int row; const char* label; int colour; };
    const Mark marks[] = {
        {8, "400 km   low orbit", 7},       {40, "200 km", 8},
        {75, "100 km   the edge of space", 10}, {118, "30 km", 7},
        {140, "12 km   airliners", 11},     {165, "4 km    cloud tops", 15},
        {210, "2 km    snow line", 15},     {238, "0 m     sea level", 14},
        {254, "-50 m   row 255: ansilink's viewer stops here", 15},
        {270, "-4000 m rows past 255 are only seen in other viewers", 7},
    };
    for (const Mark& m : marks) {
        text(cv, m.row, 0, "─", m.colour, 0);
        text(cv, m.row, 2, std::string(" ") + m.label + " ", m.colour, 0);
    }
    centred(cv, 290, "the bottom.", 8);
    Sauce s{"Descent", kAuthor, kGroup};
    writePicture(dir + "/descent.ans", cv, &s);
}

// The sixteen colours on the eight backgrounds, and the shading glyphs: for artists.
void palette(const std::string& dir) {
    Canvas cv(22);
    centred(cv, 1, "THE PC TEXT PALETTE", 15);
    centred(cv, 2, "foreground ESC[30m-37m, bright ESC[1m, background ESC[40m-47m", 8);
    const char* names[8] = {"black", "blue", "green", "cyan", "red", "magenta", "brown", "grey"};
    for (int bg = 0; bg < 8; ++bg) {
        text(cv, 4 + bg, 1, names[bg], 7, 0);
        for (int fg = 0; fg < 16; ++fg) {
            char hex[4];
            // One digit per half gives the attribute byte itself, such as 4E for yellow on red;
            // two digits and the terminator fit the buffer.
            std::snprintf(hex, sizeof hex, "%X%X", bg, fg);
            text(cv, 4 + bg, 10 + fg * 4, std::string(" ") + hex + " ", fg, bg);
        }
    }
    text(cv, 13, 1, "shades", 7, 0);
    for (int fg = 0; fg < 16; ++fg) text(cv, 13, 10 + fg * 4, "░▒▓█", fg, 0);
    text(cv, 14, 1, "halves", 7, 0);
    // Black is shown on grey, as it would vanish on a black background.
    for (int fg = 0; fg < 16; ++fg) text(cv, 14, 10 + fg * 4, "▀▄▌▐", fg, fg == 0 ? 7 : 0);
    text(cv, 16, 1, "boxes", 7, 0);
    text(cv, 16, 10, "┌─┬─┐ ╔═╦═╗ ╓─╥─╖ ╒═╤═╕   ░░▒▒▓▓██▓▓▒▒░░", 11, 0);
    text(cv, 17, 10, "├─┼─┤ ╠═╬═╣ ╟─╫─╢ ╞═╪═╡   ▄▄▄▀▀▀▄▄▄▀▀▀▄▄▄", 3, 0);
    text(cv, 18, 10, "└─┴─┘ ╚═╩═╝ ╙─╨─╜ ╘═╧═╛   ■ ∙ · ► ◄ ▲ ▼ ♪ ☼", 9, 0);
    text(cv, 20, 1, "every cell shows its attribute as two hex digits: background, then foreground", 8, 0);
    Sauce s{"The PC Text Palette", kAuthor, kGroup};
    writePicture(dir + "/extras/palette.ans", cv, &s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: gallerygen <output directory>\n", stderr);
        return 2;
    }
    std::string dir = argv[1];
    // The results are not checked, as the directories may exist from an earlier run; if one is
    // really missing, the first write into it ends the tool with status 2. The outer directory
    // must come first, because mkdir() makes one level only.
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/extras").c_str(), 0755);
    // The pictures share no state, so their order is free, but a failed write stops the run and
    // leaves those already written in place.
    welcome(dir);
    testCard(dir);
    uplinkDiagram(dir);
    descent(dir);
    palette(dir);
    return 0;
}
