// DOS paths walked to places on a drive: the drive off the front, then each name looked up in its
// directory's 8.3 table (dos_directory.h) or, inside a pack, in the pack's index (dos_packs.h);
// and the way back, host names to their 8.3 forms (shortPathOf), for the current directory and
// for the DOS form of a host path.
//
// Choices made where DOS has no answer:
// - A path that begins with "/" is a host path, on drive C:.
// - Host side (dos_packs.h): with packs on, a regular file whose first bytes show an archive is a
//   directory; places inside it continue its host path.
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_internal.h"
#include "platform/dos_packs.h"

namespace ansilink::dosfs {

std::vector<std::uint32_t> endsScratch;
std::vector<std::uint32_t> placeEnds;
std::shared_ptr<const dosdir::Table> borrowedPackTable;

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

bool entryIsPack(const Place& place, const dosdir::Table& t, const dosdir::Entry& e) {
    place.packEnds(placeEnds);
    return entryIsPack(place.host, placeEnds, t, e);
}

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

namespace {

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

}  // namespace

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
            // A direct host path takes names as they are, but inside a pack (whose names came
            // from DOS, in any case) also as the program would: by its 8.3 name or in another case.
            const dosdir::Entry* e = exact ? table->findHost(part) : table->lookup(part);
            if (e == nullptr && exact && place.packs > 0) {
                e = table->lookup(part);
                if (e == nullptr) e = table->findHostIgnoringCase(part);
            }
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

bool shortPathOf(Drive& d, const std::vector<std::string>& names, const std::vector<std::uint32_t>* cuts,
                 std::size_t from, std::string& out) {
    out.clear();
    Place place;
    place.startAtRoot(&d);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::uint16_t code = 0;
        const dosdir::Table* table = tableAt(place, code);
        const dosdir::Entry* e = table ? table->findHost(names[i]) : nullptr;
        if (e == nullptr) return false;
        bool pack;
        if (cuts != nullptr) {
            pack = ((*cuts)[i] & kPackCut) != 0;
            if (!(pack ? entryIsPack(place, *table, *e) : table->isDirectory(*e))) return false;
        } else {
            pack = entryIsPack(place, *table, *e);
            if (i + 1 < names.size() && !table->isDirectory(*e) && !pack) return false;
        }
        if (i >= from) {
            if (i > from) out += '\\';
            out += dosdir::Table::shortName(*e);
        }
        place.enter(names[i], pack);
    }
    return true;
}

}  // namespace ansilink::dosfs
