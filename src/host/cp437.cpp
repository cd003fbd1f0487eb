/*
 * Turns the bytes and colours of a PC text screen into what a terminal can show. Colours are
 * matched by squared RGB distance, against the 256-colour cube and grey ramp or against sixteen
 * standard colours. A glyph byte indexes one of two tables, giving either UTF-8 or a single ASCII
 * character. Which one is held in a process-wide flag, set from the locale or directly, and
 * appendCp437Glyph reads it for every byte, so the choice has to come before the first glyph is
 * written.
 */
#include "host/cp437.h"

#include <langinfo.h>
#include <strings.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace ansilink {

// Indexed by the byte itself, so the order must not change. No entry is a control character: byte
// 0x0A gives U+25D9, not a line feed.
const char32_t kCp437ToUnicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The terminal host's nearest256 of each of kTextColorRgb's colours (the cube and the grey ramp, never the
// terminal's own first 16, whose shades vary).
const std::uint8_t kTextColor256[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};

namespace {

// The 16 standard colours at their VGA values, in ANSI order.
constexpr std::array<std::uint32_t, 16> kStandard16 = palette::textColorsRgb(true);
// The first gap is 95 and the others 40, so an index can't be found by plain division.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// Left squared because results are only compared; the largest, 3 * 255 * 255 = 195075, fits an
// int.
int distance(int r1, int g1, int b1, int r2, int g2, int b2) {
    return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

int nearestCubeLevel(int v) {
    int best = 0;
    // The strict comparison keeps the lower level on a tie: 115 lies 20 from both 95 and 135 and
    // gives index 1.
    for (int i = 1; i < 6; ++i)
        if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
    return best;
}

}  // namespace

int nearest256(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Each channel adds its own term to the distance, so the nearest level per channel gives the
    // nearest cube colour.
    int ri = nearestCubeLevel(r), gi = nearestCubeLevel(g), bi = nearestCubeLevel(b);
    int cube = 16 + ri * 36 + gi * 6 + bi;
    int cubeDistance = distance(r, g, b, kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
    // Grey ramp 232-255: 8, 18, ..., 238.
    int average = (r + g + b) / 3;
    // Adding 5 rounds to the nearest step, and the clamp holds near-white at 23. An average of 85
    // gives 82 / 10 = 8, level 88.
    int step = std::clamp((average - 8 + 5) / 10, 0, 23);
    int level = 8 + step * 10;
    int greyDistance = distance(r, g, b, level, level, level);
    // A tie goes to the cube. For 0x555555 the grey is 27 away and the cube's 95s are 300, giving
    // 240; 0xAA5500 stays in the cube as 130.
    return greyDistance < cubeDistance ? 232 + step : cube;
}

int nearest16(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        const int c = static_cast<int>(kStandard16[i]);
        int d = distance(r, g, b, c >> 16, (c >> 8) & 0xFF, c & 0xFF);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// The lead byte tells the length and each later byte carries six bits: U+2588 becomes E2 96 88.
// Code page 437 needs at most the three-byte form.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void appendCp437Utf8(std::string& out, std::uint8_t byte) { appendUtf8(out, kCp437ToUnicode[byte]); }

// Sixteen a line, from 0x00. 1-31: ☺☻♥♦♣♠• ◘○◙♂♀♪♫☼ ►◄↕‼¶§▬↨ ↑↓→←∟↔▲▼; 127 ⌂.
const char kCp437Ascii[256 + 1] =
    " ooo***.ooomfdd*"  // 00
    "><|!PS_|^v><L-^v"  // 10
    " !\"#$%&'()*+,-./"  // 20
    "0123456789:;<=>?"  // 30
    "@ABCDEFGHIJKLMNO"  // 40
    "PQRSTUVWXYZ[\\]^_"  // 50
    "`abcdefghijklmno"  // 60
    "pqrstuvwxyz{|}~^"  // 70
    "CueaaaaceeeiiiAA"  // 80
    "EaAooouuyOUcLYPf"  // 90
    "aiouNNao?--//!<>"  // A0
    ".:#|++++++|+++++"  // B0
    "++++-++++++++=++"  // C0
    "+++++++++++#_||\""  // D0
    "aBGpSsutFTOd8fen"  // E0
    "=+><()/~o..vn2# ";  // F0

namespace {

bool gAsciiGlyphs = false;
// Filled only by chooseGlyphsForLocale; it stays empty if the flag was only set directly, and the
// note then says "unknown".
std::string gCharset;

}  // namespace

bool localeIsUtf8(std::string& charset) {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = previous ? previous : "C";
    // An empty name selects the locale from the environment; null means it could not be set, and
    // plain ASCII is assumed.
    const bool set = std::setlocale(LC_CTYPE, "") != nullptr;
    const char* name = set ? nl_langinfo(CODESET) : "ANSI_X3.4-1968";
    // Copied before the old locale is restored, which may invalidate nl_langinfo's string.
    charset = name ? name : "";
    std::setlocale(LC_CTYPE, saved.c_str());
    return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

void chooseGlyphsForLocale() { gAsciiGlyphs = !localeIsUtf8(gCharset); }
void setAsciiGlyphs(bool ascii) { gAsciiGlyphs = ascii; }
bool asciiGlyphs() { return gAsciiGlyphs; }

void noteAsciiGlyphs() {
    static bool said = false;
    // Returning before said is set means a call made in UTF-8 mode doesn't use up the one message.
    if (!gAsciiGlyphs || said) return;
    said = true;
    std::string name;
    // Anything outside 0x21 to 0x7E becomes a question mark, so the name can't send control bytes
    // to the terminal.
    for (char c : gCharset) name.push_back(c > 0x20 && c < 0x7F ? c : '?');
    std::fprintf(stderr,
                 "ansilink: the locale's character set is %s, not UTF-8: the picture's glyphs are written as "
                 "ASCII (a UTF-8 locale, such as LC_ALL=C.UTF-8, shows them)\n",
                 name.empty() ? "unknown" : name.c_str());
}

void appendCp437Glyph(std::string& out, std::uint8_t byte) {
    if (gAsciiGlyphs) out.push_back(kCp437Ascii[byte]);
    else appendCp437Utf8(out, byte);
}

}  // namespace ansilink
