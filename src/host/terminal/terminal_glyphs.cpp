// The CP437 glyph table of the terminal host. Bytes 1-31 and 127 are the PC's picture glyphs (the
// video hardware draws them; they are never controls on the screen), 0 is blank.
#include "host/terminal/terminal_glyphs.h"

#include "host/cp437.h"

#include <array>

namespace ansilink::terminal {

namespace {

struct Utf8Table {
    char bytes[256][4] = {};
    std::uint8_t length[256] = {};
};

Utf8Table buildUtf8() {
    Utf8Table t;
    for (int c = 0; c < 256; ++c) {
        char32_t u = cp437ToUnicode(static_cast<std::uint8_t>(c));
        char* o = t.bytes[c];
        if (u < 0x80) {
            o[0] = static_cast<char>(u);
            t.length[c] = 1;
        } else if (u < 0x800) {
            o[0] = static_cast<char>(0xC0 | (u >> 6));
            o[1] = static_cast<char>(0x80 | (u & 0x3F));
            t.length[c] = 2;
        } else {
            o[0] = static_cast<char>(0xE0 | (u >> 12));
            o[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            o[2] = static_cast<char>(0x80 | (u & 0x3F));
            t.length[c] = 3;
        }
    }
    return t;
}

const Utf8Table& utf8Table() {
    static const Utf8Table table = buildUtf8();
    return table;
}

}  // namespace

char32_t cp437ToUnicode(std::uint8_t code) { return kCp437ToUnicode[code]; }

std::string_view cp437Utf8(std::uint8_t code) {
    const Utf8Table& t = utf8Table();
    return std::string_view(t.bytes[code], t.length[code]);
}

int unicodeToCp437(char32_t codePoint) {
    if (codePoint >= 0x20 && codePoint < 0x7F) return static_cast<int>(codePoint);
    for (int c = 128; c < 256; ++c)
        if (kCp437ToUnicode[c] == codePoint) return c;
    return -1;
}

}  // namespace ansilink::terminal
