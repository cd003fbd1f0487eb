// DOS-like file services over the host file system.
//
// Drives are host directories (C: is "/", D: is $HOME). Each drive keeps its own current
// directory as a list of host names below its root; the process's own working directory is never
// changed. Every host name is seen through its directory's 8.3 table (dos_directory.h). Nothing
// here writes to the host file system: directories and files are only opened for reading.
//
// Choices made where DOS has no answer:
// - The search reports attribute 0x10 for a directory and 0x20 for a file, with size and time 0:
//   readdir alone tells names and types, and a stat per entry would make listing a large
//   directory several times slower. The program uses only the names and the directory bit; the
//   size of a file comes from BinaryFile::fileSize.
// - A search mask without wildcards is a look-up and also finds a hidden entry by its name; a
//   mask with wildcards never lists hidden entries.
// - Entering a directory that may not be read and searched fails with code 5 (access denied),
//   so the program never stands in a directory it cannot list.
// - A drive whose root is gone (an unmounted disk, a removed home) is a drive without a medium:
//   code 152 (and no change of drive or directory), diskSize -1. A drive that answers but reports no blocks (some virtual file
//   systems) has size 1, so that it still counts as present.
// - A path that begins with "/" is a host path, on drive C:.
// - A search mask longer than the 79 characters of a DOS path is not cut: it finds nothing
//   (code 3), since the cut text may name a different file.
// - Files of 4 GiB or more are seen as their first 4 GiB - 1 bytes: fileSize gives 0xFFFFFFFF,
//   and reads stop at that offset as at an end of file. A size, a seek and a read always agree,
//   so the SAUCE probe of such a file reads the bytes at that offset (not the file's real tail)
//   and finds a record only when one happens to lie there.
// - Host side (compat.h): with Unix line ends on, a TextFile whose first 64 KiB hold LF but no CR
//   is read as if each LF were CR LF; every TextFile open begins a view (view.h), which reads the
//   file's SAUCE record with pread.
// - A text file is read up to the size it had at its open (so at most 4 GiB - 1 bytes), even when
//   it grows or never ends; one that reports a size of 0 is read up to 64 KiB. A stop of the run
//   is taken at each of its block reads, so that no load outlasts a quit.
// - Host side (dos_packs.h): with packs on, a regular file whose first bytes show an archive is a
//   directory (attribute 0x10, listed among the directories, never among the files); places
//   inside it continue its host path; a descriptor of an open file inside is a duplicate of the
//   archive's, and every read, seek and pread of one goes through the pack layer.
#include "platform/dos.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/dos_directory.h"
#include "platform/dos_names.h"
#include "platform/machine.h"
#include "platform/machine_state.h"
#include "platform/view.h"
#include "platform/dos_packs.h"
#include "platform/machine.h"

namespace ansilink {

std::uint16_t dosError = 0;

namespace {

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

std::vector<Drive> drives;
char currentLetter = 'C';
std::uint16_t pendingCode = 0;
std::vector<std::string> parameters;
DiskSizeHook diskSizeHook = nullptr;
bool packsOn = true;      // archive files are directories (setPacksEnabled)
bool directHost = false;  // paths from "/" name host files exactly (setDirectHostPaths)
bool publishAtReset = true;

void fail(std::uint16_t code) { pendingCode = code; }

char upperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

Drive* findDrive(char letter) {
    letter = upperLetter(letter);
    for (Drive& d : drives)
        if (d.letter == letter) return &d;
    return nullptr;
}

// An absolute host path with "." and ".." taken out lexically; relative paths are taken from the
// process's working directory. Empty when the path is relative and that directory cannot be
// named (getcwd fails: it is removed, or deeper than PATH_MAX): the path then names nothing,
// never the file of the same relative name below "/".
std::string normalizeHost(std::string_view path) {
    std::string full;
    if (path.empty() || path[0] != '/') {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof buffer) == nullptr) return {};
        full = buffer;
        full += '/';
    }
    full += path;
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < full.size()) {
        std::size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string_view part(full.data() + i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

// True when `path` is `root` or lies below it; `rest` is then the part below.
bool belowRoot(const std::string& root, const std::string& path, std::string_view& rest) {
    if (root == "/") {
        rest = std::string_view(path).substr(1);
        return true;
    }
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.size() == root.size()) {
        rest = {};
        return true;
    }
    if (path[root.size()] != '/') return false;
    rest = std::string_view(path).substr(root.size() + 1);
    return true;
}

std::vector<std::string> splitHost(std::string_view rest) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = rest.find('/', i);
        if (j == std::string_view::npos) j = rest.size();
        if (j > i) parts.emplace_back(rest.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// The drive whose root holds `path` most deeply (its plain or its resolved root).
Drive* deepestDrive(const std::string& path, std::string_view& rest) {
    Drive* best = nullptr;
    std::size_t bestLength = 0;
    for (Drive& d : drives) {
        if (d.noMedium) continue;
        for (const std::string* root : {&d.root, &d.realRoot}) {
            std::string_view r;
            if (belowRoot(*root, path, r) && (best == nullptr || root->size() > bestLength)) {
                best = &d;
                bestLength = root->size();
                rest = r;
            }
        }
    }
    return best;
}

bool isHostDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the drive's root is there: a host folder, or a pack (or a folder inside packs) that can
// still be read while packs are on.
bool rootThere(const Drive& d) {
    if (d.rootEnds.empty()) return isHostDirectory(d.root);
    std::uint16_t code = 0;
    return packsOn && packs::folder(d.root, d.rootEnds, code) != nullptr;
}

// The host file that holds the drive's root: the root itself, or the outermost archive.
std::string rootOnDisk(const Drive& d) { return d.rootEnds.empty() ? d.root : d.root.substr(0, d.rootEnds[0]); }

// ---- DOS paths -------------------------------------------------------------------------------

// A place on a drive: its host path, the drive's root followed by host names, and for each name
// the length the path had before it (so ".." cuts the path back to that length). A name that is
// a pack (an archive file seen as a directory) has kPackCut set in its cut; the names after it
// lie inside the pack, and the path goes on past the archive file (see dos_packs.h).
constexpr std::uint32_t kPackCut = 0x80000000u;
constexpr std::uint32_t kCutMask = 0x7FFFFFFFu;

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

// ---- Directories and packs -------------------------------------------------------------------

std::vector<std::uint32_t> endsScratch;
std::shared_ptr<const dosdir::Table> borrowedPackTable;

// In a host directory of more entries than this, only files named as archives usually are
// (".zip", ".lzh", ...) have their first bytes read: reading those of every file would make the
// first listing of a folder of 100,000 pictures several times slower (see sniffFiles).
constexpr std::size_t kEveryFileLooked = 16384;

bool archiveName(std::string_view name) {
    static constexpr std::string_view kExtensions[] = {"zip", "lzh", "lha", "rar", "7z", "tar", "tgz", "gz",
                                                       "bz2", "tbz", "tbz2", "xz", "txz", "zst", "tzst", "cbz"};
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view ext = name.substr(dot + 1);
    for (std::string_view known : kExtensions) {
        if (ext.size() != known.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < ext.size() && same; ++k) same = (ext[k] | 0x20) == known[k];
        if (same) return true;
    }
    return false;
}

// The 8.3 table of the directory at `place`: a host directory's from its cache, a folder in a
// pack from the pack's index. Borrowed as dosdir::borrow describes.
const dosdir::Table* tableAt(const Place& place, std::uint16_t& code) {
    if (place.packs == 0) return dosdir::borrow(place.host, code);
    place.packEnds(endsScratch);
    borrowedPackTable = packs::folder(place.host, endsScratch, code);
    return borrowedPackTable.get();
}

std::shared_ptr<const dosdir::Table> loadAt(const Place& place, std::uint16_t& code) {
    if (place.packs == 0) return dosdir::load(place.host, code);
    place.packEnds(endsScratch);
    return packs::folder(place.host, endsScratch, code, true);
}

// Whether the regular file `e` of the table of the directory at `host` (with the pack names on
// its way ending at `ends`) is a pack. A file's first bytes are read once per table.
bool entryIsPack(const std::string& host, const std::vector<std::uint32_t>& ends, const dosdir::Table& t,
                 const dosdir::Entry& e) {
    if (!packsOn || t.isDirectory(e) || ends.size() >= static_cast<std::size_t>(packs::kNestingLimit)) return false;
    if (!ends.empty()) return packs::entryIsPack(host, ends, t, e);
    std::size_t i = t.indexOf(e);
    if (t.packState.size() != t.entries.size()) t.packState.assign(t.entries.size(), 0);
    if (t.packState[i] == 0) {
        if (t.entries.size() > kEveryFileLooked && !archiveName(t.hostName(e))) {
            t.packState[i] = 1;
        } else {
            std::string path = host;
            if (path.back() != '/') path += '/';
            path += t.hostName(e);
            t.packState[i] = packs::hostFileIsPack(path) ? 2 : 1;
        }
    }
    return t.packState[i] == 2;
}

std::vector<std::uint32_t> placeEnds;

bool entryIsPack(const Place& place, const dosdir::Table& t, const dosdir::Entry& e) {
    place.packEnds(placeEnds);
    return entryIsPack(place.host, placeEnds, t, e);
}

// Before a listing of a host directory: the first bytes of every visible file not looked at yet,
// read on a few threads at once when there are many (four threads take about a third of the time
// one would). A Maybe signature is left for entryIsPack to settle. In a directory of more than
// kEveryFileLooked entries only the files named as archives are looked at.
void sniffFiles(const std::string& host, const dosdir::Table& t) {
    if (!packsOn) return;
    if (t.packState.size() != t.entries.size()) t.packState.assign(t.entries.size(), 0);
    std::vector<std::uint32_t> todo;
    const bool large = t.entries.size() > kEveryFileLooked;
    for (std::uint32_t i = 0; i < t.entries.size(); ++i) {
        const dosdir::Entry& e = t.entries[i];
        if ((e.flags & (dosdir::kEntryDirectory | dosdir::kEntryHidden)) || t.packState[i] != 0) continue;
        if (large && !archiveName(t.hostName(e))) t.packState[i] = 1;
        else todo.push_back(i);
    }
    constexpr std::size_t kPerThread = 512;
    if (todo.size() < kPerThread) return;  // few: each is looked at when it is listed
    int dirFd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    auto work = [&](std::size_t begin, std::size_t end) {
        char name[4096];
        for (std::size_t k = begin; k < end; ++k) {
            if ((k & 255) == 0 && machine::stopRequested()) return;
            const dosdir::Entry& e = t.entries[todo[k]];
            std::string_view n = t.hostName(e);
            if (n.size() >= sizeof name) continue;
            std::memcpy(name, n.data(), n.size());
            name[n.size()] = 0;
            packs::Signature s = packs::signatureAt(dirFd, name);
            t.packState[todo[k]] = s == packs::Signature::Archive ? 2 : s == packs::Signature::None ? 1 : 0;
        }
    };
    unsigned cores = std::thread::hardware_concurrency();
    std::size_t threads = std::min<std::size_t>({4, cores == 0 ? 1 : cores, todo.size() / kPerThread});
    std::vector<std::thread> pool;
    std::size_t share = (todo.size() + threads - 1) / threads;
    for (std::size_t k = 1; k < threads; ++k)
        pool.emplace_back(work, k * share, std::min(todo.size(), (k + 1) * share));
    work(0, std::min(todo.size(), share));
    for (std::thread& th : pool) th.join();
    ::close(dirFd);
}

const std::string& hostPathOf(const Place& place) { return place.host; }

// Whether the absolute, normalised host path `root` is a pack or a folder inside packs, with the
// end of each pack on its way in `ends`: the names on disk up to the first file, which must be a
// pack, then names inside it, each a folder or a pack. Reads the packs' indexes (cached).
bool packRootEnds(const std::string& root, std::vector<std::uint32_t>& ends) {
    ends.clear();
    struct stat st {};
    std::size_t at = 0;
    while (at < root.size()) {  // on disk: up to the first regular file
        std::size_t next = root.find('/', at + 1);
        if (next == std::string::npos) next = root.size();
        std::string prefix = root.substr(0, next);
        if (::stat(prefix.c_str(), &st) != 0) return false;
        at = next;
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISREG(st.st_mode) || !packs::hostFileIsPack(prefix)) return false;
        ends.push_back(static_cast<std::uint32_t>(at));
        break;
    }
    if (ends.empty()) return false;
    while (at < root.size()) {  // inside: each name a folder or a pack
        std::size_t next = root.find('/', at + 1);
        if (next == std::string::npos) next = root.size();
        std::string_view folderPath(root.data(), at);
        std::string_view name(root.data() + at + 1, next - at - 1);
        std::uint16_t code = 0;
        auto table = packs::folder(folderPath, ends, code);
        const dosdir::Entry* e = table ? table->findHost(name) : nullptr;
        if (e == nullptr) return false;
        if (!table->isDirectory(*e)) {
            if (ends.size() >= static_cast<std::size_t>(packs::kNestingLimit) ||
                !packs::entryIsPack(folderPath, ends, *table, *e))
                return false;
            ends.push_back(static_cast<std::uint32_t>(next));
        }
        at = next;
    }
    return true;
}

void setCurrentDirectory(Drive& d, const Place& place) {
    // (cuts keep their pack marks: the drive's current directory may lie inside a pack)
    d.cwd = place.parts();
    d.cwdHost = place.host;
    d.cwdCuts = place.cuts;
}

void setCurrentDirectory(Drive& d, std::vector<std::string> parts) {
    Place place;
    place.host = d.root;
    for (const std::string& p : parts) place.enter(p);
    d.cwdHost = std::move(place.host);
    d.cwdCuts = std::move(place.cuts);
    d.cwd = std::move(parts);
}

// Takes the drive off the front of `path` ("X:", or a leading "/" for a host path on C:) and
// starts at that drive's current directory, or at its root when the rest begins with a separator.
// Whether the drive's root is there is left to the caller (see resolve).
std::uint16_t startPlace(std::string_view& path, Place& place) {
    if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) {
        place.drive = findDrive(path[0]);
        path.remove_prefix(2);
    } else if (!path.empty() && path[0] == '/') {
        place.drive = findDrive('C');
    } else {
        place.drive = findDrive(currentLetter);
    }
    if (place.drive == nullptr) return kErrInvalidDrive;
    if (place.drive->noMedium) return kErrDriveNotReady;
    place.isDirectory = true;
    place.rootSeen = false;
    if (!path.empty() && isSeparator(path[0])) {
        place.startAtRoot(place.drive);
        return 0;
    } else {
        place.host.assign(place.drive->cwdHost);
        place.cuts.assign(place.drive->cwdCuts.begin(), place.drive->cwdCuts.end());
    }
    place.countPacks();
    return 0;
}

// File: a file to open (or a directory, which the open then refuses).
enum class Want { Directory, FileOrDirectory, File };

// One name of a host path taken as it stands (setDirectHostPaths): a stat instead of a look-up
// in the directory's table, so that nothing is listed.
std::uint16_t enterDirect(Place& place, std::string_view part, bool last, Want want) {
    std::string path = place.host;
    if (path.back() != '/') path += '/';
    path += part;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == EACCES) return kErrAccessDenied;
        return last && want != Want::Directory ? kErrFileNotFound : kErrPathNotFound;
    }
    place.rootSeen = true;
    bool directory = S_ISDIR(st.st_mode);
    if (!directory && !S_ISREG(st.st_mode)) return last ? kErrFileNotFound : kErrPathNotFound;
    bool pack = !directory && packsOn && packs::hostFileIsPack(path);
    if (!directory && !pack && want == Want::Directory) return kErrPathNotFound;
    place.enter(part, pack);
    place.isDirectory = directory || pack;
    return 0;
}

// Follows the components of `path` from `place`. ".." stops at the drive's root.
std::uint16_t walk(Place& place, std::string_view path, Want want) {
    const bool exact = directHost && !path.empty() && path[0] == '/';
    auto separator = [exact](char c) { return exact ? c == '/' : isSeparator(c); };
    for (std::size_t i = 0;; ++i) {
        std::size_t j = i;
        while (j < path.size() && !separator(path[j])) ++j;
        std::string_view part = path.substr(i, j - i);
        bool last = j == path.size();
        i = j;
        if (part == "..") {
            if (!place.atRoot()) place.leave();
            place.isDirectory = true;
        } else if (!part.empty() && part != ".") {
            if (!place.isDirectory) return kErrPathNotFound;  // a file cannot hold anything
            if (exact && place.packs == 0) {
                if (std::uint16_t code = enterDirect(place, part, last, want)) return code;
                if (last) break;
                continue;
            }
            std::uint16_t code = 0;
            const dosdir::Table* table = tableAt(place, code);
            if (table == nullptr) return code == kErrAccessDenied ? kErrAccessDenied : kErrPathNotFound;
            place.rootSeen = true;
            const dosdir::Entry* e = exact ? table->findHost(part) : table->lookup(part);
            if (e == nullptr) return last && want != Want::Directory ? kErrFileNotFound : kErrPathNotFound;
            bool directory = table->isDirectory(*e);
            // A file about to be opened inside a pack is looked at by the open itself.
            bool pack = !directory && !(last && want == Want::File && place.packs > 0) && entryIsPack(place, *table, *e);
            if (!directory && !pack && want == Want::Directory) return kErrPathNotFound;
            place.enter(table->hostName(*e), pack);
            place.isDirectory = directory || pack;
        }
        if (last) break;
    }
    // "NAME\" names a directory; a file there is not found as a path.
    if (!path.empty() && separator(path.back()) && !place.isDirectory) return kErrPathNotFound;
    return 0;
}

// A drive whose root is gone answers 152 to everything. A directory on the way that could be
// read proves the root is there (a path below it resolves only through it), so the root itself
// is looked at only when the walk read no directory: it named the root, or it failed before.
std::uint16_t resolve(std::string_view path, Want want, Place& place) {
    std::uint16_t code = startPlace(path, place);
    if (code != 0) return code;
    code = walk(place, path, want);
    if (!place.rootSeen && !rootThere(*place.drive)) return kErrDriveNotReady;
    return code;
}

// ---- Searches --------------------------------------------------------------------------------

struct Search {
    bool active = false;
    std::shared_ptr<const dosdir::Table> table;
    std::string host;  // the directory's path, for the signatures of its files
    std::vector<std::uint32_t> ends;  // where the packs on its way end in host
    std::size_t next = 0;
    std::uint8_t dots = 0;  // 2: "." and ".." still to offer, 1: "..", 0: none
    std::uint8_t attributes = 0;
    dosnames::Mask mask;
};

constexpr std::size_t kSearchSlots = 32;
std::vector<Search> searches;
std::size_t nextRecycled = 0;

void releaseSearch(SearchRecord& record) {
    if (record.searchSlot >= 0 && static_cast<std::size_t>(record.searchSlot) < searches.size()) {
        Search& s = searches[static_cast<std::size_t>(record.searchSlot)];
        s.active = false;
        s.table.reset();
    }
    record.searchSlot = -1;
}

// A slot for a new search: the record's own one, a free one, or the oldest in turn.
std::int32_t takeSearchSlot(const SearchRecord& record) {
    if (record.searchSlot >= 0 && static_cast<std::size_t>(record.searchSlot) < searches.size())
        return record.searchSlot;
    for (std::size_t i = 0; i < searches.size(); ++i)
        if (!searches[i].active) return static_cast<std::int32_t>(i);
    if (searches.size() < kSearchSlots) {
        searches.emplace_back();
        return static_cast<std::int32_t>(searches.size() - 1);
    }
    std::size_t slot = nextRecycled;
    nextRecycled = (nextRecycled + 1) % kSearchSlots;
    return static_cast<std::int32_t>(slot);
}

void deliver(SearchRecord& record, std::string_view name, bool directory) {
    record.attribute = directory ? kAttrDirectory : kAttrArchive;
    record.size = 0;
    record.time = 0;
    record.name = name;
    dosError = 0;
}

void endSearch(SearchRecord& record, std::uint16_t code) {
    releaseSearch(record);
    dosError = code;
}

void advance(SearchRecord& record) {
    Search& s = searches[static_cast<std::size_t>(record.searchSlot)];
    while (s.dots > 0) {
        std::string_view name = s.dots == 2 ? "." : "..";
        --s.dots;
        if (dosnames::matchMask(s.mask, name)) return deliver(record, name, true);
    }
    const auto& entries = s.table->entries;
    while (s.next < entries.size()) {
        const dosdir::Entry& e = entries[s.next++];
        if (e.flags & dosdir::kEntryHidden) continue;
        bool directory = (e.flags & dosdir::kEntryDirectory) != 0;
        if (directory && !(s.attributes & kAttrDirectory)) continue;
        std::string_view name = dosdir::Table::shortName(e);
        if (!dosnames::matchMask(s.mask, name)) continue;
        // A pack is a directory: listed as one, and not among the files.
        if (!directory && entryIsPack(s.host, s.ends, *s.table, e)) {
            if (!(s.attributes & kAttrDirectory)) continue;
            directory = true;
        }
        return deliver(record, name, directory);
    }
    endSearch(record, kErrNoMoreFiles);
}

// ---- Files -----------------------------------------------------------------------------------

// The place of the file being opened, kept between opens so that its path and cuts reuse their
// storage.
Place openPlace;

std::string lastOpenProblem;

int openHostFile(std::string_view name, std::uint16_t& code, std::uint64_t* size = nullptr) {
    lastOpenProblem.clear();
    if (name.empty()) {
        code = kErrFileNotFound;
        return -1;
    }
    Place& place = openPlace;
    code = resolve(name, Want::File, place);
    if (code != 0) return -1;
    if (place.isDirectory) {
        code = kErrAccessDenied;
        return -1;
    }
    if (place.packs > 0) {
        place.packEnds(endsScratch);
        std::uint64_t entrySize = 0;
        int fd = packs::open(place.host, endsScratch, code, entrySize);
        if (fd < 0) lastOpenProblem = packs::lastProblem();
        if (fd >= 0 && size) *size = entrySize;
        return fd;
    }
    // Non-blocking and without a controlling terminal, so that nothing but a regular file (seen
    // by fstat below) can hold up the open; a FIFO or device swapped in meanwhile is refused.
    int fd = ::open(place.host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        code = errno == EACCES || errno == EPERM ? kErrAccessDenied : kErrFileNotFound;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        code = kErrFileNotFound;
        return -1;
    }
    if (size) *size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return fd;
}

constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;
// A regular file that reports a size of 0 may still deliver bytes (the kernel's own files under
// /proc and /sys, some of which never end): a text file of size 0 is read up to this bound.
constexpr std::uint64_t kUnsizedTextBytes = 65536;

// How much of a text file of this size is read: its size at the open, at most 4 GiB - 1.
std::uint64_t textBytesOf(std::uint64_t size) {
    if (size == 0) return kUnsizedTextBytes;
    return size > kLargestFile ? kLargestFile : size;
}

void resetText(TextFile& f) {
    f.bufferPos = 0;
    f.bufferEnd = 0;
    f.endOfData = false;
    f.bytesLeft = 0;
    f.lineEnds = 0;
}

// Reads from a host file or an open entry of a pack; -1 on failure (errno set).
ssize_t readDescriptor(int fd, void* buffer, std::size_t count) {
    if (packs::isEntry(fd)) {
        std::int64_t n = packs::read(fd, buffer, static_cast<std::uint32_t>(count));
        if (n < 0) errno = EIO;
        return static_cast<ssize_t>(n);
    }
    return ::read(fd, buffer, count);
}

// The same at a position, leaving the reading position alone.
ssize_t preadDescriptor(int fd, void* buffer, std::size_t count, std::uint64_t at) {
    if (packs::isEntry(fd)) {
        std::int64_t n = packs::readAt(fd, at, buffer, static_cast<std::uint32_t>(count));
        if (n < 0) errno = EIO;
        return static_cast<ssize_t>(n);
    }
    return ::pread(fd, buffer, count, static_cast<off_t>(at));
}

bool rewindDescriptor(int fd) {
    if (packs::isEntry(fd)) return packs::seek(fd, 0);
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

void closeDescriptor(int fd) {
    if (packs::isEntry(fd)) packs::close(fd);
    else ::close(fd);
}

// One read of up to `count` bytes into `into`, and never more than is still due of the size seen
// at the open; 0 at the end of the data, -1 on failure (the error is left in errno).
ssize_t readBlock(TextFile& f, std::uint8_t* into, std::uint32_t count) {
    if (f.bytesLeft < count) count = static_cast<std::uint32_t>(f.bytesLeft);
    if (count == 0) return 0;
    for (;;) {
        ssize_t n = readDescriptor(f.fd, into, count);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// Counts a block read off the bytes due: once they have all been read, the data ends with this
// block and no further read is needed to learn it.
void countRead(TextFile& f, ssize_t n) {
    f.bytesLeft -= static_cast<std::uint64_t>(n);
    if (f.bytesLeft == 0) f.endOfData = true;
}

// Unix line ends (host side): a file that holds line feeds but no carriage return in its first
// 64 KiB is read as if each LF were CR LF. Decided at the first block: a CR there settles it at
// once (the usual case costs one memchr); without one the rest of the first 64 KiB is looked at
// with pread, which leaves the reading position alone.
constexpr std::uint32_t kLineEndWindow = 65536;
std::uint8_t lineEndProbe[kLineEndWindow - TextFile::kBufferBytes];

bool decideLineEnds(TextFile& f, std::uint32_t got) {
    f.lineEnds = 1;
    if (!vpc::unixLineEndsOn() || std::memchr(f.buffer, 13, got) != nullptr) return false;
    bool lineFeed = std::memchr(f.buffer, 10, got) != nullptr;
    if (!f.endOfData && got < kLineEndWindow) {
        std::uint64_t probe = kLineEndWindow - got;
        if (f.bytesLeft < probe) probe = f.bytesLeft;
        ssize_t n = preadDescriptor(f.fd, lineEndProbe, static_cast<std::size_t>(probe), got);
        if (n > 0) {
            if (std::memchr(lineEndProbe, 13, static_cast<std::size_t>(n)) != nullptr) return false;
            lineFeed = lineFeed || std::memchr(lineEndProbe, 10, static_cast<std::size_t>(n)) != nullptr;
        }
    }
    if (!lineFeed) return false;
    // The block already read is read again from the start, translated.
    if (!rewindDescriptor(f.fd)) return false;
    f.lineEnds = 2;
    if (f.bytesLeft != 0 || f.endOfData) f.bytesLeft += got;
    f.endOfData = false;
    f.bufferPos = f.bufferEnd = 0;
    return true;
}

// A translated fill reads at most half a buffer of raw bytes into the top half and expands them
// into the buffer from its start, each LF as CR LF: all of them fit, and the write position never
// passes the byte being read, so one buffer serves both. A CR LF pair is never split by a fill.
constexpr std::uint32_t kHalfBuffer = TextFile::kBufferBytes / 2;

std::uint32_t expandLineFeeds(std::uint8_t* buffer, std::uint32_t from, std::uint32_t rawEnd) {
    std::uint32_t out = 0;
    for (std::uint32_t r = from; r < rawEnd;) {
        const void* lf = std::memchr(buffer + r, 10, rawEnd - r);
        const std::uint32_t stop =
            lf ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(lf) - buffer) : rawEnd;
        std::memmove(buffer + out, buffer + r, stop - r);
        out += stop - r;
        r = stop;
        if (r < rawEnd) {
            buffer[out++] = 13;
            buffer[out++] = 10;
            ++r;
        }
    }
    return out;
}

// Makes a byte of the text file available; false at the end of the data or after a read error
// (code 100, which ends the data too). The data ends where the size seen at the open (bounded as
// above) has been read, even when the file goes on. A stop of the run is taken at each block read:
// the file is closed and the run ends there, so a long load ends as soon as it is asked to.
bool fillText(TextFile& f) {
    if (f.bufferPos < f.bufferEnd) return true;
    if (f.endOfData) return false;
    if (machine::stopRequested()) {
        ::close(f.fd);
        f.fd = -1;
        resetText(f);
        vpc::throwStop();
    }
    const bool translated = f.lineEnds == 2;
    std::uint8_t* into = translated ? f.buffer + kHalfBuffer : f.buffer;
    const ssize_t n = readBlock(f, into, translated ? kHalfBuffer : TextFile::kBufferBytes);
    if (n > 0) {
        countRead(f, n);
        f.bufferPos = 0;
        if (translated) {
            f.bufferEnd = expandLineFeeds(f.buffer, kHalfBuffer, kHalfBuffer + static_cast<std::uint32_t>(n));
            return true;
        }
        f.bufferEnd = static_cast<std::uint32_t>(n);
        if (f.lineEnds == 0 && decideLineEnds(f, f.bufferEnd)) return fillText(f);
        return true;
    }
    f.endOfData = true;
    if (n < 0) fail(kErrDiskRead);
    return false;
}

// The next byte of an open text file with nothing pending, or -1 at the end (or on failure).
int peekText(TextFile& f) {
    if (pendingCode != 0 || !fillText(f)) return -1;
    return f.buffer[f.bufferPos];
}

// Whether anything but line ends and spaces is left before the end of the data (as far as the
// buffer tells; a block not yet read counts as more).
bool moreUnread(const TextFile& f) {
    for (std::uint32_t i = f.bufferPos; i < f.bufferEnd; ++i) {
        const std::uint8_t c = f.buffer[i];
        if (c == 26) return false;
        if (c != 13 && c != 10 && c != ' ') return true;
    }
    return !f.endOfData;
}

}  // namespace

// ---- Searches --------------------------------------------------------------------------------

void findFirst(std::string_view mask, std::uint8_t attributes, SearchRecord& record) {
    // A DOS path holds at most 79 characters. A longer mask names nothing (code 3): cut to 79 it
    // could name another file or folder, which the program would then open as the one named.
    if (mask.size() > 79) return endSearch(record, kErrPathNotFound);
    std::size_t cut = mask.find_last_of("\\/:");
    std::string_view directory = cut == std::string_view::npos ? std::string_view() : mask.substr(0, cut + 1);
    std::string_view pattern = cut == std::string_view::npos ? mask : mask.substr(cut + 1);

    Place place;
    std::uint16_t code = resolve(directory, Want::Directory, place);
    if (code != 0) return endSearch(record, code == kErrFileNotFound ? kErrPathNotFound : code);
    auto table = loadAt(place, code);
    if (!table) return endSearch(record, code);
    if (pattern.empty()) return endSearch(record, kErrNoMoreFiles);
    bool atRoot = place.atRoot();
    bool withDirectories = (attributes & kAttrDirectory) != 0;

    if (!dosnames::hasWildcards(pattern)) {
        // A plain name is looked up, so that the exact host name and any case work too.
        if (pattern == "." || pattern == "..") {
            if (atRoot || !withDirectories) return endSearch(record, kErrNoMoreFiles);
            releaseSearch(record);
            return deliver(record, pattern, true);
        }
        if (const dosdir::Entry* e = table->lookup(pattern)) {
            bool dir = table->isDirectory(*e) || entryIsPack(place, *table, *e);
            if (dir && !withDirectories) return endSearch(record, kErrNoMoreFiles);
            releaseSearch(record);
            return deliver(record, dosdir::Table::shortName(*e), dir);
        }
    }

    std::int32_t slot = takeSearchSlot(record);
    Search& s = searches[static_cast<std::size_t>(slot)];
    s.active = true;
    place.packEnds(placeEnds);
    if (!packsOn) {
    } else if (place.packs == 0) {
        sniffFiles(place.host, *table);
    } else if (place.packs < packs::kNestingLimit) {
        packs::settleFolder(place.host, placeEnds, *table);
    }
    s.table = std::move(table);
    s.host = place.host;
    s.ends = placeEnds;
    s.next = 0;
    s.dots = withDirectories && !atRoot ? 2 : 0;
    s.attributes = attributes;
    s.mask = dosnames::compileMask(pattern);
    record.searchSlot = slot;
    advance(record);
}

void findNext(SearchRecord& record) {
    if (record.searchSlot < 0 || static_cast<std::size_t>(record.searchSlot) >= searches.size() ||
        !searches[static_cast<std::size_t>(record.searchSlot)].active) {
        record.searchSlot = -1;
        dosError = kErrNoMoreFiles;
        return;
    }
    advance(record);
}

// ---- Drives and directories ------------------------------------------------------------------

namespace {

// Tells the hosts' titles where the program stands now.
void publishFolder() {
    const Drive* d = findDrive(currentLetter);
    vpc::noteFolder(std::string(getCurrentDirectory(0).view()), d != nullptr ? d->cwdHost : std::string());
}

struct PublishFolderAfter {
    ~PublishFolderAfter() { publishFolder(); }
};

}  // namespace

void changeDirectory(std::string_view path) {
    if (path.empty()) return;
    PublishFolderAfter publish;
    if (path.size() == 2 && path[1] == ':' && isLetter(path[0])) {
        Drive* d = findDrive(path[0]);
        if (d == nullptr) return fail(kErrInvalidDrive);
        if (d->noMedium || !rootThere(*d)) return fail(kErrDriveNotReady);
        currentLetter = d->letter;
        return;
    }
    Place place;
    std::string_view rest = path;
    std::uint16_t code = startPlace(rest, place);
    if (code == 0 && !rootThere(*place.drive)) code = kErrDriveNotReady;
    if (code != 0) return fail(code);     // no such drive, or no medium: nothing changes
    currentLetter = place.drive->letter;  // the drive is taken even when the directory fails
    code = walk(place, rest, Want::Directory);
    if (code == kErrFileNotFound) code = kErrPathNotFound;
    if (code != 0) return fail(code);
    // (a pack's folders were read with the pack: there is nothing more to ask)
    if (place.packs == 0 && ::access(hostPathOf(place).c_str(), R_OK | X_OK) != 0) return fail(kErrAccessDenied);
    setCurrentDirectory(*place.drive, place);
}

BoundedString<255> getCurrentDirectory(std::uint8_t drive) {
    char letter = drive == 0 ? currentLetter : static_cast<char>('A' + drive - 1);
    BoundedString<255> result;
    result.push(letter);
    result.append(":\\");
    Drive* d = drive <= 26 ? findDrive(letter) : nullptr;
    if (d == nullptr) return result;
    Place place;
    place.startAtRoot(d);
    std::string path;
    for (std::size_t k = 0; k < d->cwd.size(); ++k) {
        const std::string& part = d->cwd[k];
        const bool pack = (d->cwdCuts[k] & kPackCut) != 0;
        std::uint16_t code = 0;
        const dosdir::Table* table = tableAt(place, code);
        const dosdir::Entry* e = table ? table->findHost(part) : nullptr;
        bool entered = e != nullptr && (pack ? entryIsPack(place, *table, *e) : table->isDirectory(*e));
        if (!entered) return result;  // gone: the root alone
        if (!path.empty()) path += '\\';
        path += dosdir::Table::shortName(*e);
        place.enter(part, pack);
    }
    result.append(path);
    return result;
}

std::int32_t diskSize(std::uint8_t drive) {
    if (diskSizeHook != nullptr) return diskSizeHook(drive);
    if (drive > 26) return -1;
    Drive* d = findDrive(drive == 0 ? currentLetter : static_cast<char>('A' + drive - 1));
    if (d != nullptr && d->noMedium) return 1;  // present to the probe, empty to everything else
    if (d == nullptr || !rootThere(*d)) return -1;
    struct statvfs fs {};
    if (statvfs(rootOnDisk(*d).c_str(), &fs) != 0) return -1;
    std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    std::uint64_t total = static_cast<std::uint64_t>(fs.f_blocks) * unit;
    if (total > 0x7FFFFFFFu) return 0x7FFFFFFF;
    return total == 0 ? 1 : static_cast<std::int32_t>(total);
}

void splitPath(std::string_view path, BoundedString<67>& directory, BoundedString<8>& name,
               BoundedString<4>& extension) {
    std::size_t cut = path.find_last_of("\\:/");
    std::string_view rest = path;
    if (cut == std::string_view::npos) {
        directory.clear();
    } else {
        directory = path.substr(0, cut + 1);
        rest = path.substr(cut + 1);
    }
    std::size_t dot = rest.find('.');
    name = rest.substr(0, dot);
    if (dot == std::string_view::npos) extension.clear();
    else extension = rest.substr(dot);
}

int paramCount() { return static_cast<int>(parameters.size()); }

BoundedString<255> paramStr(int n) {
    if (n < 1 || n > paramCount()) return {};
    return BoundedString<255>(parameters[static_cast<std::size_t>(n - 1)]);
}

std::uint16_t ioResult() {
    std::uint16_t code = pendingCode;
    pendingCode = 0;
    return code;
}

// ---- BinaryFile ------------------------------------------------------------------------------

void BinaryFile::open(std::string_view name) {
    vpc::notePace(vpc::Pace::Reading);
    if (fd >= 0) closeDescriptor(fd);
    std::uint16_t code = 0;
    fd = openHostFile(name, code);
    if (fd < 0) fail(code);
}

std::uint32_t BinaryFile::fileSize() {
    if (fd < 0) {
        fail(kErrFileNotOpen);
        return 0;
    }
    std::uint64_t size = 0;
    if (packs::isEntry(fd)) {
        size = packs::size(fd);
    } else {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            fail(kErrDiskRead);
            return 0;
        }
        size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    }
    return static_cast<std::uint32_t>(size > kLargestFile ? kLargestFile : size);
}

void BinaryFile::seek(std::uint32_t position) {
    if (fd < 0) return fail(kErrFileNotOpen);
    if (packs::isEntry(fd)) {
        if (!packs::seek(fd, position)) fail(kErrDiskRead);
        return;
    }
    if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) fail(kErrDiskRead);
}

std::uint32_t BinaryFile::read(void* buffer, std::uint32_t count) {
    if (fd < 0) {
        fail(kErrFileNotOpen);
        return 0;
    }
    const bool entry = packs::isEntry(fd);
    off_t at = entry ? static_cast<off_t>(packs::position(fd)) : ::lseek(fd, 0, SEEK_CUR);
    std::uint64_t room = at < 0 || static_cast<std::uint64_t>(at) >= kLargestFile
                             ? 0
                             : kLargestFile - static_cast<std::uint64_t>(at);
    std::uint32_t wanted = static_cast<std::uint32_t>(count < room ? count : room);
    std::uint32_t got = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (got < wanted) {
        ssize_t n = readDescriptor(fd, out + got, wanted - got);
        if (n > 0) {
            got += static_cast<std::uint32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got < count) fail(kErrDiskRead);
    return got;
}

void BinaryFile::close() {
    if (fd < 0) return fail(kErrFileNotOpen);
    closeDescriptor(fd);
    fd = -1;
}

// ---- TextFile --------------------------------------------------------------------------------

void TextFile::open(std::string_view name) {
    vpc::notePace(vpc::Pace::Reading);
    if (fd >= 0) closeDescriptor(fd);
    resetText(*this);
    std::uint16_t code = 0;
    std::uint64_t size = 0;
    fd = openHostFile(name, code, &size);
    if (fd < 0) return fail(code);
    bytesLeft = textBytesOf(size);
    vpc::beginView(openPlace.host, fd, size);
}

std::uint8_t TextFile::readChar() {
    if (fd < 0) {
        fail(kErrFileNotOpenForInput);
        return 26;
    }
    int c = peekText(*this);
    if (c < 0 || c == 26) return 26;  // a 26 stays in place: the data ends before it
    ++bufferPos;
    return static_cast<std::uint8_t>(c);
}

bool TextFile::atEof() {
    if (fd < 0) {
        fail(kErrFileNotOpenForInput);
        return true;
    }
    int c = peekText(*this);
    return c < 0 || c == 26;
}

bool TextFile::atEoln() {
    if (fd < 0) {
        fail(kErrFileNotOpenForInput);
        return true;
    }
    int c = peekText(*this);
    return c < 0 || c == 26 || c == 13;
}

void TextFile::skipLine() {
    if (fd < 0) return fail(kErrFileNotOpenForInput);
    for (;;) {
        int c = peekText(*this);
        if (c < 0 || c == 26) return;
        ++bufferPos;
        if (c == 13) {
            if (peekText(*this) == 10) ++bufferPos;
            return;
        }
    }
}

void TextFile::close() {
    if (fd < 0) return fail(kErrFileNotOpen);
    vpc::noteViewClosed(moreUnread(*this));
    closeDescriptor(fd);
    fd = -1;
    resetText(*this);
}

// ---- Host side -------------------------------------------------------------------------------

void setProgramParameters(const std::vector<std::string>& params) { parameters = params; }

void resetFileServices(const std::vector<DriveMapping>& mappings, const std::vector<std::string>& params) {
    searches.clear();
    nextRecycled = 0;
    dosdir::clearCache();
    packs::closeEntries();  // the packs' indexes stay, checked against their files on each use
    borrowedPackTable.reset();
    directHost = false;
    pendingCode = 0;
    dosError = 0;
    parameters = params;

    drives.clear();
    for (const DriveMapping& m : mappings) {
        char letter = upperLetter(m.letter);
        if (letter < 'A' || letter > 'Z' || findDrive(letter) != nullptr) continue;
        Drive d;
        d.letter = letter;
        if (m.noMedium) {
            d.noMedium = true;
            setCurrentDirectory(d, std::vector<std::string>());
            drives.push_back(std::move(d));
            continue;
        }
        if (m.hostRoot.empty()) continue;
        d.root = normalizeHost(m.hostRoot);
        if (d.root.empty()) continue;
        char resolved[PATH_MAX];
        d.realRoot = realpath(d.root.c_str(), resolved) != nullptr ? std::string(resolved) : d.root;
        // A root that is no host folder may be a pack, or a folder inside packs; otherwise (or
        // with packs off) it is a root that is not there, as for a folder that went away.
        if (packsOn && !isHostDirectory(d.root) && packRootEnds(d.root, d.rootEnds)) {
            std::string disk = rootOnDisk(d);
            if (realpath(disk.c_str(), resolved) != nullptr) d.realRoot = resolved + d.root.substr(disk.size());
        }
        setCurrentDirectory(d, std::vector<std::string>());
        drives.push_back(std::move(d));
    }

    // Start on the drive that holds the host's working directory, in that directory; otherwise
    // (it lies on no drive, or cannot be named) on C: (or the lowest drive there is) at its root.
    currentLetter = 'C';
    if (findDrive('C') == nullptr && !drives.empty()) {
        currentLetter = 'Z' + 1;
        for (const Drive& d : drives)
            if (!d.noMedium && d.letter < currentLetter) currentLetter = d.letter;
        if (currentLetter > 'Z') currentLetter = drives.front().letter;
    }
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr) {
        std::string cwd = buffer;
        std::string_view rest;
        if (Drive* d = deepestDrive(cwd, rest)) {
            currentLetter = d->letter;
            setCurrentDirectory(*d, splitHost(rest));
        }
    }
    if (publishAtReset) publishFolder();
}

void resetFileServicesForOneFile(const std::vector<DriveMapping>& mappings) {
    publishAtReset = false;  // naming the current folder would read every folder on its way
    resetFileServices(mappings, {});
    publishAtReset = true;
    directHost = true;
}

std::vector<DriveMapping> defaultDrives() {
    std::vector<DriveMapping> result = {{'C', "/"}};
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != 0 && isHostDirectory(home)) result.push_back({'D', home});
    return result;
}

void setDiskSizeHook(DiskSizeHook hook) { diskSizeHook = hook; }

std::string resolveHostPath(std::string_view dosPath) {
    if (dosPath.empty()) return {};
    Place place;
    if (resolve(dosPath, Want::FileOrDirectory, place) != 0) return {};
    return hostPathOf(place);
}

namespace {

// Splits a host path at the first component that is a regular file with more after it: the part
// on disk and the names inside (a pack, if it is one). One stat per component.
void splitAtFile(const std::string& path, std::string& onDisk, std::string& inside) {
    onDisk = path;
    inside.clear();
    if (!packsOn) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return;  // all of it is on disk
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string prefix = path.substr(0, at);
        if (::stat(prefix.c_str(), &st) != 0) return;
        if (S_ISREG(st.st_mode)) {
            onDisk = prefix;
            inside = path.substr(at + 1);
            return;
        }
    }
}

}  // namespace

std::string dosPathForHost(std::string_view hostPath) {
    if (hostPath.empty()) return {};
    std::string plain = normalizeHost(hostPath);
    if (plain.empty()) return {};
    std::string onDisk, inside;
    splitAtFile(plain, onDisk, inside);
    // The whole path, names inside packs too, so that a drive whose root is a pack holds it.
    std::vector<std::string> candidates = {plain};
    char resolved[PATH_MAX];
    if (realpath(onDisk.c_str(), resolved) != nullptr && onDisk != resolved)
        candidates.emplace_back(inside.empty() ? std::string(resolved) : std::string(resolved) + "/" + inside);

    for (const std::string& candidate : candidates) {
        std::string_view rest;
        Drive* d = deepestDrive(candidate, rest);
        if (d == nullptr || !rootThere(*d)) continue;
        std::vector<std::string> parts = splitHost(rest);
        std::vector<std::string> shortParts;
        Place place;
        place.startAtRoot(d);
        bool ok = true;
        for (std::size_t i = 0; i < parts.size() && ok; ++i) {
            std::uint16_t code = 0;
            const dosdir::Table* table = tableAt(place, code);
            const dosdir::Entry* e = table ? table->findHost(parts[i]) : nullptr;
            bool last = i + 1 == parts.size();
            bool pack = e != nullptr && entryIsPack(place, *table, *e);
            ok = e != nullptr && (last || table->isDirectory(*e) || pack);
            if (!ok) break;
            shortParts.emplace_back(dosdir::Table::shortName(*e));
            place.enter(parts[i], pack);
        }
        if (!ok) continue;

        bool belowCurrent = d->letter == currentLetter && parts.size() > d->cwd.size();
        for (std::size_t i = 0; belowCurrent && i < d->cwd.size(); ++i) belowCurrent = parts[i] == d->cwd[i];
        std::string dos;
        std::size_t from = 0;
        if (belowCurrent) {
            from = d->cwd.size();
        } else {
            dos.push_back(d->letter);
            dos += ":\\";
        }
        for (std::size_t i = from; i < shortParts.size(); ++i) {
            if (i > from) dos += '\\';
            dos += shortParts[i];
        }
        return dos;
    }
    return {};
}

bool isPackDriveRoot(const std::string& hostPath) {
    std::string root = normalizeHost(hostPath);
    std::vector<std::uint32_t> ends;
    return !root.empty() && !isHostDirectory(root) && packRootEnds(root, ends);
}

void setPacksEnabled(bool enabled) { packsOn = enabled; }
bool packsEnabled() { return packsOn; }
void setDirectHostPaths(bool direct) { directHost = direct; }
const std::string& lastOpenProblemText() { return lastOpenProblem; }

}  // namespace ansilink
