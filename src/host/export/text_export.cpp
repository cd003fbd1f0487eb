// The text conversions: a picture is loaded exactly as the viewer loads it (no announcement, no
// sound, no waiting: the machine runs on the virtual clock) and the rows it reached are written as
// BinaryText (character, attribute pairs) or as UTF-8 with SGR colours for a terminal.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ansi/interpreter.h"
#include "ansi/viewer.h"
#include "host/cp437.h"
#include "host/host.h"
#include "host/export/output_file.h"
#include "host/shown_name.h"
#include "platform/dos.h"
#include "platform/palette.h"
#include "platform/pc.h"

namespace ansilink {

namespace {

// Whether the host can read the file at all; the reason when it cannot.
bool hostFileReadable(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory (to convert every picture in it, give -o OUTDIR/)";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "is not a regular file";
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

std::string binaryText(const LoadedPicture& picture) {
    std::string out;
    const int rows = picture.rows;
    out.resize(static_cast<std::size_t>(rows) * 160);
    for (int row = 1; row <= rows; ++row)
        picture.copyRow(row, reinterpret_cast<std::uint8_t*>(out.data()) + std::size_t(row - 1) * 160);
    return out;
}

void appendNumber(std::string& out, unsigned value) { out += std::to_string(value); }

void appendRgb(std::string& out, std::uint32_t rgb) {
    appendNumber(out, (rgb >> 16) & 0xFF);
    out.push_back(';');
    appendNumber(out, (rgb >> 8) & 0xFF);
    out.push_back(';');
    appendNumber(out, rgb & 0xFF);
}

// The SGR sequence that shows an attribute, starting from a reset so that nothing of the previous
// cell's blink survives. Without blink (iCE colours) bit 7 selects the bright background colours.
void appendAttribute(std::string& out, std::uint8_t attribute, int colors, bool blinkEnabled) {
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

std::string terminalText(const LoadedPicture& picture, int colors) {
    auto frame = std::make_unique<Frame>();
    machine::snapshotFrame(*frame);  // the VGA as the picture left it: blink or bright backgrounds
    std::string out;
    const int rows = picture.rows;
    std::uint8_t cells[160];
    for (int row = 1; row <= rows; ++row) {
        int shown = -1;
        picture.copyRow(row, cells);
        for (int column = 1; column <= 80; ++column) {
            const std::uint8_t character = cells[2 * (column - 1)];
            const std::uint8_t attribute = cells[2 * (column - 1) + 1];
            if (attribute != shown) {
                appendAttribute(out, attribute, colors, frame->blinkEnabled);
                shown = attribute;
            }
            appendCp437Glyph(out, character);  // byte 0, written or not, shows as a space
        }
        out += "\x1b[0m\n";
    }
    return out;
}

int exportColors(int requested, const std::string& colorTerm) {
    if (requested == 16 || requested == 256 || requested == 24) return requested;
    return colorTerm == "truecolor" || colorTerm == "24bit" ? 24 : 16;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool writeAll(std::FILE* file, const std::string& data) {
    return std::fwrite(data.data(), 1, data.size(), file) == data.size();
}

// The tall page's cells: kept from one picture to the next (a batch worker loads many), zeroed
// before each.
std::vector<std::uint8_t> tallCells;

std::uint8_t* growTallCells(std::size_t bytes, std::size_t& capacity) {
    std::size_t size = tallCells.size() * 2;
    if (size < bytes) size = bytes;
    if (size > TallPage::kMaxBytes) size = TallPage::kMaxBytes;
    tallCells.resize(size, 0);
    capacity = tallCells.size();
    return tallCells.data();
}

}  // namespace

void LoadedPicture::copyRow(int row, std::uint8_t* out) const {
    const std::size_t start = std::size_t(row - 1) * 160;
    if (wraps) {
        for (std::size_t i = 0; i < 160; ++i) out[i] = cells[(start + i) & 0xFFFF];
        return;
    }
    const std::size_t have = start < bytes ? std::min<std::size_t>(160, bytes - start) : 0;
    if (have) std::memcpy(out, cells + start, have);
    std::memset(out + have, 0, 160 - have);
}

bool loadPictureFromHost(const std::string& hostPath, std::string& error) {
    LoadedPicture picture;
    return loadPictureFromHost(hostPath, false, picture, error);
}

bool loadPictureFromHost(const std::string& hostPath, bool allRows, LoadedPicture& picture, std::string& error) {
    // A path that goes on past a file may lead into a pack; the file services judge it.
    struct stat st {};
    const bool throughFile = ::stat(hostPath.c_str(), &st) != 0 && errno == ENOTDIR && packsEnabled();
    if (!throughFile && !hostFileReadable(hostPath, error)) return false;
    machine::reset(ClockKind::Virtual);
    machine::setSoundEventsKept(false);  // an export makes no sound: its bells need no queue
    // The file is opened by its host path, name by name, so that its folder is not listed: the
    // cost of one export does not grow with the folder it lies in.
    resetFileServicesForOneFile(defaultDrives());
    std::string name = hostPath;
    if (name.empty() || name[0] != '/') {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof buffer) == nullptr) {
            const std::string problem = workingDirectoryProblem();
            error = (problem.empty() ? std::string("the working directory cannot be named") : problem) +
                    ", so a name relative to it cannot be resolved: give the full path";
            return false;
        }
        name = std::string(buffer) + "/" + name;
    }
    if (allRows) {
        // A fresh page of 255 rows to begin with; it grows as the picture needs.
        tallCells.assign(std::max<std::size_t>(tallCells.size(), 256 * 160), 0);
        TallPage::bind(tallCells.data(), tallCells.size(), growTallCells);
    }
    try {
        if (!(allRows ? loadWholePicture(name.c_str()) : loadPicture(name.c_str()))) {
            const std::string& why = lastOpenProblemText();
            // (names inside a pack are the archive's own bytes: shown as shownName shows names)
            if (!why.empty()) error = shownName(why);
            else if (throughFile) error = "no such file";
            else if (packsEnabled() && isPackFile(hostPath)) error = "is a pack; name a file inside it (" + shownName(hostPath) + "/NAME)";
            else error = "cannot be opened";
            return false;
        }
    } catch (const StopRun& stop) {
        error = "loading was stopped (code " + std::to_string(stop.exitCode) + ")";
        return false;
    }
    // A read failure ends the picture early and leaves its code pending.
    if (std::uint16_t code = ioResult()) {
        error = "read error (DOS code " + std::to_string(code) + ")";
        return false;
    }
    if (allRows) {
        picture.cells = TallPage::cells;
        picture.bytes = TallPage::capacity;
        picture.rows = static_cast<int>(std::min<std::uint32_t>(TallPage::highestRow, TallPage::kMaxRows));
        picture.wraps = false;
    } else {
        picture.cells = textPage.bytes;
        picture.bytes = kTextPageBytes;
        picture.rows = AnsiTerminal::highestRow;
        picture.wraps = true;
    }
    return true;
}

bool writeTextPicture(const HostOptions& options, const LoadedPicture& picture, const std::string& input,
                      const std::string& output, std::string& error) {
    if (sameFile(input, output)) {
        error = "is the input file; it is not overwritten";
        return false;
    }
    const std::string data = options.exportFormat == "bin" ? binaryText(picture) : terminalText(picture, exportColors(options.colors, options.environment.colorTerm));
    return writeOutputFile(output, data, error);
}

int runTextExport(const HostOptions& options) {
    const std::string& input = options.exportInput;
    const std::string& output = options.exportOutput;
    if (options.exportFormat != "bin" && options.exportFormat != "utf8") {
        std::fprintf(stderr, "ansilink: unknown text export '%s'\n", shownName(options.exportFormat).c_str());
        return 2;
    }
    std::string error;
    LoadedPicture picture;
    if (!loadPictureFromHost(input, options.allRows, picture, error)) {
        std::fprintf(stderr, "ansilink: cannot read %s: %s\n", shownName(input).c_str(), error.c_str());
        return 1;
    }
    if (options.exportFormat == "utf8") noteAsciiGlyphs();
    const std::string data =
        options.exportFormat == "bin" ? binaryText(picture) : terminalText(picture, exportColors(options.colors, options.environment.colorTerm));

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
