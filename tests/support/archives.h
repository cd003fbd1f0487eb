// Archives made by the tests themselves: libarchive's writer for ZIP (stored, deflate, encrypted),
// 7z and tar with gzip, bzip2 or xz; a small LHA writer of our own (level-0 headers, method
// -lh0-, stored), since libarchive reads LHA but cannot write it.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ansilink::testsupport {

struct ArchiveItem {
    std::string name;  // "/"-separated; a trailing "/" or directory = true makes a folder
    std::string data;
    bool directory = false;
    std::string linkTo = {};  // tar: a hard link to this earlier item (no data of its own)
};

enum class ArchiveKind { ZipStored, ZipDeflate, ZipEncrypted, SevenZip, TarGz, TarBz2, TarXz, Lha };

namespace archives_detail {

// libarchive's write callback: self is the string given to archive_write_open2. Returning the full
// length reports the block as wholly taken; the counted append keeps zero bytes.
inline la_ssize_t appendTo(archive*, void* self, const void* buffer, size_t length) {
    static_cast<std::string*>(self)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// Bitwise CRC, low bit first, starting from 0, so empty data gives 0 and the single byte 0x01
// gives 0xC0C1.
inline std::uint16_t crc16(const std::string& data) {
    std::uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// Low byte first on any host: 0x2A210000 becomes 00 00 21 2A.
inline void put32(std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// LHA level-0 headers with the stored method: the format DOS packs of the 1990s used.
inline std::string makeLha(const std::vector<ArchiveItem>& items) {
    std::string out;
    for (const ArchiveItem& item : items) {
        if (item.directory) continue;  // level 0 has no folder entries; paths carry them
        std::string name = item.name;
        for (char& c : name)
            if (c == '/') c = '\\';
        // h collects what the size and checksum bytes cover, so those two are written ahead of it
        // afterwards.
        std::string h = "-lh0-";
        put32(h, static_cast<std::uint32_t>(item.data.size()));  // packed size
        put32(h, static_cast<std::uint32_t>(item.data.size()));  // original size
        put32(h, 0x2A210000u);                                    // DOS date and time
        h.push_back(0x20);                                        // attribute
        h.push_back(0);                                           // level 0
        h.push_back(static_cast<char>(name.size()));
        h += name;
        std::uint16_t crc = crc16(item.data);
        h.push_back(static_cast<char>(crc & 0xFF));
        h.push_back(static_cast<char>(crc >> 8));
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        // One byte holds the header size, not counting itself or the checksum: 22 fixed bytes plus
        // the name, so "a.txt" gives 27 and a name may have at most 233 bytes.
        out.push_back(static_cast<char>(h.size()));
        out.push_back(static_cast<char>(sum & 0xFF));
        out += h;
        out += item.data;
    }
    // A zero where the next header size would stand ends the archive; with no items it is the only
    // byte.
    out.push_back(0);
    return out;
}

}  // namespace archives_detail

inline std::string makeArchive(ArchiveKind kind, const std::vector<ArchiveItem>& items) {
    if (kind == ArchiveKind::Lha) return archives_detail::makeLha(items);
    std::string out;
    archive* a = archive_write_new();
    switch (kind) {
        case ArchiveKind::ZipStored:
            archive_write_set_format_zip(a);
            archive_write_set_options(a, "zip:compression=store");
            break;
        case ArchiveKind::ZipDeflate: archive_write_set_format_zip(a); break;
        case ArchiveKind::ZipEncrypted:
            archive_write_set_format_zip(a);
            archive_write_set_options(a, "zip:encryption=zipcrypt");
            archive_write_set_passphrase(a, "secret");
            break;
        case ArchiveKind::SevenZip: archive_write_set_format_7zip(a); break;
        case ArchiveKind::TarGz:
            archive_write_set_format_pax_restricted(a);
            archive_write_add_filter_gzip(a);
            break;
        case ArchiveKind::TarBz2:
            archive_write_set_format_pax_restricted(a);
            archive_write_add_filter_bzip2(a);
            break;
        case ArchiveKind::TarXz:
            archive_write_set_format_pax_restricted(a);
            archive_write_add_filter_xz(a);
            break;
        case ArchiveKind::Lha: break;
    }
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open2(a, &out, nullptr, archives_detail::appendTo, nullptr, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(std::string("archive_write_open: ") + archive_error_string(a));
    for (const ArchiveItem& item : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, item.name.c_str());
        archive_entry_set_mtime(e, 946684800, 0);
        if (item.directory) {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else if (!item.linkTo.empty()) {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_hardlink(e, item.linkTo.c_str());
            archive_entry_set_size(e, 0);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
        }
        if (archive_write_header(a, e) != ARCHIVE_OK)
            throw std::runtime_error(std::string("archive_write_header: ") + archive_error_string(a));
        if (!item.data.empty()) archive_write_data(a, item.data.data(), item.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace ansilink::testsupport
