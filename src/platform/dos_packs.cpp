// Packs through libarchive: signatures, indexes of archive directories, open entries, and the
// standalone listing and reading for host tools.
#include "platform/dos_packs.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include <zlib.h>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/machine_state.h"

namespace ansilink::packs {

namespace {

constexpr std::size_t kInputBlock = 16384;  // bytes handed to libarchive per read callback, at most
constexpr std::size_t kFirstBlock = 1024;   // and after a seek
constexpr std::size_t kWindowBytes = 32768; // decoded bytes an open entry keeps
constexpr std::size_t kEntryCost = 512u << 10;  // what an open entry is counted for (decoder state)

// ---- Where archive bytes come from -------------------------------------------------------------

struct Source {
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    virtual std::int64_t readAt(std::uint64_t position, void* buffer, std::size_t count) const = 0;
    virtual int descriptor() const = 0;  // the outermost archive's descriptor
};

struct HostSource final : Source {
    int fd = -1;
    std::uint64_t bytes = 0;
    ~HostSource() override {
        if (fd >= 0) ::close(fd);
    }
    std::uint64_t size() const override { return bytes; }
    std::int64_t readAt(std::uint64_t position, void* buffer, std::size_t count) const override {
        for (;;) {
            ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(position));
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    int descriptor() const override { return fd; }
};

struct MemorySource final : Source {
    std::string bytes;
    std::shared_ptr<const Source> outer;  // keeps the outermost descriptor
    std::uint64_t size() const override { return bytes.size(); }
    std::int64_t readAt(std::uint64_t position, void* buffer, std::size_t count) const override {
        if (position >= bytes.size()) return 0;
        std::size_t n = std::min<std::uint64_t>(count, bytes.size() - position);
        std::memcpy(buffer, bytes.data() + position, n);
        return static_cast<std::int64_t>(n);
    }
    int descriptor() const override { return outer ? outer->descriptor() : -1; }
};

// The bytes of another source from `start` on: a ZIP member read from its own header.
struct SliceSource final : Source {
    std::shared_ptr<const Source> base;
    std::uint64_t start = 0;
    std::uint64_t size() const override { return base->size() > start ? base->size() - start : 0; }
    std::int64_t readAt(std::uint64_t position, void* buffer, std::size_t count) const override {
        return base->readAt(start + position, buffer, count);
    }
    int descriptor() const override { return base->descriptor(); }
};

// ---- A libarchive reader over a source ---------------------------------------------------------

struct Reader {
    std::shared_ptr<const Source> source;
    std::uint64_t position = 0;
    bool stopped = false;
    bool seekable = true;
    archive* a = nullptr;
    std::uint32_t nextOrdinal = 0;  // the header number next_header gives next
    // The current entry's data block (libarchive's, valid until its next call) and how much of
    // it was handed out; a hole before it (sparse tar) reads as zeros.
    const void* dataBlock = nullptr;
    std::size_t dataSize = 0, dataUsed = 0;
    std::uint64_t dataOffset = 0, hole = 0;
    bool dataEnded = false, dataFailed = false;
    std::size_t blockSize = kFirstBlock;
    std::uint8_t block[kInputBlock];

    ~Reader() {
        if (a != nullptr) archive_read_free(a);
    }

    static la_ssize_t readCallback(archive* a, void* self, const void** out) {
        auto* r = static_cast<Reader*>(self);
        if (r->stoppable && machine::stopRequested()) {
            r->stopped = true;
            archive_set_error(a, EINTR, "stopped");
            return -1;
        }
        // Small reads after a seek (the walk from one ZIP header to the next needs only the
        // header), growing while the reading goes on in order.
        std::int64_t n = r->source->readAt(r->position, r->block, r->blockSize);
        if (n < 0) {
            archive_set_error(a, EIO, "read error");
            return -1;
        }
        r->position += static_cast<std::uint64_t>(n);
        r->blockSize = std::min(sizeof r->block, r->blockSize * 2);
        *out = r->block;
        return static_cast<la_ssize_t>(n);
    }
    static la_int64_t skipCallback(archive*, void* self, la_int64_t request) {
        auto* r = static_cast<Reader*>(self);
        std::uint64_t size = r->source->size();
        std::uint64_t room = r->position < size ? size - r->position : 0;
        std::uint64_t n = request < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(request), room);
        r->position += n;
        return static_cast<la_int64_t>(n);
    }
    static la_int64_t seekCallback(archive*, void* self, la_int64_t offset, int whence) {
        auto* r = static_cast<Reader*>(self);
        std::int64_t base = whence == SEEK_SET ? 0
                            : whence == SEEK_CUR ? static_cast<std::int64_t>(r->position)
                                                 : static_cast<std::int64_t>(r->source->size());
        std::int64_t to = base + offset;
        if (to < 0) return ARCHIVE_FATAL;
        if (static_cast<std::uint64_t>(to) != r->position) r->blockSize = kFirstBlock;
        r->position = static_cast<std::uint64_t>(to);
        return to;
    }

    // Opens libarchive on the source with the formats and filters packs may be in.
    bool open() {
        a = archive_read_new();
        if (a == nullptr) return false;
        archive_read_support_filter_gzip(a);
        archive_read_support_filter_bzip2(a);
        archive_read_support_filter_xz(a);
        archive_read_support_filter_lzma(a);
        archive_read_support_filter_zstd(a);
        archive_read_support_filter_compress(a);
        archive_read_support_format_zip(a);
        archive_read_support_format_7zip(a);
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        archive_read_support_format_lha(a);
        archive_read_support_format_tar(a);
        archive_read_set_callback_data(a, this);
        archive_read_set_read_callback(a, readCallback);
        archive_read_set_skip_callback(a, skipCallback);
        if (seekable) archive_read_set_seek_callback(a, seekCallback);
        return archive_read_open1(a) == ARCHIVE_OK;
    }

    bool stoppable = true;  // a stop of the machine ends the work with StopRun

    void throwIfStopped() const {
        if (stoppable && (stopped || machine::stopRequested())) vpc::throwStop();
    }

    // The next header; false at the end or at damage that ends the listing.
    bool next(archive_entry*& entry) {
        for (int retries = 0; retries < 16; ++retries) {
            int r = archive_read_next_header(a, &entry);
            throwIfStopped();
            dataBlock = nullptr;
            dataSize = dataUsed = 0;
            dataOffset = hole = 0;
            dataEnded = dataFailed = false;
            if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
                ++nextOrdinal;
                return true;
            }
            if (r != ARCHIVE_RETRY) return false;
        }
        return false;
    }

    // Decoded bytes of the current entry; 0 at its end, -1 on failure. Bytes decoded before a
    // failure are handed out first (archive_read_data would drop them).
    std::int64_t data(void* buffer, std::size_t count) {
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::size_t got = 0;
        while (got < count) {
            if (hole > 0) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(hole, count - got));
                std::memset(out + got, 0, n);
                hole -= n;
                dataOffset += n;
                got += n;
                continue;
            }
            if (dataUsed < dataSize) {
                std::size_t n = std::min(dataSize - dataUsed, count - got);
                std::memcpy(out + got, static_cast<const std::uint8_t*>(dataBlock) + dataUsed, n);
                dataUsed += n;
                dataOffset += n;
                got += n;
                continue;
            }
            if (dataEnded || dataFailed) break;
            la_int64_t at = 0;
            int r = archive_read_data_block(a, &dataBlock, &dataSize, &at);
            throwIfStopped();
            dataUsed = 0;
            if (r == ARCHIVE_EOF) {
                dataEnded = true;
                dataSize = 0;
            } else if (r < ARCHIVE_WARN) {
                dataFailed = true;
                dataSize = 0;
            } else if (at > 0 && static_cast<std::uint64_t>(at) > dataOffset) {
                hole = static_cast<std::uint64_t>(at) - dataOffset;
            }
        }
        if (got == 0 && dataFailed) return -1;
        return static_cast<std::int64_t>(got);
    }
};

// ---- Signatures --------------------------------------------------------------------------------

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

namespace {

// Whether libarchive reads a first header from the source (for a Maybe signature).
bool confirmedBy(std::shared_ptr<const Source> source, bool stoppable = true) {
    auto r = std::make_unique<Reader>();
    r->stoppable = stoppable;
    r->source = std::move(source);
    r->seekable = false;
    if (!r->open()) return false;
    archive_entry* e = nullptr;
    return r->next(e);
}

// ---- Indexes -----------------------------------------------------------------------------------

struct PackedItem {
    std::string path;         // inside the pack, "/"-separated
    std::uint64_t size = 0;
    bool sizeKnown = false;
    bool encrypted = false;
    std::uint8_t kind = 0;    // 0 not looked at yet, 1 a plain file, 2 itself a pack
    std::uint32_t ordinal = 0;  // header number in the archive
};

struct FolderNode {
    std::vector<dosdir::NewEntry> children;  // names point into items' paths or `folderNames`
    std::shared_ptr<dosdir::Table> table;    // made on first use
};

struct Pack {
    std::shared_ptr<const Source> source;
    int depth = 1;  // 1 for a pack on disk
    bool stoppable = true;  // false for the standalone functions, which may run on any thread
    // Read front to back only: a ZIP whose central directory is too large for libarchive to hold
    // within the bounds (its seeking reader keeps all of it) is read member by member instead.
    bool streamOnly = false;
    // What it was read from: the host file's identity, or the pack above and the entry.
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = -1, mtimeSec = 0, mtimeNsec = 0;
    std::weak_ptr<Pack> parent;
    std::uint32_t parentItem = 0;

    std::vector<PackedItem> items;
    // For a plain ZIP: where each header (by number) lies, from the central directory, so that
    // a member is reached without walking the headers before it. Empty for anything else.
    struct ZipMember {
        std::uint64_t offset;
        std::uint64_t packedSize;
        std::uint16_t method;
        std::uint16_t flags;
    };
    std::vector<ZipMember> zipMembers;
    std::list<std::string> folderNames;  // stable storage for folder names seen only as parents
    std::unordered_map<std::string, FolderNode> folders;  // "" is the top
    std::size_t memory = 0;
    bool truncated = false;
    std::string problem;  // why the listing ended early, if it did
    std::string label;    // its path, for messages
};

std::size_t approxNodeCost(std::size_t nameLength) { return nameLength * 2 + 96; }

// The folder node of `path`, made with its parents as needed.
FolderNode& folderOf(Pack& p, std::string_view path) {
    auto found = p.folders.find(std::string(path));
    if (found != p.folders.end()) return found->second;
    std::string key(path);
    if (!path.empty()) {
        std::size_t cut = path.rfind('/');
        std::string_view parent = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
        std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
        FolderNode& up = folderOf(p, parent);
        p.folderNames.emplace_back(name);
        up.children.push_back({p.folderNames.back(), dosdir::kEntryDirectory, dosdir::kNoTag});
        p.memory += approxNodeCost(name.size());
    }
    p.memory += approxNodeCost(key.size());
    return p.folders.emplace(std::move(key), FolderNode{}).first->second;
}

// The path as the pack gives it, made safe: "\" is a separator too, empty, "." and ".."
// components go (a ".." drops the entry: it would name something outside the pack).
bool cleanPath(const char* raw, std::string& out) {
    out.clear();
    if (raw == nullptr) return false;
    std::string_view s(raw);
    std::size_t i = 0;
    while (i <= s.size()) {
        std::size_t j = i;
        while (j < s.size() && s[j] != '/' && s[j] != '\\') ++j;
        std::string_view part = s.substr(i, j - i);
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        i = j + 1;
    }
    return !out.empty() && out.size() < 4096;
}

std::uint8_t peekKind(Reader& r, const Pack& p);
bool zipDirectoryAt(const Source& source, std::uint64_t& count, std::uint64_t& cdSize, std::uint64_t& cdOffset);
void settleItems(Pack& p, std::vector<std::uint32_t> indices);

std::uint16_t le16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::uint32_t le32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) | (static_cast<std::uint32_t>(b[2]) << 16) |
           (static_cast<std::uint32_t>(b[3]) << 24);
}

bool cleanPath(const char* raw, std::string& out);

std::uint64_t le64(const std::uint8_t* b) { return le32(b) | (static_cast<std::uint64_t>(le32(b + 4)) << 32); }

// Where a ZIP's central directory lies and how many members it names (from the end record, or
// the ZIP64 one). False for anything else.
bool zipDirectoryAt(const Source& source, std::uint64_t& count, std::uint64_t& cdSize, std::uint64_t& cdOffset) {
    const std::uint64_t size = source.size();
    std::uint8_t sig[4];
    if (size < 22 || source.readAt(0, sig, 4) != 4 || std::memcmp(sig, "PK\x03\x04", 4) != 0) return false;
    std::size_t tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(size, 65557 + 20));
    std::string tail(tailLength, '\0');
    if (source.readAt(size - tailLength, tail.data(), tailLength) != static_cast<std::int64_t>(tailLength)) return false;
    std::size_t at = tail.rfind(std::string("PK\x05\x06", 4));
    if (at == std::string::npos || at + 22 > tail.size()) return false;
    const auto* eocd = reinterpret_cast<const std::uint8_t*>(tail.data() + at);
    count = le16(eocd + 10);
    cdSize = le32(eocd + 12);
    cdOffset = le32(eocd + 16);
    if (count != 0xFFFF && cdSize != 0xFFFFFFFFu && cdOffset != 0xFFFFFFFFu) return true;
    // ZIP64: the locator just before the end record gives the ZIP64 end record.
    if (at < 20) return false;
    const auto* locator = eocd - 20;
    if (le32(locator) != 0x07064B50u) return false;
    std::uint8_t record[56];
    if (source.readAt(le64(locator + 8), record, sizeof record) != static_cast<std::int64_t>(sizeof record) ||
        le32(record) != 0x06064B50u)
        return false;
    count = le64(record + 32);
    cdSize = le64(record + 40);
    cdOffset = le64(record + 48);
    return true;
}

// Reads a plain ZIP's central directory into p.zipMembers, in the order of the members' offsets
// (the order libarchive gives the headers in). Kept only when it agrees with what libarchive
// listed: the same number of headers, and each file's name where the index has it.
void readZipDirectory(Pack& p, std::uint32_t headers) {
    p.zipMembers.clear();
    std::uint64_t count = 0, cdSize = 0, cdOffset = 0;
    if (headers == 0 || !zipDirectoryAt(*p.source, count, cdSize, cdOffset)) return;
    if (count != headers || cdSize > (16u << 20) || cdOffset + cdSize > p.source->size()) return;
    std::string cd(static_cast<std::size_t>(cdSize), '\0');
    if (p.source->readAt(cdOffset, cd.data(), cd.size()) != static_cast<std::int64_t>(cd.size())) return;
    struct Found {
        Pack::ZipMember member;
        std::string_view name;
    };
    std::vector<Found> found;
    found.reserve(static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < cd.size();) {
        if (k + 46 > cd.size()) return;
        const auto* h = reinterpret_cast<const std::uint8_t*>(cd.data() + k);
        if (le32(h) != 0x02014B50u) return;
        std::size_t nameLength = le16(h + 28), extra = le16(h + 30), comment = le16(h + 32);
        if (k + 46 + nameLength + extra > cd.size()) return;
        Pack::ZipMember m{le32(h + 42), le32(h + 20), le16(h + 10), le16(h + 8)};
        // Sizes and the offset that do not fit 32 bits are in the ZIP64 extra field, in this order.
        if (m.offset == 0xFFFFFFFFu || m.packedSize == 0xFFFFFFFFu || le32(h + 24) == 0xFFFFFFFFu) {
            const std::uint8_t* x = h + 46 + nameLength;
            const std::uint8_t* xEnd = x + extra;
            while (x + 4 <= xEnd) {
                std::uint16_t id = le16(x), length = le16(x + 2);
                if (x + 4 + length > xEnd) break;
                if (id == 0x0001) {
                    const std::uint8_t* v = x + 4;
                    const std::uint8_t* vEnd = v + length;
                    if (le32(h + 24) == 0xFFFFFFFFu && v + 8 <= vEnd) v += 8;  // original size
                    if (m.packedSize == 0xFFFFFFFFu && v + 8 <= vEnd) {
                        m.packedSize = le64(v);
                        v += 8;
                    }
                    if (m.offset == 0xFFFFFFFFu && v + 8 <= vEnd) m.offset = le64(v);
                }
                x += 4 + length;
            }
        }
        found.push_back({m, std::string_view(cd.data() + k + 46, nameLength)});
        k += 46 + nameLength + extra + comment;
    }
    if (found.size() != headers) return;
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.member.offset < b.member.offset; });
    std::string clean, name;
    for (const PackedItem& item : p.items) {
        if (item.ordinal >= found.size()) return;
        name.assign(found[item.ordinal].name);
        if (!cleanPath(name.c_str(), clean) || clean != item.path) return;
    }
    p.zipMembers.reserve(found.size());
    for (const Found& f : found) p.zipMembers.push_back(f.member);
    p.memory += p.zipMembers.size() * sizeof(Pack::ZipMember);
}

// Where a ZIP member's data begins, from its local header; 0 when the header is not there.
std::uint64_t zipDataOffset(const Pack& p, const Pack::ZipMember& m) {
    std::uint8_t h[30];
    if (p.source->readAt(m.offset, h, 30) != 30 || le32(h) != 0x04034B50u) return 0;
    return m.offset + 30 + le16(h + 26) + le16(h + 28);
}

// The first bytes of a stored or deflated ZIP member, read straight from the archive (a deflated
// one inflated only as far as `want`). False when this member needs libarchive.
bool zipPeek(const Pack& p, const Pack::ZipMember& m, std::uint8_t* out, std::size_t want, std::size_t& got) {
    got = 0;
    if ((m.flags & 1) || (m.method != 0 && m.method != 8)) return false;
    std::uint64_t data = zipDataOffset(p, m);
    if (data == 0) return false;
    if (m.method == 0) {
        std::int64_t n = p.source->readAt(data, out, std::min<std::size_t>(want, m.packedSize));
        if (n < 0) return false;
        got = static_cast<std::size_t>(n);
        return true;
    }
    z_stream z {};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    std::uint8_t input[4096];
    std::uint64_t left = m.packedSize, at = data;
    z.next_out = out;
    z.avail_out = static_cast<uInt>(want);
    int r = Z_OK;
    while (z.avail_out > 0 && left > 0 && r == Z_OK) {
        std::int64_t n = p.source->readAt(at, input, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof input, left)));
        if (n <= 0) break;
        at += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
        z.next_in = input;
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_out > 0 && z.avail_in > 0 && r == Z_OK) r = inflate(&z, Z_NO_FLUSH);
    }
    got = want - z.avail_out;
    inflateEnd(&z);
    return r == Z_OK || r == Z_STREAM_END;
}

// Reads the archive's directory into `p`. With `peek`, each file's first bytes are read on the way
// (they are at hand: the reader has just reached them) to settle whether it is a pack itself;
// without, that is settled when the file is first listed or named (settleItems).
void buildIndex(Pack& p, bool peek = false) {
    auto r = std::make_unique<Reader>();
    r->source = p.source;
    r->stoppable = p.stoppable;
    std::uint64_t members = 0, cdSize = 0, cdOffset = 0;
    if (zipDirectoryAt(*p.source, members, cdSize, cdOffset) && (members > kSeekableZipMembers || cdSize > (16u << 20)))
        p.streamOnly = true;
    r->seekable = !p.streamOnly;
    if (!r->open()) {
        p.problem = archive_error_string(r->a) ? archive_error_string(r->a) : "not an archive the library reads";
        r->throwIfStopped();
        return;
    }
    folderOf(p, "");
    // A ZIP's files are looked at after the listing, straight from the archive (settleItems).
    std::uint8_t sig[4];
    const bool zip = p.source->readAt(0, sig, 4) == 4 && std::memcmp(sig, "PK\x03\x04", 4) == 0;
    const bool peekNow = peek && !zip;
    std::unordered_set<std::string> seen;
    std::string path;
    archive_entry* e = nullptr;
    while (r->next(e)) {
        if (p.memory > kIndexLimit) {
            p.truncated = true;
            p.problem = "too many entries: the listing stops here";
            break;
        }
        const std::uint32_t thisOrdinal = r->nextOrdinal - 1;
        if (!cleanPath(archive_entry_pathname(e), path)) continue;
        mode_t type = archive_entry_filetype(e);
        if (type == AE_IFDIR) {
            folderOf(p, path);
            continue;
        }
        if (type != AE_IFREG || archive_entry_hardlink(e) != nullptr) continue;
        if (!seen.insert(path).second || p.folders.count(path) != 0) continue;
        p.memory += approxNodeCost(path.size()) + sizeof(PackedItem);
        PackedItem item;
        item.path = path;
        item.sizeKnown = archive_entry_size_is_set(e) != 0;
        item.size = item.sizeKnown && archive_entry_size(e) > 0 ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
        item.encrypted = archive_entry_is_encrypted(e) != 0;
        item.ordinal = thisOrdinal;
        if (item.encrypted || p.depth >= kNestingLimit || (item.sizeKnown && item.size > kNestedLimit)) item.kind = 1;
        else if (peekNow) item.kind = peekKind(*r, p);
        p.items.push_back(std::move(item));
    }
    if (!p.truncated && archive_errno(r->a) != 0 && archive_error_string(r->a) != nullptr)
        p.problem = archive_error_string(r->a);
    r->throwIfStopped();
    // The folders' children, now that every item has its place: folders first, and a file that
    // has the path of a folder ("sub" beside "sub/pic.ans") gives way to it.
    for (const PackedItem& item : p.items) {
        std::size_t cut = item.path.rfind('/');
        if (cut != std::string::npos) folderOf(p, std::string_view(item.path).substr(0, cut));
    }
    p.items.erase(std::remove_if(p.items.begin(), p.items.end(), [&p](const PackedItem& item) { return p.folders.count(item.path) != 0; }),
                  p.items.end());
    for (std::uint32_t i = 0; i < p.items.size(); ++i) {
        std::string_view itemPath = p.items[i].path;
        std::size_t cut = itemPath.rfind('/');
        std::string_view parent = cut == std::string_view::npos ? std::string_view() : itemPath.substr(0, cut);
        std::string_view name = cut == std::string_view::npos ? itemPath : itemPath.substr(cut + 1);
        folderOf(p, parent).children.push_back({name, 0, i});
    }
    readZipDirectory(p, r->nextOrdinal);
    if (peek && zip) {
        r.reset();
        std::vector<std::uint32_t> all(p.items.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        settleItems(p, all);
    }
}

std::shared_ptr<dosdir::Table> tableOf(Pack& p, FolderNode& node) {
    if (!node.table) {
        node.table = dosdir::makeTable(node.children);
        node.table->packState.assign(node.table->entries.size(), 1);
        for (std::size_t k = 0; k < node.table->entries.size(); ++k) {
            std::uint32_t tag = node.table->tags[k];
            if (tag != dosdir::kNoTag) node.table->packState[k] = p.items[tag].kind;
        }
        p.memory += node.table->entries.size() * (sizeof(dosdir::Entry) + 16) + node.table->names.size();
    }
    return node.table;
}

const PackedItem* findItem(Pack& p, std::string_view inner) {
    std::size_t cut = inner.rfind('/');
    std::string parent(cut == std::string_view::npos ? std::string_view() : inner.substr(0, cut));
    std::string_view name = cut == std::string_view::npos ? inner : inner.substr(cut + 1);
    auto f = p.folders.find(parent);
    if (f == p.folders.end()) return nullptr;
    auto t = tableOf(p, f->second);
    const dosdir::Entry* e = t->findHost(name);
    if (e == nullptr) return nullptr;
    std::uint32_t tag = t->tags[t->indexOf(*e)];
    return tag == dosdir::kNoTag ? nullptr : &p.items[tag];
}

// Opens a reader positioned at the item's data; null on failure (code and problem set).
std::unique_ptr<Reader> readerAt(const Pack& p, const PackedItem& item, std::string& problem) {
    // A ZIP member whose end its header or its deflate stream tells is read from its own header
    // on, as a one-member stream.
    if (item.ordinal < p.zipMembers.size()) {
        const Pack::ZipMember& m = p.zipMembers[item.ordinal];
        if (m.method == 8 || !(m.flags & 8)) {
            auto slice = std::make_shared<SliceSource>();
            slice->base = p.source;
            slice->start = m.offset;
            auto r = std::make_unique<Reader>();
            r->source = slice;
            r->stoppable = p.stoppable;
            r->seekable = false;
            archive_entry* e = nullptr;
            std::string clean;
            if (r->open() && r->next(e) && cleanPath(archive_entry_pathname(e), clean) && clean == item.path) {
                r->nextOrdinal = item.ordinal + 1;
                return r;
            }
            r->throwIfStopped();
        }
    }
    auto r = std::make_unique<Reader>();
    r->source = p.source;
    r->stoppable = p.stoppable;
    r->seekable = !p.streamOnly;
    if (!r->open()) {
        r->throwIfStopped();
        problem = "the pack cannot be read";
        return nullptr;
    }
    archive_entry* e = nullptr;
    while (r->nextOrdinal <= item.ordinal) {
        if (!r->next(e)) {
            problem = "the pack ends before this entry";
            return nullptr;
        }
    }
    return r;
}

constexpr std::size_t kPeekBytes = 4096;  // enough for a signature, and for libarchive to read the
                                          // first header behind a Maybe one

// Whether an item whose data begins with `head` is a pack itself.
std::uint8_t kindOf(const Pack& p, const std::uint8_t* head, std::size_t n) {
    Signature s = signatureOf(head, n);
    if (s == Signature::None) return 1;
    if (s == Signature::Archive) return 2;
    auto m = std::make_shared<MemorySource>();
    m->bytes.assign(reinterpret_cast<const char*>(head), n);
    return confirmedBy(m, p.stoppable) ? 2 : 1;
}

// The kind of the entry the reader has just reached, from its first bytes: the signature first,
// more of the file only when libarchive must settle it.
std::uint8_t peekKind(Reader& r, const Pack& p) {
    std::uint8_t head[kPeekBytes];
    std::int64_t got = r.data(head, kSignatureBytes);
    if (got <= 0) return 1;
    if (signatureOf(head, static_cast<std::size_t>(got)) == Signature::Maybe && got == kSignatureBytes) {
        std::int64_t more = r.data(head + got, sizeof head - static_cast<std::size_t>(got));
        if (more > 0) got += more;
    }
    return kindOf(p, head, static_cast<std::size_t>(got));
}

// Settles which of the items (indices into p.items) are packs, reading the first bytes of each
// in one pass over the archive.
void settleItems(Pack& p, std::vector<std::uint32_t> indices) {
    std::sort(indices.begin(), indices.end(), [&p](std::uint32_t a, std::uint32_t b) { return p.items[a].ordinal < p.items[b].ordinal; });
    auto r = std::make_unique<Reader>();
    r->source = p.source;
    r->stoppable = p.stoppable;
    r->seekable = !p.streamOnly;
    bool ok = true, opened = false;
    archive_entry* e = nullptr;
    std::uint8_t head[kPeekBytes];
    for (std::uint32_t index : indices) {
        PackedItem& item = p.items[index];
        if (item.kind != 0) continue;
        std::size_t got = 0;
        if (item.ordinal < p.zipMembers.size() && zipPeek(p, p.zipMembers[item.ordinal], head, kSignatureBytes, got)) {
            // More of it only when libarchive must settle a Maybe signature.
            if (got == kSignatureBytes && signatureOf(head, got) == Signature::Maybe)
                zipPeek(p, p.zipMembers[item.ordinal], head, sizeof head, got);
            item.kind = got > 0 ? kindOf(p, head, got) : 1;
            continue;
        }
        item.kind = 1;
        if (!opened) {
            opened = true;
            ok = r->open();
        }
        while (ok && r->nextOrdinal <= item.ordinal) ok = r->next(e);
        if (!ok || r->nextOrdinal != item.ordinal + 1) continue;
        item.kind = peekKind(*r, p);
    }
    r->throwIfStopped();
}

// A pack inside a pack, read whole into memory (at most kNestedLimit bytes).
std::shared_ptr<const Source> nestedSource(const std::shared_ptr<Pack>& outer, const PackedItem& item, std::string& problem) {
    auto r = readerAt(*outer, item, problem);
    if (!r) return nullptr;
    auto m = std::make_shared<MemorySource>();
    m->outer = outer->source;
    std::uint8_t buffer[65536];
    for (;;) {
        std::int64_t n = r->data(buffer, sizeof buffer);
        if (n < 0) {
            problem = "the pack inside cannot be decoded";
            return nullptr;
        }
        if (n == 0) break;
        if (m->bytes.size() + static_cast<std::size_t>(n) > kNestedLimit) {
            problem = "the pack inside is larger than 16 MiB";
            return nullptr;
        }
        m->bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    return m;
}

// ---- The cache of packs ------------------------------------------------------------------------

struct Cache {
    std::unordered_map<std::string, std::shared_ptr<Pack>> packs;
    std::list<std::string> order;  // most recently used first
} cache;

std::string problemText;

std::size_t packMemory(const Pack& p) {
    std::size_t m = p.memory;
    if (auto* mem = dynamic_cast<const MemorySource*>(p.source.get())) m += mem->bytes.size();
    return m;
}

void touch(const std::string& key) {
    auto it = std::find(cache.order.begin(), cache.order.end(), key);
    if (it != cache.order.end()) cache.order.erase(it);
    cache.order.push_front(key);
}

struct OpenEntry {
    int fd = -1;
    std::shared_ptr<Pack> pack;
    std::uint32_t item = 0;
    std::unique_ptr<Reader> reader;
    std::uint64_t decoded = 0;    // decoded bytes so far (the reader's position in the entry)
    std::uint64_t position = 0;   // where the next read starts
    std::uint64_t windowStart = 0;
    std::size_t windowLength = 0;
    bool failed = false;
    bool ended = false;
    std::uint8_t window[kWindowBytes];
};
std::vector<std::unique_ptr<OpenEntry>> entries;

std::size_t totalMemory() {
    std::size_t m = entries.size() * (kEntryCost + sizeof(OpenEntry));
    for (auto& [key, p] : cache.packs) m += packMemory(*p);
    return m;
}

// Drops the least recently used packs until `extra` more bytes fit the budget. Packs that open
// entries use stay alive through them.
void makeRoom(std::size_t extra) {
    while (!cache.order.empty() && totalMemory() + extra > kMemoryBudget) {
        std::string key = cache.order.back();
        cache.order.pop_back();
        cache.packs.erase(key);
    }
}

bool sameHostFile(const Pack& p, const struct stat& st) {
    return p.device == st.st_dev && p.inode == st.st_ino && p.size == st.st_size && p.mtimeSec == st.st_mtim.tv_sec &&
           p.mtimeNsec == st.st_mtim.tv_nsec;
}

// The pack whose archive file is path[0, ends[level]), read or taken from the cache.
std::shared_ptr<Pack> packAt(std::string_view path, const std::vector<std::uint32_t>& ends, std::size_t level,
                             std::uint16_t& code, bool peek = false) {
    code = kErrPathNotFound;
    if (level >= ends.size() || static_cast<int>(level) >= kNestingLimit) return nullptr;
    std::string key(path.substr(0, ends[level]));
    std::shared_ptr<Pack> parent;
    const PackedItem* item = nullptr;
    if (level > 0) {
        parent = packAt(path, ends, level - 1, code);
        if (!parent) return nullptr;
        std::string_view inner = path.substr(ends[level - 1] + 1, ends[level] - ends[level - 1] - 1);
        item = findItem(*parent, inner);
        if (item != nullptr && item->kind == 0) settleItems(*parent, {static_cast<std::uint32_t>(item - parent->items.data())});
        if (item == nullptr || item->kind != 2) {
            problemText = std::string(inner) + " is not a pack";
            return nullptr;
        }
    }
    struct stat st {};
    auto found = cache.packs.find(key);
    if (level == 0) {
        if (::stat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            problemText = key + ": " + std::strerror(errno ? errno : ENOENT);
            return nullptr;
        }
        if (found != cache.packs.end() && sameHostFile(*found->second, st)) {
            touch(key);
            return found->second;
        }
    } else if (found != cache.packs.end()) {
        auto cachedParent = found->second->parent.lock();
        if (cachedParent == parent && found->second->parentItem == static_cast<std::uint32_t>(item - parent->items.data())) {
            touch(key);
            return found->second;
        }
    }
    if (found != cache.packs.end()) {
        cache.packs.erase(found);
        cache.order.remove(key);
    }

    auto p = std::make_shared<Pack>();
    p->label = key;
    p->depth = static_cast<int>(level) + 1;
    if (level == 0) {
        auto host = std::make_shared<HostSource>();
        host->fd = ::open(key.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened {};
        if (host->fd < 0 || fstat(host->fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            code = host->fd < 0 && (errno == EACCES || errno == EPERM) ? kErrAccessDenied : kErrPathNotFound;
            problemText = key + " cannot be opened";
            return nullptr;
        }
        host->bytes = static_cast<std::uint64_t>(opened.st_size);
        p->device = opened.st_dev;
        p->inode = opened.st_ino;
        p->size = opened.st_size;
        p->mtimeSec = opened.st_mtim.tv_sec;
        p->mtimeNsec = opened.st_mtim.tv_nsec;
        p->source = host;
    } else {
        makeRoom(std::min<std::uint64_t>(item->size, kNestedLimit));
        std::string why;
        p->source = nestedSource(parent, *item, why);
        if (!p->source) {
            problemText = key + ": " + why;
            return nullptr;
        }
        p->parent = parent;
        p->parentItem = static_cast<std::uint32_t>(item - parent->items.data());
    }
    buildIndex(*p, peek && level + 1 == ends.size());
    cache.packs[key] = p;
    touch(key);
    makeRoom(0);
    code = 0;
    return p;
}

OpenEntry* entryOf(int fd) {
    if (fd < 0) return nullptr;
    for (auto& e : entries)
        if (e->fd == fd) return e.get();
    return nullptr;
}

// Decodes the next window of the entry; false at its end or on failure.
bool fillWindow(OpenEntry& e) {
    if (e.failed || e.ended) return false;
    std::int64_t n = e.reader->data(e.window, sizeof e.window);
    if (n < 0) {
        e.failed = true;
        return false;
    }
    e.windowStart = e.decoded;
    e.windowLength = static_cast<std::size_t>(n);
    e.decoded += static_cast<std::uint64_t>(n);
    if (n == 0) e.ended = true;
    return n > 0;
}

bool restart(OpenEntry& e) {
    std::string why;
    auto r = readerAt(*e.pack, e.pack->items[e.item], why);
    if (!r) return false;
    e.reader = std::move(r);
    e.decoded = 0;
    e.windowStart = 0;
    e.windowLength = 0;
    e.failed = false;
    e.ended = false;
    return true;
}

}  // namespace

Signature signatureAt(int directoryFd, const char* name) {
    int fd = ::openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Signature::None;
    std::uint8_t head[kSignatureBytes];
    ssize_t n;
    do n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? signatureOf(head, static_cast<std::size_t>(n)) : Signature::None;
}

namespace {

// The signature test of a host file (for the cached and the standalone paths alike).
bool hostFileIsPackImpl(const std::string& hostPath, bool stoppable) {
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t head[kSignatureBytes];
    ssize_t n;
    do n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    Signature s = n > 0 ? signatureOf(head, static_cast<std::size_t>(n)) : Signature::None;
    if (s != Signature::Maybe) {
        ::close(fd);
        return s == Signature::Archive;
    }
    struct stat st {};
    auto source = std::make_shared<HostSource>();
    source->fd = fd;
    source->bytes = fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return confirmedBy(source, stoppable);
}

}  // namespace

bool hostFileIsPack(const std::string& hostPath) { return hostFileIsPackImpl(hostPath, true); }

std::shared_ptr<const dosdir::Table> folder(std::string_view path, const std::vector<std::uint32_t>& ends,
                                            std::uint16_t& code, bool forListing) {
    auto p = packAt(path, ends, ends.size() - 1, code, forListing);
    if (!p) return nullptr;
    std::string_view inner = ends.back() < path.size() ? path.substr(ends.back() + 1) : std::string_view();
    auto f = p->folders.find(std::string(inner));
    if (f == p->folders.end()) {
        code = kErrPathNotFound;
        return nullptr;
    }
    code = 0;
    return tableOf(*p, f->second);
}

bool entryIsPack(std::string_view path, const std::vector<std::uint32_t>& ends, const dosdir::Table& t, const dosdir::Entry& e) {
    std::size_t i = t.indexOf(e);
    if (i >= t.tags.size() || t.tags[i] == dosdir::kNoTag) return false;
    if (t.packState[i] == 0) {
        std::uint16_t code = 0;
        auto p = packAt(path, ends, ends.size() - 1, code);
        if (!p || t.tags[i] >= p->items.size()) return false;
        if (p->items[t.tags[i]].kind == 0) settleItems(*p, {t.tags[i]});
        t.packState[i] = p->items[t.tags[i]].kind;
    }
    return t.packState[i] == 2;
}

void settleFolder(std::string_view path, const std::vector<std::uint32_t>& ends, const dosdir::Table& t) {
    std::vector<std::uint32_t> unknown;
    for (std::size_t i = 0; i < t.tags.size(); ++i)
        if (t.tags[i] != dosdir::kNoTag && t.packState[i] == 0) unknown.push_back(t.tags[i]);
    if (unknown.empty()) return;
    std::uint16_t code = 0;
    auto p = packAt(path, ends, ends.size() - 1, code);
    if (!p) return;
    settleItems(*p, unknown);
    for (std::size_t i = 0; i < t.tags.size(); ++i)
        if (t.tags[i] != dosdir::kNoTag && t.tags[i] < p->items.size()) t.packState[i] = p->items[t.tags[i]].kind;
}

int open(std::string_view path, const std::vector<std::uint32_t>& ends, std::uint16_t& code, std::uint64_t& size) {
    problemText.clear();
    auto p = packAt(path, ends, ends.size() - 1, code);
    if (!p) {
        if (code == 0) code = kErrPathNotFound;
        return -1;
    }
    std::string_view inner = ends.back() < path.size() ? path.substr(ends.back() + 1) : std::string_view();
    const PackedItem* item = findItem(*p, inner);
    if (item == nullptr) {
        code = kErrFileNotFound;
        return -1;
    }
    if (item->encrypted) {
        code = kErrAccessDenied;
        problemText = std::string(inner) + " in " + p->label + " is encrypted";
        return -1;
    }
    if (entries.size() >= kOpenEntryLimit) {
        code = 4;  // too many open files
        problemText = "too many entries of packs are open";
        return -1;
    }
    makeRoom(kEntryCost + sizeof(OpenEntry));
    auto e = std::make_unique<OpenEntry>();
    e->pack = p;
    e->item = static_cast<std::uint32_t>(item - p->items.data());
    std::string why;
    e->reader = readerAt(*p, *item, why);
    // The first window is decoded at once, so that an entry the library cannot decode fails here.
    if (!e->reader || (!fillWindow(*e) && e->failed)) {
        code = kErrDiskRead;
        const char* detail = e->reader ? archive_error_string(e->reader->a) : nullptr;
        problemText = std::string(inner) + " in " + p->label + " cannot be decoded: " +
                      (detail ? detail : why.empty() ? "damaged" : why);
        return -1;
    }
    // A file named as such may be a pack itself (its first bytes are at hand now): a folder, not
    // a file.
    PackedItem& opened = p->items[e->item];
    if (opened.kind == 0) opened.kind = kindOf(*p, e->window, e->windowLength);
    if (opened.kind == 2) {
        code = kErrAccessDenied;
        problemText = std::string(inner) + " in " + p->label + " is a pack";
        return -1;
    }
    e->fd = fcntl(p->source->descriptor(), F_DUPFD_CLOEXEC, 0);
    if (e->fd < 0) {
        code = 4;
        return -1;
    }
    size = item->size;
    entries.push_back(std::move(e));
    code = 0;
    return entries.back()->fd;
}

bool isEntry(int fd) { return !entries.empty() && entryOf(fd) != nullptr; }

std::int64_t read(int fd, void* buffer, std::uint32_t count) {
    OpenEntry* e = entryOf(fd);
    if (e == nullptr) return -1;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t got = 0;
    if (e->position < e->windowStart && !restart(*e)) return -1;
    while (got < count) {
        std::uint64_t end = e->windowStart + e->windowLength;
        if (e->position >= e->windowStart && e->position < end) {
            std::size_t from = static_cast<std::size_t>(e->position - e->windowStart);
            std::size_t n = std::min<std::size_t>(count - got, e->windowLength - from);
            std::memcpy(out + got, e->window + from, n);
            got += static_cast<std::uint32_t>(n);
            e->position += n;
            continue;
        }
        if (!fillWindow(*e)) break;
    }
    if (got == 0 && e->failed) return -1;
    return got;
}

bool seek(int fd, std::uint64_t position) {
    OpenEntry* e = entryOf(fd);
    if (e == nullptr) return false;
    if (position < e->windowStart && !restart(*e)) return false;
    // Decode up to the place, within the limit; a place past the end is allowed (reads give 0).
    std::uint64_t budget = kSeekDecodeLimit;
    while (position >= e->windowStart + e->windowLength && !e->ended && !e->failed) {
        std::uint64_t before = e->decoded;
        if (!fillWindow(*e)) break;
        std::uint64_t spent = e->decoded - before;
        if (spent >= budget) {
            e->failed = true;
            break;
        }
        budget -= spent;
    }
    e->position = position;
    return !e->failed;
}

std::int64_t readAt(int fd, std::uint64_t at, void* buffer, std::uint32_t count) {
    OpenEntry* e = entryOf(fd);
    if (e == nullptr) return -1;
    const std::uint64_t saved = e->position;
    std::int64_t n = seek(fd, at) ? read(fd, buffer, count) : -1;
    seek(fd, saved);
    return n;
}

std::int64_t preadAny(int fd, std::uint64_t at, void* buffer, std::uint32_t count) {
    if (isEntry(fd)) return readAt(fd, at, buffer, count);
    for (;;) {
        ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::uint64_t position(int fd) {
    OpenEntry* e = entryOf(fd);
    return e ? e->position : 0;
}

std::uint64_t size(int fd) {
    OpenEntry* e = entryOf(fd);
    return e ? e->pack->items[e->item].size : 0;
}

void close(int fd) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i]->fd == fd) {
            ::close(fd);
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void closeEntries() {
    for (auto& e : entries) ::close(e->fd);
    entries.clear();
}

void reset() {
    closeEntries();
    cache.packs.clear();
    cache.order.clear();
    problemText.clear();
}

const std::string& lastProblem() { return problemText; }

std::size_t memoryInUse() { return totalMemory(); }

// ---- Standalone: for host tools, on any thread -------------------------------------------------

namespace {

std::string absoluteHost(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buffer[PATH_MAX];
    std::string full = getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
    return full + "/" + path;
}

std::shared_ptr<Pack> standaloneHostPack(const std::string& path, std::string& error) {
    auto p = std::make_shared<Pack>();
    p->stoppable = false;
    p->label = path;
    auto host = std::make_shared<HostSource>();
    host->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (host->fd < 0 || fstat(host->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": " + (host->fd < 0 ? std::strerror(errno) : "not a regular file");
        return nullptr;
    }
    host->bytes = static_cast<std::uint64_t>(st.st_size);
    p->source = host;
    buildIndex(*p);
    return p;
}

std::shared_ptr<Pack> standaloneNested(const std::shared_ptr<Pack>& outer, const PackedItem& item, const std::string& label,
                                       std::string& error) {
    if (outer->depth >= kNestingLimit) {
        error = label + ": packs nest deeper than " + std::to_string(kNestingLimit);
        return nullptr;
    }
    auto p = std::make_shared<Pack>();
    p->stoppable = false;
    p->label = label;
    p->depth = outer->depth + 1;
    std::string why;
    p->source = nestedSource(outer, item, why);
    if (!p->source) {
        error = label + ": " + why;
        return nullptr;
    }
    buildIndex(*p);
    return p;
}

const PackedItem* itemByPath(const Pack& p, std::string_view path) {
    for (const PackedItem& item : p.items)
        if (item.path == path) return &item;
    return nullptr;
}

// Follows a host path into packs: the innermost pack and the path left inside it (empty when
// the path names that pack itself). Null with a reason when it leads nowhere.
std::shared_ptr<Pack> followPath(const std::string& hostPath, std::string& inner, std::string& error) {
    std::string path = absoluteHost(hostPath);
    std::string onDisk = path;
    inner.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        bool found = false;
        for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
            std::string prefix = path.substr(0, at);
            if (::stat(prefix.c_str(), &st) != 0) break;
            if (S_ISREG(st.st_mode)) {
                onDisk = prefix;
                inner = path.substr(at + 1);
                found = true;
                break;
            }
        }
        if (!found) {
            error = hostPath + ": " + std::strerror(ENOENT);
            return nullptr;
        }
    }
    if (!hostFileIsPackImpl(onDisk, false)) {
        error = onDisk + ": not a pack";
        return nullptr;
    }
    auto pack = standaloneHostPack(onDisk, error);
    std::string label = onDisk;
    while (pack && !inner.empty()) {
        std::string clean;
        if (!cleanPath(inner.c_str(), clean)) {
            error = hostPath + ": no such entry";
            return nullptr;
        }
        inner = clean;
        if (itemByPath(*pack, inner) != nullptr) return pack;
        // The longest leading part that is a pack inside this one.
        const PackedItem* nested = nullptr;
        for (std::size_t at = inner.rfind('/'); at != std::string::npos && at > 0; at = inner.rfind('/', at - 1)) {
            const PackedItem* item = itemByPath(*pack, std::string_view(inner).substr(0, at));
            if (item != nullptr && item->kind == 0) settleItems(*pack, {static_cast<std::uint32_t>(item - pack->items.data())});
            if (item != nullptr && item->kind == 2) {
                nested = item;
                break;
            }
        }
        if (nested == nullptr) {
            error = hostPath + ": no such entry in " + label;
            return nullptr;
        }
        label += "/" + nested->path;
        std::string rest = inner.substr(nested->path.size() + 1);
        pack = standaloneNested(pack, *nested, label, error);
        inner = rest;
    }
    return pack;
}

void listInto(const std::shared_ptr<Pack>& pack, const std::string& prefix, std::vector<PackedFile>& files) {
    std::vector<std::uint32_t> all(pack->items.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    settleItems(*pack, all);
    for (const PackedItem& item : pack->items) {
        PackedFile f;
        f.path = prefix + "/" + item.path;
        f.size = item.size;
        f.isPack = item.kind == 2;
        f.encrypted = item.encrypted;
        files.push_back(f);
        if (f.isPack) {
            std::string ignored;
            if (auto inner = standaloneNested(pack, item, f.path, ignored)) listInto(inner, f.path, files);
            else files.back().isPack = false;  // not readable as a pack after all: a plain file
        }
    }
}

// One pass over the archive in `source`, recursing into the packs inside; false once visit says
// stop.
bool visitLevel(const std::shared_ptr<const Source>& source, int depth, const std::string& prefix, std::uint64_t limit,
                bool (*visit)(void*, const PackedData&), void* context, std::string& error) {
    auto r = std::make_unique<Reader>();
    r->source = source;
    r->stoppable = false;
    if (!r->open()) {
        const char* why = archive_error_string(r->a);
        error = prefix + ": " + (why ? why : "not an archive the library reads");
        return true;
    }
    Pack limits;  // for kindOf: the depth and the standalone flag
    limits.depth = depth;
    limits.stoppable = false;
    std::string path;
    archive_entry* e = nullptr;
    std::vector<std::uint8_t> buffer(65536);
    while (r->next(e)) {
        if (!cleanPath(archive_entry_pathname(e), path)) continue;
        if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr) continue;
        PackedData d;
        d.file.path = prefix + "/" + path;
        d.file.size = archive_entry_size_is_set(e) && archive_entry_size(e) > 0 ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
        d.file.encrypted = archive_entry_is_encrypted(e) != 0;
        if (d.file.encrypted) {
            d.problem = "encrypted";
            if (!visit(context, d)) return false;
            continue;
        }
        // A pack inside may be read whole up to kNestedLimit; any other file up to `limit`.
        const std::uint64_t keep = std::max<std::uint64_t>(limit, depth < kNestingLimit ? kNestedLimit : 0);
        bool failed = false, cut = false;
        for (;;) {
            std::int64_t n = r->data(buffer.data(), buffer.size());
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0) break;
            if (d.bytes.size() + static_cast<std::size_t>(n) > keep) {
                cut = true;
                break;  // the rest is skipped by the next header
            }
            d.bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        }
        if (failed) {
            const char* why = archive_error_string(r->a);
            d.problem = std::string("cannot be decoded: ") + (why ? why : "damaged");
            d.bytes.clear();
        } else if (!cut && depth < kNestingLimit && !d.bytes.empty() &&
                   kindOf(limits, reinterpret_cast<const std::uint8_t*>(d.bytes.data()), std::min<std::size_t>(d.bytes.size(), kPeekBytes)) == 2) {
            d.file.isPack = true;
            auto inner = std::make_shared<MemorySource>();
            inner->bytes = std::move(d.bytes);
            d.bytes.clear();
            if (!visit(context, d)) return false;
            std::string ignored;
            if (!visitLevel(inner, depth + 1, d.file.path, limit, visit, context, ignored)) return false;
            continue;
        }
        if (cut || d.bytes.size() > limit) {
            d.problem = "larger than the limit";
            d.bytes.clear();
        }
        if (!visit(context, d)) return false;
    }
    if (archive_errno(r->a) != 0 && archive_error_string(r->a) != nullptr) error = prefix + ": " + archive_error_string(r->a);
    return true;
}

}  // namespace

}  // namespace ansilink::packs

namespace ansilink {

bool visitPackedFiles(const std::string& hostPath, std::uint64_t limit, bool (*visit)(void*, const PackedData&), void* context,
                      std::string& error) {
    error.clear();
    if (!packs::hostFileIsPackImpl(hostPath, false)) {
        error = hostPath + ": not a pack";
        return false;
    }
    auto host = std::make_shared<packs::HostSource>();
    host->fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (host->fd < 0 || fstat(host->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = hostPath + ": cannot be opened";
        return false;
    }
    host->bytes = static_cast<std::uint64_t>(st.st_size);
    std::string prefix = hostPath;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    packs::visitLevel(host, 1, prefix, limit, visit, context, error);
    return true;
}

bool isPackFile(const std::string& hostPath) { return packs::hostFileIsPackImpl(hostPath, false); }

bool listPackedFiles(const std::string& hostPath, std::vector<PackedFile>& files, std::string& error) {
    files.clear();
    error.clear();
    std::string inner;
    auto pack = packs::followPath(hostPath, inner, error);
    if (!pack) return false;
    if (!inner.empty()) {
        packs::PackedItem* item = const_cast<packs::PackedItem*>(packs::itemByPath(*pack, inner));
        if (item != nullptr && item->kind == 0) packs::settleItems(*pack, {static_cast<std::uint32_t>(item - pack->items.data())});
        if (item == nullptr || item->kind != 2) {
            error = hostPath + ": not a pack";
            return false;
        }
        pack = packs::standaloneNested(pack, *item, hostPath, error);
        if (!pack) return false;
    }
    std::string prefix = hostPath;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    packs::listInto(pack, prefix, files);
    if (!pack->problem.empty()) error = pack->problem;
    return true;
}

bool readPackedFile(const std::string& hostPath, std::string& data, std::uint64_t limit, std::string& error) {
    data.clear();
    error.clear();
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::strerror(errno);
                ::close(fd);
                return false;
            }
            if (n == 0) break;
            if (data.size() + static_cast<std::size_t>(n) > limit) {
                ::close(fd);
                error = "larger than the limit";
                return false;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return true;
    }
    std::string inner;
    auto pack = packs::followPath(hostPath, inner, error);
    if (!pack) return false;
    const packs::PackedItem* item = inner.empty() ? nullptr : packs::itemByPath(*pack, inner);
    if (item == nullptr) {
        error = inner.empty() ? "is a pack" : "no such entry";
        return false;
    }
    if (item->encrypted) {
        error = "the entry is encrypted";
        return false;
    }
    std::string why;
    auto reader = packs::readerAt(*pack, *item, why);
    if (!reader) {
        error = why;
        return false;
    }
    char buffer[65536];
    for (;;) {
        std::int64_t n = reader->data(buffer, sizeof buffer);
        if (n < 0) {
            const char* detail = archive_error_string(reader->a);
            error = std::string("the entry cannot be decoded: ") + (detail ? detail : "damaged");
            return false;
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::uint64_t>(n) > limit) {
            error = "larger than the limit";
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace ansilink
