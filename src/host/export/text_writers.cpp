// The text exports of a picture: BinaryText (character, attribute pairs, as the text page holds
// them) and UTF-8 with SGR colours for a terminal; and the command that writes one of them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/cp437.h"
#include "host/code_pages.h"
#include "host/export/export.h"
#include "host/export/output_file.h"
#include "host/shown_name.h"
#include "platform/palette.h"

namespace ansilink {

namespace {

void appendNumber(std::string& out, unsigned value) { out += std::to_string(value); }

void appendRgb(std::string& out, std::uint32_t rgb) {
    appendNumber(out, (rgb >> 16) & 0xFF);
    out.push_back(';');
    appendNumber(out, (rgb >> 8) & 0xFF);
    out.push_back(';');
    appendNumber(out, rgb & 0xFF);
}

// A cell's own 24-bit colour (0xRRGGBB) as an SGR colour: exact, or the nearest of the terminal's.
void appendOwnColour(std::string& out, std::uint32_t rgb, bool background, int colors) {
    const auto r = static_cast<std::uint8_t>(rgb >> 16), g = static_cast<std::uint8_t>(rgb >> 8),
               b = static_cast<std::uint8_t>(rgb);
    if (colors == 24) {
        out += background ? "48;2;" : "38;2;";
        appendRgb(out, rgb);
    } else if (colors == 256) {
        out += background ? "48;5;" : "38;5;";
        appendNumber(out, static_cast<unsigned>(nearest256(r, g, b)));
    } else {
        const unsigned ansi = static_cast<unsigned>(nearest16(r, g, b));
        appendNumber(out, (ansi & 8 ? (background ? 100u : 90u) : (background ? 40u : 30u)) + (ansi & 7));
    }
}

// The SGR sequence that shows an attribute, starting from a reset so that nothing of the previous
// cell's blink survives. Without blink (iCE colours) bit 7 selects the bright background colours.
// A cell's own colours (other than Picture::kNoColour) stand in for the attribute's.
void appendAttribute(std::string& out, std::uint8_t attribute, int colors, bool blinkEnabled,
                     std::uint32_t ownForeground = Picture::kNoColour, std::uint32_t ownBackground = Picture::kNoColour) {
    if (ownForeground != Picture::kNoColour || ownBackground != Picture::kNoColour) {
        // The attribute's colours in the same form, where the cell has none of its own.
        const std::uint32_t fg = ownForeground != Picture::kNoColour ? ownForeground : kTextColorRgb[attribute & 0x0F];
        const std::uint32_t bg = ownBackground != Picture::kNoColour
                                     ? ownBackground
                                     : kTextColorRgb[blinkEnabled ? (attribute >> 4) & 0x07 : attribute >> 4];
        out += "\x1b[0;";
        appendOwnColour(out, fg, false, colors);
        out.push_back(';');
        appendOwnColour(out, bg, true, colors);
        if (blinkEnabled && (attribute & 0x80)) out += ";5";
        out.push_back('m');
        return;
    }
    constexpr const auto& kAnsiColor = palette::kPcToAnsi;  // PC order to SGR order
    const unsigned fg = attribute & 0x0F;
    const unsigned bg = blinkEnabled ? (attribute >> 4) & 0x07 : attribute >> 4;
    out += "\x1b[0;";
    if (colors == 24) {
        out += "38;2;";
        appendRgb(out, kTextColorRgb[fg]);
        out += ";48;2;";
        appendRgb(out, kTextColorRgb[bg]);
    } else if (colors == 256) {
        out += "38;5;";
        appendNumber(out, kTextColor256[fg]);
        out += ";48;5;";
        appendNumber(out, kTextColor256[bg]);
    } else {
        appendNumber(out, (fg & 8 ? 90u : 30u) + kAnsiColor[fg & 7]);
        out.push_back(';');
        appendNumber(out, (bg & 8 ? 100u : 40u) + kAnsiColor[bg & 7]);
    }
    if (blinkEnabled && (attribute & 0x80)) out += ";5";
    out.push_back('m');
}

int exportColors(int requested, const std::string& colorTerm) {
    if (requested == 16 || requested == 256 || requested == 24) return requested;
    return colorTerm == "truecolor" || colorTerm == "24bit" ? 24 : 16;
}

bool writeAll(std::FILE* file, const std::string& data) {
    return std::fwrite(data.data(), 1, data.size(), file) == data.size();
}

std::string textFor(const HostOptions& options, const Picture& picture) {
    return options.exportFormat == "bin" ? binaryText(picture)
                                         : terminalText(picture, exportColors(options.colors, options.environment.colorTerm));
}

}  // namespace

std::string binaryText(const Picture& picture) {
    return std::string(picture.cells.begin(), picture.cells.end());
}

std::string terminalText(const Picture& picture, int colors) {
    const bool blinkEnabled = !picture.iceColours;
    // The bytes mean what the picture's font draws for them (Cyrillic in code page 866, Latin-1 in
    // an Amiga face).
    const CodePage& page = codePageOf(picture.font ? &*picture.font : nullptr);
    std::string out;
    const bool own = picture.hasCellColours();
    for (int row = 0; row < picture.height; ++row) {
        int shown = -1;
        std::uint32_t shownForeground = Picture::kNoColour, shownBackground = Picture::kNoColour;
        const std::uint8_t* cells = picture.row(row);
        const std::size_t first = std::size_t(row) * picture.width;
        for (int column = 0; column < picture.width; ++column) {
            const std::uint8_t character = cells[2 * column];
            const std::uint8_t attribute = cells[2 * column + 1];
            const std::uint32_t fg = own ? picture.foreground[first + column] : Picture::kNoColour;
            const std::uint32_t bg = own ? picture.background[first + column] : Picture::kNoColour;
            if (attribute != shown || fg != shownForeground || bg != shownBackground) {
                appendAttribute(out, attribute, colors, blinkEnabled, fg, bg);
                shown = attribute;
                shownForeground = fg;
                shownBackground = bg;
            }
            appendGlyph(out, character, page);  // byte 0, written or not, shows as a space
        }
        out += "\x1b[0m\n";
    }
    return out;
}

bool writeTextPicture(const HostOptions& options, const Picture& picture, std::FILE* out, std::string& error) {
    const std::string data = textFor(options, picture);
    if (std::fwrite(data.data(), 1, data.size(), out) != data.size()) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

int runTextExport(const HostOptions& options) {
    const std::string& input = options.exportInput;
    const std::string& output = options.exportOutput;
    if (options.exportFormat != "bin" && options.exportFormat != "utf8") {
        std::fprintf(stderr, "ansilink: unknown text export '%s'\n", shownName(options.exportFormat).c_str());
        return 2;
    }
    std::string error;
    Picture picture;
    if (!loadPictureFromHost(input, options.allRows, picture, error)) {
        std::fprintf(stderr, "ansilink: cannot read %s: %s\n", shownName(input).c_str(), error.c_str());
        return 1;
    }
    if (options.exportFormat == "utf8") noteAsciiGlyphs();
    const std::string data = textFor(options, picture);

    if (output.empty()) {
        if (!writeAll(stdout, data) || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "ansilink: cannot write to standard output: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (sameFile(input, output)) {
        std::fprintf(stderr, "ansilink: %s is the input file; it is not overwritten\n", shownName(output).c_str());
        return 1;
    }
    if (!writeOutputFile(output, data, error)) {
        std::fprintf(stderr, "ansilink: cannot write %s: %s\n", shownName(output).c_str(), error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace ansilink
