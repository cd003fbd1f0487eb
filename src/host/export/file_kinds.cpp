// Signatures of archives and of files that are not text art. A signature is taken only where it
// cannot be the start of a text picture: a binary magic number, or a text one followed by the
// binary bytes its format always has.
#include "host/export/file_kinds.h"

#include <cstring>

#include "platform/dos_packs.h"

namespace ansilink {

namespace {

bool startsWith(const std::uint8_t* head, std::size_t length, const char* magic, std::size_t n, std::size_t at = 0) {
    return length >= at + n && std::memcmp(head + at, magic, n) == 0;
}

}  // namespace

bool looksLikeArchive(const std::uint8_t* head, std::size_t got, const std::string& name) {
    return packs::isArchive(head, got, name);
}

const char* notTextArt(const std::uint8_t* h, std::size_t n) {
    auto starts = [&](const char* magic, std::size_t length, std::size_t at = 0) { return startsWith(h, n, magic, length, at); };
    // Images.
    if (starts("\x89PNG\r\n\x1a\n", 8)) return "a PNG image";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "a GIF image";
    if (starts("\xff\xd8\xff", 3)) return "a JPEG image";
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return "a TIFF image";
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return "a WebP image";
    // A BMP: "BM", then the file's size and four zero bytes.
    if (starts("BM", 2) && n >= 14 && h[6] == 0 && h[7] == 0 && h[8] == 0 && h[9] == 0) return "a BMP image";
    // Programs: ELF, and DOS/Windows executables ("MZ" with the binary header fields after it: a
    // header of 2 to 4095 paragraphs, so its high byte is below 16).
    if (starts("\x7f" "ELF", 4)) return "a program";
    if ((starts("MZ", 2) || starts("ZM", 2)) && n >= 28 && h[9] < 0x10 && (h[8] | h[9]) != 0 && h[25] < 0x10)
        return "a program";
    // Music and sound.
    if (starts("Extended Module: ", 17)) return "music (XM)";
    if (starts("IMPM", 4)) return "music (IT)";
    if (starts("SCRM", 4, 44)) return "music (S3M)";
    if (starts("M.K.", 4, 1080) || starts("M!K!", 4, 1080)) return "music (MOD)";
    if (starts("MThd\0\0\0\x06", 8)) return "music (MIDI)";
    if (starts("RIFF", 4) && starts("WAVE", 4, 8)) return "sound (WAV)";
    if (starts("OggS\0", 5)) return "sound (Ogg)";
    if (starts("fLaC", 4)) return "sound (FLAC)";
    if (starts("ID3", 3) && n >= 10 && h[3] < 5) return "sound (MP3)";
    // RIPscrip vector graphics: text, but commands for another terminal ("!|" at the start).
    std::size_t at = 0;
    while (at < n && at < 4 && (h[at] == '\r' || h[at] == '\n')) ++at;
    if (starts("!|", 2, at)) return "RIPscrip graphics";
    // Documents.
    if (starts("%PDF-", 5)) return "a PDF document";
    return nullptr;
}

}  // namespace ansilink
