// The picture loader of the exports: a picture is loaded exactly as the viewer loads it (no
// announcement, no sound, no waiting: the machine runs on the virtual clock), on the viewer's page
// of 255 rows or on the tall page, and the rows it reached are copied into a Picture with what the
// view applied (iCE colours, letter spacing) and the file's SAUCE record.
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
#include "app/virtual_pc.h"
#include "host/host.h"
#include "host/export/export.h"
#include "host/formats/format_file.h"
#include "host/shown_name.h"
#include "platform/compat.h"
#include "platform/dos.h"
#include "platform/pc.h"

namespace ansilink {

namespace {

// Whether the host can read the file at all, from what stat said of it (`found`: 0, or its
// errno) and a check of the permission; the reason when it cannot.
bool hostFileReadable(const std::string& path, int found, const struct stat& st, std::string& error) {
    if (found != 0) {
        error = std::strerror(found);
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
    if (::access(path.c_str(), R_OK) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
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

// The 24-bit colour planes the interpreter keeps under today's reading rules (TrueColours): one
// pair of entries a cell at the cell's offset, kept from one picture to the next and filled with
// kNone before each; they grow with the tall page.
std::vector<std::uint32_t> colourPlanes;

std::uint32_t* growColourPlanes(std::size_t entries, std::size_t& capacity) {
    std::size_t size = colourPlanes.size() * 2;
    if (size < entries) size = entries;
    if (size > TallPage::kMaxBytes) size = TallPage::kMaxBytes;
    colourPlanes.resize(size, TrueColours::kNone);
    capacity = colourPlanes.size();
    return colourPlanes.data();
}

// The cells' 24-bit colours into the picture, when the load kept any: the entries at each cell's
// offset (wrapping at 64 KiB on the viewer's page, kNone beyond the planes on the tall page).
void copyColours(Picture& picture, bool wraps) {
    if (!TrueColours::used) return;
    const std::size_t cells = picture.cells.size() / 2;
    picture.foreground.assign(cells, Picture::kNoColour);
    picture.background.assign(cells, Picture::kNoColour);
    for (std::size_t i = 0; i < cells; ++i) {
        std::size_t at = 2 * i;
        if (wraps) at &= 0xFFFF;
        if (at + 2 > TrueColours::capacity) break;
        picture.foreground[i] = TrueColours::planes[at];
        picture.background[i] = TrueColours::planes[at + 1];
    }
}

// Rows 1 to rows of a page of `columns` columns (the tall page's may be wider) into the picture: the viewer's page wraps its offsets at
// 64 KiB as the VGA's address counter does; the tall page reads as zero beyond the cells it holds.
void copyRows(Picture& picture, const std::uint8_t* page, std::size_t pageBytes, int rows, bool wraps,
              int columns = kTextColumns) {
    const std::size_t kRowBytes = std::size_t(columns) * 2;
    picture.width = columns;
    picture.height = rows;
    picture.cells.assign(std::size_t(rows) * kRowBytes, 0);
    picture.foreground.clear();
    picture.background.clear();
    std::uint8_t* out = picture.cells.data();
    if (wraps) {
        for (std::size_t i = 0; i < picture.cells.size(); ++i) out[i] = page[i & 0xFFFF];
        return;
    }
    if (!picture.cells.empty()) std::memcpy(out, page, std::min(picture.cells.size(), pageBytes));  // none: no rows
}

// What the view applied to the picture, as the VGA shows it (blink or bright backgrounds, 8- or
// 9-dot cells), and the SAUCE record the file services read at its open.
void noteView(Picture& picture) {
    auto frame = std::make_unique<Frame>();
    machine::snapshotFrame(*frame);
    picture.format = PictureFormat::Ansi;
    picture.iceColours = !frame->blinkEnabled;
    picture.letterSpacing = frame->characterWidth;
    picture.palette.reset();
    const compat::Shown shown = compat::shown();
    // The font the view chose (SAUCE, --font); none: the VGA font.
    if (shown.font) picture.font = *shown.font;
    else picture.font.reset();
    if (shown.hasSauce) picture.sauce = shown.sauce;
    else picture.sauce.reset();
}

// A picture of another format as an export draws it: the viewer's 255 rows unless the whole is
// asked for, and the iCE colours the settings force.
void fitFormatPicture(Picture& picture, bool allRows) {
    constexpr int kViewerRows = 255;
    if (!allRows && picture.height > kViewerRows) {
        picture.height = kViewerRows;
        picture.cells.resize(std::size_t(kViewerRows) * picture.width * 2);
        if (picture.hasCellColours()) {
            picture.foreground.resize(picture.cells.size() / 2);
            picture.background.resize(picture.cells.size() / 2);
        }
    }
    const compat::IceColours ice = compat::settings().ice;
    if (ice != compat::IceColours::Sauce) picture.iceColours = ice == compat::IceColours::On;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool loadPictureFromHost(const std::string& hostPath, std::string& error) {
    Picture picture;
    return loadPictureFromHost(hostPath, false, picture, error);
}

bool loadPictureFromHost(const std::string& hostPath, bool allRows, Picture& picture, std::string& error) {
    bool refused = false;
    return loadPictureFromHost(hostPath, allRows, picture, error, nullptr, refused);
}

bool loadPictureFromHost(const std::string& hostPath, bool allRows, Picture& picture, std::string& error, HeadCheck refuse,
                         bool& refused) {
    refused = false;
    // A path that goes on past a file may lead into a pack; the file services judge it.
    struct stat st {};
    const int found = ::stat(hostPath.c_str(), &st) == 0 ? 0 : errno;
    const bool throughFile = found == ENOTDIR && packsEnabled();
    if (!throughFile && !hostFileReadable(hostPath, found, st, error)) return false;
    // The file is opened by its host path, name by name, so that its folder is not listed: the
    // cost of one export does not grow with the folder it lies in. The settings are those the
    // host configured for the process.
    PcSetup setup;
    setup.compat = compat::settings();
    setup.drives = defaultDrives();
    setup.oneFile = true;
    resetVirtualPc(setup);
    machine::setSoundEventsKept(false);  // an export makes no sound: its bells need no queue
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
    // A whole picture's page and colour planes begin at 32 rows of 160 bytes and double as the
    // picture needs: a small picture touches little memory, and a batch worker that met a tall
    // one before clears no more than this again (the vectors keep their capacity).
    constexpr std::size_t kFirstBytes = std::size_t(32) * 160;
    colourPlanes.assign(allRows ? kFirstBytes : kTextPageBytes, TrueColours::kNone);
    TrueColours::bind(colourPlanes.data(), colourPlanes.size(), allRows ? growColourPlanes : nullptr);
    if (allRows) {
        tallCells.assign(kFirstBytes, 0);
        TallPage::bind(tallCells.data(), tallCells.size(), growTallCells);
    }
    try {
        // A file of another format is read by its own reader, unless files are read as stored.
        if (compat::settings().formats) {
            switch (formats::loadFormatFile(name, hostPath, picture, error, refuse)) {
                case formats::FileLoad::Refused: refused = true; return false;
                case formats::FileLoad::Damaged: return false;
                case formats::FileLoad::Read: fitFormatPicture(picture, allRows); return true;
                case formats::FileLoad::Ansi: break;
            }
        }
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
        const int rows = static_cast<int>(std::min<std::uint32_t>(TallPage::highestRow, TallPage::kMaxRows));
        copyRows(picture, TallPage::cells, TallPage::capacity, rows, false, TallPage::columns);
        copyColours(picture, false);
    } else {
        copyRows(picture, textPage.bytes, kTextPageBytes, AnsiTerminal::highestRow, true);
        copyColours(picture, true);
    }
    noteView(picture);
    return true;
}

std::string pictureFormatLine(const std::string& hostPath) {
    Picture picture;
    std::string error;
    if (!loadPictureFromHost(hostPath, true, picture, error)) return {};
    return std::string(formats::formatName(picture.format)) + ", " + std::to_string(picture.width) + " x " +
           std::to_string(picture.height);
}

}  // namespace ansilink
