// Packs: archive files (ZIP, LHA/LZH, RAR, 7z, tar with gzip/bzip2/xz) that the file services
// show as directories, read through libarchive without writing anything anywhere.
//
// A place inside a pack is written as a path that continues past the archive file: the host
// path of the archive, then the names inside it ("/art/pack.zip/sub/pic.ans"). The services pass
// that path together with the end offset of each component that is a pack (more than one for a
// pack inside a pack). The archive's directory is read once into an index and cached until the
// archive file changes; a file inside is decoded only when it is opened, as far as it is read.
//
// Bounds: the indexes, the packs held in memory and the open entries together stay within
// kMemoryBudget; a pack lists at most kIndexLimit bytes of names and entries; packs nest at most
// kNestingLimit deep; a pack inside a pack is read into memory only up to kNestedLimit (a larger
// one is a plain file); a seek decodes at most kSeekDecodeLimit bytes to reach its place. A solid
// pack (tar.gz, 7z, ...) keeps the decoded bytes of its files of at most kDecodedFileLimit bytes
// as its listing passes them, up to kDecodedLimit, so that opening one decodes nothing.
// A damaged archive lists the entries read before the damage. A stop requested of the machine
// (machine::requestStop) ends any decoding at its next block of at most 16 KiB of input with
// StopRun.
//
// Called from the program's thread only, except the "standalone" functions at the end, which
// touch no shared state and may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_directory.h"

namespace ansilink::packs {

inline constexpr std::size_t kMemoryBudget = 64u << 20;
inline constexpr std::size_t kIndexLimit = 40u << 20;
inline constexpr std::size_t kNestedLimit = 16u << 20;
inline constexpr std::uint64_t kSeekDecodeLimit = 64u << 20;
inline constexpr int kNestingLimit = 4;  // packs in a chain, counting the outermost
inline constexpr std::size_t kOpenEntryLimit = 8;
inline constexpr std::size_t kDecodedFileLimit = 64u << 10;
inline constexpr std::size_t kDecodedLimit = 32u << 20;
// A ZIP that names more members than this in its central directory is read front to back (see
// dos_packs_index.cpp): libarchive's seeking reader would hold the whole directory.
inline constexpr std::uint64_t kSeekableZipMembers = 100000;

// Whether the first bytes of a file (up to 512) look like an archive: None, a signature that
// settles it (ZIP, 7z, RAR, LHA), or one that only libarchive can settle by reading a header
// (tar, and the compressed forms gzip, bzip2, xz and zstd, which may hold anything).
enum class Signature { None, Archive, Maybe };
Signature signatureOf(const std::uint8_t* head, std::size_t length);
inline constexpr std::size_t kSignatureBytes = 512;
// Whether a file is an archive of any kind, pack or not (archive_signatures.cpp, with
// signatureOf): by its first bytes (signatureOf's, and ARJ, which no pack reader reads) or by its
// name's extension (.zip .rar .7z .arj .lha .lzh .gz .tgz .bz2 .xz .zst .tar .cab .arc .zoo, any
// case). The batch never takes one for a picture.
bool isArchive(const std::uint8_t* head, std::size_t length, std::string_view name);

// The signature of the file `name` in the directory open on `directoryFd` (its first bytes, one
// open and one read). Touches no shared state: safe on any thread.
Signature signatureAt(int directoryFd, const char* name);

// Whether the regular host file is a pack: its first bytes are read, and for a Maybe signature
// libarchive reads its first header.
bool hostFileIsPack(const std::string& hostPath);

// The table of a folder inside a pack: `path` is a place inside a pack as above and `ends` the
// end offsets of its pack components. Null with code 3 when the pack cannot be read or holds no
// such folder. forListing: the folder is about to be listed, so an index read now also settles
// which files are packs (one pass over the archive instead of two).
std::shared_ptr<const dosdir::Table> folder(std::string_view path, const std::vector<std::uint32_t>& ends,
                                            std::uint16_t& code, bool forListing = false);

// Whether the file `e` of the folder table `t` (the folder at `path`, `ends` as above) is itself
// a pack: its first bytes are read the first time it is asked. settleFolder asks it of every file
// of the folder in one pass over the archive, before a listing.
bool entryIsPack(std::string_view path, const std::vector<std::uint32_t>& ends, const dosdir::Table& t,
                 const dosdir::Entry& e);
void settleFolder(std::string_view path, const std::vector<std::uint32_t>& ends, const dosdir::Table& t);

// Opens the file at `path` (ends as above; the last component is the file, inside the last
// pack). Returns a descriptor that identifies the open entry (a duplicate of the outermost
// archive's descriptor) or -1 with a DOS code: 2 not found, 4 too many open entries, 5 encrypted
// or itself a pack, 100 the entry cannot be decoded. `size` gets the size the archive gives for it.
int open(std::string_view path, const std::vector<std::uint32_t>& ends, std::uint16_t& code, std::uint64_t& size);
bool isEntry(int fd);
// Reads up to count bytes at the entry's position; returns how many (0 at the end), -1 when
// decoding fails.
std::int64_t read(int fd, void* buffer, std::uint32_t count);
bool seek(int fd, std::uint64_t position);
// Reads at a position and leaves the entry's position where it was (decoding again from the
// start, when it must, to get back).
std::int64_t readAt(int fd, std::uint64_t at, void* buffer, std::uint32_t count);
// pread for a descriptor of either kind: a host file's, or an open entry's.
std::int64_t preadAny(int fd, std::uint64_t at, void* buffer, std::uint32_t count);
std::uint64_t position(int fd);
std::uint64_t size(int fd);
void close(int fd);

// Closes every open entry. The indexes stay cached (each is checked against its archive file,
// one stat, whenever it is used), so that a host that resets the file services for every picture
// it exports from one pack reads the pack's directory once.
void closeEntries();
// Drops every cached index and its descriptor too.
void reset();

// Why the last open through a pack failed, in words ("pic.ans in art.zip is encrypted").
const std::string& lastProblem();

// Memory held now by the indexes, the packs read into memory and the open entries (estimate).
std::size_t memoryInUse();

// The archive library's calls (dos_packs_library.h) come from the host: `load` is called once,
// the first time a file looks like a pack (from any thread), and gives the table or null when the
// library cannot be had. Without a table, as in a build without packs, no file is a pack.
struct ArchiveCalls;
using ArchiveLoader = const ArchiveCalls* (*)();
void setArchiveLoader(ArchiveLoader load);

}  // namespace ansilink::packs
