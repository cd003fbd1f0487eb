// An archive's directory read into an index: its folders and items (paths made safe, folders
// made for every parent), the 8.3 table of each folder, a plain ZIP's central directory (so that
// a member is reached without walking the headers before it), and which items are packs
// themselves, from their first bytes.
#include "platform/dos_packs_library.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/dos_packs_internal.h"

namespace ansilink::packs::detail {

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


// The kind of the entry the reader has just reached (see below).
std::uint8_t peekKind(Reader& r, const Pack& p);

std::uint16_t le16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::uint32_t le32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) | (static_cast<std::uint32_t>(b[2]) << 16) |
           (static_cast<std::uint32_t>(b[3]) << 24);
}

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
    if ((m.flags & 1) || (m.method != 0 && m.method != 8) || archiveCalls() == nullptr) return false;
    std::uint64_t data = zipDataOffset(p, m);
    if (data == 0) return false;
    if (m.method == 0) {
        std::int64_t n = p.source->readAt(data, out, std::min<std::size_t>(want, m.packedSize));
        if (n < 0) return false;
        got = static_cast<std::size_t>(n);
        return true;
    }
    z_stream z {};
    if (arc().inflateInit2_(&z, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof z)) != Z_OK) return false;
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
        while (z.avail_out > 0 && z.avail_in > 0 && r == Z_OK) r = arc().inflate(&z, Z_NO_FLUSH);
    }
    got = want - z.avail_out;
    arc().inflateEnd(&z);
    return r == Z_OK || r == Z_STREAM_END;
}

std::string escapedName(std::string_view raw) {
    std::string out;
    for (unsigned char c : raw) {
        if (c < 0x20 || c == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void noteRefused(Pack& p, const char* raw) {
    ++p.refusedCount;
    if (raw != nullptr && p.refusedNames.size() < kRefusedNamesKept) {
        p.refusedNames.push_back(escapedName(std::string_view(raw).substr(0, 255)));
        p.memory += p.refusedNames.back().size() + 32;
    }
}

std::string zipEndProblem(const Source& source, std::uint32_t headersRead, std::size_t filesRead) {
    std::uint64_t count = 0, cdSize = 0, cdOffset = 0;
    const std::string files = std::to_string(filesRead) + (filesRead == 1 ? " file" : " files");
    if (!zipDirectoryAt(source, count, cdSize, cdOffset))
        return "damaged: it breaks off before its directory, where a ZIP ends; the " + files +
               " before the break were read, any after it are lost";
    if (count != headersRead)
        return "damaged: its directory names " + std::to_string(count) + " entries, but " + std::to_string(headersRead) +
               " were found (" + files + " read)";
    return {};
}

namespace {

// Whether the archive the reader has begun is solid: its entries are reached only by decoding
// those before them (a compressed stream around the archive, a 7z, which is one solid folder as
// 7-Zip writes it). A RAR is left out: most are not solid, and their listing skips the data.
bool solidArchive(archive* a) {
    return arc().archive_filter_code(a, 0) != ARCHIVE_FILTER_NONE ||
           (arc().archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP;
}

// Keeps the decoded bytes of the file the reader has just reached when it is small and they fit
// the pack's share of the memory budget (room is left for the open entries and a parked reader).
// False, with nothing kept, when it is not kept or does not decode whole to its stated size.
bool keepDecoded(Pack& p, Reader& r, const PackedItem& item) {
    constexpr std::size_t kOverhead = sizeof(std::string) + 48;  // the map's node
    constexpr std::size_t kReserve = kOpenEntryLimit * (kEntryCost + sizeof(OpenEntry)) + kEntryCost;
    if (!item.sizeKnown || item.size > kDecodedFileLimit) return false;
    const std::size_t cost = static_cast<std::size_t>(item.size) + kOverhead;
    if (p.decodedMemory + cost > kDecodedLimit || p.memory + p.decodedMemory + cost + kReserve > kMemoryBudget) return false;
    std::string bytes(static_cast<std::size_t>(item.size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        std::int64_t n = r.data(bytes.data() + got, bytes.size() - got);
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == bytes.size()) return false;  // longer than its header says
    }
    if (got != item.size) return false;
    bytes.resize(got);
    p.decoded.emplace(item.ordinal, std::move(bytes));
    p.decodedMemory += cost;
    return true;
}

}  // namespace

const std::string* decodedBytes(const Pack& p, const PackedItem& item) {
    auto found = p.decoded.find(item.ordinal);
    return found == p.decoded.end() ? nullptr : &found->second;
}

// Reads the archive's directory into `p`. With `peek`, each file's first bytes are read on the way
// (they are at hand: the reader has just reached them) to settle whether it is a pack itself;
// without, that is settled when the file is first listed or named (settleItems).
void buildIndex(Pack& p, bool peek) {
    p.refusal = sevenZipMemoryProblem(*p.source);
    if (!p.refusal.empty()) peek = false;  // looking at a file's first bytes decodes it
    auto r = std::make_unique<Reader>();
    r->source = p.source;
    r->stoppable = p.stoppable;
    std::uint64_t members = 0, cdSize = 0, cdOffset = 0;
    if (zipDirectoryAt(*p.source, members, cdSize, cdOffset) && (members > kSeekableZipMembers || cdSize > (16u << 20)))
        p.streamOnly = true;
    r->seekable = !p.streamOnly;
    if (!r->open()) {
        p.problem = arc().archive_error_string(r->a) ? arc().archive_error_string(r->a) : "not an archive the library reads";
        r->throwIfStopped();
        return;
    }
    folderOf(p, "");
    // A ZIP's files are looked at after the listing, straight from the archive (settleItems).
    std::uint8_t sig[4];
    const bool zip = p.source->readAt(0, sig, 4) == 4 && std::memcmp(sig, "PK\x03\x04", 4) == 0;
    const bool peekNow = peek && !zip;
    std::unordered_map<std::string, std::uint32_t> seen;  // path -> index in p.items
    std::string path, target;
    archive_entry* e = nullptr;
    bool keep = false;  // a solid pack's small files are kept decoded as the listing passes them
    while (r->next(e)) {
        if (r->nextOrdinal == 1) keep = !zip && p.refusal.empty() && solidArchive(r->a);
        if (p.memory > kIndexLimit) {
            p.truncated = true;
            p.problem = "too many entries: the listing stops here";
            break;
        }
        const std::uint32_t thisOrdinal = r->nextOrdinal - 1;
        if (!cleanPath(arc().archive_entry_pathname(e), path)) {
            noteRefused(p, arc().archive_entry_pathname(e));
            continue;
        }
        mode_t type = arc().archive_entry_filetype(e);
        if (type == AE_IFDIR) {
            folderOf(p, path);
            continue;
        }
        // A hard link without data of its own (tar) reads the data of the file it links to,
        // which comes before it in the archive.
        const char* link = arc().archive_entry_hardlink(e);
        const bool ownData = arc().archive_entry_size_is_set(e) != 0 && arc().archive_entry_size(e) > 0;
        const PackedItem* linked = nullptr;
        if (link != nullptr && !ownData) {
            auto t = cleanPath(link, target) ? seen.find(target) : seen.end();
            if (t == seen.end()) continue;  // to nothing listed: nothing to read
            linked = &p.items[t->second];
        } else if (type != AE_IFREG) {
            continue;
        }
        if (seen.count(path) != 0 || p.folders.count(path) != 0) continue;
        p.memory += approxNodeCost(path.size()) + sizeof(PackedItem);
        PackedItem item;
        if (linked != nullptr) {
            item = *linked;
        } else {
            item.sizeKnown = arc().archive_entry_size_is_set(e) != 0;
            item.size = item.sizeKnown && arc().archive_entry_size(e) > 0 ? static_cast<std::uint64_t>(arc().archive_entry_size(e)) : 0;
            item.encrypted = arc().archive_entry_is_encrypted(e) != 0;
            item.ordinal = thisOrdinal;
            const bool kept = keep && !item.encrypted && keepDecoded(p, *r, item);
            if (item.encrypted || p.depth >= kNestingLimit || (item.sizeKnown && item.size > kNestedLimit)) item.kind = 1;
            else if (kept && peekNow) item.kind = kindOf(p, reinterpret_cast<const std::uint8_t*>(decodedBytes(p, item)->data()), item.size);
            else if (peekNow) item.kind = peekKind(*r, p);
        }
        item.path = path;
        seen.emplace(path, static_cast<std::uint32_t>(p.items.size()));
        p.items.push_back(std::move(item));
    }
    if (!p.truncated && arc().archive_errno(r->a) != 0 && arc().archive_error_string(r->a) != nullptr)
        p.problem = arc().archive_error_string(r->a);
    r->throwIfStopped();
    if (zip && !p.truncated) {
        std::string damage = zipEndProblem(*p.source, r->nextOrdinal, p.items.size());
        if (!damage.empty()) p.problem = p.problem.empty() ? damage : damage + " (" + p.problem + ")";
    }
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
    if (!p.refusal.empty()) {
        problem = p.refusal;
        return nullptr;
    }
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
            if (r->open() && r->next(e) && cleanPath(arc().archive_entry_pathname(e), clean) && clean == item.path) {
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

namespace {

// The decoded bytes of the entry a reader stands at, from the bytes already taken from it on,
// pulled from it only as far as libarchive asks for them (at most kPullLimit). A compressed
// stream (gzip, bzip2, xz) cut short is an error to libarchive until it has decoded a whole block
// of output, so a few KiB of a large tar.gz settle nothing: its first header needs what comes
// after them.
struct PullSource final : Source {
    static constexpr std::size_t kPullLimit = 4u << 20;
    Reader* from = nullptr;
    mutable std::string bytes;
    mutable bool ended = false;
    std::uint64_t size() const override { return ended ? bytes.size() : kPullLimit; }
    std::int64_t readAt(std::uint64_t position, void* buffer, std::size_t count) const override {
        while (!ended && bytes.size() < position + count && bytes.size() < kPullLimit) {
            char chunk[16384];
            std::int64_t n = from->data(chunk, sizeof chunk);
            if (n <= 0) ended = true;
            else bytes.append(chunk, static_cast<std::size_t>(n));
        }
        if (position >= bytes.size()) return 0;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() - position));
        std::memcpy(buffer, bytes.data() + position, n);
        return static_cast<std::int64_t>(n);
    }
    int descriptor() const override { return -1; }
};

}  // namespace

// Whether an item whose data begins with `head` is a pack itself. For a signature that only
// libarchive can settle, `more` (when given) is the reader standing just past those bytes, from
// which libarchive takes what else it needs; without it the bytes given are all there is.
std::uint8_t kindOf(const Pack& p, const std::uint8_t* head, std::size_t n, Reader* more) {
    Signature s = signatureOf(head, n);
    if (s == Signature::None) return 1;
    if (s == Signature::Archive) return 2;
    if (more != nullptr) {
        auto pulled = std::make_shared<PullSource>();
        pulled->from = more;
        pulled->bytes.assign(reinterpret_cast<const char*>(head), n);
        return confirmedBy(pulled, p.stoppable) ? 2 : 1;
    }
    auto m = std::make_shared<MemorySource>();
    m->bytes.assign(reinterpret_cast<const char*>(head), n);
    return confirmedBy(m, p.stoppable) ? 2 : 1;
}

// The kind of the entry the reader has just reached, from its first bytes: the signature first,
// more of the file only when libarchive must settle it.
std::uint8_t peekKind(Reader& r, const Pack& p) {
    std::uint8_t head[kSignatureBytes];
    std::int64_t got = r.data(head, kSignatureBytes);
    if (got <= 0) return 1;
    return kindOf(p, head, static_cast<std::size_t>(got), &r);
}

std::uint8_t kindOfItem(const Pack& p, const PackedItem& item) {
    std::string why;
    auto r = readerAt(p, item, why);
    return r ? peekKind(*r, p) : 1;
}

// Settles which of the items (indices into p.items) are packs, reading the first bytes of each
// in one pass over the archive.
void settleItems(Pack& p, std::vector<std::uint32_t> indices) {
    if (!p.refusal.empty()) {
        for (std::uint32_t index : indices)
            if (p.items[index].kind == 0) p.items[index].kind = 1;
        return;
    }
    std::sort(indices.begin(), indices.end(), [&p](std::uint32_t a, std::uint32_t b) { return p.items[a].ordinal < p.items[b].ordinal; });
    auto r = std::make_unique<Reader>();
    r->source = p.source;
    r->stoppable = p.stoppable;
    r->seekable = !p.streamOnly;
    bool ok = true, opened = false;
    archive_entry* e = nullptr;
    std::uint8_t head[kSignatureBytes];
    for (std::uint32_t index : indices) {
        PackedItem& item = p.items[index];
        if (item.kind != 0) continue;
        std::size_t got = 0;
        if (item.ordinal < p.zipMembers.size() && zipPeek(p, p.zipMembers[item.ordinal], head, kSignatureBytes, got)) {
            // The member itself, read through libarchive from its header, only when libarchive
            // must settle a Maybe signature.
            if (got == kSignatureBytes && signatureOf(head, got) == Signature::Maybe) item.kind = kindOfItem(p, item);
            else item.kind = got > 0 ? kindOf(p, head, got) : 1;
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
    if (const std::string* kept = decodedBytes(*outer, item)) {
        auto m = std::make_shared<MemorySource>();
        m->outer = outer->source;
        m->bytes = *kept;
        return m;
    }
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

}  // namespace ansilink::packs::detail
