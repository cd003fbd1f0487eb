// SAUCE records for --info and for the titles.
#include "host/sauce_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/cp437.h"
#include "host/host.h"
#include "host/shown_name.h"
#include "platform/dos.h"
#include "platform/fonts.h"

namespace ansilink {

namespace {

// Finds the SAUCE record in the last 128 bytes of a file, with any comment block just before it,
// and turns it into text for a field listing or a title. readSauceInfo fills a SauceInfo from a
// file descriptor or, when a path leads into a pack, from bytes in memory. describeSauce and
// fontChoiceText then format that raw record, and runInfo drives all three. Pack support depends
// on the compat settings, so runInfo configures those before it reads. titleFor takes its record
// from compat::Shown instead, and shares printableField with the listing.
constexpr std::size_t kRecord = 128;
constexpr std::size_t kCommentLine = 64;

// pread may deliver fewer bytes than asked, so the loop goes on from what it has and retries after
// a signal. End of file before count bytes is a failure, and into may then be partly filled.
bool readAt(int fd, void* into, std::size_t count, off_t at) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, static_cast<std::uint8_t*>(into) + got, count - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Building the value byte by byte works at any alignment and on any host byte order: 50 00 (hex)
// gives 80.
unsigned little16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t little32(const std::uint8_t* p) {
    // p[3] is widened before its shift because a byte of 0x80 or more shifted by 24 would not fit
    // in an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

const char* dataTypeName(unsigned t) {
    static const char* names[] = {"None", "Character", "Bitmap", "Vector", "Audio", "BinaryText", "XBin", "Archive",
                                  "Executable"};
    // The type is a raw byte from the file, so values past the table must be caught here.
    return t < sizeof names / sizeof names[0] ? names[t] : "unknown";
}

// The file type byte has no meaning by itself: dataType selects how it is read.
std::string fileTypeName(unsigned dataType, unsigned fileType) {
    if (dataType == 1) {
        static const char* names[] = {"ASCII", "ANSi", "ANSiMation", "RIP script", "PCBoard", "Avatar", "HTML",
                                      "Source", "TundraDraw"};
        return fileType < sizeof names / sizeof names[0] ? names[fileType] : "unknown";
    }
    // BinaryText keeps half its width in this byte, so 80 is shown as 160 characters.
    if (dataType == 5) return "width " + std::to_string(fileType * 2) + " characters";
    if (dataType == 0 || dataType == 6) return "none";
    return "type " + std::to_string(fileType);
}

void line(std::string& out, const char* name, const std::string& value) {
    out += name;
    out += ": ";
    out += value;
    out += '\n';
}

}  // namespace

// Only trailing padding is trimmed; a NUL between other characters counts as a control byte. A
// field of nothing but spaces and NULs gives an empty string, which titleFor relies on to leave
// that part out.
std::string printableField(const std::uint8_t* bytes, std::size_t count, bool asciiOnly) {
    while (count > 0 && (bytes[count - 1] == ' ' || bytes[count - 1] == 0)) --count;
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = bytes[i];
        if (c < 0x20 || c == 0x7F) {
            if (asciiOnly) {
                out += '?';
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        } else if (c == '\\' && !asciiOnly) {
            // Doubling a real backslash keeps the text "\x1B" in a field distinct from an escaped
            // control byte. With asciiOnly no escapes are written, so there it stays single.
            out += "\\\\";
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (asciiOnly) {
            out += '?';
        } else {
            appendCp437Glyph(out, c);  // as ASCII outside a UTF-8 locale
        }
    }
    return out;
}

namespace {

// The record and comments from a file's bytes in memory (a file inside a pack).
bool sauceFromBytes(const std::string& bytes, SauceInfo& out) {
    // The size test comes first because the subtraction would otherwise point before the buffer. A
    // file of exactly 128 bytes, with nothing in front of the record, is refused.
    if (bytes.size() <= kRecord || std::memcmp(bytes.data() + bytes.size() - kRecord, "SAUCE", 5) != 0) return false;
    std::memcpy(out.record.data(), bytes.data() + bytes.size() - kRecord, kRecord);
    const unsigned count = out.record[104];
    const std::uint64_t block = 5 + static_cast<std::uint64_t>(count) * kCommentLine;
    // The block must fit in front of the record before a pointer to it is formed. Two comments
    // make 5 + 2 * 64 = 133 bytes, so the block starts 261 bytes before the end.
    if (count > 0 && bytes.size() >= kRecord + block) {
        const char* at = bytes.data() + bytes.size() - kRecord - block;
        if (std::memcmp(at, "COMNT", 5) == 0) {
            out.commentBlockFound = true;
            for (unsigned i = 0; i < count; ++i) {
                std::array<std::uint8_t, kCommentLine> l{};
                std::memcpy(l.data(), at + 5 + i * kCommentLine, kCommentLine);
                out.comments.push_back(l);
            }
        }
    }
    // A missing comment block does not reject the record; commentBlockFound stays false and
    // describeSauce reports it.
    return true;
}

}  // namespace

// Use out only after a true result: when the last 128 bytes are not a SAUCE record, out.record can
// still hold them.
bool readSauceInfo(const std::string& hostPath, SauceInfo& out, std::string& error) {
    out = SauceInfo{};
    error.clear();
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal device from becoming the controlling one. Such files are then turned away by the
    // fstat check.
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOTDIR && packsEnabled()) {
        // A path that goes on past a file may lead into a pack ("art/pack.zip/pic.ans").
        std::string bytes;
        if (!readPackedFile(hostPath, bytes, 64u << 20, error)) {
            const std::size_t colon = error.rfind(": ");
            // runInfo puts the file's name in front of the reason itself, so a message that begins
            // with the path is cut down to what follows its last ": ".
            if (colon != std::string::npos && error.compare(0, hostPath.size(), hostPath) == 0) error = error.substr(colon + 2);
            return false;
        }
        return sauceFromBytes(bytes, out);
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool found = false;
    // st starts zeroed, so if fstat fails the mode is 0 and the message is "is not a regular
    // file".
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
    } else if (static_cast<std::uint64_t>(st.st_size) > kRecord &&
               readAt(fd, out.record.data(), kRecord, st.st_size - static_cast<off_t>(kRecord)) &&
               std::memcmp(out.record.data(), "SAUCE", 5) == 0) {
        found = true;
        const unsigned count = out.record[104];
        const std::uint64_t block = 5 + static_cast<std::uint64_t>(count) * kCommentLine;
        if (count > 0 && static_cast<std::uint64_t>(st.st_size) >= kRecord + block) {
            const off_t at = st.st_size - static_cast<off_t>(kRecord + block);
            // The count is one byte, so the block is at most 5 + 255 * 64 = 16325 bytes.
            std::vector<std::uint8_t> bytes(block);
            if (readAt(fd, bytes.data(), bytes.size(), at) && std::memcmp(bytes.data(), "COMNT", 5) == 0) {
                out.commentBlockFound = true;
                for (unsigned i = 0; i < count; ++i) {
                    std::array<std::uint8_t, kCommentLine> l{};
                    std::memcpy(l.data(), bytes.data() + 5 + i * kCommentLine, kCommentLine);
                    out.comments.push_back(l);
                }
            }
        }
    }
    ::close(fd);
    return found;
}

// Reads each field at its fixed offset in the 128 bytes. The id is printed, not checked, so the
// caller must pass a record that readSauceInfo accepted.
std::string describeSauce(const SauceInfo& info) {
    const std::uint8_t* r = info.record.data();
    std::string out;
    line(out, "id", printableField(r, 5));
    line(out, "version", printableField(r + 5, 2));
    line(out, "title", printableField(r + 7, 35));
    line(out, "author", printableField(r + 42, 20));
    line(out, "group", printableField(r + 62, 20));
    std::string date = printableField(r + 82, 8);
    // Only eight digits are split, so "19960412" gains " (1996-04-12)"; anything else is shown as
    // it stands. Month and day are not checked for range.
    if (date.size() == 8 && date.find_first_not_of("0123456789") == std::string::npos)
        date += " (" + date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) + ")";
    line(out, "date", date);
    line(out, "file size", std::to_string(little32(r + 90)) + " bytes");
    line(out, "data type", std::to_string(r[94]) + " (" + dataTypeName(r[94]) + ")");
    line(out, "file type", std::to_string(r[95]) + " (" + fileTypeName(r[94], r[95]) + ")");
    // Covers ASCII, ANSi and ANSiMation, for which tinfo1 and tinfo2 are labelled as width and
    // lines and the flags count as defined.
    const bool textual = r[94] == 1 && r[95] <= 2;
    std::string t1 = std::to_string(little16(r + 96)), t2 = std::to_string(little16(r + 98));
    if (textual || r[94] == 6) {
        t1 += " (width in characters)";
        t2 += " (lines)";
    }
    line(out, "tinfo1", t1);
    line(out, "tinfo2", t2);
    line(out, "tinfo3", std::to_string(little16(r + 100)));
    line(out, "tinfo4", std::to_string(little16(r + 102)));
    line(out, "comments", std::to_string(r[104]) + (r[104] > 0 && !info.commentBlockFound ? " (no comment block found)" : ""));
    const unsigned flags = r[105];
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", flags);
    const bool flagsMeant = textual || r[94] == 5;
    line(out, "flags", std::string(hex) + (flagsMeant ? "" : " (not defined for this data type)"));
    line(out, "  ice colours", flags & 1 ? "yes (bit 7 is a bright background)" : "no (bit 7 blinks)");
    static const char* spacing[] = {"legacy (none given)", "8 pixels", "9 pixels", "invalid (11)"};
    static const char* aspect[] = {"legacy (none given)", "stretched (legacy device)", "square pixels",
                                   "invalid (11)"};
    // Bits 1-2 give the spacing and bits 3-4 the aspect; the mask keeps each index inside its four
    // entries. Flags 0x0B give ice colours, index 1 (8 pixels) and index 1 (stretched).
    line(out, "  letter spacing", spacing[(flags >> 1) & 3]);
    line(out, "  aspect ratio", aspect[(flags >> 3) & 3]);
    line(out, "tinfos (font)", printableField(r + 106, 22));
    for (std::size_t i = 0; i < info.comments.size(); ++i)
        line(out, ("comment " + std::to_string(i + 1)).c_str(), printableField(info.comments[i].data(), kCommentLine));
    return out;
}

std::string fontChoiceText(const std::array<std::uint8_t, 128>& record, const compat::Settings& settings) {
    const Font& font = compat::viewFont(settings, record.data());
    char size[32];
    std::snprintf(size, sizeof size, "8x%d", font.height);
    std::string text = font.name + " (" + size + ", code page ";
    text += font.codePage == fonts::kLatin1 ? std::string("Latin-1") : std::to_string(font.codePage);
    // The order matters: --font is named even when SAUCE fonts are also off. The last case
    // compares addresses to see that the VGA font was used, and adds its note only if the record
    // names a font that byName does not find.
    if (!settings.font.empty())
        text += "; --font";
    else if (!settings.sauceFonts)
        text += "; --strict keeps the VGA font";
    else if (&font == &fonts::vga() && !fonts::sauceFontName(record).empty() &&
             !fonts::byName(fonts::sauceFontName(record)))
        text += "; the SAUCE font is not one of ours";
    return text + ")";
}

std::string sanitiseTitle(const std::string& text, bool asciiOnly, std::size_t maxBytes) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n && out.size() < maxBytes;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence of a character that is not a C1 control.
        std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        char32_t cp = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : c & 0x1F;
        // This bound must hold before the loop reads the following bytes, since a name may end in
        // the middle of a sequence.
        bool ok = length != 0 && i + length <= n;
        for (std::size_t k = 1; ok && k < length; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects overlong forms, values past Unicode's end and surrogates: E0 82 80 decodes to
        // 0x80, below the 0x800 a three-byte form starts at. Two-byte forms need no such test
        // because their lead byte starts at 0xC2.
        ok = ok && !(length == 3 && cp < 0x800) && !(length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
             !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {  // not UTF-8: each byte on its own
            out += '?';
            // Stepping a single byte lets a good character right after a broken lead survive: C3
            // 41 becomes "?A".
            ++i;
            continue;
        }
        if (asciiOnly || (cp >= 0x80 && cp <= 0x9F)) out += '?';  // one mark for a C1 character
        else out.append(text, i, length);
        i += length;
    }
    return out;
}

// A view takes precedence over a folder, and with neither the title is plain "ansilink".
std::string titleFor(const compat::Shown& shown, bool asciiOnly) {
    std::string title = "ansilink";
    if (shown.viewing) {
        std::string name = shown.fileHost;
        std::size_t slash = name.find_last_of('/');
        if (slash != std::string::npos) name = name.substr(slash + 1);
        // The name gets its own limit so that a long one leaves room for the SAUCE fields under
        // the final 512.
        title += " - " + sanitiseTitle(name, asciiOnly, 200);
        if (shown.hasSauce) {
            const std::uint8_t* r = shown.sauce.data();
            std::string t = printableField(r + 7, 35, asciiOnly), a = printableField(r + 42, 20, asciiOnly),
                        g = printableField(r + 62, 20, asciiOnly);
            // The colon appears only if some field has text. Title "Dusk" and group "Tiles"
            // without an author give "pic.ans: Dusk / Tiles".
            if (!t.empty() || !a.empty() || !g.empty()) title += ":";
            if (!t.empty()) title += " " + t;
            if (!a.empty()) title += " by " + a;
            if (!g.empty()) title += " / " + g;
        }
        if (shown.cutAtRowLimit) title += " (first " + std::to_string(shown.rowLimit) + " rows)";
    } else if (!shown.folderDos.empty()) {
        title += " - " + sanitiseTitle(shown.folderDos, asciiOnly, 100);
        if (!shown.folderHost.empty()) title += " (" + sanitiseTitle(shown.folderHost, asciiOnly, 250) + ")";
    }
    // The SAUCE fields were escaped as \xNN; nothing in the title is a control byte.
    return sanitiseTitle(title, asciiOnly, 512);
}

int runInfo(const HostOptions& options, const std::string& picture) {
    compat::configure(compatSettings(options));  // packs are folders unless --strict
    SauceInfo info;
    std::string error;
    // Written before the file is read, so the format is shown even when there is no SAUCE record
    // and the status is 1.
    if (!picture.empty()) {
        std::string text;
        line(text, "format", picture);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    if (!readSauceInfo(options.infoFile, info, error)) {
        std::string name = shownName(options.infoFile);
        // An empty error with a false result means that no record was found, which gets its own
        // message.
        if (!error.empty()) std::fprintf(stderr, "ansilink: cannot read %s: %s\n", name.c_str(), error.c_str());
        else std::fprintf(stderr, "ansilink: %s has no SAUCE record\n", name.c_str());
        return 1;
    }
    std::string text = describeSauce(info);
    line(text, "font used", fontChoiceText(info.record, compatSettings(options)));
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output may still sit in the stdio buffer, so flushing here lets a failed write, such as on a
    // full disk, reach the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace ansilink
