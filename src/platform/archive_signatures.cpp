// Archives by their first bytes and by their names, told in one place for the file services
// (which read the packs among them as folders) and the batch (which never takes an archive for a
// picture, packs or not).
#include <cstring>
#include <string_view>

#include "platform/dos_packs.h"

namespace ansilink::packs {

namespace {

bool tarChecksumHolds(const std::uint8_t* h) {
    unsigned long stored = 0;
    int digits = 0;
    for (int i = 148; i < 156; ++i) {
        std::uint8_t c = h[i];
        if (c >= '0' && c <= '7') {
            stored = stored * 8 + (c - '0');
            ++digits;
        } else if (c == ' ' || c == 0) {
            if (digits > 0) break;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    unsigned long sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return sum == stored;
}

}  // namespace

Signature signatureOf(const std::uint8_t* h, std::size_t n) {
    auto starts = [&](const char* magic, std::size_t length) {
        return n >= length && std::memcmp(h, magic, length) == 0;
    };
    if (starts("PK\x03\x04", 4) || starts("PK\x05\x06", 4) || starts("PK\x07\x08PK\x03\x04", 8)) return Signature::Archive;
    if (starts("7z\xBC\xAF\x27\x1C", 6)) return Signature::Archive;
    if (starts("Rar!\x1A\x07", 6)) return Signature::Archive;
    // LHA: "-lh5-" (or -lz?-, -pm?-) after the header size and checksum bytes.
    if (n >= 21 && h[2] == '-' && h[6] == '-' &&
        ((h[3] == 'l' && (h[4] == 'h' || h[4] == 'z')) || (h[3] == 'p' && h[4] == 'm')) && h[20] <= 3)
        return Signature::Archive;
    if (starts("\x1F\x8B\x08", 3) || starts("\xFD" "7zXZ\x00", 6) || starts("\x28\xB5\x2F\xFD", 4) ||
        (n >= 4 && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9'))
        return Signature::Maybe;
    if (n >= 512 && (std::memcmp(h + 257, "ustar", 5) == 0 || h[0] != 0) && tarChecksumHolds(h)) return Signature::Maybe;
    return Signature::None;
}

bool isArchive(const std::uint8_t* head, std::size_t length, std::string_view name) {
    if (signatureOf(head, length) != Signature::None) return true;
    // ARJ, which no pack reader reads: an archive all the same.
    if (length >= 2 && head[0] == 0x60 && head[1] == 0xEA) return true;
    static constexpr std::string_view kExtensions[] = {".zip", ".rar", ".7z", ".arj", ".lha", ".lzh", ".gz",  ".tgz",
                                                       ".bz2", ".xz",  ".zst", ".tar", ".cab", ".arc", ".zoo"};
    for (std::string_view e : kExtensions) {
        if (name.size() <= e.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < e.size() && same; ++i) {
            const char c = name[name.size() - e.size() + i];
            same = (c >= 'A' && c <= 'Z' ? char(c + 32) : c) == e[i];
        }
        if (same) return true;
    }
    return false;
}

}  // namespace ansilink::packs
