// Host side: what the period program could not know about the files it is given, and what the
// viewer shows. The program never calls any of this; the file services and the virtual VGA apply
// it underneath the program, and hosts read back what is shown.
//
// - Unix line ends: a file opened as a TextFile that holds line feeds but no carriage return in its
//   first 64 KiB is read as if each LF were CR LF.
// - iCE colours: while the viewer shows a picture (see below) whose SAUCE record asks for them, the
//   attribute controller's blink enable (mode control 0x10, bit 3) is cleared, so attribute bit 7
//   means a bright background.
// - Letter spacing: while the viewer shows a picture whose SAUCE record asks for 8-pixel spacing,
//   the sequencer's clocking mode (0x01) selects 8-dot characters.
// - Fonts: while the viewer shows a picture whose SAUCE record names a font of the table
//   (fonts.h: "IBM VGA50", "Amiga Topaz 2+", ...), or every picture when one is forced (--font),
//   the picture is drawn in that font.
// - The end of the text: a file opened as a TextFile ends where its SAUCE record (and the COMNT
//   block before it) begins, Ctrl-Z or not (Settings::artRules).
// - Formats: a file in one of the formats art packs carry besides ANSI (BinaryText, XBin, ArtWorx,
//   iCE Draw, TundraDraw, PCBoard) is read by its host-side reader (src/host/formats).
// - Packs: archive files (ZIP, LHA, RAR, 7z, tar) are folders to the file services (dos.h,
//   setPacksEnabled; dos_packs.h).
//
// "What the viewer shows": a view begins when the program opens a TextFile (only the viewer does:
// the SAUCE probe reads with BinaryFile) and ends at the next console cursor placement (gotoXY),
// mode set or TextFile open. The viewer places no console cursor between its open and its return;
// the browser places one before it draws its first row, the presentation before each typed
// message, and the single-picture path and the outro set a video mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ansilink {
struct Font;
struct Picture;
enum class PictureFormat : std::uint8_t;
// The picture the file services read for the TextFile opened last, when it is in a format besides
// ANSI text and the host gave its reader (compat::setPictureReaders); null otherwise. The loader
// then puts its cells on the page instead of reading the file as text.
const Picture* openedPicture();
}

namespace ansilink::compat {

enum class IceColours : std::uint8_t {
    Sauce,  // as the picture's SAUCE flags say (bit 0)
    On,     // every picture the viewer shows
    Off,    // never: bit 7 blinks, as the period VGA did
};

// A default Settings is the period machine: files as stored, the display as the VGA showed it.
struct Settings {
    bool unixLineEnds = false;
    IceColours ice = IceColours::Off;
    bool sauceLetterSpacing = false;  // 8-dot cells for SAUCE flags bits 1-2 = 01
    bool packs = false;               // archive files are folders
    bool sauceFonts = false;          // the font a picture's SAUCE record names
    std::string font = {};            // every picture in this font of the table (empty: none forced)
    // Today's reading rules (platform/reading_rules.h): the loader draws the bytes 7, 11 and 12 as
    // glyphs, and a text file ends where its SAUCE record (with its comments) begins.
    bool artRules = false;
    bool formats = false;             // BinaryText, XBin, ADF, IDF, TundraDraw, PCBoard by their readers
};

// The host's readers of the formats besides ANSI, for a view: detect tells a file's format from its
// first bytes, SAUCE record (or null) and name; read reads a whole file of such a format (what
// could be read, when it is damaged). Kept across resets; none: every file is text.
struct PictureReaders {
    PictureFormat (*detect)(const std::uint8_t* head, std::size_t count, const std::uint8_t* sauce,
                            const std::string& name) = nullptr;
    void (*read)(const std::uint8_t* bytes, std::size_t count, PictureFormat format, Picture& out) = nullptr;
};
void setPictureReaders(const PictureReaders& readers);

// Kept across machine and file-service resets (call before a run).
void configure(const Settings& settings);
Settings settings();
// What ansilink does unless told otherwise: all of the above from the files themselves.
Settings usualSettings();

// What is on the screen, for window and terminal titles (any thread).
struct Shown {
    std::uint64_t serial = 0;     // changes whenever anything below changes
    std::string folderDos;        // the program's current directory ("C:\ART")
    std::string folderHost;       // its host path
    bool viewing = false;         // the viewer shows a picture
    std::string fileHost;         // the picture's host path
    bool hasSauce = false;
    std::array<std::uint8_t, 128> sauce{};  // the picture's SAUCE record when hasSauce
    bool cutAtRowLimit = false;   // the picture's file was closed with more of it unread
    std::uint32_t rowLimit = 255; // the rows the viewer keeps: 255, or under today's rules what the text memory holds
    bool iceColours = false;      // applied to this view
    bool eightDotCells = false;   // applied to this view
    const Font* font = nullptr;   // the font of this view when it is not the VGA font
};
Shown shown();
// Shown's serial alone, without the lock or a copy: for a host that asks every frame.
std::uint64_t shownSerial();

// The font a picture with this SAUCE record (nullptr: none) is viewed in, as the settings say:
// the forced one, else the one the record names (when SAUCE fonts are on), else the VGA font.
const Font& viewFont(const Settings& settings, const std::uint8_t* record);

// SAUCE field helpers (the record's 128 bytes).
bool sauceAsksIce(const std::uint8_t* record);
bool sauceAsksEightDots(const std::uint8_t* record);

}  // namespace ansilink::compat
