#include "platform/fonts.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "assets/assets.h"

namespace ansilink::fonts {

const std::uint8_t kAmigaLineGlyphAs437[0xA0 - 0x7F] = {
    0xDB,                                                                                            // 0x7F
    0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9, 0xC3, 0xB4, 0xC2, 0xC1, 0xC5, 0xDC, 0xDF, 0xDD, 0xDE, 0xFE,  // 0x80
    0xB0, 0xB1, 0xB2, 0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC, 0xCC, 0xB9, 0xCB, 0xCA, 0xCE, 0xF9, 0xFA,  // 0x90
};

namespace {

// Where a font's glyphs come from and how they are shown.
struct Source {
    const std::uint8_t* glyphs;
    int rows;        // scanlines of the stored design
    bool doubled;    // each row shown twice (the Amiga faces)
    int width;       // 9: the VGA's cells; 8: the EGA's and the Amiga's
    int codePage;
};

struct Row {
    Entry entry;
    Source source;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> kRows = {
        {{"IBM VGA", {"IBM VGA 437"}, "8x16, code page 437: the VGA's text font (the default)"},
         {font8x16, 16, false, 9, 437}},
        {{"IBM VGA50", {"IBM VGA50 437"}, "8x8, code page 437: 50 rows on the VGA's 400 lines"},
         {font8x8, 8, false, 9, 437}},
        {{"IBM EGA", {"IBM EGA 437"}, "8x14, code page 437: the EGA's 25 rows of 350 lines"},
         {font8x14, 14, false, 8, 437}},
        {{"IBM EGA43", {"IBM EGA43 437"}, "8x8, code page 437: the EGA's 43 rows"}, {font8x8, 8, false, 8, 437}},
        {{"IBM VGA 850", {}, "8x16, code page 850 (Western European)"}, {font8x16Cp850, 16, false, 9, 850}},
        {{"IBM VGA 852", {}, "8x16, code page 852 (Central European)"}, {font8x16Cp852, 16, false, 9, 852}},
        {{"IBM VGA 866", {}, "8x16, code page 866 (Cyrillic)"}, {font8x16Cp866, 16, false, 9, 866}},
        {{"Amiga Topaz 1", {}, "8x8 doubled to 8x16, Latin-1: a Topaz-like face, Kickstart 1.x look"},
         {amigaTopaz1, 8, true, 8, kLatin1}},
        {{"Amiga Topaz 1+", {}, "as Amiga Topaz 1, with line and block glyphs at 0x7F-0x9F"},
         {amigaTopaz1Plus, 8, true, 8, kLatin1}},
        {{"Amiga Topaz 2", {}, "8x8 doubled to 8x16, Latin-1: a Topaz-like face, Kickstart 2.x look"},
         {amigaTopaz2, 8, true, 8, kLatin1}},
        {{"Amiga Topaz 2+", {}, "as Amiga Topaz 2, with line and block glyphs at 0x7F-0x9F"},
         {amigaTopaz2Plus, 8, true, 8, kLatin1}},
        {{"Amiga MicroKnight", {}, "8x8 doubled to 8x16, Latin-1: a MicroKnight-like light face"},
         {amigaMicroKnight, 8, true, 8, kLatin1}},
        {{"Amiga MicroKnight+", {}, "as Amiga MicroKnight, with line and block glyphs at 0x7F-0x9F"},
         {amigaMicroKnightPlus, 8, true, 8, kLatin1}},
        // mOsOul is another face of the same kind (8 x 8, Latin-1, for ASCII art); we have no design
        // for it, and the round P0T-NOoDLE-like face shows its pictures far closer than the VGA's
        // code page 437 would, which turns every Latin-1 letter into another glyph.
        {{"Amiga P0T-NOoDLE", {"Amiga mOsOul"}, "8x8 doubled to 8x16, Latin-1: a P0T-NOoDLE-like round face"},
         {amigaPotNoodle, 8, true, 8, kLatin1}},
    };
    return kRows;
}

Font makeFont(const Entry& entry, const Source& source) {
    Font font;
    font.name = entry.name;
    font.width = source.width;
    font.height = source.doubled ? source.rows * 2 : source.rows;
    font.count = 256;
    font.codePage = source.codePage;
    font.glyphs.resize(static_cast<std::size_t>(256) * font.height);
    for (int code = 0; code < 256; ++code)
        for (int y = 0; y < font.height; ++y)
            font.glyphs[static_cast<std::size_t>(code) * font.height + y] =
                source.glyphs[code * source.rows + (source.doubled ? y / 2 : y)];
    return font;
}

// The font of row i, made the first time it is asked for (a run uses one or two of them; making
// them all cost every export's start). The slots never move, so a reference stays good.
const Font& built(std::size_t i) {
    static std::vector<std::unique_ptr<Font>> made(rows().size());
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    if (!made[i]) made[i] = std::make_unique<Font>(makeFont(rows()[i].entry, rows()[i].source));
    return *made[i];
}

std::string_view trimmed(std::string_view name) {
    auto blank = [](char c) { return c == ' ' || c == '\0' || c == '\t'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    return name;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const std::vector<Entry>& table() {
    static const std::vector<Entry> kEntries = [] {
        std::vector<Entry> entries;
        for (const Row& row : rows()) entries.push_back(row.entry);
        return entries;
    }();
    return kEntries;
}

const Font* byName(std::string_view name) {
    name = trimmed(name);
    const std::vector<Row>& all = rows();
    for (std::size_t i = 0; i < all.size(); ++i) {
        bool match = sameName(name, all[i].entry.name);
        for (const char* other : all[i].entry.otherNames) match = match || sameName(name, other);
        if (match) return &built(i);
    }
    return nullptr;
}

const Font& vga() { return built(0); }

std::string sauceFontName(const std::array<std::uint8_t, 128>& sauce) {
    const char* field = reinterpret_cast<const char*>(sauce.data() + 106);
    return std::string(field, strnlen(field, 22));
}

const Font& forSauce(const std::array<std::uint8_t, 128>& sauce) {
    const std::uint8_t dataType = sauce[94];
    const std::uint8_t fileType = sauce[95];
    bool namesFont = (dataType == 1 && fileType <= 2) || dataType == 5;
    if (!namesFont) return vga();
    const Font* font = byName(sauceFontName(sauce));
    return font ? *font : vga();
}

bool hasAmigaLineGlyphs(const Font& font) {
    return font.codePage == kLatin1 && !font.name.empty() && font.name.back() == '+';
}

}  // namespace ansilink::fonts
