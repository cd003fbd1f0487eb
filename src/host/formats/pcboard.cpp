// PCBoard (.PCB): text for the PCBoard BBS, with its own codes among the characters: "@X" and two
// hex digits set the background (first digit; 8-F are bit 7, blink or a bright background as iCE
// colours say) and the foreground (second); "@CLS@" clears the screen; "@POS:n@" moves to column
// n. An "@" that begins none of them is a character. The rest is read as ANSI art is: CR, LF, BS,
// TAB, Ctrl-Z (the end), and ESC [ sequences for colours (SGR 0, 1, 5, 7, 30-37, 40-47), the cursor
// (H, f, A, B, C, D, s, u) and erasing (J, K); every other byte is drawn as its glyph. A file with
// line feeds and no carriage return has them read as CR LF, as a Unix line end. A line end keeps
// the colour, as PCBoard's codes expect.
#include <algorithm>

#include "host/formats/reading.h"
#include "platform/palette.h"

namespace ansilink::formats::detail {

namespace {

int hexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::uint8_t rendition(std::uint8_t attribute, unsigned value) {
    if (value == 0) return 0x07;
    if (value == 1) return attribute | 0x08;
    if (value == 5) return attribute | 0x80;
    if (value == 7) {
        const std::uint8_t a = attribute & ~0x08;
        return static_cast<std::uint8_t>((a & 0x80) | (a & 0x07) << 4 | ((a >> 4) & 0x07));
    }
    if (value >= 30 && value <= 37) return static_cast<std::uint8_t>((attribute & 0xF8) | palette::kAnsiToPc[value - 30]);
    if (value >= 40 && value <= 47)
        return static_cast<std::uint8_t>((attribute & 0x8F) | palette::kAnsiToPc[value - 40] << 4);
    return attribute;
}

struct Screen {
    Picture& picture;
    CellWriter cells;
    int width;
    int x = 0;  // from 0
    int y = 0;
    int savedX = 0, savedY = 0;
    std::uint8_t attribute = 0x07;
    bool full = false;  // the row bound was met

    explicit Screen(Picture& p) : picture(p), cells(p), width(p.width) {}

    void draw(std::uint8_t character) {
        cells.moveTo(std::size_t(y) * width + x);
        if (!cells.put(character, attribute)) {
            full = true;
            return;
        }
        if (++x == width) {
            x = 0;
            ++y;
        }
    }
    void eraseLine() {
        if (!cells.reach(static_cast<std::size_t>(y))) return;
        std::uint8_t* row = picture.row(y);
        for (int c = x; c < width; ++c) {
            row[2 * c] = ' ';
            row[2 * c + 1] = attribute;
        }
    }
    void clear() {
        cells.clear();
        x = y = 0;
    }
    void moveDown(long n) { y = static_cast<int>(std::clamp<long>(y + n, 0, kMaxRows - 1)); }
    void column(long n) { x = static_cast<int>(std::clamp<long>(n, 0, width - 1)); }
};

// An ESC [ sequence at bytes[at] (the ESC); returns the bytes it took.
std::size_t sequence(Bytes bytes, std::size_t at, Screen& screen) {
    std::size_t k = at + 1;
    if (k >= bytes.size() || bytes[k] != '[') return 1;
    ++k;
    unsigned values[16] = {};
    int count = 0;
    bool any = false;
    for (; k < bytes.size(); ++k) {
        const std::uint8_t c = bytes[k];
        if (c >= '0' && c <= '9') {
            if (count < 16) values[count] = std::min(values[count] * 10 + (c - '0'), 100000u);
            any = true;
        } else if (c == ';') {
            if (count < 16) ++count;
        } else if (c != '?') {
            break;
        }
    }
    if (k >= bytes.size()) return k - at;
    const int n = any || count ? std::min(count + 1, 16) : 0;
    const std::uint8_t final = bytes[k];
    const long first = n > 0 && values[0] ? values[0] : 1;
    switch (final) {
        case 'm':
            if (n == 0) screen.attribute = 0x07;
            for (int i = 0; i < n; ++i) screen.attribute = rendition(screen.attribute, values[i]);
            break;
        case 'H':
        case 'f':
            screen.y = 0;
            screen.moveDown(first - 1);
            screen.column(n > 1 && values[1] ? long(values[1]) - 1 : 0);
            break;
        case 'A': screen.moveDown(-first); break;
        case 'B': screen.moveDown(first); break;
        case 'C': screen.column(screen.x + first); break;
        case 'D': screen.column(screen.x - first); break;
        case 's':
            screen.savedX = screen.x;
            screen.savedY = screen.y;
            break;
        case 'u':
            screen.x = screen.savedX;
            screen.y = screen.savedY;
            break;
        case 'J': screen.clear(); break;
        case 'K': screen.eraseLine(); break;
        default: break;
    }
    return k + 1 - at;
}

// An "@" code at bytes[at]; returns the bytes it took, 0 when it is none.
std::size_t code(Bytes bytes, std::size_t at, Screen& screen) {
    const std::size_t left = bytes.size() - at;
    const std::uint8_t* p = bytes.data() + at;
    if (left >= 4 && (p[1] == 'X' || p[1] == 'x') && hexDigit(p[2]) >= 0 && hexDigit(p[3]) >= 0) {
        screen.attribute = static_cast<std::uint8_t>(hexDigit(p[2]) << 4 | hexDigit(p[3]));
        return 4;
    }
    if (left >= 5 && std::equal(p, p + 5, "@CLS@")) {
        screen.clear();
        return 5;
    }
    if (left >= 7 && std::equal(p, p + 5, "@POS:")) {
        std::size_t k = 5;
        long n = 0;
        while (k < left && k < 9 && p[k] >= '0' && p[k] <= '9') n = n * 10 + (p[k++] - '0');
        if (k > 5 && k < left && p[k] == '@') {
            screen.column(n - 1);
            return k + 1;
        }
    }
    return 0;
}

}  // namespace

std::string readPcBoard(Bytes content, const ReadContext& context, Picture& out) {
    out.width = characterWidth(context.sauce, 80);
    out.iceColours = sauceIce(context.sauce);
    Screen screen(out);
    const bool unixLineEnds = std::find(content.begin(), content.end(), std::uint8_t{13}) == content.end();
    for (std::size_t at = 0; at < content.size() && !screen.full;) {
        const std::uint8_t c = content[at];
        if (c == 26) break;
        if (c == '@') {
            if (const std::size_t taken = code(content, at, screen)) {
                at += taken;
                continue;
            }
        }
        if (c == 27) {
            at += sequence(content, at, screen);
            continue;
        }
        ++at;
        switch (c) {
            case 13: screen.x = 0; break;
            case 10:
                if (unixLineEnds) screen.x = 0;
                screen.moveDown(1);
                break;
            case 8: screen.column(screen.x - 1); break;
            case 9: screen.column((screen.x / 8 + 1) * 8); break;
            default: screen.draw(c); break;
        }
    }
    return {};
}

}  // namespace ansilink::formats::detail
