// What the rooms of the packs share among themselves (platform-private; the interface is
// dos_packs.h). Each room is one file:
//   dos_packs_reader.cpp   where archive bytes come from, the libarchive reader over them (its
//                          callbacks and the bounds of each read), and the signatures
//   dos_packs_index.cpp    an archive's directory read into an index of folders and items, the
//                          ZIP central directory, which items are packs themselves
//   dos_packs_cache.cpp    the cache of indexes within the memory budget, and the folders the
//                          file services list
//   dos_packs_entries.cpp  open entries and their decoded windows: open, read, seek, close
//   dos_packs_host.cpp     the standalone listing and reading for host tools, on any thread
//   dos_packs_7z.cpp       what decoding a 7z would hold in memory, from its header
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_directory.h"
#include "platform/dos_packs.h"

struct archive;
struct archive_entry;

namespace ansilink::packs::detail {

inline constexpr std::size_t kInputBlock = 16384;  // bytes handed to libarchive per read callback, at most
inline constexpr std::size_t kFirstBlock = 1024;   // and after a seek
inline constexpr std::size_t kWindowBytes = 32768; // decoded bytes an open entry keeps
inline constexpr std::size_t kEntryCost = 512u << 10;  // what an open entry is counted for (decoder state)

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
// ---- A libarchive reader over a source (dos_packs_reader.cpp) ----------------------------------

struct Reader {
    std::shared_ptr<const Source> source;
    std::uint64_t position = 0;
    bool stopped = false;
    bool seekable = true;
    bool stoppable = true;  // a stop of the machine ends the work with StopRun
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

    ~Reader();
    // Opens libarchive on the source with the formats and filters packs may be in.
    bool open();
    void throwIfStopped() const;
    // The next header; false at the end or at damage that ends the listing.
    bool next(archive_entry*& entry);
    // Decoded bytes of the current entry; 0 at its end, -1 on failure. Bytes decoded before a
    // failure are handed out first (archive_read_data would drop them).
    std::int64_t data(void* buffer, std::size_t count);
};

// Whether libarchive reads a first header from the source (for a Maybe signature).
bool confirmedBy(std::shared_ptr<const Source> source, bool stoppable = true);
// The signature test of a host file (for the cached and the standalone paths alike).
bool hostFileIsPackImpl(const std::string& hostPath, bool stoppable);

// ---- Indexes (dos_packs_index.cpp) -----------------------------------------------------------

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
    std::string problem;  // why the listing ended early or is not to be trusted (damage), if so
    // Entries whose names lead outside the pack ("../x", "a/../../b"): never listed or read, but
    // named (the first kRefusedNamesKept, control bytes escaped) and counted.
    std::vector<std::string> refusedNames;
    std::size_t refusedCount = 0;
    // The reader of the entry closed last, when it walked the archive from its start (any pack
    // but a ZIP read member by member): an open of a later entry goes on from it instead of
    // decoding everything before that entry again, so entries opened in archive order cost one
    // pass over a solid pack (tar.gz, 7z). Counted in `memory` while it is kept.
    std::unique_ptr<Reader> parked;
    // The decoded bytes of small files of a solid pack (one whose entries cannot be reached
    // without decoding those before them: a compressed stream, a 7z), kept by header
    // number while the listing pass decodes them anyway or on its way past them, so that an open
    // of one of them decodes nothing. Files of at most kDecodedFileLimit bytes, in archive order,
    // while the whole stays within kDecodedLimit and leaves room in the memory budget.
    std::unordered_map<std::uint32_t, std::string> decoded;
    std::size_t decodedMemory = 0;
    // Why nothing of it is decoded (a 7z whose dictionary would hold more than the memory bound),
    // or empty. Its names are still listed.
    std::string refusal;
    std::string label;    // its path, for messages
};

// For a 7z: why decoding it would hold more than kMemoryBudget (its dictionary against the size
// its folder unpacks to), from its header alone; empty for anything else (dos_packs_7z.cpp).
std::string sevenZipMemoryProblem(const Source& source);

inline constexpr std::size_t kRefusedNamesKept = 16;
// Notes an entry whose name cleanPath refused.
void noteRefused(Pack& p, const char* raw);
// A name as it may be shown in a message: control bytes as \xNN.
std::string escapedName(std::string_view raw);
// For a ZIP: what is wrong with its end, given the headers the reader found and the files it
// listed ("damaged: ..."), or empty when its end record is there and names as many entries.
std::string zipEndProblem(const Source& source, std::uint32_t headersRead, std::size_t filesRead);

// The path as the pack gives it, made safe: "\\" is a separator too, empty, "." and ".."
// components go (a ".." drops the entry: it would name something outside the pack).
bool cleanPath(const char* raw, std::string& out);
// Reads the archive's directory into `p`. With `peek`, each file's first bytes are read on the way
// to settle whether it is a pack itself; without, that is settled when the file is first listed
// or named (settleItems).
void buildIndex(Pack& p, bool peek = false);
// The 8.3 table of a folder of the pack, made on first use.
std::shared_ptr<dosdir::Table> tableOf(Pack& p, FolderNode& node);
// The item at a path inside the pack, through the folders' tables; null when there is none.
const PackedItem* findItem(Pack& p, std::string_view inner);
// The item's bytes when the listing kept them decoded, or null.
const std::string* decodedBytes(const Pack& p, const PackedItem& item);
// Opens a reader positioned at the item's data; null on failure (problem set).
std::unique_ptr<Reader> readerAt(const Pack& p, const PackedItem& item, std::string& problem);

// Whether an item whose data begins with `head` is a pack itself (1 no, 2 yes). For a Maybe
// signature libarchive reads its first header: from `more`, the reader standing just past those
// bytes, as far as it needs; without one, from the bytes given alone (the whole file).
std::uint8_t kindOf(const Pack& p, const std::uint8_t* head, std::size_t n, Reader* more = nullptr);
// The same for an item of the pack, read through a reader of its own.
std::uint8_t kindOfItem(const Pack& p, const PackedItem& item);
// Settles which of the items (indices into p.items) are packs, reading the first bytes of each
// in one pass over the archive.
void settleItems(Pack& p, std::vector<std::uint32_t> indices);
// A pack inside a pack, read whole into memory (at most kNestedLimit bytes).
std::shared_ptr<const Source> nestedSource(const std::shared_ptr<Pack>& outer, const PackedItem& item, std::string& problem);

// ---- The cache (dos_packs_cache.cpp) ---------------------------------------------------------

// Why the last open through a pack failed, in words.
extern std::string problemText;
// The pack whose archive file is path[0, ends[level]), read or taken from the cache.
std::shared_ptr<Pack> packAt(std::string_view path, const std::vector<std::uint32_t>& ends, std::size_t level,
                             std::uint16_t& code, bool peek = false);
// Drops the least recently used packs until `extra` more bytes fit the budget. Packs that open
// entries use stay alive through them.
void makeRoom(std::size_t extra);
std::size_t totalMemory();

// ---- Open entries (dos_packs_entries.cpp) ----------------------------------------------------

struct OpenEntry {
    int fd = -1;
    std::shared_ptr<Pack> pack;
    std::uint32_t item = 0;
    std::unique_ptr<Reader> reader;
    const std::string* kept = nullptr;  // the item's bytes kept by the pack (no reader then)
    std::uint64_t decoded = 0;    // decoded bytes so far (the reader's position in the entry)
    std::uint64_t position = 0;   // where the next read starts
    std::uint64_t windowStart = 0;
    std::size_t windowLength = 0;
    bool failed = false;
    bool ended = false;
    std::uint8_t window[kWindowBytes];
};
extern std::vector<std::unique_ptr<OpenEntry>> entries;

}  // namespace ansilink::packs::detail
