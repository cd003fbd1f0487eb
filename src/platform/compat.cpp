// Host-side compatibility: the settings, the view record and the registers a view sets.
#include "platform/compat.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/dos.h"
#include "platform/dos_packs.h"
#include "platform/fonts.h"
#include "platform/machine.h"
#include "platform/machine_state.h"
#include "platform/palette.h"
#include "platform/picture.h"
#include "platform/reading_rules.h"
#include "platform/view.h"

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
    clearedBlink = setEightDots = loadedFont = setPalette = viewPictureRead = false;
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
    clearedBlink = setEightDots = loadedFont = setPalette = viewPictureRead = false;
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
    shownNow.iceColours = clearedBlink;
    shownNow.eightDotCells = setEightDots;
    shownNow.font = &font == &fonts::vga() || picture != nullptr ? nullptr : &font;
    bump();
    return textEnd;
}

}  // namespace vpc

bool todaysArtRules() { return current.artRules; }

int todaysPictureWidth() { return pictureWidth; }

namespace vpc {

void noteViewClosed(bool moreUnread) {
    if (!shownNow.viewing) return;
    if (viewPictureRead) moreUnread = viewPicture.height > 255;  // the loader took the viewer's rows of it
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
