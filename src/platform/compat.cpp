// Host-side compatibility: the settings, the view record and the registers a view sets.
#include "platform/compat.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_packs.h"
#include "platform/fonts.h"
#include "platform/machine.h"
#include "platform/machine_state.h"
#include "platform/palette.h"
#include "platform/pc.h"
#include "platform/picture.h"
#include "platform/reading_rules.h"
#include "platform/view.h"
#include "platform/view_colours.h"

namespace ansilink {

namespace {

// The width today's rules give the picture whose text file was opened last (todaysPictureWidth).
int pictureWidth = 80;


std::mutex shownLock;  // guards shownNow (hosts read it from their threads)
compat::Shown shownNow;
std::atomic<std::uint64_t> serialNow{0};  // shownNow.serial, for readers that only compare it

void bump() { serialNow.store(++shownNow.serial, std::memory_order_release); }
compat::Settings current;

// What the running view changed, so that its end puts back exactly that.
bool clearedBlink = false;
bool setEightDots = false;
bool loadedFont = false;  // a font of the table in the character generator
bool setPalette = false;  // a picture's palette in the DAC's entries of the 16 text colours
std::uint8_t savedDac[16][3];

// Today's rules: the 24-bit colours of the viewed cells, handed to the viewer's load at its start
// (viewColourPlanes) and shown through the DAC when its file is closed, over the rows it reached.
// The load reaches further into them through growViewPlanes, so that a view fills (and the
// process touches) only as much of them as its picture reaches.
constexpr std::uint32_t kNoColour = 0xFFFFFFFFu;
constexpr std::size_t kFirstPlanes = kTextPageBytes;
std::uint32_t viewPlanes[kTextMemoryBytes];
std::size_t planesFilled = 0;  // entries "none" since the hand-out, or coloured by this load; the
                               // rest may hold an earlier view's colours
bool planesHanded = false;

std::uint32_t* growViewPlanes(std::size_t entries, std::size_t& capacity) {
    const std::size_t size = std::min<std::size_t>(std::max(planesFilled * 2, entries), kTextMemoryBytes);
    std::fill(viewPlanes + planesFilled, viewPlanes + size, kNoColour);
    planesFilled = std::max(planesFilled, size);
    capacity = planesFilled;
    return viewPlanes;
}
std::int64_t viewRows = -1;  // the rows the viewer's load reached; -1: not told

// The cells a view shows and the colour planes beside them: the viewer's text page, 80 columns a
// row, its offsets wrapping at the page's end as the VGA's address counter does; under today's
// rules (the only ones with planes) the whole text memory at the picture's width (the viewer's
// load lays its page there, ansi/viewer.h). The one place that knows where the viewed page lies.
struct ViewedCells {
    std::uint8_t* cells;
    std::size_t bytes;
    int columns;
    int rows;
    const std::uint32_t* planes;
    std::size_t planeEntries;  // entries past it are "none"
    std::uint32_t plane(std::size_t at) const { return at < planeEntries ? planes[at] : kNoColour; }
};
ViewedCells viewedCells(int rows) {
    if (current.artRules) return {textMemory.bytes(), kTextMemoryBytes, pictureWidth, rows, viewPlanes, planesFilled};
    return {textPage.bytes, kTextPageBytes, 80, rows, viewPlanes, planesFilled};
}

// A picture of another format read at the view's start (Settings::formats).
compat::PictureReaders readers;
Picture viewPicture;
bool viewPictureRead = false;
constexpr std::uint64_t kLargestPicture = 64u << 20;

// Reads the viewed file whole when its format is one the host's readers know; null otherwise.
const Picture* readViewPicture(const std::string& hostPath, int fd, std::uint64_t size, const std::uint8_t* sauce) {
    viewPictureRead = false;
    if (!current.formats || readers.detect == nullptr || readers.read == nullptr || size > kLargestPicture) return nullptr;
    std::uint8_t head[16] = {};
    const std::int64_t got = packs::preadAny(fd, 0, head, sizeof head);
    if (got < 0) return nullptr;
    const PictureFormat format = readers.detect(head, static_cast<std::size_t>(got), sauce, hostPath);
    if (format == PictureFormat::Ansi) return nullptr;
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t have = 0;
    while (have < size) {
        const std::int64_t n = packs::preadAny(fd, have, bytes.data() + have, static_cast<std::uint32_t>(size - have));
        if (n <= 0) break;
        have += static_cast<std::uint64_t>(n);
    }
    viewPicture = Picture{};
    readers.read(bytes.data(), have, format, viewPicture);
    viewPictureRead = true;
    return &viewPicture;
}

constexpr std::size_t kSauceBytes = 128;
constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;

bool flagsApply(const std::uint8_t* r) {
    // The flags (TFlags, byte 105) mean ANSiFlags for character files of type ASCII, ANSi and
    // ANSiMation (data type 1, file types 0-2) and for BinaryText (data type 5).
    const std::uint8_t dataType = r[94], fileType = r[95];
    return (dataType == 1 && fileType <= 2) || dataType == 5;
}

}  // namespace

namespace compat {

void configure(const Settings& settings) {
    current = settings;
    setPacksEnabled(settings.packs);
}
Settings settings() { return current; }
Settings usualSettings() {
    Settings s;
    s.unixLineEnds = true;
    s.ice = IceColours::Sauce;
    s.sauceLetterSpacing = true;
    s.packs = true;
    s.sauceFonts = true;
    s.artRules = true;
    s.formats = true;
    return s;
}

const Font& viewFont(const Settings& settings, const std::uint8_t* record) {
    if (!settings.font.empty())
        if (const Font* forced = fonts::byName(settings.font)) return *forced;
    if (settings.sauceFonts && record) {
        std::array<std::uint8_t, kSauceBytes> sauce;
        std::memcpy(sauce.data(), record, kSauceBytes);
        return fonts::forSauce(sauce);
    }
    return fonts::vga();
}

Shown shown() {
    std::lock_guard<std::mutex> g(shownLock);
    return shownNow;
}

std::uint64_t shownSerial() { return serialNow.load(std::memory_order_acquire); }

bool sauceAsksIce(const std::uint8_t* r) { return flagsApply(r) && (r[105] & 0x01) != 0; }
bool sauceAsksEightDots(const std::uint8_t* r) { return flagsApply(r) && ((r[105] >> 1) & 0x03) == 1; }

}  // namespace compat

namespace vpc {

bool unixLineEndsOn() { return current.unixLineEnds; }

void endView() {
    if (!shownNow.viewing && !clearedBlink && !setEightDots && !loadedFont && !setPalette) return;  // the usual case, no lock
    State& s = state();
    if (clearedBlink) s.attribute.modeControl |= 0x08;
    if (setEightDots) s.sequencer.clocking &= static_cast<std::uint8_t>(~0x01);
    if (loadedFont) machine::restoreFont();
    if (setPalette)
        for (int c = 0; c < 16; ++c) std::memcpy(s.dac.entries[palette::kAttributeRegisters[c]], savedDac[c], 3);
    clearedBlink = setEightDots = loadedFont = setPalette = viewPictureRead = planesHanded = false;
    viewRows = -1;
    std::lock_guard<std::mutex> g(shownLock);
    shownNow.viewing = false;
    shownNow.fileHost.clear();
    shownNow.hasSauce = false;
    shownNow.cutAtRowLimit = false;
    shownNow.iceColours = shownNow.eightDotCells = false;
    shownNow.font = nullptr;
    bump();
}

void resetView() {
    clearedBlink = setEightDots = loadedFont = setPalette = viewPictureRead = planesHanded = false;
    viewRows = -1;
    std::lock_guard<std::mutex> g(shownLock);
    std::uint64_t serial = shownNow.serial;
    shownNow = compat::Shown{};
    shownNow.serial = serial;
    bump();
}

std::uint64_t beginView(const std::string& hostPath, int fd, std::uint64_t size) {
    endView();
    // The record is the last 128 bytes, of the first 4 GiB - 1 as the file services see a file.
    std::uint8_t record[kSauceBytes];
    if (size > kLargestFile) size = kLargestFile;
    bool hasSauce = size > kSauceBytes &&
                    packs::preadAny(fd, size - kSauceBytes, record, kSauceBytes) == static_cast<std::int64_t>(kSauceBytes) &&
                    std::memcmp(record, "SAUCE", 5) == 0;
    bool ice = current.ice == compat::IceColours::On ||
               (current.ice == compat::IceColours::Sauce && hasSauce && compat::sauceAsksIce(record));
    bool eight = current.sauceLetterSpacing && hasSauce && compat::sauceAsksEightDots(record);
    const Font& font = compat::viewFont(current, hasSauce ? record : nullptr);
    // A picture of another format: its own iCE colours, 8-dot cells, and its font and palette.
    const Picture* picture = readViewPicture(hostPath, fd, size, hasSauce ? record : nullptr);
    if (picture != nullptr) {
        ice = current.ice == compat::IceColours::On || (current.ice == compat::IceColours::Sauce && picture->iceColours);
        eight = true;
    }
    // Today's rules: the text ends before the record and before the comment block ("COMNT" and
    // 64 bytes a line) right in front of it, when that is there.
    std::uint64_t textEnd = UINT64_MAX;
    pictureWidth = 80;
    if (current.artRules && hasSauce && record[94] == 1 && record[95] <= 2) {
        const int width = record[96] | record[97] << 8;
        if (width > 80 && width <= 1000) pictureWidth = width;
    }
    if (current.artRules && picture != nullptr) pictureWidth = std::clamp(picture->width, 80, 1000);
    // The rows the viewer keeps of it: the period page's 255, or what the text memory holds.
    const std::uint32_t rowLimit = current.artRules ? textMemoryRows(pictureWidth) : 255;
    if (current.artRules && hasSauce) {
        textEnd = size - kSauceBytes;
        const std::uint64_t comments = 5 + 64 * std::uint64_t(record[104]);
        char id[5];
        if (record[104] != 0 && textEnd >= comments &&
            packs::preadAny(fd, textEnd - comments, id, sizeof id) == static_cast<std::int64_t>(sizeof id) &&
            std::memcmp(id, "COMNT", 5) == 0)
            textEnd -= comments;
    }
    State& s = state();
    if (s.video.mode == 3) {
        if (ice && (s.attribute.modeControl & 0x08)) {
            s.attribute.modeControl &= static_cast<std::uint8_t>(~0x08);
            clearedBlink = true;
        }
        // A font drawn for 8-dot cells (the Amiga faces, the EGA's) is shown in them: its
        // 0xC0-0xDF are letters, not lines to carry into a ninth dot.
        if ((eight || font.width == 8) && !(s.sequencer.clocking & 0x01)) {
            s.sequencer.clocking |= 0x01;
            setEightDots = true;
        }
        // The font goes into the character generator with its cell height (CRTC 0x09), as the
        // BIOS loads a user font: 400 scanlines of 8-line cells are 50 rows.
        if (picture != nullptr && picture->font)
            loadedFont = machine::loadFont(picture->font->glyphs.data(), picture->font->height, picture->font->count);
        else if (&font != &fonts::vga())
            loadedFont = machine::loadFont(font.glyphs.data(), font.height, font.count);
        if (picture != nullptr && picture->palette) {
            for (int c = 0; c < 16; ++c) {
                std::uint8_t* entry = s.dac.entries[palette::kAttributeRegisters[c]];
                std::memcpy(savedDac[c], entry, 3);
                const std::uint32_t rgb = (*picture->palette)[c];
                entry[0] = static_cast<std::uint8_t>((rgb >> 18) & 0x3F);
                entry[1] = static_cast<std::uint8_t>((rgb >> 10) & 0x3F);
                entry[2] = static_cast<std::uint8_t>((rgb >> 2) & 0x3F);
            }
            setPalette = true;
        }
    }
    std::lock_guard<std::mutex> g(shownLock);
    shownNow.viewing = true;
    shownNow.fileHost = hostPath;
    shownNow.hasSauce = hasSauce;
    if (hasSauce) std::memcpy(shownNow.sauce.data(), record, kSauceBytes);
    shownNow.cutAtRowLimit = false;
    shownNow.rowLimit = rowLimit;
    shownNow.iceColours = clearedBlink;
    shownNow.eightDotCells = setEightDots;
    shownNow.font = &font == &fonts::vga() || picture != nullptr ? nullptr : &font;
    bump();
    return textEnd;
}

}  // namespace vpc

bool todaysArtRules() { return current.artRules; }

std::uint32_t* viewColourPlanes(std::size_t& entries, ColourPlanesGrow& grow) {
    entries = 0;
    grow = nullptr;
    if (!current.artRules || !shownNow.viewing || vpc::state().video.mode != 3) return nullptr;
    std::fill(viewPlanes, viewPlanes + kFirstPlanes, kNoColour);
    planesFilled = kFirstPlanes;
    planesHanded = true;
    viewRows = -1;
    entries = planesFilled;
    grow = growViewPlanes;
    return viewPlanes;
}

void noteViewRows(std::uint32_t rows) {
    if (planesHanded) viewRows = rows;
}

int todaysPictureWidth() { return pictureWidth; }

namespace vpc {

namespace {

// A picture whose cells have colours of their own, as the view shows it: every shown cell's
// foreground and background (its own colour, else the DAC's colour of its attribute's index, with
// blink as the view set it), the picture's 16 colours chosen from them (viewcolours::choose),
// each cell's attribute rewritten to the indices of the nearest chosen colours (its character
// untouched), and the chosen colours loaded into the DAC entries of the attribute colours. A
// background of index 8-15 needs blink off, which the view then turns off, unless a cell blinks:
// the backgrounds then keep to indices 0-7. Nothing changes for a picture without such cells, or
// with a font of 512 glyphs (attribute bit 3 chooses the glyph there).
void showCellColours() {
    if (!planesHanded || viewRows < 0) return;
    planesHanded = false;
    State& s = state();
    if (s.video.mode != 3 || s.glyphs.font.count != 256) return;
    const int height = characterHeight();
    const ViewedCells v = viewedCells(std::max<int>(static_cast<int>(viewRows), kTextScanLines / height));
    const std::size_t count = std::min(std::size_t(v.rows) * std::size_t(v.columns), v.bytes / 2);
    bool own = false;
    for (std::size_t i = 0; i < count && !own; ++i)
        own = v.plane(2 * i % v.bytes) != kNoColour || v.plane((2 * i + 1) % v.bytes) != kNoColour;
    if (!own) return;

    // Which glyphs show no foreground (blank) or no background (full), in the font as loaded.
    bool blank[256], full[256];
    for (int g = 0; g < 256; ++g) {
        const std::uint8_t* bits = s.glyphs.font.glyph(g);
        blank[g] = std::all_of(bits, bits + height, [](std::uint8_t b) { return b == 0; });
        full[g] = std::all_of(bits, bits + height, [](std::uint8_t b) { return b == 0xFF; });
    }
    const bool blinkOn = (s.attribute.modeControl & 0x08) != 0;
    using viewcolours::Level;
    std::vector<std::array<Level, 2>> colours(count);
    std::vector<Level> foregrounds, backgrounds;
    bool blinks = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 2 * i % v.bytes;
        const std::uint8_t character = v.cells[at], attribute = v.cells[at + 1];
        const int fg = attribute & 0x0F, bg = blinkOn ? (attribute >> 4) & 0x07 : attribute >> 4;
        blinks = blinks || (blinkOn && (attribute & 0x80));
        const std::uint32_t ownFg = v.plane(at), ownBg = v.plane(at + 1);
        colours[i][0] = ownFg != kNoColour ? viewcolours::levelOf(ownFg)
                                           : viewcolours::levelOf(s.dac.entries[palette::kAttributeRegisters[fg]]);
        colours[i][1] = ownBg != kNoColour ? viewcolours::levelOf(ownBg)
                                           : viewcolours::levelOf(s.dac.entries[palette::kAttributeRegisters[bg]]);
        if (!blank[character]) foregrounds.push_back(colours[i][0]);
        if (!full[character]) backgrounds.push_back(colours[i][1]);
    }
    const std::vector<viewcolours::ColourUse> uses = viewcolours::countColours(foregrounds, backgrounds);
    const viewcolours::Chosen chosen = viewcolours::choose(uses);
    if (chosen.count == 0) return;
    const int backgroundColours = blinks ? 8 : 16;
    bool bright = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 2 * i % v.bytes;
        const int fg = viewcolours::nearest(chosen, colours[i][0]);
        const int bg = viewcolours::nearest(chosen, colours[i][1], backgroundColours);
        bright = bright || bg >= 8;
        v.cells[at + 1] = static_cast<std::uint8_t>((blinks ? v.cells[at + 1] & 0x80 : 0) | bg << 4 | fg);
    }
    if (bright && blinkOn) {
        s.attribute.modeControl &= static_cast<std::uint8_t>(~0x08);
        clearedBlink = true;
    }
    if (!setPalette)
        for (int c = 0; c < 16; ++c) std::memcpy(savedDac[c], s.dac.entries[palette::kAttributeRegisters[c]], 3);
    setPalette = true;
    for (int c = 0; c < chosen.count; ++c) {
        std::uint8_t* entry = s.dac.entries[palette::kAttributeRegisters[c]];
        const Level l = chosen.levels[static_cast<std::size_t>(c)];
        entry[0] = viewcolours::red(l);
        entry[1] = viewcolours::green(l);
        entry[2] = viewcolours::blue(l);
    }
    std::lock_guard<std::mutex> g(shownLock);
    shownNow.iceColours = clearedBlink;
    bump();
}

}  // namespace

void noteViewClosed(bool moreUnread) {
    if (!shownNow.viewing) return;
    showCellColours();
    // The loader took the viewer's rows of it.
    if (viewPictureRead) moreUnread = viewPicture.height > static_cast<int>(shownNow.rowLimit);
    std::lock_guard<std::mutex> g(shownLock);
    if (shownNow.cutAtRowLimit == moreUnread) return;
    shownNow.cutAtRowLimit = moreUnread;
    bump();
}

void noteFolder(const std::string& dos, const std::string& host) {
    std::lock_guard<std::mutex> g(shownLock);
    if (shownNow.folderDos == dos && shownNow.folderHost == host) return;
    shownNow.folderDos = dos;
    shownNow.folderHost = host;
    bump();
}

}  // namespace vpc

}  // namespace ansilink

namespace ansilink {

const Picture* openedPicture() { return viewPictureRead ? &viewPicture : nullptr; }

namespace compat {
void setPictureReaders(const PictureReaders& r) { readers = r; }
}  // namespace compat

}  // namespace ansilink
