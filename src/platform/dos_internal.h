// What the rooms of the file services share among themselves (platform-private: nothing outside
// src/platform includes it). The public services are in dos.h; each room is one file:
//   dos_host_paths.cpp  host paths made absolute and normalised, split below a root or at a file
//   dos_paths.cpp       DOS paths walked to places on a drive, through 8.3 tables and packs
//   dos_search.cpp      findFirst / findNext and their search slots
//   dos_files.cpp       BinaryFile and TextFile (the block buffer, its fill, the SAUCE read)
//   dos_drives.cpp      the drives and their current directories, parameters, ioResult
//   dos_host_drives.cpp the host's drive mapping: reset, the default drives, host <-> DOS paths
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_directory.h"
#include "platform/dos_host_paths.h"

namespace ansilink::dosfs {

// ---- Drives (dos_drives.cpp) ------------------------------------------------------------------

struct Drive {
    char letter = 'C';
    std::string root;              // absolute, normalised, without a trailing "/" (except "/")
    std::string realRoot;          // the same with symbolic links resolved
    std::vector<std::string> cwd;  // host names below the root
    bool noMedium = false;         // a held letter: no root, code 152 to everything
    // A drive whose root is a pack, or a folder inside packs ("/art/pack.zip", "/art/a.zip/SUB"):
    // where each pack on the root's way ends in root. Empty for a host folder.
    std::vector<std::uint32_t> rootEnds;
    // The current directory as a whole host path, and where each name of cwd begins in it (see
    // Place), so that a path from the current directory starts without joining the names anew.
    std::string cwdHost;
    std::vector<std::uint32_t> cwdCuts;
};

extern std::vector<Drive> drives;
extern char currentLetter;
// (pendingCode, what ioResult gives next, is declared in dos.h for TextFile::buffered)
extern std::vector<std::string> parameters;
extern DiskSizeHook diskSizeHook;
extern bool packsOn;     // archive files are directories (setPacksEnabled)
extern bool directHost;  // paths from "/" name host files exactly (setDirectHostPaths)

inline void fail(std::uint16_t code) { pendingCode = code; }

inline char upperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isSeparator(char c) { return c == '\\' || c == '/'; }

Drive* findDrive(char letter);
// The drive whose root holds `path` most deeply (its plain or its resolved root).
Drive* deepestDrive(const std::string& path, std::string_view& rest);
// Whether the drive's root is there: a host folder, or a pack (or a folder inside packs) that can
// still be read while packs are on.
bool rootThere(const Drive& d);
// The host file that holds the drive's root: the root itself, or the outermost archive.
std::string rootOnDisk(const Drive& d);
// Tells the hosts' titles where the program stands now.
void publishFolder();

// ---- Places on a drive (dos_paths.cpp) --------------------------------------------------------

// A place on a drive: its host path, the drive's root followed by host names, and for each name
// the length the path had before it (so ".." cuts the path back to that length). A name that is
// a pack (an archive file seen as a directory) has kPackCut set in its cut; the names after it
// lie inside the pack, and the path goes on past the archive file (see dos_packs.h).
inline constexpr std::uint32_t kPackCut = 0x80000000u;
inline constexpr std::uint32_t kCutMask = 0x7FFFFFFFu;

struct Place {
    Drive* drive = nullptr;
    std::string host;
    std::vector<std::uint32_t> cuts;
    bool isDirectory = true;
    bool rootSeen = false;  // a directory below or at the root answered: the root is there
    int packs = 0;          // how many of the names are packs

    bool atRoot() const { return cuts.empty(); }
    void enter(std::string_view name, bool pack = false) {
        cuts.push_back(static_cast<std::uint32_t>(host.size()) | (pack ? kPackCut : 0));
        if (host.back() != '/') host += '/';
        host += name;
        packs += pack ? 1 : 0;
    }
    void leave() {
        if (cuts.back() & kPackCut) --packs;
        host.resize(cuts.back() & kCutMask);
        cuts.pop_back();
    }
    // At the drive's root (which may itself lie inside packs).
    void startAtRoot(Drive* d) {
        drive = d;
        host.assign(d->root);
        cuts.clear();
        countPacks();
    }
    void countPacks() {
        packs = drive != nullptr ? static_cast<int>(drive->rootEnds.size()) : 0;
        for (std::uint32_t c : cuts) packs += (c & kPackCut) ? 1 : 0;
    }
    // The host names below the root.
    std::vector<std::string> parts() const {
        std::vector<std::string> names;
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            std::size_t at = cuts[k] & kCutMask;
            std::size_t from = at + (host[at] == '/' ? 1 : 0);
            std::size_t to = k + 1 < cuts.size() ? (cuts[k + 1] & kCutMask) : host.size();
            names.emplace_back(host, from, to - from);
        }
        return names;
    }
    // Where each pack name ends in host.
    void packEnds(std::vector<std::uint32_t>& ends) const {
        ends.clear();
        if (drive != nullptr) ends.assign(drive->rootEnds.begin(), drive->rootEnds.end());
        for (std::size_t k = 0; k < cuts.size(); ++k)
            if (cuts[k] & kPackCut)
                ends.push_back(k + 1 < cuts.size() ? (cuts[k + 1] & kCutMask) : static_cast<std::uint32_t>(host.size()));
    }
};

// File: a file to open (or a directory, which the open then refuses).
enum class Want { Directory, FileOrDirectory, File };

// Scratch for the pack ends of a place, reused so that a look-up allocates nothing.
extern std::vector<std::uint32_t> endsScratch;
extern std::vector<std::uint32_t> placeEnds;
// The table tableAt lent from a pack, held until the next call (or a reset).
extern std::shared_ptr<const dosdir::Table> borrowedPackTable;

// The 8.3 table of the directory at `place`: a host directory's from its cache, a folder in a
// pack from the pack's index. Borrowed as dosdir::borrow describes.
const dosdir::Table* tableAt(const Place& place, std::uint16_t& code);
// The same, owned (for a search that outlives other look-ups).
std::shared_ptr<const dosdir::Table> loadAt(const Place& place, std::uint16_t& code);

// Whether the regular file `e` of the table of the directory at `host` (with the pack names on
// its way ending at `ends`) is a pack. A file's first bytes are read once per table.
bool entryIsPack(const std::string& host, const std::vector<std::uint32_t>& ends, const dosdir::Table& t,
                 const dosdir::Entry& e);
bool entryIsPack(const Place& place, const dosdir::Table& t, const dosdir::Entry& e);

// In a host directory of more entries than this, only files named as archives usually are
// (".zip", ".lzh", ...) have their first bytes read: reading those of every file would make the
// first listing of a folder of 100,000 pictures several times slower (see sniffFiles).
inline constexpr std::size_t kEveryFileLooked = 16384;
bool archiveName(std::string_view name);

// Whether the absolute, normalised host path `root` is a pack or a folder inside packs, with the
// end of each pack on its way in `ends`.
bool packRootEnds(const std::string& root, std::vector<std::uint32_t>& ends);

void setCurrentDirectory(Drive& d, const Place& place);
void setCurrentDirectory(Drive& d, std::vector<std::string> parts);

// Takes the drive off the front of `path` and starts at its current directory, or at its root.
std::uint16_t startPlace(std::string_view& path, Place& place);
// Follows the components of `path` from `place`. ".." stops at the drive's root.
std::uint16_t walk(Place& place, std::string_view path, Want want);
// startPlace and walk, with the drive's root looked at when the walk read no directory.
std::uint16_t resolve(std::string_view path, Want want, Place& place);

// The 8.3 form of the host names `names` below the drive's root, each looked up in its
// directory's table (a folder of a pack in the pack's index) and entered as a directory, or as a
// pack when it is one; `out` gets the 8.3 names from index `from` on, joined by "\". With `cuts`
// (a current directory's, with their pack marks) each name is taken only as the kind it was
// entered as; without, the last name may also be a plain file. False at the first name that is
// not there as such.
bool shortPathOf(Drive& d, const std::vector<std::string>& names, const std::vector<std::uint32_t>* cuts,
                 std::size_t from, std::string& out);

// ---- Searches (dos_search.cpp) ----------------------------------------------------------------

// Ends every search (a reset of the services).
void clearSearches();
// Closes every file a BinaryFile or TextFile holds open (at a reset; a record left with its
// descriptor number closes nothing later).
void closeOpenFiles();

}  // namespace ansilink::dosfs
